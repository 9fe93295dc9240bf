// The command tail split and the port choice: the port is always 1, 2 or 3, and the year text
// is what stood before "/P" without blanks, or the whole captured text.
#include <string>

#include "driver/command_line.hpp"
#include "fuzz_input.hpp"

namespace command_line = zybra::driver::command_line;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string tail(reinterpret_cast<const char*>(data), size);
    const std::string captured = command_line::CaptureArgText(tail);
    FUZZ_CHECK(captured.empty() || captured[0] != ' ');
    const command_line::ArgSplit split = command_line::SplitArgText(captured);
    const command_line::PortChoice choice = command_line::ChoosePrinterPort(split.portDigit);
    FUZZ_CHECK(choice.portDigit == "1" || choice.portDigit == "2" || choice.portDigit == "3");
    FUZZ_CHECK(choice.deviceName == "LPT" + choice.portDigit);
    const std::size_t found = captured.find("/P");
    if (found == std::string::npos) {
        FUZZ_CHECK(split.switchPos == 0 && split.portDigit.empty() && split.yearText == captured);
    } else {
        FUZZ_CHECK(split.switchPos == static_cast<int>(found) + 1);
        FUZZ_CHECK(split.portDigit.size() == 1);
        FUZZ_CHECK(split.yearText.find(' ') == std::string::npos);
        if (split.portDigit == "1" || split.portDigit == "2" || split.portDigit == "3") {
            FUZZ_CHECK(choice.portDigit == split.portDigit);
        } else {
            FUZZ_CHECK(choice.portDigit == "1");
        }
    }
    return 0;
}
