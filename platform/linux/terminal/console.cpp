#include "platform/linux/terminal/console.hpp"

#include <limits.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/cp437.hpp"
#include "base/run_end.hpp"
#include "platform/linux/core/io.hpp"
#include "platform/linux/core/signals.hpp"
#include "platform/linux/core/system_calls.hpp"
#include "platform/linux/terminal/terminal.hpp"

namespace zybra::linux_platform {

using platform::Cell;
using platform::ChangedSpan;
using platform::FitRule;
using platform::kScreenColumns;
using platform::kScreenRows;

namespace {

// PC colour numbers are ANSI's with red and blue swapped.
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// What a failure of the console's output names.
constexpr std::string_view kOutputName = "standard output";

// The error stream gets a moment for each line of the report, not the console's half minute.
constexpr auto kReportStall = std::chrono::seconds(1);

// What an output that has failed, or one written to while the program ends by a signal, gets
// before the bytes are dropped.
constexpr auto kBriefWait = std::chrono::milliseconds(100);

// Both descriptors lead to the same open file (2>&1).
bool SameFile(int a, int b) {
    struct stat first {};
    struct stat second {};
    return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// Whether the terminal on `fd` has room for the whole screen; a size it does not tell counts as
// room.
bool ScreenFits(int fd) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
        return true;
    }
    return size.ws_col >= kScreenColumns && size.ws_row >= kScreenRows;
}

// DECSCUSR: a cursor in the lower scan lines is a blinking underline, else a block.
std::string_view CursorShapeSequence(int firstScanLine) {
    return firstScanLine >= 4 ? "\x1B[3 q" : "\x1B[1 q";
}

// Room to write now, seen without a clock or a wait: the usual case costs one poll.
bool HasRoom(int fd) {
    pollfd output{fd, POLLOUT, 0};
    return System().Poll(&output, 1, 0) == 1 && output.revents == POLLOUT;
}

// Whether the cells from `begin` to `end` are all alike: each equals the next exactly when the
// run's bytes equal themselves one cell on, which one memcmp tells.
bool AllAlike(const Cell* begin, const Cell* end) {
    static_assert(sizeof(Cell) == 3, "cells are compared as bytes");
    return end - begin < 2 ||
           std::memcmp(begin, begin + 1,
                       static_cast<std::size_t>(end - begin - 1) * sizeof(Cell)) == 0;
}

bool Printable(unsigned char ch) {
    return ch >= 0x20 && ch < 0x7F;  // ASCII with a glyph, its own byte in UTF-8
}

bool SameColours(const Cell& a, const Cell& b) {
    return a.foreground == b.foreground && a.background == b.background;
}

// The decimal digits of 0 to 99, as rows, columns and colours are, looked up rather than
// divided out: a screen's worth of cursor moves takes hundreds of them.
constexpr std::array<std::array<char, 2>, 100> kDigits = [] {
    std::array<std::array<char, 2>, 100> digits{};
    for (int n = 0; n < 100; ++n) {
        digits[static_cast<std::size_t>(n)] = {static_cast<char>('0' + n / 10),
                                               static_cast<char>('0' + n % 10)};
    }
    return digits;
}();

char* PutNumber(char* put, int number) {
    const auto& digits = kDigits[static_cast<std::size_t>(number)];
    if (number >= 10) {
        *put++ = digits[0];
    }
    *put++ = digits[1];
    return put;
}

// The glyphs of the cells from `begin` to `end`.
char* PutGlyphs(char* put, const Cell* begin, const Cell* end) {
    for (const Cell* cell = begin; cell != end; ++cell) {
        if (Printable(cell->ch)) {
            *put++ = static_cast<char>(cell->ch);
        } else {
            put = PutGlyphUtf8(put, cell->ch);
        }
    }
    return put;
}

std::size_t CellIndex(int row, int column) {
    return static_cast<std::size_t>((row - 1) * kScreenColumns + (column - 1));
}

}  // namespace

