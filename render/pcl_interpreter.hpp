// Reads a PCL stream as a LaserJet does and lays out what it prints: each character cell with its
// position on Letter paper, portrait. Knows the commands the calendar page uses; every other
// escape sequence is parsed by PCL's general syntax and skipped.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace zybra::render {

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

// The most pages one stream may print: an output tray's worth. A longer stream is refused
// whole, not printed in part.
inline constexpr std::size_t kMaxPages = 100;

// The most characters one page may print: far more than a full page of text at 16.67
// characters and 8 lines to the inch (some 10,700) or the calendar's page (some 6,000).
// Characters packed closer still (a motion index of a thousandth of a dot) would otherwise cost
// hundreds of megabytes to draw.
inline constexpr std::size_t kMaxCellsPerPage = 100'000;

// A page for each form feed, and one for marks left after the last. Reading stops at the page
// after kMaxPages, so that a stream of endless form feeds costs no more than that: more than
// kMaxPages pages back means the stream is too long. Reading stops too at a page's character
// after kMaxCellsPerPage: a page with more means the stream is too dense.
std::vector<PrintedPage> InterpretPcl(std::string_view stream);

// Letter paper, portrait.
inline constexpr double kLetterWidth = 8.5;
inline constexpr double kLetterHeight = 11.0;

}  // namespace zybra::render
