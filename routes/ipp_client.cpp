#include "routes/ipp_client.hpp"

#include <cups/cups.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <exception>

#include "platform/linux/dynamic_library.hpp"
#include "platform/linux/signals.hpp"
#include "platform/linux/socket_watch.hpp"
#include "platform/linux/system_calls.hpp"

namespace zybra::routes {

using namespace linux_platform;  // the operating system's services, which every route uses

namespace {

using Clock = std::chrono::steady_clock;

// libcups's quiet waits come back this often; the watch over the socket ends every other wait.
constexpr double kWaitSliceSeconds = 0.25;
// A printer's or a server's answer past this is refused: the attributes asked for take a few
// kilobytes, a whole printer's well under a megabyte.
constexpr std::size_t kMostAnswerOctets = 256 * 1024;
// The status line and header fields of an answer: libcups keeps every field it reads, however
// many, so they must be whole within this before it reads them.
constexpr std::size_t kMostHeaderOctets = 64 * 1024;
// How often an answer whose header fields have begun to arrive is looked at again.
constexpr auto kHeaderLook = std::chrono::milliseconds(10);
constexpr auto kQuietLook = std::chrono::milliseconds(50);
// Of a header value quoted in a report (a redirect's Location).
constexpr std::size_t kMostQuotedOctets = 200;

// The part of libcups the IPP routes use, loaded when such a port is opened.
// clang-format off
#define ZYBRA_CUPS_FUNCTIONS(X)                                                                \
    X(httpAddrGetList) X(httpAddrFreeList) X(httpConnect2) X(httpReconnect2)                   \
    X(httpSetTimeout) X(httpClose) X(httpError) X(httpCopyCredentials)                         \
    X(httpCredentialsGetTrust) X(httpFreeCredentials) X(httpSeparateURI) X(httpAssembleURIf)   \
    X(httpGetFd) X(httpGetReady) X(httpClearFields) X(httpSetField) X(httpGetField) X(httpSetLength)           \
    X(httpPost) X(httpUpdate) X(httpGetState) X(httpRead2) X(httpWrite2)  \
    X(httpStatus) X(cupsServer) X(ippPort) X(cupsEncryption) X(cupsUser) X(cupsSetPasswordCB2) \
    X(ippNew) X(ippNewRequest) X(ippAddString) X(ippAddStrings) X(ippDelete) X(ippLength)      \
    X(ippSetState) X(ippWrite) X(ippReadIO) X(ippFindAttribute) X(ippGetCount)                 \
    X(ippGetString) X(ippGetInteger) X(ippGetResolution) X(ippGetStatusCode)                   \
    X(ippErrorString) X(ippEnumString) X(cupsLastError) X(cupsLastErrorString)                 \
    X(cupsGetNamedDest) X(cupsFreeDests) \
    X(cupsGetDests2) X(cupsAddOption) X(cupsFreeOptions) X(cupsEncodeOptions2) X(ippGetBoolean)
// clang-format on
ZYBRA_FUNCTION_TABLE(Cups, "libcups.so.2", ZYBRA_CUPS_FUNCTIONS);

// libcups asks this for every password it would send: none is ever given, so no route prompts
// (the terminal is in raw mode) and no credentials leave the machine.
const char* NoPassword(const char* /*prompt*/, http_t* /*http*/, const char* /*method*/,
                       const char* /*resource*/, void* /*data*/) {
    return nullptr;
}

const Cups& LoadCups() {
    const Cups* cups = Cups::Load();
    if (cups == nullptr) {
        throw DeviceError(kDeviceUnavailable, "libcups2 is not installed",
                          "Install the libcups2 package, or choose another route.");
    }
    static const bool unprompted = (cups->cupsSetPasswordCB2(NoPassword, nullptr), true);
    (void)unprompted;
    return *cups;
}

struct StatusError {
    ipp_status_t status;
    int error;
};
// What a refusal means for the run, where it means the same at open and for the job.
// clang-format off
constexpr StatusError kStatusErrors[] = {
    {IPP_STATUS_ERROR_NOT_FOUND, kDeviceUnavailable},            // no such queue or printer
    {IPP_STATUS_ERROR_GONE, kDeviceUnavailable},                 // the printer was removed
    {IPP_STATUS_ERROR_FORBIDDEN, kPermissionDenied},             // not this user
    {IPP_STATUS_ERROR_NOT_AUTHENTICATED, kPermissionDenied},     // a password would be needed
    {IPP_STATUS_ERROR_NOT_AUTHORIZED, kPermissionDenied},        // not with these credentials
    {IPP_STATUS_ERROR_CUPS_PKI, kPermissionDenied},              // the certificate is not trusted
    {IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS, kDeviceNotReady},      // the queue rejects jobs for now
    {IPP_STATUS_ERROR_BUSY, kDeviceNotReady},                    // try later
    {IPP_STATUS_ERROR_SERVICE_UNAVAILABLE, kDeviceNotReady},     // also libcups's "no connection"
    {IPP_STATUS_ERROR_TEMPORARY, kDeviceNotReady},               // a passing failure
    {IPP_STATUS_ERROR_CUPS_UPGRADE_REQUIRED, kDeviceNotReady},   // asks for TLS the route lacks
    {IPP_STATUS_ERROR_TOO_MANY_JOBS, kOutOfPaper},               // the spool is full
    {IPP_STATUS_ERROR_TOO_MANY_DOCUMENTS, kOutOfPaper},
    {IPP_STATUS_ERROR_REQUEST_ENTITY, kOutOfPaper},              // no room for this job
};

// An HTTP status other than 200 and 100 Continue: never followed, never retried.
struct HttpRefusal {
    int first, last;  // the statuses of the row
    int error;        // 0: the error of an answer that is not IPP
};
constexpr HttpRefusal kHttpRefusals[] = {
    {300, 399, kDeviceUnavailable},  // a redirect, named for the user to set (a 304 too)
    {401, 401, kPermissionDenied},   // credentials asked for: never given
    {403, 403, kPermissionDenied},
    {407, 407, kPermissionDenied},   // a proxy's credentials
    {404, 404, kDeviceUnavailable},  // nothing at that resource
    {410, 410, kDeviceUnavailable},
    {413, 413, kOutOfPaper},         // the spool is full
    {426, 426, kDeviceNotReady},     // asks for TLS the route lacks
    {500, 599, kDeviceNotReady},     // the server fails, or is busy
};
// clang-format on

// The run-time errors of an exchange, which differ between the open and the job.
struct ExchangeErrors {
    int notIpp;    // an answer that is not IPP (a web page, an odd HTTP status)
    int noAnswer;  // a connection that breaks
    int deadline;  // no whole answer within the device timeout
};
constexpr ExchangeErrors kAtOpen{kDeviceUnavailable, kDeviceNotReady, kDeviceNotReady};
constexpr ExchangeErrors kAtJob{kWriteFault, kWriteFault, kDeviceTimeout};

// A job that is over before it was printed, with the run-time error it is.
struct EndedJob {
    ipp_jstate_t state;
    int error;
};
// clang-format off
constexpr EndedJob kEndedJobs[] = {
    {IPP_JSTATE_STOPPED, kDeviceNotReady},  // the printer stopped it: off line, jammed, out of paper
    {IPP_JSTATE_CANCELED, kWriteFault},     // cancelled by the printer or someone else
    {IPP_JSTATE_ABORTED, kWriteFault},      // the printer could not print the document
};
// clang-format on

// The run-time error for an IPP status that refuses a request: a missing printer 68, one that
// wants credentials 70, one that takes nothing now 71; `otherwise` for the rest.
int ErrorForIppStatus(ipp_status_t status, int otherwise) {
    for (const StatusError& row : kStatusErrors) {
        if (row.status == status) {
            return row.error;
        }
    }
    return otherwise;
}

using Response = std::unique_ptr<ipp_t, void (*)(ipp_t*)>;

// The options as lp sends them: libcups encodes those that are job attributes, each as its
// attribute's type, and leaves out the rest (a queue's printer-info, device-uri and the like).
// Only the job group: the operation group would add a document-format of its own.
void AddJobOptions(const Cups& cups, ipp_t* request, const JobOptions& options) {
    cups_option_t* encoded = nullptr;
    int count = 0;
    for (const auto& [name, value] : options) {
        count = cups.cupsAddOption(name.c_str(), value.c_str(), count, &encoded);
    }
    cups.cupsEncodeOptions2(request, count, encoded, IPP_TAG_JOB);
    cups.cupsFreeOptions(count, encoded);
}

// The first value of an attribute as text; "" when it is missing.
std::string FirstString(const Cups& cups, ipp_t* response, const char* name) {
    ipp_attribute_t* attribute = cups.ippFindAttribute(response, name, IPP_TAG_ZERO);
    const char* value = attribute == nullptr ? nullptr : cups.ippGetString(attribute, 0, nullptr);
    return value == nullptr ? "" : value;
}

// What a CUPS queue says of its driver and of taking jobs; a printer that says nothing of either
// has no driver and takes jobs.
void AddQueueFacts(const Cups& cups, ipp_t* response, PrinterFacts& facts) {
    facts.makeAndModel = FirstString(cups, response, "printer-make-and-model");
    facts.hasDriver = cups.ippFindAttribute(response, "printer-commands", IPP_TAG_ZERO) != nullptr;
    ipp_attribute_t* accepting =
        cups.ippFindAttribute(response, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
    facts.acceptingJobs = accepting == nullptr || cups.ippGetBoolean(accepting, 0) != 0;
    facts.stateMessage = FirstString(cups, response, "printer-state-message");
}

// A header value from the other side, as a report may quote it: printable ASCII, cut short.
std::string Quoted(const char* value) {
    std::string text;
    for (const char* c = value; c != nullptr && *c != '\0' && text.size() < kMostQuotedOctets;
         ++c) {
        text += *c >= ' ' && *c <= '~' ? *c : '?';
    }
    return text;
}

// An IPP message read from an answer already in memory.
struct AnswerReader {
    std::string_view rest;
    static ssize_t Read(void* data, ipp_uchar_t* buffer, std::size_t wanted) {
        std::string_view& rest = static_cast<AnswerReader*>(data)->rest;
        const std::size_t count = std::min(wanted, rest.size());
        std::copy_n(rest.data(), count, buffer);
        rest.remove_prefix(count);
        return static_cast<ssize_t>(count);
    }
};

}  // namespace

IppAddress ParsePrinterUri(const std::string& uri) {
    const Cups& cups = LoadCups();
    char scheme[32], user[256], host[HTTP_MAX_HOST], resource[HTTP_MAX_URI];
    int port = 0;
    const http_uri_status_t parsed =
        cups.httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof scheme, user,
                             sizeof user, host, sizeof host, &port, resource, sizeof resource);
    const bool ipp = std::strcmp(scheme, "ipp") == 0 || std::strcmp(scheme, "ipps") == 0;
    if (parsed < HTTP_URI_STATUS_OK || !ipp || host[0] == '\0') {
        throw DeviceError(kDeviceUnavailable, uri + " is not a printer URI");
    }
    return {host, port, resource};
}

IppTarget CupsQueueTarget(const std::string& name) {
    const Cups& cups = LoadCups();
    char uri[HTTP_MAX_URI];
    cups.httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost",
                          cups.ippPort(), "/printers/%s", name.c_str());
    return {uri, "/printers/" + name};
}

