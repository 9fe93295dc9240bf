#include "driver/dialogue_io.hpp"

#include "base/run_end.hpp"

namespace zybra {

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

}  // namespace zybra
