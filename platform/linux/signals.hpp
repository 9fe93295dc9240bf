// Signals on Linux. The handlers only set flags and write to a wake-up pipe; the program looks
// at the flags where it blocks. A crash signal puts the terminal back before the process dies.
#pragma once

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

class Terminal;
// The terminal that a crash signal restores before the process dies; nullptr for none.
void RestoreOnCrash(Terminal* terminal);

// Ends the process by `signo` with its default action; the terminal must be back already.
[[noreturn]] void DieOfSignal(int signo);

}  // namespace zybra::linux_platform
