#include "platform/linux/core/io.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "base/run_end.hpp"
#include "platform/linux/core/fd.hpp"
#include "platform/linux/core/signals.hpp"
#include "platform/linux/core/system_calls.hpp"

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
    {EISDIR,  kPathFileAccessError}, // a folder, which takes no page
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
    {ENOENT,       kDeviceNotReady}, // a local server's socket is gone: the server is not running
    {ETIMEDOUT,    kDeviceTimeout},  // nothing answered in time
};
constexpr ErrnoMeaning kSendRows[] = {
    {ETIMEDOUT, kDeviceTimeout},     // the printer stopped acknowledging
};
constexpr ErrnoMeaning kPathRows[] = {
    {ENOENT,       kPathNotFound},         // a folder on the way is missing
    {ENOTDIR,      kPathNotFound},         // a folder on the way is a file
    {EACCES,       kPermissionDenied},     // a folder on the way may not be searched
    {EPERM,        kPermissionDenied},
    {ENOMEM,       kOutOfMemory},
    // ELOOP, ENAMETOOLONG and the rest: not a name of a file to write
};
constexpr ErrnoMeaning kMakeFileRows[] = {
    {ENOSPC,       kOutOfPaper},           // the disk is full
    {EDQUOT,       kOutOfPaper},           // over the disk quota
    {ENOMEM,       kOutOfMemory},
    {EISDIR,       kPathFileAccessError},  // a folder has taken the target's place
    {ENAMETOOLONG, kPathFileAccessError},
    {ENOTDIR,      kPathNotFound},         // the folder has become a file
    // EACCES, EPERM, EROFS, and procfs's ENOENT: the folder takes no new files
};
constexpr ErrnoMeaning kConsoleRows[] = {
    {ETIMEDOUT,    kDeviceTimeout},        // the terminal gave up waiting
    // the rest, ENOSPC and EPIPE among them: the screen is no printer, the failure its own
};
constexpr ErrnoMeaning kInterpreterStartRows[] = {
    {ENOENT,  kFileNotFound},        // no such program, on PATH or where COMSPEC says
    {ENOTDIR, kPathNotFound},        // a folder on the way is a file
    {EACCES,  kPermissionDenied},    // not allowed to run it
    {EPERM,   kPermissionDenied},
    {ENOMEM,  kOutOfMemory},         // no memory for the process
    {EAGAIN,  kOutOfMemory},         // no process to be had
};
constexpr ErrnoMeaning kRendererStartRows[] = {
    {ENOENT,  kDeviceUnavailable},   // it has gone since the port was opened
    // anything else: the page cannot be drawn
};
// clang-format on

}  // namespace

const ErrnoTable kOpenErrors{kOpenRows, kDeviceIOError};
const ErrnoTable kWriteErrors{kWriteRows, kDeviceIOError};
const ErrnoTable kConnectErrors{kConnectRows, kDeviceUnavailable};  // unreachable, no route
const ErrnoTable kSendErrors{kSendRows, kWriteFault};               // reset, broken pipe
const ErrnoTable kPathErrors{kPathRows, kPathFileAccessError};
const ErrnoTable kMakeFileErrors{kMakeFileRows, kPermissionDenied};
const ErrnoTable kConsoleErrors{kConsoleRows, kDeviceIOError};
const ErrnoTable kInterpreterStartErrors{kInterpreterStartRows, kDeviceIOError};
const ErrnoTable kRendererStartErrors{kRendererStartRows, kDeviceFault};

std::string SystemReason(int error) {
    const char* text = strerrordesc_np(error);  // untranslated, unlike strerror
    return text != nullptr ? text : "error " + std::to_string(error);
}

ErrorFacts FailedOn(std::string_view object, int error) {
    return {.target = std::string(object), .reason = SystemReason(error)};
}

std::string SpanText(std::chrono::milliseconds span) {
    return span.count() % 1000 == 0 ? std::to_string(span.count() / 1000) + " s"
                                    : std::to_string(span.count()) + " ms";
}

ErrorFacts NothingTakenFor(std::string_view object, std::chrono::milliseconds stall) {
    return {.target = std::string(object), .reason = "nothing taken for " + SpanText(stall)};
}

void ThrowOpenError(const std::string& path, int error) {
    struct stat status {};
    if (error == ENOENT) {
        throw RunTimeError(kDeviceUnavailable,
                           {.target = path, .reason = "no such device or file"});
    }
    if (error == ENXIO && stat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode)) {
        throw RunTimeError(kDeviceUnavailable, {.target = path, .reason = "no reader on the FIFO"});
    }
    throw RunTimeError(kOpenErrors.ErrorFor(error), FailedOn(path, error));
}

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

