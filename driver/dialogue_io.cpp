#include "driver/dialogue_io.hpp"

#include "base/run_end.hpp"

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

void DialogueIO::ReportRunTimeError(int number) {
    if (console_.CursorColumn() != 1) {
        console_.EndLine();
    }
    console_.SetColours(kLightGrey, kBlack);
    console_.Write("Error " + std::to_string(number));
    console_.EndLine();
}

}  // namespace zybra::driver
