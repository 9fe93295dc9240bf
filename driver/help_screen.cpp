/*
 * Draws the title bar and the help text through a DialogueIO, waits for a key, and leaves the
 * screen with only the bar, ready for the dialogue.
 */
#include "driver/help_screen.hpp"

#include "base/text.hpp"

namespace zybra::driver::help_screen {

std::string TitleBarLine(std::string_view bannerText, std::string_view titleText) {
    std::string line(kTitleBarWidth, ' ');
    RightAlign(line, bannerText);
    WriteInPlace(line, titleText, 1);
    return line;
}

void DrawTitleBar(DialogueIO& io, std::string_view bannerText) {
    io.SetColours(kBlack, kLightGrey);
    io.Write(TitleBarLine(bannerText, kTitleText));
    io.EndLine();
    io.SetColours(kLightGrey, kBlack);
}

void ShowHelpScreen(DialogueIO& io, std::string_view bannerText) {
    DrawTitleBar(io, bannerText);
    // The bar took row 1 and left the cursor on row 2, which stays blank.
    io.MoveToRow(3);
    io.SetColours(kBrightWhite, kBlack);
    for (const std::string_view item : kHelpLines) {
        if (item == "EXIT") {
            break;
        }
        io.Write(item);
        io.EndLine();
    }
    io.WaitAndReadKey(false);  // the key is discarded
    io.ClearScreen();
    DrawTitleBar(io, bannerText);
    // DrawTitleBar ends in light grey, so bright white has to be set again after it.
    io.SetColours(kBrightWhite, kBlack);
    io.MoveToRow(3);
}

}  // namespace zybra::driver::help_screen
