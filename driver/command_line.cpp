#include "driver/command_line.hpp"

#include <algorithm>
#include <array>

#include "base/text.hpp"

namespace zybra::driver::command_line {

std::string CaptureArgText(std::string_view commandTail) {
    const std::size_t start = std::min(commandTail.find_first_not_of(' '), commandTail.size());
    return UpperCase(commandTail.substr(start));
}

ArgSplit SplitArgText(std::string_view argText) {
    ArgSplit split;
    const std::size_t found = argText.find("/P");
    if (found == std::string_view::npos) {
        split.yearText = argText;
        return split;
    }
    split.switchPos = static_cast<int>(found) + 1;
    const std::size_t digitAt = found + 2;
    split.portDigit = digitAt < argText.size() ? argText.substr(digitAt, 1) : " ";
    const std::string_view before = argText.substr(0, found);
    std::copy_if(before.begin(), before.end(), std::back_inserter(split.yearText),
                 [](char c) { return c != ' '; });
    return split;
}

PortChoice ChoosePrinterPort(std::string_view portDigit) {
    constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kPorts{{
        {"3", "LPT3"},
        {"2", "LPT2"},
        {"1", "LPT1"},
    }};
    for (const auto& [digit, device] : kPorts) {
        if (portDigit == digit) {
            return {std::string(device), std::string(digit)};
        }
    }
    return {"LPT1", "1"};
}

}  // namespace zybra::driver::command_line
