// Reads a PCL stream as a LaserJet does and lays out what it prints: each character cell with its
// position on Letter paper, portrait. Knows the commands the calendar page uses; every other
// escape sequence is parsed by PCL's general syntax and skipped.
#pragma once

#include <string_view>
#include <vector>

namespace zybra {

// One printed character. Positions in inches from the paper's top left corner.
struct PrintedCell {
    double left;         // left edge of the character cell
    double baseline;     // the line's baseline
    double width;        // the horizontal motion index in force
    double height;       // the vertical motion index in force
    unsigned char code;  // code page 437
};

struct PrintedPage {
    std::vector<PrintedCell> cells;
};

// A page for each form feed, and one for marks left after the last.
std::vector<PrintedPage> InterpretPcl(std::string_view stream);

// Letter paper, portrait.
inline constexpr double kLetterWidth = 8.5;
inline constexpr double kLetterHeight = 11.0;

}  // namespace zybra
