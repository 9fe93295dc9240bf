// The system's D-Bus, through which Avahi is reached: where Avahi does not answer, whether the bus
// does tells the user which daemon to start.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zybra::dnssd {

// D-Bus's own default for the system bus, where DBUS_SYSTEM_BUS_ADDRESS is unset.
inline constexpr std::string_view kDefaultSystemBus = "unix:path=/var/run/dbus/system_bus_socket";

// The socket file a D-Bus address names: the path of its first "unix:path=" entry, its escapes
// (%XX) undone; none where it names no such entry (an abstract socket, TCP) or is malformed.
std::optional<std::string> BusSocketPath(std::string_view address);

// Whether the system bus takes a connection now; true where its address names no socket file to
// try, so that only a bus known to be missing is reported as one.
bool SystemBusAnswers();

}  // namespace zybra::dnssd
