// pdf:PATH and png:PATH: the stream is kept and, when the channel closes, handed to
// zybra-render, the helper program, so that cairo is loaded only by runs that render.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/run_end.hpp"
#include "platform/linux/child_process.hpp"
#include "platform/linux/fd.hpp"
#include "platform/linux/io.hpp"
#include "platform/linux/output_file.hpp"
#include "platform/render_protocol.hpp"
#include "routes/devices.hpp"

extern char** environ;

namespace zybra::routes {

using namespace linux_platform;  // the operating system's services, which every route uses
using platform::PrinterDevice;

namespace {

// The most of zybra-render's standard error that is kept; its first line is the report.
constexpr std::size_t kLongestReport = 4096;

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

// Letter and A4 are the papers zybra-render draws on; anything else in ZYBRA_PAPER is a mistake
// told now rather than a silent fallback to the system's paper.
void CheckPaperSetting() {
    const char* setting = std::getenv("ZYBRA_PAPER");
    if (setting == nullptr || *setting == '\0') {
        return;
    }
    if (render_protocol::PaperNamed(setting)) {
        return;
    }
    throw RunTimeError(kIllegalFunctionCall,
                       {.target = "ZYBRA_PAPER=" + std::string(setting),
                        .reason = "no such paper",
                        .hint = "Set ZYBRA_PAPER to letter or a4, or leave it unset."});
}

// The zybra-render to run; raises when there is none.
std::string FindRenderer() {
    std::string program = RenderProgramBeside(ProgramFolder());
    if (access(program.c_str(), X_OK) != 0) {
        throw RunTimeError(kDeviceUnavailable,
                           {.target = std::string(ZYBRA_RENDER_DIR) + "/" +
                                      std::string(render_protocol::kProgramName),
                            .reason = "no such program",
                            .hint = "Install it there or beside zybra, or choose another route; "
                                    "see zybra(1)."});
    }
    return program;
}

// What zybra-render says on its standard error, until it closes it; read to the end, so that it
// never waits on a full pipe, and kept up to a bound.
std::string ReadReport(FileDescriptor& fd) {
    std::string said;
    ReadToEnd(fd.Get(), said, kLongestReport);
    return said;
}

// A pipe whose two ends close with their owners.
struct Pipe {
    FileDescriptor readEnd;
    FileDescriptor writeEnd;
};
Pipe MakePipe(std::string_view purpose) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        const int error = errno;
        throw RunTimeError(kOutOfMemory, FailedOn(purpose, error));
    }
    return {FileDescriptor(ends[0]), FileDescriptor(ends[1])};
}

// How long zybra-render has, once asked to end, to remove its temporary file before it is killed.
constexpr auto kRendererGrace = std::chrono::milliseconds(500);

class RenderDevice : public PrinterDevice {
  public:
    // Everything the render needs is checked now, before the year is asked: the paper, the
    // output's path, and the renderer.
    RenderDevice(std::string path, render_protocol::RenderKind kind, Stall stall,
                 render_protocol::RenderOptions options = {})
        : path_(std::move(path)), kind_(kind), stall_(stall), options_(options) {
        options_.reportFields = true;  // its failure comes back as facts, not as text
        CheckPaperSetting();
        target_ = CheckOutputTarget(path_);
        program_ = FindRenderer();
    }

    void Write(std::string_view bytes) override { stream_ += bytes; }

    // A run that printed nothing writes nothing; zybra-render leaves no file when it fails.
    platform::Delivery Close(platform::JobProgress& /*progress*/) override {
        if (!stream_.empty()) {
            Render();
        }
        return platform::Delivery::kOnPaper;
    }

