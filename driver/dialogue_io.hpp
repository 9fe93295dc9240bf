// The screen and keyboard as the dialogue uses them: every screen operation of the run goes
// through here. Ctrl+Break is looked at before every text written and at every key read, and ends
// the run there.
#pragma once

#include <string>
#include <string_view>

#include "base/run_end.hpp"
#include "platform/console.hpp"
#include "platform/keyboard.hpp"

namespace zybra::driver {

// The PC colours the dialogue uses.
enum PcColour : int { kBlack = 0, kLightGrey = 7, kBrightWhite = 15 };

class DialogueIO {
  public:
    DialogueIO(platform::Console& console, platform::Keyboard& keyboard)
        : console_(console), keyboard_(keyboard) {}

    void Write(std::string_view text, platform::FitRule rule = platform::FitRule::kMoveToFreshRow);
    // The cursor's row written anew with `text`, as Console::RewriteRow does.
    void RewriteRow(std::string_view text);
    // Waits for a key and reads it. With `wakeOnBreak` a Ctrl+Break ends the wait at once;
    // without it, the break is seen only when the next key is read.
    std::string WaitAndReadKey(bool wakeOnBreak);

    // Operations that write no text; a break waits for the next text or key.
    void SetColours(int foreground, int background) { console_.SetColours(foreground, background); }
    void ClearScreen() { console_.ClearScreen(); }
    void MoveToRow(int row) { console_.MoveToRow(row); }
    void ShowCursor() { console_.ShowCursor(); }
    void SetCursorShape(int firstScanLine, int lastScanLine) {
        console_.SetCursorShape(firstScanLine, lastScanLine);
    }
    void EndLine() { console_.EndLine(); }
    void EraseBack() { console_.EraseBack(); }
    // The cursor's row blanked, the cursor at its start.
    void ClearRow() { console_.RewriteRow({}); }
    bool RewritesRowsInPlace() const { return console_.RewritesRowsInPlace(); }

    // The error report from a new line, in light grey on black, whatever the break flag says: the
    // run is ending anyway; its lines wrap at blanks over as many rows as they need. Each line is
    // also copied whole to the error stream where the screen may not show it. Never throws: a
    // screen that fails the report still leaves the copy.
    void ReportRunTimeError(const RunTimeError& error);
    // Hands the screen back to the terminal at the end of the run.
    void Restore() { console_.Restore(); }

  private:
    void CheckBreak();

    platform::Console& console_;
    platform::Keyboard& keyboard_;
};

}  // namespace zybra::driver
