#include "platform/linux/terminal/keyboard.hpp"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "base/run_end.hpp"
#include "platform/linux/core/signals.hpp"

namespace zybra::linux_platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long an Esc waits for the rest of a sequence before it counts as the Esc key.
constexpr auto kEscapeWait = std::chrono::milliseconds(50);

// How many chunks one look for keys reads at most.
constexpr int kChunksPerPump = 16;

}  // namespace

LinuxKeyboard::LinuxKeyboard(int fd) : fd_(fd), terminal_(isatty(fd) == 1) {}

bool LinuxKeyboard::TakeBreak() {
    breakFlag_ = breakFlag_ || TakeBreakSignal();
    const bool was = breakFlag_;
    breakFlag_ = false;
    return was;
}

bool LinuxKeyboard::ReadChunk(std::deque<std::string>& keys) {
    pollfd input{fd_, POLLIN, 0};
    if (ended_ || poll(&input, 1, 0) <= 0) {
        return false;
    }
    char buffer[kReadChunk];
    const ssize_t got = read(fd_, buffer, sizeof buffer);
    if (got <= 0) {
        ended_ = got == 0 || (errno != EINTR && errno != EAGAIN);
        return false;
    }
    decoder_.Feed(std::string_view(buffer, static_cast<std::size_t>(got)), keys);
    if (decoder_.Pending()) {
        pendingSince_ = Clock::now();
    }
    return true;
}

void LinuxKeyboard::FlushIfWaitOver(std::deque<std::string>& keys) {
    if (decoder_.Pending() && (ended_ || Clock::now() - pendingSince_ >= kEscapeWait)) {
        decoder_.Flush(keys);
    }
}

void LinuxKeyboard::Pump() {
    // A chunk may complete no key (the middle of a long escape sequence); after a few the caller
    // gets to look at the signals before the next.
    for (int chunk = 0; keys_.empty() && chunk < kChunksPerPump && ReadChunk(keys_); ++chunk) {
    }
    // A pending key comes after every queued one, so its wait is judged once they are taken and
    // the bytes that may complete it have been read.
    if (keys_.empty()) {
        FlushIfWaitOver(keys_);
    }
}

void LinuxKeyboard::Block() {
    int timeout = -1;
    if (decoder_.Pending()) {
        const auto left = kEscapeWait - (Clock::now() - pendingSince_);
        timeout = static_cast<int>(
            std::max<long>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {SignalWakeFd(), POLLIN, 0}};
    if (poll(fds, SignalWakeFd() >= 0 ? 2 : 1, timeout) > 0 && (fds[1].revents & POLLIN) != 0) {
        DrainSignalWake();
    }
}

bool LinuxKeyboard::KeyWaiting() {
    Pump();
    return !keys_.empty();
}

std::string LinuxKeyboard::ReadKey() {
    Pump();
    if (keys_.empty()) {
        return "";
    }
    std::string key = std::move(keys_.front());
    keys_.pop_front();
    return key;
}

void LinuxKeyboard::WaitForKey(bool wakeOnBreak) {
    for (;;) {
        ThrowIfTerminated();
        if (TakeResumeRequest() && resume_) {
            resume_();
        }
        breakFlag_ = breakFlag_ || TakeBreakSignal();
        if (KeyWaiting() || (wakeOnBreak && breakFlag_)) {
            return;
        }
        if (ended_) {
            // A Ctrl+C that also killed the writer may land after the look above: the break
            // wins over the end of input, and the caller takes it.
            breakFlag_ = breakFlag_ || TakeBreakSignal();
            if (breakFlag_) {
                return;
            }
            throw RunTimeError(kInputPastEnd);
        }
        Block();
    }
}

void LinuxKeyboard::DiscardKeys() {
    if (terminal_) {
        tcflush(fd_, TCIFLUSH);
    }
    keys_.clear();
    std::deque<std::string> dropped;
    for (std::size_t taken = 0; taken < kMostDiscarded && ReadChunk(dropped); taken += kReadChunk) {
        dropped.clear();
    }
    FlushIfWaitOver(dropped);
}

}  // namespace zybra::linux_platform
