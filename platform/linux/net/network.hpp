// Connections to network printers and print servers. A host name is looked up and a connection
// made within a deadline, and every wait on the way gives way at once to a termination signal,
// and to Ctrl+Break where the caller asks: no library's own wait stands between the run and its
// bounds.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/run_end.hpp"
#include "platform/linux/core/bounds.hpp"
#include "platform/linux/core/fd.hpp"

namespace zybra::linux_platform {

// Where a peer listens: a host (a name, an IPv4 or IPv6 address) and a port, or the path of a
// local socket (a host that starts with "/", the port then unused).
struct Endpoint {
    std::string host;
    int port = 0;
    std::string role{};  // "the CUPS server", for the report of one that takes no connection

    bool IsLocal() const { return host.starts_with('/'); }
    // "printer.example:631", "[fe80::1]:631", "/run/cups/cups.sock": for reports.
    std::string Name() const;
};

// Whether `host` is an address of this machine's loopback: 127.0.0.0/8, ::1, or 127.x mapped into
// IPv6.
bool IsLoopbackAddress(std::string_view host);

// A connected, non-blocking stream socket to the first address of `endpoint` that takes one,
// made by the deadline. An unknown host is Error 68; a failed connection `unreachableError`, or
// where that is 0 the error kConnectErrors gives it (refused: 71), with the system's reason; none
// by the deadline `lateError`. A local socket whose backlog is full (EAGAIN: the server is busy)
// is tried again, at a growing interval, until the deadline (then `lateError` too). The facts name
// the endpoint.
FileDescriptor ConnectStream(const Endpoint& endpoint, const Bounds& bounds);

}  // namespace zybra::linux_platform
