// The socket:// route against a scripted network: a printer that refuses, never answers, resets,
// closes early, is interrupted, keeps silent or talks without end after the page, as real ones
// now and then do. The clock moves only while the route waits, so the 10-second close wait and
// the 30-second connect take no time here.
#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/run_end.hpp"
#include "platform/linux/core/system_calls.hpp"
#include "routes/devices.hpp"

namespace zybra::routes {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using linux_platform::ScopedSystemCalls;
using linux_platform::SystemCalls;

// What one receive after the page gets.
struct Reply {
    enum Kind { kBytes, kEnd, kFail, kSilence, kFlood } kind;
    int error = 0;  // kFail: the errno
};
const Reply kStatus{Reply::kBytes};  // a line of status
const Reply kEnd{Reply::kEnd};       // the printer closes its side
Reply Fail(int error) {
    return {Reply::kFail, error};
}
const Reply kSilence{Reply::kSilence};  // nothing more, ever; the connection stays open
const Reply kFlood{Reply::kFlood};      // bytes without end

// How the printer takes the connection and the page.
struct Printer {
    const char* host = "127.0.0.1";         // a name that is no address is unknown
    bool answers = true;                    // false: a connection is never made
    int connectError = 0;                   // the connection's failure (SO_ERROR once it is made)
    int pendingError = 0;                   // an error that has arrived when the page is written
    std::size_t takes = std::string::npos;  // bytes taken, after which each write fails...
    int writeError = 0;                     // ...with this errno
    std::deque<Reply> replies{kEnd};        // what the receives get after the page
    int unacknowledged = 0;                 // bytes not acknowledged when the close wait ends
};

// A printer behind the system calls; its clock moves only while the code under test waits.
class ScriptedNetwork : public SystemCalls {
  public:
    explicit ScriptedNetwork(Printer printer) : printer_(std::move(printer)) {}

    int StartLookUp(gaicb* request) override {
        ++lookUpsStarted;
        addrinfo hints = *request->ar_request;
        hints.ai_flags |= AI_NUMERICHOST;  // no name service: a name is an unknown host
        lookUpState_ =
            getaddrinfo(request->ar_name, request->ar_service, &hints, &request->ar_result);
        return 0;
    }
    int AwaitLookUp(gaicb*, std::chrono::milliseconds) override { return 0; }
    int LookUpState(gaicb*) override { return lookUpState_; }

    int Socket(int, int, int) override {
        const int fd = kFirstFd + static_cast<int>(sockets.size());
        sockets.push_back(fd);
        open_.insert(fd);
        return fd;
    }
    int Connect(int, const sockaddr*, socklen_t) override {
        errno = EINPROGRESS;
        return -1;
    }
    int GetSocketOption(int fd, int level, int name, void* value, socklen_t*) override {
        EXPECT_EQ(level, SOL_SOCKET);
        EXPECT_EQ(name, SO_ERROR);
        // The first question is the connect's; later ones come before the page's writes.
        const bool connecting = asked_.insert(fd).second;
        *static_cast<int*>(value) = connecting ? printer_.connectError : printer_.pendingError;
        return 0;
    }
    ssize_t Write(int fd, const void* bytes, std::size_t count) override {
        EXPECT_TRUE(open_.contains(fd));
        const std::size_t room = printer_.takes - std::min(printer_.takes, delivered.size());
        if (room == 0) {
            errno = printer_.writeError;
            return -1;
        }
        delivered.append(static_cast<const char*>(bytes), std::min(count, room));
        return static_cast<ssize_t>(std::min(count, room));
    }
    int Shutdown(int fd, int how) override {
        EXPECT_EQ(how, SHUT_WR);
        shutdowns.push_back(fd);
        return 0;
    }
    int Poll(pollfd* fds, nfds_t count, int timeoutMs) override {
        for (nfds_t i = 0; i < count; ++i) {
            fds[i].revents = 0;
        }
        const short ready = ReadyNow(fds[0].events);
        if (ready == 0) {
            now_ += std::chrono::milliseconds(timeoutMs);
            return 0;
        }
        fds[0].revents = ready;
        return 1;
    }
    ssize_t Receive(int, void*, std::size_t count, int) override {
        if (++receives > kMostReceives) {
            ADD_FAILURE() << "the close wait reads without pause";
            errno = EIO;
            return -1;
        }
        const Reply reply = printer_.replies.front();
        if (reply.kind != Reply::kFlood && reply.kind != Reply::kSilence) {
            printer_.replies.pop_front();
        }
        switch (reply.kind) {
            case Reply::kBytes:
                return 40;
            case Reply::kFlood:
                return static_cast<ssize_t>(count);
            case Reply::kEnd:
                return 0;
            case Reply::kFail:
                errno = reply.error;
                return -1;
            case Reply::kSilence:
                break;
        }
        errno = EAGAIN;
        return -1;
    }
    int UnacknowledgedBytes(int, int* count) override {
        *count = printer_.unacknowledged;
        return 0;
    }
    int Close(int fd) override {
        EXPECT_EQ(open_.erase(fd), 1u) << "closed twice or never opened: " << fd;
        return 0;
    }
    Clock::time_point Now() override { return now_; }

