// zybra-render: renders a saved PCL page (for instance one printed with file:) to PDF or PNG,
// as a LaserJet prints it.
#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <utility>

#include "platform/linux/io.hpp"
#include "platform/render_protocol.hpp"
#include "render/page_render.hpp"
#include "render/pcl_interpreter.hpp"
#include "render/render_output.hpp"

namespace {

constexpr int kFailure = 1;
constexpr int kUsage = 2;

int Usage() {
    std::cerr << "usage: zybra-render INPUT.pcl OUTPUT.pdf|OUTPUT.png\n";
    return kUsage;
}

// "pdf:PATH" and "png:PATH" choose the kind whatever the name's ending.
std::optional<zybra::RenderKind> KindOf(std::string& output) {
    if (const auto kind = zybra::render_protocol::TakeKindPrefix(output)) {
        return kind;
    }
    return zybra::RenderKindOf(output);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zybra;
    if (argc < 3) {
        return Usage();
    }
    const std::string input = argv[1];
    std::string output = argv[2];
    const auto kind = KindOf(output);
    if (!kind) {
        std::cerr << "zybra-render: " << output << ": unknown output kind (use .pdf or .png)\n";
        return Usage();
    }
    // Options after the output, as a route passes them: "paper=a4", "dpi=300".
    const auto options = render_protocol::ParseOptions({argv + 3, argv + argc});
    if (!options) {
        std::cerr << "zybra-render: unknown option\n";
        return Usage();
    }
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
    return 0;
}
