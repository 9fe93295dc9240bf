/*
 * Puts a break check in front of text output and key reads, so that Ctrl+Break leaves as a
 * BreakEnd exception. The error report writes to the console directly and so passes that check by.
 */
#include "driver/dialogue_io.hpp"

#include <vector>

#include "base/cp437.hpp"
#include "base/run_end.hpp"
#include "driver/error_report.hpp"

namespace zybra::driver {

void DialogueIO::CheckBreak() {
    if (keyboard_.TakeBreak()) {
        keyboard_.DiscardKeys();
        throw BreakEnd();
    }
}

void DialogueIO::Write(std::string_view text, platform::FitRule rule) {
    CheckBreak();
    console_.Write(text, rule);
}

void DialogueIO::RewriteRow(std::string_view text) {
    CheckBreak();
    console_.RewriteRow(text);
}

std::string DialogueIO::WaitAndReadKey(bool wakeOnBreak) {
    keyboard_.WaitForKey(wakeOnBreak);
    // Checked between the wait and the read, so a break wins over a key that is already waiting.
    CheckBreak();
    return keyboard_.ReadKey();
}

void DialogueIO::ReportRunTimeError(const RunTimeError& error) {
    const std::vector<std::string> lines = ErrorReportLines(error);
    try {
        if (console_.CursorColumn() != 1) {
            console_.EndLine();
        }
        console_.SetColours(kLightGrey, kBlack);
        // The same lines serve twice: here as code page 437 bytes for the screen, below as UTF-8
        // for the copy.
        for (const std::string& line : lines) {
            for (const std::string& row : WrapAtBlanks(Utf8ToCp437(line), kReportWidth)) {
                console_.Write(row);
                console_.EndLine();
            }
        }
    } catch (const RunTimeError&) {  // NOLINT(bugprone-empty-catch): the copy below still goes
    }
    for (const std::string& line : lines) {
        console_.CopyReport(VisibleUtf8(line));  // a printer's words may hold controls
    }
}

}  // namespace zybra::driver
