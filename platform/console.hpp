// The 80-column text console with PC colours.
#pragma once

#include <string_view>

namespace zybra::platform {

enum class FitRule {
    kMoveToFreshRow,  // a text that does not fit the rest of the row but fits a whole row starts on
                      // the next
    kNone,            // written where the cursor stands
};

class Console {
  public:
    virtual ~Console() = default;
    virtual void SetColours(int foreground, int background) = 0;
    virtual void ClearScreen() = 0;
    virtual void MoveToRow(int row) = 0;
    virtual void ShowCursor() = 0;
    virtual void SetCursorShape(int firstScanLine, int lastScanLine) = 0;
    // Shows every byte as its code page 437 glyph; nothing is interpreted.
    virtual void Write(std::string_view text, FitRule rule = FitRule::kMoveToFreshRow) = 0;
    virtual void EndLine() = 0;
    // Moves the cursor back one cell and blanks it (the line editor's erase).
    virtual void EraseBack() = 0;
    // Writes `text` over the cursor's row from its first column and blanks the rest of the row;
    // the cursor stands after the text. At most one column short of the row is written, so that
    // the cursor stays in it. An empty text blanks the row and puts the cursor at its start.
    virtual void RewriteRow(std::string_view text) = 0;
    // Whether a row rewritten in place is seen so: the screen is drawn for someone at the keys.
    // Else (output or keys not on a terminal, as in a log) a text that changes is better shown
    // as a line of its own for each change.
    virtual bool RewritesRowsInPlace() const = 0;
    virtual int CursorColumn() const = 0;
    // Sends one line of the error report (UTF-8, whole) to the error stream too, where the screen
    // may not have shown it: when output is not a terminal, or when writing to it has failed.
    virtual void CopyReport(std::string_view /*line*/) {}
    // Puts the screen back in the terminal's hands; safe to call more than once.
    virtual void Restore() = 0;
};

}  // namespace zybra::platform
