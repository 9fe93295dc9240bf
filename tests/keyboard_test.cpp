// The keyboard against real files, pipes and a pseudo-terminal: input is read a chunk at a time
// and only when no key is queued, however much is waiting, and no key is cut where a chunk ends.
#include "platform/linux/terminal/keyboard.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/run_end.hpp"
#include "platform/linux/core/signals.hpp"

namespace zybra::linux_platform {
namespace {

using namespace std::chrono_literals;

// An unlinked temporary file holding `bytes`, read from its start.
class InputFile {
  public:
    explicit InputFile(const std::string& bytes) {
        char name[] = "/tmp/zybra-keys-XXXXXX";
        fd_ = mkstemp(name);
        unlink(name);
        EXPECT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        lseek(fd_, 0, SEEK_SET);
    }
    ~InputFile() { close(fd_); }
    int Fd() const { return fd_; }

  private:
    int fd_ = -1;
};

// Every key up to the end of input, and the most that were ever queued at once.
struct Taken {
    std::string keys;
    std::size_t mostQueued = 0;
};
Taken TakeAll(LinuxKeyboard& keyboard) {
    Taken taken;
    try {
        for (;;) {
            keyboard.WaitForKey(false);
            while (keyboard.KeyWaiting()) {
                taken.mostQueued = std::max(taken.mostQueued, keyboard.QueuedKeys());
                taken.keys += keyboard.ReadKey();
            }
        }
    } catch (const RunTimeError& error) {
        EXPECT_EQ(error.Number(), kInputPastEnd);
    }
    return taken;
}

TEST(LinuxKeyboard, AHugeInputIsReadWithinTheBoundAndNoKeyIsCutWhereAChunkEnds) {
    const std::size_t chunk = LinuxKeyboard::kReadChunk;
    // CR LF across the first chunk's end, ä (UTF-8) across the second's, then 4 MB of keys.
    std::string bytes(chunk - 1, 'a');
    std::string expected = bytes;
    bytes += "\r\n";
    expected += "\r";
    const std::size_t toSecondEnd = 2 * chunk - 1 - bytes.size();
    bytes.append(toSecondEnd, 'b');
    expected.append(toSecondEnd, 'b');
    bytes += "\xC3\xA4";
    expected += "\x84";
    ASSERT_EQ(bytes.size(), 2 * chunk + 1);
    for (int i = 0; i < 400'000; ++i) {
        bytes += "1993\xC3\xA4\r\n\n";
        expected += "1993\x84\r\r";
    }
    InputFile input(bytes);
    LinuxKeyboard keyboard(input.Fd());
    const Taken taken = TakeAll(keyboard);
    EXPECT_EQ(taken.keys.size(), expected.size());
    EXPECT_TRUE(taken.keys == expected) << "the keys differ from what was piped";
    EXPECT_GT(taken.mostQueued, 0u);
    EXPECT_LE(taken.mostQueued, LinuxKeyboard::kMostQueuedKeys);
}

TEST(LinuxKeyboard, DiscardKeysDropsWhatIsQueuedAndReadable) {
    // Keys queued from the first chunk and the rest not yet read: all of it goes.
    InputFile input(std::string(LinuxKeyboard::kReadChunk + 100, 'y'));
    LinuxKeyboard keyboard(input.Fd());
    ASSERT_TRUE(keyboard.KeyWaiting());
    keyboard.DiscardKeys();
    EXPECT_FALSE(keyboard.KeyWaiting());
    EXPECT_THROW(keyboard.WaitForKey(false), RunTimeError);
}

TEST(LinuxKeyboard, DiscardKeysEndsThoughTheWriterNeverStops) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_NONBLOCK), 0);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        const std::string yes(1024, 'y');
        while (!stop) {
            if (write(ends[1], yes.data(), yes.size()) < 0) {
                pollfd room{ends[1], POLLOUT, 0};
                poll(&room, 1, 10);
            }
        }
    });
    {
        LinuxKeyboard keyboard(ends[0]);
        keyboard.WaitForKey(false);
        const auto start = std::chrono::steady_clock::now();
        keyboard.DiscardKeys();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        keyboard.WaitForKey(false);  // the writer goes on
        EXPECT_EQ(keyboard.ReadKey(), "y");
        EXPECT_LE(keyboard.QueuedKeys(), LinuxKeyboard::kMostQueuedKeys);
    }
    stop = true;
    writer.join();
    close(ends[0]);
    close(ends[1]);
}

// Ctrl+C at a wait that a break does not wake (the help screen's), the writer of the piped keys
// killed by the same Ctrl+C: the break is taken, not the end of input.
TEST(LinuxKeyboard, ABreakPendingWhenInputEndsWinsOverTheEnd) {
    InstallSignalHandlers();
    InputFile input("");
    LinuxKeyboard keyboard(input.Fd());
    ASSERT_EQ(raise(SIGINT), 0);
    EXPECT_NO_THROW(keyboard.WaitForKey(false));
    EXPECT_TRUE(keyboard.TakeBreak());
    EXPECT_THROW(keyboard.WaitForKey(false), RunTimeError);  // once taken, the end is the end
}

// An escape sequence across a chunk's end, its rest already waiting, is one key even when the
// keys before it are taken only after the Esc wait.
TEST(LinuxKeyboard, ASequenceAcrossAChunksEndWaitsForItsRest) {
    const int user = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(user, 0);
    ASSERT_EQ(grantpt(user), 0);
    ASSERT_EQ(unlockpt(user), 0);
    const int program = open(ptsname(user), O_RDWR | O_NOCTTY);
    ASSERT_GE(program, 0);
    termios raw{};
    tcgetattr(program, &raw);
    cfmakeraw(&raw);
    tcsetattr(program, TCSANOW, &raw);
    // The first read ends inside the sequence: the terminal holds its Esc, a read takes at most
    // a chunk, and the rest follows from the pseudo-terminal's own buffer.
    const std::string before(LinuxKeyboard::kReadChunk - 2, 'a');
    const std::string typed = before + "\x1B[A";
    ASSERT_EQ(write(user, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    int waiting = 0;
    const int firstRead = static_cast<int>(before.size()) + 1;
    for (int i = 0; i < 100 && waiting < firstRead; ++i) {
        std::this_thread::sleep_for(10ms);
        ioctl(program, FIONREAD, &waiting);
    }
    if (waiting < firstRead) {
        close(program);
        close(user);
        GTEST_SKIP() << "the terminal holds only " << waiting << " bytes at once";
    }
    {
        LinuxKeyboard keyboard(program);
        keyboard.WaitForKey(false);
        std::this_thread::sleep_for(100ms);  // longer than the Esc wait
        std::string keys;
        while (keys.size() < before.size() + 2) {
            keyboard.WaitForKey(false);
            keys += keyboard.ReadKey();
        }
        EXPECT_TRUE(keys.starts_with(before));
        EXPECT_EQ(keys.substr(before.size()), std::string("\0H", 2));  // Up
        EXPECT_FALSE(keyboard.KeyWaiting());
    }
    close(program);
    close(user);
}

}  // namespace
}  // namespace zybra::linux_platform
