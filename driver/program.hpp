// The program's exit from how its run ended.
#pragma once

#include "driver/run.hpp"

namespace zybra::driver {

struct ProgramOutcome {
    int exitStatus = 0;
    int terminationSignal = 0;  // the signal to die of, 0 for none
};

// Runs the program once; nothing escapes.
ProgramOutcome RunProgram(const Services& services);

}  // namespace zybra::driver
