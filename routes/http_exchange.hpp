// One HTTP POST over a connection of its own, and its answer, each step within the exchange's
// bounds. The answer's heads are read under one bound of 64 KiB for all of them (100 Continue
// included, and whatever TLS carries), its body under 256 KiB; nothing is followed, retried or
// sent twice.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "routes/http_message.hpp"
#include "routes/peer_stream.hpp"

namespace zybra::routes {

// An answer's heads past this are refused: a few hundred octets is what printers send.
inline constexpr std::size_t kMostHeadOctets = 64 * 1024;
// An answer's body past this is refused: the attributes asked for take a few kilobytes, a whole
// printer's well under a megabyte.
inline constexpr std::size_t kMostBodyOctets = 256 * 1024;

struct HttpAnswer {
    AnswerHead head;
    std::string body;
};

class HttpPost {
  public:
    // Connects and sends the head of a POST of `length` octets of IPP (none: chunked) to
    // `resource`; `peerCredUser` as for PostHead.
    HttpPost(const Endpoint& endpoint, bool tls, std::string_view resource,
             std::optional<std::size_t> length, std::string_view peerCredUser,
             const Bounds& bounds);

    // Body octets, framed as a chunk when the length was not told.
    void Send(std::string_view bytes, const Bounds& bounds);
    // The end of a chunked body.
    void EndBody(const Bounds& bounds);

    // The answer, whole: a connection that breaks first is `bounds.brokenError`, heads or a body
    // past their bounds or no HTTP at all `bounds.strangeError`, an answer not whole by the
    // deadline `bounds.lateError`.
    HttpAnswer Answer(const Bounds& bounds);

    const Endpoint& Peer() const { return stream_->Peer(); }

  private:
    AnswerHead Head(const Bounds& bounds);
    void ReadBody(const AnswerHead& head, std::string& body, const Bounds& bounds);
    std::size_t More(const Bounds& bounds);
    [[noreturn]] void ThrowStrange(const Bounds& bounds, const std::string& reason) const;

    std::unique_ptr<PeerStream> stream_;
    bool chunked_ = false;
    std::string arrived_;  // received and not yet taken
};

}  // namespace zybra::routes
