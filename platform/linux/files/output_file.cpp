#include "platform/linux/files/output_file.hpp"

#include <fcntl.h>
#include <linux/magic.h>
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
#include "platform/linux/core/io.hpp"
#include "platform/linux/core/signals.hpp"
#include "platform/linux/core/system_calls.hpp"

namespace zybra::linux_platform {

namespace {

// As the kernel's own bound on a chain of symbolic links.
constexpr int kMostLinks = 40;
// How often a commit looks again when names come and go at the target meanwhile.
constexpr int kMostPlacingAttempts = 100;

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
    System().FileStatus(fd, &status);
    return status;
}

// A folder that everyone may write and whose entries only their owners may remove, like /tmp.
bool Shared(const struct stat& folder) {
    return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
}

// The kernel's protected_symlinks rule, kept whatever the system's setting: in a shared folder
// only a link of the user's own or of the folder's owner is followed, so that another user's link
// there cannot send the output into a place of the user's.
[[noreturn]] void ThrowLinkRefused(const std::string& path) {
    throw RunTimeError(kPermissionDenied,
                       {.target = path,
                        .reason = "a link of another user in a shared folder",
                        .hint = "Name the file the link points to, or a path of your own."});
}

void CheckMayFollow(const struct stat& folder, const struct stat& link, const std::string& path) {
    if (Shared(folder) && link.st_uid != geteuid() && link.st_uid != folder.st_uid) {
        ThrowLinkRefused(path);
    }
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

// The plain path appends to a file where it stands, so whoever put it there reads the page: another
// user's file is taken only in a folder that no one else may add files to, and, as the rule above
// has it, not in another user's sticky folder. Devices and FIFOs are opened on purpose.
void CheckOwnFileToAppend(const struct stat& folder, int file, const std::string& path) {
    const struct stat status = StatusOf(file);
    const bool othersAdd = (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    const bool othersSticky = (folder.st_mode & S_ISVTX) != 0 && folder.st_uid != geteuid();
    if (S_ISREG(status.st_mode) && status.st_uid != geteuid() && (othersAdd || othersSticky)) {
        throw RunTimeError(kPermissionDenied,
                           {.target = path,
                            .reason = "another user's file in a folder others may write",
                            .hint = "Name a file of your own, or remove that one first."});
    }
}

// A link set up by the kernel itself (/proc/self/fd/1, /proc/self), whose text is no path to walk.
bool IsKernelLink(int link) {
    struct statfs system {};
    return System().FileSystemStat(link, &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
}

std::string LinkText(int link, const std::string& path) {
    std::array<char, PATH_MAX> text{};
    const ssize_t length = System().ReadLinkAt(link, "", text.data(), text.size());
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
    return FileDescriptor(System().Open(name, O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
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
        FileDescriptor at(
            System().OpenAt(end.folder.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0));
        if (!at.IsOpen()) {
            if (errno == ENOENT && last) {
                end.name = std::move(name);
                return end;
            }
            ThrowFolderMissing(path, errno);
        }
        struct stat status = StatusOf(at.Get());
        if (S_ISLNK(status.st_mode)) {
            CheckMayFollow(StatusOf(end.folder.Get()), status, path);
            if (++links > kMostLinks) {
                ThrowPathError(path, ELOOP);
            }
            if (IsKernelLink(at.Get())) {
                at = FileDescriptor(
                    System().OpenAt(end.folder.Get(), name.c_str(), O_PATH | O_CLOEXEC, 0));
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

// Whether an O_TMPFILE open failed because the file system (or the kernel, before 3.11) makes no
// unnamed files.
bool NoUnnamedFiles(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

mode_t CurrentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// A temporary file in `folder`, never reached through a link, with `mode` less the umask: unnamed
// where the file system makes such files, else ".zybra-partial-" and six random characters
// (mkostemp's, made through the held folder's /proc path). Its descriptor and, for a named one,
// its name; -1 with errno set.
int MakeTemporaryIn(int folder, mode_t mode, std::string& name) {
    name.clear();
    const int fd = System().OpenAt(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0 || !NoUnnamedFiles(errno)) {
        return fd;
    }
    std::string pattern = HeldPath(folder) + "/" + std::string(kTemporaryPrefix) + "XXXXXX";
    const int named = System().MakeTemporary(pattern.data(), O_CLOEXEC);
    if (named >= 0) {
        [[maybe_unused]] const int ignored = System().ChangeMode(named, mode & ~CurrentUmask());
        name = pattern.substr(pattern.rfind('/') + 1);
    }
    return named;
}

// Raises unless a new file can be made in the target's folder: made and removed at once.
void CheckFolderTakesFiles(const OutputTarget& target, const std::string& path) {
    std::string name;
    FileDescriptor fd(MakeTemporaryIn(target.folder.Get(), 0600, name));
    if (!fd.IsOpen()) {
        ThrowCannotMake(path, errno);
    }
    if (!name.empty()) {
        System().UnlinkAt(target.folder.Get(), name.c_str(), 0);
    }
}

// Something other than the file checked, or nothing, stands at the target now: never replaced.
[[noreturn]] void ThrowReplaced(const std::string& path, mode_t mode) {
    throw RunTimeError(kPathFileAccessError,
                       {.target = path,
                        .reason = "it has been replaced by " + FileKindName(mode),
                        .hint = "The page is not written; look at what stands there."});
}

// A regular file at the target: it must be writable by the user, and the user's to replace.
void CheckReplaceable(int folder, const std::string& name, const struct stat& status,
                      const std::string& path) {
    if (System().AccessAt(folder, name.c_str(), W_OK, AT_SYMLINK_NOFOLLOW) != 0) {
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
                           {.target = path, .reason = "it is " + FileKindName(mode)});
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
    SystemCalls& system = System();
    FileDescriptor fd(system.Socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.IsOpen() || system.Connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address),
                                       sizeof address) != 0) {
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

OutputTarget CheckNameInFolder(FileDescriptor folder, const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        throw RunTimeError(kPathFileAccessError,
                           {.target = name, .reason = "not the name of a file in the folder"});
    }
    OutputTarget target;
    struct stat status {};
    if (System().StatAt(folder.Get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(status.st_mode)) {
            ThrowReplaced(name, status.st_mode);
        }
        CheckReplaceable(folder.Get(), name, status, name);
        target.exists = true;
        target.status = status;
    } else if (errno != ENOENT) {
        ThrowPathError(name, errno);
    }
    target.folder = std::move(folder);
    target.name = name;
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

FileDescriptor OpenDeviceOrFile(const std::string& path) {
    int flags = O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    struct stat at {};
    const bool link = System().LinkStat(path.c_str(), &at) == 0 && S_ISLNK(at.st_mode);
    const std::size_t slash = path.rfind('/');
    const std::string folderPath = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : path.substr(0, slash);
    struct stat folder {};
    if (System().Stat(folderPath.c_str(), &folder) == 0 && Shared(folder)) {
        if (link) {
            CheckMayFollow(folder, at, path);
        } else {
            flags |= O_NOFOLLOW;  // a link put there after the look is not followed unjudged
        }
    }
    FileDescriptor fd(System().Open(path.c_str(), flags, 0));
    if (!fd.IsOpen()) {
        if (errno == ELOOP && (flags & O_NOFOLLOW) != 0) {
            ThrowLinkRefused(path);
        }
        ThrowOpenError(path, errno);
    }
    CheckOwnFileToAppend(folder, fd.Get(), path);
    return fd;
}

OutputFile::OutputFile(std::string path, std::chrono::milliseconds stall)
    : OutputFile(path, CheckOutputTarget(path), stall) {}

OutputFile::OutputFile(std::string path, OutputTarget target, std::chrono::milliseconds stall)
    : path_(std::move(path)), target_(std::move(target)), stall_(stall) {
    if (target_.how != OutputTarget::How::kReplace) {
        fd_ = OpenStream(target_, path_);
    }
}

OutputFile::~OutputFile() {
    fd_.Close();  // an unnamed temporary file goes with it
    if (!named_.empty()) {
        System().UnlinkAt(target_.folder.Get(), named_.c_str(), 0);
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
    // A replaced file's mode is set exactly below; a new one gets its own less the umask.
    fd_ = FileDescriptor(
        MakeTemporaryIn(target_.folder.Get(), target_.exists ? 0600 : target_.newMode, named_));
    if (!fd_.IsOpen()) {
        ThrowCannotMake(path_, errno);
    }
    if (target_.exists) {
        // The new file is always the user's own: one given to the old file's owner could be
        // written by them where they had no say before. Its group is kept where the user may
        // choose it, and its permissions, less set-user-ID and the like, as far as the file system
        // allows.
        const struct stat& old = target_.status;
        if (old.st_uid == geteuid() && old.st_gid != getegid()) {
            [[maybe_unused]] const int ignored =
                System().ChangeOwner(fd_.Get(), static_cast<uid_t>(-1), old.st_gid);
        }
        [[maybe_unused]] const int ignored = System().ChangeMode(fd_.Get(), old.st_mode & 0777);
    }
}

void OutputFile::Commit() {
    if (broken_) {
        throw RunTimeError(kDeviceIOError, {.target = path_, .reason = "the output is incomplete"});
    }
    const auto closed = [this] {
        if (const int error = fd_.Close(); error != 0) {
            throw RunTimeError(kWriteErrors.ErrorFor(error), FailedOn(path_, error));
        }
    };
    if (target_.how != OutputTarget::How::kReplace) {
        closed();  // a stream
        return;
    }
    if (!fd_.IsOpen()) {
        MakeTemporary();  // an empty output
    }
    if (System().FlushToDisk(fd_.Get()) != 0) {
        const int error = errno;
        throw RunTimeError(kWriteErrors.ErrorFor(error), FailedOn(path_, error));
    }
    // A named file is closed before its rename; an unnamed one is linked through its descriptor,
    // and so closed once in place.
    if (TemporaryNamed()) {
        closed();
    }
    ThrowIfTerminated();  // a run ended by a signal keeps the old file
    PutInPlace();
    closed();
}

// Puts the temporary file at the name, within the held folder, after a look at what stands there
// now. Where nothing stood, it is linked or renamed there only as long as nothing does, so that
// nothing put there meanwhile is replaced unjudged; a file that stands there is replaced by a
// rename, which an unnamed file is first given a name for (linkat cannot replace).
void OutputFile::PutInPlace() {
    const char* name = target_.name.c_str();
    for (int attempt = 0; attempt < kMostPlacingAttempts; ++attempt) {
        struct stat now {};
        if (System().StatAt(target_.folder.Get(), name, &now, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!S_ISREG(now.st_mode)) {
                ThrowReplaced(path_, now.st_mode);
            }
            CheckReplaceable(target_.folder.Get(), target_.name, now, path_);
            RenameInPlace();
            return;
        }
        if (errno != ENOENT) {
            Failed(errno);
        }
        if (TemporaryNamed() ? RenameWhereNothingStands() : LinkWhereNothingStands()) {
            return;
        }
    }
    Failed(EEXIST);
}

bool OutputFile::LinkWhereNothingStands() {
    if (System().LinkAt(AT_FDCWD, HeldPath(fd_.Get()).c_str(), target_.folder.Get(),
                        target_.name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return true;
    }
    if (errno != EEXIST) {
        Failed(errno);
    }
    return false;
}

bool OutputFile::RenameWhereNothingStands() {
    const int folder = target_.folder.Get();
    const char* name = target_.name.c_str();
    // A file system without RENAME_NOREPLACE says EINVAL: what was looked at is what is replaced.
    SystemCalls& system = System();
    if (system.RenameAt2(folder, named_.c_str(), folder, name, RENAME_NOREPLACE) == 0 ||
        (errno == EINVAL && system.RenameAt(folder, named_.c_str(), folder, name) == 0)) {
        named_.clear();
        return true;
    }
    if (errno != EEXIST) {
        Failed(errno);
    }
    return false;
}

void OutputFile::RenameInPlace() {
    const int folder = target_.folder.Get();
    if (!TemporaryNamed()) {
        // Its name for the instant before the rename: the prefix and its inode number, which no
        // other file of the folder's file system has.
        std::string name =
            std::string(kTemporaryPrefix) + std::to_string(StatusOf(fd_.Get()).st_ino);
        if (System().LinkAt(AT_FDCWD, HeldPath(fd_.Get()).c_str(), folder, name.c_str(),
                            AT_SYMLINK_FOLLOW) != 0) {
            Failed(errno);
        }
        named_ = std::move(name);
    }
    if (System().RenameAt(folder, named_.c_str(), folder, target_.name.c_str()) != 0) {
        Failed(errno);
    }
    named_.clear();
}

void OutputFile::Failed(int error) const {
    throw RunTimeError(kMakeFileErrors.ErrorFor(error), FailedOn(path_, error));
}

}  // namespace zybra::linux_platform
