// The timer and the command interpreter on Linux.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/command_interpreter.hpp"
#include "platform/timer.hpp"

namespace zybra::linux_platform {

// Counts whole clock ticks (65536 / 1,193,182 s) on the monotonic clock.
class LinuxTimer : public platform::Timer {
  public:
    LinuxTimer() = default;
    // For the tests only: every wait lasts at most `testWait` (never longer than asked).
    explicit LinuxTimer(std::optional<std::chrono::milliseconds> testWait) : testWait_(testWait) {}
    void WaitSeconds(int seconds) override;

  private:
    std::optional<std::chrono::milliseconds> testWait_;
};

// COMSPEC with "/C" when it is set, else /bin/sh with "-c".
class LinuxCommandInterpreter : public platform::CommandInterpreter {
  public:
    void RunCommand(const std::string& command) override;
};

}  // namespace zybra::linux_platform
