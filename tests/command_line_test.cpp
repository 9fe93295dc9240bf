/*
 * Follows a command tail through the steps that turn it into a year text and a printer port, then
 * checks the help and version requests. CaptureArgText drops leading blanks and upper-cases the
 * rest, SplitArgText parts the result at the first "/P", and ChoosePrinterPort turns the character
 * taken there into a port. InfoRequested reads the tail as typed, so it is tested apart from that
 * chain.
 */
#include "driver/command_line.hpp"

#include <gtest/gtest.h>

namespace zybra::driver::command_line {
namespace {

TEST(CommandLine, TailToYearTextAndPort) {
    struct Case {
        std::string tail;
        std::string captured;
        int switchPos;
        std::string digitTaken;
        std::string yearText;
        std::string device;
    };
    // Switch positions count from 1, and 0 means no switch: in "19 95 /P3" the slash is the
    // seventh character. With a switch, the year text is what stands before it without blanks;
    // with none, it is the whole captured text, blanks included. One character after "/P" is
    // taken, or a blank if the text ends there, and a character other than 1, 2 or 3 leaves LPT1.
    const Case cases[] = {
        {"", "", 0, "", "", "LPT1"},
        {" 1995", "1995", 0, "", "1995", "LPT1"},
        {" 1995 /P2", "1995 /P2", 6, "2", "1995", "LPT2"},
        {" 1995/p3", "1995/P3", 5, "3", "1995", "LPT3"},
        {" /P2", "/P2", 1, "2", "", "LPT2"},
        {" /P3 1995", "/P3 1995", 1, "3", "", "LPT3"},
        {" 1995 /P", "1995 /P", 6, " ", "1995", "LPT1"},
        {" 1995 /P4", "1995 /P4", 6, "4", "1995", "LPT1"},
        {" 1995 /P 2", "1995 /P 2", 6, " ", "1995", "LPT1"},
        {" 1995 /P23", "1995 /P23", 6, "2", "1995", "LPT2"},
        {" 19 95 /P3", "19 95 /P3", 7, "3", "1995", "LPT3"},
        {" 1995 /P2 /P3", "1995 /P2 /P3", 6, "2", "1995", "LPT2"},
        {"   1995  ", "1995  ", 0, "", "1995  ", "LPT1"},
        {" 1995 next", "1995 NEXT", 0, "", "1995 NEXT", "LPT1"},
        {" 1995 -P2", "1995 -P2", 0, "", "1995 -P2", "LPT1"},
        {" 19\t95 /P3", "19\t95 /P3", 7, "3", "19\t95", "LPT3"},  // only blanks are removed
        {"\t1995", "\t1995", 0, "", "\t1995", "LPT1"},            // only blanks are skipped
    };
    for (const Case& c : cases) {
        const std::string captured = CaptureArgText(c.tail);
        EXPECT_EQ(captured, c.captured) << '"' << c.tail << '"';
        const ArgSplit split = SplitArgText(captured);
        EXPECT_EQ(split.switchPos, c.switchPos) << c.tail;
        EXPECT_EQ(split.portDigit, c.digitTaken) << c.tail;
        EXPECT_EQ(split.yearText, c.yearText) << c.tail;
        const PortChoice choice = ChoosePrinterPort(split.portDigit);
        EXPECT_EQ(choice.deviceName, c.device) << c.tail;
        EXPECT_EQ(choice.portDigit, c.device.substr(3)) << c.tail;
    }
}

TEST(CommandLine, HelpAndVersionOnlyAsTheWholeTail) {
    struct Case {
        std::string tail;
        InfoRequest request;
    };
    const Case cases[] = {
        {" --help", InfoRequest::kHelp},
        {" --version", InfoRequest::kVersion},
        {"", InfoRequest::kNone},
        {" --help 2027", InfoRequest::kNone},  // a year text, as before
        {" 2027 --version", InfoRequest::kNone},
        {" --HELP", InfoRequest::kNone},   // the tail as typed, before it is upper-cased
        {" --help ", InfoRequest::kNone},  // "zybra '--help '"
        {" -h", InfoRequest::kNone},
        {" --vers", InfoRequest::kNone},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InfoRequested(c.tail), c.request) << '"' << c.tail << '"';
    }
    EXPECT_NE(UsageText().find("zybra [YEAR] [/P#]"), std::string_view::npos);
    // Every line fits an 80-column terminal.
    std::string_view usage = UsageText();
    // Each pass cuts one line and its line end off the view, so end is that line's length in
    // bytes. What is left after the loop is the text behind the last line end.
    for (std::size_t end; (end = usage.find('\n')) != std::string_view::npos;
         usage.remove_prefix(end + 1)) {
        EXPECT_LE(end, 80u) << usage.substr(0, end);
    }
    EXPECT_EQ(usage, "");  // the text ends with a line end
}

}  // namespace
}  // namespace zybra::driver::command_line
