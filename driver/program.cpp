#include "driver/program.hpp"

namespace zybra::driver {

namespace {

constexpr int kErrorExitStatus = 1;

}  // namespace

ProgramOutcome RunProgram(const Services& services) {
    Run run(services);
    const RunEnd end = run.Main();
    switch (end.way) {
        case RunEnd::Way::kRunTimeError:
            return {.exitStatus = kErrorExitStatus};
        case RunEnd::Way::kSignal:
            return {.terminationSignal = end.number};
        case RunEnd::Way::kOrderly:
        case RunEnd::Way::kBreak:
            break;
    }
    return {};
}

}  // namespace zybra::driver
