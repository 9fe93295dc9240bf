// The console on a Linux terminal: the screen model drawn at the terminal's top left with
// ECMA-48 control sequences, or, when output is not a terminal, a plain UTF-8 transcript.
#pragma once

#include <unistd.h>

#include <array>
#include <string>

#include "platform/screen_model.hpp"

namespace zybra::linux_platform {

class LinuxConsole : public Console, private ScreenListener {
  public:
    // Output goes to `fd`; copies of the error report to `errorFd`.
    explicit LinuxConsole(int fd, int errorFd = STDERR_FILENO);
    ~LinuxConsole() override;

    void SetColours(int foreground, int background) override;
    void ClearScreen() override;
    void MoveToRow(int row) override;
    void ShowCursor() override;
    void SetCursorShape(int firstScanLine, int lastScanLine) override;
    void Write(std::string_view text, FitRule rule) override;
    void EndLine() override;
    void EraseBack() override;
    int CursorColumn() const override { return model_.CursorColumn(); }
    void CopyReport(std::string_view line) override;
    void Restore() override;

  private:
    void OnGlyphs(std::string_view bytes) override;
    void OnLineBreak() override;

    void Render();
    void MoveTerminalCursor(int row, int column);
    void SetTerminalColours(int foreground, int background);
    void Flush();

    int fd_;
    int errorFd_;
    bool terminal_;
    bool failed_ = false;  // a write to `fd_` has failed
    bool restored_ = false;
    ScreenModel model_;
    std::array<Cell, kScreenColumns * kScreenRows> shown_{};  // what the terminal shows
    bool shownKnown_ = false;
    int terminalRow_ = 0;  // 0: unknown
    int terminalColumn_ = 0;
    int terminalForeground_ = -1;
    int terminalBackground_ = -1;
    std::string out_;
};

}  // namespace zybra::linux_platform
