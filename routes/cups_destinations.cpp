/*
 * Finds which print queue a job goes to when none is named, and which saved options apply to a
 * queue, from environment variables and lpoptions files. A name is split into queue and instance
 * by ParseDestination, and RefusedName says why such a pair would not do. Both file lookups,
 * DefaultLine and LineFor, run the same scan with a different test. LocalDefault stops at the
 * first source that names a queue, while SavedOptions gathers from the system's file and then the
 * user's.
 */
#include "routes/cups_destinations.hpp"

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "base/text.hpp"
#include "platform/linux/process.hpp"

namespace zybra::routes {

namespace {

// The lines of one lpoptions file that `wanted` picks, the first one kept; libcups reads them.
std::optional<LpOptionsLine> FirstLine(const std::string& path,
                                       const std::function<bool(const LpOptionsLine&)>& wanted) {
    const Cups& cups = LoadCups();
    const auto close = [&cups](cups_file_t* open) { cups.cupsFileClose(open); };
    const std::unique_ptr<cups_file_t, decltype(close)> file(cups.cupsFileOpen(path.c_str(), "r"),
                                                             close);
    // A file that cannot be opened counts as one with no matching line, so callers simply go on to
    // their next source.
    if (file == nullptr) {
        return std::nullopt;
    }
    std::optional<LpOptionsLine> found;
    char line[8192];
    char* value = nullptr;
    int number = 0;
    while (!found &&
           cups.cupsFileGetConf(file.get(), line, sizeof line, &value, &number) != nullptr) {
        const bool isDefault = SameIgnoringAsciiCase(line, "Default");
        // A keyword with nothing after it leaves `value` null, which must be ruled out before the
        // string_view below is built from it.
        if ((!isDefault && !SameIgnoringAsciiCase(line, "Dest")) || value == nullptr) {
            continue;
        }
        const std::string_view text = value;
        // "office/duplex sides=one-sided" has its first blank at 13: the name is "office/duplex",
        // the options "sides=one-sided". With no blank, `substr(0, npos)` takes the whole text as
        // the name and the options stay empty.
        const std::size_t blank = text.find_first_of(" \t");
        LpOptionsLine entry{
            ParseDestination(text.substr(0, blank)),
            blank == std::string_view::npos ? "" : std::string(text.substr(blank + 1)), isDefault};
        // A value such as "/draft" parses to an empty queue and is passed over, whatever `wanted`
        // would say.
        if (!entry.destination.queue.empty() && wanted(entry)) {
            found = std::move(entry);
        }
    }
    return found;
}

// The system's lpoptions: CUPS_SERVERROOT's, else /etc/cups's.
std::string SystemFile() {
    const char* root = std::getenv("CUPS_SERVERROOT");
    return std::string(root != nullptr && *root != '\0' ? root : "/etc/cups") + "/lpoptions";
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
        // Where char is signed, the bytes of a UTF-8 letter are negative; without `c >= 0` they
        // would be taken for control characters.
        if ((c >= 0 && c < ' ') || c == 127) {
            return "holds a control character";
        }
        if (std::string_view("/#\\?'\"").find(c) != std::string_view::npos) {
            return std::string("holds ") + (c == '"' ? "'\"'" : "\"" + std::string(1, c) + "\"");
        }
    }
    return std::nullopt;
}

// Both parts must match, so "Office" finds "office" but not "office/duplex".
bool Same(const Destination& a, const Destination& b) {
    return SameIgnoringAsciiCase(a.queue, b.queue) && SameIgnoringAsciiCase(a.instance, b.instance);
}

}  // namespace

std::string Destination::Name() const {
    return instance.empty() ? queue : queue + "/" + instance;
}

// Only the first slash splits: "office/a/b" gives the instance "a/b", which RefusedName then turns
// down for its slash. "office/" gives an empty instance, the same as "office".
Destination ParseDestination(std::string_view name) {
    const std::size_t slash = name.find('/');
    if (slash == std::string_view::npos) {
        return {std::string(name), ""};
    }
    return {std::string(name.substr(0, slash)), std::string(name.substr(slash + 1))};
}

// The queue is judged first, so a name with both parts bad is told only of its queue. An empty
// instance is no fault, as it means the plain queue.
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

std::optional<LpOptionsLine> DefaultLine(const std::string& path) {
    return FirstLine(path, [](const LpOptionsLine& line) { return line.isDefault; });
}

// The test ignores `isDefault`, so a Default line for the destination counts as much as a Dest
// line; whichever comes first in the file wins.
std::optional<LpOptionsLine> LineFor(const std::string& path, const Destination& destination) {
    return FirstLine(
        path, [&](const LpOptionsLine& line) { return Same(line.destination, destination); });
}

std::optional<NamedDefault> LocalDefault() {
    for (const char* variable : {"LPDEST", "PRINTER"}) {
        const char* value = std::getenv(variable);
        // The value "lp" is passed over in PRINTER only; in LPDEST it names a queue like any
        // other.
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
        if (const auto line = DefaultLine(*user)) {
            return NamedDefault{line->destination, "~/.cups/lpoptions"};
        }
    }
    if (const auto line = DefaultLine(SystemFile())) {
        return NamedDefault{line->destination, SystemFile()};
    }
    return std::nullopt;
}

// The system's line is parsed before the user's into the same set, so the order of `files`
// matters. A file with no line for the destination adds nothing.
JobOptions SavedOptions(const Destination& destination) {
    CupsOptions options;
    std::vector<std::string> files{SystemFile()};
    if (const std::optional<std::string> user = UserFile()) {
        files.push_back(*user);
    }
    for (const std::string& file : files) {
        if (const auto line = LineFor(file, destination)) {
            options.Parse(line->options);
        }
    }
    return options.Values();
}

}  // namespace zybra::routes
