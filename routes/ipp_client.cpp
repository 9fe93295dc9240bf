#include "routes/ipp_client.hpp"

#include <cups/cups.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "platform/linux/dynamic_library.hpp"
#include "platform/linux/signals.hpp"

namespace zybra::routes {

using namespace linux_platform;  // the operating system's services, which every route uses

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kConnectTimeoutMs = 30000;
// libcups's waits come back this often, so that a termination signal or a stalled printer ends
// them.
constexpr double kWaitSliceSeconds = 0.25;

// The part of libcups the IPP routes use, loaded when such a port is opened.
// clang-format off
#define ZYBRA_CUPS_FUNCTIONS(X)                                                                \
    X(httpAddrGetList) X(httpAddrFreeList) X(httpConnect2) X(httpReconnect2)                   \
    X(httpSetTimeout) X(httpClose) X(httpError) X(httpCopyCredentials)                         \
    X(httpCredentialsGetTrust) X(httpFreeCredentials) X(httpSeparateURI) X(httpAssembleURIf)   \
    X(cupsServer) X(ippPort) X(cupsEncryption) X(cupsUser) X(ippNewRequest) X(ippAddString)    \
    X(ippAddStrings) X(ippDelete) X(ippLength) X(ippFindAttribute) X(ippGetCount)              \
    X(ippGetString) X(ippGetInteger) X(ippGetResolution) X(ippGetStatusCode)                   \
    X(ippErrorString) X(ippEnumString) X(cupsDoRequest) X(cupsSendRequest)                     \
    X(cupsWriteRequestData) X(cupsGetResponse) X(cupsLastError) X(cupsLastErrorString)         \
    X(cupsGetNamedDest) X(cupsFreeDests)                                                       \
    X(cupsGetDests2) X(cupsAddOption) X(cupsFreeOptions) X(cupsEncodeOptions2) X(ippGetBoolean)
// clang-format on
ZYBRA_FUNCTION_TABLE(Cups, "libcups.so.2", ZYBRA_CUPS_FUNCTIONS);

const Cups& LoadCups() {
    const Cups* cups = Cups::Load();
    if (cups == nullptr) {
        throw DeviceError(kDeviceUnavailable, "libcups2 is not installed",
                          "Install the libcups2 package, or choose another route.");
    }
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
};
// clang-format on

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

// The errno values that mean the other side never answered, rather than answered nonsense.
bool NoAnswer(int errnoValue) {
    switch (errnoValue) {
        case ECONNRESET:
        case ECONNREFUSED:
        case ECONNABORTED:
        case EPIPE:
        case ETIMEDOUT:
        case EHOSTUNREACH:
        case ENETUNREACH:
            return true;
        default:
            return false;
    }
}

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

// libcups's connection, and how long its waits have been quiet.
struct IppConnection::Session {
    const Cups& cups;
    http_t* http = nullptr;
    std::string host;  // the name the printer's certificate must carry
    bool tls = false;
    std::chrono::milliseconds stall;
    Clock::time_point quietSince{};
    Clock::time_point lastSlice{};
    bool stalled = false;
    std::exception_ptr signal;  // a termination signal seen inside a wait

    Session(const Cups& c, std::chrono::milliseconds s) : cups(c), stall(s) {}
    ~Session() {
        if (http != nullptr) {
            cups.httpClose(http);
        }
    }

    // Called by libcups each time a wait has been quiet for a slice; 0 ends the wait. Nothing
    // may be thrown through libcups, so a signal is kept for ThrowIfInterrupted.
    static int OnQuietSlice(http_t* /*http*/, void* data) {
        Session& session = *static_cast<Session*>(data);
        const auto now = Clock::now();
        const auto slice = std::chrono::duration<double>(kWaitSliceSeconds);
        if (now - session.lastSlice > 2 * slice) {
            session.quietSince = now - std::chrono::duration_cast<Clock::duration>(slice);
        }
        session.lastSlice = now;
        try {
            ThrowIfTerminated();
        } catch (const TerminationSignal&) {
            session.signal = std::current_exception();
            return 0;
        }
        session.stalled = now - session.quietSince >= session.stall;
        return session.stalled ? 0 : 1;
    }

    // After a failed libcups call: a termination signal or a stall is the cause to report. A
    // printer that does not answer at open is not ready; one that stops taking the page has
    // timed out.
    void ThrowIfInterrupted(int stallError = kDeviceTimeout) {
        if (signal) {
            std::rethrow_exception(signal);
        }
        if (stalled) {
            throw DeviceError(stallError, "no answer for " + std::to_string(stall.count()) + " ms");
        }
    }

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

