#include "platform/linux/child_process.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/signals.hpp"

namespace zybra::linux_platform {

namespace {

// Without a process descriptor (a kernel before 5.3) the end is looked at this often.
constexpr auto kLookAgain = std::chrono::milliseconds(10);

// A descriptor that becomes readable when `pid` ends; -1 where the kernel has none. Through
// syscall(2): Debian 12's <sys/pidfd.h> declares pidfd_open without C linkage.
int OpenPidFd(pid_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

}  // namespace

ChildProcess::ChildProcess(pid_t pid, bool group, std::chrono::milliseconds grace)
    : pid_(pid), group_(group), grace_(grace), exited_(OpenPidFd(pid)) {}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        End();
    }
}

int ChildProcess::Wait() {
    for (;;) {
        ThrowIfTerminated();
        if (const auto status = Reap()) {
            return *status >= 0 && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
        }
        Block(std::nullopt);
    }
}

std::optional<int> ChildProcess::Reap() {
    int status = 0;
    const pid_t reaped = waitpid(pid_, &status, WNOHANG);
    if (reaped == 0 || (reaped < 0 && errno == EINTR)) {
        return std::nullopt;
    }
    pid_ = 0;
    return reaped > 0 ? status : -1;
}

// poll(2)'s timeout: -1 (none) while the process descriptor tells of the end and no deadline
// bounds the wait; a deadline already past is 0, never the -1 that would wait for ever.
int ChildProcess::PollTimeout(std::optional<Clock::time_point> deadline) const {
    if (!deadline) {
        return exited_.IsOpen() ? -1 : static_cast<int>(kLookAgain.count());
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    if (!exited_.IsOpen()) {
        left = std::min(left, kLookAgain);
    }
    return static_cast<int>(std::max<long>(left.count(), 0));
}

void ChildProcess::Block(std::optional<Clock::time_point> deadline) const {
    pollfd fds[2] = {{exited_.Get(), POLLIN, 0}, {SignalWakeFd(), POLLIN, 0}};  // -1: not looked at
    if (poll(fds, 2, PollTimeout(deadline)) > 0 && (fds[1].revents & POLLIN) != 0) {
        DrainSignalWake();
    }
}

// The child is signalled while it is not yet reaped, so its number is no one else's; SIGCONT lets
// a stopped one take SIGTERM.
void ChildProcess::End() {
    const pid_t target = group_ ? -pid_ : pid_;
    kill(target, SIGTERM);
    kill(target, SIGCONT);
    const auto deadline = Clock::now() + grace_;
    while (!Reap() && Clock::now() < deadline) {
        Block(deadline);
    }
    if (pid_ > 0) {
        kill(target, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = 0;
    }
}

}  // namespace zybra::linux_platform
