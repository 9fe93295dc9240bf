// An HTTP answer as a printer or a CUPS server sends it, read by the program's own reader: the
// heads (100 Continue and the like included) under a bound, then a chunked body. The same bytes
// read in one piece and in pieces give the same result; no reader takes more than it is given,
// the heads stop at their bound, a head keeps no bare CR or NUL and no name that is no token, its
// framing is one a client may take (one length of digits, or chunked alone in HTTP/1.1), and a
// body holds no more than its chunks carried. A body sent in chunks of any sizes decodes to itself.
//
// The first byte chooses the bound of the heads (a small one, or the exchange's own), the next
// four the sizes of the pieces, in turn; the answer's bytes follow.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "fuzz_input.hpp"
#include "transport/http_exchange.hpp"
#include "transport/http_message.hpp"

namespace {

using zybra::transport::AnswerHead;
using zybra::transport::AnswerHeadReader;
using zybra::transport::BodyFraming;
using zybra::transport::ChunkDecoder;

// Sizes of consecutive pieces, in turn; empty: the whole in one piece.
using PieceSizes = std::vector<std::size_t>;

// The bytes in pieces: `take` gets each piece, and says how many of it it used and whether to go
// on.
template <typename Take>
void InPieces(std::string_view bytes, const PieceSizes& sizes, Take take) {
    for (std::size_t at = 0, turn = 0; at < bytes.size(); ++turn) {
        const std::size_t size = sizes.empty() ? bytes.size() : sizes[turn % sizes.size()];
        const std::string_view piece = bytes.substr(at, size);
        std::size_t used = 0;
        const bool more = take(piece, used);
        FUZZ_CHECK(used <= piece.size());
        at += used;
        if (!more) {
            return;
        }
        FUZZ_CHECK(used == piece.size());  // a reader that wants more took all it had
    }
}

struct HeadRead {
    AnswerHeadReader::State state = AnswerHeadReader::State::kMore;
    std::size_t used = 0;  // of all the bytes
    AnswerHead head;
};

HeadRead ReadHead(std::string_view bytes, std::size_t most, const PieceSizes& sizes) {
    AnswerHeadReader reader(most);
    HeadRead read;
    InPieces(bytes, sizes, [&](std::string_view piece, std::size_t& used) {
        const std::size_t takenBefore = reader.Taken();
        read.state = reader.Take(piece, used);
        read.used += used;
        FUZZ_CHECK(reader.Taken() == takenBefore + used);
        if (read.state == AnswerHeadReader::State::kTooLong) {
            // Past the bound by no more than the piece that crossed it.
            FUZZ_CHECK(takenBefore <= most && reader.Taken() > most);
        } else {
            FUZZ_CHECK(reader.Taken() <= most);
        }
        return read.state == AnswerHeadReader::State::kMore;
    });
    if (read.state == AnswerHeadReader::State::kDone) {
        read.head = reader.Head();
    }
    return read;
}

// A head as the reader gives it: a final status (an informational one is dropped, but for 101
// Switching Protocols), names of token characters, values trimmed, no line end, bare CR or NUL
// anywhere.
void CheckHead(const AnswerHead& head) {
    const auto clean = [](std::string_view text) {
        return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
    };
    FUZZ_CHECK(head.status >= 0 && head.status <= 999);
    FUZZ_CHECK(head.status < 100 || head.status > 199 || head.status == 101);
    FUZZ_CHECK(head.minorVersion == 0 || head.minorVersion == 1);
    FUZZ_CHECK(clean(head.reasonPhrase));
    for (const auto& [name, value] : head.fields) {
        FUZZ_CHECK(!name.empty() && name.find_first_of(" \t:,;\"()/") == std::string::npos);
        FUZZ_CHECK(clean(name) && clean(value));
        FUZZ_CHECK(value.empty() || (value.front() != ' ' && value.front() != '\t' &&
                                     value.back() != ' ' && value.back() != '\t'));
        FUZZ_CHECK(head.Field(name).has_value());
    }
}

// A length is exactly the digits of every Content-Length, leading zeros aside: no overflow, no
// second value, nothing read past them; a coding is chunked alone, in HTTP/1.1, without a length.
void CheckFraming(const AnswerHead& head, const BodyFraming& framing) {
    const bool noBody =
        (head.status >= 100 && head.status <= 199) || head.status == 204 || head.status == 304;
    const std::optional<std::string_view> coding = head.Field("Transfer-Encoding");
    const std::optional<std::string_view> length = head.Field("Content-Length");
    switch (framing.kind) {
        case BodyFraming::Kind::kLength:
            FUZZ_CHECK(framing.length <= zybra::transport::kMostBodyOctets);
            if (noBody) {
                FUZZ_CHECK(framing.length == 0);
                break;
            }
            FUZZ_CHECK(!coding && length);
            for (const auto& [name, value] : head.fields) {
                if (!zybra::SameIgnoringAsciiCase(name, "Content-Length")) {
                    continue;
                }
                std::string digits;  // each element's, leading zeros aside, then a comma
                for (const char c : value + ",") {
                    if (c == ',') {
                        FUZZ_CHECK((digits.empty() ? "0" : digits) ==
                                   std::to_string(framing.length));
                        digits.clear();
                    } else if (c != ' ' && c != '\t' && (c != '0' || !digits.empty())) {
                        digits += c;
                    }
                }
            }
            break;
        case BodyFraming::Kind::kChunked:
            FUZZ_CHECK(!noBody && coding && !length && head.minorVersion == 1);
            break;
        case BodyFraming::Kind::kToClose:
            FUZZ_CHECK(!noBody && !coding && !length);
            break;
        case BodyFraming::Kind::kTooLong:
            FUZZ_CHECK(!noBody && !coding && length);
            break;
        case BodyFraming::Kind::kBroken:
            FUZZ_CHECK(!noBody && !framing.fault.empty() && (coding || length));
            break;
    }
}

struct BodyRead {
    ChunkDecoder::State state = ChunkDecoder::State::kMore;
    std::size_t used = 0;
    std::string body;
};

BodyRead ReadChunks(std::string_view bytes, const PieceSizes& sizes) {
    ChunkDecoder decoder;
    BodyRead read;
    InPieces(bytes, sizes, [&](std::string_view piece, std::size_t& used) {
        const std::size_t before = read.body.size();
        read.state = decoder.Take(piece, read.body, used);
        read.used += used;
        FUZZ_CHECK(read.body.size() - before <= used);  // no octet of the body from nowhere
        return read.state == ChunkDecoder::State::kMore;
    });
    return read;
}

void CheckSameHeads(const HeadRead& whole, const HeadRead& pieces) {
    FUZZ_CHECK(whole.state == pieces.state);
    if (whole.state == AnswerHeadReader::State::kTooLong) {
        return;  // each stops within the piece that crossed the bound
    }
    FUZZ_CHECK(whole.used == pieces.used);
    FUZZ_CHECK(whole.head.status == pieces.head.status);
    FUZZ_CHECK(whole.head.reasonPhrase == pieces.head.reasonPhrase);
    FUZZ_CHECK(whole.head.fields == pieces.head.fields);
}

void CheckSameBodies(const BodyRead& whole, const BodyRead& pieces) {
    FUZZ_CHECK(whole.state == pieces.state);
    if (whole.state != ChunkDecoder::State::kMalformed) {
        FUZZ_CHECK(whole.used == pieces.used);
        FUZZ_CHECK(whole.body == pieces.body);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zybra::fuzz::Input input(data, size);
    const unsigned boundChoice = input.Byte();
    const std::size_t most =
        boundChoice < 0xF0 ? boundChoice * 16 : zybra::transport::kMostHeadOctets;
    PieceSizes sizes;
    for (int i = 0; i < 4; ++i) {
        const std::size_t b = input.Byte();
        sizes.push_back(1 + b * b / 32);  // 1 to 2033, most of them small
    }
    const std::string bytes = input.Bytes(size);

    const HeadRead whole = ReadHead(bytes, most, {});
    const HeadRead pieces = ReadHead(bytes, most, sizes);
    CheckSameHeads(whole, pieces);
    if (whole.state != AnswerHeadReader::State::kDone) {
        return 0;
    }
    CheckHead(whole.head);
    const BodyFraming framing = FramingOf(whole.head, zybra::transport::kMostBodyOctets);
    CheckFraming(whole.head, framing);

    const std::string_view rest = std::string_view(bytes).substr(whole.used);
    if (framing.kind == BodyFraming::Kind::kChunked) {
        const BodyRead body = ReadChunks(rest, {});
        FUZZ_CHECK(body.body.size() <= rest.size());
        CheckSameBodies(body, ReadChunks(rest, sizes));
    }

    // What follows the head, sent in chunks of the pieces' sizes, is read back as it was.
    std::string chunked;
    for (std::size_t at = 0, turn = 0; at < rest.size(); at += sizes[turn++ % sizes.size()]) {
        chunked += zybra::transport::Chunk(rest.substr(at, sizes[turn % sizes.size()]));
    }
    chunked += zybra::transport::Chunk({});
    const BodyRead decoded = ReadChunks(chunked, sizes);
    FUZZ_CHECK(decoded.state == ChunkDecoder::State::kDone);
    FUZZ_CHECK(decoded.used == chunked.size() && decoded.body == rest);
    return 0;
}
