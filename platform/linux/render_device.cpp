// pdf:PATH and png:PATH: the stream is kept and, when the channel closes, handed to
// zybra-render, the program beside this one, so that cairo is loaded only by runs that render.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "base/run_end.hpp"
#include "platform/linux/devices.hpp"
#include "platform/linux/io.hpp"
#include "platform/linux/signals.hpp"
#include "platform/render_protocol.hpp"

extern char** environ;

namespace zybra::linux_platform {

namespace {

// zybra-render in the folder of this program.
std::string RenderProgram() {
    std::array<char, PATH_MAX> self{};
    // readlink writes no terminator, so the length bounds the string. "/usr/bin/zybra" keeps its
    // first 9 characters, "/usr/bin/"; if the link can't be read, rfind gives npos, npos + 1 wraps
    // to 0, and the bare program name is left.
    const ssize_t length = readlink("/proc/self/exe", self.data(), self.size() - 1);
    std::string path = length > 0 ? std::string(self.data(), static_cast<std::size_t>(length)) : "";
    return path.substr(0, path.rfind('/') + 1) + std::string(render_protocol::kProgramName);
}

// Holds the whole stream in memory: Write only appends, and the child process starts in Render,
// which Close calls for a stream that isn't empty.
class RenderDevice : public PrinterDevice {
  public:
    RenderDevice(std::string path, render_protocol::RenderKind kind, Stall stall,
                 render_protocol::RenderOptions options = {})
        : path_(std::move(path)), kind_(kind), stall_(stall), options_(options) {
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

    // The exit status of zybra-render, fed the stream on its standard input.
    int Render() {
        int pipeFds[2];
        // Close-on-exec keeps the write end out of the child, which would otherwise hold its own
        // input open and never see it end. The copy that dup2 makes on descriptor 0 loses the flag
        // and survives the exec.
        if (pipe2(pipeFds, O_CLOEXEC) != 0) {
            throw RunTimeError(kOutOfMemory);
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
        // Both outputs are discarded, so the exit status is all that the child reports back.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);  // Ctrl+C is not for it
        posix_spawnattr_setpgroup(&attributes, 0);

        std::string program = RenderProgram();
        std::string input(render_protocol::kStandardInput);
        // The route, not the file name, chooses the kind.
        std::string output = render_protocol::OutputArgument(kind_, path_);
        std::vector<std::string> options = render_protocol::OptionArguments(options_);
        // argv points into these strings, so they must stay alive and unchanged until posix_spawn
        // returns.
        std::vector<char*> argv = {program.data(), input.data(), output.data()};
        for (std::string& option : options) {
            argv.push_back(option.data());
        }
        argv.push_back(nullptr);
        pid_t child = 0;
        // posix_spawn returns the error number itself and doesn't set errno for it.
        const int error =
            posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        // With the parent's copy of the read end gone, a child that exits early makes the write
        // fail instead of leaving it to fill a pipe that nobody reads.
        close(pipeFds[0]);
        if (error != 0) {
            close(pipeFds[1]);
            throw RunTimeError(error == ENOENT ? kFileNotFound : kDeviceFault);
        }
        try {
            WriteAll(pipeFds[1], stream_, stall_);
        } catch (...) {
            close(pipeFds[1]);
            throw;
        }
        // Must come before waitpid: the close ends the child's input, and a child still reading
        // towards that end would never exit while the parent waits for it.
        close(pipeFds[1]);
        int status = 0;
        while (waitpid(child, &status, 0) < 0) {
            if (errno != EINTR) {
                return -1;
            }
            // The handlers are installed without SA_RESTART, so a signal interrupts the wait. A
            // termination signal leaves by exception here; after any other the wait resumes.
            ThrowIfTerminated();
        }
        // A child killed by a signal has no exit status and gives -1, which both callers treat
        // like any nonzero status.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    std::string path_;
    render_protocol::RenderKind kind_;
    Stall stall_;
    render_protocol::RenderOptions options_;
    std::string stream_;
};

}  // namespace

std::unique_ptr<PrinterDevice> OpenPdfDevice(const std::string& path, Stall stall) {
    return std::make_unique<RenderDevice>(path, render_protocol::RenderKind::kPdf, stall);
}

std::unique_ptr<PrinterDevice> OpenPngDevice(const std::string& path, Stall stall) {
    return std::make_unique<RenderDevice>(path, render_protocol::RenderKind::kPng, stall);
}

void RenderToFile(std::string_view stream, render_protocol::RenderKind kind,
                  const std::string& path, const render_protocol::RenderOptions& options,
                  Stall stall) {
    RenderDevice renderer(path, kind, stall, options);
    renderer.Write(stream);
    // Calls Render directly, not Close, so an empty stream is rendered too and a failure is raised
    // here.
    if (renderer.Render() != 0) {
        throw RunTimeError(kDeviceFault);
    }
}

}  // namespace zybra::linux_platform
