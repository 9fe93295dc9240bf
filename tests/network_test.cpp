// Connections to a local server whose backlog is full: connect() says EAGAIN, which is a busy
// server, not an absent one, and is tried again until the deadline.
#include "platform/linux/net/network.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/run_end.hpp"
#include "platform/linux/core/system_calls.hpp"
#include "tests/scratch_folder.hpp"

namespace zybra::linux_platform {
namespace {

// The kernel's calls, but for the first `busy` connects to a local socket, which find its backlog
// full.
class FullBacklog : public SystemCalls {
  public:
    explicit FullBacklog(int busy) : busy_(busy) {}
    int Connect(int fd, const sockaddr* address, socklen_t length) override {
        ++attempts;
        if (address->sa_family == AF_UNIX && busy_ != 0) {
            busy_ -= busy_ > 0 ? 1 : 0;
            errno = EAGAIN;
            return -1;
        }
        return SystemCalls::Connect(fd, address, length);
    }
    int attempts = 0;

  private:
    int busy_;  // -1: for ever
};

class LocalServer : public ScratchFolder {
  protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        path = (dir / "server.sock").string();
        listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listener_, 4), 0);
    }
    void TearDown() override {
        close(listener_);
        ScratchFolder::TearDown();
    }
    std::string path;

  private:
    int listener_ = -1;
};

TEST_F(LocalServer, AFullBacklogIsTriedAgainUntilTheDeadline) {
    Bounds bounds{.span = std::chrono::milliseconds(800), .lateError = kDeviceNotReady};
    {
        FullBacklog busy(3);
        const ScopedSystemCalls scoped(busy);
        const FileDescriptor fd = ConnectStream({path, 0, "the CUPS server"}, bounds.Renewed());
        EXPECT_TRUE(fd.IsOpen());
        EXPECT_EQ(busy.attempts, 4);
    }
    FullBacklog full(-1);
    const ScopedSystemCalls scoped(full);
    const auto start = std::chrono::steady_clock::now();
    try {
        ConnectStream({path, 0, "the CUPS server"}, bounds.Renewed());
        ADD_FAILURE() << "connected through a full backlog";
    } catch (const RunTimeError& error) {
        EXPECT_EQ(error.Number(), kDeviceNotReady);
        EXPECT_EQ(error.Reason(), "no connection in 800 ms (Resource temporarily unavailable)");
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
    EXPECT_GT(full.attempts, 3);
    EXPECT_LT(full.attempts, 20);  // at a growing interval, not in a busy loop
}

}  // namespace
}  // namespace zybra::linux_platform
