// zybra-render interrupted: SIGTERM, SIGHUP or SIGINT removes the temporary file being written,
// then ends the process by that signal, so that no partial file and no temporary one stays.
#pragma once

#include <signal.h>

namespace zybra {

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

// The temporary file an interrupt removes, or nullptr for none; the name must stay in place until
// another replaces it. Set and cleared while interrupts are held.
void SetInterruptedTemporary(const char* path);

// ZYBRA_TEST_RENDER_PAUSE_MS, for the tests only: a pause of that many milliseconds (at most
// ten seconds) with a written temporary file not yet in place, so that an interrupt can be sent
// while there is one.
void PauseForTests();

}  // namespace zybra
