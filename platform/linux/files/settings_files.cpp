#include "platform/linux/files/settings_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/run_end.hpp"
#include "platform/linux/core/fd.hpp"
#include "platform/linux/core/io.hpp"
#include "platform/linux/core/signals.hpp"
#include "platform/linux/core/system_calls.hpp"

namespace zybra::linux_platform {

namespace {

// A read takes this much at a time, the signals and the deadline looked at between two.
constexpr std::size_t kReadPiece = 64 * 1024;

constexpr const char* kPlainFileHint =
    "Settings files are read only as regular files of at most 1 MiB, never through a link: "
    "put the settings in such a file, or remove it.";

[[noreturn]] void Refuse(const std::string& path, std::string reason) {
    throw RunTimeError(kPathFileAccessError,
                       {.target = path, .reason = std::move(reason), .hint = kPlainFileHint});
}

// What stands at the path, where it is no regular file: for the report.
std::string KindOf(mode_t mode) {
    return S_ISFIFO(mode)                   ? "a FIFO, not a settings file"
           : S_ISCHR(mode) || S_ISBLK(mode) ? "a device, not a settings file"
           : S_ISDIR(mode)                  ? "a folder, not a settings file"
           : S_ISSOCK(mode)                 ? "a socket, not a settings file"
                                            : "not a regular file";
}

// Failures of the open that mean no file to read, as libcups's own open passes them over.
bool NoFileThere(int error) {
    return error == ENOENT || error == ENOTDIR || error == EACCES || error == EPERM;
}

FileDescriptor OpenWithoutBlocking(const std::string& path) {
    FileDescriptor fd(
        System().Open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0));
    if (!fd.IsOpen() && errno == ELOOP) {
        Refuse(path, "a symbolic link, which is not followed");
    }
    if (!fd.IsOpen() && errno == ENXIO) {
        Refuse(path, KindOf(S_IFSOCK));  // a socket cannot be opened
    }
    return fd;
}

void CheckRegularAndSmall(int fd, const std::string& path) {
    struct stat status {};
    if (System().FileStatus(fd, &status) != 0) {
        throw RunTimeError(kPathFileAccessError, FailedOn(path, errno));
    }
    if (!S_ISREG(status.st_mode)) {
        Refuse(path, KindOf(status.st_mode));
    }
    if (static_cast<std::size_t>(status.st_size) > kMostSettingsBytes) {
        Refuse(path, "larger than 1 MiB");
    }
}

// Every byte, in pieces; one past the bound tells a file that grew too large from one that fits.
std::string ReadPieces(int fd, const std::string& path,
                       std::chrono::steady_clock::time_point deadline) {
    SystemCalls& system = System();
    std::string contents;
    for (;;) {
        ThrowIfTerminated();
        if (system.Now() >= deadline) {
            throw RunTimeError(kDeviceTimeout, {.target = path, .reason = "not read in time"});
        }
        const std::size_t at = contents.size();
        contents.resize(at + kReadPiece);
        const ssize_t got = system.Read(fd, contents.data() + at, kReadPiece);
        contents.resize(at + static_cast<std::size_t>(got > 0 ? got : 0));
        if (got == 0) {
            return contents;
        }
        if (got < 0 && !Interrupted(errno)) {
            throw RunTimeError(kPathFileAccessError, FailedOn(path, errno));
        }
        if (contents.size() > kMostSettingsBytes) {
            Refuse(path, "larger than 1 MiB");
        }
    }
}

}  // namespace

std::optional<std::string> ReadSettingsFile(const std::string& path,
                                            std::chrono::steady_clock::time_point deadline) {
    const FileDescriptor fd = OpenWithoutBlocking(path);
    if (!fd.IsOpen()) {
        if (NoFileThere(errno)) {
            return std::nullopt;
        }
        throw RunTimeError(kPathFileAccessError, FailedOn(path, errno));
    }
    CheckRegularAndSmall(fd.Get(), path);
    return ReadPieces(fd.Get(), path, deadline);
}

}  // namespace zybra::linux_platform
