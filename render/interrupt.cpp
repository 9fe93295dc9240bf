#include "render/interrupt.hpp"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "platform/linux/signals.hpp"

namespace zybra::render {

namespace {

constexpr int kInterrupts[] = {SIGTERM, SIGHUP, SIGINT};
constexpr long kLongestTestPauseMs = 10'000;

// Read by the handler: lock-free pointers, each to a temporary file's place filled in before it
// was set.
std::atomic<const InterruptedTemporary*> gTemporaries[kMostInterruptedTemporaries];
static_assert(std::atomic<const InterruptedTemporary*>::is_always_lock_free);

sigset_t Interrupts() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signo : kInterrupts) {
        sigaddset(&set, signo);
    }
    return set;
}

// Only async-signal-safe calls: the signal is raised again with its default action and, blocked
// while the handler runs, ends the process as soon as the handler returns.
void OnInterrupt(int signo) {
    for (const auto& slot : gTemporaries) {
        if (const InterruptedTemporary* temporary = slot.load(); temporary != nullptr) {
            unlinkat(temporary->folder, temporary->name, 0);
        }
    }
    signal(signo, SIG_DFL);
    raise(signo);
}

}  // namespace

void RemoveTemporaryOnInterrupt() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    action.sa_mask = Interrupts();  // one interrupt at a time
    for (const int signo : kInterrupts) {
        if (!linux_platform::IgnoredSinceStart(signo)) {
            sigaction(signo, &action, nullptr);
        }
    }
}

// pthread_sigmask fails only for a bad argument.
InterruptsHeld::InterruptsHeld() {
    const sigset_t interrupts = Interrupts();
    pthread_sigmask(SIG_BLOCK, &interrupts, &before_);
}

InterruptsHeld::~InterruptsHeld() {
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

bool AddInterruptedTemporary(const InterruptedTemporary* temporary) {
    for (auto& slot : gTemporaries) {
        if (slot.load() == nullptr) {
            slot.store(temporary);
            return true;
        }
    }
    return false;
}

void RemoveInterruptedTemporary(const InterruptedTemporary* temporary) {
    for (auto& slot : gTemporaries) {
        if (slot.load() == temporary) {
            slot.store(nullptr);
        }
    }
}

void PauseForTests() {
    const char* setting = std::getenv("ZYBRA_TEST_RENDER_PAUSE_MS");
    if (setting == nullptr || *setting == '\0') {
        return;
    }
    const long ms = std::clamp(std::atol(setting), 0L, kLongestTestPauseMs);
    timespec pause{ms / 1000, (ms % 1000) * 1'000'000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

}  // namespace zybra::render
