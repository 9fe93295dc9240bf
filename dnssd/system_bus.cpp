/*
 * Finds out whether the system's D-Bus is up by connecting to its socket file. SystemBusAnswers
 * takes the address from the environment or the default, BusSocketPath goes through its entries
 * separated by semicolons, and EntryValue picks the path out of one entry. The connection serves
 * only as a test; nothing is sent over it here.
 */
#include "dnssd/system_bus.hpp"

#include <chrono>
#include <cstdlib>

#include "base/run_end.hpp"
#include "platform/dnssd_protocol.hpp"
#include "platform/linux/core/system_calls.hpp"
#include "platform/linux/net/network.hpp"

namespace zybra::dnssd {

namespace {

// How long a connection to the bus's socket may take: a local socket answers at once or not at all.
constexpr auto kBusConnectBound = std::chrono::milliseconds(500);

// The value of `key` in an entry's "key=value,key=value" list.
std::optional<std::string_view> EntryValue(std::string_view pairs, std::string_view key) {
    while (!pairs.empty()) {
        // With no comma left, find gives npos; the minimum turns that into the length, so the last
        // pair is taken whole and the text becomes empty.
        const std::size_t comma = std::min(pairs.find(','), pairs.size());
        const std::string_view pair = pairs.substr(0, comma);
        pairs.remove_prefix(std::min(comma + 1, pairs.size()));
        // The size test comes first so that the index after the key exists. Looking for '=' there
        // keeps "pathx=1" from passing as "path".
        if (pair.size() > key.size() && pair.starts_with(key) && pair[key.size()] == '=') {
            return pair.substr(key.size() + 1);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> BusSocketPath(std::string_view address) {
    constexpr std::string_view kUnix = "unix:";
    while (!address.empty()) {
        const std::size_t semicolon = std::min(address.find(';'), address.size());
        const std::string_view entry = address.substr(0, semicolon);
        address.remove_prefix(std::min(semicolon + 1, address.size()));
        if (!entry.starts_with(kUnix)) {
            continue;
        }
        const std::optional<std::string_view> path = EntryValue(entry.substr(kUnix.size()), "path");
        // An entry such as "unix:abstract=x" has no path, and the search goes on to the next.
        // Escapes are undone only after the splitting, so an escaped comma or semicolon does not
        // part the address.
        if (path && !path->empty()) {
            return dnssd_protocol::DecodeField(*path);  // its %XX escapes undone
        }
    }
    return std::nullopt;
}

bool SystemBusAnswers() {
    const char* setting = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // A variable that is set but empty counts as unset.
    const std::optional<std::string> path =
        BusSocketPath(setting != nullptr && *setting != '\0' ? setting : kDefaultSystemBus);
    if (!path || !path->starts_with('/')) {
        return true;  // nothing this can try
    }
    linux_platform::Bounds bounds{.span = kBusConnectBound};
    bounds = bounds.Renewed();
    try {
        linux_platform::ConnectStream({.host = *path}, bounds);
        return true;
    } catch (const RunTimeError&) {
        // Only a RunTimeError means that the bus does not answer; any other exception passes to
        // the caller.
        return false;
    }
}

}  // namespace zybra::dnssd
