// The terminal and the console against a real pseudo-terminal: raw mode, type-ahead, the one
// restore, the restore on a crash and a stop, an output that takes nothing, the screen drawn
// anew, and a terminal too small for the screen; and the signals' dispositions.
#include "platform/linux/terminal/terminal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <exception>
#include <string>

#include "base/run_end.hpp"
#include "platform/linux/core/signals.hpp"
#include "platform/linux/terminal/console.hpp"

namespace zybra::linux_platform {
using platform::FitRule;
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
    void Resize(unsigned short columns, unsigned short rows) const {
        const winsize size{rows, columns, 0, 0};
        ASSERT_EQ(ioctl(program, TIOCSWINSZ, &size), 0);
    }
    // Fills the terminal's output until it takes nothing more, as when nothing reads the user's
    // end.
    void FillOutput() const {
        const int flags = fcntl(program, F_GETFL);
        ASSERT_EQ(fcntl(program, F_SETFL, flags | O_NONBLOCK), 0);
        const std::string block(4096, 'x');
        while (write(program, block.data(), block.size()) > 0) {
        }
        ASSERT_EQ(errno, EAGAIN);
        ASSERT_EQ(fcntl(program, F_SETFL, flags), 0);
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

TEST_F(TerminalTest, ResumeTakesRawModeAgainAndArmsTheRestore) {
    Terminal terminal(program, program);
    ASSERT_EQ(terminal.Start(), 0);
    terminal.Restore();  // as a stop does
    EXPECT_EQ(Mode().c_lflag, cooked.c_lflag);
    terminal.Resume();
    EXPECT_EQ(Mode().c_lflag & (ICANON | ECHO), 0u);
    terminal.Restore();
    EXPECT_EQ(Mode().c_lflag, cooked.c_lflag);
    EXPECT_EQ(Arrived(user), std::string(kOutputReset) + std::string(kOutputReset));
}

TEST_F(TerminalTest, TheRestoreDoesNotWaitForAnOutputThatTakesNothing) {
    alarm(10);  // a restore that blocks ends the test here
    Terminal terminal(program, program);
    ASSERT_EQ(terminal.Start(), 0);
    FillOutput();
    const auto start = std::chrono::steady_clock::now();
    terminal.Restore();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(Mode().c_lflag, cooked.c_lflag);
    alarm(0);
}

TEST_F(TerminalTest, AStopPutsTheTerminalBackAndTheContinueAsksForItAgain) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A process group of its own, with its parent outside it: one that a stop signal stops.
        setpgid(0, 0);
        InstallSignalHandlers();
        Terminal terminal(program, program);
        if (terminal.Start() != 0) {
            _exit(2);
        }
        raise(SIGTSTP);  // stopped here until SIGCONT
        if (!TakeResumeRequest()) {
            _exit(3);
        }
        terminal.Resume();
        termios mode{};
        tcgetattr(program, &mode);
        _exit((mode.c_lflag & (ICANON | ECHO)) == 0 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status));
    EXPECT_EQ(WSTOPSIG(status), SIGTSTP);  // stopped by the signal itself, as a shell reports it
    EXPECT_EQ(Mode().c_lflag, cooked.c_lflag);
    EXPECT_EQ(Arrived(user), kOutputReset);
    kill(child, SIGCONT);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no raw mode, 3: no resume asked, 4: not raw again";
}

TEST(Signals, AnInheritedIgnoreIsKept) {
    EXPECT_EXIT(
        {
            signal(SIGHUP, SIG_IGN);  // as nohup starts a program
            InstallSignalHandlers();
            raise(SIGHUP);
            const bool hupIgnored = PendingTermination() == 0;
            raise(SIGTERM);
            _exit(hupIgnored && PendingTermination() == SIGTERM ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The console drawing on the pseudo-terminal.
class ConsoleTest : public TerminalTest {};

TEST_F(ConsoleTest, RedrawDrawsTheWholeScreenAnew) {
    Resize(80, 25);
    LinuxConsole console(program, program);
    console.ClearScreen();
    console.Write("Year:19", FitRule::kNone);
    EXPECT_NE(Arrived(user).find("Year:19"), std::string::npos);
    console.Write("9", FitRule::kNone);
    EXPECT_EQ(Arrived(user).find("Year"), std::string::npos);  // only what changed
    console.Redraw();
    const std::string redrawn = Arrived(user);
    EXPECT_NE(redrawn.find("\x1B[2J"), std::string::npos);
    EXPECT_NE(redrawn.find("Year:199" + std::string(72, ' ')), std::string::npos);  // every cell
    EXPECT_GE(redrawn.size(), 2000u);
    console.Restore();
}

// A status row rewritten in place: only the cells that change are sent, nothing scrolls, and the
// cleared row leaves the cursor at its start.
TEST_F(ConsoleTest, ARowIsRewrittenInPlace) {
    Resize(80, 25);
    LinuxConsole console(program, program);
    EXPECT_TRUE(console.RewritesRowsInPlace());
    console.ClearScreen();
    console.Write("Printing using LPT1", FitRule::kNone);
    console.EndLine();
    console.RewriteRow("Processing");
    EXPECT_NE(Arrived(user).find("Processing"), std::string::npos);
    console.RewriteRow("Sending");  // no cell alike: all of it sent, the rest blanked
    EXPECT_EQ(Arrived(user), "\x1B[2;1HSending   \x1B[2;8H");
    console.RewriteRow("");
    EXPECT_EQ(Arrived(user), "\x1B[2;1H       \x1B[2;1H");
    console.KeysTyped(false);  // piped keys: a log, not a watched screen
    EXPECT_FALSE(console.RewritesRowsInPlace());
    console.Restore();
}

TEST_F(ConsoleTest, ATerminalSmallerThanTheScreenGetsTheLinesPlain) {
    Resize(60, 20);
    LinuxConsole console(program, program);
    console.ClearScreen();
    console.Write("Enter year: 1994", FitRule::kNone);
    console.EraseBack();  // Backspace, as the terminal shows it
    console.Write("3", FitRule::kNone);
    console.EndLine();
    EXPECT_FALSE(console.RewritesRowsInPlace());  // a plain transcript cannot go back
    console.Restore();
    // Output processing turns each line break into CR LF.
    EXPECT_EQ(Arrived(user), "Enter year: 1994\b \b3\r\n");
}

TEST_F(ConsoleTest, AStalledTerminalIsAnErrorAndTheEndDoesNotWaitAgain) {
    alarm(10);  // a write that blocks ends the test here
    Resize(80, 25);
    LinuxConsole console(program, program, std::chrono::milliseconds(200));
    FillOutput();
    try {
        console.Write("x", FitRule::kNone);
        ADD_FAILURE() << "a terminal that takes nothing is an error";
    } catch (const RunTimeError& error) {
        EXPECT_EQ(error.Number(), kDeviceTimeout);
    }
    const auto start = std::chrono::steady_clock::now();
    console.Write("y", FitRule::kNone);  // once failed, only tried briefly
    console.Restore();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    alarm(0);
}

}  // namespace
}  // namespace zybra::linux_platform
