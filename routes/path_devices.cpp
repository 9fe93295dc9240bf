// A device path (ZYBRA_LPTn=/dev/usb/lp0) and file:PATH: the routes that write the page to a
// device, FIFO or file themselves.
#include <memory>
#include <string>

#include "base/run_end.hpp"
#include "platform/linux/core/fd.hpp"
#include "platform/linux/core/io.hpp"
#include "platform/linux/files/output_file.hpp"
#include "routes/devices.hpp"

namespace zybra::routes {

using linux_platform::FailedOn;
using linux_platform::FileDescriptor;
using linux_platform::kWriteErrors;
using linux_platform::OpenDeviceOrFile;
using linux_platform::OutputFile;
using linux_platform::WriteAll;

using platform::PrinterDevice;

namespace {

// A device node, FIFO or existing file: opened write-only, never created or truncated.
class PathDevice : public PrinterDevice {
  public:
    PathDevice(std::string path, Stall stall)
        : path_(std::move(path)), fd_(OpenDeviceOrFile(path_)), stall_(stall) {}

    void Write(std::string_view bytes) override {
        WriteAll(fd_.Get(), bytes, stall_, kWriteErrors, path_);
    }

    // A failure the kernel reports only at close (a full disk on a network file system, say) is
    // an error of the write.
    platform::Delivery Close(platform::JobProgress& /*progress*/) override {
        if (const int error = fd_.Close(); error != 0) {
            throw RunTimeError(kWriteErrors.ErrorFor(error), FailedOn(path_, error));
        }
        return platform::Delivery::kOnPaper;
    }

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

    platform::Delivery Close(platform::JobProgress& /*progress*/) override {
        if (printed_) {
            output_.Commit();
        }
        return platform::Delivery::kOnPaper;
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

}  // namespace zybra::routes
