/*
 * Forwards each call straight to the kernel or the steady clock, with no retry on EINTR, and holds
 * the one process-wide pointer through which callers reach either these calls or a test's.
 */
#include "platform/linux/system_calls.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <thread>

namespace zybra::linux_platform {

namespace {

class KernelCalls final : public SystemCalls {
  public:
    int Open(const char* path, int flags, mode_t mode) override { return open(path, flags, mode); }
    int Close(int fd) override { return close(fd); }
    // May take fewer than `count` bytes; sending the rest is left to the caller.
    ssize_t Write(int fd, const void* bytes, std::size_t count) override {
        return write(fd, bytes, count);
    }
    int Poll(pollfd* fds, nfds_t count, int timeoutMs) override {
        return poll(fds, count, timeoutMs);
    }
    std::chrono::steady_clock::time_point Now() override {
        return std::chrono::steady_clock::now();
    }
    void Sleep(std::chrono::milliseconds pause) override { std::this_thread::sleep_for(pause); }
};

KernelCalls gKernel;

}  // namespace

namespace system_calls_detail {
// Constant-initialized with an address, so it is set before any dynamic initializer runs.
std::atomic<SystemCalls*> gInUse{&gKernel};
}  // namespace system_calls_detail

using system_calls_detail::gInUse;

// Only the address of `calls` is kept, so it must outlive this object.
ScopedSystemCalls::ScopedSystemCalls(SystemCalls& calls) : previous_(gInUse.exchange(&calls)) {}

// Nested scopes must end in reverse order, or an outer one's calls come back into use.
ScopedSystemCalls::~ScopedSystemCalls() {
    gInUse.store(previous_);
}

}  // namespace zybra::linux_platform
