/*
 * Settles what the process stands on at its start: usable standard descriptors, its user's name
 * and home, and the paths of itself and its helpers. What cannot be found comes back as an empty
 * string or no value, not as an exception. ProgramFolder and HelperProgram ask the system through
 * System().
 */
#include "platform/linux/core/process.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/linux/core/system_calls.hpp"

namespace zybra::linux_platform {

void OpenClosedStandardDescriptors() {
    // Going upwards matters: with 0 and 2 closed, the first open takes 0, 1 is passed over, and
    // the next open takes 2.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free number, which is `fd` once the ones below it are open.
        const int opened = open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

std::string LoginName() {
    const passwd* user = getpwuid(geteuid());
    return user != nullptr && user->pw_name != nullptr ? user->pw_name : "";
}

std::string HomeFolder() {
    // An empty HOME counts as unset.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    const passwd* user = getpwuid(getuid());
    return user != nullptr && user->pw_dir != nullptr ? user->pw_dir : "";
}

std::optional<std::chrono::milliseconds> TestMilliseconds(const char* name,
                                                          std::chrono::milliseconds least,
                                                          std::chrono::milliseconds most) {
    const char* test = std::getenv(name);
    if (test == nullptr || *test == '\0') {
        return std::nullopt;
    }
    // Text without a leading number reads as 0 and so becomes `least` when that is positive.
    return std::clamp(std::chrono::milliseconds(std::strtol(test, nullptr, 10)), least, most);
}

std::string ProgramFolder() {
    std::array<char, PATH_MAX> self{};
    // readlink writes no terminating zero, so only the returned length tells where the path ends.
    const ssize_t length = System().ReadLink("/proc/self/exe", self.data(), self.size() - 1);
    if (length <= 0) {
        return "";
    }
    const std::string path(self.data(), static_cast<std::size_t>(length));
    // "/usr/bin/zybra" gives "/usr/bin/"; without a slash, npos + 1 wraps to 0 and the result is
    // empty.
    return path.substr(0, path.rfind('/') + 1);
}

std::string HelperProgram(std::string_view name, const std::string& programFolder,
                          std::string_view fromProgram, std::string_view installed) {
    if (!programFolder.empty()) {
        const std::string folder = programFolder + (programFolder.ends_with('/') ? "" : "/");
        for (const std::string& program :
             {folder + std::string(name),
              folder + std::string(fromProgram) + "/" + std::string(name)}) {
            if (System().Access(program.c_str(), X_OK) == 0) {
                return program;
            }
        }
    }
    // Returned unchecked, so a missing helper shows only when it is started.
    return std::string(installed) + "/" + std::string(name);
}

}  // namespace zybra::linux_platform
