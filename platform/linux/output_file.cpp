#include "platform/linux/output_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "base/cp437.hpp"
#include "base/run_end.hpp"
#include "platform/linux/io.hpp"
#include "platform/linux/signals.hpp"
#include "platform/linux/system_calls.hpp"

namespace zybra::linux_platform {

namespace {

// As the kernel's own bound on a chain of symbolic links.
constexpr int kMostLinks = 40;
constexpr int kMostNameAttempts = 100;

// The folder part of a path with its slash ("out/", "/"), or "" for a name in the current folder.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string NameIn(const std::string& path) {
    return path.substr(FolderOf(path).size());
}

// A folder as the system calls take it.
std::string Callable(const std::string& folder) {
    return folder.empty() ? "." : folder;
}

// The canonical form of an existing path; "" when it cannot be had.
std::string RealPath(const std::string& path) {
    const std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr),
                                                           std::free);
    return real ? std::string(real.get()) : std::string();
}

// The name a chain of symbolic links ends in, for a chain whose end does not exist (yet): 0 with
// the name, or the errno that stopped the walk.
int FinalName(std::string& name) {
    for (int hop = 0; hop < kMostLinks; ++hop) {
        struct stat status {};
        if (lstat(name.c_str(), &status) != 0) {
            return errno == ENOENT ? 0 : errno;
        }
        if (!S_ISLNK(status.st_mode)) {
            return 0;
        }
        std::array<char, PATH_MAX> link{};
        const ssize_t length = readlink(name.c_str(), link.data(), link.size());
        if (length < 0) {
            return errno;
        }
        const std::string target(link.data(), static_cast<std::size_t>(length));
        name = target.starts_with('/') ? target : FolderOf(name) + target;
    }
    return ELOOP;
}

bool IsLink(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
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

// A new file ".zybra-partial-XXXXXX" in `folder`, made with `mode` (the umask applies): its
// descriptor and name, or -1 with errno set.
int MakeFileIn(const std::string& folder, mode_t mode, std::string& name) {
    for (int attempt = 0; attempt < kMostNameAttempts; ++attempt) {
        name = folder + std::string(kTemporaryPrefix) + RandomPart();
        const int fd =
            System().Open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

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

// Raises unless a new file can be made beside `target`: made and removed at once.
void CheckFolderTakesFiles(const OutputTarget& target, const std::string& path) {
    std::string name;
    FileDescriptor fd(MakeFileIn(FolderOf(target.path), 0600, name));
    if (!fd.IsOpen()) {
        ThrowCannotMake(path, errno);
    }
    unlink(name.c_str());
}

// The folder a missing name (or a dangling link's end) would be made in must exist.
void CheckFolderExists(const std::string& final, const std::string& path) {
    struct stat status {};
    const std::string folder = Callable(FolderOf(final));
    const bool exists = stat(folder.c_str(), &status) == 0;
    const int error = exists ? 0 : errno;
    if (exists && S_ISDIR(status.st_mode)) {
        return;
    }
    if (exists || error == ENOENT || error == ENOTDIR) {
        const std::string what = error == ENOENT ? "does not exist" : "is not a folder";
        throw RunTimeError(kPathNotFound, {.target = final == path ? path : path + " -> " + final,
                                           .reason = "its folder " + what});
    }
    ThrowPathError(path, error);
}

// A name that does not exist yet: a new file, or a link's target to be made.
OutputTarget MissingTarget(const std::string& path) {
    std::string final = path;
    if (const int error = FinalName(final); error != 0) {
        ThrowPathError(path, error);
    }
    CheckFolderExists(final, path);
    OutputTarget target;
    target.path = final;
    if (final != path) {  // a dangling link's target, named in its canonical folder
        if (const std::string folder = RealPath(Callable(FolderOf(final))); !folder.empty()) {
            target.path = (folder == "/" ? "" : folder) + "/" + NameIn(final);
        }
    }
    return target;
}

std::string KindName(mode_t mode) {
    return S_ISDIR(mode)   ? "a folder"
           : S_ISBLK(mode) ? "a block device"
                           : "not a file, FIFO or device";
}

OutputTarget ExistingTarget(const std::string& path, const struct stat& status) {
    OutputTarget target;
    target.path = path;
    if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)) {
        target.how = OutputTarget::How::kWriteInto;
        return target;
    }
    if (S_ISSOCK(status.st_mode)) {
        target.how = OutputTarget::How::kConnect;
        return target;
    }
    if (!S_ISREG(status.st_mode)) {
        throw RunTimeError(kPathFileAccessError,
                           {.target = path, .reason = "it is " + KindName(status.st_mode)});
    }
    if (access(path.c_str(), W_OK) != 0) {
        const int error = errno;
        throw RunTimeError(kMakeFileErrors.ErrorFor(error),
                           error == EACCES ? ErrorFacts{.target = path, .reason = "it is read-only"}
                                           : FailedOn(path, error));
    }
    if (IsLink(path)) {
        target.path = RealPath(path);  // the file the chain ends in is replaced, the links kept
        if (const int error = errno; target.path.empty()) {
            ThrowPathError(path, error);
        }
    }
    target.exists = true;
    target.mode = status.st_mode & 07777;
    target.owner = status.st_uid;
    target.group = status.st_gid;
    return target;
}

// A connected, non-blocking stream to the local socket at `path`.
FileDescriptor ConnectTo(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        throw RunTimeError(kPathFileAccessError, FailedOn(path, ENAMETOOLONG));
    }
    path.copy(address.sun_path, path.size());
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
    struct stat status {};
    OutputTarget target;
    if (stat(path.c_str(), &status) == 0) {
        target = ExistingTarget(path, status);
    } else if (const int error = errno; error == ENOENT) {
        target = MissingTarget(path);
    } else {
        ThrowPathError(path, error);
    }
    if (target.how == OutputTarget::How::kReplace) {
        CheckFolderTakesFiles(target, path);
    }
    return target;
}

OutputFile::OutputFile(std::string path, std::chrono::milliseconds stall)
    : path_(std::move(path)), target_(CheckOutputTarget(path_)), stall_(stall) {
    if (target_.how == OutputTarget::How::kConnect) {
        fd_ = ConnectTo(target_.path);
    } else if (target_.how == OutputTarget::How::kWriteInto) {
        fd_ = FileDescriptor(
            System().Open(target_.path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0));
        if (!fd_.IsOpen()) {
            ThrowOpenError(path_, errno);
        }
    }
}

OutputFile::~OutputFile() {
    fd_.Close();
    if (!temporary_.empty()) {
        unlink(temporary_.c_str());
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
    fd_ = FileDescriptor(
        MakeFileIn(FolderOf(target_.path), target_.exists ? 0600 : 0666, temporary_));
    if (!fd_.IsOpen()) {
        const int error = errno;
        temporary_.clear();
        ThrowCannotMake(path_, error);
    }
    if (target_.exists) {
        // Kept as far as the file system and the user's rights allow: a file system without
        // modes, or a file of another owner replaced by its folder's owner, still gets the page.
        if (target_.owner != geteuid() || target_.group != getegid()) {
            [[maybe_unused]] const int ignored = fchown(fd_.Get(), target_.owner, target_.group);
        }
        [[maybe_unused]] const int ignored = fchmod(fd_.Get(), target_.mode);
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
    if (rename(temporary_.c_str(), target_.path.c_str()) != 0) {
        const int error = errno;
        throw RunTimeError(kMakeFileErrors.ErrorFor(error), FailedOn(path_, error));
    }
    temporary_.clear();
}

}  // namespace zybra::linux_platform
