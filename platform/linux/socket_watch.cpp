#include "platform/linux/socket_watch.hpp"

#include <sys/socket.h>

#include "platform/linux/signals.hpp"

namespace zybra::linux_platform {

namespace {
// How often the watch looks for a termination signal: well within the second a signal may take.
constexpr auto kSignalLook = std::chrono::milliseconds(50);
}  // namespace

SocketWatch::SocketWatch(int fd, Clock::time_point deadline, int* cancel)
    : thread_(&SocketWatch::Watch, this, fd, deadline, cancel) {}

SocketWatch::~SocketWatch() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    stop_.notify_one();
    thread_.join();
}

void SocketWatch::Watch(int fd, Clock::time_point deadline, int* cancel) {
    BlockHandledSignals();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        const auto wake = std::min(deadline, Clock::now() + kSignalLook);
        if (stop_.wait_until(lock, wake, [this] { return stopping_; })) {
            return;
        }
        const bool signalled = PendingTermination() != 0 || BreakPending();
        if (signalled || Clock::now() >= deadline) {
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

}  // namespace zybra::linux_platform
