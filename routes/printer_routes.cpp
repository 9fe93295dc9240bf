#include "routes/printer_routes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/run_end.hpp"
#include "base/text.hpp"
#include "platform/linux/system_calls.hpp"
#include "routes/devices.hpp"

namespace zybra::routes {

using platform::PrinterDevice;

namespace {

struct Route {
    std::string_view prefix;  // "" matches every setting
    std::unique_ptr<PrinterDevice> (*open)(const std::string& target, Stall stall);
};

// The forms a ZYBRA_LPTn setting can take, tried in order.
constexpr Route kRoutes[] = {
    {"file:", OpenFileDevice},        // file:PATH
    {"socket://", OpenSocketDevice},  // socket://HOST[:PORT]
    {"cups:", OpenCupsDevice},        // cups:QUEUE, or cups: for the default destination
    {"ipp://", OpenIppDevice},        // ipp://HOST[:PORT]/PATH, a driverless printer
    {"ipps://", OpenIppsDevice},      // ipps://HOST[:PORT]/PATH, the same through TLS
    {"pdf:", OpenPdfDevice},          // pdf:PATH, the page rendered
    {"png:", OpenPngDevice},          // png:PATH, the page rendered
    {"", OpenPathDevice},             // a device node, FIFO or existing file
};

// The Linux parallel-port printer of a port: /dev/lp0 to /dev/lp2 for LPT1 to LPT3.
std::string ParallelPort(std::string_view name) {
    return "/dev/lp" + std::to_string(name.back() - '1');
}

// The CUPS default destination, where an unset LPT1 prints on a machine without a parallel port.
constexpr std::string_view kCupsDefaultRoute = "cups:";

// LPT1 to LPT3 are the Linux parallel-port printers /dev/lp0 to /dev/lp2 unless set otherwise;
// an unset LPT1 on a machine without /dev/lp0 prints where lp prints, on the CUPS default
// destination, and is told as the route that does.
std::string Setting(std::string_view name) {
    const std::string variable = "ZYBRA_" + std::string(name);
    const char* value = std::getenv(variable.c_str());
    if (value != nullptr && *value != '\0') {
        return value;
    }
    const std::string port = ParallelPort(name);
    if (name == "LPT1" && linux_platform::System().Access(port.c_str(), F_OK) != 0) {
        return std::string(kCupsDefaultRoute);
    }
    return port;
}

// The setting as reports show it: a password in a printer address is never echoed.
std::string Shown(const std::string& setting) {
    const std::size_t scheme = setting.find("://");
    const std::size_t at = setting.find('@');
    const std::size_t path = setting.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    if (scheme == std::string::npos || at == std::string::npos || at > path) {
        return setting;
    }
    const std::size_t colon = setting.find(':', scheme + 3);
    return colon != std::string::npos && colon < at
               ? setting.substr(0, colon) + ":(password)" + setting.substr(at)
               : setting;
}

// "file: socket:// cups: pdf: png:", from the table, for a report on a route it lacks.
std::string KnownRoutes() {
    std::string known;
    for (const Route& route : kRoutes) {
        if (!route.prefix.empty()) {
            known += std::string(known.empty() ? "" : " ") + std::string(route.prefix);
        }
    }
    return known;
}

// A setting that starts with a scheme ("lpd:", "fil:") no route has is refused rather than taken
// as a path; a path that looks like one is written "./lp:0".
void RefuseUnknownScheme(const std::string& setting, std::string_view port) {
    const std::size_t end = setting.find_first_not_of(
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+.-");
    if (end == 0 || end == std::string::npos || setting[end] != ':') {
        return;
    }
    throw RunTimeError(kDeviceUnavailable, {.reason = "unknown route " + setting.substr(0, end + 1),
                                            .hint = "Set ZYBRA_" + std::string(port) + " to " +
                                                    KnownRoutes() + " or a path."});
}

// A route's scheme ignores A-Z case, as a URI's does; what follows it keeps its case.
const Route& RouteFor(const std::string& setting) {
    return *std::find_if(std::begin(kRoutes), std::end(kRoutes), [&](const Route& route) {
        return SameIgnoringAsciiCase(std::string_view(setting).substr(0, route.prefix.size()),
                                     route.prefix);
    });
}

// Failures that another route would mend: no such device, file or folder, or not allowed there.
bool AnotherRouteMends(int number) {
    return number == kDeviceUnavailable || number == kPermissionDenied ||
           number == kPathFileAccessError || number == kPathNotFound;
}

// A route's hint with the port's own setting where it names the port's (kPortSetting).
RunTimeError WithThePortsSetting(const RunTimeError& error, std::string_view port) {
    std::string hint = error.Hint();
    const std::string setting = "ZYBRA_" + std::string(port);
    for (std::size_t at = hint.find(kPortSetting); at != std::string::npos;
         at = hint.find(kPortSetting, at + setting.size())) {
        hint.replace(at, kPortSetting.size(), setting);
    }
    return RunTimeError(error.Number(),
                        {.target = error.Target(), .reason = error.Reason(), .hint = hint});
}

// A route's error, naming the port and its route, and the way to choose another route.
RunTimeError NamingThePort(RunTimeError error, std::string_view port, const std::string& setting) {
    if (error.Port().empty()) {
        error = WithThePortsSetting(error, port);
    }
    error.NamePort(std::string(port), setting);
    if (AnotherRouteMends(error.Number())) {
        error.HintIfNone("Set ZYBRA_" + std::string(port) +
                         " to choose the printer; see zybra(1).");
    }
    return error;
}

// A port's device, whose errors on the way name the port as those at its open do.
class PortDevice : public PrinterDevice {
  public:
    PortDevice(std::unique_ptr<PrinterDevice> device, std::string_view port, std::string setting)
        : device_(std::move(device)), port_(port), setting_(std::move(setting)) {}

    void Write(std::string_view bytes) override {
        Naming([&] { device_->Write(bytes); });
    }
    void NameJob(std::string_view title) override {
        Naming([&] { device_->NameJob(title); });
    }
    platform::Delivery Close(platform::JobProgress& progress) override {
        platform::Delivery delivery{};
        Naming([&] { delivery = device_->Close(progress); });
        return delivery;
    }

  private:
    template <typename Step>
    void Naming(const Step& step) {
        try {
            step();
        } catch (const RunTimeError& error) {
            throw NamingThePort(error, port_, setting_);
        }
    }

    std::unique_ptr<PrinterDevice> device_;
    std::string port_;
    std::string setting_;
};

}  // namespace

std::unique_ptr<PrinterDevice> PrinterPorts::Open(std::string_view name) {
    if (name != "LPT1" && name != "LPT2" && name != "LPT3") {
        throw RunTimeError(kDeviceUnavailable,
                           {.target = std::string(name), .reason = "the ports are LPT1 to LPT3"});
    }
    const std::string setting = Setting(name);
    const Route& route = RouteFor(setting);
    const std::string target = setting.substr(route.prefix.size());
    try {
        if (route.prefix.empty()) {
            RefuseUnknownScheme(setting, name);
        }
        return std::make_unique<PortDevice>(route.open(target, stall_), name, Shown(setting));
    } catch (const RunTimeError& error) {
        throw NamingThePort(error, name, Shown(setting));
    }
}

}  // namespace zybra::routes