// libcups's connection, and the watch over the exchange under way. libcups carries the bytes
// (and TLS); which request goes, which answer counts and how long it may take are decided here,
// so that no redirect, password prompt or endless answer inside libcups can hold the run.
struct IppConnection::Session {
    const Cups& cups;
    http_t* http = nullptr;
    std::string host;  // the name the printer's certificate must carry, or the socket
    bool tls = false;
    bool cupsServer = false;  // a CUPS server rather than a printer, for the reports
    std::chrono::milliseconds stall;
    Clock::time_point deadline{};        // of the exchange under way
    std::unique_ptr<SocketWatch> watch;  // shuts the socket at the deadline or a signal
    int cancelConnect = 0;               // set by the watch over a connect

    Session(const Cups& c, std::chrono::milliseconds s) : cups(c), stall(s) {}
    ~Session() {
        watch.reset();  // before the socket closes, so the watch never meets a reused number
        if (http != nullptr) {
            cups.httpClose(http);
        }
    }

    // Called by libcups each time a wait has been quiet for a slice; 0 ends the wait.
    static int OnQuietSlice(http_t* /*http*/, void* data) {
        const Session& session = *static_cast<Session*>(data);
        const bool cut = PendingTermination() != 0 || BreakPending();
        return !cut && Clock::now() < session.deadline ? 1 : 0;
    }

