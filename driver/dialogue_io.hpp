// The screen and keyboard as the dialogue uses them: Ctrl+Break is looked at before every text
// written and at every key read, and ends the run there.
#pragma once

#include <string>
#include <string_view>

#include "platform/console.hpp"
#include "platform/keyboard.hpp"

namespace zybra {

class DialogueIO {
  public:
    DialogueIO(Console& console, Keyboard& keyboard) : console_(console), keyboard_(keyboard) {}

    void Write(std::string_view text, FitRule rule = FitRule::kMoveToFreshRow);
    void EndLine() { console_.EndLine(); }
    void EraseBack() { console_.EraseBack(); }
    // Waits for a key and reads it. With `wakeOnBreak` a Ctrl+Break ends the wait at once;
    // without it, the break is seen only when the next key is read.
    std::string WaitAndReadKey(bool wakeOnBreak);

    Console& Screen() { return console_; }

  private:
    void CheckBreak();

    Console& console_;
    Keyboard& keyboard_;
};

}  // namespace zybra
