/*
 * Parses the head and chunked body of an HTTP/1.x answer and composes the head and chunks of a
 * POST, on strings alone. AnswerHeadReader and ChunkDecoder accept input cut at any point: Take
 * reports the octets it used, keeps unfinished work in members and returns kMore until its part is
 * whole or refused. Both split lines with the free TakeLine. The finished head then tells, through
 * Chunked and Length, how the body is framed.
 */
#include "routes/http_message.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace zybra::routes {

namespace {

// The longest size or trailer line of a chunked body: a size in hexadecimal and a short
// extension fit well within it.
constexpr std::size_t kMostChunkLine = 1024;

std::string_view Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The next line of `bytes`, appended to `line`; true when its end arrived (not appended).
bool TakeLine(std::string_view bytes, std::string& line, std::size_t& used) {
    const std::size_t end = bytes.find('\n', used);
    const std::size_t stop = end == std::string_view::npos ? bytes.size() : end;
    line.append(bytes.substr(used, stop - used));
    used = end == std::string_view::npos ? bytes.size() : end + 1;
    if (end == std::string_view::npos) {
        return false;
    }
    // Looked for in the gathered line, not in `bytes`, since the CR may have come in an earlier
    // piece than its LF. A bare LF ends a line too.
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return true;
}

// "HTTP/1.1 200 OK": the status and the phrase; none for anything else.
std::optional<std::pair<int, std::string>> StatusLine(std::string_view line) {
    // "HTTP/1.1 200" is 12 characters, the shortest line accepted; the size test also keeps the
    // fixed positions read below within the line.
    if (!line.starts_with("HTTP/1.") || line.size() < 12 || line[8] != ' ') {
        return std::nullopt;
    }
    const std::string_view code = line.substr(9, 3);
    // The code must end after three digits: "HTTP/1.1 2000" is refused, and a missing phrase is
    // allowed.
    if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        (line.size() > 12 && line[12] != ' ')) {
        return std::nullopt;
    }
    const int status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    return std::pair{status, std::string(Trimmed(line.substr(12)))};
}

std::optional<std::size_t> Hexadecimal(std::string_view digits) {
    std::size_t value = 0;
    // Fifteen digits are 60 bits, so the sum below cannot overflow a 64-bit size. Leading zeros
    // count towards the limit.
    if (digits.empty() || digits.size() > 15) {  // past 15 digits: past any body
        return std::nullopt;
    }
    for (const char c : digits) {
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) {
            return std::nullopt;
        }
        // "1a" gives 1, then 1 * 16 + 10 = 26.
        value = value * 16 + static_cast<std::size_t>(digit);
    }
    return value;
}

}  // namespace

// The first field of that name wins. The view points into `fields`, so it is good only while the
// head lives unchanged.
std::optional<std::string_view> AnswerHead::Field(std::string_view name) const {
    for (const auto& [field, value] : fields) {
        if (SameIgnoringAsciiCase(field, name)) {
            return value;
        }
    }
    return std::nullopt;
}

bool AnswerHead::Chunked() const {
    const std::optional<std::string_view> coding = Field("Transfer-Encoding");
    if (!coding) {
        return false;
    }
    // Only the last coding listed frames the body: "gzip, chunked" is chunked, "chunked, gzip" is
    // not.
    const std::size_t comma = coding->rfind(',');
    return SameIgnoringAsciiCase(
        Trimmed(comma == std::string_view::npos ? *coding : coding->substr(comma + 1)), "chunked");
}