    // An exchange begins: the device timeout bounds it from now, and the watch is over the
    // socket until it ends.
    void Begin() {
        watch.reset();
        deadline = Clock::now() + stall;
        watch = std::make_unique<SocketWatch>(cups.httpGetFd(http), deadline);
    }
    void End() { watch.reset(); }
    // The page is being taken: the stall bound runs again from now.
    void Progressed() {
        deadline = Clock::now() + stall;
        if (watch) {
            watch->Extend(deadline);
        }
    }
    // One exchange's time, from its start to its end.
    struct Bound {
        explicit Bound(Session& s) : session(s) { session.Begin(); }
        ~Bound() { session.End(); }
        Bound(const Bound&) = delete;
        Bound& operator=(const Bound&) = delete;
        Session& session;
    };

    // After each libcups call of an exchange: a termination signal ends the run, Ctrl+Break
    // ends it silently, a deadline passed is `error`.
    void ThrowIfCut(int error) const {
        ThrowIfTerminated();
        if (BreakPending()) {
            throw BreakEnd();
        }
        const bool late = Clock::now() >= deadline ||
                          (watch && watch->Result() == SocketWatch::Verdict::kDeadline);
        if (late) {
            throw DeviceError(
                error, "no whole answer in " + std::to_string(stall.count()) + " ms from " + Who());
        }
    }

