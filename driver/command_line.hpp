// The command tail: "[year] /P#", or "--help" or "--version" alone.
#pragma once

#include <string>
#include <string_view>

namespace zybra::driver::command_line {

// The tail without its leading blanks, upper-cased.
std::string CaptureArgText(std::string_view commandTail);

struct ArgSplit {
    int switchPos = 0;  // 1-based position of the first "/P", 0 when there is none
    std::string
        portDigit;  // the character after "/P" (a blank when it ends the text); empty without "/P"
    std::string yearText;  // what stood before "/P", blanks removed; the whole text without "/P"
};

ArgSplit SplitArgText(std::string_view argText);

struct PortChoice {
    std::string deviceName;  // "LPT1", "LPT2" or "LPT3"
    std::string portDigit;   // "1", "2" or "3"
};

// Anything but "1", "2" or "3" chooses port 1.
PortChoice ChoosePrinterPort(std::string_view portDigit);

// "--help" or "--version" as the whole tail (the one argument, as typed) asks for the usage or
// the version instead of a run; any other tail, "--help 2027" or "--HELP" too, is the year text.
enum class InfoRequest { kNone, kHelp, kVersion };
InfoRequest InfoRequested(std::string_view commandTail);

// The usage, the routes and the settings in a few lines, for --help.
std::string_view UsageText();

}  // namespace zybra::driver::command_line
