// The system calls that the write loop, the devices and the console make, behind one small
// interface so that a unit test can make them fail as real devices do. Each keeps the call's own
// contract: -1 with errno set on failure.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>

namespace zybra::linux_platform {

class SystemCalls {
  public:
    virtual ~SystemCalls() = default;

    virtual int Open(const char* path, int flags, mode_t mode) = 0;
    virtual int Close(int fd) = 0;
    virtual ssize_t Write(int fd, const void* bytes, std::size_t count) = 0;
    virtual int Poll(pollfd* fds, nfds_t count, int timeoutMs) = 0;
    // The monotonic clock that device deadlines are measured on, and a pause on it.
    virtual std::chrono::steady_clock::time_point Now() = 0;
    virtual void Sleep(std::chrono::milliseconds pause) = 0;
};

namespace system_calls_detail {
// The calls in use; read by the tone thread too, so a test swaps it only while no other runs.
extern std::atomic<SystemCalls*> gInUse;
}  // namespace system_calls_detail

// The calls in use: the kernel's, unless a test has put others in place.
inline SystemCalls& System() {
    return *system_calls_detail::gInUse.load(std::memory_order_relaxed);
}

// For tests: puts `calls` in place for this object's life, then the previous ones back.
class ScopedSystemCalls {
  public:
    explicit ScopedSystemCalls(SystemCalls& calls);
    ~ScopedSystemCalls();
    ScopedSystemCalls(const ScopedSystemCalls&) = delete;
    ScopedSystemCalls& operator=(const ScopedSystemCalls&) = delete;

  private:
    SystemCalls* previous_;
};

}  // namespace zybra::linux_platform