    std::string Who() const { return (cupsServer ? "the CUPS server " : "") + host; }
    std::string LastError() const { return cups.cupsLastErrorString(); }
    // What broke the connection, where the system knows; else libcups's last word.
    std::string ConnectionError() const {
        const int error = cups.httpError(http);
        return error != 0 ? std::strerror(error) : LastError();
    }

    // libcups says EHOSTDOWN for every connection that fails, refused or unanswered alike.
    std::string NoConnection() const {
        const int error = cups.httpError(http);
        return "nothing takes a connection at " + host +
               (error != 0 && error != EHOSTDOWN ? std::string(": ") + std::strerror(error) : "");
    }

    // (Re)connects, within the device timeout; through TLS the printer's certificate is judged
    // as libcups judges it (client.conf's ValidateCerts, the certificates the user's CUPS tools
    // have seen), a certificate never seen before being taken on first use without keeping it.
    void Connect() {
        watch.reset();
        deadline = Clock::now() + stall;
        cancelConnect = 0;
        watch = std::make_unique<SocketWatch>(-1, deadline, &cancelConnect);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const int failed =
            cups.httpReconnect2(http, static_cast<int>(left.count()), &cancelConnect);
        watch.reset();
        ThrowIfCut(kDeviceNotReady);
        if (failed != 0) {
            const bool refused = cups.cupsLastError() == IPP_STATUS_ERROR_CUPS_PKI;
            throw DeviceError(refused ? kPermissionDenied : kDeviceNotReady,
                              refused ? LastError() : NoConnection());
        }
        cups_array_t* credentials = nullptr;
        if (!tls || cups.httpCopyCredentials(http, &credentials) != 0) {
            return;
        }
        const http_trust_t trust = cups.httpCredentialsGetTrust(credentials, host.c_str());
        cups.httpFreeCredentials(credentials);
        if (trust == HTTP_TRUST_INVALID || trust == HTTP_TRUST_CHANGED ||
            trust == HTTP_TRUST_EXPIRED) {
            throw DeviceError(kPermissionDenied,
                              "the certificate of " + host + " is not trusted: " + LastError());
        }
    }
    Response Keep(ipp_t* response) const { return {response, cups.ippDelete}; }

