// Driverless printers found on the network through DNS-SD (_ipp._tcp and _ipps._tcp), named as
// `lpstat -e` names them. zybra-dnssd, the helper program, asks Avahi, whose client makes blocking
// D-Bus calls of its own; the run reads its answer through a pipe under its own bounded wait,
// which the termination signals and Ctrl+Break end, and abandons it there.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dnssd_protocol.hpp"
#include "routes/devices.hpp"

namespace zybra::routes {

// A driverless printer found on the network.
struct NetworkPrinter {
    std::string name;            // as lpstat -e names it: "Office_Printer"
    std::string service;         // its service name, UTF-8: "Office Printer"
    bool tls = false;            // found as _ipps._tcp
    std::string host;            // where to reach it: its host's name, else its address
    int port = 0;                // 1 to 65535
    std::string resource;        // "/ipp/print", from the TXT record's rp
    std::string makeAndModel{};  // the TXT record's ty; "" where it gives none
    std::string deviceId{};      // "MFG:HP;MDL:LaserJet 400;" from usb_MFG and usb_MDL; "" else
    bool operator==(const NetworkPrinter&) const = default;

    // "ipps://printer.local:631/ipp/print", "ipp://[fe80::1%252]:631/ipp/print".
    std::string Uri() const;
};

// What a look on the network found.
struct NetworkLook {
    std::vector<NetworkPrinter> printers{};  // one a name (IPPS where it has both), by name
    // Why no printer could be looked for, as a sentence with the daemon to start; empty when the
    // look-up was made, whether it found any or not.
    std::string notLookedFor{};
};

// The look-up, about a second long, and never longer than `stall`.
NetworkLook LookOnNetwork(Stall stall);

// The printer named `name`, compared without regard to case as CUPS compares names; none when the
// look found no such printer.
const NetworkPrinter* FindNetworkPrinter(const NetworkLook& look, std::string_view name);

// The destinations a report of a missing one offers, as lpstat -e lists them: the queues that
// take jobs, then the printers found on the network, at most `most` of each, each name once; the
// user's default (a destination's name, "" for none) first where it is one of them.
std::vector<std::string> DestinationChoices(std::string_view userDefault,
                                            const std::vector<std::string>& readyQueues,
                                            const NetworkLook& look, std::size_t most);

// "ZYBRA_LPT1=ipps://localhost:8631/ipp/print or ZYBRA_LPT1=ipp://…": at most `most` of the
// printers found, each as the route that prints on it without CUPS; "" for none.
std::string RoutesWithoutCups(const NetworkLook& look, std::size_t most);

// The name lpstat -e gives a service: each run of characters other than ASCII letters and digits
// made one "_", and a trailing "_" dropped (unless it is the whole name).
std::string QueueName(std::string_view serviceName);

// Whether the system's nsswitch.conf looks host names up through multicast DNS (nss-mdns), which
// a ".local" name needs.
bool ResolvesMulticastNames(std::string_view nsswitch);

// The host a found printer is reached at: "localhost" for one on the loopback, as libcups names
// it; its host name where that resolves; else (a ".local" name without nss-mdns, or one of other
// characters than a host name's) its address.
std::string ReachableHost(std::string_view hostName, std::string_view address, bool multicastNames);

// A resolved service as a printer, where it is a driverless one: its TXT record's pdl, where it
// has one, names PDF, PWG raster or Apple raster, as lpstat -e asks.
std::optional<NetworkPrinter> PrinterOf(const dnssd_protocol::FoundService& service,
                                        bool multicastNames);

// The helper's answer read, whole or as far as it came: the printers, one a name, and why none
// could be looked for where it says so. A line it does not write is passed over.
NetworkLook ReadLookAnswer(std::string_view answer, bool multicastNames);

}  // namespace zybra::routes
