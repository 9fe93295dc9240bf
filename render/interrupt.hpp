// zybra-render interrupted: SIGTERM, SIGHUP or SIGINT removes every temporary file being written
// (a PNG page each), then ends the process by that signal, so that no partial file and no
// temporary one stays.
#pragma once

#include <signal.h>

#include <cstddef>

namespace zybra::render {

// Installs the handlers; a signal ignored at start (as nohup ignores SIGHUP) stays ignored.
void RemoveTemporaryOnInterrupt();

// While one lives, the interrupting signals wait, so that a temporary file is never made, renamed
// or removed without its name being known to the handler at the same time.
class InterruptsHeld {
  public:
    InterruptsHeld();
    ~InterruptsHeld();
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;

  private:
    sigset_t before_;
};

// A temporary file an interrupt removes: its name in the folder held open at `folder`.
struct InterruptedTemporary {
    int folder = -1;
    const char* name = nullptr;
};

// The most temporary files known at once: one for each page of the most a stream may hold.
inline constexpr std::size_t kMostInterruptedTemporaries = 128;

// Adds a temporary file for an interrupt to remove, or takes one away; `temporary` must stay in
// place, unchanged, until it is taken away. Called while interrupts are held. Add is false when
// kMostInterruptedTemporaries are known already.
bool AddInterruptedTemporary(const InterruptedTemporary* temporary);
void RemoveInterruptedTemporary(const InterruptedTemporary* temporary);

// ZYBRA_TEST_RENDER_PAUSE_MS, for the tests only: a pause of that many milliseconds (at most
// ten seconds) with a written temporary file not yet in place, so that an interrupt can be sent
// while there is one.
void PauseForTests();

}  // namespace zybra::render