    ipp_t* NewRequest(ipp_op_t operation, const IppTarget& target) const {
        ipp_t* request = cups.ippNewRequest(operation);
        cups.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                          target.printerUri.c_str());
        cups.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                          cups.cupsUser());
        return request;
    }

    // The HTTP POST of a request of `bodyLength` bytes in all (0: chunked), and the request in
    // it; false when the connection fails. Only the local CUPS socket learns who asks (PeerCred,
    // which the kernel vouches for); no other server or printer is ever sent credentials.
    bool Post(ipp_t* request, const std::string& resource, std::size_t bodyLength) const {
        const bool localSocket = host.starts_with('/');
        cups.httpClearFields(http);
        cups.httpSetField(http, HTTP_FIELD_CONTENT_TYPE, "application/ipp");
        if (localSocket) {
            cups.httpSetField(http, HTTP_FIELD_AUTHORIZATION,
                              ("PeerCred " + std::string(cups.cupsUser())).c_str());
        }
        cups.httpSetLength(http, bodyLength);
        if (cups.httpPost(http, resource.c_str()) != 0) {
            return false;
        }
        cups.ippSetState(request, IPP_STATE_IDLE);
        for (ipp_state_t state; (state = cups.ippWrite(http, request)) != IPP_STATE_DATA;) {
            if (state == IPP_STATE_ERROR) {
                return false;
            }
        }
        return true;
    }

    // The answer to the request sent: an IPP message under HTTP 200, whole and within bounds.
    // Any other HTTP status raises its error at once. `early`: an answer that may not be there
    // (after a failed write), null when it is not.
    Response Answer(const ExchangeErrors& errors, bool early = false) const {
        http_status_t status;
        do {
            AwaitHeaders(errors);
            status = cups.httpUpdate(http);
            ThrowIfCut(errors.deadline);
        } while (status == HTTP_STATUS_CONTINUE && cups.httpGetState(http) != HTTP_STATE_WAITING);
        if (status == HTTP_STATUS_ERROR || status == HTTP_STATUS_CONTINUE) {
            if (early) {
                return Keep(nullptr);
            }
            throw DeviceError(errors.noAnswer,
                              "no answer from " + Who() + ": " + ConnectionError());
        }
        if (status != HTTP_STATUS_OK) {
            ThrowRefusal(status, errors);
        }
        const std::string body = Body(errors);
        AnswerReader reader{body};
        Response response = Keep(cups.ippNew());
        if (cups.ippReadIO(&reader, AnswerReader::Read, 1, nullptr, response.get()) !=
            IPP_STATE_DATA) {
            throw DeviceError(errors.notIpp, Who() + " is not an IPP printer (no IPP answer)");
        }
        return response;
    }

    // Waits until the answer's status line and header fields are whole in the socket, within
    // their bound, before libcups reads them. Through TLS, or with bytes libcups read already
    // (after a 100 Continue), only the time bound holds.
    void AwaitHeaders(const ExchangeErrors& errors) const {
        if (tls || cups.httpGetReady(http) > 0) {
            return;
        }
        const int fd = cups.httpGetFd(http);
        std::string queued(kMostHeaderOctets, '\0');
        for (;;) {
            const long got = PeekQueued(fd, queued.data(), queued.size());
            ThrowIfCut(errors.deadline);
            if (got == kNothingYet) {
                AwaitReadable(fd, kQuietLook);
                continue;
            }
            if (got <= 0 ||
                std::string_view(queued.data(), got).find("\r\n\r\n") != std::string_view::npos) {
                return;  // whole, or the connection is over: libcups reads what there is
            }
            if (static_cast<std::size_t>(got) == queued.size()) {
                throw DeviceError(errors.notIpp, "header fields of more than " +
                                                     std::to_string(kMostHeaderOctets / 1024) +
                                                     " KiB from " + Who());
            }
            System().Sleep(kHeaderLook);
        }
    }

    std::string Body(const ExchangeErrors& errors) const {
        std::string body;
        char chunk[4096];
        for (;;) {
            const ssize_t got = cups.httpRead2(http, chunk, sizeof chunk);
            ThrowIfCut(errors.deadline);
            if (got == 0) {
                return body;
            }
            if (got < 0) {
                throw DeviceError(errors.noAnswer,
                                  "the answer of " + Who() + " broke off: " + ConnectionError());
            }
            body.append(chunk, static_cast<std::size_t>(got));
            if (body.size() > kMostAnswerOctets) {
                throw DeviceError(errors.notIpp, "an answer of more than " +
                                                     std::to_string(kMostAnswerOctets / 1024) +
                                                     " KiB from " + Who());
            }
        }
    }

    [[noreturn]] void ThrowRefusal(http_status_t status, const ExchangeErrors& errors) const {
        int error = errors.notIpp;
        for (const HttpRefusal& row : kHttpRefusals) {
            if (status >= row.first && status <= row.last) {
                error = row.error;
            }
        }
        const std::string code = "(HTTP " + std::to_string(status) + ")";
        const std::string location = Quoted(cups.httpGetField(http, HTTP_FIELD_LOCATION));
        if (status >= 300 && status <= 399 && !location.empty()) {
            throw DeviceError(error, Who() + " redirects " + code,
                              cupsServer
                                  ? "It points to " + location + ": set CUPS_SERVER to it."
                                  : "Set the port to " + location + " if that is the printer.");
        }
        if (error == kPermissionDenied) {
            const bool refused = status == HTTP_STATUS_FORBIDDEN;
            throw DeviceError(
                error, (refused ? "this user is refused " : "a password is asked for ") + code,
                NoPasswordHint(refused ? "refuses this user" : "wants a password"));
        }
        if (error == kOutOfPaper) {
            throw DeviceError(error, "the spool is full " + code,
                              "Print again when " + Who() + " has room for the job.");
        }
        throw DeviceError(error, "HTTP " + std::to_string(status) + " " +
                                     Quoted(cups.httpStatus(status)) + " from " + Who());
    }

    // Where a password would be needed, or another user: who asks, and how to print without.
    std::string NoPasswordHint(const std::string& asks) const {
        return cupsServer
                   ? "The CUPS server at " + host + " " + asks + ": use one that needs none."
                   : "The printer at " + host + " " + asks + ": use a CUPS queue set up for it.";
    }

    // A whole exchange of `request` (deleted here): sent, and its answer read.
    Response Exchange(ipp_t* request, const std::string& resource, const ExchangeErrors& errors) {
        const bool sent = Post(request, resource, cups.ippLength(request));
        cups.ippDelete(request);
        ThrowIfCut(errors.deadline);
        if (!sent) {
            throw DeviceError(errors.noAnswer,
                              "no answer from " + Who() + ": " + ConnectionError());
        }
        return Answer(errors);
    }

    // An IPP status that refuses a request, raised as its run-time error.
    [[noreturn]] void ThrowStatus(ipp_t* response, int otherwise) const {
        const ipp_status_t status = cups.ippGetStatusCode(response);
        const int error = ErrorForIppStatus(status, otherwise);
        const bool credentials = status == IPP_STATUS_ERROR_NOT_AUTHENTICATED ||
                                 status == IPP_STATUS_ERROR_NOT_AUTHORIZED;
        throw DeviceError(error, StatusText(response),
                          credentials ? NoPasswordHint("wants a password") : "");
    }

    // The text of an IPP status and the printer's message for it.
    std::string StatusText(ipp_t* response) const {
        const ipp_status_t status = cups.ippGetStatusCode(response);
        std::string text = cups.ippErrorString(status);
        ipp_attribute_t* message = cups.ippFindAttribute(response, "status-message", IPP_TAG_TEXT);
        if (message != nullptr && cups.ippGetString(message, 0, nullptr) != nullptr) {
            text += std::string(": ") + cups.ippGetString(message, 0, nullptr);
        }
        return text;
    }

    std::vector<std::string> Strings(ipp_t* response, const char* name) const {
        std::vector<std::string> values;
        ipp_attribute_t* attribute = cups.ippFindAttribute(response, name, IPP_TAG_ZERO);
        for (int i = 0; attribute != nullptr && i < cups.ippGetCount(attribute); ++i) {
            if (const char* value = cups.ippGetString(attribute, i, nullptr)) {
                values.emplace_back(value);
            }
        }
        return values;
    }

    std::vector<Resolution> Resolutions(ipp_t* response, const char* name) const {
        std::vector<Resolution> values;
        ipp_attribute_t* attribute = cups.ippFindAttribute(response, name, IPP_TAG_RESOLUTION);
        for (int i = 0; attribute != nullptr && i < cups.ippGetCount(attribute); ++i) {
            int y = 0;
            ipp_res_t units = IPP_RES_PER_INCH;
            const int x = cups.ippGetResolution(attribute, i, &y, &units);
            // Dots per centimetre to the inch, rounded, in 64 bits (in integers: the plain run
            // stays without libm); a value past int stays out of every usable range.
            const auto perInch = [&](int dots) {
                const std::int64_t inch =
                    units == IPP_RES_PER_CM ? (std::int64_t{dots} * 254 + 50) / 100 : dots;
                return static_cast<int>(std::clamp<std::int64_t>(inch, 0, INT_MAX));
            };
            values.push_back({perInch(x), perInch(y)});
        }
        return values;
    }
};

