#include "platform/linux/io.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>

#include "base/run_end.hpp"
#include "platform/linux/signals.hpp"

namespace zybra::linux_platform {

namespace {

using Clock = std::chrono::steady_clock;

// Some devices say they are writable and then refuse with EAGAIN; do not spin on them.
constexpr auto kRetryPause = std::chrono::milliseconds(10);

}  // namespace

bool WaitForDevice(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        ThrowIfTerminated();
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd fds[2] = {{fd, events, 0}, {SignalWakeFd(), POLLIN, 0}};
        const int ready = poll(fds, SignalWakeFd() >= 0 ? 2 : 1, static_cast<int>(left.count()));
        if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
            DrainSignalWake();
        }
        if (ready > 0 && fds[0].revents != 0) {
            return true;
        }
    }
}

bool ReadWholeFile(const std::string& path, std::string& contents) {
    const int fd = path == "-" ? dup(STDIN_FILENO) : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    contents.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            contents.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0) {
            close(fd);
            return true;
        } else if (errno != EINTR) {
            const int error = errno;
            close(fd);
            errno = error;
            return false;
        }
    }
}

void CheckFileCanBeMade(const std::string& path) {
    if (path.empty() || path.back() == '/') {
        throw RunTimeError(kPathNotFound);
    }
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        throw RunTimeError(errno == ENOENT || errno == ENOTDIR ? kPathNotFound
                                                               : ErrorForOpen(errno));
    }
}

int ErrorForOpen(int errnoValue) {
    switch (errnoValue) {
        case ENOENT:
            return kFileNotFound;
        case ENOTDIR:
            return kPathNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return kPermissionDenied;
        case ENXIO:
        case ENODEV:
        case EBUSY:
            return kDeviceUnavailable;
        case ENOMEM:
            return kOutOfMemory;
        default:
            return kDeviceIOError;
    }
}

int ErrorForWrite(int errnoValue) {
    switch (errnoValue) {
        case ENOSPC:
        case EDQUOT:
            return kOutOfPaper;  // the lp driver's "out of paper"
        case ETIMEDOUT:
            return kDeviceTimeout;
        case EIO:
        case EPIPE:
        case ECONNRESET:
            return kWriteFault;
        case ENXIO:
        case ENODEV:
        case EBUSY:
            return kDeviceNotReady;
        default:
            return kDeviceIOError;
    }
}

void WriteAll(int fd, std::string_view bytes, std::chrono::milliseconds stall) {
    std::optional<Clock::time_point> deadline;  // set when the device first stops taking bytes
    bool saidWritable = false;                  // the last poll said the device takes bytes
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            deadline.reset();
            saidWritable = false;
            continue;
        }
        if (written == 0) {
            throw RunTimeError(kDeviceIOError);  // accepted only in part
        }
        const int error = errno;
        if (error == EINTR) {
            ThrowIfTerminated();
            continue;
        }
        if (error != EAGAIN && error != EWOULDBLOCK) {
            throw RunTimeError(ErrorForWrite(error));
        }
        if (saidWritable) {
            std::this_thread::sleep_for(kRetryPause);
        }
        if (!deadline) {
            deadline = Clock::now() + stall;
        }
        if (!WaitForDevice(fd, POLLOUT, *deadline)) {
            throw RunTimeError(kDeviceTimeout);
        }
        saidWritable = true;  // an error it shows is reported by the next write
    }
}

}  // namespace zybra::linux_platform
