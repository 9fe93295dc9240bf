#include "render/interrupt.hpp"

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace zybra::render {

namespace {

constexpr int kInterrupts[] = {SIGTERM, SIGHUP, SIGINT};
constexpr long kLongestTestPauseMs = 10'000;

// zybra-render has one thread: the holds are counted, and the mask from before the first is put
// back when the last is let go.
int gHolds = 0;
sigset_t gBefore;

sigset_t Interrupts() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signo : kInterrupts) {
        sigaddset(&set, signo);
    }
    return set;
}

}  // namespace

// pthread_sigmask fails only for a bad argument.
InterruptsHeld::InterruptsHeld() {
    if (gHolds++ == 0) {
        const sigset_t interrupts = Interrupts();
        pthread_sigmask(SIG_BLOCK, &interrupts, &gBefore);
    }
}

InterruptsHeld::~InterruptsHeld() {
    if (--gHolds == 0) {
        pthread_sigmask(SIG_SETMASK, &gBefore, nullptr);
    }
}

// A blocked signal waits even where it is ignored (as nohup ignores SIGHUP), and is dropped when
// let through: only one that will end the process counts.
void ThrowIfInterruptWaiting() {
    sigset_t waiting;
    sigpending(&waiting);
    for (const int signo : kInterrupts) {
        struct sigaction action {};
        if (sigismember(&waiting, signo) == 1 && sigaction(signo, nullptr, &action) == 0 &&
            action.sa_handler != SIG_IGN) {
            throw Interrupted();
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