IppConnection::IppConnection(std::unique_ptr<Session> session) : session_(std::move(session)) {}

IppConnection::~IppConnection() = default;

std::unique_ptr<IppConnection> IppConnection::Open(const std::string& host, int port, bool tls,
                                                   std::chrono::milliseconds stall) {
    const Cups& cups = LoadCups();
    auto session = std::make_unique<Session>(cups, stall);
    http_addrlist_t* addresses =
        cups.httpAddrGetList(host.c_str(), AF_UNSPEC, std::to_string(port).c_str());
    if (addresses == nullptr) {
        throw DeviceError(kDeviceUnavailable, "unknown host " + host);
    }
    // Made without connecting (a timeout of 0), so that the waits are set before the first one.
    session->http =
        cups.httpConnect2(host.c_str(), port, addresses, AF_UNSPEC,
                          tls ? HTTP_ENCRYPTION_ALWAYS : cups.cupsEncryption(), 1, 0, nullptr);
    cups.httpAddrFreeList(addresses);
    if (session->http == nullptr) {
        throw DeviceError(kOutOfMemory, session->LastError());
    }
    cups.httpSetTimeout(session->http, kWaitSliceSeconds, Session::OnQuietSlice, session.get());
    session->host = host;
    session->tls = tls;
    session->Connect();
    return std::unique_ptr<IppConnection>(new IppConnection(std::move(session)));
}

