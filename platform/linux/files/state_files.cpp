#include "platform/linux/files/state_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/run_end.hpp"
#include "platform/linux/core/fd.hpp"
#include "platform/linux/core/io.hpp"
#include "platform/linux/core/process.hpp"
#include "platform/linux/core/system_calls.hpp"
#include "platform/linux/files/output_file.hpp"

namespace zybra::linux_platform {

namespace {

// A folder below the user's state folder, opened only as a folder and never through a link.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// A file there, opened so that a FIFO or a device put in its place neither blocks nor acts.
constexpr int kFileFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

// $XDG_STATE_HOME where that is an absolute path, else ~/.local/state; "" when neither is known.
std::string UserStateFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') {
        return state;
    }
    const std::string home = HomeFolder();
    return home.starts_with('/') ? home + "/.local/state" : "";
}

// The names below the user's state folder: zybra, then those of `name`, the file's last.
std::vector<std::string> NamesBelow(const std::string& name) {
    std::vector<std::string> names{"zybra"};
    for (std::size_t start = 0; start <= name.size();) {
        const std::size_t slash = std::min(name.find('/', start), name.size());
        names.push_back(name.substr(start, slash - start));
        start = slash + 1;
    }
    return names;
}

[[noreturn]] void ThrowOn(const std::string& path, int error) {
    throw RunTimeError(kMakeFileErrors.ErrorFor(error), FailedOn(path, error));
}

[[noreturn]] void ThrowRefused(const std::string& path, const std::string& reason,
                               const std::string& hint) {
    throw RunTimeError(kPermissionDenied, {.target = path, .reason = reason, .hint = hint});
}

struct stat StatusOf(int fd, const std::string& path) {
    struct stat status {};
    if (System().FileStatus(fd, &status) != 0) {
        throw RunTimeError(kPermissionDenied, FailedOn(path, errno));
    }
    return status;
}

// What `status` tells of a folder or file the program keeps: none when it is the user's and no
// one else may write it, else what is wrong, and what to do.
void CheckOwn(const struct stat& status, const std::string& path) {
    const std::string kind = S_ISDIR(status.st_mode) ? "folder" : "file";
    if (status.st_uid != geteuid()) {
        ThrowRefused(path, "another user's " + kind,
                     "Remove it, or set XDG_STATE_HOME to a folder of your own.");
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ThrowRefused(path, "a " + kind + " that others may write",
                     "Make it yours alone (chmod go-w), or set XDG_STATE_HOME to a folder of your "
                     "own.");
    }
}

[[noreturn]] void ThrowLink(const std::string& path) {
    ThrowRefused(path, "a link", "Nothing is kept through a link: remove it.");
}

// What stands at `name` in `above` where no folder does: a link, or something else.
[[noreturn]] void ThrowNoFolder(int above, const std::string& name, const std::string& path) {
    FileDescriptor at(System().OpenAt(above, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0));
    const mode_t mode = at.IsOpen() ? StatusOf(at.Get(), path).st_mode : 0;
    if (S_ISLNK(mode)) {
        ThrowLink(path);
    }
    ThrowRefused(path, "it is " + FileKindName(mode) + ", not a folder", "Remove it.");
}

// Makes the folder `name` in `above` (AT_FDCWD: `name` is a path) for the user alone; one that
// has appeared meanwhile is judged as any other.
void MakeFolder(int above, const std::string& name, const std::string& path) {
    if (System().MakeFolderAt(above, name.c_str(), kFolderMode) != 0 && errno != EEXIST) {
        ThrowOn(path, errno);
    }
}

// The user's state folder, reached by its path as the user set it; where it is missing and
// `make` holds, it and the folders on its way are made for the user alone. An empty descriptor
// when it is missing otherwise.
FileDescriptor OpenUserStateFolder(const std::string& path, bool make) {
    constexpr int kFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    FileDescriptor fd(System().Open(path.c_str(), kFlags, 0));
    if (!fd.IsOpen() && errno == ENOENT && make) {
        for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            MakeFolder(AT_FDCWD, path.substr(0, slash), path);
        }
        MakeFolder(AT_FDCWD, path, path);
        fd = FileDescriptor(System().Open(path.c_str(), kFlags, 0));
    }
    if (!fd.IsOpen()) {
        if (errno == ENOENT && !make) {
            return {};
        }
        throw RunTimeError(kPermissionDenied, FailedOn(path, errno));
    }
    CheckOwn(StatusOf(fd.Get(), path), path);
    return fd;
}

