#include "routes/ipp_exchange.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/linux/signals.hpp"
#include "platform/linux/socket_watch.hpp"
#include "platform/linux/system_calls.hpp"

namespace zybra::routes {

using namespace linux_platform;  // the operating system's services, which every route uses

namespace {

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

// libcups asks this for every password it would send: none is ever given, so no route prompts
// (the terminal is in raw mode) and no credentials leave the machine.
const char* NoPassword(const char* /*prompt*/, http_t* /*http*/, const char* /*method*/,
                       const char* /*resource*/, void* /*data*/) {
    return nullptr;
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

std::unique_ptr<IppExchange> IppExchange::Open(const std::string& host, int port, bool tls,
                                               std::chrono::milliseconds stall) {
    const Cups& cups = LoadCups();
    auto exchange = std::unique_ptr<IppExchange>(new IppExchange(cups, stall));
    http_addrlist_t* addresses =
        cups.httpAddrGetList(host.c_str(), AF_UNSPEC, std::to_string(port).c_str());
    if (addresses == nullptr) {
        throw DeviceError(kDeviceUnavailable, "unknown host " + host);
    }
    // Made without connecting (a timeout of 0), so that the waits are set before the first one.
    exchange->http_ =
        cups.httpConnect2(host.c_str(), port, addresses, AF_UNSPEC,
                          tls ? HTTP_ENCRYPTION_ALWAYS : cups.cupsEncryption(), 1, 0, nullptr);
    cups.httpAddrFreeList(addresses);
    if (exchange->http_ == nullptr) {
        throw DeviceError(kOutOfMemory, exchange->LastError());
    }
    cups.httpSetTimeout(exchange->http_, kWaitSliceSeconds, OnQuietSlice, exchange.get());
    exchange->host_ = host;
    exchange->tls_ = tls;
    exchange->Connect();
    return exchange;
}

IppExchange::IppExchange(const Cups& c, std::chrono::milliseconds s) : cups_(c), stall_(s) {}

IppExchange::~IppExchange() {
    watch_.reset();  // before the socket closes, so the watch never meets a reused number
    if (http_ != nullptr) {
        cups_.httpClose(http_);
    }
}

int IppExchange::OnQuietSlice(http_t* /*http*/, void* data) {
    const IppExchange& exchange = *static_cast<IppExchange*>(data);
    const bool cut = PendingTermination() != 0 || BreakPending();
    return !cut && Clock::now() < exchange.deadline_ ? 1 : 0;
}

void IppExchange::Begin() {
    watch_.reset();
    deadline_ = Clock::now() + stall_;
    watch_ = std::make_unique<SocketWatch>(cups_.httpGetFd(http_), deadline_);
}

void IppExchange::End() {
    watch_.reset();
}

void IppExchange::Progressed() {
    deadline_ = Clock::now() + stall_;
    if (watch_) {
        watch_->Extend(deadline_);
    }
}

void IppExchange::ThrowIfCut(int error) const {
    ThrowIfTerminated();
    if (BreakPending()) {
        throw BreakEnd();
    }
    const bool late = Clock::now() >= deadline_ ||
                      (watch_ && watch_->Result() == SocketWatch::Verdict::kDeadline);
    if (late) {
        throw DeviceError(
            error, "no whole answer in " + std::to_string(stall_.count()) + " ms from " + Who());
    }
}

std::string IppExchange::Who() const {
    return (cupsServer_ ? "the CUPS server " : "") + host_;
}

std::string IppExchange::LastError() const {
    return cups_.cupsLastErrorString();
}

std::string IppExchange::ConnectionError() const {
    const int error = cups_.httpError(http_);
    return error != 0 ? std::strerror(error) : LastError();
}

void IppExchange::ThrowNoAnswer(int error) const {
    throw DeviceError(error, "no answer from " + Who() + ": " + ConnectionError());
}

std::string IppExchange::NoConnection() const {
    const int error = cups_.httpError(http_);
    return "nothing takes a connection at " + host_ +
           (error != 0 && error != EHOSTDOWN ? std::string(": ") + std::strerror(error) : "");
}

void IppExchange::Connect() {
    watch_.reset();
    deadline_ = Clock::now() + stall_;
    cancelConnect_ = 0;
    watch_ = std::make_unique<SocketWatch>(-1, deadline_, &cancelConnect_);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    const int failed = cups_.httpReconnect2(http_, static_cast<int>(left.count()), &cancelConnect_);
    watch_.reset();
    ThrowIfCut(kDeviceNotReady);
    if (failed != 0) {
        const bool refused = cups_.cupsLastError() == IPP_STATUS_ERROR_CUPS_PKI;
        throw DeviceError(refused ? kPermissionDenied : kDeviceNotReady,
                          refused ? LastError() : NoConnection());
    }
    cups_array_t* credentials = nullptr;
    if (!tls_ || cups_.httpCopyCredentials(http_, &credentials) != 0) {
        return;
    }
    const http_trust_t trust = cups_.httpCredentialsGetTrust(credentials, host_.c_str());
    cups_.httpFreeCredentials(credentials);
    if (trust == HTTP_TRUST_INVALID || trust == HTTP_TRUST_CHANGED || trust == HTTP_TRUST_EXPIRED) {
        throw DeviceError(kPermissionDenied,
                          "the certificate of " + host_ + " is not trusted: " + LastError());
    }
}

Response IppExchange::Keep(ipp_t* response) const {
    return {response, cups_.ippDelete};
}

ipp_t* IppExchange::NewRequest(ipp_op_t operation, const IppTarget& target) const {
    ipp_t* request = cups_.ippNewRequest(operation);
    cups_.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                       target.printerUri.c_str());
    cups_.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                       cups_.cupsUser());
    return request;
}

bool IppExchange::Post(ipp_t* request, const std::string& resource, std::size_t bodyLength) const {
    const bool localSocket = host_.starts_with('/');
    cups_.httpClearFields(http_);
    cups_.httpSetField(http_, HTTP_FIELD_CONTENT_TYPE, "application/ipp");
    if (localSocket) {
        cups_.httpSetField(http_, HTTP_FIELD_AUTHORIZATION,
                           ("PeerCred " + std::string(cups_.cupsUser())).c_str());
    }
    cups_.httpSetLength(http_, bodyLength);
    if (cups_.httpPost(http_, resource.c_str()) != 0) {
        return false;
    }
    cups_.ippSetState(request, IPP_STATE_IDLE);
    for (ipp_state_t state; (state = cups_.ippWrite(http_, request)) != IPP_STATE_DATA;) {
        if (state == IPP_STATE_ERROR) {
            return false;
        }
    }
    return true;
}

Response IppExchange::Answer(const ExchangeErrors& errors, bool early) const {
    http_status_t status;
    do {
        AwaitHeaders(errors);
        status = cups_.httpUpdate(http_);
        ThrowIfCut(errors.deadline);
    } while (status == HTTP_STATUS_CONTINUE && cups_.httpGetState(http_) != HTTP_STATE_WAITING);
    if (status == HTTP_STATUS_ERROR || status == HTTP_STATUS_CONTINUE) {
        if (early) {
            return Keep(nullptr);
        }
        ThrowNoAnswer(errors.noAnswer);
    }
    if (status != HTTP_STATUS_OK) {
        ThrowRefusal(status, errors);
    }
    const std::string body = Body(errors);
    AnswerReader reader{body};
    Response response = Keep(cups_.ippNew());
    if (cups_.ippReadIO(&reader, AnswerReader::Read, 1, nullptr, response.get()) !=
        IPP_STATE_DATA) {
        throw DeviceError(errors.notIpp, Who() + " is not an IPP printer (no IPP answer)");
    }
    return response;
}

void IppExchange::AwaitHeaders(const ExchangeErrors& errors) const {
    if (tls_ || cups_.httpGetReady(http_) > 0) {
        return;
    }
    const int fd = cups_.httpGetFd(http_);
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

std::string IppExchange::Body(const ExchangeErrors& errors) const {
    std::string body;
    char chunk[4096];
    for (;;) {
        const ssize_t got = cups_.httpRead2(http_, chunk, sizeof chunk);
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

void IppExchange::ThrowRefusal(http_status_t status, const ExchangeErrors& errors) const {
    int error = errors.notIpp;
    for (const HttpRefusal& row : kHttpRefusals) {
        if (status >= row.first && status <= row.last) {
            error = row.error;
        }
    }
    const std::string code = "(HTTP " + std::to_string(status) + ")";
    const std::string location = Quoted(cups_.httpGetField(http_, HTTP_FIELD_LOCATION));
    if (status >= 300 && status <= 399 && !location.empty()) {
        throw DeviceError(error, Who() + " redirects " + code,
                          cupsServer_ ? "It points to " + location + ": set CUPS_SERVER to it."
                                      : "Set the port to " + location + " if that is the printer.");
    }
    if (error == kPermissionDenied) {
        const bool refused = status == HTTP_STATUS_FORBIDDEN;
        throw DeviceError(error,
                          (refused ? "this user is refused " : "a password is asked for ") + code,
                          NoPasswordHint(refused ? "refuses this user" : "wants a password"));
    }
    if (error == kOutOfPaper) {
        throw DeviceError(error, "the spool is full " + code,
                          "Print again when " + Who() + " has room for the job.");
    }
    throw DeviceError(error, "HTTP " + std::to_string(status) + " " +
                                 Quoted(cups_.httpStatus(status)) + " from " + Who());
}

std::string IppExchange::NoPasswordHint(const std::string& asks) const {
    return cupsServer_
               ? "The CUPS server at " + host_ + " " + asks + ": use one that needs none."
               : "The printer at " + host_ + " " + asks + ": use a CUPS queue set up for it.";
}

Response IppExchange::Exchange(ipp_t* request, const std::string& resource,
                               const ExchangeErrors& errors) {
    const bool sent = Post(request, resource, cups_.ippLength(request));
    cups_.ippDelete(request);
    ThrowIfCut(errors.deadline);
    if (!sent) {
        ThrowNoAnswer(errors.noAnswer);
    }
    return Answer(errors);
}

void IppExchange::ThrowStatus(ipp_t* response, int otherwise) const {
    const ipp_status_t status = cups_.ippGetStatusCode(response);
    const int error = ErrorForIppStatus(status, otherwise);
    const bool credentials =
        status == IPP_STATUS_ERROR_NOT_AUTHENTICATED || status == IPP_STATUS_ERROR_NOT_AUTHORIZED;
    throw DeviceError(error, StatusText(response),
                      credentials ? NoPasswordHint("wants a password") : "");
}

std::string IppExchange::StatusText(ipp_t* response) const {
    const ipp_status_t status = cups_.ippGetStatusCode(response);
    std::string text = cups_.ippErrorString(status);
    ipp_attribute_t* message = cups_.ippFindAttribute(response, "status-message", IPP_TAG_TEXT);
    if (message != nullptr && cups_.ippGetString(message, 0, nullptr) != nullptr) {
        text += std::string(": ") + cups_.ippGetString(message, 0, nullptr);
    }
    return text;
}

}  // namespace zybra::routes
