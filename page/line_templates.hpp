// The six 131-column lines from which every line of a month band is made.
#pragma once

#include <string>

namespace zybra {

constexpr int kBandWidth = 131;  // three 43-column boxes with one blank between them
constexpr int kBoxWidth = 43;
constexpr int kBoxStride = 44;

struct LineTemplates {
    std::string TopLine;
    std::string TitleLine;
    std::string HeadLine;
    std::string BodyLine;
    std::string RuleLine;
    std::string BottomLine;
};

LineTemplates BuildLineTemplates();

}  // namespace zybra
