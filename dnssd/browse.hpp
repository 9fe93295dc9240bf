// The look-up zybra-dnssd makes: IPP and IPPS printers browsed for through Avahi in the local
// domain, each resolved and written as a line of the helper's answer (platform/dnssd_protocol.hpp)
// as soon as it is, until Avahi has told all it knows for now or the window has passed.
#pragma once

#include <chrono>
#include <ostream>

namespace zybra::dnssd {

// Writes the printers found, then "end"; or an error line where Avahi cannot be asked (its library
// missing, D-Bus or the daemon not running, a refusal). The exit status: 0 after "end", 1 after an
// error.
int BrowsePrinters(std::chrono::milliseconds window, std::ostream& out);

}  // namespace zybra::dnssd
