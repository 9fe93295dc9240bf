#include "platform/linux/core/bounds.hpp"

#include <poll.h>

#include "platform/linux/core/io.hpp"
#include "platform/linux/core/signals.hpp"
#include "platform/linux/core/system_calls.hpp"

namespace zybra::linux_platform {

bool AwaitEvents(int fd, short events, const Bounds& bounds) {
    return WaitForDevice(fd, events, bounds.deadline, bounds.breakEnds);
}

void ThrowIfCut(const Bounds& bounds) {
    ThrowIfTerminated();
    if (bounds.breakEnds && BreakPending()) {
        throw BreakEnd();
    }
}

Bounds Bounds::Renewed() const {
    Bounds renewed = *this;
    renewed.deadline = System().Now() + span;
    return renewed;
}

void Pause(std::chrono::milliseconds span, const Bounds& bounds) {
    SystemCalls& system = System();
    const Clock::time_point end = system.Now() + span;
    for (;;) {
        ThrowIfCut(bounds);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - system.Now());
        if (left.count() <= 0) {
            return;
        }
        pollfd wake{SignalWakeFd(), POLLIN, 0};
        if (system.Poll(&wake, wake.fd >= 0 ? 1 : 0, static_cast<int>(left.count())) > 0) {
            DrainSignalWake();
        }
    }
}

}  // namespace zybra::linux_platform
