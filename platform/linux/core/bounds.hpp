// How a wait is bounded: a deadline, the errors its failures raise, and the signals that end it
// at once. The connections to printers and servers, and every pause between two exchanges, wait
// within such bounds.
#pragma once

#include <chrono>

#include "base/run_end.hpp"

namespace zybra::linux_platform {

using Clock = std::chrono::steady_clock;

// How one exchange with a peer is bounded, and what its failures are: the error numbers differ
// between a port's check at open and the page itself.
struct Bounds {
    std::chrono::milliseconds span{};  // how long the exchange may take: the device timeout
    Clock::time_point deadline{};      // when it must be over
    bool breakEnds = false;            // Ctrl+Break ends the wait silently (BreakEnd)
    int lateError = kDeviceTimeout;    // nothing, or no whole answer, by the deadline
    int brokenError = kWriteFault;     // the connection broke
    int strangeError = kWriteFault;    // an answer the protocol does not allow, or past its bound
    int unreachableError = 0;          // a connection that fails: 0 for the system's reason's error

    // The same bounds, with the span running from now.
    Bounds Renewed() const;
};

// Waits until `fd` shows one of `events` (or an error), or until the deadline: false when it
// passed. A termination signal raises TerminationSignal; Ctrl+Break raises BreakEnd where the
// bounds say so.
bool AwaitEvents(int fd, short events, const Bounds& bounds);

// The signals that end an exchange, looked at between two steps of it.
void ThrowIfCut(const Bounds& bounds);

// A pause of `span` between two exchanges, which the signals end as they end an exchange.
void Pause(std::chrono::milliseconds span, const Bounds& bounds);

}  // namespace zybra::linux_platform
