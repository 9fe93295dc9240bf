// The terminal the program runs in: raw mode on its input and the reset of its output, put back
// once on every way out, a crash included.
#pragma once

#include <termios.h>

#include <atomic>

namespace zybra::linux_platform {

class Terminal {
  public:
    Terminal(int inputFd, int outputFd);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Raw mode on the input and the reset of the output, each where it is a terminal; the
    // restore is armed before the mode changes, so no way out misses it. Keys typed before are
    // kept. 0, or the errno that kept the input's mode from being read or set.
    [[nodiscard]] int Start();

    // The input's mode as it was, and the output's attributes, cursor shape and visibility as
    // the terminal's own. Only the first call after Start does anything; async-signal-safe, so
    // the crash handler calls it too.
    void Restore();

  private:
    int inputFd_;
    int outputFd_;
    termios original_{};                    // the input's mode before Start
    std::atomic<bool> modeArmed_{false};    // original_ is to be put back
    std::atomic<bool> outputArmed_{false};  // the output is to be reset
};

}  // namespace zybra::linux_platform
