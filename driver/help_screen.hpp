// The title bar and the help screen: their texts and their drawing.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "driver/dialogue_io.hpp"

namespace zybra::driver::help_screen {

inline constexpr std::string_view kBannerText = "ZYBRA v 4.0";
inline constexpr std::string_view kTitleText = "ZYBRA";
inline constexpr std::size_t kTitleBarWidth = 79;  // the 80th column of the row is never written

// Read in order until the end mark "EXIT", which is not shown.
inline constexpr std::array<std::string_view, 21> kHelpLines{
    "Send comments to:",
    "The ZYBRA project's issue tracker; bug reports are welcome there too.",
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

// The title bar at the cursor, black on light grey; afterwards the cursor stands on the next row
// and the colours are light grey on black.
void DrawTitleBar(DialogueIO& io, std::string_view bannerText);

// Expects a cleared screen in bright white on black, the cursor at row 1. Shows the title bar and
// the help until a key is pressed, which is discarded; then clears the screen and draws the title
// bar again, and leaves the cursor at row 3 in bright white on black.
void ShowHelpScreen(DialogueIO& io, std::string_view bannerText);

}  // namespace zybra::driver::help_screen
