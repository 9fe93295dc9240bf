/*
 * Turns asynchronous signals into flags that ordinary code acts on later. A handler stores its
 * flag before it writes to the pipe, so a caller that polls, drains and then looks at the flags
 * misses nothing. Crash signals bypass this and end the process from their handler.
 */
#include "platform/linux/signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/run_end.hpp"
#include "platform/linux/terminal.hpp"

namespace zybra::linux_platform {

namespace {

std::atomic<bool> gBreak{false};
std::atomic<int> gTermination{0};
int gWakePipe[2] = {-1, -1};

// The terminal a crash puts back.
std::atomic<Terminal*> gCrashTerminal{nullptr};

// The handler may run between a failed call and the check of its errno, so errno is put back. A
// full pipe loses nothing: it is readable already.
void WakeUp() {
    const int saved = errno;
    const char byte = 0;
    [[maybe_unused]] const auto ignored = write(gWakePipe[1], &byte, 1);
    errno = saved;
}

void OnBreak(int) {
    gBreak = true;
    WakeUp();
}

void OnTermination(int signo) {
    gTermination = signo;
    WakeUp();
}

void OnCrash(int signo) {
    if (Terminal* terminal = gCrashTerminal.load(); terminal != nullptr) {
        terminal->Restore();
    }
    signal(signo, SIG_DFL);
    // The signal is blocked while its handler runs, so this takes effect on return, with the
    // default action.
    raise(signo);
}

void Install(int signo, void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;  // no SA_RESTART: a blocked call returns to look at the flags
    sigaction(signo, &action, nullptr);
}

}  // namespace

void InstallSignalHandlers() {
    if (gWakePipe[0] < 0 && pipe2(gWakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        gWakePipe[0] = gWakePipe[1] = -1;
    }
    Install(SIGINT, OnBreak, 0);
    for (const int signo : {SIGTERM, SIGHUP, SIGQUIT}) {
        Install(signo, OnTermination, 0);
    }
    for (const int signo : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        Install(signo, OnCrash, SA_RESETHAND);
    }
    signal(SIGPIPE, SIG_IGN);
}

int SignalWakeFd() {
    return gWakePipe[0];
}

void DrainSignalWake() {
    char buffer[64];
    while (gWakePipe[0] >= 0 && read(gWakePipe[0], buffer, sizeof buffer) > 0) {
    }
}

bool TakeBreakSignal() {
    return gBreak.exchange(false);
}

// The flag is not cleared, so each later call throws again.
void ThrowIfTerminated() {
    if (const int signo = gTermination.load(); signo != 0) {
        throw TerminationSignal(signo);
    }
}

void RestoreOnCrash(Terminal* terminal) {
    gCrashTerminal = terminal;
}

void DieOfSignal(int signo) {
    signal(signo, SIG_DFL);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signo);
    // While blocked, the raised signal would only stay pending. Should raise still return, SIGTERM
    // (15) exits with 143.
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(signo);
    _exit(128 + signo);
}

}  // namespace zybra::linux_platform