    std::chrono::milliseconds Elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - kStart);
    }
    bool AllClosed() const { return open_.empty(); }

    std::string delivered;       // the page's bytes the printer took
    std::vector<int> sockets;    // made, in order
    std::vector<int> shutdowns;  // ended for writing, in order
    int receives = 0;
    int lookUpsStarted = 0;  // getaddrinfo_a's, each with a thread of its own

  private:
    static constexpr int kFirstFd = 2000;  // no descriptor of this process: nothing real is touched
    static constexpr int kMostReceives = 100000;
    static constexpr Clock::time_point kStart{std::chrono::hours(1)};

    // What a wait for `events` sees at once: 0 when it sees nothing in its whole timeout.
    short ReadyNow(short events) const {
        if ((events & POLLOUT) != 0) {
            return printer_.answers ? POLLOUT : 0;
        }
        const Reply::Kind next = printer_.replies.front().kind;
        if (next == Reply::kSilence) {
            return 0;
        }
        if (next == Reply::kFail && printer_.replies.front().error != EINTR &&
            printer_.replies.front().error != EAGAIN) {
            return POLLERR;
        }
        if ((events & POLLIN) != 0) {
            return next == Reply::kEnd ? POLLIN | POLLRDHUP : POLLIN;
        }
        return next == Reply::kEnd ? POLLRDHUP : 0;  // the pause between two reads
    }

    Printer printer_;
    int lookUpState_ = EAI_NONAME;
    std::set<int> open_;   // the sockets not yet closed
    std::set<int> asked_;  // the sockets whose connect has been asked about
    Clock::time_point now_ = kStart;
};

constexpr std::string_view kPage =
    "\x1B"
    "E the page \x0C";
constexpr auto kStall = 30s;  // the device timeout, longer than the close wait
constexpr auto kCloseWait = 10s;
constexpr auto kConnectTimeout = 30s;

// The run-time error a step raises: its number (0 for none) and its reason.
struct Raised {
    int number = 0;
    std::string target, reason;
};
Raised RaisedBy(const std::function<void()>& step) {
    try {
        step();
    } catch (const RunTimeError& error) {
        return {error.Number(), error.Target(), error.Reason()};
    }
    return {};
}

// Opens the route (a connection that is closed again), writes the page over a second
// connection and closes it.
void PrintPage(const char* host, std::chrono::milliseconds stall = kStall) {
    platform::NoProgress quiet;
    const auto device = OpenSocketDevice(std::string(host) + ":9100", stall);
    device->Write(kPage);
    EXPECT_EQ(device->Close(quiet), platform::Delivery::kOnPaper);
}

