/*
 * Sends HTTP POSTs and reads their answers over one PeerStream. A caller goes through Post, Send
 * as often as needed, EndBody and Answer, and may start again on the same connection only when
 * Reusable() says so. Received octets collect in arrived_; the head reader and then the body
 * reader take their share from its front, and more is received only when they run short. A broken
 * connection or an unacceptable answer is raised as a RunTimeError with the code that the caller's
 * bounds give for it.
 */
#include "transport/http_exchange.hpp"

#include <algorithm>

#include "base/run_end.hpp"
#include "base/text.hpp"

namespace zybra::transport {

using linux_platform::Bounds;
using linux_platform::Endpoint;

namespace {

// The octets on the wire a body may take with its chunks' framing: a body in chunks of a few
// octets each would otherwise be read for ever within its own bound.
constexpr std::size_t kMostBodyWireOctets = 4 * kMostBodyOctets;

std::string HostField(const Endpoint& endpoint) {
    return endpoint.IsLocal() ? "localhost" : endpoint.Name();
}

// Whether the answer says that the peer closes the connection after it ("Connection: close", one
// option of a list).
bool Closes(const AnswerHead& head) {
    const std::vector<std::string_view> options = ListElements(head, "Connection");
    return std::any_of(options.begin(), options.end(), [](std::string_view option) {
        return SameIgnoringAsciiCase(option, "close");
    });
}

}  // namespace

HttpConnection::HttpConnection(const Endpoint& endpoint, bool tls, const Bounds& bounds)
    : stream_(PeerStream::Open(endpoint, tls, bounds)), host_(HostField(endpoint)) {}

void HttpConnection::Post(std::string_view resource, std::optional<std::size_t> length,
                          std::string_view peerCredUser, const Bounds& bounds) {
    chunked_ = !length;
    // Reset before anything is sent: if this POST or its answer fails, the connection stays marked
    // as not reusable.
    answered_ = false;
    reusable_ = false;
    stream_->Send(PostHead(resource, host_, length, peerCredUser), bounds);
}

HttpPost::HttpPost(const Endpoint& endpoint, bool tls, std::string_view resource,
                   std::optional<std::size_t> length, std::string_view peerCredUser,
                   const Bounds& bounds)
    : connection_(endpoint, tls, bounds) {
    connection_.Post(resource, length, peerCredUser, bounds);
}

void HttpConnection::Send(std::string_view bytes, const Bounds& bounds) {
    if (bytes.empty()) {
        return;  // an empty chunk would end the body
    }
    // The temporary string from Chunk lives until the stream's Send returns, so the view passed on
    // stays valid.
    stream_->Send(chunked_ ? Chunk(bytes) : bytes, bounds);
}

void HttpConnection::EndBody(const Bounds& bounds) {
    // After a told length there is nothing to send: the peer counts octets, so those given to Send
    // must add up to that length.
    if (chunked_) {
        stream_->Send(Chunk({}), bounds);
    }
}

HttpAnswer HttpConnection::Answer(const Bounds& bounds) {
    HttpAnswer answer{Head(bounds), {}};
    const bool framed = ReadBody(answer.head, answer.body, bounds);
    // Octets still in arrived_ belong to no POST sent so far and would be read as the start of the
    // next answer.
    reusable_ = framed && arrived_.empty() && !Closes(answer.head);
    return answer;
}

AnswerHead HttpConnection::Head(const Bounds& bounds) {
    // One reader serves the interim heads and the final one, so their octets add up against a
    // single bound. What follows the final blank line stays in arrived_ for ReadBody.
    AnswerHeadReader reader(kMostHeadOctets);
    for (;;) {
        std::size_t used = 0;
        const AnswerHeadReader::State state = reader.Take(arrived_, used);
        arrived_.erase(0, used);
        switch (state) {
            case AnswerHeadReader::State::kDone:
                return reader.Head();
            case AnswerHeadReader::State::kTooLong:
                ThrowStrange(bounds, "header fields of more than " +
                                         std::to_string(kMostHeadOctets / 1024) + " KiB");
            case AnswerHeadReader::State::kMalformed:
                ThrowStrange(bounds, "an answer that is not HTTP");
            case AnswerHeadReader::State::kMore:
                break;
        }
        if (More(bounds) == 0) {
            throw RunTimeError(bounds.brokenError,
                               {.target = Peer().Name(),
                                .reason = reader.Taken() == 0 ? "the connection closed unanswered"
                                                              : "the answer broke off"});
        }
    }
}

bool HttpConnection::ReadBody(const AnswerHead& head, std::string& body, const Bounds& bounds) {
    const BodyFraming framing = FramingOf(head, kMostBodyOctets);
    const auto tooLong = [&] {
        ThrowStrange(bounds,
                     "an answer of more than " + std::to_string(kMostBodyOctets / 1024) + " KiB");
    };
    if (framing.kind == BodyFraming::Kind::kTooLong) {
        tooLong();
    }
    if (framing.kind == BodyFraming::Kind::kBroken) {
        ThrowStrange(bounds, framing.fault);  // at once: no reading of a body of unknown end
    }
    const bool chunked = framing.kind == BodyFraming::Kind::kChunked;
    const std::optional<std::size_t> length =
        framing.kind == BodyFraming::Kind::kLength ? std::optional(framing.length) : std::nullopt;
    ChunkDecoder chunks;
    std::size_t wire = 0;
    for (;;) {
        if (chunked) {
            std::size_t used = 0;
            const ChunkDecoder::State state = chunks.Take(arrived_, body, used);
            wire += used;
            arrived_.erase(0, used);
            if (state == ChunkDecoder::State::kDone) {
                return true;
            }
            if (state == ChunkDecoder::State::kMalformed) {
                ThrowStrange(bounds, "an answer in broken chunks");
            }
        } else {
            // Takes no more than the length leaves: with a length of 10, 7 octets in the body and
            // 5 arrived, 3 are taken and 2 stay behind, where Answer notices them. Without a
            // length, all that arrived is body.
            const std::size_t wanted = length ? *length - body.size() : arrived_.size();
            body.append(arrived_, 0, std::min(wanted, arrived_.size()));
            arrived_.erase(0, std::min(wanted, arrived_.size()));
            // Tested before receiving, so a length of 0 returns at once instead of waiting for
            // octets that will not come.
            if (length && body.size() == *length) {
                return true;
            }
        }
        // A chunk of one octet takes 6 on the wire (size, CR, LF, octet, CR, LF), so the 1 MiB
        // wire bound stops such a body near 174762 octets, before its own bound of 262144. Trailer
        // lines count here too, though they add nothing to the body.
        if (body.size() > kMostBodyOctets || wire > kMostBodyWireOctets) {
            tooLong();
        }
        if (More(bounds) == 0) {
            if (!chunked && !length) {
                return false;  // the body ends with the connection
            }
            throw RunTimeError(bounds.brokenError,
                               {.target = Peer().Name(), .reason = "the answer broke off"});
        }
    }
}

std::size_t HttpConnection::More(const Bounds& bounds) {
    char buffer[16384];
    const std::size_t got = stream_->Receive(buffer, sizeof buffer, bounds);
    arrived_.append(buffer, got);
    // Once true it holds until the next Post; the 0 of a closing connection must not undo it.
    answered_ = answered_ || got > 0;
    return got;
}

void HttpConnection::ThrowStrange(const Bounds& bounds, const std::string& reason) const {
    throw RunTimeError(bounds.strangeError, {.target = Peer().Name(), .reason = reason});
}

}  // namespace zybra::transport
