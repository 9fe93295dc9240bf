// The timer and the command interpreter on Linux.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/command_interpreter.hpp"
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

}  // namespace zybra::linux_platform
