/*
 * Checks a tone's pitch and length and turns the length into whole units.
 */
#include "platform/tones.hpp"

#include <cmath>

#include "base/run_end.hpp"

namespace zybra::platform {

int ToneUnits(int frequencyHz, double durationTicks) {
    constexpr double kLongestTicks = 67108864.0;
    // Written as a negated range so that NaN is refused too.
    if (frequencyHz < 37 || !(durationTicks >= 0 && durationTicks <= kLongestTicks)) {
        throw RunTimeError(kIllegalFunctionCall);
    }
    if (durationTicks == 0) {
        return 0;  // stops the sound
    }
    const double units = durationTicks * 32 + 0.5;  // rounded to whole units
    // 0.01 ticks gives 0.82, raised to 1.
    return units < 2 ? 1 : static_cast<int>(std::min(units, 2147483647.0));
}

}  // namespace zybra::platform
