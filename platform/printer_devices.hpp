// The printer devices "LPT1" to "LPT3".
#pragma once

#include <memory>
#include <string_view>

namespace zybra::platform {

// An open device: each write is delivered whole or raises a RunTimeError.
class PrinterDevice {
  public:
    virtual ~PrinterDevice() = default;
    virtual void Write(std::string_view bytes) = 0;
    // The name of the print job the page becomes, for devices that keep jobs (code page 437).
    virtual void NameJob(std::string_view /*title*/) {}
    // Sends nothing; reports a failure the device only shows at the end.
    virtual void Close() = 0;
};

class PrinterDevices {
  public:
    virtual ~PrinterDevices() = default;
    // Opens a device by name for writing only; sends nothing. Raises a RunTimeError on failure.
    virtual std::unique_ptr<PrinterDevice> Open(std::string_view name) = 0;
};

}  // namespace zybra::platform
