// Code page 437 at the terminal's edge: its 256 glyphs in UTF-8, and UTF-8 back to its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zybra {

// The Unicode code point of a byte's glyph, control pictures included (1 is ☺, 127 is ⌂).
char32_t Cp437Glyph(unsigned char byte);

// Appends the UTF-8 form of a byte's glyph.
void AppendGlyphUtf8(std::string& out, unsigned char byte);

// The most bytes a glyph takes in UTF-8.
constexpr std::size_t kMaxGlyphUtf8 = 3;

// Puts the UTF-8 form of a byte's glyph at `out`, which has room for kMaxGlyphUtf8 bytes;
// returns the end of what it put.
char* PutGlyphUtf8(char* out, unsigned char byte);

std::string Cp437ToUtf8(std::string_view text);

// The byte whose glyph is `codePoint`, if code page 437 has it.
std::optional<unsigned char> Cp437FromCodePoint(char32_t codePoint);

// Converts UTF-8 text; a character the code page lacks, or a broken sequence, becomes `missing`.
std::string Utf8ToCp437(std::string_view text, char missing = '?');

// Converts bytes as piped keys are read, for the command line: UTF-8 where they are, a character
// becoming its byte (`missing` when the code page lacks it), and a byte that begins no UTF-8
// character, or a character cut off at the end, kept as it came, a code page 437 byte.
std::string Utf8OrCp437ToCp437(std::string_view bytes, char missing = '?');

// UTF-8 text from outside, made safe to send to a terminal as it is: each C0 control (CR and LF
// included) and DEL becomes the glyph the screen shows for it (ESC is ←, BEL •, CR ♪, LF ◙), NUL,
// which the screen shows as a blank, ␀ (U+2400); each C1 control (U+0080 to U+009F) and each byte
// that is no part of a UTF-8 character becomes the replacement character U+FFFD. The rest stays.
std::string VisibleUtf8(std::string_view text);

// Decodes one UTF-8 character from the front of `text`. Returns the number of bytes it takes
// (0 when `text` ends inside a character that may still be completed), and the code point,
// or U+FFFD for a broken sequence (then one byte is taken).
std::size_t DecodeUtf8(std::string_view text, char32_t& codePoint);

}  // namespace zybra
