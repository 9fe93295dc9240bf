#pragma once

namespace zybra::platform {

class Timer {
  public:
    virtual ~Timer() = default;
    // Returns after the time has passed, counted in whole clock ticks.
    virtual void WaitSeconds(int seconds) = 0;
};

// Clock ticks a wait of `seconds` lasts (2 seconds are 36 ticks).
long WaitTicks(int seconds);

}  // namespace zybra::platform
