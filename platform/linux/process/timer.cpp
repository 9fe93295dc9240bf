/*
 * Waits for a tick boundary fixed beforehand on the monotonic clock, sleeping in ppoll beside the
 * signal pipe and working out the time left anew on each pass, so that early wakes do not lengthen
 * the wait.
 */
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cmath>

#include "platform/linux/core/signals.hpp"
#include "platform/linux/process/services.hpp"

namespace zybra::linux_platform {

namespace {

constexpr double kTickNanoseconds = 65536.0e9 / 1193182.0;

double MonotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

}  // namespace

void LinuxTimer::WaitSeconds(int seconds) {
    // Like the PC's tick counter: the wait ends at the tick boundary `ticks` boundaries on, so it
    // lasts between ticks - 1 and ticks whole ticks.
    const double start = MonotonicNanoseconds();
    const auto startTick = static_cast<long long>(start / kTickNanoseconds);
    // Started at 1000 ms, inside tick 18, a wait of 18 ticks ends at boundary 36, about 1977 ms.
    double end = static_cast<double>(startTick + platform::WaitTicks(seconds)) * kTickNanoseconds;
    if (testWait_) {
        end = std::min(end, start + static_cast<double>(testWait_->count()) * 1e6);
    }
    for (;;) {
        ThrowIfTerminated();
        const double left = end - MonotonicNanoseconds();
        if (left <= 0) {
            return;
        }
        const auto whole = static_cast<long long>(left);
        const timespec timeout{static_cast<time_t>(whole / 1000000000LL),
                               static_cast<long>(whole % 1000000000LL)};
        pollfd wake{SignalWakeFd(), POLLIN, 0};
        // Without a pipe the count is 0 and this is a plain sleep, which a handled signal still
        // interrupts.
        if (ppoll(&wake, wake.fd >= 0 ? 1 : 0, &timeout, nullptr) > 0) {
            DrainSignalWake();
        }
    }
}

}  // namespace zybra::linux_platform
