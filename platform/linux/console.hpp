// The console on a Linux terminal: the screen model drawn at the terminal's top left with
// ECMA-48 control sequences, or, when output is not a terminal or one too small for the screen,
// a plain UTF-8 transcript, which a terminal wraps.
#pragma once

#include <unistd.h>

#include <array>
#include <chrono>
#include <string>

#include "platform/linux/fd.hpp"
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
    int CursorColumn() const override { return model_.CursorColumn(); }
    void CopyReport(std::string_view line) override;
    void Restore() override;

    // Draws the whole screen anew from the model, as nothing of what the terminal shows is
    // known any more (after a stop, or a change of its size).
    void Redraw();

  private:
    void OnGlyphs(std::string_view bytes) override;
    void OnLineBreak() override;

    // Bytes for the terminal gathered on the stack: a cursor position, colours and a row's
    // glyphs, added to the output at once.
    struct Sequence {
        std::array<char, 32 + platform::kScreenColumns> bytes;
        std::size_t length = 0;
        void Put(char c) { bytes[length++] = c; }
        // 0 to 99, as rows, columns and colours are.
        void PutNumber(int number) {
            if (number >= 10) {
                Put(static_cast<char>('0' + number / 10));
            }
            Put(static_cast<char>('0' + number % 10));
        }
    };

    void Render();
    void SendRow(int row);
    void SendChanges(int row, int first, int last);
    void SendRun(int row, int column, int end);
    void AppendGlyphs(Sequence& run, const platform::Cell* begin, const platform::Cell* end);
    void MoveTerminalCursor(int row, int column);
    void SetTerminalColours(int foreground, int background);
    void PlaceCursor(Sequence& sequence, int row, int column);
    void PlaceColours(Sequence& sequence, int foreground, int background);
    void Flush();
    void WritePieces(std::string_view bytes);
    void FlushBriefly();

    int Output() const { return ownOutput_.IsOpen() ? ownOutput_.Get() : fd_; }

    int fd_;
    int errorFd_;
    std::chrono::milliseconds stall_;
    bool terminal_;        // the screen is drawn; else the transcript is written
    bool lineTerminal_;    // the transcript goes to a terminal, which can erase a character
    bool failed_ = false;  // a write to `fd_` has failed: later ones are only tried briefly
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
