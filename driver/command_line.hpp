// The command tail: "[year] /P#".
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

}  // namespace zybra::driver::command_line
