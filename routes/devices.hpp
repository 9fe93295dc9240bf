// The printer devices behind the routes of the ZYBRA_LPTn settings.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/printer_devices.hpp"
#include "platform/render_protocol.hpp"

namespace zybra::routes {

using Stall = std::chrono::milliseconds;

// A device node, FIFO or existing file, opened write-only and never created or truncated.
std::unique_ptr<platform::PrinterDevice> OpenPathDevice(const std::string& path, Stall stall);

// A file replaced when the page is complete (see OutputFile); a FIFO or device written into.
std::unique_ptr<platform::PrinterDevice> OpenFileDevice(const std::string& path, Stall stall);

// A network printer over raw TCP (AppSocket/JetDirect): "HOST[:PORT]", port 9100 by default.
std::unique_ptr<platform::PrinterDevice> OpenSocketDevice(const std::string& address, Stall stall);

struct SocketAddress {
    std::string host;
    std::string port;
    bool operator==(const SocketAddress&) const = default;
};
// "printer", "10.0.0.5:9101", "[fe80::1]:9100". Raises Error 68 for an address without a host,
// with a port outside 1 to 65535 or not in digits, or with text after it (a path, options).
SocketAddress ParseSocketAddress(std::string text);

// A job on a CUPS queue, class or instance ("ps/dup"), or on the user's default destination as
// lp finds it when DESTINATION is empty.
std::unique_ptr<platform::PrinterDevice> OpenCupsDevice(const std::string& destination,
                                                        Stall stall);

// A driverless printer: "HOST[:PORT]/PATH" after "ipp://" or "ipps://" (through TLS).
std::unique_ptr<platform::PrinterDevice> OpenIppDevice(const std::string& address, Stall stall);
std::unique_ptr<platform::PrinterDevice> OpenIppsDevice(const std::string& address, Stall stall);

}  // namespace zybra::routes

namespace zybra::routes {

// "pdf:PATH" and "png:PATH": the page rendered as a LaserJet prints it, written when the channel
// closes after at least one byte.
std::unique_ptr<platform::PrinterDevice> OpenPdfDevice(const std::string& path, Stall stall);
std::unique_ptr<platform::PrinterDevice> OpenPngDevice(const std::string& path, Stall stall);

// The zybra-render those routes run: the one in `programFolder` (the running program's, so that a
// build tree works as it is) when there is one, else the one in the install's helper folder.
// Never a bare name, which would be looked up in the current folder. "" for an unknown folder.
std::string RenderProgramBeside(const std::string& programFolder);

// The folder a drawn page for a printer is made in: TMPDIR, else /tmp; and the template of the
// private folder made there for it (mkdtemp's).
std::string TemporaryFolder();
inline constexpr std::string_view kScratchTemplate = "zybra-XXXXXX";

// For a route that has its page drawn for a printer, what pdf: checks at open: the paper
// setting, that the temporary folder takes new files, and zybra-render.
void CheckDrawnPageRoute();

// zybra-render draws the stream as `kind` into `path`; Error 25 when it cannot.
void RenderToFile(std::string_view stream, render_protocol::RenderKind kind,
                  const std::string& path, const render_protocol::RenderOptions& options,
                  Stall stall);

}  // namespace zybra::routes
