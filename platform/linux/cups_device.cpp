// cups:QUEUE: the page as a raw job on a CUPS queue, through libcups.
#include <cups/cups.h>

#include <string>

#include "base/cp437.hpp"
#include "base/run_end.hpp"
#include "platform/linux/devices.hpp"
#include "platform/linux/dynamic_library.hpp"

namespace zybra::linux_platform {

namespace {

// Bounds only the connection attempt, in the milliseconds httpConnect2 takes; later waits on the
// connection are bounded by the caller's stall.
constexpr int kConnectTimeoutMs = 30000;

// The part of libcups the route uses, loaded when a cups: port is opened.
struct Cups {
    // The leading :: picks the libcups declaration rather than the member of the same name, so
    // each pointer has the header's exact signature.
    decltype(::httpConnect2)* httpConnect2 = nullptr;
    decltype(::cupsServer)* cupsServer = nullptr;
    decltype(::ippPort)* ippPort = nullptr;
    decltype(::cupsEncryption)* cupsEncryption = nullptr;
    decltype(::httpSetTimeout)* httpSetTimeout = nullptr;
    decltype(::httpClose)* httpClose = nullptr;
    decltype(::httpAssembleURIf)* httpAssembleURIf = nullptr;
    decltype(::ippNewRequest)* ippNewRequest = nullptr;
    decltype(::ippAddString)* ippAddString = nullptr;
    decltype(::cupsDoRequest)* cupsDoRequest = nullptr;
    decltype(::ippGetStatusCode)* ippGetStatusCode = nullptr;
    decltype(::ippDelete)* ippDelete = nullptr;
    decltype(::cupsLastError)* cupsLastError = nullptr;
    decltype(::cupsCreateJob)* cupsCreateJob = nullptr;
    decltype(::cupsStartDocument)* cupsStartDocument = nullptr;
    decltype(::cupsWriteRequestData)* cupsWriteRequestData = nullptr;
    decltype(::cupsFinishDocument)* cupsFinishDocument = nullptr;
    decltype(::cupsCancelJob2)* cupsCancelJob2 = nullptr;

    static const Cups* Load() {
        // Static, and its destructor does not unload, so the pointers in the table stay valid
        // until the process ends.
        static const DynamicLibrary library("libcups.so.2");
        static Cups c;
        // Worked out once per process: the chain stops at the first missing function, and a
        // failure is remembered, so later calls get null again without another try.
        static const bool bound =
            ZYBRA_BIND(library, c.httpConnect2, httpConnect2) &&
            ZYBRA_BIND(library, c.cupsServer, cupsServer) &&
            ZYBRA_BIND(library, c.ippPort, ippPort) &&
            ZYBRA_BIND(library, c.cupsEncryption, cupsEncryption) &&
            ZYBRA_BIND(library, c.httpSetTimeout, httpSetTimeout) &&
            ZYBRA_BIND(library, c.httpClose, httpClose) &&
            ZYBRA_BIND(library, c.httpAssembleURIf, httpAssembleURIf) &&
            ZYBRA_BIND(library, c.ippNewRequest, ippNewRequest) &&
            ZYBRA_BIND(library, c.ippAddString, ippAddString) &&
            ZYBRA_BIND(library, c.cupsDoRequest, cupsDoRequest) &&
            ZYBRA_BIND(library, c.ippGetStatusCode, ippGetStatusCode) &&
            ZYBRA_BIND(library, c.ippDelete, ippDelete) &&
            ZYBRA_BIND(library, c.cupsLastError, cupsLastError) &&
            ZYBRA_BIND(library, c.cupsCreateJob, cupsCreateJob) &&
            ZYBRA_BIND(library, c.cupsStartDocument, cupsStartDocument) &&
            ZYBRA_BIND(library, c.cupsWriteRequestData, cupsWriteRequestData) &&
            ZYBRA_BIND(library, c.cupsFinishDocument, cupsFinishDocument) &&
            ZYBRA_BIND(library, c.cupsCancelJob2, cupsCancelJob2);
        return bound ? &c : nullptr;
    }
};

const Cups& LoadCups() {
    const Cups* cups = Cups::Load();
    if (cups == nullptr) {
        throw RunTimeError(kDeviceUnavailable);  // libcups is not installed
    }
    return *cups;
}

class CupsDevice : public PrinterDevice {
  public:
    // cups_ is declared first, so a missing libcups throws before a connection exists. A throw
    // from this body skips the destructor, so each failure after connecting must close http_
    // itself.
    CupsDevice(std::string queue, Stall stall) : cups_(LoadCups()), queue_(std::move(queue)) {
        // cupsCreateJob reports a stopped server and a missing queue alike; ask first.
        http_ = cups_.httpConnect2(cups_.cupsServer(), cups_.ippPort(), nullptr, AF_UNSPEC,
                                   cups_.cupsEncryption(), 1, kConnectTimeoutMs, nullptr);
        if (http_ == nullptr) {
            throw RunTimeError(kDeviceNotReady);
        }
        // httpSetTimeout takes seconds, so a count of 2500 becomes 2.5; with no callback an
        // expired wait fails instead of being extended.
        cups_.httpSetTimeout(http_, static_cast<double>(stall.count()) / 1000.0, nullptr, nullptr);
        if (!QueueExists()) {
            cups_.httpClose(http_);
            throw RunTimeError(kDeviceUnavailable);
        }
    }
    ~CupsDevice() override {
        // A job begun but never closed, as after a failed write, is cancelled rather than left on
        // the queue. This needs the connection, so it comes before httpClose.
        if (jobId_ > 0 && !finished_) {
            cups_.cupsCancelJob2(http_, queue_.c_str(), jobId_, 0);
        }
        cups_.httpClose(http_);
    }

