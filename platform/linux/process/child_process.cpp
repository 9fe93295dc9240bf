#include "platform/linux/process/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "base/run_end.hpp"
#include "platform/linux/core/signals.hpp"
#include "platform/linux/core/system_calls.hpp"

extern char** environ;

namespace zybra::linux_platform {

namespace {

// Without a process descriptor (a kernel before 5.3) the end is looked at this often; and so is
// what is left of a process group once its leader has ended.
constexpr auto kLookAgain = std::chrono::milliseconds(10);

// Where a program named without a slash is looked for when PATH is unset, as execvp looks.
constexpr std::string_view kDefaultPath = "/bin:/usr/bin";

// A descriptor that becomes readable when `pid` ends; -1 where the kernel has none. Through
// syscall(2): Debian 12's <sys/pidfd.h> declares pidfd_open without C linkage.
int OpenPidFd(pid_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// Raises the RunTimeError of a start that failed with `error` (0: none).
class StartCheck {
  public:
    StartCheck(const std::string& program, const ErrnoTable& errors)
        : program_(program), errors_(errors) {}
    void operator()(int error) const {
        if (error != 0) {
            throw RunTimeError(errors_.ErrorFor(error), FailedOn(program_, error));
        }
    }

  private:
    const std::string& program_;
    const ErrnoTable& errors_;
};

// The file actions of one start, destroyed with their owner on every way out once made.
class FileActions {
  public:
    explicit FileActions(const StartCheck& check) {
        check(posix_spawn_file_actions_init(&actions_));
    }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    int Redirect(const Redirection& redirection) {
        return redirection.from == kNullDevice
                   ? posix_spawn_file_actions_addopen(&actions_, redirection.to, "/dev/null",
                                                      O_RDWR, 0)
                   : posix_spawn_file_actions_adddup2(&actions_, redirection.from, redirection.to);
    }
    int StartIn(int folder) { return posix_spawn_file_actions_addfchdir_np(&actions_, folder); }
    const posix_spawn_file_actions_t* Get() const { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

// The attributes of one start: a session, and so a process group, of the child's own, and no
// signal blocked. Outside the program's session the terminal is no controlling terminal of the
// child's, whose job control would stop it (the program's group keeps the terminal): it reads and
// writes the terminal through the descriptors it has, as a foreground command does.
class SpawnAttributes {
  public:
    explicit SpawnAttributes(const StartCheck& check) {
        check(posix_spawnattr_init(&attributes_));
        sigset_t none;
        sigemptyset(&none);
        try {
            check(posix_spawnattr_setflags(&attributes_,
                                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK));
            check(posix_spawnattr_setsigmask(&attributes_, &none));
        } catch (...) {
            posix_spawnattr_destroy(&attributes_);
            throw;
        }
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    const posix_spawnattr_t* Get() const { return &attributes_; }

  private:
    posix_spawnattr_t attributes_;
};

// The file a program name means: a name with a slash as it is; else the first executable file of
// that name in the absolute folders of PATH. An empty or relative folder there ("", ".") would be
// the current one, where anyone who can write it could put a program of that name, so it is
// passed over. "" when there is none.
std::string ProgramFile(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const char* setting = std::getenv("PATH");
    std::string_view folders = setting != nullptr ? setting : kDefaultPath;
    while (!folders.empty()) {
        const std::size_t colon = std::min(folders.find(':'), folders.size());
        const std::string_view folder = folders.substr(0, colon);
        folders.remove_prefix(std::min(colon + 1, folders.size()));
        if (!folder.starts_with('/')) {
            continue;
        }
        std::string file = std::string(folder) + "/" + name;
        if (System().Access(file.c_str(), X_OK) == 0) {
            return file;
        }
    }
    return "";
}

}  // namespace

ChildProcess ChildProcess::Spawn(const std::vector<std::string>& argv,
                                 std::span<const Redirection> redirections,
                                 const ChildSettings& settings) {
    const StartCheck check(argv.front(), settings.startErrors);
    const std::string program = ProgramFile(argv.front());
    check(program.empty() ? ENOENT : 0);
    FileActions actions(check);
    for (const Redirection& redirection : redirections) {
        check(actions.Redirect(redirection));
    }
    if (settings.folder >= 0) {
        check(actions.StartIn(settings.folder));
    }
    const SpawnAttributes attributes(check);
    std::vector<std::string> arguments = argv;  // posix_spawn takes them as char*
    std::vector<char*> pointers;
    for (std::string& argument : arguments) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    pid_t pid = 0;
    check(System().Spawn(&pid, program.c_str(), actions.Get(), attributes.Get(), pointers.data(),
                         environ));
    return ChildProcess(pid, settings.grace);
}

ChildProcess::ChildProcess(pid_t pid, std::chrono::milliseconds grace)
    : pid_(pid), group_(pid), grace_(grace), exited_(OpenPidFd(pid)) {}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 || GroupLeft()) {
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
    const pid_t reaped = System().WaitForChild(pid_, &status, WNOHANG);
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
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - System().Now());
    if (!exited_.IsOpen()) {
        left = std::min(left, kLookAgain);
    }
    return static_cast<int>(std::max<long>(left.count(), 0));
}

void ChildProcess::Block(std::optional<Clock::time_point> deadline) const {
    pollfd fds[2] = {{exited_.Get(), POLLIN, 0}, {SignalWakeFd(), POLLIN, 0}};  // -1: not looked at
    if (System().Poll(fds, 2, PollTimeout(deadline)) > 0 && (fds[1].revents & POLLIN) != 0) {
        DrainSignalWake();
    }
}

// The group's number stays its own while a member is left, so signalling it reaches no one else.
bool ChildProcess::GroupLeft() const {
    return System().Kill(-group_, 0) == 0;
}

// The whole group is signalled, the child while it is not yet reaped (so that its number is no
// one else's), and whatever is left of the group at the end of the grace is killed: a grandchild
// that ignores SIGTERM does not survive. SIGCONT lets a stopped member take SIGTERM.
void ChildProcess::End() {
    SystemCalls& system = System();
    system.Kill(-group_, SIGTERM);
    system.Kill(-group_, SIGCONT);
    const auto deadline = system.Now() + grace_;
    while (pid_ > 0 && !Reap() && system.Now() < deadline) {
        Block(deadline);
    }
    while (pid_ == 0 && GroupLeft() && system.Now() < deadline) {
        system.Sleep(kLookAgain);
    }
    if (pid_ > 0 || GroupLeft()) {
        system.Kill(-group_, SIGKILL);
    }
    if (pid_ > 0) {
        int status = 0;
        while (system.WaitForChild(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = 0;
    }
}

}  // namespace zybra::linux_platform
