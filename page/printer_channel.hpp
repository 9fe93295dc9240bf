// The program's one path to the printer: unbuffered, untranslated writes to an open device.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/printer_devices.hpp"

namespace zybra::page {

class Channel {
  public:
    // Opens the device for writing only; sends nothing.
    void OpenPrinterChannel(platform::PrinterDevices& devices, std::string_view deviceName);
    // One device write of exactly these bytes; an empty text writes nothing.
    void WriteText(std::string_view text);
    // Carriage return and line feed.
    void EndLine();
    // Blanks up to the 1-based column n of the current line, ending the line first when it is past
    // n.
    void TabTo(int column);
    // Names the job for a device that keeps print jobs; sends nothing.
    void NameJob(std::string_view title) { device_->NameJob(title); }
    // Closes the device and writes nothing more; does nothing when not open. A device that keeps
    // jobs follows its job to paper first, telling `progress`.
    platform::Delivery ClosePrinterChannel(platform::JobProgress& progress);
    // Lets go of the device after a failure, without finishing anything.
    void Release();

    std::uint16_t LineColumn() const { return lineColumn_; }

  private:
    std::unique_ptr<platform::PrinterDevice> device_;
    std::uint16_t lineColumn_ = 0;  // bytes written since the last line end
};

}  // namespace zybra::page
