// CUPS destinations as lp finds them, without asking the server anything lp's own files answer:
// the default destination (LPDEST, then PRINTER unless it is "lp", then the user's and the
// system's lpoptions files) and the options saved for a destination there. libcups's own calls
// for these also ask the server in their own way, so the files are read here, by libcups's
// rules: the system's file, then the user's; the first matching line of each counts; names
// compare without regard to case; an instance has only its own line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ipp/cups_library.hpp"

namespace zybra::ipp {

// A destination: a queue or class, and an instance of it (a name for a set of saved options).
struct Destination {
    std::string queue;     // "ps"
    std::string instance;  // "dup"; empty for the queue itself

    // "ps/dup", "ps".
    std::string Name() const;
    bool operator==(const Destination&) const = default;
};

// "ps/dup": the queue and the instance, split at the first "/".
Destination ParseDestination(std::string_view name);

// Why no destination can be named so, as lpadmin refuses a queue's name (and lpoptions an
// instance's): "it holds a blank"; none for a name a queue or instance can have. No character
// below 33 nor DEL, no "/" (but the one before an instance), "#", "\", "?", "'" or '"', and
// fewer than 128 bytes; an empty queue is none at all.
std::optional<std::string> RefusedName(const Destination& destination);

// The default destination that a setting or a file names, and which one, for the report of one
// that does not exist ("PRINTER", "~/.cups/lpoptions").
struct NamedDefault {
    Destination destination;
    std::string namedBy;
};

// The default that comes before the server's, as lp finds it; none when nothing names one.
std::optional<NamedDefault> LocalDefault();

// The options the lpoptions files keep for the destination: the system file's line, then the
// user's over it.
JobOptions SavedOptions(const Destination& destination);

// The lpoptions lines of one file's text in libcups's form: "Dest NAME[/INSTANCE] OPTIONS" and
// "Default NAME[/INSTANCE] OPTIONS". The default it names, and the options of its first line for
// the destination; nothing for a destination it has no line for. The files themselves are read as
// CupsSettingsText reads one.
struct LpOptionsLine {
    Destination destination;
    std::string options;  // as written, for cupsParseOptions
    bool isDefault = false;
};
std::optional<LpOptionsLine> DefaultLine(std::string_view text);
std::optional<LpOptionsLine> LineFor(std::string_view text, const Destination& destination);

}  // namespace zybra::ipp