  private:
    // Feeds the stream to zybra-render on its standard input; raises, with the facts it gave,
    // when it fails.
    void Render() {
        Pipe input = MakePipe("the pipe to zybra-render");
        Pipe report = MakePipe("the pipe from zybra-render");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input.readEnd.Get(), STDIN_FILENO);
        // The output as it was checked: its held folder, or the stream itself.
        FileDescriptor stream;
        std::string output;
        if (target_.how == OutputTarget::How::kReplace) {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addfchdir_np(&actions, target_.folder.Get());
            // The route, not the file name, chooses the kind.
            output = render_protocol::OutputArgument(kind_, target_.name);
        } else {
            stream = OpenStream(target_, path_);
            posix_spawn_file_actions_adddup2(&actions, stream.Get(), STDOUT_FILENO);
            output = render_protocol::StandardOutputArgument(kind_);
        }
        posix_spawn_file_actions_adddup2(&actions, report.writeEnd.Get(), STDERR_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);  // Ctrl+C is not for it
        posix_spawnattr_setpgroup(&attributes, 0);

        std::string input_argument(render_protocol::kStandardInput);
        std::vector<std::string> options = render_protocol::OptionArguments(options_);
        std::vector<char*> argv = {program_.data(), input_argument.data(), output.data()};
        for (std::string& option : options) {
            argv.push_back(option.data());
        }
        argv.push_back(nullptr);
        pid_t child = 0;
        const int error =
            posix_spawn(&child, program_.c_str(), &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        input.readEnd.Close();  // the child has its own; its end of input is the write end's close
        report.writeEnd.Close();
        stream.Close();
        if (error != 0) {
            throw RunTimeError(error == ENOENT ? kDeviceUnavailable : kDeviceFault,
                               FailedOn(program_, error));
        }
        // In its own process group: it never outlives the program nor writes its file after it.
        ChildProcess renderer(child, true, kRendererGrace);
        // A renderer that gives up early closes its input: what it said tells why.
        std::optional<RunTimeError> feedError;
        try {
            WriteAll(input.writeEnd.Get(), stream_, stall_, kWriteErrors, program_);
        } catch (const RunTimeError& failure) {
            feedError = failure;
        }
        input.writeEnd.Close();
        const std::string said = ReadReport(report.readEnd);
        const int status = renderer.Wait();
        if (status == 0 && !feedError) {
            return;
        }
        if (status != 0) {
            throw RunTimeError(kDeviceFault, WhatFailed(said, status));
        }
        throw *feedError;
    }

    // zybra-render's own facts where it gave them, else its name and how it ended.
    ErrorFacts WhatFailed(const std::string& said, int status) const {
        if (const auto failure = render_protocol::ParseFailureFields(said)) {
            return {.target = failure->target.empty() ? std::string(render_protocol::kProgramName)
                                                      : failure->target,
                    .reason = failure->reason};
        }
        return {.target = program_,
                .reason = status > 0 ? "failed with status " + std::to_string(status)
                                     : "ended without a result"};
    }

  private:
    std::string path_;
    OutputTarget target_;  // the output as checked at open, its folder or stream held since
    render_protocol::RenderKind kind_;
    Stall stall_;
    std::string program_;
    render_protocol::RenderOptions options_;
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

std::string TemporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

void CheckDrawnPageRoute() {
    CheckPaperSetting();
    const std::string folder = TemporaryFolder();
    try {
        CheckOutputTarget(folder + "/" + std::string(kScratchTemplate));  // never there
    } catch (const RunTimeError& error) {
        throw RunTimeError(
            error.Number(),
            {.target = "the temporary folder " + folder,
             .reason = error.Number() == kPathNotFound       ? "no such folder"
                       : error.Number() == kPermissionDenied ? "it takes no files"
                                                             : error.Reason(),
             .hint = "Set TMPDIR to a folder that may be written, or leave it unset."});
    }
    FindRenderer();
}

void RenderToFile(std::string_view stream, render_protocol::RenderKind kind,
                  const std::string& path, const render_protocol::RenderOptions& options,
                  Stall stall) {
    RenderDevice renderer(path, kind, stall, options);
    renderer.Write(stream);
    platform::NoProgress quiet;
    renderer.Close(quiet);
}

}  // namespace zybra::routes
