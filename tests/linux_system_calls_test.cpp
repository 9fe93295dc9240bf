// The write loop, the descriptor type and the devices against a scripted system: writes that are
// interrupted, refused, short, failed or stalled, as real devices do now and then.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "base/run_end.hpp"
#include "platform/linux/core/fd.hpp"
#include "platform/linux/core/io.hpp"
#include "platform/linux/core/system_calls.hpp"
#include "platform/linux/process/services.hpp"
#include "platform/linux/terminal/console.hpp"
#include "routes/devices.hpp"
#include "routes/printer_routes.hpp"
#include "tests/error_of.hpp"

namespace zybra::linux_platform {
using routes::PrinterPorts;
namespace {

// Closes without a screen to tell the job's progress to.
platform::NoProgress quiet;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the device does with one write.
struct Step {
    enum Kind { kTake, kFail, kBusy, kStall, kRefuse } kind;
    std::size_t count = 0;             // kTake: the most bytes it takes
    int error = 0;                     // kFail: the errno
    std::chrono::milliseconds busy{};  // kBusy: EAGAIN, and no room for this long
};
Step Take(std::size_t count) {
    return {Step::kTake, count};
}
Step Fail(int error) {
    return {Step::kFail, 0, error};
}
Step Busy(std::chrono::milliseconds busy) {
    return {Step::kBusy, 0, 0, busy};
}
// Every write from here on is refused with EAGAIN; the device never has room again...
const Step kNoRoomEver{Step::kStall};
// ...or it says it has room, and refuses every write all the same.
const Step kRefuseEver{Step::kRefuse};

// One device behind the system calls, writes scripted one by one; once the script is done it
// takes every byte. Its clock moves only while the code under test waits.
class ScriptedDevice : public SystemCalls {
  public:
    static constexpr int kFd = 1000;  // no descriptor of this process: nothing real is touched

    explicit ScriptedDevice(std::deque<Step> script = {}) : script_(std::move(script)) {}

    int Open(const char* path, int, mode_t) override {
        opened.emplace_back(path);
        return kFd;
    }
    int Close(int fd) override {
        closed.push_back(fd);
        errno = closeError;
        return closeError == 0 ? 0 : -1;
    }
    ssize_t Write(int fd, const void* bytes, std::size_t count) override {
        EXPECT_EQ(fd, kFd);
        if (++writes_ > kMostWrites) {
            ADD_FAILURE() << "the write loop spins on a device that refuses";
            errno = EIO;
            return -1;
        }
        if (script_.empty()) {
            return Deliver(bytes, count);
        }
        const Step step = script_.front();
        if (step.kind != Step::kStall && step.kind != Step::kRefuse) {
            script_.pop_front();
        }
        switch (step.kind) {
            case Step::kTake:
                return Deliver(bytes, std::min(count, step.count));
            case Step::kFail:
                errno = step.error;
                return -1;
            case Step::kBusy:
                roomAt_ = now_ + step.busy;
                break;
            case Step::kStall:
                roomAt_ = Clock::time_point::max();
                break;
            case Step::kRefuse:
                break;
        }
        errno = EAGAIN;
        return -1;
    }
    int Poll(pollfd* fds, nfds_t count, int timeoutMs) override {
        for (nfds_t i = 0; i < count; ++i) {
            fds[i].revents = 0;
        }
        EXPECT_EQ(fds[0].fd, kFd);
        EXPECT_EQ(fds[0].events, POLLOUT);
        const auto timeout = std::chrono::milliseconds(timeoutMs);
        const bool roomInTime = roomAt_ - now_ <= timeout;
        now_ = roomInTime ? std::max(now_, roomAt_) : now_ + timeout;
        if (!roomInTime) {
            return 0;
        }
        fds[0].revents = POLLOUT;
        return 1;
    }
    Clock::time_point Now() override { return now_; }
    void Sleep(std::chrono::milliseconds pause) override { now_ += pause; }

    std::chrono::milliseconds Elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - kStart);
    }

    std::string delivered;            // every byte the device took, in order
    std::vector<std::string> opened;  // the paths opened
    std::vector<int> closed;          // the descriptors closed
    int closeError = 0;               // the errno every close fails with; 0: it succeeds

