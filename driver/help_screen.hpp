// The title bar and the help screen's texts.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace zybra {

inline constexpr std::string_view kBannerText = "ZYBRA v 4.0";
inline constexpr std::string_view kTitleText = "ZYBRA";
inline constexpr std::size_t kTitleBarWidth = 79;  // the 80th column of the row is never written

// Read in order until the end mark "EXIT", which is not shown.
inline constexpr std::array<std::string_view, 21> kHelpLines{
    "Send comments to:",
    "The ZYBRA maintainers, P.O. Box 1993, Springfield, IL 62701, USA",
    "",
    "ZYBRA is free software under the MIT License: you may use, copy, modify,",
    "merge, publish and distribute it, keeping its copyright notice. No warranty.",
    "",
    "SYNTAX: ZYBRA [year] /P#",
    "  - Year is optional.  If omitted, you will be asked for year.",
    "  - # is parallel printer port 1, 2, or 3.  1 is the default.",
    "",
    "This program prints a ONE-PAGE calendar for any year on an HP Laserjet.",
    "Note that (Y/n) means pressing <ENTER> alone is the same as pressing the",
    "letter Y.  I.E. the capitalized letter is the default.",
    "",
    "I use the calendar to keep track of peoples' vacation and sick days.  I",
    "have a separate calendar for each person and write a V or S on the days they",
    "are absent.  Hope this is useful to you!  (Now Laserjet4 compatible!)",
    "",
    "",
    "Press a key to continue...",
    "EXIT",
};

// The 79 columns of the title bar: the banner right-aligned, the title over its start.
std::string TitleBarLine(std::string_view bannerText, std::string_view titleText);

}  // namespace zybra
