#include "platform/linux/output_file.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <deque>

#include "base/run_end.hpp"
#include "platform/linux/io.hpp"
#include "platform/linux/signals.hpp"
#include "platform/linux/system_calls.hpp"

namespace zybra::linux_platform {

namespace {

// As the kernel's own bound on a chain of symbolic links.
constexpr int kMostLinks = 40;
constexpr int kMostNameAttempts = 100;

// The error of looking at `path`.
[[noreturn]] void ThrowPathError(const std::string& path, int error) {
    throw RunTimeError(kPathErrors.ErrorFor(error), FailedOn(path, error));
}

[[noreturn]] void ThrowCannotMake(const std::string& path, int error) {
    // procfs says ENOENT to a new name in a folder that exists: no new file can be made there.
    const bool refused = error == ENOENT || error == EACCES || error == EPERM;
    throw RunTimeError(kMakeFileErrors.ErrorFor(error),
                       refused ? ErrorFacts{.target = path, .reason = "its folder takes no files"}
                               : FailedOn(path, error));
}

[[noreturn]] void ThrowFolderMissing(const std::string& path, int error) {
    if (error != ENOENT && error != ENOTDIR) {
        ThrowPathError(path, error);
    }
    throw RunTimeError(kPathNotFound, {.target = path,
                                       .reason = error == ENOENT ? "its folder does not exist"
                                                                 : "its folder is not a folder"});
}

struct stat StatusOf(int fd) {
    struct stat status {};
    fstat(fd, &status);
    return status;
}

// A folder that everyone may write and whose entries only their owners may remove, like /tmp.
bool Shared(const struct stat& folder) {
    return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
}

// The kernel's protected_symlinks rule, kept whatever the system's setting: in a shared folder
// only a link of the user's own or of the folder's owner is followed, so that another user's link
// there cannot send the output into a place of the user's.
void CheckMayFollow(int folder, const struct stat& link, const std::string& path) {
    const struct stat status = StatusOf(folder);
    if (!Shared(status) || link.st_uid == geteuid() || link.st_uid == status.st_uid) {
        return;
    }
    throw RunTimeError(kPermissionDenied,
                       {.target = path,
                        .reason = "a link of another user in a shared folder",
                        .hint = "Name the file the link points to, or a path of your own."});
}

// In a sticky folder only a file's owner or the folder's may replace it, and in a shared one
// (like /tmp) not even its owner's replacing another user's file is trusted: another user's file
// there is refused before the page is asked for, never after.
void CheckOwnFileInSticky(int folder, const struct stat& file, const std::string& path) {
    const struct stat status = StatusOf(folder);
    if ((status.st_mode & S_ISVTX) == 0 || file.st_uid == geteuid() ||
        (status.st_uid == geteuid() && !Shared(status))) {
        return;
    }
    throw RunTimeError(kPermissionDenied,
                       {.target = path,
                        .reason = "another user's file in a sticky folder",
                        .hint = "Name a file of your own, or remove that one first."});
}

// A link set up by the kernel itself (/proc/self/fd/1, /proc/self), whose text is no path to walk.
bool IsKernelLink(int link) {
    struct statfs system {};
    return fstatfs(link, &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
}

std::string LinkText(int link, const std::string& path) {
    std::array<char, PATH_MAX> text{};
    const ssize_t length = readlinkat(link, "", text.data(), text.size());
    if (length < 0) {
        ThrowPathError(path, errno);
    }
    return {text.data(), static_cast<std::size_t>(length)};
}

// The names of a path, in order; a path that ends in '/' ends in ".", so that it names a folder.
std::deque<std::string> NamesOf(const std::string& path) {
    std::deque<std::string> names;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        if (slash > start) {
            names.push_back(path.substr(start, slash - start));
        }
        start = slash + 1;
    }
    if (names.empty() || path.ends_with('/')) {
        names.push_back(".");
    }
    return names;
}

FileDescriptor OpenFolder(const char* name) {
    return FileDescriptor(open(name, O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// Where a walk of a path ends: the folder held open, the last name in it, and what stands there
// (held open without following it), when anything does.
struct WalkEnd {
    FileDescriptor folder;
    std::string name;
    FileDescriptor at;
    struct stat status {};
};

// Walks `path` one name at a time, each looked up in the folder before it with O_NOFOLLOW, and
// every symbolic link on the way, the last name's too, checked and followed by its text. A
// kernel's link is followed by the kernel, to what it stands for.
WalkEnd Walk(const std::string& path) {
    std::deque<std::string> names = NamesOf(path);
    WalkEnd end;
    end.folder = OpenFolder(path.starts_with('/') ? "/" : ".");
    if (!end.folder.IsOpen()) {
        ThrowPathError(path, errno);
    }
    for (int links = 0; !names.empty();) {
        std::string name = std::move(names.front());
        names.pop_front();
        const bool last = names.empty();
        FileDescriptor at(openat(end.folder.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!at.IsOpen()) {
            if (errno == ENOENT && last) {
                end.name = std::move(name);
                return end;
            }
            ThrowFolderMissing(path, errno);
        }
        struct stat status = StatusOf(at.Get());
        if (S_ISLNK(status.st_mode)) {
            CheckMayFollow(end.folder.Get(), status, path);
            if (++links > kMostLinks) {
                ThrowPathError(path, ELOOP);
            }
            if (IsKernelLink(at.Get())) {
                at = FileDescriptor(openat(end.folder.Get(), name.c_str(), O_PATH | O_CLOEXEC));
                if (!at.IsOpen()) {
                    ThrowFolderMissing(path, errno);
                }
                status = StatusOf(at.Get());
                if (!last && S_ISDIR(status.st_mode)) {
                    end.folder = std::move(at);
                    continue;
                }
                if (last && !S_ISREG(status.st_mode)) {  // a pipe, a terminal: written into
                    end.name = std::move(name);
                    end.at = std::move(at);
                    end.status = status;
                    return end;
                }
            }
            const std::string text = LinkText(at.Get(), path);
            if (text.starts_with('/')) {
                end.folder = OpenFolder("/");
            }
            const std::deque<std::string> more = NamesOf(text);
            names.insert(names.begin(), more.begin(), more.end());
            continue;
        }
        if (!last) {
            if (!S_ISDIR(status.st_mode)) {
                ThrowFolderMissing(path, ENOTDIR);
            }
            end.folder = std::move(at);
            continue;
        }
        end.name = std::move(name);
        end.at = std::move(at);
        end.status = status;
    }
    return end;
}

// Six letters or digits, different for every call.
std::string RandomPart() {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::array<unsigned char, 6> bytes{};
    if (getrandom(bytes.data(), bytes.size(), GRND_NONBLOCK) !=
        static_cast<ssize_t>(bytes.size())) {
        // No entropy yet (early boot): the clock and a count still make the name unlikely to clash.
        static unsigned counter = 0;
        auto mixed = static_cast<unsigned long long>(System().Now().time_since_epoch().count()) +
                     ++counter * 0x9E3779B97F4A7C15ULL;
        for (unsigned char& byte : bytes) {
            byte = static_cast<unsigned char>(mixed);
            mixed = (mixed >> 8) | (mixed << 56);
        }
    }
    std::string part;
    for (const unsigned char byte : bytes) {
        part += kAlphabet[byte % kAlphabet.size()];
    }
    return part;
}

// A new file ".zybra-partial-XXXXXX" in `folder`, made with `mode` (the umask applies), never
// through a link: its descriptor and name, or -1 with errno set.
int MakeFileIn(int folder, mode_t mode, std::string& name) {
    for (int attempt = 0; attempt < kMostNameAttempts; ++attempt) {
        name = std::string(kTemporaryPrefix) + RandomPart();
        const int fd =
            openat(folder, name.c_str(),
                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

// Raises unless a new file can be made in the target's folder: made and removed at once.
void CheckFolderTakesFiles(const OutputTarget& target, const std::string& path) {
    std::string name;
    FileDescriptor fd(MakeFileIn(target.folder.Get(), 0600, name));
    if (!fd.IsOpen()) {
        ThrowCannotMake(path, errno);
    }
    unlinkat(target.folder.Get(), name.c_str(), 0);
}

std::string KindName(mode_t mode) {
    return S_ISDIR(mode)   ? "a folder"
           : S_ISBLK(mode) ? "a block device"
                           : "not a file, FIFO or device";
}

// A regular file at the target: it must be writable by the user, and the user's to replace.
void CheckReplaceable(int folder, const std::string& name, const struct stat& status,
                      const std::string& path) {
    if (faccessat(folder, name.c_str(), W_OK, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        throw RunTimeError(kMakeFileErrors.ErrorFor(error),
                           error == EACCES ? ErrorFacts{.target = path, .reason = "it is read-only"}
                                           : FailedOn(path, error));
    }
    CheckOwnFileInSticky(folder, status, path);
}

OutputTarget TargetAt(WalkEnd end, const std::string& path) {
    OutputTarget target;
    const mode_t mode = end.status.st_mode;
    if (end.at.IsOpen() && (S_ISFIFO(mode) || S_ISCHR(mode) || S_ISSOCK(mode))) {
        target.how = S_ISSOCK(mode) ? OutputTarget::How::kConnect : OutputTarget::How::kWriteInto;
        target.stream = std::move(end.at);
        target.status = end.status;
        return target;
    }
    if (end.at.IsOpen() && !S_ISREG(mode)) {
        throw RunTimeError(kPathFileAccessError,
                           {.target = path, .reason = "it is " + KindName(mode)});
    }
    if (end.at.IsOpen()) {
        CheckReplaceable(end.folder.Get(), end.name, end.status, path);
        target.exists = true;
        target.status = end.status;
    }
    target.folder = std::move(end.folder);
    target.name = std::move(end.name);
    return target;
}

// A connected, non-blocking stream to the local socket held at `socketFd`.
FileDescriptor ConnectTo(int socketFd, const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    HeldPath(socketFd).copy(address.sun_path, sizeof address.sun_path - 1);
    FileDescriptor fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.IsOpen() ||
        connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        throw RunTimeError(error == ENOMEM ? kOutOfMemory : kConnectErrors.ErrorFor(error),
                           FailedOn(path, error));
    }
    return fd;
}

}  // namespace

OutputTarget CheckOutputTarget(const std::string& path) {
    if (path.empty()) {
        throw RunTimeError(kPathNotFound, {.reason = "no file named"});
    }
    OutputTarget target = TargetAt(Walk(path), path);
    if (target.how == OutputTarget::How::kReplace) {
        CheckFolderTakesFiles(target, path);
    }
    return target;
}

FileDescriptor OpenStream(const OutputTarget& target, const std::string& path) {
    if (target.how == OutputTarget::How::kConnect) {
        return ConnectTo(target.stream.Get(), path);
    }
    // Opened again through the descriptor held since the check, never by its path.
    FileDescriptor fd(ReopenForWriting(target.stream.Get()));
    if (!fd.IsOpen()) {
        const int error = errno;
        if (error == ENXIO && S_ISFIFO(target.status.st_mode)) {
            throw RunTimeError(kDeviceUnavailable,
                               {.target = path, .reason = "no reader on the FIFO"});
        }
        ThrowOpenError(path, error);
    }
    return fd;
}

OutputFile::OutputFile(std::string path, std::chrono::milliseconds stall)
    : path_(std::move(path)), target_(CheckOutputTarget(path_)), stall_(stall) {
    if (target_.how != OutputTarget::How::kReplace) {
        fd_ = OpenStream(target_, path_);
    }
}

OutputFile::~OutputFile() {
    fd_.Close();
    if (!temporary_.empty()) {
        unlinkat(target_.folder.Get(), temporary_.c_str(), 0);
    }
}

void OutputFile::Write(std::string_view bytes) {
    if (!fd_.IsOpen()) [[unlikely]] {
        MakeTemporary();
    }
    broken_ = true;  // until every byte is delivered
    WriteAll(fd_.Get(), bytes, stall_, kWriteErrors, path_);
    broken_ = false;
}

void OutputFile::Prepare() {
    if (target_.how == OutputTarget::How::kReplace && !fd_.IsOpen()) {
        MakeTemporary();
    }
}

void OutputFile::MakeTemporary() {
    // A replaced file's mode is set exactly below; a new one gets 0666 less the umask.
    fd_ =
        FileDescriptor(MakeFileIn(target_.folder.Get(), target_.exists ? 0600 : 0666, temporary_));
    if (!fd_.IsOpen()) {
        const int error = errno;
        temporary_.clear();
        ThrowCannotMake(path_, error);
    }
    if (target_.exists) {
        // The new file is always the user's own: one given to the old file's owner could be
        // written by them where they had no say before. Its group is kept where the user may
        // choose it, and its permissions, less set-user-ID and the like, as far as the file system
        // allows.
        const struct stat& old = target_.status;
        if (old.st_uid == geteuid() && old.st_gid != getegid()) {
            [[maybe_unused]] const int ignored =
                fchown(fd_.Get(), static_cast<uid_t>(-1), old.st_gid);
        }
        [[maybe_unused]] const int ignored = fchmod(fd_.Get(), old.st_mode & 0777);
    }
}

void OutputFile::Commit() {
    if (broken_) {
        throw RunTimeError(kDeviceIOError, {.target = path_, .reason = "the output is incomplete"});
    }
    if (target_.how == OutputTarget::How::kReplace) {
        if (!fd_.IsOpen()) {
            MakeTemporary();  // an empty output
        }
        if (fsync(fd_.Get()) != 0) {
            const int error = errno;
            throw RunTimeError(kWriteErrors.ErrorFor(error), FailedOn(path_, error));
        }
    }
    if (const int error = fd_.Close(); error != 0) {
        throw RunTimeError(kWriteErrors.ErrorFor(error), FailedOn(path_, error));
    }
    if (temporary_.empty()) {
        return;  // a stream: closed
    }
    ThrowIfTerminated();  // a run ended by a signal keeps the old file
    PutInPlace();
    temporary_.clear();
}

// Renames the temporary file over the name, within the held folder, after a look at what stands
// there now. Where nothing stood, it is renamed only as long as nothing does, so that nothing put
// there meanwhile is replaced unjudged.
void OutputFile::PutInPlace() {
    const int folder = target_.folder.Get();
    const char* name = target_.name.c_str();
    const auto failed = [this](int error) {
        throw RunTimeError(kMakeFileErrors.ErrorFor(error), FailedOn(path_, error));
    };
    for (int attempt = 0; attempt < kMostNameAttempts; ++attempt) {
        struct stat now {};
        if (fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!S_ISREG(now.st_mode)) {
                throw RunTimeError(
                    kPathFileAccessError,
                    {.target = path_,
                     .reason = std::string("it has been replaced by ") +
                               (S_ISLNK(now.st_mode) ? "a link" : KindName(now.st_mode)),
                     .hint = "The page is not written; look at what stands there."});
            }
            CheckReplaceable(folder, target_.name, now, path_);
            if (renameat(folder, temporary_.c_str(), folder, name) != 0) {
                failed(errno);
            }
            return;
        }
        if (errno != ENOENT) {
            failed(errno);
        }
        if (renameat2(folder, temporary_.c_str(), folder, name, RENAME_NOREPLACE) == 0) {
            return;
        }
        if (errno == EINVAL) {  // a file system without it: what was looked at is what is replaced
            if (renameat(folder, temporary_.c_str(), folder, name) != 0) {
                failed(errno);
            }
            return;
        }
        if (errno != EEXIST) {
            failed(errno);
        }
    }
    failed(EEXIST);
}

}  // namespace zybra::linux_platform