  private:
    static constexpr int kMostWrites = 100000;
    static constexpr Clock::time_point kStart{std::chrono::hours(1)};

    ssize_t Deliver(const void* bytes, std::size_t count) {
        delivered.append(static_cast<const char*>(bytes), count);
        return static_cast<ssize_t>(count);
    }

    std::deque<Step> script_;
    int writes_ = 0;
    Clock::time_point now_ = kStart;
    Clock::time_point roomAt_ = kStart;  // when the device has room again after EAGAIN
};

constexpr std::string_view kPage =
    "\x1B"
    "E page bytes \x0C";
constexpr auto kStallBound = 1000ms;

TEST(WriteLoop, DeliversOrReportsWhatTheDeviceDid) {
    struct Case {
        const char* what;
        std::deque<Step> script;
        const ErrnoTable& errors;
        std::size_t delivered;  // bytes of kPage that reach the device
        int error;              // the run-time error number; 0 for none
    };
    // clang-format off
    const Case cases[] = {
        {"interrupted, then tried again",  {Fail(EINTR), Fail(EINTR)},    kWriteErrors, kPage.size(), 0},
        {"no room, then room",             {Busy(200ms)},                 kWriteErrors, kPage.size(), 0},
        {"short writes, completed",        {Take(1), Take(5), Take(3)},   kWriteErrors, kPage.size(), 0},
        {"room that is refused at first",  {Fail(EAGAIN), Fail(EAGAIN)}, kWriteErrors, kPage.size(), 0},
        {"slow, each wait under the bound",
         {Busy(600ms), Take(4), Busy(600ms), Take(4), Busy(600ms)},       kWriteErrors, kPage.size(), 0},
        {"out of paper after a few bytes", {Take(4), Fail(ENOSPC)},       kWriteErrors, 4,  kOutOfPaper},
        {"the reader went away",           {Take(2), Fail(EPIPE)},        kWriteErrors, 2,  kWriteFault},
        {"the device went away",           {Fail(ENXIO)},                 kWriteErrors, 0,  kDeviceNotReady},
        {"an errno of no meaning",         {Fail(EINVAL)},                kWriteErrors, 0,  kDeviceIOError},
        {"the network printer's table",    {Fail(ENXIO)},                 kSendErrors,  0,  kWriteFault},
        {"a write that takes nothing",     {Take(0)},                     kWriteErrors, 0,  kDeviceIOError},
        {"stalled after a few bytes",      {Take(4), kNoRoomEver},             kWriteErrors, 4,  kDeviceTimeout},
        {"room said, every write refused", {Take(3), kRefuseEver},            kWriteErrors, 3,  kDeviceTimeout},
    };
    // clang-format on
    for (const Case& c : cases) {
        ScriptedDevice device(c.script);
        const ScopedSystemCalls use(device);
        EXPECT_EQ(ErrorOf([&] { WriteAll(ScriptedDevice::kFd, kPage, kStallBound, c.errors); }),
                  c.error)
            << c.what;
        EXPECT_EQ(device.delivered, kPage.substr(0, c.delivered)) << c.what;
        if (c.error == kDeviceTimeout) {  // after the whole bound, and not much more
            EXPECT_GE(device.Elapsed(), kStallBound) << c.what;
            EXPECT_LE(device.Elapsed(), kStallBound + 20ms) << c.what;
        }
    }
}

TEST(FileDescriptor, ClosedOnceByItsLastOwner) {
    ScriptedDevice system;
    const ScopedSystemCalls use(system);
    {
        FileDescriptor first(ScriptedDevice::kFd);
        FileDescriptor second(std::move(first));
        EXPECT_FALSE(first.IsOpen());  // NOLINT(bugprone-use-after-move): moved-from is empty
        FileDescriptor third(ScriptedDevice::kFd + 1);
        third = std::move(second);  // what `third` held is closed now
        EXPECT_EQ(system.closed, std::vector<int>{ScriptedDevice::kFd + 1});
        EXPECT_EQ(third.Get(), ScriptedDevice::kFd);
    }
    EXPECT_EQ(system.closed, (std::vector<int>{ScriptedDevice::kFd + 1, ScriptedDevice::kFd}));

    FileDescriptor released(ScriptedDevice::kFd);
    EXPECT_EQ(released.Release(), ScriptedDevice::kFd);
    EXPECT_EQ(released.Close(), 0);
    EXPECT_EQ(system.closed.size(), 2u);  // a released descriptor is the caller's to close
}

