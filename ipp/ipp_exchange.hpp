// The program's own IPP exchange with a printer or a CUPS server: which request goes, which
// answer counts and how long it may take are decided here, so that no redirect, password prompt
// or endless answer can hold the run:
// - only HTTP 200 is an answer: any other status raises its error at once, never followed nor
//   retried;
// - each exchange, the connect and any TLS handshake included, ends within the device timeout,
//   and at once on a termination signal or Ctrl+Break;
// - an answer's heads (64 KiB) and its body (256 KiB) are bounded;
// - no credentials of any kind are sent: only CUPS's local socket learns who asks, from the
//   kernel (PeerCred).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "ipp/cups_library.hpp"
#include "transport/http_exchange.hpp"

namespace zybra::ipp {

// Where requests go.
struct IppPeer {
    linux_platform::Endpoint endpoint;
    bool tls = false;
    bool cupsServer = false;  // a CUPS server rather than a printer, for the reports
};

// The run-time errors of an exchange, which differ between a port's check at open and the job.
struct ExchangeErrors {
    int notIpp;    // an answer that is not IPP (a web page, an odd HTTP status, past its bounds)
    int noAnswer;  // a connection that breaks
    int deadline;  // no whole answer within the device timeout
};
inline constexpr ExchangeErrors kAtOpen{kDeviceUnavailable, kDeviceNotReady, kDeviceNotReady};
inline constexpr ExchangeErrors kAtJob{kWriteFault, kWriteFault, kDeviceTimeout};
// While a job is followed: a broken answer is 68; a connection that cannot be made or breaks is
// told apart (see IppSession), since the peer may be back soon.
inline constexpr ExchangeErrors kWhileFollowing{kDeviceUnavailable, kWriteFault, kDeviceTimeout};

// The bounds of an exchange from now: the stall, those errors, and Ctrl+Break ending it.
linux_platform::Bounds ExchangeBounds(std::chrono::milliseconds stall,
                                      const ExchangeErrors& errors);

// The user the requests are made for: CUPS_USER, client.conf's User or the login name, as
// libcups finds it; one with a control character in it is not taken, the login name instead.
std::string RequestingUser();

// A request with the printer-uri and requesting-user-name every request names.
IppMessage NewRequestFor(ipp_op_t operation, const std::string& printerUri);

// One request and its answer, judged: an answer of HTTP 200 whose body is an IPP message is
// returned, whatever its IPP status; any other answer raises its error.
IppMessage Exchange(const IppPeer& peer, std::string_view resource, ipp_t* request,
                    const ExchangeErrors& errors, std::chrono::milliseconds stall);

// Requests one after another over one connection, kept open (HTTP/1.1 keep-alive) and made again
// only where the peer closed it, with the errors of kWhileFollowing.
class IppSession {
  public:
    IppSession(IppPeer peer, std::chrono::milliseconds stall)
        : peer_(std::move(peer)), stall_(stall) {}

    // One request and its answer, judged as Exchange judges them; null where no answer can be had
    // now: the peer refused or reset the connection, or closed it before the answer was whole, a
    // local server's backlog stayed full, or it answered HTTP 503 (Unanswered() says which, in
    // the system's or its words). A kept connection that the peer closed while idle is made anew
    // for the request, once.
    IppMessage Exchange(std::string_view resource, ipp_t* request);
    const std::string& Unanswered() const { return unanswered_; }

  private:
    transport::HttpAnswer Post(std::string_view resource, const std::string& body,
                               const linux_platform::Bounds& bounds);

    IppPeer peer_;
    std::chrono::milliseconds stall_;
    std::optional<transport::HttpConnection> connection_;
    std::string unanswered_;
};

// A request whose document follows it as it is written: the job.
class IppUpload {
  public:
    // Connects and sends the request; the document is `length` octets (none: sent in chunks).
    IppUpload(const IppPeer& peer, std::string_view resource, ipp_t* request,
              std::optional<std::size_t> length, std::chrono::milliseconds stall);
    // Document octets: the stall bound runs anew from each piece the printer takes.
    void Write(std::string_view bytes);
    // The end of the document, and the answer, judged as Exchange judges it.
    IppMessage Finish();

  private:
    // A write that failed: the answer, when the printer gave one early, names the cause.
    [[noreturn]] void ThrowWithEarlyAnswer(const RunTimeError& failure);

    IppPeer peer_;
    std::chrono::milliseconds stall_;
    std::optional<transport::HttpPost> post_;
};

// An IPP status that refuses a request, raised as its run-time error (a missing printer 68, one
// that wants credentials 70, one that takes nothing now 71, a full spool 27), `otherwise` for the
// rest; `target` names what refused.
[[noreturn]] void ThrowRefusedStatus(const IppPeer& peer, ipp_t* response, int otherwise,
                                     const std::string& target);

// libcups's name of a status ("server-error-busy"), or its number as libcups gives one it does
// not know ("0x3b3b"), also past what its enum holds (a status of 16 bits never lies below it).
std::string StatusName(int status);

// Whether the answer's status is a success.
bool Succeeded(ipp_t* response);

}  // namespace zybra::ipp
