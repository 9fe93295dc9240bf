// A child process that never outlives the program: waited for with the termination signals in
// view, and, let go before it has ended (a signal, a failure), asked to end, killed after a grace
// and reaped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>

#include "platform/linux/fd.hpp"

namespace zybra::linux_platform {

class ChildProcess {
  public:
    // `group`: the child leads a process group of its own, which is signalled whole. `grace`: how
    // long it has after SIGTERM (to remove what it half wrote) before SIGKILL.
    ChildProcess(pid_t pid, bool group, std::chrono::milliseconds grace);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Its exit status once it has ended, -1 when it did not exit; a termination signal ends the
    // wait with a TerminationSignal, and the child with the destructor.
    int Wait();

  private:
    using Clock = std::chrono::steady_clock;

    // Its wait status once it has ended, without blocking; -1 when there was none to wait for.
    std::optional<int> Reap();
    // Blocks until it may have ended, the signal pipe woke, or `deadline`.
    void Block(std::optional<Clock::time_point> deadline) const;
    int PollTimeout(std::optional<Clock::time_point> deadline) const;
    void End();

    pid_t pid_;  // 0 once reaped
    bool group_;
    std::chrono::milliseconds grace_;
    FileDescriptor exited_;  // readable once it has ended; not open where the kernel has no pidfd
};

}  // namespace zybra::linux_platform
