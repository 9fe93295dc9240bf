// How the program hands a page to zybra-render, its helper that draws pages: the command line the
// two sides share. `zybra-render - KIND:PATH` reads the PCL stream from standard input and writes
// the kind the route chose, whatever the file name's ending.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace zybra::render_protocol {

enum class RenderKind { kPdf, kPng };

inline constexpr std::string_view kProgramName = "zybra-render";
// The input argument that means the stream comes on standard input.
inline constexpr std::string_view kStandardInput = "-";
// The output path that means the result goes to standard output.
inline constexpr std::string_view kStandardOutput = "-";

struct KindName {
    RenderKind kind;
    std::string_view name;  // the route's scheme and the output argument's prefix, without ':'
};
// clang-format off
inline constexpr std::array<KindName, 2> kKinds{{
    {RenderKind::kPdf, "pdf"},  // a PDF, one page a page
    {RenderKind::kPng, "png"},  // a PNG image a page
}};
// clang-format on

inline std::string_view NameOf(RenderKind kind) {
    for (const KindName& row : kKinds) {
        if (row.kind == kind) {
            return row.name;
        }
    }
    return {};
}

// The output argument: "pdf:PATH" or "png:PATH". A route's PATH of "-" is the file of that name,
// never standard output.
inline std::string OutputArgument(RenderKind kind, std::string_view path) {
    const std::string_view folder = path == kStandardOutput ? "./" : "";
    return std::string(NameOf(kind)) + ":" + std::string(folder) + std::string(path);
}

// The kind that prefixes an output argument, and the path after it; nullopt for no known prefix.
inline std::optional<RenderKind> TakeKindPrefix(std::string& output) {
    for (const KindName& row : kKinds) {
        if (output.size() > row.name.size() && output.starts_with(row.name) &&
            output[row.name.size()] == ':') {
            output.erase(0, row.name.size() + 1);
            return row.kind;
        }
    }
    return std::nullopt;
}

}  // namespace zybra::render_protocol
