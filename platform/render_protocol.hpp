// How the program hands a page to zybra-render, its helper that draws pages: the command line the
// two sides share, and the failure it reports back. `zybra-render - KIND:PATH [OPTION...]` reads
// the PCL stream from standard input and writes the kind the route chose, whatever the file
// name's ending. A route that has a file written starts it in the output's folder, the one it has
// held open since it checked the output, with PATH the name in that folder and the option
// output=in-working-folder, so that zybra-render never walks a path again nor follows a link put
// at the name since; a route that takes the document itself gives PATH "-", standard output.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"

namespace zybra::render_protocol {

enum class RenderKind { kPdf, kPng, kPwg };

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
inline constexpr std::array<KindName, 3> kKinds{{
    {RenderKind::kPdf, "pdf"},  // a PDF, one page a page
    {RenderKind::kPng, "png"},  // a PNG image a page
    {RenderKind::kPwg, "pwg"},  // a PWG raster (image/pwg-raster), 8-bit grey, for driverless printers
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

// The output argument: "pdf:PATH", "png:PATH" or "pwg:PATH". A route's PATH of "-" is the file of
// that name, never standard output.
inline std::string OutputArgument(RenderKind kind, std::string_view path) {
    const std::string_view folder = path == kStandardOutput ? "./" : "";
    return std::string(NameOf(kind)) + ":" + std::string(folder) + std::string(path);
}

// The output argument for standard output: "pdf:-".
inline std::string StandardOutputArgument(RenderKind kind) {
    return std::string(NameOf(kind)) + ":" + std::string(kStandardOutput);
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

// The paper a printer asks for; kSetting leaves it to the paper setting (ZYBRA_PAPER, the system).
enum class PaperChoice { kSetting, kLetter, kA4 };

// The papers the renderer draws on: the one table that the paper setting, the "paper=" option,
// a printer's media names and the raster's size are read from.
struct PaperName {
    PaperChoice paper;
    std::string_view name;     // the value of ZYBRA_PAPER and "paper=", and an older media name
    std::string_view pwgName;  // the PWG 5101.1 media name printers and CUPS give
    double width, height;      // inches
};
// clang-format off
inline constexpr std::array<PaperName, 2> kPaperNames{{
    {PaperChoice::kLetter, "letter", "na_letter_8.5x11in", 8.5,        11},          // US Letter
    {PaperChoice::kA4,     "a4",     "iso_a4_210x297mm",   210 / 25.4, 297 / 25.4},  // ISO A4
}};
// clang-format on

// The row of a chosen paper (kLetter or kA4; Letter for kSetting, which names no paper).
constexpr const PaperName& PaperRow(PaperChoice paper) {
    return paper == PaperChoice::kA4 ? kPaperNames[1] : kPaperNames[0];
}

// The paper a name means, in any case, as ZYBRA_PAPER and the system give it; nullopt for a paper
// the renderer does not draw on.
inline std::optional<PaperChoice> PaperNamed(std::string_view name) {
    for (const PaperName& row : kPaperNames) {
        if (SameIgnoringAsciiCase(name, row.name)) {
            return row.paper;
        }
    }
    return std::nullopt;
}

// What a printer or a route needs beyond the kind: "paper=letter|a4" and, for a raster,
// "dpi=X[xY]"; and how zybra-render works for a route.
struct RenderOptions {
    PaperChoice paper = PaperChoice::kSetting;
    int xDpi = 0, yDpi = 0;        // 0: the kind's own resolution
    bool reportFields = false;     // a failure is told as fields (FailureFields), for zybra
    bool inWorkingFolder = false;  // the output is a name in the working folder, never walked
    bool operator==(const RenderOptions&) const = default;
};

inline constexpr std::string_view kPaperOption = "paper=";
inline constexpr std::string_view kDpiOption = "dpi=";
inline constexpr std::string_view kReportFieldsOption = "report=fields";
inline constexpr std::string_view kInWorkingFolderOption = "output=in-working-folder";

// What zybra-render says when it fails: the number and the facts of its RunTimeError, as they
// are, so that zybra raises the same error (a full disk is Error 27 on either side).
struct RenderFailure {
    int number = 0;
    std::string target;
    std::string reason;
    std::string hint;
    bool operator==(const RenderFailure&) const = default;
};

// A failure as zybra reads it back from zybra-render's standard error, its report pipe: a NUL,
// then the number in decimal digits, the target, the reason and the hint, each ended by a NUL,
// which no path and no reason holds (one in a field is left out). It is the last thing
// zybra-render writes there, so that what a library said before it (a font warning) is passed
// over.
inline std::string FailureFields(const RenderFailure& failure) {
    std::string fields(1, '\0');
    for (const std::string& field :
         {std::to_string(failure.number), failure.target, failure.reason, failure.hint}) {
        std::remove_copy(field.begin(), field.end(), std::back_inserter(fields), '\0');
        fields += '\0';
    }
    return fields;
}

// The failure at the end of what zybra-render said; nullopt when it ends in no such fields or
// their number is not one from 1 to 255 (as an exit status carries it) in its shortest digits.
inline std::optional<RenderFailure> ParseFailureFields(std::string_view said) {
    constexpr std::size_t kFields = 4;
    std::array<std::size_t, kFields + 1>
        nul{};  // where each field's NUL is, the first one's before
    std::size_t end = said.size();
    for (std::size_t i = nul.size(); i-- > 0;) {
        end = end == 0 ? std::string_view::npos : said.rfind('\0', end - 1);
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        nul[i] = end;
    }
    if (nul.back() != said.size() - 1) {
        return std::nullopt;
    }
    const auto field = [&](std::size_t i) {
        return said.substr(nul[i] + 1, nul[i + 1] - nul[i] - 1);
    };
    const std::string_view digits = field(0);
    int number = 0;
    const auto [stop, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (digits.empty() || digits.size() > 3 || digits.front() == '0' || error != std::errc() ||
        stop != digits.data() + digits.size() || number < 1 || number > 255) {
        return std::nullopt;
    }
    return RenderFailure{number, std::string(field(1)), std::string(field(2)),
                         std::string(field(3))};
}

// The option arguments that follow the output argument; none for the defaults.
inline std::vector<std::string> OptionArguments(const RenderOptions& options) {
    std::vector<std::string> arguments;
    for (const PaperName& row : kPaperNames) {
        if (row.paper == options.paper) {
            arguments.push_back(std::string(kPaperOption) + std::string(row.name));
        }
    }
    if (options.xDpi > 0) {
        arguments.push_back(std::string(kDpiOption) + std::to_string(options.xDpi) + "x" +
                            std::to_string(options.yDpi > 0 ? options.yDpi : options.xDpi));
    }
    if (options.reportFields) {
        arguments.emplace_back(kReportFieldsOption);
    }
    if (options.inWorkingFolder) {
        arguments.emplace_back(kInWorkingFolderOption);
    }
    return arguments;
}

namespace detail {

// "300" or "300x600"; both between 1 and 9600.
inline bool ParseDpi(std::string_view text, RenderOptions& options) {
    constexpr int kMostDpi = 9600;
    const auto number = [](std::string_view digits, int& value) {
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value);
        return error == std::errc() && end == digits.data() + digits.size() && value >= 1 &&
               value <= kMostDpi;
    };
    const std::size_t by = text.find('x');
    if (by == std::string_view::npos) {
        return number(text, options.xDpi) && number(text, options.yDpi);
    }
    return number(text.substr(0, by), options.xDpi) && number(text.substr(by + 1), options.yDpi);
}

inline bool ParseOption(std::string_view argument, RenderOptions& options) {
    if (argument.starts_with(kPaperOption)) {
        for (const PaperName& row : kPaperNames) {
            if (argument.substr(kPaperOption.size()) == row.name) {
                options.paper = row.paper;
                return true;
            }
        }
        return false;
    }
    if (argument == kReportFieldsOption) {
        options.reportFields = true;
        return true;
    }
    if (argument == kInWorkingFolderOption) {
        options.inWorkingFolder = true;
        return true;
    }
    return argument.starts_with(kDpiOption) &&
           ParseDpi(argument.substr(kDpiOption.size()), options);
}

}  // namespace detail

// The options of the arguments after the output argument; nullopt when one is not understood.
inline std::optional<RenderOptions> ParseOptions(const std::vector<std::string_view>& arguments) {
    RenderOptions options;
    for (const std::string_view argument : arguments) {
        if (!detail::ParseOption(argument, options)) {
            return std::nullopt;
        }
    }
    return options;
}

}  // namespace zybra::render_protocol