// Digits only, at most 15 of them, so the value cannot overflow 64 bits. Anything else, such as
// "+5" or "5, 5", counts as no length.
std::optional<std::size_t> AnswerHead::Length() const {
    const std::optional<std::string_view> length = Field("Content-Length");
    if (!length || length->empty() || length->size() > 15 ||
        length->find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::size_t value = 0;
    for (const char c : *length) {
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return value;
}

AnswerHeadReader::State AnswerHeadReader::Take(std::string_view bytes, std::size_t& used) {
    used = 0;
    while (used < bytes.size()) {
        const std::size_t before = used;
        const bool whole = routes::TakeLine(bytes, line_, used);
        // Added up across lines, calls and interim heads, and checked before an unfinished line is
        // waited for, so a line that never ends is bounded too.
        taken_ += used - before;
        if (taken_ > most_) {
            return State::kTooLong;
        }
        if (!whole) {
            return State::kMore;
        }
        const State state = TakeLine(line_);
        // Cleared only now, because TakeLine was reading a view of it.
        line_.clear();
        if (state != State::kMore) {
            return state;
        }
    }
    return State::kMore;
}

AnswerHeadReader::State AnswerHeadReader::TakeLine(std::string_view line) {
    if (!statusRead_) {
        const auto status = StatusLine(line);
        if (!status) {
            return State::kMalformed;
        }
        head_ = {status->first, status->second, {}};
        statusRead_ = true;
        return State::kMore;
    }
    if (line.empty()) {
        // 101 is left out because the connection changes protocol after it and no second HTTP head
        // follows. The next status line replaces head_, so an interim head's fields are dropped.
        if (head_.status >= 100 && head_.status <= 199 && head_.status != 101) {
            statusRead_ = false;  // 100 Continue and the like: the answer's own head follows
            return State::kMore;
        }
        return State::kDone;
    }
    const std::size_t colon = line.find(':');
    // A field needs a name before its colon; the value after it may be empty.
    if (colon == std::string_view::npos || colon == 0) {
        return State::kMalformed;
    }
    head_.fields.emplace_back(std::string(line.substr(0, colon)),
                              std::string(Trimmed(line.substr(colon + 1))));
    return State::kMore;
}

// Goes round from size to data to the line end after the data, until a size of 0 leads to the
// trailer. For "5\r\nhello\r\n0\r\n\r\n", left_ becomes 5, "hello" is appended, the empty line
// brings back kSize, 0 starts the trailer and the last empty line gives kDone. `used` stops there.
ChunkDecoder::State ChunkDecoder::Take(std::string_view bytes, std::string& body,
                                       std::size_t& used) {
    used = 0;
    while (used < bytes.size()) {
        if (part_ == Part::kData) {
            // A chunk may span several calls, with left_ holding what is still due. It is above 0
            // in this part, since a size of 0 goes to the trailer, so each pass advances.
            const std::size_t count = std::min(left_, bytes.size() - used);
            body.append(bytes.substr(used, count));
            used += count;
            left_ -= count;
            if (left_ == 0) {
                part_ = Part::kDataEnd;
            }
            continue;
        }
        const bool whole = routes::TakeLine(bytes, line_, used);
        // Past the bound however the line arrives: one not whole yet may still lose the CR of
        // its end.
        if (line_.size() > kMostChunkLine + (whole ? 0 : 1)) {
            return State::kMalformed;
        }
        if (!whole) {
            return State::kMore;
        }
        const std::string line = std::exchange(line_, {});
        if (part_ == Part::kDataEnd) {
            // Exactly the told octets must come before the line end; anything extra means the size
            // was wrong.
            if (!line.empty()) {
                return State::kMalformed;
            }
            part_ = Part::kSize;
        } else if (part_ == Part::kTrailer) {
            // Trailer fields are read past and dropped; the empty line ends the body.
            if (line.empty()) {
                return State::kDone;
            }
        } else {
            // An extension is cut off: "1a;name=x" gives 26. Without a semicolon, substr keeps the
            // whole line.
            const std::optional<std::size_t> size =
                Hexadecimal(Trimmed(std::string_view(line).substr(0, line.find(';'))));
            if (!size) {
                return State::kMalformed;
            }
            left_ = *size;
            part_ = left_ == 0 ? Part::kTrailer : Part::kData;
        }
    }
    return State::kMore;
}

std::string PostHead(std::string_view resource, std::string_view host,
                     std::optional<std::size_t> length, std::string_view peerCredUser) {
    std::string head = "POST " + std::string(resource) + " HTTP/1.1\r\nHost: " + std::string(host) +
                       "\r\nContent-Type: application/ipp\r\nUser-Agent: ZYBRA\r\n";
    // Tests whether a length was told, not its value, so a length of 0 is still sent as
    // Content-Length.
    head += length ? "Content-Length: " + std::to_string(*length) + "\r\n"
                   : std::string("Transfer-Encoding: chunked\r\n");
    if (!peerCredUser.empty()) {
        head += "Authorization: PeerCred " + std::string(peerCredUser) + "\r\n";
    }
    return head + "\r\n";
}

std::string Chunk(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string size;
    std::size_t n = bytes.size();
    // Digits come lowest first and go in at the front: 26 gives "a", then "1a". The body runs once
    // even for 0, so empty input gets the size "0".
    do {
        size.insert(size.begin(), kHex[n % 16]);
        n /= 16;
    } while (n > 0);
    return size + "\r\n" + std::string(bytes) + "\r\n";
}

}  // namespace zybra::routes
