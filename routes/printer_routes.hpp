// The printer routes: the ZYBRA_LPTn settings and the devices behind them.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "platform/printer_devices.hpp"

namespace zybra::routes {

// "LPT1" to "LPT3" through the settings ZYBRA_LPT1 to ZYBRA_LPT3.
class PrinterPorts : public platform::PrinterDevices {
  public:
    explicit PrinterPorts(std::chrono::milliseconds stall = std::chrono::seconds(30))
        : stall_(stall) {}
    std::unique_ptr<platform::PrinterDevice> Open(std::string_view name) override;

  private:
    std::chrono::milliseconds stall_;  // a device that takes nothing this long has timed out
};

}  // namespace zybra::routes
