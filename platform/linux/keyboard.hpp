// The keyboard on Linux: a terminal in raw mode (set by the Terminal) whose byte sequences are
// decoded into PC keys, or the bytes of a pipe or file, UTF-8 or code page 437, in which CR, LF
// and CR LF each are one Enter.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <string>

#include "platform/key_decoder.hpp"
#include "platform/keyboard.hpp"

namespace zybra::linux_platform {

class LinuxKeyboard : public Keyboard {
  public:
    explicit LinuxKeyboard(int fd);

    bool KeyWaiting() override;
    std::string ReadKey() override;
    void WaitForKey(bool wakeOnBreak) override;
    bool TakeBreak() override;
    void DiscardKeys() override;

    // Called by the wait for a key once the process was continued or its window resized: the
    // terminal's mode and the whole screen are to be set anew.
    void OnResume(std::function<void()> resume) { resume_ = std::move(resume); }

  private:
    // Reads what has arrived without blocking; notes when input has ended.
    void Pump();
    void TakeBytes(const char* bytes, std::size_t count);
    // Blocks until input or a signal arrives, or the Esc wait is over.
    void Block();

    int fd_;
    bool terminal_;
    bool ended_ = false;
    bool breakFlag_ = false;
    // Declared after terminal_, which chooses how the bytes are read.
    KeyDecoder decoder_{terminal_ ? KeyDecoder::Source::kTerminal : KeyDecoder::Source::kPipe};
    std::chrono::steady_clock::time_point pendingSince_{};
    std::deque<std::string> keys_;
    std::function<void()> resume_;
};

}  // namespace zybra::linux_platform
