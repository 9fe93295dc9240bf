// HTTP/1.1 as the IPP routes speak it, read by the program itself: the status line and header
// fields of an answer, one field at a time under one bound for all of them (the heads of any
// 100 Continue included), and a chunked body decoded under the body's bound. Pure: bytes in,
// parts out.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zybra::transport {

struct AnswerHead {
    int status = 0;  // 200, 301, …
    std::string reasonPhrase;
    std::vector<std::pair<std::string, std::string>> fields;  // in order, values trimmed
    int minorVersion = 1;  // of HTTP/1.x: 0, or 1 for 1.1 and every later minor version

    // The first field of that name (A-Z case aside); none when it is missing.
    std::optional<std::string_view> Field(std::string_view name) const;
};

// How an answer's body ends, from its status and its Content-Length and Transfer-Encoding fields.
struct BodyFraming {
    enum class Kind {
        kLength,   // after `length` octets
        kChunked,  // with its last chunk
        kToClose,  // with the connection
        kTooLong,  // a Content-Length past the bound
        kBroken,   // framed in no way a client may take: `fault` says why, as a report's reason
    };
    Kind kind = Kind::kToClose;
    std::size_t length = 0;
    std::string fault;
};

// The framing of a client's answer: none for 1xx, 204 and 304; else chunked, alone and in
// HTTP/1.1, or one Content-Length of digits (repeats of one value are that value; one past
// `most` is too long), or neither, the body then ending with the connection. Anything else is
// broken, as is a Transfer-Encoding beside a Content-Length, which a server has no reason to
// send and which would leave two readings of where the answer ends.
BodyFraming FramingOf(const AnswerHead& head, std::size_t most);

// The elements of every field of that name (A-Z case aside), each a comma-separated list,
// trimmed of blanks: "Transfer-Encoding: gzip, chunked" gives "gzip" and "chunked".
std::vector<std::string_view> ListElements(const AnswerHead& head, std::string_view name);

// Reads the heads of an answer as its bytes arrive. Informational heads (1xx) are read and
// dropped; their bytes count towards the one bound. The status line is "HTTP/1." and a digit, a
// blank, three digits, then a blank and the phrase or the line's end. A field's name is a token
// right before its colon (no blank between). A line that starts with a blank or tab continues the
// field before it (obs-fold), joined by one blank. A CR that ends no line, and a NUL, are broken
// wherever they stand in the heads: no field of them is kept, and no line is read two ways.
class AnswerHeadReader {
  public:
    enum class State {
        kMore,       // the head is not whole yet
        kDone,       // Head() is the answer's head; the bytes after it are the body
        kTooLong,    // the heads passed the bound
        kMalformed,  // not an HTTP/1.x answer, or heads broken as above
    };

    explicit AnswerHeadReader(std::size_t most) : most_(most) {}

    // Takes what arrived; `used` is set to how many of the bytes belong to the heads (all of
    // them but for kDone, where the rest begins the body).
    State Take(std::string_view bytes, std::size_t& used);
    const AnswerHead& Head() const { return head_; }
    // The number of octets the heads have taken so far.
    std::size_t Taken() const { return taken_; }

  private:
    State TakeLine(std::string_view line);

    std::size_t most_;
    std::size_t taken_ = 0;
    std::string line_;  // the line being read, without its end
    AnswerHead head_;
    bool statusRead_ = false;
};

// A chunked body, decoded as its bytes arrive.
class ChunkDecoder {
  public:
    enum class State { kMore, kDone, kMalformed };

    // Appends the body's octets in `bytes` to `body`; `used` as for AnswerHeadReader.
    State Take(std::string_view bytes, std::string& body, std::size_t& used);

  private:
    enum class Part { kSize, kData, kDataEnd, kTrailer };
    Part part_ = Part::kSize;
    std::size_t left_ = 0;  // of the chunk being read
    std::string line_;      // a size or trailer line being read
};

// The head of a POST of `length` octets (none: chunked) with an IPP body to `resource` on `host`
// ("printer.example:631"); `peerCredUser`, when not empty, names the user to CUPS's local socket,
// which the kernel vouches for.
std::string PostHead(std::string_view resource, std::string_view host,
                     std::optional<std::size_t> length, std::string_view peerCredUser);

// One piece of a chunked body; the empty piece ends the body.
std::string Chunk(std::string_view bytes);

}  // namespace zybra::transport
