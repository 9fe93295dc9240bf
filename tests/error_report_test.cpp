/*
 * Checks the text of run-time error reports in two tables: ErrorReportLines turns an error into
 * its report lines, and WrapAtBlanks breaks a text into rows of a given width. The first expects
 * long lines back unbroken, so fitting them to a width is tested only through the second. Each row
 * of a table is independent and is labelled in a failure by its own text.
 */
#include "driver/error_report.hpp"

#include <gtest/gtest.h>

#include "base/run_end.hpp"

namespace zybra::driver {
namespace {

// Takes the error by value so that a table row can build it, name its port and route, and hand it
// on in one expression.
RunTimeError OnPort(RunTimeError error, std::string port, std::string route) {
    error.NamePort(std::move(port), std::move(route));
    return error;
}

TEST(ErrorReport, NamesThePortItsRouteTheTargetAndTheReasonWhole) {
    // 111 characters, longer than an 80-column row, so a report that wrapped or shortened its line
    // would fail here.
    const std::string longPath = "/var/spool/" + std::string(100, 'x');
    struct Case {
        RunTimeError error;
        std::vector<std::string> lines;
    };
    // A number without a text of its own, such as 99, still gets a line. Line breaks in a hint
    // start new lines, and the blanks that indent a command are kept.
    const Case cases[] = {
        {RunTimeError(kOverflow), {"Error 6: Overflow"}},
        {RunTimeError(99), {"Error 99: Unprintable error"}},
        // The route names the target itself: it is not said twice.
        {OnPort(RunTimeError(kDeviceUnavailable,
                             {.target = "/dev/lp0",
                              .reason = "no such device or file",
                              .hint = "Set ZYBRA_LPT1 to choose the printer; see zybra(1)."}),
                "LPT1", "/dev/lp0"),
         {"Error 68: Device unavailable: /dev/lp0 (LPT1): no such device or file",
          "Set ZYBRA_LPT1 to choose the printer; see zybra(1)."}},
        {OnPort(RunTimeError(kPathNotFound,
                             {.target = longPath, .reason = "its folder does not exist"}),
                "LPT2", "file:" + longPath),
         {"Error 76: Path not found: file:" + longPath + " (LPT2): its folder does not exist"}},
        // A target the route does not show, and the printer's own words.
        {OnPort(RunTimeError(kDeviceNotReady,
                             {.target = "printer:9100", .reason = "Connection refused"}),
                "LPT3", "socket://printer"),
         {"Error 71: Device not ready: socket://printer (LPT3), printer:9100: Connection refused"}},
        {OnPort(RunTimeError(kDeviceUnavailable, {.reason = "client-error-not-found"}), "LPT1",
                "cups:nosuchqueue"),
         {"Error 68: Device unavailable: cups:nosuchqueue (LPT1): client-error-not-found"}},
        // A hint's commands on lines of their own.
        {RunTimeError(kDeviceNotReady,
                      {.target = "zq",
                       .reason = "the job is stopped: Filter failed",
                       .hint = "Job zq-5 stays in the queue; this prints it:\n  lp -h "
                               "10.0.0.5:631 -i zq-5 -H restart\nand this drops it:\n  cancel "
                               "-h 10.0.0.5:631 zq-5"}),
         {"Error 71: Device not ready: zq: the job is stopped: Filter failed",
          "Job zq-5 stays in the queue; this prints it:", "  lp -h 10.0.0.5:631 -i zq-5 -H restart",
          "and this drops it:", "  cancel -h 10.0.0.5:631 zq-5"}},
    };
    // The first expected line labels a failure, so every case needs at least one line.
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorReportLines(c.error), c.lines) << c.lines.front();
    }
}

// At width 9, "three four" would take 10 columns, so each word gets a row. At width 5, the twelve
// w's start on a fresh row and split 5, 5 and 2, and the remaining "ww" still has room for " b".
TEST(ErrorReport, WrapsAtBlanksAndSplitsOnlyAWordLongerThanARow) {
    struct Case {
        std::string text;
        std::size_t width;
        std::vector<std::string> rows;
    };
    // A text of exactly the width stays on one row, and an empty text gives one empty row rather
    // than none.
    const Case cases[] = {
        {"fits", 10, {"fits"}},
        {"exactly 10", 10, {"exactly 10"}},
        {"one two three four", 9, {"one two", "three", "four"}},
        {"a " + std::string(12, 'w') + " b", 5, {"a", "wwwww", "wwwww", "ww b"}},
        {"", 5, {""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WrapAtBlanks(c.text, c.width), c.rows) << c.text;
    }
}

}  // namespace
}  // namespace zybra::driver
