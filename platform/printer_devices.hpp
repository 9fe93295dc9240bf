// The printer devices "LPT1" to "LPT3".
#pragma once

#include <memory>
#include <string_view>

namespace zybra::platform {

// What a device that hands the page on to a print queue or a network printer tells while it
// follows the job to paper. Texts in code page 437.
class JobProgress {
  public:
    virtual ~JobProgress() = default;
    // A line that stays: where the page went ("Sent to laser as job laser-2.").
    virtual void Tell(std::string_view line) = 0;
    // What the queue or printer says now, in its own words; it takes the place of the last
    // status, and an empty text clears it.
    virtual void Status(std::string_view text) = 0;
    // When a held job will print, and what releases it ("The job is held at night."), told just
    // before the close returns kHeld: it ends the run in place of "All done!". Lines part at LF.
    virtual void Held(std::string_view line) = 0;
};

// A progress that shows nothing, for a close with no one to tell.
class NoProgress final : public JobProgress {
  public:
    void Tell(std::string_view /*line*/) override {}
    void Status(std::string_view /*text*/) override {}
    void Held(std::string_view /*line*/) override {}
};

// How a closed device left the page.
enum class Delivery {
    kOnPaper,  // the printer has the page: the device took every byte, or the job completed
    kHeld,     // the job waits on purpose (held until a time, or for release): not printed yet
};

// An open device: each write is delivered whole or raises a RunTimeError.
class PrinterDevice {
  public:
    virtual ~PrinterDevice() = default;
    virtual void Write(std::string_view bytes) = 0;
    // The name of the print job the page becomes, for devices that keep jobs (code page 437).
    virtual void NameJob(std::string_view /*title*/) {}
    // Sends nothing more; reports a failure the device only shows at the end. A device that
    // keeps jobs follows the job here until the printer has the page (or the job is held),
    // telling `progress` what happens meanwhile; a failure of the job on the way is raised.
    virtual Delivery Close(JobProgress& progress) = 0;
};

class PrinterDevices {
  public:
    virtual ~PrinterDevices() = default;
    // Opens a device by name for writing only; sends nothing. Raises a RunTimeError on failure.
    virtual std::unique_ptr<PrinterDevice> Open(std::string_view name) = 0;
};

}  // namespace zybra::platform
