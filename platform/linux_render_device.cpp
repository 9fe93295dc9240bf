// pdf:PATH and png:PATH: the stream is kept and rendered when the channel closes.
#include <unistd.h>

#include <cerrno>
#include <string>

#include "page/pcl_interpreter.hpp"
#include "platform/linux_devices.hpp"
#include "platform/linux_io.hpp"
#include "platform/page_render.hpp"
#include "platform/run_end.hpp"

namespace zybra::linux_platform {

namespace {

// Write only gathers bytes in memory; the file is made in Close, so a device dropped without Close
// writes nothing.
class RenderDevice : public PrinterDevice {
  public:
    RenderDevice(std::string path, RenderKind kind) : path_(std::move(path)), kind_(kind) {
        const std::size_t slash = path_.rfind('/');
        // The slash is kept so that a file in the root still has a folder: "/page.pdf" gives "/",
        // "out/page.pdf" gives "out/", and "page.pdf" gives ".".
        const std::string folder = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
        if (path_.empty() || path_.back() == '/') {
            throw RunTimeError(kPathNotFound);
        }
        // Creating a file needs both write and search permission on its folder. Testing now
        // reports a bad path at opening instead of after the whole page has been printed.
        if (access(folder.c_str(), W_OK | X_OK) != 0) {
            throw RunTimeError(errno == ENOENT || errno == ENOTDIR ? kPathNotFound
                                                                   : ErrorForOpen(errno));
        }
    }

    void Write(std::string_view bytes) override { stream_ += bytes; }

    // A run that printed nothing writes nothing; a render that fails leaves no file behind.
    void Close() override {
        if (stream_.empty()) {
            return;
        }
        try {
            RenderPages(InterpretPcl(stream_), kind_, path_, DefaultPaper());
        } catch (const RenderError&) {
            throw RunTimeError(kDeviceFault);
        }
    }

  private:
    std::string path_;
    RenderKind kind_;
    std::string stream_;
};

}  // namespace

// The stall time goes unused, as Write only appends to memory.
std::unique_ptr<PrinterDevice> OpenPdfDevice(const std::string& path, Stall) {
    return std::make_unique<RenderDevice>(path, RenderKind::kPdf);
}

std::unique_ptr<PrinterDevice> OpenPngDevice(const std::string& path, Stall) {
    return std::make_unique<RenderDevice>(path, RenderKind::kPng);
}

}  // namespace zybra::linux_platform
