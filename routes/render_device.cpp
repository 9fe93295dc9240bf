// pdf:PATH and png:PATH, and the pages drawn for printers: the stream is kept and, when the
// channel closes, handed to zybra-render, the helper program, so that cairo is loaded only by runs
// that render. zybra-render writes a file into the folder the route has held since the open, or
// the document to a pipe that the route reads.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/run_end.hpp"
#include "platform/linux/core/fd.hpp"
#include "platform/linux/core/io.hpp"
#include "platform/linux/core/process.hpp"
#include "platform/linux/core/signals.hpp"
#include "platform/linux/core/system_calls.hpp"
#include "platform/linux/files/output_file.hpp"
#include "platform/linux/process/child_process.hpp"
#include "platform/render_protocol.hpp"
#include "routes/devices.hpp"

namespace zybra::routes {

using linux_platform::CheckOutputTarget;
using linux_platform::ChildProcess;
using linux_platform::DrainSignalWake;
using linux_platform::FailedOn;
using linux_platform::FileDescriptor;
using linux_platform::HelperProgram;
using linux_platform::Interrupted;
using linux_platform::kNullDevice;
using linux_platform::kRendererStartErrors;
using linux_platform::kWriteErrors;
using linux_platform::OutputFile;
using linux_platform::OutputTarget;
using linux_platform::ProgramFolder;
using linux_platform::Redirection;
using linux_platform::ReopenForWriting;
using linux_platform::SignalWakeFd;
using linux_platform::SpanText;
using linux_platform::System;
using linux_platform::ThrowIfTerminated;
using linux_platform::WriteAll;

using platform::PrinterDevice;

namespace {

// The most of zybra-render's standard error that is kept: its end, where its failure is.
constexpr std::size_t kLongestReport = 4096;

// How long zybra-render has, once asked to end, to go before it is killed.
constexpr auto kRendererGrace = std::chrono::milliseconds(500);

}  // namespace

std::optional<render_protocol::PaperChoice> PaperSettingNow() {
    const char* setting = std::getenv("ZYBRA_PAPER");
    if (setting == nullptr || *setting == '\0') {
        return std::nullopt;
    }
    if (const auto paper = render_protocol::PaperNamed(setting)) {
        return paper;
    }
    throw RunTimeError(kIllegalFunctionCall,
                       {.target = "ZYBRA_PAPER=" + std::string(setting),
                        .reason = "no such paper",
                        .hint = "Set ZYBRA_PAPER to letter or a4, or leave it unset."});
}

namespace {

// The zybra-render to run; raises when there is none.
std::string FindRenderer() {
    std::string program = RenderProgramBeside(ProgramFolder());
    if (System().Access(program.c_str(), X_OK) != 0) {
        throw RunTimeError(kDeviceUnavailable,
                           {.target = std::string(ZYBRA_HELPER_DIR) + "/" +
                                      std::string(render_protocol::kProgramName),
                            .reason = "no such program",
                            .hint = "Install it there or beside zybra, or choose another route; "
                                    "see zybra(1)."});
    }
    return program;
}

// A pipe whose two ends close with their owners.
struct Pipe {
    FileDescriptor readEnd;
    FileDescriptor writeEnd;
};
Pipe MakePipe(std::string_view purpose) {
    int ends[2];
    if (System().Pipe(ends, O_CLOEXEC) != 0) {
        const int error = errno;
        throw RunTimeError(kOutOfMemory, FailedOn(purpose, error));
    }
    return {FileDescriptor(ends[0]), FileDescriptor(ends[1])};
}

// One render: what zybra-render is given, and where its document goes.
struct RenderJob {
    std::string program;
    std::string output;  // the output argument: "pdf:NAME" in `folder`, or "pdf:-"
    render_protocol::RenderOptions options{};
    int folder = -1;          // the held folder it starts in; -1: the program's own
    bool takeOutput = false;  // its standard output is the document, which the route reads
    Stall stall{};            // how long it may give nothing while the document is read
};

// What zybra-render wrote on its standard output (when taken) and its standard error.
struct Said {
    std::string document;
    std::string report;  // its last kLongestReport bytes
};

// Reads the document and the report together, so that neither pipe fills while the other is
// waited on, until zybra-render has closed both. The document is bounded by kMostDrawnDocument
// and, when `stall` is given, each part of it by the stall; a termination signal ends the wait.
class SaidReader {
  public:
    SaidReader(const RenderJob& job, int document, int report)
        : job_(job),
          fds_{{{document, POLLIN, 0}, {report, POLLIN, 0}, {SignalWakeFd(), POLLIN, 0}}} {}

