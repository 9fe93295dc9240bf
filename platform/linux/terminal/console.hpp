// The console on a Linux terminal: the screen model drawn at the terminal's top left with
// ECMA-48 control sequences, or, when output is not a terminal or one too small for the screen,
// a plain UTF-8 transcript, which a terminal wraps.
#pragma once

#include <unistd.h>

#include <array>
#include <chrono>
#include <string>

#include "base/cp437.hpp"
#include "platform/linux/core/fd.hpp"
#include "platform/screen_model.hpp"

namespace zybra::linux_platform {

class LinuxConsole : public platform::Console, private platform::ScreenListener {
  public:
    // Output goes to `fd`, which is an error once it takes nothing for `stall`; copies of the
    // error report go to `errorFd`.
    explicit LinuxConsole(int fd, int errorFd = STDERR_FILENO,
                          std::chrono::milliseconds stall = std::chrono::seconds(30));
    ~LinuxConsole() override;

    void SetColours(int foreground, int background) override;
    void ClearScreen() override;
    void MoveToRow(int row) override;
    void ShowCursor() override;
    void SetCursorShape(int firstScanLine, int lastScanLine) override;
    void Write(std::string_view text, platform::FitRule rule) override;
    void EndLine() override;
    void EraseBack() override;
    void RewriteRow(std::string_view text) override;
    bool RewritesRowsInPlace() const override { return terminal_ && keysTyped_; }
    int CursorColumn() const override { return model_.CursorColumn(); }
    void CopyReport(std::string_view line) override;
    void Restore() override;

    // Whether the keys are typed at a terminal, so that a row rewritten in place is watched;
    // taken to be so unless told.
    void KeysTyped(bool typed) { keysTyped_ = typed; }

    // Draws the whole screen anew from the model, as nothing of what the terminal shows is
    // known any more (after a stop, or a change of its size).
    void Redraw();

  private:
    void OnGlyphs(std::string_view bytes) override;
    void OnLineBreak() override;

    // Bytes for the terminal gathered on the stack: a cursor position, colours and a row's
    // glyphs, added to the output at once.
    using Sequence = std::array<char, 32 + kMaxGlyphUtf8 * platform::kScreenColumns>;

    void Render();
    void SendRow(int row);
    void SendChanges(int row, int first, int last);
    void SendRun(int row, int column, int end);
    void MoveTerminalCursor(int row, int column);
    void SetTerminalColours(int foreground, int background);
    // Each puts at `put` what moves the terminal's cursor, or sets its colours, where that is
    // not what it has already, and returns the end of what it put.
    char* PlaceCursor(char* put, int row, int column);
    char* PlaceColours(char* put, int foreground, int background);
    void Flush();
    void WritePieces(std::string_view bytes);
    void FlushBriefly();

    int Output() const { return ownOutput_.IsOpen() ? ownOutput_.Get() : fd_; }

    int fd_;
    int errorFd_;
    std::chrono::milliseconds stall_;
    bool terminal_;          // the screen is drawn; else the transcript is written
    bool lineTerminal_;      // the transcript goes to a terminal, which can erase a character
    bool keysTyped_ = true;  // the keys come from a terminal
    bool failed_ = false;    // a write to `fd_` has failed: later ones are only tried briefly
    bool restored_ = false;
    bool cursorShaped_ = false;  // SetCursorShape was called
    FileDescriptor ownOutput_;   // where `fd_` is a terminal: its own non-blocking description
    platform::ScreenModel model_;
    std::array<platform::Cell, platform::kScreenColumns * platform::kScreenRows>
        shown_{};  // what the terminal shows
    bool shownKnown_ = false;
    int terminalRow_ = 0;  // 0: unknown
    int terminalColumn_ = 0;
    int terminalForeground_ = -1;
    int terminalBackground_ = -1;
    std::string out_;
};

}  // namespace zybra::linux_platform
