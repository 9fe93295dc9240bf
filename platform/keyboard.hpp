// The keyboard: keys as code page 437 characters, extended keys as 0 and a scan code.
#pragma once

#include <string>

namespace zybra::platform {

class Keyboard {
  public:
    virtual ~Keyboard() = default;
    virtual bool KeyWaiting() = 0;
    // The next key, or the empty text when none is waiting; never blocks.
    virtual std::string ReadKey() = 0;
    // Blocks until a key is waiting, or until Ctrl+Break when `wakeOnBreak`. Input that has
    // ended raises "Error 62", unless Ctrl+Break is pending: then it returns, for the break.
    virtual void WaitForKey(bool wakeOnBreak) = 0;
    // Whether Ctrl+Break was pressed since the last call; the flag is cleared.
    virtual bool TakeBreak() = 0;
    virtual void DiscardKeys() = 0;
};

}  // namespace zybra::platform
