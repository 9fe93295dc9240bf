// The program's own HTTP/IPP exchange with a printer or a CUPS server. libcups carries the bytes
// (and TLS); which request goes, which answer counts and how long it may take are decided here,
// so that no redirect, password prompt or endless answer inside libcups can hold the run:
// - only HTTP 200 is an answer: any other status raises its error at once, never followed nor
//   retried;
// - each exchange, the connect included, ends within the stall bound, the device timeout;
// - a termination signal or Ctrl+Break ends it at once;
// - an answer's header fields (64 KiB) and its whole body (256 KiB) are bounded;
// - no password is ever asked for or sent, and only the local CUPS socket learns who asks.
#pragma once

#include <cups/cups.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/linux/dynamic_library.hpp"
#include "routes/ipp_client.hpp"

namespace zybra::linux_platform {
class SocketWatch;
}

namespace zybra::routes {

// The part of libcups the IPP routes use, loaded when such a port is opened.
// clang-format off
#define ZYBRA_CUPS_FUNCTIONS(X)                                                                \
    X(httpAddrGetList) X(httpAddrFreeList) X(httpConnect2) X(httpReconnect2) X(httpSetTimeout) \
    X(httpClose) X(httpError) X(httpCopyCredentials) X(httpCredentialsGetTrust)                \
    X(httpFreeCredentials) X(httpSeparateURI) X(httpAssembleURIf) X(httpGetFd) X(httpGetReady) \
    X(httpClearFields) X(httpSetField) X(httpGetField) X(httpSetLength) X(httpPost)            \
    X(httpUpdate) X(httpGetState) X(httpRead2) X(httpWrite2) X(httpStatus) X(cupsServer)       \
    X(ippPort) X(cupsEncryption) X(cupsUser) X(cupsSetPasswordCB2) X(ippNew) X(ippNewRequest)  \
    X(ippAddString) X(ippAddStrings) X(ippDelete) X(ippLength) X(ippSetState) X(ippWrite)      \
    X(ippReadIO) X(ippFindAttribute) X(ippGetCount) X(ippGetString) X(ippGetInteger)           \
    X(ippGetResolution) X(ippGetStatusCode) X(ippErrorString) X(ippEnumString)                 \
    X(cupsLastError) X(cupsLastErrorString) X(cupsGetNamedDest) X(cupsFreeDests)               \
    X(cupsGetDests2) X(cupsAddOption) X(cupsFreeOptions) X(cupsEncodeOptions2)                 \
    X(ippGetBoolean)
// clang-format on
ZYBRA_FUNCTION_TABLE(Cups, "libcups.so.2", ZYBRA_CUPS_FUNCTIONS);

// libcups, set never to ask for a password; Error 68 when it is not installed.
const Cups& LoadCups();

// The run-time errors of an exchange, which differ between the open and the job.
struct ExchangeErrors {
    int notIpp;    // an answer that is not IPP (a web page, an odd HTTP status)
    int noAnswer;  // a connection that breaks
    int deadline;  // no whole answer within the device timeout
};
inline constexpr ExchangeErrors kAtOpen{kDeviceUnavailable, kDeviceNotReady, kDeviceNotReady};
inline constexpr ExchangeErrors kAtJob{kWriteFault, kWriteFault, kDeviceTimeout};

using Response = std::unique_ptr<ipp_t, void (*)(ipp_t*)>;

// libcups's connection, and the watch over the exchange under way.
class IppExchange {
  public:
    // Connects to HOST on PORT (a local socket's path, or a host), through TLS when asked: an
    // unknown host is Error 68, no connection Error 71, a rejected certificate Error 70.
    static std::unique_ptr<IppExchange> Open(const std::string& host, int port, bool tls,
                                             std::chrono::milliseconds stall);
    ~IppExchange();
    IppExchange(const IppExchange&) = delete;
    IppExchange& operator=(const IppExchange&) = delete;

    // libcups, and its connection, for the calls that read an answer or ask in libcups's way.
    const Cups& Library() const { return cups_; }
    http_t* Http() const { return http_; }
    // The other side is a CUPS server rather than a printer, for the reports.
    void NameAsCupsServer() { cupsServer_ = true; }

