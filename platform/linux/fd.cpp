/*
 * Closes a held descriptor, giving 0 or the errno value.
 */
#include "platform/linux/fd.hpp"

#include <cerrno>

#include "platform/linux/system_calls.hpp"

namespace zybra::linux_platform {

int FileDescriptor::Close() {
    const int fd = Release();
    // After EINTR Linux has already freed the number; a retry could close another file.
    if (fd < 0 || System().Close(fd) == 0 || errno == EINTR) {
        return 0;
    }
    return errno;
}

}  // namespace zybra::linux_platform
