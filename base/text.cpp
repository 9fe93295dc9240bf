/*
 * Works on text one byte at a time, which in code page 437 is one character, so byte counts serve
 * as column counts. The functions stand alone and share no state beyond a constant table of
 * capitals. Those that write into a caller's string keep its length and cut what does not fit,
 * while LinesOf returns views that are good only as long as the caller's text.
 */
#include "base/text.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace zybra {

namespace {

// Lower-case code page 437 letters whose capitals exist in the code page: ä ö ü é ñ å ç.
constexpr std::array<std::pair<unsigned char, unsigned char>, 7> kAccentedCapitals{{
    {0x84, 0x8E},
    {0x94, 0x99},
    {0x81, 0x9A},
    {0x82, 0x90},
    {0xA4, 0xA5},
    {0x86, 0x8F},
    {0x87, 0x80},
}};

// The byte is compared unsigned because a plain char may be signed, and 0x84 would then be
// negative and match no row. So 0x84 gives 0x8E, and a byte in neither range nor table comes back
// unchanged.
char UpperCaseByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 'a' && byte <= 'z') {
        return static_cast<char>(byte - 'a' + 'A');
    }
    for (const auto& [lower, upper] : kAccentedCapitals) {
        if (byte == lower) {
            return static_cast<char>(upper);
        }
    }
    return c;
}

}  // namespace

std::string UpperCase(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), UpperCaseByte);
    return result;
}

bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
    const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    // The sizes must be compared first: std::equal reads as many bytes from `b` as `a` has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [&](unsigned char x, unsigned char y) { return lower(x) == lower(y); });
}

void RightAlign(std::string& field, std::string_view text) {
    const std::size_t n = std::min(field.size(), text.size());
    // Blanks and text meet n bytes before the end: " 7" in a field of 3 gives n = 2, so one blank
    // and then " 7". When the text is longer, n is the whole field and no blank is written.
    std::fill(field.begin(), field.end() - static_cast<std::ptrdiff_t>(n), ' ');
    std::copy_n(text.begin(), n, field.end() - static_cast<std::ptrdiff_t>(n));
}

void WriteInPlace(std::string& line, std::string_view text, int column) {
    if (column < 1 || static_cast<std::size_t>(column) > line.size()) {
        return;
    }
    const std::size_t start = static_cast<std::size_t>(column) - 1;
    // What would run past the end is dropped: "abc" at column 9 of a 10-byte line starts at index
    // 8 and writes "ab".
    const std::size_t n = std::min(text.size(), line.size() - start);
    std::copy_n(text.begin(), n, line.begin() + static_cast<std::ptrdiff_t>(start));
}

std::string ShellWord(std::string_view word) {
    // Characters a shell takes as they are in a word; any other is quoted.
    constexpr std::string_view kShellPlain =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789@%+=:,./_-";
    // An empty word is not plain, so it becomes '' and still counts as an argument. Bytes from
    // 0x80 up are, so accented UTF-8 names stay unquoted.
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [&](char c) {
        return static_cast<unsigned char>(c) >= 0x80 || kShellPlain.find(c) != std::string::npos;
    });
    if (plain) {
        return std::string(word);
    }
    std::string quoted = "'";
    for (const char c : word) {
        // Nothing can be escaped inside single quotes, so a quote closes the string, adds an
        // escaped quote and opens it again.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::optional<int> PortNumber(std::string_view text) {
    // Five digits at most keep std::stoi within int, so it cannot throw; 99999 gets through here
    // and fails the range test below.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != text.npos) {
        return std::nullopt;
    }
    const int port = std::stoi(std::string(text));
    return port >= 1 && port <= 65535 ? std::optional<int>(port) : std::nullopt;
}

std::vector<std::string_view> LinesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        // Without a further LF, `end` is npos and `end + 1` would wrap to 0, leaving the loop to
        // run on the same text for good.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

}  // namespace zybra
