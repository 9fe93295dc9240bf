// zybra-render: renders a saved PCL page (for instance one printed with file:) to PDF or PNG,
// as a LaserJet prints it.
#include <cerrno>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/run_end.hpp"
#include "platform/linux/core/io.hpp"
#include "platform/linux/core/signals.hpp"
#include "platform/render_protocol.hpp"
#include "render/output_files.hpp"
#include "render/page_render.hpp"
#include "render/pcl_interpreter.hpp"
#include "render/render_output.hpp"

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kUsage = 2;

// The most a stream may hold: a page of the calendar is 13 KB, and an output tray's worth of them
// (kMaxPages) 1.3 MB. A longer one, or one that never ends, is refused before it is drawn.
constexpr std::size_t kMostInputBytes = 2 * 1024 * 1024;
static_assert(kMostInputBytes > zybra::render::kMaxPages * 13 * 1024,
              "a tray of calendar pages fits");

constexpr std::string_view kSynopsis =
    "usage: zybra-render INPUT.pcl OUTPUT.pdf|OUTPUT.png|pwg:OUTPUT\n"
    "                    [paper=letter|a4] [dpi=X[xY]]\n"
    "       zybra-render --help | --version\n";

constexpr std::string_view kHelp =
    "Renders a PCL page, such as one that zybra printed to a file: port, to PDF or\n"
    "PNG as a LaserJet prints it. An INPUT of - reads standard input; an OUTPUT\n"
    "written as pdf:PATH or png:PATH chooses the kind whatever the name's ending,\n"
    "and pdf:- or png:- writes to standard output. A PDF gets a page for each form\n"
    "feed; PNG pages go to OUTPUT.png, OUTPUT-2.png, OUTPUT-3.png and so on, in\n"
    "8-bit grey at 150 dpi or the dpi= given. A stream of more than 100 pages or\n"
    "2 MiB, or with a page of more than 100,000 characters, is refused. pwg:PATH\n"
    "writes PWG raster in 8-bit grey, at 300 dpi or the dpi= given, for printers\n"
    "that take only raster; a PDF takes no dpi=. paper= chooses the paper; else\n"
    "ZYBRA_PAPER (letter or a4), else the system's default paper, else Letter.\n";
static_assert(zybra::render::kMaxPages == 100, "the help states the page bound");
static_assert(zybra::render::kMaxCellsPerPage == 100'000, "the help states the page's bound");

int Usage() {
    std::cerr << kSynopsis << "Try 'zybra-render --help' for more.\n";
    return kUsage;
}

// The exit status when the arguments are an option: --help and --version stand alone; any other
// argument that starts with '-' (a lone "-" is standard input) is a usage error, so that a
// mistyped option is never taken for a file name. A failed write to standard output is a failure.
std::optional<int> OptionStatus(int argc, char** argv) {
    const std::string_view first = argc > 1 ? argv[1] : "";
    if (argc == 2 && first == "--help") {
        std::cout << kSynopsis << "\n" << kHelp << std::flush;
        return std::cout ? kSuccess : kFailure;
    }
    if (argc == 2 && first == "--version") {
        std::cout << "zybra-render " << ZYBRA_VERSION << "\n" << std::flush;
        return std::cout ? kSuccess : kFailure;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.size() > 1 && argument.front() == '-') {
            std::cerr << "zybra-render: unknown option " << argument << "\n";
            return Usage();
        }
    }
    return std::nullopt;
}

// "pdf:PATH" and "png:PATH" choose the kind whatever the name's ending.
std::optional<zybra::render::RenderKind> KindOf(std::string& output) {
    if (const auto kind = zybra::render_protocol::TakeKindPrefix(output)) {
        return kind;
    }
    return zybra::render::RenderKindOf(output);
}

// Why an output has no kind, and how to give it one.
std::string_view UnknownKind(const std::string& output) {
    if (output == zybra::render_protocol::kStandardOutput) {
        return "standard output needs its kind (use pdf:- or png:-)";
    }
    return "unknown output kind (use .pdf or .png)";
}

// Says why the render failed, to a person ("zybra-render: cal.pdf: No space left on device") or,
// when zybra asked for it, as the error's fields, naming zybra-render where the error names
// nothing else; the exit status.
int Fail(const zybra::render_protocol::RenderOptions& options, const zybra::RunTimeError& error) {
    using zybra::render_protocol::kProgramName;
    if (options.reportFields) {
        const std::string target =
            error.Target().empty() ? std::string(kProgramName) : error.Target();
        std::cerr << zybra::render_protocol::FailureFields(
            {error.Number(), target, error.Reason(), error.Hint()});
    } else {
        std::cerr << kProgramName << ": " << (error.Target().empty() ? "" : error.Target() + ": ")
                  << error.Reason() << "\n";
        if (!error.Hint().empty()) {
            std::cerr << kProgramName << ": " << error.Hint() << "\n";
        }
    }
    return kFailure;
}

// The stream, read whole within its bound; a RenderError when it cannot be.
std::string ReadStream(const std::string& input) {
    using namespace zybra;
    const std::string inputName = input == render_protocol::kStandardInput ? "" : input;
    std::string stream;
    if (linux_platform::ReadWholeFile(input, stream, kMostInputBytes)) {
        return stream;
    }
    if (errno == EFBIG) {
        throw render::RenderError("more than " + std::to_string(kMostInputBytes >> 20) +
                                      " MiB, more than a printer's output tray takes; nothing "
                                      "written",
                                  inputName);
    }
    throw render::RenderError("cannot read: " + linux_platform::SystemReason(errno), inputName);
}

// Reads the stream, bounded, and writes its pages; the exit status.
int Render(const std::string& input, zybra::render::RenderKind kind, const std::string& output,
           const zybra::render_protocol::RenderOptions& options) {
    using namespace zybra;
    using namespace zybra::render;
    try {
        const std::vector<PrintedPage> pages = InterpretPcl(ReadStream(input));
        if (pages.empty()) {
            throw RenderError("no page to print in it",
                              input == render_protocol::kStandardInput ? "" : input);
        }
        RenderOutput(pages, kind, output, options);
    } catch (const RunTimeError& error) {
        return Fail(options, error);
    }
    return kSuccess;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zybra;
    using namespace zybra::render;
    if (const auto status = OptionStatus(argc, argv)) {
        return *status;
    }
    if (argc < 3) {
        return Usage();
    }
    const std::string input = argv[1];
    std::string output = argv[2];
    const auto kind = KindOf(output);
    if (!kind) {
        std::cerr << "zybra-render: " << output << ": " << UnknownKind(output) << "\n";
        return Usage();
    }
    // Options after the output, as a route passes them: "paper=a4", "dpi=300".
    const auto options = render_protocol::ParseOptions({argv + 3, argv + argc});
    if (!options) {
        std::cerr << "zybra-render: unknown option\n";
        return Usage();
    }
    if (options->inWorkingFolder) {
        TakeOutputsAsNamesInWorkingFolder();
    }
    // SIGINT, SIGTERM, SIGHUP and SIGQUIT end the render at its next look (a read, a write, the
    // commit); the process dies of the signal once its files have gone.
    linux_platform::InstallTerminationHandlers();
    return StatusUnlessTerminated([&] {
        try {
            return Render(input, *kind, output, *options);
        } catch (const std::bad_alloc&) {
            // Every file made so far has gone as the stack unwound.
            return Fail(*options,
                        RunTimeError(kOutOfMemory, {.reason = "out of memory; nothing written"}));
        }
    });
}
