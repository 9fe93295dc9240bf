// Text operations on code page 437 byte strings, shared by every layer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zybra {

// a-z and the seven code page 437 lower-case letters that have capitals there.
std::string UpperCase(std::string_view text);

// Whether two names are the same but for the case of A to Z, as paper names and MIME types
// compare.
bool SameIgnoringAsciiCase(std::string_view a, std::string_view b);

// Right-aligns `text` into `field`, keeping the field's length; a longer text keeps its start.
void RightAlign(std::string& field, std::string_view text);

// Writes `text` over `line` from the 1-based `column` without changing the line's length.
void WriteInPlace(std::string& line, std::string_view text, int column);

// `word` as a shell takes it whole, quoted with ' where it holds anything but letters, digits
// and @%+=:,./_- ("laser", "'z q'", "'it'\''s'"); a hint's command is run as given.
std::string ShellWord(std::string_view word);

// A port as a setting gives one: 1 to 65535, in decimal digits only; none for anything else
// (where libcups would take 99999 for 34463).
std::optional<int> PortNumber(std::string_view text);
// What a report of a port that is none says to do.
inline constexpr std::string_view kPortHint = "A port is a number from 1 to 65535; see zybra(1).";

// The lines of `text`, parted at LF, without it: "a\nb" gives "a" and "b"; nothing follows a last
// LF, and "" has none.
std::vector<std::string_view> LinesOf(std::string_view text);

}  // namespace zybra
