/*
 * Finds where a print job goes when no destination is named, and which options are saved for a
 * destination, from two environment variables and the lpoptions files of the system and the user.
 * FirstLine does the shared work: it returns the first line of a file's text that a predicate
 * picks, and DefaultLine and LineFor differ only in that predicate. LocalDefault stops at the
 * first source that names a destination, while SavedOptions merges both files. Nothing is cached
 * here, so a call sees the files and environment as they are then. The lookups do not check names;
 * RefusedName does that separately.
 */
#include "ipp/cups_destinations.hpp"

#include <cstdlib>
#include <functional>
#include <vector>

#include "base/text.hpp"
#include "platform/linux/core/process.hpp"

namespace zybra::ipp {

namespace {

// libcups's line buffer for lpoptions.
constexpr std::size_t kLpOptionsLine = 8192;

// The lines of one lpoptions file's text that `wanted` picks, the first one kept.
std::optional<LpOptionsLine> FirstLine(std::string_view text,
                                       const std::function<bool(const LpOptionsLine&)>& wanted) {
    for (const ConfLine& line : ConfLines(text, kLpOptionsLine)) {
        const bool isDefault = SameIgnoringAsciiCase(line.name, "Default");
        if ((!isDefault && !SameIgnoringAsciiCase(line.name, "Dest")) || !line.value) {
            continue;
        }
        const std::string_view value = *line.value;
        // "ps/dup media=A4" splits here into the destination ps/dup and the options "media=A4"; a
        // value without a blank is all name and leaves the options empty.
        const std::size_t blank = value.find_first_of(" \t");
        LpOptionsLine entry{
            ParseDestination(value.substr(0, blank)),
            blank == std::string_view::npos ? "" : std::string(value.substr(blank + 1)), isDefault};
        // A name such as "/dup" has no queue, so its line is passed over and the search goes on.
        if (!entry.destination.queue.empty() && wanted(entry)) {
            return entry;
        }
    }
    return std::nullopt;
}

// The system's lpoptions: CUPS_SERVERROOT's, else /etc/cups's.
std::string SystemFile() {
    return CupsServerRoot() + "/lpoptions";
}

// The user's; none without a home.
std::optional<std::string> UserFile() {
    const std::string home = linux_platform::HomeFolder();
    if (home.empty()) {
        return std::nullopt;
    }
    return home + "/.cups/lpoptions";
}

// The most bytes a queue's name may have, as lpadmin has it: fewer than 128.
constexpr std::size_t kMostNameBytes = 127;

// Why lpadmin would refuse `name` for a queue, said of it ("holds a blank"); none where it would
// take it.
std::optional<std::string> RefusedPart(std::string_view name) {
    if (name.empty()) {
        return "names no queue before its \"/\"";  // the whole name empty is the default
    }
    if (name.size() > kMostNameBytes) {
        return "is " + std::to_string(name.size()) + " bytes long (a name has fewer than 128)";
    }
    for (const char c : name) {
        if (c == ' ') {
            return "holds a blank";
        }
        // Where char is signed, the bytes of a UTF-8 letter are negative; without the test for 0
        // they would count as control characters.
        if ((c >= 0 && c < ' ') || c == 127) {
            return "holds a control character";
        }
        if (std::string_view("/#\\?'\"").find(c) != std::string_view::npos) {
            return std::string("holds ") + (c == '"' ? "'\"'" : "\"" + std::string(1, c) + "\"");
        }
    }
    return std::nullopt;
}

bool Same(const Destination& a, const Destination& b) {
    return SameIgnoringAsciiCase(a.queue, b.queue) && SameIgnoringAsciiCase(a.instance, b.instance);
}

}  // namespace

std::string Destination::Name() const {
    return instance.empty() ? queue : queue + "/" + instance;
}

Destination ParseDestination(std::string_view name) {
    // "ps/dup/x" gives the instance "dup/x", which RefusedName turns down for its slash; "ps/"
    // gives an empty instance and so equals "ps".
    const std::size_t slash = name.find('/');
    if (slash == std::string_view::npos) {
        return {std::string(name), ""};
    }
    return {std::string(name.substr(0, slash)), std::string(name.substr(slash + 1))};
}

std::optional<std::string> RefusedName(const Destination& destination) {
    if (const std::optional<std::string> queue = RefusedPart(destination.queue)) {
        return "it " + *queue;
    }
    if (destination.instance.empty()) {
        return std::nullopt;
    }
    if (const std::optional<std::string> instance = RefusedPart(destination.instance)) {
        return "its instance " + *instance;
    }
    return std::nullopt;
}

std::optional<LpOptionsLine> DefaultLine(std::string_view text) {
    return FirstLine(text, [](const LpOptionsLine& line) { return line.isDefault; });
}

std::optional<LpOptionsLine> LineFor(std::string_view text, const Destination& destination) {
    // A "Default" line matches here as well as a "Dest" line, so whichever comes first for the
    // destination supplies its options.
    return FirstLine(
        text, [&](const LpOptionsLine& line) { return Same(line.destination, destination); });
}

std::optional<NamedDefault> LocalDefault() {
    for (const char* variable : {"LPDEST", "PRINTER"}) {
        const char* value = std::getenv(variable);
        // PRINTER=lp names nothing and the search moves on to the files, but LPDEST=lp is taken as
        // a queue.
        const bool names =
            value != nullptr && *value != '\0' &&
            !(std::string_view(variable) == "PRINTER" && std::string_view(value) == "lp");
        if (names) {
            return NamedDefault{ParseDestination(value), variable};
        }
        if (value != nullptr && std::string_view(variable) == "LPDEST") {
            break;  // an LPDEST set, even empty, is the one lp looks at
        }
    }
    if (const std::optional<std::string> user = UserFile()) {
        if (const auto line = DefaultLine(CupsSettingsText(*user).value_or(""))) {
            return NamedDefault{line->destination, "~/.cups/lpoptions"};
        }
    }
    if (const auto line = DefaultLine(CupsSettingsText(SystemFile()).value_or(""))) {
        return NamedDefault{line->destination, SystemFile()};
    }
    return std::nullopt;
}

JobOptions SavedOptions(const Destination& destination) {
    CupsOptions options;
    std::vector<std::string> files{SystemFile()};
    if (const std::optional<std::string> user = UserFile()) {
        files.push_back(*user);
    }
    // The order matters: an option parsed later replaces one of the same name. With "media=A4
    // sides=one-sided" in the system's file and "media=A5" in the user's, the result has media=A5
    // and keeps the sides.
    for (const std::string& file : files) {
        if (const auto line = LineFor(CupsSettingsText(file).value_or(""), destination)) {
            options.Parse(line->options);
        }
    }
    return options.Values();
}

}  // namespace zybra::ipp
