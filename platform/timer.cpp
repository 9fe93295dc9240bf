#include "platform/timer.hpp"

#include <cmath>

#include "platform/tones.hpp"

namespace zybra {

long WaitTicks(int seconds) {
    return std::lround(seconds * kClockTicksPerSecond);
}

}  // namespace zybra