    // (Re)connects; through TLS the printer's certificate is judged as libcups judges it
    // (client.conf's ValidateCerts, the certificates the user's CUPS tools have seen), a
    // certificate never seen before being taken on first use without keeping it.
    void Connect() {
        if (cups.httpReconnect2(http, kConnectTimeoutMs, nullptr) != 0) {
            ThrowIfInterrupted(kDeviceNotReady);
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
            // Dots per centimetre to the inch, rounded (in integers: the plain run stays without
            // libm).
            const auto perInch = [&](int dots) {
                return units == IPP_RES_PER_CM ? (dots * 254 + 50) / 100 : dots;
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
        return Open(server, cups.ippPort(), false, stall);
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
    const Session& s = *session_;
    ipp_t* request = s.NewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, target);
    s.cups.ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                         static_cast<int>(std::size(kWanted)), nullptr, kWanted);
    const Response response =
        s.Keep(s.cups.cupsDoRequest(s.http, request, target.resource.c_str()));
    if (response == nullptr) {
        session_->ThrowIfInterrupted(kDeviceNotReady);
        // No answer at all, or an answer that is not IPP (a web page, an HTTP error).
        if (NoAnswer(s.cups.httpError(s.http)) ||
            s.cups.cupsLastError() == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE) {
            throw DeviceError(kDeviceNotReady, "no answer: " + s.ConnectionError());
        }
        throw DeviceError(kDeviceUnavailable, target.printerUri + " is not an IPP printer (" +
                                                  s.cups.ippErrorString(s.cups.cupsLastError()) +
                                                  ")");
    }
    const ipp_status_t status = s.cups.ippGetStatusCode(response.get());
    if (status > IPP_STATUS_OK_EVENTS_COMPLETE) {
        // Otherwise a client error: no printer to speak of here; a server error: not now.
        throw DeviceError(
            ErrorForIppStatus(
                status, status >= IPP_STATUS_ERROR_INTERNAL ? kDeviceNotReady : kDeviceUnavailable),
            s.StatusText(response.get()));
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
    const Session& s = *session_;
    cups_dest_t* dest = s.cups.cupsGetNamedDest(s.http, nullptr, nullptr);
    if (dest == nullptr) {
        session_->ThrowIfInterrupted(kDeviceNotReady);
        return "";
    }
    std::string name = dest->name;
    s.cups.cupsFreeDests(1, dest);
    return name;
}

JobOptions IppConnection::DestinationOptions(const std::string& name) {
    const Session& s = *session_;
    cups_dest_t* dest = s.cups.cupsGetNamedDest(s.http, name.c_str(), nullptr);
    if (dest == nullptr) {
        session_->ThrowIfInterrupted(kDeviceNotReady);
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
    const Session& s = *session_;
    cups_dest_t* dests = nullptr;
    const int count = s.cups.cupsGetDests2(s.http, &dests);
    session_->ThrowIfInterrupted(kDeviceNotReady);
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
    const Session& s = *session_;
    resource_ = target.resource;
    ipp_t* request = s.NewRequest(IPP_OP_PRINT_JOB, target);
    s.cups.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr,
                        jobName.c_str());
    s.cups.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                        format.c_str());
    AddJobOptions(s.cups, request, target.jobOptions);
    // The length libcups announces is the whole body: the request and the document after it.
    const http_status_t sent = s.cups.cupsSendRequest(
        s.http, request, resource_.c_str(),
        length == 0 ? CUPS_LENGTH_VARIABLE : s.cups.ippLength(request) + length);
    s.cups.ippDelete(request);
    if (sent != HTTP_STATUS_CONTINUE) {
        ThrowJobFailure(kDeviceNotReady);  // the server cannot be reached to make the job
    }
}

void IppConnection::WriteJob(std::string_view bytes) {
    const Session& s = *session_;
    if (!bytes.empty() &&
        s.cups.cupsWriteRequestData(s.http, bytes.data(), bytes.size()) != HTTP_STATUS_CONTINUE) {
        ThrowJobFailure(kWriteFault);
    }
}

void IppConnection::FinishJob() {
    const Session& s = *session_;
    const Response response = s.Keep(s.cups.cupsGetResponse(s.http, resource_.c_str()));
    if (response == nullptr) {
        session_->ThrowIfInterrupted();
        throw DeviceError(kWriteFault, "no answer to the job: " + s.ConnectionError());
    }
    const ipp_status_t status = s.cups.ippGetStatusCode(response.get());
    if (status > IPP_STATUS_OK_EVENTS_COMPLETE) {
        throw DeviceError(ErrorForIppStatus(status, kWriteFault), s.StatusText(response.get()));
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
    session_->ThrowIfInterrupted();
    const std::string reason = s.ConnectionError();
    const Response response = s.Keep(s.cups.cupsGetResponse(s.http, resource_.c_str()));
    if (response != nullptr &&
        s.cups.ippGetStatusCode(response.get()) > IPP_STATUS_OK_EVENTS_COMPLETE) {
        throw DeviceError(ErrorForIppStatus(s.cups.ippGetStatusCode(response.get()), kWriteFault),
                          s.StatusText(response.get()));
    }
    throw DeviceError(fallback, reason);
}

}  // namespace zybra::routes