// The folder `name` in `above`, never through a link, made first where it is missing and `make`
// holds; an empty descriptor when it is missing otherwise.
FileDescriptor OpenFolderIn(int above, const std::string& name, const std::string& path,
                            bool make) {
    FileDescriptor fd(System().OpenAt(above, name.c_str(), kFolderFlags, 0));
    if (!fd.IsOpen() && errno == ENOENT && make) {
        MakeFolder(above, name, path);
        fd = FileDescriptor(System().OpenAt(above, name.c_str(), kFolderFlags, 0));
    }
    if (!fd.IsOpen()) {
        if (errno == ENOENT && !make) {
            return {};
        }
        if (errno == ENOTDIR || errno == ELOOP) {
            ThrowNoFolder(above, name, path);
        }
        throw RunTimeError(kPermissionDenied, FailedOn(path, errno));
    }
    CheckOwn(StatusOf(fd.Get(), path), path);
    return fd;
}

// The folder that holds the state file `name`, each folder on the way checked, and the file's
// own name in it; an empty descriptor where a folder is missing and not to be made.
FileDescriptor OpenFolderOf(const std::string& name, bool make, std::string& fileName) {
    std::string path = UserStateFolder();
    FileDescriptor folder = OpenUserStateFolder(path, make);
    std::vector<std::string> names = NamesBelow(name);
    fileName = names.back();
    names.pop_back();
    for (const std::string& below : names) {
        if (!folder.IsOpen()) {
            return {};
        }
        path += "/" + below;
        folder = OpenFolderIn(folder.Get(), below, path, make);
    }
    return folder;
}

[[noreturn]] void ThrowTooLarge(const std::string& path, std::size_t size, std::size_t most) {
    ThrowRefused(path,
                 "it holds " + std::to_string(size) + " bytes, more than the " +
                     std::to_string(most) + " it may",
                 "Remove it.");
}

}  // namespace

std::string StateFilePath(const std::string& name) {
    const std::string folder = UserStateFolder();
    return folder.empty() ? "" : folder + "/zybra/" + name;
}

std::optional<std::string> ReadStateFile(const std::string& name, std::size_t most) {
    const std::string path = StateFilePath(name);
    if (path.empty()) {
        return std::nullopt;
    }
    std::string fileName;
    const FileDescriptor folder = OpenFolderOf(name, false, fileName);
    if (!folder.IsOpen()) {
        return std::nullopt;
    }
    FileDescriptor fd(System().OpenAt(folder.Get(), fileName.c_str(), kFileFlags, 0));
    if (!fd.IsOpen()) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        if (errno == ELOOP) {
            ThrowLink(path);
        }
        throw RunTimeError(kPermissionDenied, FailedOn(path, errno));
    }
    const struct stat status = StatusOf(fd.Get(), path);
    if (!S_ISREG(status.st_mode)) {
        ThrowRefused(path, "it is " + FileKindName(status.st_mode) + ", not a file", "Remove it.");
    }
    CheckOwn(status, path);
    if (static_cast<std::size_t>(status.st_size) > most) {
        ThrowTooLarge(path, static_cast<std::size_t>(status.st_size), most);
    }
    // One byte past the bound tells a file that grew too large from one that fits.
    std::string contents;
    if (!ReadUpTo(fd.Get(), contents, most + 1)) {
        throw RunTimeError(kPermissionDenied, FailedOn(path, errno));
    }
    if (contents.size() > most) {
        ThrowTooLarge(path, contents.size(), most);
    }
    return contents;
}

void SaveStateFile(const std::string& name, std::string_view contents) {
    const std::string path = StateFilePath(name);
    if (path.empty()) {
        ThrowOn("the state folder (no HOME)", ENOENT);
    }
    std::string fileName;
    OutputTarget target = CheckNameInFolder(OpenFolderOf(name, true, fileName), fileName);
    target.newMode = kFileMode;
    OutputFile file(path, std::move(target));
    file.Write(contents);
    file.Commit();
}

}  // namespace zybra::linux_platform
