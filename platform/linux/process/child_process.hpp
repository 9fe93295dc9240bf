// A child process that never outlives the program: started in one place (posix_spawn, with its
// actions and attributes owned), waited for with the termination signals in view and, let go
// before it has ended (a signal, a failure), asked to end, killed after a grace and reaped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/linux/core/fd.hpp"
#include "platform/linux/core/io.hpp"

namespace zybra::linux_platform {

// One of the child's descriptors set up from one of the program's: `from` becomes its `to`.
struct Redirection {
    int to;    // the child's descriptor: STDIN_FILENO, STDOUT_FILENO, …
    int from;  // the program's descriptor, or kNullDevice
};
inline constexpr int kNullDevice = -1;  // /dev/null, opened for reading and writing

// How a child is started and ended.
struct ChildSettings {
    // The folder it starts in, held open by the program; -1: the program's own.
    int folder = -1;
    // What each errno of a failed start means: the start's RunTimeError names the program.
    const ErrnoTable& startErrors;
    // How long it has after SIGTERM (to remove what it half wrote) before SIGKILL.
    std::chrono::milliseconds grace = std::chrono::seconds(1);
};

class ChildProcess {
  public:
    // Starts argv[0] with the arguments after it, the program's environment and its descriptors
    // but for `redirections` (each opened without FD_CLOEXEC in the child only). A name without a
    // slash is looked for in the absolute folders of PATH, never in the current folder. The child
    // leads a session and a process group of its own, which is signalled whole; the terminal,
    // which is not its controlling terminal, never stops it. It starts with no signal blocked.
    // Raises the RunTimeError that `settings.startErrors` gives a failed start.
    static ChildProcess Spawn(const std::vector<std::string>& argv,
                              std::span<const Redirection> redirections,
                              const ChildSettings& settings);

    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Its exit status once it has ended, -1 when it did not exit; a termination signal ends the
    // wait with a TerminationSignal, and the child with the destructor.
    int Wait();

  private:
    using Clock = std::chrono::steady_clock;

    ChildProcess(pid_t pid, std::chrono::milliseconds grace);

    // Its wait status once it has ended, without blocking; -1 when there was none to wait for.
    std::optional<int> Reap();
    // Blocks until it may have ended, the signal pipe woke, or `deadline`.
    void Block(std::optional<Clock::time_point> deadline) const;
    int PollTimeout(std::optional<Clock::time_point> deadline) const;
    // Whether any process of its group is left (a grandchild of the program's, say).
    bool GroupLeft() const;
    void End();

    pid_t pid_;    // 0 once reaped
    pid_t group_;  // its process group, which outlives it while a member is left
    std::chrono::milliseconds grace_;
    FileDescriptor exited_;  // readable once it has ended; not open where the kernel has no pidfd
};

}  // namespace zybra::linux_platform
