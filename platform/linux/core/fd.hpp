// A file descriptor owned by one object at a time, closed when that object goes.
#pragma once

#include <string>
#include <utility>

namespace zybra::linux_platform {

class FileDescriptor {
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            Close();
            fd_ = other.Release();
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    // A failure here has no one left to tell; whoever needs to know calls Close first.
    ~FileDescriptor() { Close(); }

    int Get() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }
    // Hands the descriptor over to the caller, who closes it.
    int Release() { return std::exchange(fd_, -1); }

    // Closes now: 0, or the errno of the failure (the data written may not have reached the
    // device). Once called, the descriptor is gone whatever the result: EINTR is no failure and
    // is never retried, since Linux frees the number first and a second close could close a
    // descriptor opened meanwhile by another thread.
    int Close();

  private:
    int fd_ = -1;
};

// The path by which the kernel reaches what `fd` holds, whatever its name is now.
std::string HeldPath(int fd);

// What `fd` holds opened anew for writing, through a description of its own that never blocks:
// the new descriptor, or -1 with errno set.
int ReopenForWriting(int fd);

}  // namespace zybra::linux_platform
