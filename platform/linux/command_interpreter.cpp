#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/run_end.hpp"
#include "platform/linux/io.hpp"
#include "platform/linux/services.hpp"

extern char** environ;

namespace zybra::linux_platform {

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
            FailedOn(program, error),
            named ? "Unset COMSPEC or name a command interpreter in it." : "");
    }
    // The command has the terminal until it ends, whatever signal arrives meanwhile; a termination
    // signal ends the run at its next step.
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace zybra::linux_platform
