/*
 * Fills the gaps among descriptors 0 to 2 and reads the user's name and home folder, answering ""
 * where nothing is found.
 */
#include "platform/linux/process.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace zybra::linux_platform {

void OpenClosedStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free number, which is `fd` once the ones below it are open.
        const int opened = open("/dev/null", O_RDWR);
        // With 0 and 2 closed, 0 is filled first, so the second open returns 2 and stays.
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

std::string LoginName() {
    // Effective user here, real user in HomeFolder: they differ in a set-user-ID run.
    const passwd* user = getpwuid(geteuid());
    return user != nullptr && user->pw_name != nullptr ? user->pw_name : "";
}

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    const passwd* user = getpwuid(getuid());
    return user != nullptr && user->pw_dir != nullptr ? user->pw_dir : "";
}

}  // namespace zybra::linux_platform
