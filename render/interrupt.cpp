#include "render/interrupt.hpp"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "platform/linux/signals.hpp"

namespace zybra {

namespace {

constexpr int kInterrupts[] = {SIGTERM, SIGHUP, SIGINT};
constexpr long kLongestTestPauseMs = 10'000;

// Read by the handler: a lock-free pointer to a name prepared before it was set.
std::atomic<const char*> gTemporary{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free);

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
    if (const char* path = gTemporary.load(); path != nullptr) {
        unlink(path);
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

void SetInterruptedTemporary(const char* path) {
    gTemporary.store(path);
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

}  // namespace zybra
