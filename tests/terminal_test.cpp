// The terminal object against a real pseudo-terminal: raw mode, type-ahead, the one restore, and
// the restore on a crash.
#include "platform/linux/terminal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <string>

#include "platform/linux/signals.hpp"

namespace zybra::linux_platform {
namespace {

constexpr std::string_view kOutputReset = "\x1B[0m\x1B[0 q\x1B[?25h";

// A pseudo-terminal in its default cooked mode: the program's end and the user's end.
class TerminalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        user = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(user, 0);
        ASSERT_EQ(grantpt(user), 0);
        ASSERT_EQ(unlockpt(user), 0);
        program = open(ptsname(user), O_RDWR | O_NOCTTY);
        ASSERT_GE(program, 0);
        ASSERT_EQ(tcgetattr(program, &cooked), 0);
    }
    void TearDown() override {
        close(program);
        close(user);
    }

    termios Mode() const {
        termios mode{};
        tcgetattr(program, &mode);
        return mode;
    }
    // What has arrived at `fd` within a short wait.
    static std::string Arrived(int fd) {
        std::string bytes;
        char buffer[256];
        pollfd ready{fd, POLLIN, 0};
        while (poll(&ready, 1, 100) > 0 && (ready.revents & POLLIN) != 0) {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
        return bytes;
    }
    void Type(std::string_view keys) const {
        ASSERT_EQ(write(user, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    int user = -1;
    int program = -1;
    termios cooked{};
};

TEST_F(TerminalTest, RawModeKeepsTypeAheadAndTakesCtrlBackslashAndCtrlZAsKeys) {
    Type("19");  // typed while the program starts, before raw mode
    Terminal terminal(program, program);
    ASSERT_EQ(terminal.Start(), 0);
    const termios raw = Mode();
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | IEXTEN), 0u);
    EXPECT_NE(raw.c_lflag & ISIG, 0u);  // Ctrl+C stays the break
    EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(raw.c_cc[VQUIT], _POSIX_VDISABLE);
    EXPECT_EQ(raw.c_cc[VSUSP], _POSIX_VDISABLE);
    Type("\x1C\x1A\r");
    EXPECT_EQ(Arrived(program), "19\x1C\x1A\r");
    Arrived(user);                 // the echo of the type-ahead, from before raw mode
    EXPECT_EQ(Arrived(user), "");  // starting writes nothing
}

TEST_F(TerminalTest, RestoresModeAndOutputOnce) {
    {
        Terminal terminal(program, program);
        ASSERT_EQ(terminal.Start(), 0);
        terminal.Restore();
        EXPECT_EQ(Mode().c_lflag, cooked.c_lflag);
        EXPECT_EQ(Mode().c_cc[VQUIT], cooked.c_cc[VQUIT]);
        // A mode set after the restore is the caller's; neither a second restore nor the
        // destructor touches it.
        termios changed = cooked;
        changed.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ASSERT_EQ(tcsetattr(program, TCSANOW, &changed), 0);
        terminal.Restore();
    }
    EXPECT_EQ(Mode().c_lflag & ECHO, 0u);
    EXPECT_EQ(Arrived(user), kOutputReset);
}

TEST_F(TerminalTest, PipesAreLeftAlone) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    {
        Terminal terminal(pipeEnds[0], pipeEnds[1]);
        EXPECT_EQ(terminal.Start(), 0);
    }
    close(pipeEnds[1]);
    EXPECT_EQ(Arrived(pipeEnds[0]), "");
    close(pipeEnds[0]);
}

TEST_F(TerminalTest, ACrashRestoresTheTerminalBeforeTheProcessDies) {
    EXPECT_EXIT(
        {
            InstallSignalHandlers();
            Terminal terminal(program, program);
            if (terminal.Start() == 0) {
                std::terminate();  // what an exception that escapes main ends in
            }
        },
        ::testing::KilledBySignal(SIGABRT), "");
    EXPECT_EQ(Mode().c_lflag, cooked.c_lflag);
    EXPECT_EQ(Arrived(user), kOutputReset);
}

}  // namespace
}  // namespace zybra::linux_platform
