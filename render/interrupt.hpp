// zybra-render interrupted: SIGTERM, SIGHUP and SIGINT keep their default action, which ends the
// process at once, and its temporary files, which have no name, go with it. Only a temporary file
// with a name (on a file system without unnamed files) and the putting of finished files in
// place make the signals wait: the file is removed, or every file put in place, before the
// process dies of the signal.
#pragma once

#include <signal.h>

#include <exception>

namespace zybra::render {

// While any of these lives, the interrupting signals wait; the last one let go delivers those
// that came meanwhile. Held one inside another, in any order.
class InterruptsHeld {
  public:
    InterruptsHeld();
    ~InterruptsHeld();
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;
};

// An interrupt that came while interrupts were held: nothing more is put in place, and the
// process dies of the signal as the last hold is let go.
class Interrupted : public std::exception {
  public:
    const char* what() const noexcept override { return "interrupted"; }
};

// While interrupts are held: raises Interrupted when one is waiting.
void ThrowIfInterruptWaiting();

// ZYBRA_TEST_RENDER_PAUSE_MS, for the tests only: a pause of that many milliseconds (at most
// ten seconds) with every file written but none yet in place, so that an interrupt can be sent
// while its temporary files exist.
void PauseForTests();

}  // namespace zybra::render
