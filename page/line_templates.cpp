#include "page/line_templates.hpp"

#include <array>
#include <cstddef>

namespace zybra::page {

namespace {

// What one box of a template line is made of.
struct BoxEdges {
    char left;   // the left border
    char fill;   // inside the cells
    char bar;    // between two cells
    char right;  // the right border
};

// Code page 437 box-drawing bytes.
// clang-format off
constexpr BoxEdges kTopBox    {'\xC9', '\xCD', '\xCD', '\xBB'};  // ╔═════════════════╗
constexpr BoxEdges kTitleBox  {'\xBA', ' ',    ' ',    '\xBA'};  // ║                 ║
constexpr BoxEdges kBodyBox   {'\xBA', ' ',    '\xB3', '\xBA'};  // ║     │     │     ║
constexpr BoxEdges kRuleBox   {'\xC7', '\xC4', '\xC5', '\xB6'};  // ╟─────┼─────┼─────╢
constexpr BoxEdges kBottomBox {'\xC8', '\xCD', '\xCF', '\xBC'};  // ╚═════╧═════╧═════╝
// clang-format on

// The cells of the head line, Sunday first.
constexpr std::string_view kDayHeads = " SUN  MON  TUE  WED  THU  FRI  SAT ";
static_assert(kDayHeads.size() == kCellWidth * kDaysPerWeek);

using BandLine = std::array<char, kBoxStride * kBoxesPerBand - 1>;

// Three boxes side by side, one blank between them; the cells hold `cells` when it is given.
constexpr BandLine Band(const BoxEdges& box, std::string_view cells = {}) {
    BandLine line{};
    std::size_t at = 0;
    for (int k = 0; k < kBoxesPerBand; ++k) {
        if (k > 0) {
            line[at++] = ' ';
        }
        line[at++] = box.left;
        for (std::size_t c = 0; c < kCellWidth * kDaysPerWeek; ++c) {
            if (c > 0 && c % kCellWidth == 0) {
                line[at++] = box.bar;
            }
            line[at++] = cells.empty() ? box.fill : cells[c];
        }
        line[at++] = box.right;
    }
    return line;
}

constexpr BandLine kTopLine = Band(kTopBox);
constexpr BandLine kTitleLine = Band(kTitleBox);
constexpr BandLine kHeadLine = Band(kBodyBox, kDayHeads);
constexpr BandLine kBodyLine = Band(kBodyBox);
constexpr BandLine kRuleLine = Band(kRuleBox);
constexpr BandLine kBottomLine = Band(kBottomBox);

constexpr std::string_view View(const BandLine& line) {
    return {line.data(), line.size()};
}

}  // namespace

LineTemplates BuildLineTemplates() {
    return LineTemplates{
        .TopLine = View(kTopLine),
        .TitleLine = View(kTitleLine),
        .HeadLine = View(kHeadLine),
        .BodyLine = View(kBodyLine),
        .RuleLine = View(kRuleLine),
        .BottomLine = View(kBottomLine),
    };
}

}  // namespace zybra::page
