/*
 * Runs the program once and maps the way it ended to an exit status or to a signal for the caller
 * to die of.
 */
#include "driver/program.hpp"

namespace zybra::driver {

ProgramOutcome RunProgram(const Services& services) {
    Run run(services);
    const RunEnd end = run.Main();
    switch (end.way) {
        case RunEnd::Way::kRunTimeError:
            return {.exitStatus = end.number};  // scripts tell the causes apart
        case RunEnd::Way::kSignal:
            return {.terminationSignal = end.number};
        case RunEnd::Way::kOrderly:
        case RunEnd::Way::kBreak:
            // A break by the user exits with status 0, just as an orderly end does.
            break;
    }
    return {};
}

int ReportStartFailure(platform::Console& console, platform::Keyboard& keyboard,
                       const RunTimeError& error) {
    // No Run exists at this point, so the report gets a DialogueIO of its own.
    DialogueIO io(console, keyboard);
    io.ReportRunTimeError(error);
    io.Restore();
    return error.Number();
}

}  // namespace zybra::driver
