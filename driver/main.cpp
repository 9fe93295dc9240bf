// ZYBRA: prints a one-page wall calendar of a year on an HP LaserJet-compatible printer.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "base/cp437.hpp"
#include "base/run_end.hpp"
#include "driver/command_line.hpp"
#include "driver/program.hpp"
#include "platform/linux/core/io.hpp"
#include "platform/linux/core/process.hpp"
#include "platform/linux/core/signals.hpp"
#include "platform/linux/process/services.hpp"
#include "platform/linux/sound/tones.hpp"
#include "platform/linux/terminal/console.hpp"
#include "platform/linux/terminal/keyboard.hpp"
#include "platform/linux/terminal/terminal.hpp"
#include "routes/printer_routes.hpp"

namespace {

// The arguments as one command tail, each preceded by a blank, in code page 437, read as piped
// keys are (UTF-8, else each byte as its code page 437 character).
std::string CommandTail(int argc, char** argv) {
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        tail += ' ';
        tail += zybra::Utf8OrCp437ToCp437(argv[i]);
    }
    return tail;
}

// How long a device may take nothing before it has timed out. ZYBRA_TEST_STALL_MS shortens it
// for the fault tests, within 1 ms and the 30 seconds.
std::chrono::milliseconds DeviceStall() {
    constexpr std::chrono::milliseconds kStall = std::chrono::seconds(30);
    return zybra::linux_platform::TestMilliseconds("ZYBRA_TEST_STALL_MS",
                                                   std::chrono::milliseconds(1), kStall)
        .value_or(kStall);
}

// ZYBRA_TEST_END_WAIT_MS shortens the timer's wait (the 2 seconds at the end of a run, after the
// page) for the end-to-end tests that do not test it; the timer never waits longer than its own
// wait.
std::optional<std::chrono::milliseconds> TestEndWait() {
    return zybra::linux_platform::TestMilliseconds(
        "ZYBRA_TEST_END_WAIT_MS", std::chrono::milliseconds(0), std::chrono::milliseconds::max());
}

// The run with the Linux services; the terminal has been started, with `rawModeError` its
// refusal of raw mode (0 for none).
zybra::driver::ProgramOutcome RunOnLinux(zybra::linux_platform::Terminal& terminal,
                                         int rawModeError, const std::string& commandTail) {
    using namespace zybra;
    using namespace zybra::linux_platform;
    using zybra::routes::PrinterPorts;
    const std::chrono::milliseconds stall = DeviceStall();
    LinuxKeyboard keyboard(STDIN_FILENO);
    LinuxConsole console(STDOUT_FILENO, STDERR_FILENO, stall);
    console.KeysTyped(isatty(STDIN_FILENO) == 1);  // piped keys: a log, which gets each change
    if (rawModeError != 0) {
        // The dialogue would echo every key and wait for Enter at each: not the program's.
        const RunTimeError error(kDeviceIOError,
                                 {.target = "the terminal",
                                  .reason = "raw mode refused: " + SystemReason(rawModeError)});
        try {
            return {.exitStatus = driver::ReportStartFailure(console, keyboard, error)};
        } catch (...) {  // a termination signal is still pending, and ends the program
            return {.exitStatus = error.Number()};
        }
    }
    // After a stop, or a change of the window's size: raw mode again, and the screen anew.
    keyboard.OnResume([&terminal, &console] {
        terminal.Resume();
        console.Redraw();
    });
    LinuxTones tones;
    LinuxTimer timer(TestEndWait());
    LinuxCommandInterpreter interpreter;
    PrinterPorts printers(stall);
    return driver::RunProgram(
        driver::Services{console, keyboard, tones, timer, interpreter, printers, commandTail});
}

// --help or --version: the text on standard output, with no terminal set-up, port or dialogue;
// status 0, or 57 (Device I/O error) when standard output cannot take it.
int ShowInfo(zybra::driver::command_line::InfoRequest request) {
    using zybra::driver::command_line::InfoRequest;
    const std::string text = request == InfoRequest::kHelp
                                 ? std::string(zybra::driver::command_line::UsageText())
                                 : std::string("zybra " ZYBRA_VERSION "\n");
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    return std::fflush(stdout) == 0 && written ? 0 : zybra::kDeviceIOError;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zybra;
    using namespace zybra::linux_platform;
    OpenClosedStandardDescriptors();  // before the program makes a descriptor of its own
    const std::string commandTail = CommandTail(argc, argv);
    if (const auto request = driver::command_line::InfoRequested(commandTail);
        request != driver::command_line::InfoRequest::kNone) {
        return ShowInfo(request);
    }
    InstallSignalHandlers();
    Terminal terminal(STDIN_FILENO, STDOUT_FILENO);
    const int rawModeError = terminal.Start();
    const driver::ProgramOutcome outcome = RunOnLinux(terminal, rawModeError, commandTail);
    terminal.Restore();
    // The program ends by a termination signal that ended the run, and by one that arrived
    // while the run was ending, whatever else the end said.
    if (const int signo =
            outcome.terminationSignal != 0 ? outcome.terminationSignal : PendingTermination();
        signo != 0) {
        DieOfSignal(signo);
    }
    return outcome.exitStatus;
}
