// ZYBRA: prints a one-page wall calendar of a year on an HP LaserJet-compatible printer.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/cp437.hpp"
#include "base/run_end.hpp"
#include "driver/program.hpp"
#include "platform/linux/console.hpp"
#include "platform/linux/keyboard.hpp"
#include "platform/linux/services.hpp"
#include "platform/linux/signals.hpp"
#include "platform/linux/terminal.hpp"
#include "platform/linux/tones.hpp"

namespace {

// The arguments as one command tail, each preceded by a blank, in code page 437.
std::string CommandTail(int argc, char** argv) {
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        tail += ' ';
        tail += zybra::Utf8ToCp437(argv[i]);
    }
    return tail;
}

// How long a device may take nothing before it has timed out. ZYBRA_TEST_STALL_MS shortens it
// for the fault tests; nothing else sets it.
std::chrono::milliseconds DeviceStall() {
    if (const char* test = std::getenv("ZYBRA_TEST_STALL_MS"); test != nullptr && *test != '\0') {
        return std::chrono::milliseconds(std::strtol(test, nullptr, 10));
    }
    return std::chrono::seconds(30);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zybra;
    using namespace zybra::linux_platform;
    InstallSignalHandlers();
    Terminal terminal(STDIN_FILENO, STDOUT_FILENO);
    const int rawModeError = terminal.Start();
    driver::ProgramOutcome outcome;
    {
        LinuxKeyboard keyboard(STDIN_FILENO);
        LinuxConsole console(STDOUT_FILENO);
        if (rawModeError != 0) {
            // The dialogue would echo every key and wait for Enter at each: not the program's.
            const RunTimeError error(kDeviceIOError, "the terminal refused raw mode: " +
                                                         std::string(std::strerror(rawModeError)));
            outcome.exitStatus = driver::ReportStartFailure(console, keyboard, error);
            terminal.Restore();
            return outcome.exitStatus;
        }
        LinuxTones tones;
        LinuxTimer timer;
        LinuxCommandInterpreter interpreter;
        LinuxPrinterDevices printers(DeviceStall());
        outcome = driver::RunProgram(driver::Services{console, keyboard, tones, timer, interpreter,
                                                      printers, CommandTail(argc, argv)});
    }
    terminal.Restore();
    if (outcome.terminationSignal != 0) {
        DieOfSignal(outcome.terminationSignal);
    }
    return outcome.exitStatus;
}
