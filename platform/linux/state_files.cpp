/*
 * Keeps files between runs below one per-user folder. Reading and saving both resolve names
 * through StateFilePath, where an empty path means that no folder is known: reading then reports
 * no file, while saving raises an error. Saving fills a new file beside the target and renames it
 * over the old one, so a reader meets the old contents or the new, not a half-written mix.
 */
#include "platform/linux/state_files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

#include "base/run_end.hpp"
#include "platform/linux/fd.hpp"
#include "platform/linux/io.hpp"
#include "platform/linux/process.hpp"
#include "platform/linux/system_calls.hpp"

namespace zybra::linux_platform {

namespace {

// $XDG_STATE_HOME/zybra where that is an absolute path, else ~/.local/state/zybra.
std::string StateFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // An unset, empty or relative value falls through to the home folder.
    if (state != nullptr && state[0] == '/') {
        return std::string(state) + "/zybra";
    }
    const std::string home = HomeFolder();
    return home.starts_with('/') ? home + "/.local/state/zybra" : "";
}

// Makes every folder on the way to `path`'s own, for the user alone where it makes them.
int MakeFolders(const std::string& path) {
    // Starts past the root slash and stops before the last component: for "/home/u/trust/a.pem" it
    // tries "/home", "/home/u" and "/home/u/trust", not the file itself. Folders already there are
    // kept with the mode they have.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        if (mkdir(path.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST) {
            return errno;
        }
    }
    return 0;
}

[[noreturn]] void ThrowOn(const std::string& path, int error) {
    throw RunTimeError(kMakeFileErrors.ErrorFor(error), FailedOn(path, error));
}

}  // namespace

std::string StateFilePath(const std::string& name) {
    const std::string folder = StateFolder();
    return folder.empty() ? "" : folder + "/" + name;
}

std::optional<std::string> ReadStateFile(const std::string& name, std::size_t most) {
    const std::string path = StateFilePath(name);
    std::string contents;
    if (path.empty()) {
        return std::nullopt;
    }
    if (ReadWholeFile(path, contents, most)) {
        return contents;
    }
    // Absence alone counts as no file; any other errno raises, so an unreadable file is not
    // mistaken for one never saved.
    if (errno == ENOENT) {
        return std::nullopt;
    }
    throw RunTimeError(kPermissionDenied, FailedOn(path, errno));
}

void SaveStateFile(const std::string& name, std::string_view contents) {
    const std::string path = StateFilePath(name);
    if (path.empty()) {
        ThrowOn("the state folder (no HOME)", ENOENT);
    }
    if (const int error = MakeFolders(path); error != 0) {
        ThrowOn(path, error);
    }
    const std::string temporary = path + ".new-" + std::to_string(std::random_device{}() % 1000000);
    // O_EXCL makes a name already taken fail instead of being overwritten. The shared folder
    // matters too, as rename cannot cross file systems.
    FileDescriptor fd(System().Open(temporary.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.IsOpen()) {
        ThrowOn(path, errno);
    }
    const auto written = [&] {
        try {
            WriteAll(fd.Get(), contents, std::chrono::seconds(30), kWriteErrors, path);
        } catch (...) {
            unlink(temporary.c_str());
            throw;
        }
        // Flushed before the rename, so the contents are on disk before the final name points at
        // them.
        return fsync(fd.Get()) == 0 ? fd.Close() : errno;
    }();
    if (written != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
        // Read before unlink, which may change errno.
        const int error = written != 0 ? written : errno;
        unlink(temporary.c_str());
        ThrowOn(path, error);
    }
}

}  // namespace zybra::linux_platform