std::unique_ptr<IppConnection> IppConnection::OpenCupsServer(std::chrono::milliseconds stall) {
    const Cups& cups = LoadCups();
    const std::string server = cups.cupsServer();
    try {
        auto connection = Open(server, cups.ippPort(), false, stall);
        connection->session_->cupsServer = true;
        return connection;
    } catch (const DeviceError& error) {
        if (error.Number() != kDeviceNotReady) {
            throw;
        }
        throw DeviceError(kDeviceNotReady, "the CUPS server at " + server + " does not answer",
                          "Start CUPS, or set CUPS_SERVER to the server to use.");
    }
}

PrinterFacts IppConnection::Describe(const IppTarget& target) {
    static const char* const kWanted[] = {
        "document-format-supported", "media-default",    "pwg-raster-document-resolution-supported",
        "printer-make-and-model",    "printer-commands", "printer-is-accepting-jobs",
        "printer-state-message"};
    Session& s = *session_;
    const Session::Bound bound(s);
    ipp_t* request = s.NewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, target);
    s.cups.ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                         static_cast<int>(std::size(kWanted)), nullptr, kWanted);
    const Response response = s.Exchange(request, target.resource, kAtOpen);
    const ipp_status_t status = s.cups.ippGetStatusCode(response.get());
    if (status > IPP_STATUS_OK_EVENTS_COMPLETE) {
        // Otherwise a client error: no printer to speak of here; a server error: not now.
        s.ThrowStatus(response.get(),
                      status >= IPP_STATUS_ERROR_INTERNAL ? kDeviceNotReady : kDeviceUnavailable);
    }
    PrinterFacts facts;
    facts.formats = s.Strings(response.get(), "document-format-supported");
    if (facts.formats.empty()) {
        throw DeviceError(kDeviceUnavailable, target.printerUri + " names no document format");
    }
    const std::vector<std::string> media = s.Strings(response.get(), "media-default");
    facts.mediaDefault = media.empty() ? "" : media.front();
    facts.rasterResolutions =
        s.Resolutions(response.get(), "pwg-raster-document-resolution-supported");
    AddQueueFacts(s.cups, response.get(), facts);
    return facts;
}

std::string IppConnection::DefaultDestination() {
    Session& s = *session_;
    const Session::Bound bound(s);
    // The server answers one request of ours first, so that one that redirects, asks for a
    // password or talks no IPP is refused before libcups asks it in its own way.
    s.Exchange(s.cups.ippNewRequest(IPP_OP_CUPS_GET_DEFAULT), "/", kAtOpen);
    cups_dest_t* dest = s.cups.cupsGetNamedDest(s.http, nullptr, nullptr);
    s.ThrowIfCut(kDeviceNotReady);
    if (dest == nullptr) {
        return "";
    }
    std::string name = dest->name;
    s.cups.cupsFreeDests(1, dest);
    return name;
}