LinuxConsole::LinuxConsole(int fd, int errorFd, std::chrono::milliseconds stall)
    : fd_(fd),
      errorFd_(errorFd),
      stall_(stall),
      terminal_(isatty(fd) == 1 && ScreenFits(fd)),
      lineTerminal_(!terminal_ && isatty(fd) == 1),
      ownOutput_(OpenOwnTerminalOutput(fd)) {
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
        std::copy_n(model_.RowCells(1), shown_.size(), shown_.begin());
        shownKnown_ = true;
        terminalRow_ = terminalColumn_ = 1;
        model_.ForgetChanges();  // the terminal shows the cleared model already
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
    cursorShaped_ = true;
    if (terminal_) {
        out_ += CursorShapeSequence(firstScanLine);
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
    const bool inRow = model_.CursorColumn() > 1;
    model_.EraseBack();
    if (lineTerminal_ && inRow) {
        out_ += "\b \b";
    }
    Render();
}

void LinuxConsole::RewriteRow(std::string_view text) {
    // A blanking goes out even while a termination signal ends the run, as the restore does.
    if (!text.empty()) {
        ThrowIfTerminated();
    }
    model_.RewriteRow(text);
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
    if (PendingTermination() != 0) {
        FlushBriefly();  // the output may be stuck: it does not hold up the end
    } else {
        Flush();
    }
}

void LinuxConsole::Redraw() {
    if (!terminal_) {
        return;
    }
    terminalRow_ = terminalColumn_ = 0;
    terminalForeground_ = terminalBackground_ = -1;
    SetTerminalColours(model_.Foreground(), model_.Background());
    out_ += "\x1B[2J";
    if (model_.CursorVisible()) {
        out_ += "\x1B[?25h";
    }
    if (cursorShaped_) {
        out_ += CursorShapeSequence(model_.CursorFirstScanLine());
    }
    shownKnown_ = false;
    Render();
}

void LinuxConsole::CopyReport(std::string_view line) {
    if ((terminal_ && !failed_) || (!failed_ && SameFile(fd_, errorFd_))) {
        return;  // the report is on the screen, or in the very file the copy would go to
    }
    std::string copy(line);
    copy += '\n';
    try {
        WriteAll(errorFd_, copy, kReportStall, kWriteErrors);
    } catch (const RunTimeError&) {  // NOLINT(bugprone-empty-catch): nowhere left to tell
    }
}

void LinuxConsole::OnGlyphs(std::string_view bytes) {
    const bool printableAscii = std::all_of(bytes.begin(), bytes.end(), [](char c) {
        return Printable(static_cast<unsigned char>(c));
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

// Sends the cells that differ from what the terminal shows. Only the cells written since the
// last render can differ, unless the terminal's screen is unknown: then every cell is sent.
void LinuxConsole::Render() {
    if (terminal_) {
        if (!shownKnown_) {
            for (int row = 1; row <= kScreenRows; ++row) {
                SendRow(row);
            }
            shownKnown_ = true;
            model_.ForgetChanges();
        } else if (model_.Changed()) {
            const ChangedSpan rows = model_.ChangedRows();
            for (int row = rows.first; row <= rows.last; ++row) {
                if (const ChangedSpan span = model_.ChangedColumns(row); !span.Empty()) {
                    SendChanges(row, span.first, span.last);
                }
            }
            model_.ForgetChanges();
        }
        MoveTerminalCursor(model_.CursorRow(), model_.CursorColumn());
    }
    Flush();
}

void LinuxConsole::SendRow(int row) {
    const Cell* cells = model_.RowCells(row) - 1;           // indexed by column
    if (AllAlike(cells + 1, cells + kScreenColumns + 1)) {  // a cleared row, most often
        SendRun(row, 1, kScreenColumns + 1);
        return;
    }
    for (int column = 1; column <= kScreenColumns;) {
        int end = column + 1;  // past the run
        while (end <= kScreenColumns && SameColours(cells[end], cells[column])) {
            ++end;
        }
        SendRun(row, column, end);
        column = end;
    }
}

void LinuxConsole::SendChanges(int row, int first, int last) {
    const Cell* cells = model_.RowCells(row) - 1;  // indexed by column
    const Cell* shown = &shown_[CellIndex(row, 1)] - 1;
    for (int column = first; column <= last; ++column) {
        if (shown[column] == cells[column]) {
            continue;
        }
        int end = column + 1;  // past the run
        while (end <= last && shown[end] != cells[end] && SameColours(cells[end], cells[column])) {
            ++end;
        }
        SendRun(row, column, end);
        column = end - 1;
    }
}

// Columns `column` to `end` - 1 of the row, all in the same colours, sent and then shown: the
// cursor's position, the colours and the glyphs gathered first, and added to the output at once.
void LinuxConsole::SendRun(int row, int column, int end) {
    const Cell* cells = model_.RowCells(row) - 1;  // indexed by column
    Sequence run;
    char* put = PlaceCursor(run.data(), row, column);
    put = PlaceColours(put, cells[column].foreground, cells[column].background);
    // A long run of one character (blanks, mostly) is set at once; a word is looked at cell by
    // cell.
    constexpr int kLongRun = 8;
    if (end - column >= kLongRun && Printable(cells[column].ch) &&
        AllAlike(cells + column, cells + end)) {
        std::memset(put, cells[column].ch, static_cast<std::size_t>(end - column));
        put += end - column;
    } else {
        put = PutGlyphs(put, cells + column, cells + end);
    }
    out_.append(run.data(), static_cast<std::size_t>(put - run.data()));
    std::copy(cells + column, cells + end, &shown_[CellIndex(row, column)]);
    // Past the last column the terminal's own wrap rules differ; position anew.
    terminalColumn_ = end <= kScreenColumns ? end : 0;
}

void LinuxConsole::MoveTerminalCursor(int row, int column) {
    Sequence move;
    const char* end = PlaceCursor(move.data(), row, column);
    out_.append(move.data(), static_cast<std::size_t>(end - move.data()));
}

void LinuxConsole::SetTerminalColours(int foreground, int background) {
    Sequence colours;
    const char* end = PlaceColours(colours.data(), foreground, background);
    out_.append(colours.data(), static_cast<std::size_t>(end - colours.data()));
}

char* LinuxConsole::PlaceCursor(char* put, int row, int column) {
    if (row == terminalRow_ && column == terminalColumn_) {
        return put;
    }
    terminalRow_ = row;
    terminalColumn_ = column;
    *put++ = '\x1B';
    *put++ = '[';
    put = PutNumber(put, row);
    *put++ = ';';
    put = PutNumber(put, column);
    *put++ = 'H';
    return put;
}

char* LinuxConsole::PlaceColours(char* put, int foreground, int background) {
    if (foreground == terminalForeground_ && background == terminalBackground_) {
        return put;
    }
    terminalForeground_ = foreground;
    terminalBackground_ = background;
    const int fg = foreground < 8 ? 30 + kAnsiOfPc[foreground] : 90 + kAnsiOfPc[foreground - 8];
    const int bg = 40 + kAnsiOfPc[background];
    for (const char c : {'\x1B', '[', '0', ';'}) {
        *put++ = c;
    }
    put = PutNumber(put, fg);
    *put++ = ';';
    put = PutNumber(put, bg);
    *put++ = 'm';
    return put;
}

void LinuxConsole::Flush() {
    if (out_.empty()) {
        return;
    }
    if (failed_) {
        FlushBriefly();
        return;
    }
    try {
        WritePieces(out_);
    } catch (...) {
        out_.clear();  // a failed write is not tried again
        failed_ = true;
        throw;
    }
    out_.clear();  // the buffer keeps its room for the next output
}

// The output may be a blocking pipe shared with other processes, on which a write that finds no
// room would block past every bound and every signal. Each piece of at most PIPE_BUF bytes
// therefore waits for room first (with the stall bound, looking at the signals), and a pipe
// takes such a piece whole once it has room. A terminal is written through its own non-blocking
// description, where a refused write waits in the loop in the same way.
void LinuxConsole::WritePieces(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::string_view piece = bytes.substr(0, PIPE_BUF);
        // The terminal's own description never blocks: the write loop waits where it is refused.
        if (!ownOutput_.IsOpen() && !HasRoom(Output()) &&
            !WaitForDevice(Output(), POLLOUT, System().Now() + stall_)) {
            throw RunTimeError(kDeviceTimeout, NothingTakenFor(kOutputName, stall_));
        }
        // The screen is not a printer: its failure is the console's own, named so from here.
        WriteAll(Output(), piece, stall_, kConsoleErrors, kOutputName);
        bytes.remove_prefix(piece.size());
    }
}

void LinuxConsole::FlushBriefly() {
    WriteBriefly(Output(), out_, kBriefWait);
    out_.clear();
}

}  // namespace zybra::linux_platform
