#include "driver/help_screen.hpp"

#include "base/text.hpp"

namespace zybra {

std::string TitleBarLine(std::string_view bannerText, std::string_view titleText) {
    std::string line(kTitleBarWidth, ' ');
    RightAlign(line, bannerText);
    WriteInPlace(line, titleText, 1);
    return line;
}

}  // namespace zybra
