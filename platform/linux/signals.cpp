#include "platform/linux/signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/run_end.hpp"

namespace zybra::linux_platform {

namespace {

std::atomic<bool> gBreak{false};
std::atomic<int> gTermination{0};
int gWakePipe[2] = {-1, -1};

// The terminal to put back: written once before the handlers can need it.
std::atomic<bool> gTerminalArmed{false};
std::atomic<bool> gOutputArmed{false};
int gTerminalFd = -1;
termios gOriginalTermios{};

// Attributes, cursor shape and visibility back to the terminal's own.
constexpr char kTerminalReset[] = "\x1B[0m\x1B[0 q\x1B[?25h";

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
    RestoreTerminal();
    signal(signo, SIG_DFL);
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

void ThrowIfTerminated() {
    if (const int signo = gTermination.load(); signo != 0) {
        throw TerminationSignal(signo);
    }
}

void ArmTerminalRestore(int fd, const termios& original) {
    gTerminalFd = fd;
    gOriginalTermios = original;
    gTerminalArmed = true;
}

void ArmOutputReset() {
    gOutputArmed = true;
}

void RestoreTerminal() {
    if (gTerminalArmed.exchange(false)) {
        tcsetattr(gTerminalFd, TCSAFLUSH, &gOriginalTermios);
    }
    if (gOutputArmed.exchange(false)) {
        [[maybe_unused]] const auto ignored =
            write(STDOUT_FILENO, kTerminalReset, sizeof kTerminalReset - 1);
    }
}

void DieOfSignal(int signo) {
    RestoreTerminal();
    signal(signo, SIG_DFL);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signo);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(signo);
    _exit(128 + signo);
}

}  // namespace zybra::linux_platform
