/*
 * Builds the head and chunks of a POST and takes answers apart, with no input or output of its
 * own. The head reader and the chunk decoder accept pieces of any size: they hold an unfinished
 * line themselves and report in `used` how far they got, so the caller must drop those octets
 * before the next call. FramingOf needs the finished head and decides whether the body is chunked,
 * counted or ended by the close. List elements and field values are handed out as views into the
 * head, which must outlive them.
 */
#include "transport/http_message.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace zybra::transport {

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
    // Adds to what earlier calls left in `line`, so the caller must empty it after each true
    // result.
    line.append(bytes.substr(used, stop - used));
    used = end == std::string_view::npos ? bytes.size() : end + 1;
    if (end == std::string_view::npos) {
        return false;
    }
    // The CR may have come in an earlier piece than the LF, so it is looked for in the collected
    // line and not in `bytes`.
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return true;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A character of a token (RFC 9110 §5.6.2), as a field's name is made of.
bool IsTokenCharacter(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

struct StatusLine {
    int status;
    int minorVersion;
    std::string reasonPhrase;
};

// "HTTP/1.1 200 OK": the status, the version and the phrase; none for anything else.
std::optional<StatusLine> StatusLineOf(std::string_view line) {
    // The places are fixed: minor version at 7, blank at 8, status at 9 to 11. Twelve characters
    // are "HTTP/1.1 200" without a phrase; a thirteenth must be a blank, so a status of four
    // digits fails.
    if (line.size() < 12 || !line.starts_with("HTTP/1.") || !IsDigit(line[7]) || line[8] != ' ') {
        return std::nullopt;
    }
    const std::string_view code = line.substr(9, 3);
    if (!std::all_of(code.begin(), code.end(), IsDigit) || (line.size() > 12 && line[12] != ' ')) {
        return std::nullopt;
    }
    const int status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    return StatusLine{status, line[7] == '0' ? 0 : 1, std::string(Trimmed(line.substr(12)))};
}

BodyFraming Framed(BodyFraming::Kind kind, std::size_t length = 0) {
    return {.kind = kind, .length = length, .fault = {}};
}

BodyFraming Broken(std::string fault) {
    return {.kind = BodyFraming::Kind::kBroken, .length = 0, .fault = std::move(fault)};
}

// Transfer-Encoding: chunked alone (empty list elements aside), in HTTP/1.1, without a length.
BodyFraming CodedFraming(const AnswerHead& head, bool lengthToo) {
    if (head.minorVersion == 0) {
        return Broken("an HTTP/1.0 answer in a transfer coding");
    }
    // The two could put the end of the body in different places, and on a kept connection the next
    // answer would then be read from the wrong octet.
    if (lengthToo) {
        return Broken("an answer with both a Content-Length and a Transfer-Encoding");
    }
    std::vector<std::string_view> codings = ListElements(head, "Transfer-Encoding");
    // So "chunked," passes, while an empty field or "gzip, chunked" does not.
    std::erase(codings, std::string_view());
    if (codings.size() != 1 || !SameIgnoringAsciiCase(codings[0], "chunked")) {
        return Broken("an answer in a transfer coding other than chunked");
    }
    return Framed(BodyFraming::Kind::kChunked);
}

// Content-Length: digits, one value however often it is repeated (RFC 9110 §8.6), within `most`.
BodyFraming LengthFraming(const std::vector<std::string_view>& lengths, std::size_t most) {
    std::string_view value;  // its digits past any leading zeros
    for (const std::string_view digits : lengths) {
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), IsDigit)) {
            return Broken("an answer whose Content-Length is not a number");
        }
        // Drops leading zeros but keeps the last digit: "007" becomes "7" and agrees with a plain
        // "7", and "000" becomes "0". `value` is therefore empty only before the first element,
        // which is what the next test relies on.
        const std::string_view significant =
            digits.substr(std::min(digits.find_first_not_of('0'), digits.size() - 1));
        if (!value.empty() && significant != value) {
            return Broken("an answer with two different Content-Length values");
        }
        value = significant;
    }
    std::size_t length = 0;
    for (const char c : value) {
        length = length * 10 + static_cast<std::size_t>(c - '0');
        if (length > most) {  // before any overflow: `most` is well within size_t's tenth
            return Framed(BodyFraming::Kind::kTooLong);
        }
    }
    return Framed(BodyFraming::Kind::kLength, length);
}

std::optional<std::size_t> Hexadecimal(std::string_view digits) {
    std::size_t value = 0;
    // Fifteen hexadecimal digits are 60 bits, which fit a 64-bit size_t, so the sum below cannot
    // overflow there. Leading zeros count as digits.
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
        value = value * 16 + static_cast<std::size_t>(digit);
    }
    return value;
}

}  // namespace

std::vector<std::string_view> ListElements(const AnswerHead& head, std::string_view name) {
    std::vector<std::string_view> elements;
    for (const auto& [field, value] : head.fields) {
        if (!SameIgnoringAsciiCase(field, name)) {
            continue;
        }
        // With <=, the element after a last comma is seen too: "a," has size 2, and start = 2
        // still yields an empty element. An empty value likewise yields one, which lets
        // LengthFraming refuse a Content-Length with nothing in it.
        for (std::size_t start = 0; start <= value.size();) {
            const std::size_t comma = std::min(value.find(',', start), value.size());
            elements.push_back(Trimmed(std::string_view(value).substr(start, comma - start)));
            start = comma + 1;
        }
    }
    return elements;
}

