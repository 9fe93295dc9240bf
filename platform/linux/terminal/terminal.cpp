#include "platform/linux/terminal/terminal.hpp"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/linux/core/signals.hpp"
#include "platform/linux/core/system_calls.hpp"

namespace zybra::linux_platform {

namespace {

// Attributes, cursor shape and visibility back to the terminal's own.
constexpr std::string_view kOutputReset = "\x1B[0m\x1B[0 q\x1B[?25h";

// How long the reset may wait for a terminal that takes nothing.
constexpr auto kResetWait = std::chrono::milliseconds(100);

termios RawMode(termios mode) {
    mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP | INPCK);
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    // Ctrl+Z and Ctrl+\ are keys: the PC knows neither suspend nor quit key. Ctrl+C stays the
    // break.
    mode.c_cc[VSUSP] = _POSIX_VDISABLE;
    mode.c_cc[VQUIT] = _POSIX_VDISABLE;
    return mode;
}

// TCSANOW: keys typed while the program starts stay in the buffer. A stop and continue in the
// meantime (SIGTTOU in the background) interrupts the call, which is made again. 0 or the errno;
// async-signal-safe.
int SetMode(int fd, const termios& mode) {
    while (tcsetattr(fd, TCSANOW, &mode) != 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

}  // namespace

Terminal::Terminal(int inputFd, int outputFd) : inputFd_(inputFd), outputFd_(outputFd) {
    RestoreOnCrashOrStop(this);
}

Terminal::~Terminal() {
    Restore();
    RestoreOnCrashOrStop(nullptr);
}

int Terminal::Start() {
    if (isatty(outputFd_) == 1) {
        outputIsTerminal_ = true;
        ownOutput_ = OpenOwnTerminalOutput(outputFd_);
        outputArmed_ = true;
    }
    if (isatty(inputFd_) != 1) {
        return 0;
    }
    if (tcgetattr(inputFd_, &original_) != 0) {
        return errno;
    }
    rawMode_ = RawMode(original_);
    modeArmed_ = true;
    if (const int error = SetMode(inputFd_, rawMode_); error != 0) {
        return error;
    }
    // tcsetattr succeeds when any one change was made: read back that the dialogue's were.
    termios now{};
    if (tcgetattr(inputFd_, &now) != 0) {
        return errno;
    }
    constexpr tcflag_t kDialogueModes = ECHO | ICANON | ISIG;
    if ((now.c_lflag & kDialogueModes) != (rawMode_.c_lflag & kDialogueModes)) {
        return EINVAL;
    }
    raw_ = true;
    return 0;
}

void Terminal::Restore() {
    if (modeArmed_.exchange(false)) {
        // Not TCSAFLUSH, which waits for the output to drain: the keys not yet read are
        // dropped, and the mode is back at once.
        tcflush(inputFd_, TCIFLUSH);
        SetMode(inputFd_, original_);
    }
    if (outputArmed_.exchange(false)) {
        WriteBriefly(ownOutput_.IsOpen() ? ownOutput_.Get() : outputFd_, kOutputReset, kResetWait);
    }
}

void Terminal::Resume() {
    outputArmed_ = outputIsTerminal_;
    if (raw_) {
        modeArmed_ = true;
        SetMode(inputFd_, rawMode_);
    }
}

FileDescriptor OpenOwnTerminalOutput(int fd) {
    if (isatty(fd) != 1) {
        return FileDescriptor();
    }
    // A terminal takes a write only as far as it has room, and waits for the rest unless its
    // description is non-blocking: poll(2) cannot tell whether a piece fits.
    return FileDescriptor(ReopenForWriting(fd));
}

bool WriteBriefly(int fd, std::string_view bytes, std::chrono::milliseconds bound) {
    SystemCalls& system = System();
    const auto deadline = system.Now() + bound;
    while (!bytes.empty()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - system.Now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd output{fd, POLLOUT, 0};
        const int ready = system.Poll(&output, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0 || (output.revents & POLLOUT) == 0) {
            return false;  // no room in time, or an error that the write would only repeat
        }
        const ssize_t written =
            system.Write(fd, bytes.data(), std::min<std::size_t>(bytes.size(), PIPE_BUF));
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
        } else if (written == 0 || (errno != EINTR && errno != EAGAIN)) {
            return false;
        }
    }
    return true;
}

}  // namespace zybra::linux_platform
