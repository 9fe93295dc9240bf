// HTTP POSTs and their answers, over a connection of their own or one kept open for several,
// each step within the exchange's bounds. The answer's heads are read under one bound of 64 KiB
// for all of them (100 Continue included, and whatever TLS carries), its body under 256 KiB;
// nothing is followed or sent twice.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "transport/http_message.hpp"
#include "transport/peer_stream.hpp"

namespace zybra::transport {

// An answer's heads past this are refused: a few hundred octets is what printers send.
inline constexpr std::size_t kMostHeadOctets = 64 * 1024;
// An answer's body past this is refused: the attributes asked for take a few kilobytes, a whole
// printer's well under a megabyte.
inline constexpr std::size_t kMostBodyOctets = 256 * 1024;

struct HttpAnswer {
    AnswerHead head;
    std::string body;
};

// A connection to a printer or server for POSTs one after another (HTTP/1.1 keep-alive): each
// answer is read exactly to its end, so that the next one starts where it stopped.
class HttpConnection {
  public:
    // Connects within `bounds`, through TLS when `tls`.
    HttpConnection(const linux_platform::Endpoint& endpoint, bool tls,
                   const linux_platform::Bounds& bounds);

    // Sends the head of a POST of `length` octets of IPP (none: chunked) to `resource`;
    // `peerCredUser` as for PostHead.
    void Post(std::string_view resource, std::optional<std::size_t> length,
              std::string_view peerCredUser, const linux_platform::Bounds& bounds);
    // Body octets, framed as a chunk when the length was not told.
    void Send(std::string_view bytes, const linux_platform::Bounds& bounds);
    // The end of a chunked body.
    void EndBody(const linux_platform::Bounds& bounds);

    // The answer, whole: a connection that breaks first is `bounds.brokenError`, heads or a body
    // past their bounds or no HTTP at all `bounds.strangeError`, an answer not whole by the
    // deadline `bounds.lateError`.
    HttpAnswer Answer(const linux_platform::Bounds& bounds);

    // Whether any octet of an answer to the last POST has arrived.
    bool Answered() const { return answered_; }
    // Whether the connection may carry another POST: the last answer was read whole to the end
    // its framing gives (a length or the last chunk), nothing followed it, and the peer did not
    // say that it closes.
    bool Reusable() const { return reusable_; }

    const linux_platform::Endpoint& Peer() const { return stream_->Peer(); }

  private:
    AnswerHead Head(const linux_platform::Bounds& bounds);
    // The body; false where it ended with the connection, which then carries nothing more.
    bool ReadBody(const AnswerHead& head, std::string& body, const linux_platform::Bounds& bounds);
    std::size_t More(const linux_platform::Bounds& bounds);
    [[noreturn]] void ThrowStrange(const linux_platform::Bounds& bounds,
                                   const std::string& reason) const;

    std::unique_ptr<PeerStream> stream_;
    std::string host_;  // the Host field
    bool chunked_ = false;
    bool answered_ = false;
    bool reusable_ = false;
    std::string arrived_;  // received and not yet taken
};

// One POST over a connection of its own.
class HttpPost {
  public:
    // Connects and sends the head of a POST of `length` octets of IPP (none: chunked) to
    // `resource`; `peerCredUser` as for PostHead.
    HttpPost(const linux_platform::Endpoint& endpoint, bool tls, std::string_view resource,
             std::optional<std::size_t> length, std::string_view peerCredUser,
             const linux_platform::Bounds& bounds);

    void Send(std::string_view bytes, const linux_platform::Bounds& bounds) {
        connection_.Send(bytes, bounds);
    }
    void EndBody(const linux_platform::Bounds& bounds) { connection_.EndBody(bounds); }
    // The answer, as HttpConnection::Answer gives it.
    HttpAnswer Answer(const linux_platform::Bounds& bounds) { return connection_.Answer(bounds); }

    const linux_platform::Endpoint& Peer() const { return connection_.Peer(); }

  private:
    HttpConnection connection_;
};

}  // namespace zybra::transport
