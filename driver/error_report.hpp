// The run-time error report: what failed, in one or two lines that fit the 80-column screen.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zybra::driver {

// The widest report line: one column short of the screen, so that no line wraps.
inline constexpr std::size_t kReportWidth = 79;

// "Error 68: Device unavailable: /dev/lp0 (LPT1) does not exist", then the hint when there is
// one. A line longer than kReportWidth is cut and ends in "...".
std::vector<std::string> ErrorReportLines(int number, std::string_view detail,
                                          std::string_view hint);

}  // namespace zybra::driver