    Said ReadToEnd() {
        std::optional<Clock::time_point> deadline = Deadline();
        while (fds_[0].fd >= 0 || fds_[1].fd >= 0) {
            ThrowIfTerminated();
            const int ready = System().Poll(fds_.data(), fds_.size(), TimeoutUntil(deadline));
            if (ready < 0 && !Interrupted(errno)) {
                throw RunTimeError(kDeviceIOError, FailedOn(job_.program, errno));
            }
            if (ready <= 0) {
                continue;  // interrupted, or the stall's deadline looked at again
            }
            if ((fds_[2].revents & POLLIN) != 0) {
                DrainSignalWake();
            }
            if (fds_[0].revents != 0 && TakeDocumentPart()) {
                deadline = Deadline();
            }
            if (fds_[1].revents != 0) {
                TakeReportPart();
            }
        }
        return std::move(said_);
    }

  private:
    using Clock = std::chrono::steady_clock;

    std::optional<Clock::time_point> Deadline() const {
        return job_.takeOutput ? std::optional(System().Now() + job_.stall) : std::nullopt;
    }

    int TimeoutUntil(std::optional<Clock::time_point> deadline) const {
        if (!deadline) {
            return -1;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - System().Now());
        if (left.count() <= 0) {
            throw RunTimeError(
                kDeviceTimeout,
                {.target = job_.program, .reason = "it gave nothing for " + SpanText(job_.stall)});
        }
        return static_cast<int>(left.count());
    }

    // What the pipe has now; empty at its end or after a failed read, when it is looked at no
    // more, and after an interruption.
    std::string_view ReadSome(pollfd& pipe) {
        const ssize_t got = System().Read(pipe.fd, buffer_.data(), buffer_.size());
        if (got < 0 && Interrupted(errno)) {
            return {};
        }
        if (got <= 0) {
            pipe.fd = -1;
            return {};
        }
        return {buffer_.data(), static_cast<std::size_t>(got)};
    }

    // True when the document grew.
    bool TakeDocumentPart() {
        const std::string_view part = ReadSome(fds_[0]);
        if (said_.document.size() + part.size() > kMostDrawnDocument) {
            static_assert(kMostDrawnDocument == 64 << 20, "the reason states the bound");
            throw RunTimeError(kDeviceFault, {.target = job_.program,
                                              .reason = "its document is more than 64 MiB"});
        }
        said_.document += part;
        return !part.empty();
    }

    void TakeReportPart() {
        said_.report += ReadSome(fds_[1]);
        if (said_.report.size() > kLongestReport) {
            said_.report.erase(0, said_.report.size() - kLongestReport);
        }
    }

    const RenderJob& job_;
    std::array<pollfd, 3> fds_;  // the document (-1: not taken), the report, the signal pipe
    Said said_;
    std::array<char, 65536> buffer_{};
};

// zybra-render's own error where it reported one, as it is; else its name and how it ended.
RunTimeError ReportedFailure(const RenderJob& job, const std::string& report, int status) {
    if (const auto failure = render_protocol::ParseFailureFields(report)) {
        return RunTimeError(
            failure->number,
            {.target = failure->target, .reason = failure->reason, .hint = failure->hint});
    }
    return RunTimeError(kDeviceFault,
                        {.target = job.program,
                         .reason = status > 0 ? "failed with status " + std::to_string(status)
                                              : "ended without a result"});
}

// The pipes of one render: the child's ends go to zybra-render, the route keeps the others.
struct RendererPipes {
    explicit RendererPipes(bool takeDocument)
        : input(MakePipe("the pipe to zybra-render")),
          report(MakePipe("the pipe from zybra-render")) {
        if (takeDocument) {
            document = MakePipe("the pipe of the drawn document");
        }
    }
    std::array<Redirection, 3> ChildEnds() const {
        return {{{STDIN_FILENO, input.readEnd.Get()},
                 {STDOUT_FILENO, document ? document->writeEnd.Get() : kNullDevice},
                 {STDERR_FILENO, report.writeEnd.Get()}}};
    }
    // Once the child has its own: the ends of its output are then the child's closes.
    void CloseChildEnds() {
        input.readEnd.Close();
        report.writeEnd.Close();
        if (document) {
            document->writeEnd.Close();
        }
    }
    int DocumentEnd() const { return document ? document->readEnd.Get() : -1; }

