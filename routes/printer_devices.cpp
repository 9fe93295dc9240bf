#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/cp437.hpp"
#include "base/run_end.hpp"
#include "platform/linux/fd.hpp"
#include "platform/linux/io.hpp"
#include "platform/linux/output_file.hpp"
#include "platform/linux/system_calls.hpp"
#include "routes/devices.hpp"
#include "routes/ipp_client.hpp"
#include "routes/printer_routes.hpp"

namespace zybra::routes {

using namespace linux_platform;  // the operating system's services, which every route uses

namespace {

// Closes a device's descriptor now: a failure the kernel reports only at close (a full disk on a
// network file system, say) is an error of the write.
void CloseDevice(FileDescriptor& fd, const std::string& path) {
    if (const int error = fd.Close(); error != 0) {
        throw RunTimeError(kWriteErrors.ErrorFor(error), FailedOn(path, error));
    }
}

// A device node, FIFO or existing file: opened write-only, never created or truncated.
class PathDevice : public PrinterDevice {
  public:
    // Non-blocking: a FIFO with no reader or a busy port fails now instead of hanging.
    PathDevice(std::string path, Stall stall)
        : path_(std::move(path)),
          fd_(System().Open(path_.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC,
                            0)),
          stall_(stall) {
        if (!fd_.IsOpen()) {
            ThrowOpenError(path_, errno);
        }
    }

    void Write(std::string_view bytes) override {
        WriteAll(fd_.Get(), bytes, stall_, kWriteErrors, path_);
    }

    void Close() override { CloseDevice(fd_, path_); }

  private:
    std::string path_;
    FileDescriptor fd_;
    Stall stall_;
};

// "file:PATH": the page replaces what stood at PATH only once it is complete, so a run that fails
// or prints nothing leaves it as it was; a FIFO or device there takes it as the path route's do.
class FileDevice : public PrinterDevice {
  public:
    FileDevice(std::string path, Stall stall) : output_(std::move(path), stall) {}

    void Write(std::string_view bytes) override {
        output_.Write(bytes);
        printed_ = true;
    }

    void Close() override {
        if (printed_) {
            output_.Commit();
        }
    }

