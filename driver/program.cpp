#include "driver/program.hpp"

#include <new>
#include <string>

#include "base/run_end.hpp"

namespace zybra {

namespace {

constexpr int kErrorExitStatus = 1;

// Nothing may stop the end of the program from running to its close.
template <typename Step>
void Quietly(Step step) {
    try {
        step();
    } catch (...) {  // NOLINT(bugprone-empty-catch): already ending
    }
}

}  // namespace

void ReportRunTimeError(Console& console, int number) {
    if (console.CursorColumn() != 1) {
        console.EndLine();
    }
    console.SetColours(7, 0);
    console.Write("Error " + std::to_string(number));
    console.EndLine();
}

ProgramOutcome RunProgram(const Services& services) {
    Run run(services);
    ProgramOutcome outcome;
    int errorNumber = 0;
    try {
        run.Main();
    } catch (const BreakEnd&) {
        Quietly([&] { run.PrinterChannel.ClosePrinterChannel(); });
    } catch (const RunTimeError& error) {
        errorNumber = error.Number();
    } catch (const std::bad_alloc&) {
        errorNumber = kOutOfMemory;
    } catch (const TerminationSignal& signal) {
        outcome.terminationSignal = signal.Signal();
    }
    // Closing may itself fail, for a device that reports its last error only then.
    if (errorNumber == 0 && outcome.terminationSignal == 0) {
        try {
            run.PrinterChannel.ClosePrinterChannel();
        } catch (const RunTimeError& error) {
            errorNumber = error.Number();
        }
    }
    run.PrinterChannel.Release();
    if (errorNumber != 0) {
        outcome.exitStatus = kErrorExitStatus;
        Quietly([&] { ReportRunTimeError(services.console, errorNumber); });
    }
    if (outcome.terminationSignal == 0) {
        Quietly([&] { services.tones.Finish(); });
    }
    Quietly([&] { services.console.Restore(); });
    Quietly([&] { services.keyboard.Restore(); });
    return outcome;
}

}  // namespace zybra
