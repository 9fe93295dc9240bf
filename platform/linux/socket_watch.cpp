/*
 * Bounds another library's blocking use of a socket with a thread that wakes in short rounds. A
 * stop request ends it with the socket untouched; a signal or a passed deadline records the
 * verdict, sets the cancel flag and shuts the socket down. Two free functions look at input or
 * wait for it without consuming it.
 */
#include "platform/linux/socket_watch.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/signals.hpp"
#include "platform/linux/system_calls.hpp"

namespace zybra::linux_platform {

namespace {
// How often the watch looks for a termination signal: well within the second a signal may take.
constexpr auto kSignalLook = std::chrono::milliseconds(50);
}  // namespace

// thread_ is the last member declared, so the mutex, the flag and the verdict exist before Watch
// can use them.
SocketWatch::SocketWatch(int fd, Clock::time_point deadline, int* cancel)
    : deadline_(deadline), thread_(&SocketWatch::Watch, this, fd, cancel) {}

void SocketWatch::Extend(Clock::time_point deadline) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Needs no notify: Watch rereads deadline_ within about 50 ms. An earlier time changes
    // nothing.
    deadline_ = std::max(deadline_, deadline);
}

SocketWatch::~SocketWatch() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    // The mutex is free again here, since Watch must retake it to see stopping_ and return.
    stop_.notify_one();
    thread_.join();
}

void SocketWatch::Watch(int fd, int* cancel) {
    BlockHandledSignals();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        const auto wake = std::min(deadline_, Clock::now() + kSignalLook);
        if (stop_.wait_until(lock, wake, [this] { return stopping_; })) {
            return;
        }
        const bool signalled = PendingTermination() != 0 || BreakPending();
        if (signalled || Clock::now() >= deadline_) {
            // Stored before the shutdown, so a caller that the shutdown wakes already finds the
            // reason. A signal wins over a deadline passed in the same round.
            verdict_ = signalled ? Verdict::kSignal : Verdict::kDeadline;
            if (cancel != nullptr) {
                std::atomic_ref<int>(*cancel).store(1);
            }
            if (fd >= 0) {
                shutdown(fd, SHUT_RDWR);
            }
            return;
        }
    }
}

long PeekQueued(int fd, char* buffer, std::size_t size) {
    ssize_t got;
    do {
        got = recv(fd, buffer, size, MSG_PEEK | MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return kNothingYet;
    }
    return got;
}

void AwaitReadable(int fd, std::chrono::milliseconds most) {
    pollfd wanted{fd, POLLIN, 0};
    System().Poll(&wanted, 1, static_cast<int>(most.count()));
}

}  // namespace zybra::linux_platform
