#include "driver/dialogue_io.hpp"

#include <vector>

#include "base/run_end.hpp"
#include "driver/error_report.hpp"

namespace zybra::driver {

void DialogueIO::CheckBreak() {
    if (keyboard_.TakeBreak()) {
        keyboard_.DiscardKeys();
        throw BreakEnd();
    }
}

void DialogueIO::Write(std::string_view text, FitRule rule) {
    CheckBreak();
    console_.Write(text, rule);
}

std::string DialogueIO::WaitAndReadKey(bool wakeOnBreak) {
    keyboard_.WaitForKey(wakeOnBreak);
    CheckBreak();
    return keyboard_.ReadKey();
}

void DialogueIO::ReportRunTimeError(int number, std::string_view detail, std::string_view hint) {
    const std::vector<std::string> lines = ErrorReportLines(number, detail, hint);
    try {
        if (console_.CursorColumn() != 1) {
            console_.EndLine();
        }
        console_.SetColours(kLightGrey, kBlack);
        for (const std::string& line : lines) {
            console_.Write(line);
            console_.EndLine();
        }
    } catch (const RunTimeError&) {  // NOLINT(bugprone-empty-catch): the copy below still goes
    }
    for (const std::string& line : lines) {
        console_.CopyReport(line);
    }
}

}  // namespace zybra::driver
