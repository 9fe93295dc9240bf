#include "platform/linux/terminal.hpp"

#include <unistd.h>

#include <cerrno>

#include "platform/linux/signals.hpp"

namespace zybra::linux_platform {

namespace {

// Attributes, cursor shape and visibility back to the terminal's own.
constexpr char kOutputReset[] = "\x1B[0m\x1B[0 q\x1B[?25h";

termios RawMode(termios mode) {
    mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP | INPCK);
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    // Ctrl+Z and Ctrl+\ are keys: a suspended program would leave the terminal raw, and the PC
    // knows no quit key. Ctrl+C stays the break.
    mode.c_cc[VSUSP] = _POSIX_VDISABLE;
    mode.c_cc[VQUIT] = _POSIX_VDISABLE;
    return mode;
}

}  // namespace

Terminal::Terminal(int inputFd, int outputFd) : inputFd_(inputFd), outputFd_(outputFd) {
    RestoreOnCrash(this);
}

Terminal::~Terminal() {
    Restore();
    RestoreOnCrash(nullptr);
}

int Terminal::Start() {
    if (isatty(outputFd_) == 1) {
        outputArmed_ = true;
    }
    if (isatty(inputFd_) != 1) {
        return 0;
    }
    if (tcgetattr(inputFd_, &original_) != 0) {
        return errno;
    }
    const termios raw = RawMode(original_);
    modeArmed_ = true;
    // TCSANOW, not TCSAFLUSH: keys typed while the program starts stay in the buffer.
    if (tcsetattr(inputFd_, TCSANOW, &raw) != 0) {
        return errno;
    }
    // tcsetattr succeeds when any one change was made: read back that the dialogue's were.
    termios now{};
    if (tcgetattr(inputFd_, &now) != 0) {
        return errno;
    }
    constexpr tcflag_t kDialogueModes = ECHO | ICANON | ISIG;
    return (now.c_lflag & kDialogueModes) == (raw.c_lflag & kDialogueModes) ? 0 : EINVAL;
}

void Terminal::Restore() {
    if (modeArmed_.exchange(false)) {
        tcsetattr(inputFd_, TCSAFLUSH, &original_);
    }
    if (outputArmed_.exchange(false)) {
        [[maybe_unused]] const auto ignored =
            write(outputFd_, kOutputReset, sizeof kOutputReset - 1);
    }
}

}  // namespace zybra::linux_platform
