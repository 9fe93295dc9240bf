// A watch over a socket that a library drives with waits of its own: when the deadline passes or
// a termination signal or Ctrl+Break (SIGINT) arrives, the socket is shut down both ways, so that
// every wait, read and write on it returns at once, however the library loops. The watch never
// closes the socket.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace zybra::linux_platform {

class SocketWatch {
  public:
    using Clock = std::chrono::steady_clock;
    enum class Verdict { kRunning, kDeadline, kSignal };

    // Watches `fd` (-1: no socket yet) until `deadline`; `cancel`, when given, is set to 1 as
    // well, for a library's connect that looks at such a flag.
    SocketWatch(int fd, Clock::time_point deadline, int* cancel = nullptr);
    ~SocketWatch();  // stops the watch; the socket stays as it is
    SocketWatch(const SocketWatch&) = delete;
    SocketWatch& operator=(const SocketWatch&) = delete;

    // Why the socket was shut down, or kRunning while it was not.
    Verdict Result() const { return verdict_.load(); }

    // Moves the deadline, for an exchange that made progress: a printer that keeps taking the
    // page is not timed out while it does.
    void Extend(Clock::time_point deadline);

  private:
    void Watch(int fd, int* cancel);

    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;       // guarded by mutex_
    Clock::time_point deadline_;  // guarded by mutex_
    std::atomic<Verdict> verdict_{Verdict::kRunning};
    std::thread thread_;
};

// What has arrived on `fd` and is not yet read, copied to `buffer` and left in place, without
// waiting: its length, 0 at the end of the stream, kNothingYet when nothing is there, -1 on an
// error (errno set).
inline constexpr long kNothingYet = -2;
long PeekQueued(int fd, char* buffer, std::size_t size);

// Waits up to `most` for something to read on `fd` (returns at once when something is there).
void AwaitReadable(int fd, std::chrono::milliseconds most);

}  // namespace zybra::linux_platform
