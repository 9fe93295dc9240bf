#include "routes/printer_routes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/run_end.hpp"
#include "base/text.hpp"
#include "platform/linux/core/system_calls.hpp"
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

// Where a user name and password would stand in a printer's address: from "://" to the last "@".
// RFC 3986 lets neither "@" nor "/" stand unencoded in them, but libcups takes the first "@" or
// "/" for their end, so everything before the last "@" may be part of a password. None where the
// setting is no address ("file:///tmp/a@b" is a path), or has no "@" after its "://".
struct UserInfo {
    std::size_t start = 0;
    std::size_t length = 0;
};
std::optional<UserInfo> UserInfoOf(std::string_view setting) {
    const std::size_t scheme = setting.find("://");
    const std::size_t at = setting.rfind('@');
    const std::string_view prefix = RouteFor(std::string(setting)).prefix;
    const bool address = prefix.ends_with("//") ||
                         (prefix.empty() && scheme != setting.npos && setting.find(':') == scheme);
    if (!address || at == setting.npos || at < scheme + 3) {
        return std::nullopt;
    }
    return UserInfo{scheme + 3, at - scheme - 3};
}

constexpr std::string_view kMask = "(password)";

// A report's text without any part of the setting's user name and password as an address parser
// would leave it before the host: the whole, or what follows a ":", "/" or "@" in it, each with
// the "@" after it ("[alice:Secret@127.0.0.1]:9100", "/cret@127.0.0.1/ipp/print", "ss@host").
std::string Masked(const std::string& text, const std::string& setting) {
    const std::optional<UserInfo> info = UserInfoOf(setting);
    if (!info) {
        return text;
    }
    const std::string_view userInfo = std::string_view(setting).substr(info->start, info->length);
    std::vector<std::string> pieces;  // the longest first
    for (std::size_t at = 0; at < userInfo.size(); ++at) {
        if (at == 0 || std::string_view(":/@").find(userInfo[at - 1]) != std::string_view::npos) {
            pieces.push_back(std::string(userInfo.substr(at)) + "@");
        }
    }
    std::string masked;
    for (std::size_t at = 0; at < text.size();) {
        const std::string_view rest = std::string_view(text).substr(at);
        const auto piece = std::find_if(pieces.begin(), pieces.end(),
                                        [&](const std::string& p) { return rest.starts_with(p); });
        if (piece == pieces.end()) {
            masked += text[at++];
            continue;
        }
        masked += std::string(kMask) + "@";
        at += piece->size();
    }
    return masked;
}

// The setting as reports show it: "ipp://(password)@printer/ipp/print".
std::string Shown(const std::string& setting) {
    const std::optional<UserInfo> info = UserInfoOf(setting);
    if (!info) {
        return setting;
    }
    return setting.substr(0, info->start) + std::string(kMask) +
           setting.substr(info->start + info->length);
}

// Every field of a report without the setting's password.
RunTimeError WithoutPassword(const RunTimeError& error, const std::string& setting) {
    RunTimeError masked(error.Number(), {.target = Masked(error.Target(), setting),
                                         .reason = Masked(error.Reason(), setting),
                                         .hint = Masked(error.Hint(), setting)});
    if (!error.Port().empty()) {
        masked.NamePort(error.Port(), Shown(error.Route()));
    }
    return masked;
}

// No printer route sends a user name or password (a printer that wants one takes jobs through a
// CUPS queue set up for it), so an address that holds one is refused before anything reads it;
// one with an "@" or "/" unencoded in it could not even be told from the host.
void RefuseUserInfo(std::string_view address) {
    const std::optional<UserInfo> info = UserInfoOf(address);
    if (!info) {
        return;
    }
    const std::string_view userInfo = address.substr(info->start, info->length);
    const bool unencoded = userInfo.find_first_of("@/") != std::string_view::npos;
    throw RunTimeError(
        kDeviceUnavailable,
        {.reason = unencoded ? "an unencoded @ or / in the address before its host"
                             : "a user name or password in the address, which is never sent",
         .hint = std::string(unencoded ? "Write an @ or / that belongs to the address as %40 or "
                                         "%2F; a"
                                       : "Give the address without it; a") +
                 " printer that wants a password takes jobs through a CUPS queue set up for it."});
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

// A route's error, naming the port and its route, its hint naming the port's own setting, and
// the way to choose another route; no field of it holds the setting's password.
RunTimeError NamingThePort(RunTimeError error, std::string_view port, const std::string& setting) {
    if (error.Port().empty()) {
        error = WithThePortsSetting(error, port);
    }
    error = WithoutPassword(error, setting);
    error.NamePort(std::string(port), Shown(setting));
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
        PaperSettingNow();  // one check for every route, whether it draws the page or not
        if (route.prefix.empty()) {
            RefuseUnknownScheme(setting, name);
        } else if (route.prefix.ends_with("//")) {
            RefuseUserInfo(setting);
        }
        return std::make_unique<PortDevice>(route.open(target, stall_), name, setting);
    } catch (const RunTimeError& error) {
        throw NamingThePort(error, name, setting);
    }
}

}  // namespace zybra::routes
