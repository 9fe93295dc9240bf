// Signals on Linux. The handlers only set flags and write to a wake-up pipe; the program looks
// at the flags where it blocks. A crash signal puts the terminal back before the process dies.
#pragma once

#include <termios.h>

namespace zybra::linux_platform {

// Installs the handlers: SIGINT is Ctrl+Break; SIGTERM, SIGHUP and SIGQUIT end the run; SIGPIPE
// is ignored, so a reader that went away is an error of the write, not the death of the program.
void InstallSignalHandlers();

// Readable whenever a signal has arrived since the last Drain.
int SignalWakeFd();
void DrainSignalWake();

// Whether SIGINT arrived since the last call; the flag is cleared.
bool TakeBreakSignal();

// Raises TerminationSignal when one has arrived.
void ThrowIfTerminated();

// The terminal state to put back on every way out. Armed when raw mode starts.
void ArmTerminalRestore(int fd, const termios& original);
// The console's attributes and cursor shape to reset on every way out. Armed when drawing starts.
void ArmOutputReset();
// Sets the terminal's mode back and its attributes to normal; idempotent and async-signal-safe.
void RestoreTerminal();

// Ends the process by `signo` with its default action, after the terminal is back.
[[noreturn]] void DieOfSignal(int signo);

}  // namespace zybra::linux_platform