TEST(SocketDevice, ScriptedNetworks) {
    struct Case {
        const char* what;
        Printer printer;
        int error;                    // the run-time error; 0 for none
        const char* reason;           // its reason ("" for none)
        std::size_t delivered;        // bytes of the page the printer took
        std::chrono::seconds taking;  // the time the route waited, to the second
    };
    const std::size_t page = kPage.size();
    // clang-format off
    const Case cases[] = {
        {"closes its side after the page",  {},                                      0,  "", page, 0s},
        {"says a line, then closes",        {.replies = {kStatus, kStatus, kEnd}},   0,  "", page, 0s},
        {"a receive interrupted",           {.replies = {Fail(EINTR), kEnd}},        0,  "", page, 0s},
        {"woken with nothing to read",      {.replies = {Fail(EAGAIN), kEnd}},       0,  "", page, 0s},
        {"resets after the page",           {.replies = {kStatus, Fail(ECONNRESET)}}, kWriteFault,
         "Connection reset by peer", page, 0s},
        {"closes early, in the page",       {.takes = 5, .writeError = EPIPE},       kWriteFault,
         "Broken pipe", 5, 0s},
        {"has reset before the page",       {.pendingError = ECONNRESET},            kWriteFault,
         "Connection reset by peer", 0, 0s},
        {"silent, every byte acknowledged", {.replies = {kSilence}},                 0,  "", page,
         kCloseWait},
        {"silent, bytes not acknowledged",  {.replies = {kSilence}, .unacknowledged = 300},
         kDeviceTimeout, "300 bytes not taken in 10 s", page, kCloseWait},
        {"talks without end",               {.replies = {kStatus, kFlood}},          0,  "", page,
         kCloseWait},
        {"talks without end, takes nothing", {.replies = {kFlood}, .unacknowledged = 2},
         kDeviceTimeout, "2 bytes not taken in 10 s", page, kCloseWait},
        {"refuses the connection",          {.connectError = ECONNREFUSED},          kDeviceNotReady,
         "Connection refused", 0, 0s},
        {"never answers",                   {.answers = false},                      kDeviceTimeout,
         "no connection in 30 s", 0, kConnectTimeout},
        {"an unknown host",                 {.host = "printer.invalid"},             kDeviceUnavailable,
         "unknown host", 0, 0s},
    };
    // clang-format on
    for (const Case& c : cases) {
        ScriptedNetwork network(c.printer);
        const ScopedSystemCalls use(network);
        const Raised raised = RaisedBy([&] { PrintPage(c.printer.host); });
        EXPECT_EQ(raised.number, c.error) << c.what << ": " << raised.reason;
        EXPECT_EQ(raised.reason, c.reason) << c.what;
        if (c.error != 0) {
            EXPECT_EQ(raised.target, std::string(c.printer.host) + ":9100") << c.what;
        }
        EXPECT_EQ(network.delivered, kPage.substr(0, c.delivered)) << c.what;
        EXPECT_EQ(std::chrono::round<std::chrono::seconds>(network.Elapsed()), c.taking) << c.what;
        EXPECT_LE(network.receives, 10 + kCloseWait / 20ms) << c.what << ": reads at a pace";
        EXPECT_TRUE(network.AllClosed()) << c.what;
        // An address is read as one: only a name is looked up, by getaddrinfo_a.
        EXPECT_EQ(network.lookUpsStarted, std::string_view(c.printer.host) == "127.0.0.1" ? 0 : 1)
            << c.what;
        if (c.delivered == page) {  // the page's connection, the second, ended in order
            EXPECT_EQ(network.sockets.size(), 2u) << c.what;
            EXPECT_EQ(network.shutdowns, std::vector<int>{network.sockets.back()}) << c.what;
        }
    }
}

// A device timeout shorter than the close wait (as the tests make it) bounds the close wait too.
TEST(SocketDevice, TheCloseWaitIsNoLongerThanTheDeviceTimeout) {
    ScriptedNetwork network({.replies = {kSilence}, .unacknowledged = 3});
    const ScopedSystemCalls use(network);
    const Raised raised = RaisedBy([] { PrintPage("127.0.0.1", 2s); });
    EXPECT_EQ(raised.number, kDeviceTimeout);
    EXPECT_EQ(raised.reason, "3 bytes not taken in 2 s");
    EXPECT_EQ(network.Elapsed(), 2s);
}

}  // namespace
}  // namespace zybra::routes
