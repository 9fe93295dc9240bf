// pdf:PATH and png:PATH: the stream is kept and, when the channel closes, handed to
// zybra-render, the helper program, so that cairo is loaded only by runs that render.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <optional>
#include <string>

#include "base/run_end.hpp"
#include "platform/linux/devices.hpp"
#include "platform/linux/fd.hpp"
#include "platform/linux/io.hpp"
#include "platform/linux/signals.hpp"
#include "platform/render_protocol.hpp"

extern char** environ;

namespace zybra::linux_platform {

namespace {

// The folder of the running program; "" when /proc/self/exe cannot be read.
std::string ProgramFolder() {
    std::array<char, PATH_MAX> self{};
    const ssize_t length = readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (length <= 0) {
        return "";
    }
    const std::string path(self.data(), static_cast<std::size_t>(length));
    return path.substr(0, path.rfind('/') + 1);
}

// How long zybra-render has, once asked to end, to remove its temporary file before it is killed.
constexpr auto kRendererGrace = std::chrono::milliseconds(500);
// How often the end of zybra-render is looked at where the kernel gives no descriptor for it.
constexpr int kExitPollMs = 10;

// A descriptor that becomes readable when `pid` ends; -1 where the kernel has none. Debian 12's
// <sys/pidfd.h> declares pidfd_open without C linkage, so the call is made directly.
int OpenPidFd(pid_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// zybra-render while it runs, in its own process group. Released before it has been waited for
// (a termination signal, a failed write), it is asked to end, killed after a short grace and
// reaped, so that it never outlives the program nor writes its file after it.
class RendererProcess {
  public:
    explicit RendererProcess(pid_t pid) : pid_(pid), exited_(OpenPidFd(pid)) {}
    ~RendererProcess() {
        if (pid_ > 0) {
            End();
        }
    }
    RendererProcess(const RendererProcess&) = delete;
    RendererProcess& operator=(const RendererProcess&) = delete;

    // Its exit status, -1 when it did not exit; a termination signal ends the wait and the run.
    int Wait() {
        for (;;) {
            ThrowIfTerminated();
            if (const auto status = Reap()) {
                return *status != kLost && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
            }
            pollfd fds[2] = {{SignalWakeFd(), POLLIN, 0}, {exited_.Get(), POLLIN, 0}};
            if (poll(fds, 2, exited_.Get() >= 0 ? -1 : kExitPollMs) > 0 &&
                (fds[0].revents & POLLIN) != 0) {
                DrainSignalWake();
            }
        }
    }

  private:
    // Its wait status once it has ended, without blocking; kLost when waitpid fails.
    static constexpr int kLost = -1;
    std::optional<int> Reap() {
        int status = 0;
        const pid_t reaped = waitpid(pid_, &status, WNOHANG);
        if (reaped == 0 || (reaped < 0 && errno == EINTR)) {
            return std::nullopt;
        }
        const int ended = reaped == pid_ ? status : kLost;
        pid_ = 0;
        return ended;
    }

    // The whole group is signalled while the renderer is not yet reaped, so its number is not
    // anyone else's; SIGCONT lets a stopped one take SIGTERM.
    void End() {
        kill(-pid_, SIGTERM);
        kill(-pid_, SIGCONT);
        const auto deadline = std::chrono::steady_clock::now() + kRendererGrace;
        while (!Reap() && std::chrono::steady_clock::now() < deadline) {
            pollfd exited{exited_.Get(), POLLIN, 0};
            poll(&exited, 1, kExitPollMs);
        }
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            pid_ = 0;
        }
    }

    pid_t pid_;
    FileDescriptor exited_;  // readable once it has ended; -1 where the kernel has no pidfd
};

class RenderDevice : public PrinterDevice {
  public:
    RenderDevice(std::string path, render_protocol::RenderKind kind, Stall stall)
        : path_(std::move(path)), kind_(kind), stall_(stall) {
        CheckFileCanBeMade(path_);
    }

    void Write(std::string_view bytes) override { stream_ += bytes; }

    // A run that printed nothing writes nothing; zybra-render leaves no file when it fails.
    void Close() override {
        if (stream_.empty()) {
            return;
        }
        if (Render() != 0) {
            throw RunTimeError(kDeviceFault);
        }
    }

  private:
    // The exit status of zybra-render, fed the stream on its standard input.
    int Render() {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            throw RunTimeError(kOutOfMemory);
        }
        FileDescriptor readEnd(ends[0]);
        FileDescriptor writeEnd(ends[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, readEnd.Get(), STDIN_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);  // Ctrl+C is not for it
        posix_spawnattr_setpgroup(&attributes, 0);

        std::string program = RenderProgramBeside(ProgramFolder());
        std::string input(render_protocol::kStandardInput);
        // The route, not the file name, chooses the kind.
        std::string output = render_protocol::OutputArgument(kind_, path_);
        char* argv[] = {program.data(), input.data(), output.data(), nullptr};
        pid_t child = 0;
        const int error =
            posix_spawn(&child, program.c_str(), &actions, &attributes, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        readEnd.Close();  // the child has its own; its end of input is the write end's close
        if (error != 0) {
            throw RunTimeError(error == ENOENT ? kFileNotFound : kDeviceFault);
        }
        RendererProcess renderer(child);
        WriteAll(writeEnd.Get(), stream_, stall_, kWriteErrors);
        writeEnd.Close();
        return renderer.Wait();
    }

    std::string path_;
    render_protocol::RenderKind kind_;
    Stall stall_;
    std::string stream_;
};

}  // namespace

std::string RenderProgramBeside(const std::string& programFolder) {
    const std::string name(render_protocol::kProgramName);
    if (!programFolder.empty()) {
        const std::string beside = programFolder + (programFolder.ends_with('/') ? "" : "/") + name;
        if (access(beside.c_str(), X_OK) == 0) {
            return beside;
        }
    }
    return std::string(ZYBRA_RENDER_DIR) + "/" + name;
}

std::unique_ptr<PrinterDevice> OpenPdfDevice(const std::string& path, Stall stall) {
    return std::make_unique<RenderDevice>(path, render_protocol::RenderKind::kPdf, stall);
}

std::unique_ptr<PrinterDevice> OpenPngDevice(const std::string& path, Stall stall) {
    return std::make_unique<RenderDevice>(path, render_protocol::RenderKind::kPng, stall);
}

}  // namespace zybra::linux_platform
