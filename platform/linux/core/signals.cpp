#include "platform/linux/core/signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/run_end.hpp"

namespace zybra::linux_platform {

namespace {

std::atomic<bool> gBreak{false};
std::atomic<int> gTermination{0};  // the first termination signal, kept until the process ends
std::atomic<bool> gResume{false};
int gWakePipe[2] = {-1, -1};

// What a crash or a stop puts back: the terminal.
std::atomic<CrashRestorable*> gRestorable{nullptr};

constexpr int kTerminationSignals[] = {SIGTERM, SIGHUP, SIGQUIT};
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kResumeSignals[] = {SIGCONT, SIGWINCH};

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
    int none = 0;
    gTermination.compare_exchange_strong(none, signo);
    WakeUp();
}

void OnResume(int) {
    gResume = true;
    WakeUp();
}

void OnCrash(int signo) {
    if (CrashRestorable* restorable = gRestorable.load(); restorable != nullptr) {
        restorable->Restore();
    }
    signal(signo, SIG_DFL);
    raise(signo);
}

// The terminal goes back to the shell, then the signal's default action stops the process here;
// once continued, the handler is put back and the program asked to take the terminal again
// (also when the stop was discarded, as it is in an orphaned process group).
void OnStop(int signo) {
    const int saved = errno;
    if (CrashRestorable* restorable = gRestorable.load(); restorable != nullptr) {
        restorable->Restore();
    }
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    struct sigaction ours {};
    sigaction(signo, &stop, &ours);
    raise(signo);  // pending while its handler runs...
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signo);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);  // ...and taken now: stopped until SIGCONT
    sigaction(signo, &ours, nullptr);
    gResume = true;
    WakeUp();
    errno = saved;
}

// Installs `handler` for `signo`; a signal that `keepsIgnore` and is ignored already stays so.
void Install(int signo, void (*handler)(int), int flags, bool keepsIgnore = true) {
    if (keepsIgnore && IgnoredSinceStart(signo)) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    if (handler == OnStop) {
        // A stop signal from the restore's own tcsetattr (SIGTTOU in the background) waits.
        for (const int stopSignal : kStopSignals) {
            sigaddset(&action.sa_mask, stopSignal);
        }
    }
    action.sa_flags = flags;  // no SA_RESTART: a blocked call returns to look at the flags
    sigaction(signo, &action, nullptr);
}

void MakeWakePipe() {
    if (gWakePipe[0] < 0 && pipe2(gWakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        gWakePipe[0] = gWakePipe[1] = -1;
    }
}

void InstallTermination() {
    for (const int signo : kTerminationSignals) {
        Install(signo, OnTermination, 0);
    }
}

// SIGINT and the termination signals.
sigset_t Terminations() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    for (const int signo : kTerminationSignals) {
        sigaddset(&set, signo);
    }
    return set;
}

}  // namespace

void InstallTerminationHandlers() {
    MakeWakePipe();
    Install(SIGINT, OnTermination, 0);
    InstallTermination();
}

// pthread_sigmask fails only for a bad argument.
TerminationsHeld::TerminationsHeld() {
    const sigset_t terminations = Terminations();
    pthread_sigmask(SIG_BLOCK, &terminations, &before_);
}

TerminationsHeld::~TerminationsHeld() {
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

bool IgnoredSinceStart(int signo) {
    struct sigaction inherited {};
    return sigaction(signo, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN;
}

void InstallSignalHandlers() {
    MakeWakePipe();
    Install(SIGINT, OnBreak, 0);
    InstallTermination();
    for (const int signo : kStopSignals) {
        Install(signo, OnStop, 0);
    }
    for (const int signo : kResumeSignals) {  // news to act on, whatever was inherited
        Install(signo, OnResume, 0, false);
    }
    for (const int signo : kCrashSignals) {
        Install(signo, OnCrash, SA_RESETHAND, false);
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

bool BreakPending() {
    return gBreak.load();
}

int PendingTermination() {
    return gTermination.load();
}

void ThrowIfTerminated() {
    if (const int signo = gTermination.load(); signo != 0) {
        throw TerminationSignal(signo);
    }
}

bool TakeResumeRequest() {
    return gResume.exchange(false);
}

void BlockHandledSignals() {
    sigset_t handled = Terminations();
    const auto add = [&handled](const auto& signals) {
        for (const int signo : signals) {
            sigaddset(&handled, signo);
        }
    };
    add(kStopSignals);
    add(kResumeSignals);
    pthread_sigmask(SIG_BLOCK, &handled, nullptr);
}

void RestoreOnCrashOrStop(CrashRestorable* restorable) {
    gRestorable = restorable;
}

void DieOfSignal(int signo) {
    signal(signo, SIG_DFL);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signo);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(signo);
    _exit(128 + signo);
}

}  // namespace zybra::linux_platform
