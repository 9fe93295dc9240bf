// pdf:PATH and png:PATH: the stream is kept and, when the channel closes, handed to
// zybra-render, the helper program, so that cairo is loaded only by runs that render.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <string>

#include "base/run_end.hpp"
#include "platform/linux/devices.hpp"
#include "platform/linux/fd.hpp"
#include "platform/linux/io.hpp"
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
        WriteAll(writeEnd.Get(), stream_, stall_, kWriteErrors);
        writeEnd.Close();
        int status = 0;
        while (waitpid(child, &status, 0) < 0) {
            if (!Interrupted(errno)) {
                return -1;
            }
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
