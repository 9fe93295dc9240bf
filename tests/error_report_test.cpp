#include "driver/error_report.hpp"

#include <gtest/gtest.h>

#include "base/run_end.hpp"

namespace zybra::driver {
namespace {

TEST(ErrorReport, NumberDescriptionDetailAndHintWithinTheScreen) {
    const std::string longPath = "/var/spool/" + std::string(100, 'x');
    struct Case {
        int number;
        std::string detail, hint;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {kOverflow, "", "", {"Error 6: Overflow"}},
        {kDeviceUnavailable,
         "/dev/lp0 (LPT1) does not exist",
         "Set ZYBRA_LPT1 to choose the printer; see zybra(1).",
         {"Error 68: Device unavailable: /dev/lp0 (LPT1) does not exist",
          "Set ZYBRA_LPT1 to choose the printer; see zybra(1)."}},
        {99, "", "", {"Error 99: Unprintable error"}},
        {kPathNotFound,
         longPath,
         std::string(90, 'h'),
         {("Error 76: Path not found: " + longPath).substr(0, 76) + "...",
          std::string(76, 'h') + "..."}},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> lines = ErrorReportLines(c.number, c.detail, c.hint);
        EXPECT_EQ(lines, c.lines) << c.number;
        for (const std::string& line : lines) {
            EXPECT_LE(line.size(), kReportWidth) << line;
        }
    }
}

}  // namespace
}  // namespace zybra::driver
