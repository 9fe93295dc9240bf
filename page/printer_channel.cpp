/*
 * Passes text straight to the printer device and counts the bytes since the last line end, from
 * which TabTo works out its blanks. The channel must be opened before anything is written.
 */
#include "page/printer_channel.hpp"

#include <utility>

namespace zybra::page {

void Channel::OpenPrinterChannel(platform::PrinterDevices& devices, std::string_view deviceName) {
    device_ = devices.Open(deviceName);
    lineColumn_ = 0;
}

void Channel::WriteText(std::string_view text) {
    if (text.empty()) {
        return;
    }
    device_->Write(text);
    lineColumn_ = static_cast<std::uint16_t>(lineColumn_ + text.size());
}

void Channel::EndLine() {
    device_->Write("\r\n");
    lineColumn_ = 0;
}

void Channel::TabTo(int column) {
    const int before = column - 1;  // bytes the line must hold before column n
    // With 7 bytes on the line, column 5 is already past, so a new line starts and gets 4 blanks.
    if (before < lineColumn_) {
        EndLine();
    }
    WriteText(std::string(static_cast<std::size_t>(before - lineColumn_), ' '));
}

platform::Delivery Channel::ClosePrinterChannel(platform::JobProgress& progress) {
    if (device_ == nullptr) {
        return platform::Delivery::kOnPaper;
    }
    auto device = std::move(device_);  // closed once, even when closing fails
    return device->Close(progress);
}

void Channel::Release() {
    device_.reset();
}

}  // namespace zybra::page
