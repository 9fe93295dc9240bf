/*
 * Bytes read from the descriptor pass through a decoder into a queue of keys, which the public
 * methods test, take from or clear. Pump reads what has arrived; WaitForKey alternates it with
 * Block, which sleeps in poll. Once ended_ is set, nothing more is read, but queued keys can still
 * be taken.
 */
#include "platform/linux/keyboard.hpp"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "base/run_end.hpp"
#include "platform/linux/signals.hpp"

namespace zybra::linux_platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long an Esc waits for the rest of a sequence before it counts as the Esc key.
constexpr auto kEscapeWait = std::chrono::milliseconds(50);

}  // namespace

LinuxKeyboard::LinuxKeyboard(int fd) : fd_(fd), terminal_(isatty(fd) == 1) {}

// WaitForKey may already have moved a break signal into breakFlag_; merging the two keeps that
// break reportable here.
bool LinuxKeyboard::TakeBreak() {
    breakFlag_ = breakFlag_ || TakeBreakSignal();
    const bool was = breakFlag_;
    breakFlag_ = false;
    return was;
}

void LinuxKeyboard::TakeBytes(const char* bytes, std::size_t count) {
    decoder_.Feed(std::string_view(bytes, count), keys_);
    if (decoder_.Pending()) {
        pendingSince_ = Clock::now();
    }
}

void LinuxKeyboard::Pump() {
    char buffer[256];
    while (!ended_) {
        pollfd input{fd_, POLLIN, 0};
        if (poll(&input, 1, 0) <= 0) {
            break;
        }
        const ssize_t got = read(fd_, buffer, sizeof buffer);
        if (got > 0) {
            TakeBytes(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
            ended_ = true;
        }
    }
    // After the end of input no byte can complete a sequence, so the rest is flushed without the
    // wait.
    if (decoder_.Pending() && (ended_ || Clock::now() - pendingSince_ >= kEscapeWait)) {
        decoder_.Flush(keys_);
    }
}

void LinuxKeyboard::Block() {
    int timeout = -1;
    if (decoder_.Pending()) {
        // With 0.4 ms left the timeout rounds up to 1; rounded down to 0, WaitForKey would spin.
        // An overdue wait becomes 0, as a negative timeout blocks without limit.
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
        // Tested after KeyWaiting, so keys queued before the end are delivered first.
        if (ended_) {
            throw RunTimeError(kInputPastEnd);
        }
        Block();
    }
}

void LinuxKeyboard::DiscardKeys() {
    if (terminal_) {
        tcflush(fd_, TCIFLUSH);
    }
    Pump();
    keys_.clear();
}

}  // namespace zybra::linux_platform
