// System calls as a file system that differs from the test machine's would make them: the kernel's
// own, but for the one call each fake scripts.
#pragma once

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include "platform/linux/core/system_calls.hpp"

namespace zybra {

// A file system that makes no unnamed files (O_TMPFILE), as some network ones do.
class NoUnnamedFiles : public linux_platform::SystemCalls {
  public:
    int OpenAt(int folder, const char* name, int flags, mode_t mode) override {
        if ((flags & O_TMPFILE) == O_TMPFILE) {
            errno = EOPNOTSUPP;
            return -1;
        }
        return SystemCalls::OpenAt(folder, name, flags, mode);
    }
};

// A disk that fills up after `room` bytes.
class FillingDisk : public linux_platform::SystemCalls {
  public:
    explicit FillingDisk(std::size_t room) : room_(room) {}
    ssize_t Write(int fd, const void* bytes, std::size_t count) override {
        if (room_ == 0) {
            errno = ENOSPC;
            return -1;
        }
        const std::size_t taken = std::min(count, room_);
        room_ -= taken;
        return SystemCalls::Write(fd, bytes, taken);
    }

  private:
    std::size_t room_;
};

}  // namespace zybra
