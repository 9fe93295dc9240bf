#include "platform/linux/core/fd.hpp"

#include <fcntl.h>

#include <cerrno>

#include "platform/linux/core/system_calls.hpp"

namespace zybra::linux_platform {

int FileDescriptor::Close() {
    const int fd = Release();
    if (fd < 0 || System().Close(fd) == 0 || errno == EINTR) {
        return 0;
    }
    return errno;
}

std::string HeldPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

int ReopenForWriting(int fd) {
    return System().Open(HeldPath(fd).c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
}

}  // namespace zybra::linux_platform
