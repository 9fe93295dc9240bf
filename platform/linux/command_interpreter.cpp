#include <spawn.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/run_end.hpp"
#include "platform/linux/child_process.hpp"
#include "platform/linux/io.hpp"
#include "platform/linux/services.hpp"

extern char** environ;

namespace zybra::linux_platform {

namespace {

// How long the command has to end after SIGTERM before it is killed.
constexpr auto kGrace = std::chrono::seconds(1);

}  // namespace

void LinuxCommandInterpreter::RunCommand(const std::string& command) {
    const char* comspec = std::getenv("COMSPEC");
    const bool named = comspec != nullptr && *comspec != '\0';
    std::string program = named ? comspec : "/bin/sh";
    std::string option = named ? "/C" : "-c";
    std::string text = command;
    std::vector<char*> argv{program.data(), option.data(), text.data(), nullptr};

    pid_t child = 0;
    const int error = posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (error != 0) {
        throw RunTimeError(
            error == ENOMEM || error == EAGAIN ? kOutOfMemory : kOpenErrors.ErrorFor(error),
            WithHint(FailedOn(program, error),
                     named ? "Unset COMSPEC or name a command interpreter in it." : ""));
    }
    // The command has the terminal until it ends, or until a termination signal ends the run (and
    // the command with it).
    ChildProcess interpreter(child, false, kGrace);
    interpreter.Wait();
}

}  // namespace zybra::linux_platform