    // An exchange begins: the device timeout bounds it from now, and the watch is over the
    // socket until it ends.
    void Begin();
    void End();
    // The page is being taken: the stall bound runs again from now.
    void Progressed();
    // One exchange's time, from its start to its end.
    struct Bound {
        explicit Bound(IppExchange& s) : exchange(s) { exchange.Begin(); }
        ~Bound() { exchange.End(); }
        Bound(const Bound&) = delete;
        Bound& operator=(const Bound&) = delete;
        IppExchange& exchange;
    };

    // After each libcups call of an exchange: a termination signal ends the run, Ctrl+Break
    // ends it silently, a deadline passed is `error`.
    void ThrowIfCut(int error) const;

    // What broke the connection, where the system knows; else libcups's last word.
    std::string ConnectionError() const;
    // The printer or server sent no answer to what was posted: `error`, with what broke.
    [[noreturn]] void ThrowNoAnswer(int error) const;

    // (Re)connects, within the device timeout; through TLS the printer's certificate is judged
    // as libcups judges it (client.conf's ValidateCerts, the certificates the user's CUPS tools
    // have seen), a certificate never seen before being taken on first use without keeping it.
    void Connect();

    ipp_t* NewRequest(ipp_op_t operation, const IppTarget& target) const;

    // The HTTP POST of a request of `bodyLength` bytes in all (0: chunked), and the request in
    // it; false when the connection fails. Only the local CUPS socket learns who asks (PeerCred,
    // which the kernel vouches for); no other server or printer is ever sent credentials.
    bool Post(ipp_t* request, const std::string& resource, std::size_t bodyLength) const;

    // The answer to the request sent: an IPP message under HTTP 200, whole and within bounds.
    // Any other HTTP status raises its error at once. `early`: an answer that may not be there
    // (after a failed write), null when it is not.
    Response Answer(const ExchangeErrors& errors, bool early = false) const;

    // A whole exchange of `request` (deleted here): sent, and its answer read.
    Response Exchange(ipp_t* request, const std::string& resource, const ExchangeErrors& errors);

    // An IPP status that refuses a request, raised as its run-time error.
    [[noreturn]] void ThrowStatus(ipp_t* response, int otherwise) const;

  private:
    using Clock = std::chrono::steady_clock;

    IppExchange(const Cups& c, std::chrono::milliseconds s);

    // Called by libcups each time a wait has been quiet for a slice; 0 ends the wait.
    static int OnQuietSlice(http_t* /*http*/, void* data);

    std::string Who() const;
    std::string LastError() const;
    // libcups says EHOSTDOWN for every connection that fails, refused or unanswered alike.
    std::string NoConnection() const;
    Response Keep(ipp_t* response) const;
    // Waits until the answer's status line and header fields are whole in the socket, within
    // their bound, before libcups reads them. Through TLS, or with bytes libcups read already
    // (after a 100 Continue), only the time bound holds.
    void AwaitHeaders(const ExchangeErrors& errors) const;
    std::string Body(const ExchangeErrors& errors) const;
    [[noreturn]] void ThrowRefusal(http_status_t status, const ExchangeErrors& errors) const;
    // Where a password would be needed, or another user: who asks, and how to print without.
    std::string NoPasswordHint(const std::string& asks) const;
    // The text of an IPP status and the printer's message for it.
    std::string StatusText(ipp_t* response) const;

    const Cups& cups_;
    http_t* http_ = nullptr;
    std::string host_;  // the name the printer's certificate must carry, or the socket
    bool tls_ = false;
    bool cupsServer_ = false;  // a CUPS server rather than a printer, for the reports
    std::chrono::milliseconds stall_;
    Clock::time_point deadline_{};  // of the exchange under way
    // Shuts the socket at the deadline or a signal.
    std::unique_ptr<linux_platform::SocketWatch> watch_;
    int cancelConnect_ = 0;  // set by the watch over a connect
};

}  // namespace zybra::routes