    Pipe input;
    Pipe report;
    std::optional<Pipe> document;  // when the route takes the document
};

// zybra-render's command line for a job: its failure comes back as its error's fields.
std::vector<std::string> RendererArguments(const RenderJob& job) {
    render_protocol::RenderOptions options = job.options;
    options.reportFields = true;
    std::vector<std::string> argv{job.program, std::string(render_protocol::kStandardInput),
                                  job.output};
    for (std::string& option : render_protocol::OptionArguments(options)) {
        argv.push_back(std::move(option));
    }
    return argv;
}

// Feeds the stream and closes the input, through a description of the pipe that never blocks so
// that the stall bounds the feed; the error of a feed that failed. A renderer that gives up early
// closes its input: what it says then tells why.
std::optional<RunTimeError> Feed(FileDescriptor& input, std::string_view stream,
                                 const RenderJob& job) {
    FileDescriptor feed(ReopenForWriting(input.Get()));
    input.Close();
    try {
        if (!feed.IsOpen()) {
            throw RunTimeError(kDeviceFault, FailedOn("the pipe to zybra-render", errno));
        }
        WriteAll(feed.Get(), stream, job.stall, kWriteErrors, job.program);
    } catch (const RunTimeError& failure) {
        return failure;
    }
    return std::nullopt;
}

// Runs zybra-render on `stream` and waits for it; its document when the job takes it. A failed
// render raises zybra-render's own error. In a session of its own, it gets no Ctrl+C from the
// terminal, and it never outlives the program.
std::string Render(const RenderJob& job, std::string_view stream) {
    RendererPipes pipes(job.takeOutput);
    ChildProcess renderer = ChildProcess::Spawn(
        RendererArguments(job), pipes.ChildEnds(),
        {.folder = job.folder, .startErrors = kRendererStartErrors, .grace = kRendererGrace});
    pipes.CloseChildEnds();
    const std::optional<RunTimeError> feedError = Feed(pipes.input.writeEnd, stream, job);
    Said said = SaidReader(job, pipes.DocumentEnd(), pipes.report.readEnd.Get()).ReadToEnd();
    if (const int status = renderer.Wait(); status != 0) {
        throw ReportedFailure(job, said.report, status);
    }
    if (feedError) {
        throw *feedError;
    }
    if (job.takeOutput && said.document.empty()) {
        throw RunTimeError(kDeviceFault, {.target = job.program, .reason = "it drew no document"});
    }
    return std::move(said.document);
}

class RenderDevice : public PrinterDevice {
  public:
    // Everything the render needs is checked now, before the year is asked: the output's path
    // and the renderer (the paper setting the port checks for every route).
    RenderDevice(std::string path, render_protocol::RenderKind kind, Stall stall)
        : path_(std::move(path)), kind_(kind), stall_(stall) {
        target_ = CheckOutputTarget(path_);
        program_ = FindRenderer();
    }

    void Write(std::string_view bytes) override { stream_ += bytes; }

    // A run that printed nothing writes nothing; zybra-render leaves no file when it fails.
    platform::Delivery Close(platform::JobProgress& /*progress*/) override {
        if (stream_.empty()) {
            return platform::Delivery::kOnPaper;
        }
        if (target_.how == OutputTarget::How::kReplace) {
            WriteInHeldFolder();
        } else {
            WriteIntoStream();
        }
        return platform::Delivery::kOnPaper;
    }

  private:
    // zybra-render makes the file (a PNG page each) in the folder held since the open, and puts
    // it in place as file: puts its file; the route, not the file name, chooses the kind.
    void WriteInHeldFolder() {
        render_protocol::RenderOptions options;
        options.inWorkingFolder = true;
        Render({.program = program_,
                .output = render_protocol::OutputArgument(kind_, target_.name),
                .options = options,
                .folder = target_.folder.Get(),
                .stall = stall_},
               stream_);
    }

    // A FIFO, device or socket checked at the open takes the document as file: writes into it,
    // within the device timeout.
    void WriteIntoStream() {
        OutputFile stream(path_, std::move(target_), stall_);  // opened or connected to now
        stream.Write(Render({.program = program_,
                             .output = render_protocol::StandardOutputArgument(kind_),
                             .takeOutput = true,
                             .stall = stall_},
                            stream_));
        stream.Commit();
    }

    std::string path_;
    render_protocol::RenderKind kind_;
    Stall stall_;
    OutputTarget target_;  // the output as checked at open, its folder or stream held since
    std::string program_;
    std::string stream_;
};

}  // namespace

std::string RenderProgramBeside(const std::string& programFolder) {
    return HelperProgram(render_protocol::kProgramName, programFolder,
                         ZYBRA_HELPER_DIR_FROM_PROGRAM, ZYBRA_HELPER_DIR);
}

std::unique_ptr<PrinterDevice> OpenPdfDevice(const std::string& path, Stall stall) {
    return std::make_unique<RenderDevice>(path, render_protocol::RenderKind::kPdf, stall);
}

std::unique_ptr<PrinterDevice> OpenPngDevice(const std::string& path, Stall stall) {
    return std::make_unique<RenderDevice>(path, render_protocol::RenderKind::kPng, stall);
}

void CheckDrawnPageRoute() {
    FindRenderer();
}

std::string RenderToMemory(std::string_view stream, render_protocol::RenderKind kind,
                           const render_protocol::RenderOptions& options, Stall stall) {
    return Render({.program = FindRenderer(),
                   .output = render_protocol::StandardOutputArgument(kind),
                   .options = options,
                   .takeOutput = true,
                   .stall = stall},
                  stream);
}

}  // namespace zybra::routes
