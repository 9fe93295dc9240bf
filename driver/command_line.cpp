/*
 * Takes the command tail apart into a year text and a printer port. CaptureArgText comes first,
 * because SplitArgText looks for a capital "/P" only; the digit it finds goes to
 * ChoosePrinterPort. InfoRequested needs the tail as it was typed, since it compares lower-case
 * words with their leading blank.
 */
#include "driver/command_line.hpp"

#include <algorithm>
#include <array>

#include "base/text.hpp"

namespace zybra::driver::command_line {

std::string CaptureArgText(std::string_view commandTail) {
    // For a tail that is empty or all blanks, find gives npos, on which substr would throw; the
    // minimum makes it an empty text.
    const std::size_t start = std::min(commandTail.find_first_not_of(' '), commandTail.size());
    return UpperCase(commandTail.substr(start));
}

ArgSplit SplitArgText(std::string_view argText) {
    ArgSplit split;
    const std::size_t found = argText.find("/P");
    if (found == std::string_view::npos) {
        // Without a switch the text keeps its inner blanks; before a switch they are removed
        // below.
        split.yearText = argText;
        return split;
    }
    // The position is 1-based: in "1995 /P2" the switch is found at 5, so this is 6 and the digit
    // is read at 7. Anything after that digit is ignored, and a "/P" at the very end gives a
    // blank.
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
    // A blank, an empty text or any other character, such as "9", falls back to the first port.
    return {"LPT1", "1"};
}

InfoRequest InfoRequested(std::string_view commandTail) {
    // The match is exact: " --help" with one blank is taken, while " --HELP" or a second argument
    // after it is not.
    if (commandTail == " --help") {
        return InfoRequest::kHelp;
    }
    if (commandTail == " --version") {
        return InfoRequest::kVersion;
    }
    return InfoRequest::kNone;
}

// The view refers to a string literal, so it stays valid for the whole run.
std::string_view UsageText() {
    return "Usage: zybra [YEAR] [/P#]   (or zybra --help, zybra --version)\n"
           "Prints a one-page wall calendar of YEAR (asked for when not given) in PCL on\n"
           "printer port LPT# (1 to 3, 1 when not given).\n"
           "ZYBRA_LPT1 to ZYBRA_LPT3: where each port prints: a device path, file:PATH,\n"
           "  socket://HOST[:PORT], cups:QUEUE, cups: (the default destination),\n"
           "  ipp://HOST[:PORT]/PATH, ipps://..., pdf:PATH, png:PATH. Unset: /dev/lp0 to\n"
           "  /dev/lp2; LPT1 without /dev/lp0 prints on the CUPS default destination.\n"
           "  The CUPS queues: lpstat -p -d; with the printers on the network: lpstat -e.\n"
           "ZYBRA_PAPER: letter or a4: the paper pages are drawn on, and a job's media.\n"
           "See zybra(1).\n";
}

}  // namespace zybra::driver::command_line