bool WaitForDevice(int fd, short events, Clock::time_point deadline, bool breakEnds) {
    SystemCalls& system = System();
    const auto throwIfCut = [breakEnds] {
        ThrowIfTerminated();
        if (breakEnds && BreakPending()) {
            throw BreakEnd();
        }
    };
    for (;;) {
        throwIfCut();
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
            throwIfCut();  // a signal that came with the bytes wins over them
            return true;
        }
    }
}

namespace {

ErrorFacts Detail(std::string_view object, std::string reason) {
    return {.target = std::string(object), .reason = std::move(reason)};
}

// After a write that took nothing (`written`: 0, or -1 with errno set): raises the error it
// means or, while the device has no room, waits and writes again; returns how many bytes the
// device took at last. A device that takes nothing for `stall` from its first refusal is a
// device timeout. Cold: most devices take every write whole.
[[gnu::cold]] std::size_t WriteAfterRefusal(SystemCalls& system, int fd, std::string_view bytes,
                                            ssize_t written, std::chrono::milliseconds stall,
                                            const ErrnoTable& errors, std::string_view object) {
    std::optional<Clock::time_point> deadline;  // set when the device first refuses
    bool saidWritable = false;                  // the last poll said the device takes bytes
    for (;; written = system.Write(fd, bytes.data(), bytes.size())) {
        if (written > 0) {
            return static_cast<std::size_t>(written);
        }
        if (written == 0) {
            throw RunTimeError(kDeviceIOError, Detail(object, "a write took nothing"));
        }
        const int error = errno;
        if (Interrupted(error)) {
            continue;
        }
        if (error != EAGAIN && error != EWOULDBLOCK) {
            throw RunTimeError(errors.ErrorFor(error), Detail(object, SystemReason(error)));
        }
        if (saidWritable) {
            system.Sleep(kRetryPause);
        }
        if (!deadline) {
            deadline = system.Now() + stall;
        }
        if (!WaitForDevice(fd, POLLOUT, *deadline)) {
            throw RunTimeError(kDeviceTimeout, NothingTakenFor(object, stall));
        }
        saidWritable = true;  // an error it shows is reported by the next write
    }
}

}  // namespace

void WriteAll(int fd, std::string_view bytes, std::chrono::milliseconds stall,
              const ErrnoTable& errors, std::string_view object) {
    SystemCalls& system = System();
    while (!bytes.empty()) {
        const ssize_t written = system.Write(fd, bytes.data(), bytes.size());
        bytes.remove_prefix(
            written > 0 ? static_cast<std::size_t>(written)
                        : WriteAfterRefusal(system, fd, bytes, written, stall, errors, object));
    }
}

bool ReadUpTo(int fd, std::string& into, std::size_t most) {
    char buffer[65536];
    SystemCalls& system = System();
    for (;;) {
        const ssize_t got = system.Read(fd, buffer, sizeof buffer);
        if (got > 0) {
            const std::size_t room = most - std::min(most, into.size());
            into.append(buffer, std::min(room, static_cast<std::size_t>(got)));
            if (into.size() >= most) {
                return true;
            }
        } else if (got == 0) {
            return true;
        } else if (!Interrupted(errno)) {
            return false;
        }
    }
}

bool ReadWholeFile(const std::string& path, std::string& contents, std::size_t most) {
    FileDescriptor fd(path == "-" ? dup(STDIN_FILENO)
                                  : System().Open(path.c_str(), O_RDONLY | O_CLOEXEC, 0));
    if (!fd.IsOpen()) {
        return false;
    }
    contents.clear();
    // One byte past the bound tells a file that is too long from one that just fits.
    const std::size_t kept = most == std::string::npos ? most : most + 1;
    if (ReadUpTo(fd.Get(), contents, kept) && contents.size() <= most) {
        return true;
    }
    const int error = contents.size() > most ? EFBIG : errno;
    fd.Close();
    errno = error;
    return false;
}

std::string FileKindName(mode_t mode) {
    return S_ISREG(mode)    ? "a file"
           : S_ISDIR(mode)  ? "a folder"
           : S_ISLNK(mode)  ? "a link"
           : S_ISFIFO(mode) ? "a FIFO"
           : S_ISCHR(mode)  ? "a character device"
           : S_ISBLK(mode)  ? "a block device"
           : S_ISSOCK(mode) ? "a socket"
                            : "a file of an unknown kind";
}

}  // namespace zybra::linux_platform
