// zybra-render: renders a saved PCL page (for instance one printed with file:) to PDF or PNG,
// as a LaserJet prints it.
#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/linux/io.hpp"
#include "platform/render_protocol.hpp"
#include "render/interrupt.hpp"
#include "render/page_render.hpp"
#include "render/pcl_interpreter.hpp"
#include "render/render_output.hpp"

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kUsage = 2;

constexpr std::string_view kSynopsis =
    "usage: zybra-render INPUT.pcl OUTPUT.pdf|OUTPUT.png|pwg:OUTPUT [paper=letter|a4] [dpi=X[xY]]\n"
    "       zybra-render --help | --version\n";

constexpr std::string_view kHelp =
    "Renders a PCL page, such as one that zybra printed to a file: port, to PDF or PNG as a\n"
    "LaserJet prints it. An INPUT of - reads standard input; an OUTPUT written as pdf:PATH or\n"
    "png:PATH chooses the kind whatever the name's ending, and pdf:- or png:- writes to\n"
    "standard output. A PDF gets a page for each form feed; PNG pages go to OUTPUT.png,\n"
    "OUTPUT-2.png, OUTPUT-3.png and so on, in 8-bit grey at 150 dpi or the dpi= given.\n"
    "A stream of more than 100 pages is refused. pwg:PATH writes PWG raster in 8-bit grey,\n"
    "at 300 dpi or the dpi= given, for printers that take only raster; a PDF takes no dpi=.\n"
    "paper= chooses the paper; else ZYBRA_PAPER (letter or a4), else the system's default\n"
    "paper, else Letter.\n";
static_assert(zybra::kMaxPages == 100, "the help states the page bound");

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
std::optional<zybra::RenderKind> KindOf(std::string& output) {
    if (const auto kind = zybra::render_protocol::TakeKindPrefix(output)) {
        return kind;
    }
    return zybra::RenderKindOf(output);
}

// Why an output has no kind, and how to give it one.
std::string_view UnknownKind(const std::string& output) {
    if (output == zybra::render_protocol::kStandardOutput) {
        return "standard output needs its kind (use pdf:- or png:-)";
    }
    return "unknown output kind (use .pdf or .png)";
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zybra;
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
    RemoveTemporaryOnInterrupt();
    std::string stream;
    if (!linux_platform::ReadWholeFile(input, stream)) {
        std::cerr << "zybra-render: cannot read " << input << ": " << std::strerror(errno) << "\n";
        return kFailure;
    }
    const std::vector<PrintedPage> pages = InterpretPcl(stream);
    if (pages.empty()) {
        std::cerr << "zybra-render: " << input << ": no page to print in it\n";
        return kFailure;
    }
    try {
        RenderOutput(pages, *kind, output, *options);
    } catch (const RenderError& error) {
        std::cerr << "zybra-render: " << error.what() << "\n";
        return kFailure;
    }
    return kSuccess;
}
