// The keyboard on Linux: a terminal in raw mode (set by the Terminal) whose byte sequences are
// decoded into PC keys, or the bytes of a pipe or file, UTF-8 or code page 437, in which CR, LF
// and CR LF each are one Enter. Input is read only when no key is queued, a chunk at a time, so
// memory stays flat however much is piped or pasted.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <string>

#include "platform/key_decoder.hpp"
#include "platform/keyboard.hpp"

namespace zybra::linux_platform {

class LinuxKeyboard : public platform::Keyboard {
  public:
    explicit LinuxKeyboard(int fd);

    bool KeyWaiting() override;
    std::string ReadKey() override;
    void WaitForKey(bool wakeOnBreak) override;
    bool TakeBreak() override;
    void DiscardKeys() override;

    // The most bytes one read takes.
    static constexpr std::size_t kReadChunk = 4096;
    // The most keys ever queued: those of one chunk and of the bytes a key left pending before it.
    static constexpr std::size_t kMostQueuedKeys =
        kReadChunk + platform::KeyDecoder::kLongestSequence;
    // The most bytes DiscardKeys reads and drops, so that a writer that never stops cannot hold it.
    static constexpr std::size_t kMostDiscarded = 16 * kReadChunk;

    // The keys read but not yet taken; for tests of the bound.
    std::size_t QueuedKeys() const { return keys_.size(); }

    // Called by the wait for a key once the process was continued or its window resized: the
    // terminal's mode and the whole screen are to be set anew.
    void OnResume(std::function<void()> resume) { resume_ = std::move(resume); }

  private:
    // When no key is queued, reads what has arrived, chunk by chunk until a key is complete,
    // without blocking; notes when input has ended.
    void Pump();
    // Decodes one chunk into `keys` if one is readable now; false when none was.
    bool ReadChunk(std::deque<std::string>& keys);
    // A key left pending whose short wait is over (or whose input has ended) goes to `keys`.
    void FlushIfWaitOver(std::deque<std::string>& keys);
    // Blocks until input or a signal arrives, or the Esc wait is over.
    void Block();

    int fd_;
    bool terminal_;
    bool ended_ = false;
    bool breakFlag_ = false;
    // Declared after terminal_, which chooses how the bytes are read.
    platform::KeyDecoder decoder_{terminal_ ? platform::KeyDecoder::Source::kTerminal
                                            : platform::KeyDecoder::Source::kPipe};
    std::chrono::steady_clock::time_point pendingSince_{};
    std::deque<std::string> keys_;
    std::function<void()> resume_;
};

}  // namespace zybra::linux_platform
