// The program's exit from how its run ended.
#pragma once

#include "base/run_end.hpp"
#include "driver/run.hpp"

namespace zybra::driver {

struct ProgramOutcome {
    int exitStatus = 0;
    int terminationSignal = 0;  // the signal to die of, 0 for none
};

// Runs the program once; nothing escapes.
ProgramOutcome RunProgram(const Services& services);

// A failure that keeps the run from starting (a terminal that refuses raw mode), reported as a
// run's error is; returns the exit status.
int ReportStartFailure(platform::Console& console, platform::Keyboard& keyboard,
                       const RunTimeError& error);

}  // namespace zybra::driver
