#include "platform/timer.hpp"

#include <cmath>

#include "platform/tones.hpp"

namespace zybra::platform {

long WaitTicks(int seconds) {
    const double ticks = seconds * kClockTicksPerSecond;
    return static_cast<long>(ticks < 0 ? ticks - 0.5 : ticks + 0.5);  // to the nearest tick
}

}  // namespace zybra::platform
