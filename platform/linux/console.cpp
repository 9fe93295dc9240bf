#include "platform/linux/console.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/cp437.hpp"
#include "base/run_end.hpp"
#include "platform/linux/io.hpp"
#include "platform/linux/signals.hpp"

namespace zybra::linux_platform {

namespace {

// PC colour numbers are ANSI's with red and blue swapped.
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// A terminal that takes nothing this long (a stopped pager, say) is an error of the console.
constexpr auto kConsoleStall = std::chrono::seconds(30);

// The error stream gets a moment for each line of the report, not the console's half minute.
constexpr auto kReportStall = std::chrono::seconds(1);

// Both descriptors lead to the same open file (2>&1).
bool SameFile(int a, int b) {
    struct stat first {};
    struct stat second {};
    return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

std::size_t CellIndex(int row, int column) {
    return static_cast<std::size_t>((row - 1) * kScreenColumns + (column - 1));
}

}  // namespace

LinuxConsole::LinuxConsole(int fd, int errorFd)
    : fd_(fd), errorFd_(errorFd), terminal_(isatty(fd) == 1) {
    if (!terminal_) {
        model_.SetListener(this);
    }
}

LinuxConsole::~LinuxConsole() {
    try {
        Restore();
    } catch (...) {  // NOLINT(bugprone-empty-catch): nothing left to tell
    }
}

void LinuxConsole::SetColours(int foreground, int background) {
    model_.SetColours(foreground, background);
}

void LinuxConsole::ClearScreen() {
    model_.ClearScreen();
    if (terminal_) {
        SetTerminalColours(model_.Foreground(), model_.Background());
        out_ += "\x1B[H\x1B[2J";  // erased in the current background
        shown_.fill(Cell{' ', static_cast<std::uint8_t>(model_.Foreground()),
                         static_cast<std::uint8_t>(model_.Background())});
        shownKnown_ = true;
        terminalRow_ = terminalColumn_ = 1;
    }
    Render();
}

void LinuxConsole::MoveToRow(int row) {
    model_.MoveToRow(row);
    Render();
}

void LinuxConsole::ShowCursor() {
    model_.ShowCursor();
    if (terminal_) {
        out_ += "\x1B[?25h";
    }
    Render();
}

void LinuxConsole::SetCursorShape(int firstScanLine, int lastScanLine) {
    model_.SetCursorShape(firstScanLine, lastScanLine);
    if (terminal_) {
        // DECSCUSR: a cursor in the lower scan lines is a blinking underline, else a block.
        out_ += firstScanLine >= 4 ? "\x1B[3 q" : "\x1B[1 q";
    }
    Render();
}

void LinuxConsole::Write(std::string_view text, FitRule rule) {
    ThrowIfTerminated();
    model_.Write(text, rule);
    Render();
}

void LinuxConsole::EndLine() {
    model_.EndLine();
    Render();
}

void LinuxConsole::EraseBack() {
    model_.EraseBack();
    Render();
}

void LinuxConsole::Restore() {
    if (restored_) {
        return;
    }
    restored_ = true;
    if (terminal_) {
        // The shell's prompt starts on the row after the last output.
        MoveTerminalCursor(model_.CursorRow(), model_.CursorColumn());
        if (model_.CursorColumn() != 1) {
            out_ += "\r\n";
        }
    } else if (model_.CursorColumn() != 1) {
        out_ += '\n';
    }
    Flush();
}

void LinuxConsole::CopyReport(std::string_view line) {
    if ((terminal_ && !failed_) || (!failed_ && SameFile(fd_, errorFd_))) {
        return;  // the report is on the screen, or in the very file the copy would go to
    }
    std::string copy = Cp437ToUtf8(line);
    copy += '\n';
    try {
        WriteAll(errorFd_, copy, kReportStall, kWriteErrors);
    } catch (const RunTimeError&) {  // NOLINT(bugprone-empty-catch): nowhere left to tell
    }
}

void LinuxConsole::OnGlyphs(std::string_view bytes) {
    const bool printableAscii = std::all_of(bytes.begin(), bytes.end(), [](char c) {
        return c >= 0x20 && c < 0x7F;  // their own glyphs in UTF-8
    });
    if (printableAscii) {
        out_ += bytes;
        return;
    }
    for (const char c : bytes) {
        AppendGlyphUtf8(out_, static_cast<unsigned char>(c));
    }
}

void LinuxConsole::OnLineBreak() {
    out_ += '\n';
}

void LinuxConsole::Render() {
    if (terminal_) {
        for (int row = 1; row <= kScreenRows; ++row) {
            for (int column = 1; column <= kScreenColumns; ++column) {
                const Cell& cell = model_.At(row, column);
                Cell& shown = shown_[CellIndex(row, column)];
                if (shownKnown_ && shown == cell) {
                    continue;
                }
                MoveTerminalCursor(row, column);
                SetTerminalColours(cell.foreground, cell.background);
                AppendGlyphUtf8(out_, cell.ch);
                shown = cell;
                // Past the last column the terminal's own wrap rules differ; position anew.
                terminalColumn_ = column < kScreenColumns ? column + 1 : 0;
            }
        }
        shownKnown_ = true;
        MoveTerminalCursor(model_.CursorRow(), model_.CursorColumn());
    }
    Flush();
}

void LinuxConsole::MoveTerminalCursor(int row, int column) {
    if (row == terminalRow_ && column == terminalColumn_) {
        return;
    }
    out_ += "\x1B[" + std::to_string(row) + ';' + std::to_string(column) + 'H';
    terminalRow_ = row;
    terminalColumn_ = column;
}

void LinuxConsole::SetTerminalColours(int foreground, int background) {
    if (foreground == terminalForeground_ && background == terminalBackground_) {
        return;
    }
    const int fg = foreground < 8 ? 30 + kAnsiOfPc[foreground] : 90 + kAnsiOfPc[foreground - 8];
    const int bg = 40 + kAnsiOfPc[background];
    out_ += "\x1B[0;" + std::to_string(fg) + ';' + std::to_string(bg) + 'm';
    terminalForeground_ = foreground;
    terminalBackground_ = background;
}

void LinuxConsole::Flush() {
    if (out_.empty()) {
        return;
    }
    try {
        WriteAll(fd_, out_, kConsoleStall, kWriteErrors);
    } catch (const RunTimeError& error) {
        out_.clear();  // a failed write is not tried again
        failed_ = true;
        // The screen is not a printer: whatever the write said, it is the console's own failure.
        const int number = error.Number() == kDeviceTimeout ? kDeviceTimeout : kDeviceIOError;
        std::string detail = "standard output";
        if (!error.Detail().empty()) {
            detail += ": " + error.Detail();
        }
        throw RunTimeError(number, detail);
    } catch (...) {
        out_.clear();
        failed_ = true;
        throw;
    }
    out_.clear();  // the buffer keeps its room for the next output
}

}  // namespace zybra::linux_platform