std::optional<std::string_view> AnswerHead::Field(std::string_view name) const {
    for (const auto& [field, value] : fields) {
        if (SameIgnoringAsciiCase(field, name)) {
            return value;
        }
    }
    return std::nullopt;
}

BodyFraming FramingOf(const AnswerHead& head, std::size_t most) {
    // Goes first because a 304 may carry the Content-Length of content it does not send; reading
    // by that length would wait for octets that never come.
    if ((head.status >= 100 && head.status <= 199) || head.status == 204 || head.status == 304) {
        return Framed(BodyFraming::Kind::kLength, 0);  // never a body
    }
    const std::vector<std::string_view> lengths = ListElements(head, "Content-Length");
    if (head.Field("Transfer-Encoding")) {
        return CodedFraming(head, !lengths.empty());
    }
    return lengths.empty() ? Framed(BodyFraming::Kind::kToClose) : LengthFraming(lengths, most);
}

AnswerHeadReader::State AnswerHeadReader::Take(std::string_view bytes, std::size_t& used) {
    used = 0;
    while (used < bytes.size()) {
        const std::size_t before = used;
        const bool whole = transport::TakeLine(bytes, line_, used);
        // The total covers line ends and interim heads, and is checked for an unfinished line too,
        // which could otherwise grow without end.
        taken_ += used - before;
        if (taken_ > most_) {
            return State::kTooLong;
        }
        if (!whole) {
            return State::kMore;
        }
        const State state = TakeLine(line_);
        line_.clear();
        if (state != State::kMore) {
            return state;
        }
    }
    return State::kMore;
}

AnswerHeadReader::State AnswerHeadReader::TakeLine(std::string_view line) {
    if (line.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos) {
        return State::kMalformed;  // a bare CR or a NUL
    }
    if (!statusRead_) {
        std::optional<StatusLine> status = StatusLineOf(line);
        if (!status) {
            return State::kMalformed;
        }
        // Replaces the whole head, so the fields of an interim answer do not linger in the final
        // one.
        head_ = {status->status, std::move(status->reasonPhrase), {}, status->minorVersion};
        statusRead_ = true;
        return State::kMore;
    }
    if (line.empty()) {
        // After a 101 the connection leaves HTTP/1.1 and no other head follows, so it is returned
        // as the answer itself.
        if (head_.status >= 100 && head_.status <= 199 && head_.status != 101) {
            statusRead_ = false;  // 100 Continue and the like: the answer's own head follows
            return State::kMore;
        }
        return State::kDone;
    }
    if (line.front() == ' ' || line.front() == '\t') {
        if (head_.fields.empty()) {
            return State::kMalformed;  // a fold with no field before it
        }
        std::string& value = head_.fields.back().second;
        // A fold becomes one blank: "a" continued by a line "   b" gives "a b". The outer trim
        // removes that blank again when the continuation holds nothing.
        value = std::string(Trimmed(value + ' ' + std::string(Trimmed(line))));
        return State::kMore;
    }
    const std::size_t colon = line.find(':');
    const std::string_view name = line.substr(0, colon);
    // The name runs right up to the colon, so a blank before the colon makes the line malformed.
    if (colon == std::string_view::npos || name.empty() ||
        !std::all_of(name.begin(), name.end(), IsTokenCharacter)) {
        return State::kMalformed;
    }
    head_.fields.emplace_back(std::string(name), std::string(Trimmed(line.substr(colon + 1))));
    return State::kMore;
}

// Goes from a size line to its data, to the line end after the data, and back to a size, until a
// size of 0 leads to the trailer, whose empty line ends the body. The size line "5", the data
// "hello" and its line end add 5 octets to `body`. Octets after the end are not counted in `used`
// and stay with the caller.
ChunkDecoder::State ChunkDecoder::Take(std::string_view bytes, std::string& body,
                                       std::size_t& used) {
    used = 0;
    while (used < bytes.size()) {
        if (part_ == Part::kData) {
            const std::size_t count = std::min(left_, bytes.size() - used);
            body.append(bytes.substr(used, count));
            used += count;
            left_ -= count;
            if (left_ == 0) {
                part_ = Part::kDataEnd;
            }
            continue;
        }
        const bool whole = transport::TakeLine(bytes, line_, used);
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
            if (!line.empty()) {
                return State::kMalformed;
            }
            part_ = Part::kSize;
        } else if (part_ == Part::kTrailer) {
            if (line.empty()) {
                return State::kDone;
            }
        } else {
            // An extension is cut off before the size is read: "1a;x=1" gives "1a", so 26 octets
            // of data follow.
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
    // Exactly one of the two fields is sent. A length of 0 still counts as told and gives
    // "Content-Length: 0".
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
    // Runs at least once, so empty input gives the digit 0 and the result is the last chunk with
    // an empty trailer, as EndBody sends it. For 26 octets the digits come out as a, then 1 in
    // front of it: "1a".
    do {
        size.insert(size.begin(), kHex[n % 16]);
        n /= 16;
    } while (n > 0);
    return size + "\r\n" + std::string(bytes) + "\r\n";
}

}  // namespace zybra::transport
