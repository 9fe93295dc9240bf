#include "platform/linux/socket_watch.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace zybra::linux_platform {
namespace {

using namespace std::chrono_literals;
using Clock = SocketWatch::Clock;

// A connected pair of sockets, closed with the test.
struct SocketPair {
    int ends[2] = {-1, -1};
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0); }
    ~SocketPair() {
        close(ends[0]);
        close(ends[1]);
    }
    // Whether the watched end still sends: a shut-down socket refuses at once.
    bool Sends() const { return send(ends[0], "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1; }
};

TEST(SocketWatch, TheDeadlineShutsTheSocketAndProgressMovesIt) {
    SocketPair pair;
    SocketWatch watch(pair.ends[0], Clock::now() + 200ms);
    // Progress every 100 ms for 600 ms, three times the bound: the socket stays open.
    for (int i = 0; i < 6; ++i) {
        std::this_thread::sleep_for(100ms);
        watch.Extend(Clock::now() + 200ms);
        EXPECT_TRUE(pair.Sends()) << "after " << (i + 1) * 100 << " ms";
    }
    EXPECT_EQ(watch.Result(), SocketWatch::Verdict::kRunning);
    // Then none: the bound ends it.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(watch.Result(), SocketWatch::Verdict::kDeadline);
    EXPECT_FALSE(pair.Sends());
}

TEST(SocketWatch, AnEarlierDeadlineNeverShortensTheBound) {
    SocketPair pair;
    SocketWatch watch(pair.ends[0], Clock::now() + 300ms);
    watch.Extend(Clock::now());
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(watch.Result(), SocketWatch::Verdict::kRunning);
    EXPECT_TRUE(pair.Sends());
}

}  // namespace
}  // namespace zybra::linux_platform