    void NameJob(std::string_view title) override { title_ = Cp437ToUtf8(title); }

    // The job is created with the first byte, so a run that prints nothing leaves no job.
    void Write(std::string_view bytes) override {
        if (jobId_ == 0) {
            StartJob();
        }
        if (cups_.cupsWriteRequestData(http_, bytes.data(), bytes.size()) != HTTP_STATUS_CONTINUE) {
            throw RunTimeError(kWriteFault);
        }
    }

    void Close() override {
        if (jobId_ == 0 || finished_) {
            return;
        }
        // Set before the call, so even when finishing fails a second Close does nothing and the
        // destructor does not cancel the job.
        finished_ = true;
        if (cups_.cupsFinishDocument(http_, queue_.c_str()) > IPP_STATUS_OK_EVENTS_COMPLETE) {
            throw RunTimeError(kWriteFault);
        }
    }

  private:
    bool QueueExists() {
        char uri[HTTP_MAX_URI];
        // Percent-encoding lets a queue name hold characters a URI may not: "my lab" ends the path
        // as /printers/my%20lab.
        cups_.httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost",
                               cups_.ippPort(), "/printers/%s", queue_.c_str());
        ipp_t* request = cups_.ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
        cups_.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
        cups_.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                           nullptr, "printer-state");
        // cupsDoRequest frees the request itself, so only the response is deleted here; it is null
        // when no answer came, which ippDelete accepts.
        ipp_t* response = cups_.cupsDoRequest(http_, request, "/");
        const bool found = response != nullptr &&
                           cups_.ippGetStatusCode(response) <= IPP_STATUS_OK_EVENTS_COMPLETE;
        cups_.ippDelete(response);
        // Codes from 0x0500 up are server errors: 0x0502, service unavailable, throws, while
        // 0x0406, not found, returns false and the constructor reports the queue as unavailable.
        if (!found && cups_.cupsLastError() >= IPP_STATUS_ERROR_INTERNAL &&
            cups_.cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND) {
            cups_.httpClose(http_);
            throw RunTimeError(kDeviceNotReady);  // the server failed, not the queue
        }
        return found;
    }

    void StartJob() {
        // NameJob counts only until this point, since the title is read once, when the job is
        // created.
        const std::string title = title_.empty() ? "ZYBRA" : title_;
        jobId_ = cups_.cupsCreateJob(http_, queue_.c_str(), title.c_str(), 0, nullptr);
        if (jobId_ <= 0) {
            // Zero means no job, so the destructor has nothing to cancel and another Write would
            // try to create one again.
            jobId_ = 0;
            throw RunTimeError(cups_.cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND
                                   ? kDeviceUnavailable
                                   : kDeviceNotReady);
        }
        // The final 1 marks this as the job's last document. A failure leaves jobId_ set, so the
        // destructor cancels the job.
        if (cups_.cupsStartDocument(http_, queue_.c_str(), jobId_, title.c_str(), CUPS_FORMAT_RAW,
                                    1) != HTTP_STATUS_CONTINUE) {
            throw RunTimeError(kWriteFault);
        }
    }

    const Cups& cups_;
    std::string queue_;
    std::string title_;
    http_t* http_ = nullptr;
    int jobId_ = 0;
    bool finished_ = false;
};

}  // namespace

// Throws RunTimeError rather than returning null, as the constructor has already connected and
// checked the queue.
std::unique_ptr<PrinterDevice> OpenCupsDevice(const std::string& queue, Stall stall) {
    return std::make_unique<CupsDevice>(queue, stall);
}

}  // namespace zybra::linux_platform