  private:
    OutputFile output_;
    bool printed_ = false;
};

}  // namespace

std::unique_ptr<PrinterDevice> OpenPathDevice(const std::string& path, Stall stall) {
    return std::make_unique<PathDevice>(path, stall);
}

std::unique_ptr<PrinterDevice> OpenFileDevice(const std::string& path, Stall stall) {
    return std::make_unique<FileDevice>(path, stall);
}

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

// The columns of a report line: "Error N: Description: detail".
constexpr std::size_t kReportWidth = 79;
// The shortest a shortened path gets: "..." and the end of its name.
constexpr std::size_t kShortestPath = 16;

// The most queues an unset LPT1's report names.
constexpr std::size_t kQueuesNamed = 3;

// The Linux parallel-port printer of a port: /dev/lp0 to /dev/lp2 for LPT1 to LPT3.
std::string ParallelPort(std::string_view name) {
    return "/dev/lp" + std::to_string(name.back() - '1');
}

// "Try ZYBRA_LPT1=cups:office, cups:laser or pdf:calendar.pdf": as many of the queues as fit the
// report's line.
std::string ChoicesHint(const std::vector<std::string>& queues) {
    const std::string front = "Try ZYBRA_LPT1=";
    const std::string back = "pdf:calendar.pdf";
    std::string choices;
    for (const std::string& queue : queues) {
        const std::string more = choices + "cups:" + Utf8ToCp437(queue) + ", ";
        if (front.size() + more.size() + back.size() + 2 > kReportWidth) {
            break;
        }
        choices = more;
    }
    if (!choices.empty()) {
        choices.replace(choices.size() - 2, 2, " or ");
    }
    return front + choices + back;
}

// An unset LPT1 on a machine without a parallel port prints where lp prints: the CUPS default
// destination. Without one the run ends now, with the queues that could be chosen.
std::string UnsetLpt1(Stall stall) {
    const std::string port = ParallelPort("LPT1");
    if (access(port.c_str(), F_OK) == 0) {
        return port;
    }
    const CupsDefault cups = FindCupsDefault(stall, kQueuesNamed);
    if (!cups.destination.empty()) {
        return "cups:" + cups.destination;
    }
    throw RunTimeError(kDeviceUnavailable, "no " + port + " (LPT1), and CUPS has no default",
                       ChoicesHint(cups.queues));
}

// LPT1 to LPT3 are the Linux parallel-port printers /dev/lp0 to /dev/lp2 unless set otherwise;
// LPT1 falls back to the CUPS default destination.
std::string Setting(std::string_view name, Stall stall) {
    const std::string variable = "ZYBRA_" + std::string(name);
    const char* value = std::getenv(variable.c_str());
    if (value != nullptr && *value != '\0') {
        return value;
    }
    return name == "LPT1" ? UnsetLpt1(stall) : ParallelPort(name);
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
    throw RunTimeError(kDeviceUnavailable,
                       Utf8ToCp437(setting) + ": unknown route " + setting.substr(0, end + 1),
                       "Set ZYBRA_" + std::string(port) + " to " + KnownRoutes() + " or a path.");
}

const Route& RouteFor(const std::string& setting) {
    return *std::find_if(std::begin(kRoutes), std::end(kRoutes),
                         [&](const Route& route) { return setting.starts_with(route.prefix); });
}

// Where `word` stands in `text` as a whole: at the start or after a blank, and at the end or
// before a blank, ", " or ": ".
std::size_t FindWord(const std::string& text, const std::string& word) {
    for (std::size_t at = text.find(word); !word.empty() && at != std::string::npos;
         at = text.find(word, at + 1)) {
        const std::string_view after = std::string_view(text).substr(at + word.size());
        if ((at == 0 || text[at - 1] == ' ') &&
            (after.empty() || after[0] == ' ' || after.starts_with(", ") ||
             after.starts_with(": "))) {
            return at;
        }
    }
    return std::string::npos;
}

// Shortens the longest paths in `detail` to their ends ("...s/2027.pcl") until it fits `room`;
// cuts its end when that is not enough.
std::string FitDetail(std::string detail, std::size_t room) {
    while (detail.size() > room) {
        std::size_t longest = 0;
        std::size_t longestAt = 0;
        for (std::size_t at = 0; at < detail.size();) {
            const std::size_t end = std::min(detail.find(' ', at), detail.size());
            if (end - at > longest && detail.substr(at, end - at).find('/') != std::string::npos) {
                longest = end - at;
                longestAt = at;
            }
            at = end + 1;
        }
        if (longest <= kShortestPath) {
            return detail.substr(0, room - 3) + "...";  // no path left to shorten
        }
        const std::size_t kept = std::max(kShortestPath, longest - (detail.size() - room)) - 3;
        detail.replace(longestAt, longest - kept, "...");
    }
    return detail;
}

// Failures that another route would mend: no such device, file or folder, or not allowed there.
bool AnotherRouteMends(int number) {
    return number == kDeviceUnavailable || number == kPermissionDenied ||
           number == kPathFileAccessError || number == kPathNotFound;
}

// A route's error as the report shows it: the port after the target it names ("/dev/lp0 (LPT1)
// does not exist"), the way to choose another route, and a detail that fits its line.
RunTimeError NamingThePort(const RunTimeError& error, std::string_view port,
                           const std::string& setting, const std::string& target) {
    const int number = error.Number();
    // A route that says nothing more is named by its setting.
    std::string detail = error.Detail().empty() ? Utf8ToCp437(setting) : error.Detail();
    bool named = false;
    for (const std::string& name : {Utf8ToCp437(setting), Utf8ToCp437(target)}) {
        if (const std::size_t at = FindWord(detail, name); at != std::string::npos) {
            detail.insert(at + name.size(), " (" + std::string(port) + ")");
            named = true;
            break;
        }
    }
    const std::string front =
        "Error " + std::to_string(number) + ": " + std::string(ErrorDescription(number)) + ": ";
    if (!named && dynamic_cast<const DeviceError*>(&error) != nullptr) {
        // A printer's or libcups's own words name no route: the route goes before them, or the
        // port alone where both do not fit the line.
        const std::string route = Utf8ToCp437(setting) + " (" + std::string(port) + "): ";
        const bool fits = front.size() + route.size() + detail.size() <= kReportWidth;
        detail = (fits ? route : std::string(port) + ": ") + detail;
    }
    std::string hint = error.Hint();
    if (hint.empty() && AnotherRouteMends(number)) {
        hint = "Set ZYBRA_" + std::string(port) + " to choose the printer; see zybra(1).";
    }
    return RunTimeError(number, FitDetail(std::move(detail), kReportWidth - front.size()),
                        std::move(hint));
}

// A port's device, whose errors on the way name the port as those at its open do.
class PortDevice : public PrinterDevice {
  public:
    PortDevice(std::unique_ptr<PrinterDevice> device, std::string_view port, std::string setting,
               std::string target)
        : device_(std::move(device)),
          port_(port),
          setting_(std::move(setting)),
          target_(std::move(target)) {}

    void Write(std::string_view bytes) override {
        Naming([&] { device_->Write(bytes); });
    }
    void NameJob(std::string_view title) override {
        Naming([&] { device_->NameJob(title); });
    }
    void Close() override {
        Naming([&] { device_->Close(); });
    }

  private:
    template <typename Step>
    void Naming(const Step& step) {
        try {
            step();
        } catch (const RunTimeError& error) {
            throw NamingThePort(error, port_, setting_, target_);
        }
    }

    std::unique_ptr<PrinterDevice> device_;
    std::string port_;
    std::string setting_;
    std::string target_;
};

}  // namespace

std::unique_ptr<PrinterDevice> PrinterPorts::Open(std::string_view name) {
    if (name != "LPT1" && name != "LPT2" && name != "LPT3") {
        throw RunTimeError(kDeviceUnavailable,
                           "no port " + std::string(name) + ": the ports are LPT1 to LPT3");
    }
    const std::string setting = Setting(name, stall_);
    const Route& route = RouteFor(setting);
    const std::string target = setting.substr(route.prefix.size());
    try {
        if (route.prefix.empty()) {
            RefuseUnknownScheme(setting, name);
        }
        return std::make_unique<PortDevice>(route.open(target, stall_), name, setting, target);
    } catch (const RunTimeError& error) {
        throw NamingThePort(error, name, setting, target);
    }
}

}  // namespace zybra::routes
