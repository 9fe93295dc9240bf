#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/run_end.hpp"
#include "platform/linux/core/io.hpp"
#include "platform/linux/process/child_process.hpp"
#include "platform/linux/process/services.hpp"

namespace zybra::linux_platform {

namespace {

// How long the command and what it started have to end after SIGTERM before they are killed.
constexpr auto kGrace = std::chrono::seconds(1);

}  // namespace

// COMSPEC /C COMMAND, or /bin/sh -c COMMAND where COMSPEC names none. The command has the
// terminal and the program's descriptors until it ends, or until a termination signal ends the
// run (and the command's whole process group with it).
void LinuxCommandInterpreter::RunCommand(const std::string& command) {
    const char* comspec = std::getenv("COMSPEC");
    const bool named = comspec != nullptr && *comspec != '\0';
    const std::vector<std::string> argv = {named ? comspec : "/bin/sh", named ? "/C" : "-c",
                                           command};
    try {
        ChildProcess::Spawn(argv, {}, {.startErrors = kInterpreterStartErrors, .grace = kGrace})
            .Wait();
    } catch (RunTimeError& error) {
        if (named) {
            error.HintIfNone("Unset COMSPEC or name a command interpreter in it.");
        }
        throw;
    }
}

}  // namespace zybra::linux_platform
