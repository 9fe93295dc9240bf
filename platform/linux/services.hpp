// The timer, the command interpreter and the printer devices on Linux.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/command_interpreter.hpp"
#include "platform/printer_devices.hpp"
#include "platform/timer.hpp"

namespace zybra::linux_platform {

// Counts whole clock ticks (65536 / 1,193,182 s) on the monotonic clock.
class LinuxTimer : public Timer {
  public:
    void WaitSeconds(int seconds) override;
};

// COMSPEC with "/C" when it is set, else /bin/sh with "-c".
class LinuxCommandInterpreter : public CommandInterpreter {
  public:
    void RunCommand(const std::string& command) override;
};

// "LPT1" to "LPT3" through the settings ZYBRA_LPT1 to ZYBRA_LPT3.
class LinuxPrinterDevices : public PrinterDevices {
  public:
    explicit LinuxPrinterDevices(std::chrono::milliseconds stall = std::chrono::seconds(30))
        : stall_(stall) {}
    std::unique_ptr<PrinterDevice> Open(std::string_view name) override;

  private:
    std::chrono::milliseconds stall_;  // a device that takes nothing this long has timed out
};

}  // namespace zybra::linux_platform
