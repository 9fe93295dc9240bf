#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <vector>

#include "base/run_end.hpp"
#include "platform/linux/fd.hpp"
#include "platform/linux/io.hpp"
#include "platform/linux/services.hpp"
#include "platform/linux/signals.hpp"

extern char** environ;

namespace zybra::linux_platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long the command has to end after SIGTERM before it is killed.
constexpr auto kGrace = std::chrono::seconds(1);

// Without a process descriptor (a kernel before 5.3) the wait looks this often.
constexpr auto kLookAgain = std::chrono::milliseconds(50);

// Whether `child` has ended; it is reaped then.
bool Reaped(pid_t child) {
    for (;;) {
        int status = 0;
        const pid_t got = waitpid(child, &status, WNOHANG);
        if (got != -1 || errno != EINTR) {
            return got != 0;  // ended, or nothing left to wait for (ECHILD)
        }
    }
}

// Waits until `child` ends (true), until `deadline` or, when `untilTerminated`, until a
// termination signal has arrived (false). `pidfd` is readable once the child has ended; -1 for
// none.
bool AwaitEnd(pid_t child, int pidfd, std::optional<Clock::time_point> deadline,
              bool untilTerminated) {
    for (;;) {
        if (Reaped(child)) {
            return true;
        }
        if (untilTerminated && PendingTermination() != 0) {
            return false;
        }
        auto timeout = pidfd >= 0 ? std::chrono::milliseconds(-1) : kLookAgain;
        if (deadline) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) {
                return false;
            }
            timeout = timeout.count() < 0 ? left : std::min(timeout, left);
        }
        pollfd fds[2] = {{pidfd, POLLIN, 0}, {SignalWakeFd(), POLLIN, 0}};  // -1: not looked at
        if (poll(fds, 2, static_cast<int>(timeout.count())) > 0 && (fds[1].revents & POLLIN) != 0) {
            DrainSignalWake();
        }
    }
}

// A command still running when the program is to end by a signal: asked to end, then killed
// after a short grace, and reaped either way.
void EndCommand(pid_t child, int pidfd) {
    kill(child, SIGTERM);
    if (!AwaitEnd(child, pidfd, Clock::now() + kGrace, false)) {
        kill(child, SIGKILL);
        AwaitEnd(child, pidfd, std::nullopt, false);
    }
}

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
            FailedOn(program, error),
            named ? "Unset COMSPEC or name a command interpreter in it." : "");
    }
    // The command has the terminal until it ends, or until a termination signal ends the run.
    // Through syscall(2): the C library's own declaration is not usable from C++ everywhere yet.
    const FileDescriptor pidfd(static_cast<int>(syscall(SYS_pidfd_open, child, 0)));
    if (!AwaitEnd(child, pidfd.Get(), std::nullopt, true)) {
        EndCommand(child, pidfd.Get());
        ThrowIfTerminated();
    }
}

}  // namespace zybra::linux_platform
