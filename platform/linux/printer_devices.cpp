#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/run_end.hpp"
#include "platform/linux/devices.hpp"
#include "platform/linux/io.hpp"
#include "platform/linux/services.hpp"

namespace zybra::linux_platform {

namespace {

// A device node, FIFO or existing file: opened write-only, never created or truncated.
class PathDevice : public PrinterDevice {
  public:
    PathDevice(const std::string& path, Stall stall) : stall_(stall) {
        // Non-blocking: a FIFO with no reader or a busy port fails now instead of hanging.
        fd_ = open(path.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            throw RunTimeError(errno == ENOENT ? kDeviceUnavailable : ErrorForOpen(errno));
        }
    }
    ~PathDevice() override { Release(); }

    void Write(std::string_view bytes) override { WriteAll(fd_, bytes, stall_); }

    void Close() override {
        const int fd = Release();
        if (fd >= 0 && close(fd) != 0 && errno != EINTR) {
            throw RunTimeError(ErrorForWrite(errno));
        }
    }

  private:
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

    int fd_ = -1;
    Stall stall_;
};

// "file:PATH": the file is created or replaced with the first byte, so a run that prints
// nothing leaves it untouched.
class FileDevice : public PrinterDevice {
  public:
    FileDevice(std::string path, Stall stall) : path_(std::move(path)), stall_(stall) {
        CheckFileCanBeMade(path_);
    }
    ~FileDevice() override {
        if (fd_ >= 0) {
            close(fd_);
        }
    }

    void Write(std::string_view bytes) override {
        if (fd_ < 0) {
            fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
            if (fd_ < 0) {
                throw RunTimeError(ErrorForOpen(errno));
            }
        }
        WriteAll(fd_, bytes, stall_);
    }

    void Close() override {
        const int fd = fd_;
        fd_ = -1;
        if (fd >= 0 && close(fd) != 0 && errno != EINTR) {
            throw RunTimeError(ErrorForWrite(errno));
        }
    }

  private:
    std::string path_;
    Stall stall_;
    int fd_ = -1;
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

// LPT1 to LPT3 are the Linux parallel-port printers /dev/lp0 to /dev/lp2 unless set otherwise.
std::string Setting(std::string_view name) {
    const std::string variable = "ZYBRA_" + std::string(name);
    const char* value = std::getenv(variable.c_str());
    if (value != nullptr && *value != '\0') {
        return value;
    }
    return "/dev/lp" + std::to_string(name.back() - '1');
}

}  // namespace

std::unique_ptr<PrinterDevice> LinuxPrinterDevices::Open(std::string_view name) {
    if (name != "LPT1" && name != "LPT2" && name != "LPT3") {
        throw RunTimeError(kDeviceUnavailable);
    }
    const std::string setting = Setting(name);
    for (const Route& route : kRoutes) {
        if (setting.starts_with(route.prefix)) {
            return route.open(setting.substr(route.prefix.size()), stall_);
        }
    }
    throw RunTimeError(kDeviceUnavailable);
}

}  // namespace zybra::linux_platform
