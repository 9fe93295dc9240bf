// The terminal the program runs in: raw mode on its input and the reset of its output, put back
// once on every way out, a crash and a stop included, and taken again when the process goes on.
#pragma once

#include <termios.h>

#include <atomic>
#include <chrono>
#include <string_view>

#include "platform/linux/core/fd.hpp"
#include "platform/linux/core/signals.hpp"

namespace zybra::linux_platform {

// Registers itself for the crash and stop signals' restore while it lives.
class Terminal final : public CrashRestorable {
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
    // the terminal's own. Only the first call after Start or Resume does anything; it never
    // blocks for long on an output that takes nothing, and it is async-signal-safe, so the
    // crash and stop handlers call it too.
    void Restore() override;

    // After the process was stopped and continued: raw mode again where Start set it, and the
    // restore armed anew.
    void Resume();

  private:
    int inputFd_;
    int outputFd_;
    FileDescriptor ownOutput_;  // the output's own non-blocking description, for the reset
    bool outputIsTerminal_ = false;
    bool raw_ = false;                      // Start set raw mode
    termios original_{};                    // the input's mode before Start
    termios rawMode_{};                     // the mode Start set
    std::atomic<bool> modeArmed_{false};    // original_ is to be put back
    std::atomic<bool> outputArmed_{false};  // the output is to be reset
};

// A description of its own for the terminal that `fd` writes to, non-blocking, so that a write
// takes what fits and never waits; the description `fd` shares with other processes stays as it
// is. Not open when `fd` is no terminal or cannot be opened anew.
FileDescriptor OpenOwnTerminalOutput(int fd);

// One attempt at writing `bytes` that never blocks for long: for each piece of at most PIPE_BUF
// bytes, a wait of what is left of `bound` for the output to take it, then the write. False when
// not all of it went out; the rest is dropped. Looks at no signal: it is for the last words to a
// terminal while the program ends, and async-signal-safe.
bool WriteBriefly(int fd, std::string_view bytes, std::chrono::milliseconds bound);

}  // namespace zybra::linux_platform
