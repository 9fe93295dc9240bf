#pragma once

#include <string>

namespace zybra::platform {

class CommandInterpreter {
  public:
    virtual ~CommandInterpreter() = default;
    // Runs one command and waits for it; its result is not looked at.
    virtual void RunCommand(const std::string& command) = 0;
};

}  // namespace zybra::platform
