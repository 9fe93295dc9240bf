// The printer devices behind the routes of the ZYBRA_LPTn settings.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/printer_devices.hpp"
#include "platform/render_protocol.hpp"

namespace zybra::routes {

using Stall = std::chrono::milliseconds;

// The port's setting as a route's hint names it ("ZYBRA_LPTn=pdf:calendar.pdf"): the port puts
// its own name in its place ("ZYBRA_LPT3").
inline constexpr std::string_view kPortSetting = "ZYBRA_LPTn";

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
// closes after at least one byte, as file: writes its file: zybra-render makes it in the folder
// held since the open (a FIFO, device or socket there gets the document from the route).
std::unique_ptr<platform::PrinterDevice> OpenPdfDevice(const std::string& path, Stall stall);
std::unique_ptr<platform::PrinterDevice> OpenPngDevice(const std::string& path, Stall stall);

// The zybra-render those routes run: the one in `programFolder` (the running program's, so that a
// build tree works as it is) when there is one; else the one in the install's helper folder as
// seen from there (`../libexec/zybra/`, so that an install moved elsewhere, or made into any
// prefix, works as it is); else the one in the helper folder the build was configured with.
// Never a bare name, which would be looked up in the current folder. "" for an unknown folder.
std::string RenderProgramBeside(const std::string& programFolder);

// The paper setting (ZYBRA_PAPER), letter or a4 in any case; none when unset or empty. Any other
// value is Error 5 naming it: every route checks it at open, whatever it prints.
std::optional<render_protocol::PaperChoice> PaperSettingNow();

// For a route that has its page drawn for a printer, what pdf: checks at open beside the paper
// setting, which the port checks for every route: zybra-render.
void CheckDrawnPageRoute();

// The most a drawn document may hold: a calendar page at 1200 dpi in PWG raster is 1.6 MB.
inline constexpr std::size_t kMostDrawnDocument = std::size_t{64} << 20;

// The document zybra-render draws of `stream` as `kind`, read whole from its standard output
// through a pipe, with nothing on the file system: Error 25 past kMostDrawnDocument, Error 24
// when it gives nothing for `stall`. A failed render raises zybra-render's own error, as it
// reported it, and nothing is returned.
std::string RenderToMemory(std::string_view stream, render_protocol::RenderKind kind,
                           const render_protocol::RenderOptions& options, Stall stall);

}  // namespace zybra::routes
