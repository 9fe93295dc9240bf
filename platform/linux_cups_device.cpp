// cups:QUEUE: the page as a raw job on a CUPS queue, through libcups.
#include <cups/cups.h>

#include <string>

#include "platform/cp437.hpp"
#include "platform/linux_devices.hpp"
#include "platform/run_end.hpp"

namespace zybra::linux_platform {

namespace {

constexpr int kConnectTimeoutMs = 30000;

// The connection opens in the constructor, the job starts with the first Write, and Close ends its
// document. A device destroyed after starting a job but before Close cancels that job.
class CupsDevice : public PrinterDevice {
  public:
    CupsDevice(std::string queue, Stall stall) : queue_(std::move(queue)) {
        // cupsCreateJob reports a stopped server and a missing queue alike; ask first.
        http_ = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                             kConnectTimeoutMs, nullptr);
        // A throw from the constructor skips the destructor, so each failure path past this one
        // must close http_ itself before raising.
        if (http_ == nullptr) {
            throw RunTimeError(kDeviceNotReady);
        }
        // libcups takes seconds, so a stall count of 1500 becomes 1.5.
        httpSetTimeout(http_, static_cast<double>(stall.count()) / 1000.0, nullptr, nullptr);
        if (!QueueExists()) {
            httpClose(http_);
            throw RunTimeError(kDeviceUnavailable);
        }
    }
    ~CupsDevice() override {
        // The job was begun but its document never ended, so the queue holds part of a page at
        // most; cancelling keeps that from standing as a finished job.
        if (jobId_ > 0 && !finished_) {
            cupsCancelJob2(http_, queue_.c_str(), jobId_, 0);
        }
        httpClose(http_);
    }

    // Takes effect only before the first Write, since StartJob reads the title once when it
    // creates the job.
    void NameJob(std::string_view title) override { title_ = Cp437ToUtf8(title); }

    // The job is created with the first byte, so a run that prints nothing leaves no job.
    void Write(std::string_view bytes) override {
        if (jobId_ == 0) {
            StartJob();
        }
        if (cupsWriteRequestData(http_, bytes.data(), bytes.size()) != HTTP_STATUS_CONTINUE) {
            throw RunTimeError(kWriteFault);
        }
    }

    void Close() override {
        if (jobId_ == 0 || finished_) {
            return;
        }
        // Set before the call, so that when the finish fails a second Close does nothing and the
        // destructor does not cancel the job.
        finished_ = true;
        if (cupsFinishDocument(http_, queue_.c_str()) > IPP_STATUS_OK_EVENTS_COMPLETE) {
            throw RunTimeError(kWriteFault);
        }
    }

  private:
    bool QueueExists() {
        char uri[HTTP_MAX_URI];
        // The coding flag escapes the queue name: "my queue" ends up as /printers/my%20queue.
        httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost",
                         ippPort(), "/printers/%s", queue_.c_str());
        ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                     "printer-state");
        // cupsDoRequest frees the request, which leaves only the response to delete here.
        ipp_t* response = cupsDoRequest(http_, request, "/");
        const bool found =
            response != nullptr && ippGetStatusCode(response) <= IPP_STATUS_OK_EVENTS_COMPLETE;
        ippDelete(response);
        if (!found && cupsLastError() >= IPP_STATUS_ERROR_INTERNAL &&
            cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND) {
            httpClose(http_);
            throw RunTimeError(kDeviceNotReady);  // the server failed, not the queue
        }
        return found;
    }

    void StartJob() {
        const std::string title = title_.empty() ? "ZYBRA" : title_;
        jobId_ = cupsCreateJob(http_, queue_.c_str(), title.c_str(), 0, nullptr);
        if (jobId_ <= 0) {
            // Back to 0 so that the destructor has no job to cancel and a later Write tries to
            // create one again.
            jobId_ = 0;
            throw RunTimeError(cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND ? kDeviceUnavailable
                                                                             : kDeviceNotReady);
        }
        // The raw format passes the bytes to the printer unfiltered, and the 1 marks this as the
        // job's last document. On failure jobId_ stays set, so the destructor cancels the empty
        // job.
        if (cupsStartDocument(http_, queue_.c_str(), jobId_, title.c_str(), CUPS_FORMAT_RAW, 1) !=
            HTTP_STATUS_CONTINUE) {
            throw RunTimeError(kWriteFault);
        }
    }

    std::string queue_;
    std::string title_;
    http_t* http_ = nullptr;
    int jobId_ = 0;
    bool finished_ = false;
};

}  // namespace

std::unique_ptr<PrinterDevice> OpenCupsDevice(const std::string& queue, Stall stall) {
    return std::make_unique<CupsDevice>(queue, stall);
}

}  // namespace zybra::linux_platform