class DeviceOnScriptedSystem : public ::testing::Test {
  protected:
    void TearDown() override { unsetenv("ZYBRA_LPT2"); }
    std::unique_ptr<platform::PrinterDevice> OpenWith(const std::string& setting) {
        setenv("ZYBRA_LPT2", setting.c_str(), 1);
        return PrinterPorts(kStallBound).Open("LPT2");
    }
};

TEST_F(DeviceOnScriptedSystem, ClosedByItsDestructorAfterAnError) {
    for (const std::string setting : {"/dev/zybra-printer"}) {  // file: is tested on real files
        ScriptedDevice system({Take(3), Fail(ENOSPC)});
        const ScopedSystemCalls use(system);
        auto device = OpenWith(setting);
        EXPECT_EQ(ErrorOf([&] { device->Write(kPage); }), kOutOfPaper) << setting;
        device.reset();
        EXPECT_EQ(system.opened.size(), 1u) << setting;
        EXPECT_EQ(system.closed, std::vector<int>{ScriptedDevice::kFd}) << setting;
        EXPECT_EQ(system.delivered, kPage.substr(0, 3)) << setting;
    }
}

TEST_F(DeviceOnScriptedSystem, CloseReportsItsFailureOnceAndNeverRetriesAnInterruption) {
    struct Case {
        int closeError;
        int error;
    };
    // clang-format off
    const Case cases[] = {
        {0,      0},            // closed
        {EINTR,  0},            // the descriptor is gone all the same; closing again could hit another
        {EIO,    kWriteFault},  // the last bytes did not reach the device
        {ENOSPC, kOutOfPaper},  // a network file system's full disk, told only at close
    };
    // clang-format on
    for (const Case& c : cases) {
        ScriptedDevice system;
        const ScopedSystemCalls use(system);
        system.closeError = c.closeError;
        auto device = OpenWith("/dev/zybra-printer");
        device->Write(kPage);
        EXPECT_EQ(ErrorOf([&] { device->Close(quiet); }), c.error) << c.closeError;
        device.reset();
        EXPECT_EQ(system.closed, std::vector<int>{ScriptedDevice::kFd}) << c.closeError;
        EXPECT_EQ(system.delivered, kPage);
    }
}

TEST(ConsoleOnScriptedSystem, WritesThroughTheSameLoop) {
    ScriptedDevice system({Take(2), Fail(EINTR), Busy(100ms), Take(1)});
    const ScopedSystemCalls use(system);
    {
        LinuxConsole console(ScriptedDevice::kFd);  // not a terminal: a plain transcript
        console.Write("Hello", platform::FitRule::kNone);
        console.EndLine();
    }
    EXPECT_EQ(system.delivered, "Hello\n");
}

// A failed output is the console's own failure, not a printer's (a full screen is no printer out
// of paper), and it names standard output and the system's reason from where it is raised.
TEST(ConsoleOnScriptedSystem, AFailedOutputNamesStandardOutputAndItsReason) {
    struct Case {
        Step step;
        int error;
        std::string reason;
    };
    const Case cases[] = {
        {Fail(ENOSPC), kDeviceIOError, "No space left on device"},
        {Fail(EPIPE), kDeviceIOError, "Broken pipe"},
        {Fail(ETIMEDOUT), kDeviceTimeout, "Connection timed out"},
        {kNoRoomEver, kDeviceTimeout, "nothing taken for 1 s"},
    };
    for (const Case& c : cases) {
        ScriptedDevice system({c.step});
        const ScopedSystemCalls use(system);
        LinuxConsole console(ScriptedDevice::kFd, STDERR_FILENO, kStallBound);
        try {
            console.Write("x", platform::FitRule::kNone);
            ADD_FAILURE() << c.reason << ": no failure";
        } catch (const RunTimeError& error) {
            EXPECT_EQ(error.Number(), c.error) << c.reason;
            EXPECT_EQ(error.Target(), "standard output") << c.reason;
            EXPECT_EQ(error.Reason(), c.reason);
        }
    }
}

}  // namespace
}  // namespace zybra::linux_platform
