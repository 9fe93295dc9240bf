// The run-time error report: what failed, formatted once from the error's facts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/run_end.hpp"

namespace zybra::driver {

// The widest row of the report on the screen: one column short of the screen, so that no row
// wraps by itself.
inline constexpr std::size_t kReportWidth = 79;

// The report's lines in UTF-8, each whole: "Error 68: Device unavailable: /dev/lp0 (LPT1): no
// such device or file", then the hint when there is one, a line for each of its lines (LF parts
// them: a command the hint gives stands on a line of its own, so that no wrap breaks it). A
// failure on a port names the port and its route as the user wrote it, and the target where the
// route does not already say it.
std::vector<std::string> ErrorReportLines(const RunTimeError& error);

// `text` broken at blanks into rows of at most `width` characters (one byte each, as code page
// 437 is); a word longer than a row is split. No row is lost or cut short.
std::vector<std::string> WrapAtBlanks(std::string_view text, std::size_t width);

}  // namespace zybra::driver
