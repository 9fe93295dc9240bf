// The platform's end of every run: the run-time error report, the closing of the channel, the
// last tones, and the console and keyboard handed back.
#pragma once

#include "driver/run.hpp"

namespace zybra {

struct ProgramOutcome {
    int exitStatus = 0;
    int terminationSignal = 0;  // the signal to die of, 0 for none
};

ProgramOutcome RunProgram(const Services& services);

// "Error" and the number, from a new line, in light grey on black.
void ReportRunTimeError(Console& console, int number);

}  // namespace zybra