JobOptions IppConnection::DestinationOptions(const std::string& name) {
    Session& s = *session_;
    // libcups asks the server in its own way, after the server has answered ours: under the
    // program's clock and signal watch all the same.
    const Session::Bound bound(s);
    cups_dest_t* dest = s.cups.cupsGetNamedDest(s.http, name.c_str(), nullptr);
    s.ThrowIfCut(kDeviceNotReady);
    if (dest == nullptr) {
        return {};
    }
    JobOptions options;
    for (int i = 0; i < dest->num_options; ++i) {
        options.emplace_back(dest->options[i].name, dest->options[i].value);
    }
    s.cups.cupsFreeDests(1, dest);
    return options;
}

std::vector<std::string> IppConnection::QueueNames() {
    Session& s = *session_;
    const Session::Bound bound(s);  // as for DestinationOptions
    cups_dest_t* dests = nullptr;
    const int count = s.cups.cupsGetDests2(s.http, &dests);
    s.ThrowIfCut(kDeviceNotReady);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        if (dests[i].instance == nullptr) {
            names.emplace_back(dests[i].name);
        }
    }
    s.cups.cupsFreeDests(count, dests);
    return names;
}

void IppConnection::StartJob(const IppTarget& target, const std::string& jobName,
                             const std::string& format, std::size_t length) {
    // The connection made at open may have waited long at the question, and a printer drops
    // an idle connection: the job gets a fresh one.
    session_->Connect();
    Session& s = *session_;
    s.Begin();  // the stall bound runs from here, and again from each piece the printer takes
    resource_ = target.resource;
    ipp_t* request = s.NewRequest(IPP_OP_PRINT_JOB, target);
    s.cups.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr,
                        jobName.c_str());
    s.cups.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                        format.c_str());
    AddJobOptions(s.cups, request, target.jobOptions);
    // The length announced is the whole body: the request and the document after it.
    const bool sent =
        s.Post(request, resource_, length == 0 ? 0 : s.cups.ippLength(request) + length);
    s.cups.ippDelete(request);
    if (!sent) {
        ThrowJobFailure(kDeviceNotReady);  // the server cannot be reached to make the job
    }
}

void IppConnection::WriteJob(std::string_view bytes) {
    Session& s = *session_;
    if (!bytes.empty() && s.cups.httpWrite2(s.http, bytes.data(), bytes.size()) < 0) {
        ThrowJobFailure(kWriteFault);
    }
    s.Progressed();
}

void IppConnection::FinishJob() {
    Session& s = *session_;
    // A document of unknown length ends with the last, empty chunk.
    if (s.cups.httpGetState(s.http) == HTTP_STATE_POST_RECV &&
        s.cups.httpWrite2(s.http, "", 0) < 0) {
        ThrowJobFailure(kWriteFault);
    }
    s.Progressed();  // the printer has the whole page: its answer has the stall bound from now
    const Response response = s.Answer(kAtJob);
    s.End();
    const ipp_status_t status = s.cups.ippGetStatusCode(response.get());
    if (status > IPP_STATUS_OK_EVENTS_COMPLETE) {
        s.ThrowStatus(response.get(), kWriteFault);
    }
    ipp_attribute_t* state = s.cups.ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM);
    const int jobState = state == nullptr ? 0 : s.cups.ippGetInteger(state, 0);
    for (const EndedJob& row : kEndedJobs) {
        if (row.state == jobState) {
            std::string reason =
                std::string("job-state ") + s.cups.ippEnumString("job-state", jobState);
            for (const std::string& why : s.Strings(response.get(), "job-state-reasons")) {
                reason += " " + why;
            }
            throw DeviceError(row.error, reason);
        }
    }
}

// A request that failed before its answer was read: the answer, when the printer gave one early,
// names the cause; otherwise `fallback` with libcups's reason.
void IppConnection::ThrowJobFailure(int fallback) {
    const Session& s = *session_;
    s.ThrowIfCut(kDeviceTimeout);
    const std::string reason = s.ConnectionError();
    const Response response = s.Answer(kAtJob, true);
    if (response != nullptr &&
        s.cups.ippGetStatusCode(response.get()) > IPP_STATUS_OK_EVENTS_COMPLETE) {
        s.ThrowStatus(response.get(), kWriteFault);
    }
    throw DeviceError(fallback, reason);
}

}  // namespace zybra::routes
