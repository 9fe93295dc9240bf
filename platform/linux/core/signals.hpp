// Signals on Linux. The handlers only set flags and write to a wake-up pipe; the program looks
// at the flags where it blocks. A crash or a stop signal puts the terminal back before the
// process dies or stops.
#pragma once

#include <signal.h>

namespace zybra::linux_platform {

// Installs the handlers: SIGINT is Ctrl+Break; SIGTERM, SIGHUP and SIGQUIT end the run;
// SIGTSTP, SIGTTIN and SIGTTOU put the terminal back and stop the process; SIGCONT and SIGWINCH
// ask for the terminal's mode and screen anew. A signal ignored when the program starts (as
// nohup ignores SIGHUP) stays ignored. SIGPIPE is ignored, so a reader that went away is an
// error of the write, not the death of the program.
void InstallSignalHandlers();

// For zybra-render, which has no terminal of its own: SIGINT, SIGTERM, SIGHUP and SIGQUIT each
// end the run as a termination signal does here (PendingTermination, ThrowIfTerminated), one
// ignored at start staying ignored; every other signal keeps its default action.
void InstallTerminationHandlers();

// While one lives, SIGINT and the termination signals wait in the calling thread, so that a step
// that must be done whole (every file of a set put in place) is done whole; those that came
// meanwhile arrive as the last one goes, and are looked at after the step. Held one inside
// another, they are let go in reverse.
class TerminationsHeld {
  public:
    TerminationsHeld();
    ~TerminationsHeld();
    TerminationsHeld(const TerminationsHeld&) = delete;
    TerminationsHeld& operator=(const TerminationsHeld&) = delete;

  private:
    sigset_t before_;  // the thread's mask before
};

// Whether `signo` is ignored, as it was inherited: such a signal is left ignored.
bool IgnoredSinceStart(int signo);

// Readable whenever a signal has arrived since the last Drain.
int SignalWakeFd();
void DrainSignalWake();

// Whether SIGINT arrived since the last call; the flag is cleared.
bool TakeBreakSignal();
// Whether SIGINT arrived and is not yet taken; the flag stays.
bool BreakPending();

// The termination signal that has arrived, 0 for none; it stays pending until the process
// dies of it.
int PendingTermination();

// Raises TerminationSignal when one has arrived.
void ThrowIfTerminated();

// Whether the process was continued or its window resized since the last call, so that the
// terminal's mode and the whole screen are to be set anew; the flag is cleared.
bool TakeResumeRequest();

// Blocks the signals the program handles in the calling thread, so that they reach the main
// thread, whose waits look at them and whose blocking calls they interrupt. For threads beside
// the main one, at their start.
void BlockHandledSignals();

// What a crash or a stop signal puts back before the process dies or stops: the terminal, which
// registers itself, so that the signals need to know no more of it.
class CrashRestorable {
  public:
    // Called from the signal handlers: async-signal-safe.
    virtual void Restore() = 0;

  protected:
    ~CrashRestorable() = default;
};

// The one a crash or a stop signal restores first; nullptr for none.
void RestoreOnCrashOrStop(CrashRestorable* restorable);

// Ends the process by `signo` with its default action; the terminal must be back already.
[[noreturn]] void DieOfSignal(int signo);

}  // namespace zybra::linux_platform
