// ipp://HOST[:PORT]/PATH and ipps://…: a driverless (IPP Everywhere) printer, with no CUPS server
// between; and the job device that the cups: route shares.
#include "routes/ipp_device.hpp"

#include <string>

#include "base/run_end.hpp"
#include "ipp/job_follow.hpp"
#include "routes/devices.hpp"

namespace zybra::routes {

using ipp::CreatedJob;
using ipp::DocumentForm;
using ipp::FollowedJob;
using ipp::FollowToPaper;
using ipp::FormForPrinter;
using ipp::IppClient;
using ipp::IppTarget;
using ipp::JobName;
using ipp::PaperSetting;
using ipp::ParsePrinterUri;
using ipp::PrinterAddress;
using ipp::PrinterFacts;
using ipp::PrintJob;
using ipp::WithSettingMedia;

using platform::PrinterDevice;

namespace {

class JobDevice : public PrinterDevice {
  public:
    JobDevice(IppClient client, IppTarget target, DocumentForm form, Stall stall)
        : client_(std::move(client)),
          target_(std::move(target)),
          form_(std::move(form)),
          stall_(stall) {}

    void NameJob(std::string_view title) override { jobName_ = JobName(title); }

    void Write(std::string_view bytes) override {
        if (form_.render) {
            stream_ += bytes;
            return;
        }
        if (job_ == nullptr) {
            job_ = client_.StartJob(target_, jobName_, form_.format, std::nullopt);
        }
        job_->Write(bytes);
    }

    platform::Delivery Close(platform::JobProgress& progress) override {
        if (form_.render && !stream_.empty()) {
            // The whole document first: a failed render leaves no job behind.
            const std::string document =
                RenderToMemory(stream_, *form_.render, form_.options, stall_);
            job_ = client_.StartJob(target_, jobName_, form_.format, document.size());
            job_->Write(document);
        }
        if (job_ == nullptr) {
            return platform::Delivery::kOnPaper;  // nothing printed, no job made
        }
        const std::unique_ptr<PrintJob> job = std::move(job_);
        const CreatedJob created = job->Finish();
        return FollowToPaper(client_, target_, Followed(created), progress, stall_);
    }

  private:
    // The job as CUPS names it ("laser-2", as lp says), or as the printer numbers it.
    FollowedJob Followed(const CreatedJob& created) const {
        const std::string id = std::to_string(created.id);
        if (client_.Peer().cupsServer) {
            const std::string queue = target_.name.substr(0, target_.name.find('/'));
            return {created.id, queue + "-" + id, queue};
        }
        return {created.id, id, "the printer at " + client_.Peer().endpoint.Name()};
    }

    IppClient client_;
    IppTarget target_;
    DocumentForm form_;
    Stall stall_;
    std::string jobName_ = "ZYBRA";  // until the page names it
    std::string stream_;             // the PCL kept for a drawn form
    std::unique_ptr<PrintJob> job_;  // the job under way
};

std::unique_ptr<PrinterDevice> OpenPrinter(const std::string& uri, Stall stall) {
    const PrinterAddress address = ParsePrinterUri(uri);
    IppClient client(address.peer, stall);
    IppTarget target{address.uri, address.resource, uri};
    const PaperSetting paper = PaperSettingNow();
    const PrinterFacts facts = client.Describe(target);
    target.followed = facts.answersJobQueries;
    const DocumentForm form = FormForPrinter(facts, paper);
    target.jobOptions = WithSettingMedia({}, paper, facts.mediaSupported);
    return OpenJobDevice(std::move(client), std::move(target), form, stall);
}

}  // namespace

std::unique_ptr<PrinterDevice> OpenJobDevice(IppClient client, IppTarget target, DocumentForm form,
                                             Stall stall) {
    if (form.render) {
        CheckDrawnPageRoute();  // the paper and the renderer, before the year
    }
    return std::make_unique<JobDevice>(std::move(client), std::move(target), std::move(form),
                                       stall);
}

std::unique_ptr<PrinterDevice> OpenIppDevice(const std::string& address, Stall stall) {
    return OpenPrinter("ipp://" + address, stall);
}

std::unique_ptr<PrinterDevice> OpenIppsDevice(const std::string& address, Stall stall) {
    return OpenPrinter("ipps://" + address, stall);
}

}  // namespace zybra::routes
