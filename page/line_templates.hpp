// The six 131-column lines from which every line of a month band is made, and the layout of a
// band: three boxes of seven day cells side by side.
#pragma once

#include <string_view>

namespace zybra::page {

constexpr int kDaysPerWeek = 7;
constexpr int kBoxesPerBand = 3;
// Seven day cells of five columns, with bars between them and borders around.
constexpr int kBoxWidth = 43;
constexpr int kCellStride = (kBoxWidth - 1) / kDaysPerWeek;  // a cell and the bar before it
constexpr int kCellWidth = kCellStride - 1;
constexpr int kBoxStride = kBoxWidth + 1;  // the boxes stand one blank apart

// 1-based page column of the left border of box k (0 to 2) of a band.
constexpr int BoxColumn(int k) {
    return 1 + kBoxStride * k;
}

// Views of texts fixed when the program is built.
struct LineTemplates {
    std::string_view TopLine;
    std::string_view TitleLine;
    std::string_view HeadLine;
    std::string_view BodyLine;
    std::string_view RuleLine;
    std::string_view BottomLine;
};

LineTemplates BuildLineTemplates();

}  // namespace zybra::page
