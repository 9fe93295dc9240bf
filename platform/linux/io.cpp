#include "platform/linux/io.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "base/run_end.hpp"
#include "platform/linux/fd.hpp"
#include "platform/linux/signals.hpp"
#include "platform/linux/system_calls.hpp"

namespace zybra::linux_platform {

namespace {

using Clock = std::chrono::steady_clock;

// Some devices say they are writable and then refuse with EAGAIN; do not spin on them.
constexpr auto kRetryPause = std::chrono::milliseconds(10);

// clang-format off
constexpr ErrnoMeaning kOpenRows[] = {
    {ENOENT,  kFileNotFound},        // no such file
    {ENOTDIR, kPathNotFound},        // a folder on the way is a file
    {EACCES,  kPermissionDenied},    // not allowed to write it
    {EPERM,   kPermissionDenied},    // not allowed at all
    {EROFS,   kPermissionDenied},    // on a read-only file system
    {EISDIR,  kPermissionDenied},    // a folder
    {ENXIO,   kDeviceUnavailable},   // a device node with no device, a FIFO with no reader
    {ENODEV,  kDeviceUnavailable},   // no driver for the node
    {EBUSY,   kDeviceUnavailable},   // a port someone else holds
    {ENOMEM,  kOutOfMemory},         // the kernel is out of memory
};
constexpr ErrnoMeaning kWriteRows[] = {
    {ENOSPC,     kOutOfPaper},       // the lp driver's "out of paper"; a full disk
    {EDQUOT,     kOutOfPaper},       // over the disk quota
    {ETIMEDOUT,  kDeviceTimeout},    // the device gave up waiting
    {EIO,        kWriteFault},       // the printer reported an error
    {EPIPE,      kWriteFault},       // the reader went away
    {ECONNRESET, kWriteFault},       // the peer reset the connection
    {ENXIO,      kDeviceNotReady},   // the device went away
    {ENODEV,     kDeviceNotReady},   // its driver went away
    {EBUSY,      kDeviceNotReady},   // the port is busy
};
constexpr ErrnoMeaning kConnectRows[] = {
    {ECONNREFUSED, kDeviceNotReady}, // the printer is there and does not listen
    {ETIMEDOUT,    kDeviceTimeout},  // nothing answered in time
};
constexpr ErrnoMeaning kSendRows[] = {
    {ETIMEDOUT, kDeviceTimeout},     // the printer stopped acknowledging
};
// clang-format on

}  // namespace

const ErrnoTable kOpenErrors{kOpenRows, kDeviceIOError};
const ErrnoTable kWriteErrors{kWriteRows, kDeviceIOError};
const ErrnoTable kConnectErrors{kConnectRows, kDeviceUnavailable};  // unreachable, no route
const ErrnoTable kSendErrors{kSendRows, kWriteFault};               // reset, broken pipe

int ErrnoTable::ErrorFor(int errnoValue) const {
    const auto row = std::find_if(rows.begin(), rows.end(), [errnoValue](const ErrnoMeaning& r) {
        return r.errnoValue == errnoValue;
    });
    return row == rows.end() ? otherwise : row->errorNumber;
}

bool Interrupted(int error) {
    if (error != EINTR) {
        return false;
    }
    ThrowIfTerminated();
    return true;
}

bool WaitForDevice(int fd, short events, Clock::time_point deadline) {
    SystemCalls& system = System();
    for (;;) {
        ThrowIfTerminated();
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - system.Now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd fds[2] = {{fd, events, 0}, {SignalWakeFd(), POLLIN, 0}};
        const int ready =
            system.Poll(fds, SignalWakeFd() >= 0 ? 2 : 1, static_cast<int>(left.count()));
        if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
            DrainSignalWake();
        }
        if (ready > 0 && fds[0].revents != 0) {
            return true;
        }
    }
}

namespace {

// After a write that took nothing (`written`: 0, or -1 with errno set): raises the error it
// means or, while the device has no room, waits and writes again; returns how many bytes the
// device took at last. A device that takes nothing for `stall` from its first refusal is a
// device timeout. Cold: most devices take every write whole.
[[gnu::cold]] std::size_t WriteAfterRefusal(SystemCalls& system, int fd, std::string_view bytes,
                                            ssize_t written, std::chrono::milliseconds stall,
                                            const ErrnoTable& errors) {
    std::optional<Clock::time_point> deadline;  // set when the device first refuses
    bool saidWritable = false;                  // the last poll said the device takes bytes
    for (;; written = system.Write(fd, bytes.data(), bytes.size())) {
        if (written > 0) {
            return static_cast<std::size_t>(written);
        }
        if (written == 0) {
            throw RunTimeError(kDeviceIOError);  // accepted only in part
        }
        const int error = errno;
        if (Interrupted(error)) {
            continue;
        }
        if (error != EAGAIN && error != EWOULDBLOCK) {
            throw RunTimeError(errors.ErrorFor(error));
        }
        if (saidWritable) {
            system.Sleep(kRetryPause);
        }
        if (!deadline) {
            deadline = system.Now() + stall;
        }
        if (!WaitForDevice(fd, POLLOUT, *deadline)) {
            throw RunTimeError(kDeviceTimeout);
        }
        saidWritable = true;  // an error it shows is reported by the next write
    }
}

}  // namespace

void WriteAll(int fd, std::string_view bytes, std::chrono::milliseconds stall,
              const ErrnoTable& errors) {
    SystemCalls& system = System();
    while (!bytes.empty()) {
        const ssize_t written = system.Write(fd, bytes.data(), bytes.size());
        bytes.remove_prefix(written > 0
                                ? static_cast<std::size_t>(written)
                                : WriteAfterRefusal(system, fd, bytes, written, stall, errors));
    }
}

bool ReadWholeFile(const std::string& path, std::string& contents) {
    FileDescriptor fd(path == "-" ? dup(STDIN_FILENO)
                                  : System().Open(path.c_str(), O_RDONLY | O_CLOEXEC, 0));
    if (!fd.IsOpen()) {
        return false;
    }
    contents.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd.Get(), buffer, sizeof buffer);
        if (got > 0) {
            contents.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0) {
            return true;
        } else if (const int error = errno; !Interrupted(error)) {
            fd.Close();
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
                                                               : kOpenErrors.ErrorFor(errno));
    }
}

}  // namespace zybra::linux_platform
