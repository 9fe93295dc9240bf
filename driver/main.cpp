// ZYBRA: prints a one-page wall calendar of a year on an HP LaserJet-compatible printer.
#include <unistd.h>

#include <string>

#include "driver/program.hpp"
#include "platform/cp437.hpp"
#include "platform/linux_console.hpp"
#include "platform/linux_keyboard.hpp"
#include "platform/linux_services.hpp"
#include "platform/linux_signals.hpp"
#include "platform/linux_tones.hpp"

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

}  // namespace

int main(int argc, char** argv) {
    using namespace zybra;
    using namespace zybra::linux_platform;
    InstallSignalHandlers();
    ProgramOutcome outcome;
    {
        LinuxKeyboard keyboard(STDIN_FILENO);
        LinuxConsole console(STDOUT_FILENO);
        LinuxTones tones;
        LinuxTimer timer;
        LinuxCommandInterpreter interpreter;
        LinuxPrinterDevices printers;
        outcome = RunProgram(Services{console, keyboard, tones, timer, interpreter, printers,
                                      CommandTail(argc, argv)});
    }
    if (outcome.terminationSignal != 0) {
        DieOfSignal(outcome.terminationSignal);
    }
    return outcome.exitStatus;
}
