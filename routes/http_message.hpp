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

namespace zybra::routes {

struct AnswerHead {
    int status = 0;  // 200, 301, …
    std::string reasonPhrase;
    std::vector<std::pair<std::string, std::string>> fields;  // in order, values trimmed

    // The first field of that name (A-Z case aside); none when it is missing.
    std::optional<std::string_view> Field(std::string_view name) const;
    // Chunked transfer coding, the last coding named.
    bool Chunked() const;
    // Content-Length, when given and valid: digits only, one value.
    std::optional<std::size_t> Length() const;
};

// Reads the heads of an answer as its bytes arrive. Informational heads (1xx) are read and
// dropped; their bytes count towards the one bound.
class AnswerHeadReader {
  public:
    enum class State {
        kMore,       // the head is not whole yet
        kDone,       // Head() is the answer's head; the bytes after it are the body
        kTooLong,    // the heads passed the bound
        kMalformed,  // not an HTTP/1.x answer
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

}  // namespace zybra::routes
