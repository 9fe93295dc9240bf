// ipp://HOST[:PORT]/PATH and ipps://…: a driverless (IPP Everywhere) printer, with no CUPS server
// between; and the job device that the cups: route shares.
#include "routes/ipp_device.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/run_end.hpp"
#include "platform/linux/io.hpp"
#include "routes/devices.hpp"

namespace zybra::routes {

using namespace linux_platform;  // the operating system's services, which every route uses
using platform::PrinterDevice;

namespace {

// A private folder for the rendered page, removed with what is in it.
class ScratchFolder {
  public:
    ScratchFolder() : path_(TemporaryFolder() + "/" + std::string(kScratchTemplate)) {
        if (mkdtemp(path_.data()) == nullptr) {
            const int error = errno;
            throw RunTimeError(kMakeFileErrors.ErrorFor(error), FailedOn(path_, error));
        }
    }
    ~ScratchFolder() {
        unlink(File().c_str());
        rmdir(path_.c_str());
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::string File() const { return path_ + "/page"; }

  private:
    std::string path_;
};

class JobDevice : public PrinterDevice {
  public:
    JobDevice(std::unique_ptr<IppConnection> connection, IppTarget target, DocumentForm form,
              Stall stall)
        : connection_(std::move(connection)),
          target_(std::move(target)),
          form_(std::move(form)),
          stall_(stall) {}

    void NameJob(std::string_view title) override { jobName_ = JobName(title); }

    void Write(std::string_view bytes) override {
        if (form_.render) {
            stream_ += bytes;
            return;
        }
        if (!started_) {
            started_ = true;
            connection_->StartJob(target_, jobName_, form_.format, 0);
        }
        connection_->WriteJob(bytes);
    }

    platform::Delivery Close(platform::JobProgress& /*progress*/) override {
        if (form_.render && !stream_.empty()) {
            const std::string document = Rendered();
            started_ = true;
            connection_->StartJob(target_, jobName_, form_.format, document.size());
            connection_->WriteJob(document);
        }
        if (started_) {
            started_ = false;
            connection_->FinishJob();
        }
        return platform::Delivery::kOnPaper;
    }

  private:
    std::string Rendered() const {
        ScratchFolder folder;
        RenderToFile(stream_, *form_.render, folder.File(), form_.options, stall_);
        std::string document;
        if (!ReadWholeFile(folder.File(), document) || document.empty()) {
            throw RunTimeError(kDeviceFault);
        }
        return document;
    }

    std::unique_ptr<IppConnection> connection_;
    IppTarget target_;
    DocumentForm form_;
    Stall stall_;
    std::string jobName_ = "ZYBRA";  // until the page names it
    std::string stream_;             // the PCL kept for a drawn form
    bool started_ = false;           // a job request is under way
};

std::unique_ptr<PrinterDevice> OpenPrinter(const std::string& uri, bool tls, Stall stall) {
    const IppAddress address = ParsePrinterUri(uri);
    auto connection = IppConnection::Open(address.host, address.port, tls, stall);
    IppTarget target{uri, address.resource};
    const DocumentForm form = FormForPrinter(connection->Describe(target));
    return OpenJobDevice(std::move(connection), std::move(target), form, stall);
}

}  // namespace

std::unique_ptr<PrinterDevice> OpenJobDevice(std::unique_ptr<IppConnection> connection,
                                             IppTarget target, DocumentForm form, Stall stall) {
    if (form.render) {
        CheckDrawnPageRoute();  // the paper, the renderer and its scratch folder, before the year
    }
    return std::make_unique<JobDevice>(std::move(connection), std::move(target), std::move(form),
                                       stall);
}

std::unique_ptr<PrinterDevice> OpenIppDevice(const std::string& address, Stall stall) {
    return OpenPrinter("ipp://" + address, false, stall);
}

std::unique_ptr<PrinterDevice> OpenIppsDevice(const std::string& address, Stall stall) {
    return OpenPrinter("ipps://" + address, true, stall);
}

}  // namespace zybra::routes
