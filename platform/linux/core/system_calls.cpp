/*
 * Hands the program's system calls to the kernel and the C library, leaving results and errno as
 * they come. A shared atomic pointer names the SystemCalls object in use; it starts at the plain
 * one here, and a ScopedSystemCalls swaps in another for its lifetime. Failures are not retried or
 * translated here, so interruptions and partial transfers are the caller's to handle.
 */
#include "platform/linux/core/system_calls.hpp"

#include <fcntl.h>
#include <linux/sockios.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

namespace zybra::linux_platform {

// `mode` counts only when the flags may create a file, and the umask still narrows it.
int SystemCalls::Open(const char* path, int flags, mode_t mode) {
    return open(path, flags, mode);
}
int SystemCalls::OpenAt(int folder, const char* name, int flags, mode_t mode) {
    return openat(folder, name, flags, mode);
}
int SystemCalls::Access(const char* path, int mode) {
    return access(path, mode);
}
ssize_t SystemCalls::ReadLink(const char* path, char* text, std::size_t size) {
    return readlink(path, text, size);
}
int SystemCalls::Close(int fd) {
    return close(fd);
}
ssize_t SystemCalls::Read(int fd, void* bytes, std::size_t count) {
    return read(fd, bytes, count);
}
ssize_t SystemCalls::Write(int fd, const void* bytes, std::size_t count) {
    return write(fd, bytes, count);
}
// A negative timeout waits without end, 0 only looks.
int SystemCalls::Poll(pollfd* fds, nfds_t count, int timeoutMs) {
    return poll(fds, count, timeoutMs);
}
int SystemCalls::Pipe(int fds[2], int flags) {
    return pipe2(fds, flags);
}
std::chrono::steady_clock::time_point SystemCalls::Now() {
    return std::chrono::steady_clock::now();
}
void SystemCalls::Sleep(std::chrono::milliseconds pause) {
    std::this_thread::sleep_for(pause);
}
int SystemCalls::Socket(int domain, int type, int protocol) {
    return socket(domain, type, protocol);
}
int SystemCalls::Connect(int fd, const sockaddr* address, socklen_t length) {
    return connect(fd, address, length);
}
ssize_t SystemCalls::Receive(int fd, void* bytes, std::size_t count, int flags) {
    return recv(fd, bytes, count, flags);
}
ssize_t SystemCalls::Send(int fd, const void* bytes, std::size_t count, int flags) {
    return send(fd, bytes, count, flags);
}
int SystemCalls::Shutdown(int fd, int how) {
    return shutdown(fd, how);
}
int SystemCalls::GetSocketOption(int fd, int level, int name, void* value, socklen_t* length) {
    return getsockopt(fd, level, name, value, length);
}
// On a TCP socket this counts the bytes sent but not acknowledged as well as those not yet sent,
// so 0 means the peer's system has acknowledged all of them.
int SystemCalls::UnacknowledgedBytes(int fd, int* count) {
    return ioctl(fd, SIOCOUTQ, count);
}
// Failure is a returned EAI_ code, not -1 with errno; a list returned in `result` is the caller's
// to free with freeaddrinfo.
int SystemCalls::LookUpAddress(const char* host, const char* service, const addrinfo* hints,
                               addrinfo** result) {
    return getaddrinfo(host, service, hints, result);
}
// Returns at once while the lookup goes on, so `request` and what it points to must outlive it. No
// notification is asked for: the end is learned from AwaitLookUp or LookUpState.
int SystemCalls::StartLookUp(gaicb* request) {
    gaicb* list[] = {request};
    return getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
}
int SystemCalls::AwaitLookUp(gaicb* request, std::chrono::milliseconds most) {
    const gaicb* list[] = {request};
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(most);
    // timespec wants the nanoseconds below one second, hence the split: 1500 ms becomes 1 s and
    // 500000000 ns.
    const timespec timeout{
        seconds.count(),
        std::chrono::duration_cast<std::chrono::nanoseconds>(most - seconds).count()};
    return gai_suspend(list, 1, &timeout);
}
// EAI_INPROGRESS while the lookup still runs, 0 once it has succeeded.
int SystemCalls::LookUpState(gaicb* request) {
    return gai_error(request);
}
// A lookup already being worked on may answer EAI_NOTCANCELED; its request must then stay alive
// until it ends.
int SystemCalls::CancelLookUp(gaicb* request) {
    return gai_cancel(request);
}
int SystemCalls::Stat(const char* path, struct stat* status) {
    return stat(path, status);
}
// Looks at a symbolic link itself, where Stat follows it.
int SystemCalls::LinkStat(const char* path, struct stat* status) {
    return lstat(path, status);
}
int SystemCalls::StatAt(int folder, const char* name, struct stat* status, int flags) {
    return fstatat(folder, name, status, flags);
}
int SystemCalls::FileSystemStat(int fd, struct statfs* status) {
    return fstatfs(fd, status);
}
int SystemCalls::AccessAt(int folder, const char* name, int mode, int flags) {
    return faccessat(folder, name, mode, flags);
}
ssize_t SystemCalls::ReadLinkAt(int folder, const char* name, char* text, std::size_t size) {
    return readlinkat(folder, name, text, size);
}
// `pattern` must be writable and end in XXXXXX, which is overwritten with the name chosen.
int SystemCalls::MakeTemporary(char* pattern, int flags) {
    return mkostemp(pattern, flags);
}
int SystemCalls::ChangeMode(int fd, mode_t mode) {
    return fchmod(fd, mode);
}
int SystemCalls::ChangeOwner(int fd, uid_t owner, gid_t group) {
    return fchown(fd, owner, group);
}
int SystemCalls::FlushToDisk(int fd) {
    return fsync(fd);
}
int SystemCalls::LinkAt(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    return linkat(fromFolder, from, toFolder, to, flags);
}
// The flags can refuse to replace an existing target (RENAME_NOREPLACE), but not every file system
// supports them; RenameAt replaces it.
int SystemCalls::RenameAt2(int fromFolder, const char* from, int toFolder, const char* to,
                           unsigned int flags) {
    return renameat2(fromFolder, from, toFolder, to, flags);
}
int SystemCalls::RenameAt(int fromFolder, const char* from, int toFolder, const char* to) {
    return renameat(fromFolder, from, toFolder, to);
}
int SystemCalls::UnlinkAt(int folder, const char* name, int flags) {
    return unlinkat(folder, name, flags);
}
// Returns the error number itself, 0 for success, so errno is not the place to look.
int SystemCalls::Spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                       const posix_spawnattr_t* attributes, char* const argv[],
                       char* const envp[]) {
    return posix_spawn(pid, path, actions, attributes, argv, envp);
}
// With WNOHANG, 0 means that the child is still running.
pid_t SystemCalls::WaitForChild(pid_t pid, int* status, int options) {
    return waitpid(pid, status, options);
}
int SystemCalls::Kill(pid_t pid, int signo) {
    return kill(pid, signo);
}

int SystemCalls::MakeFolderAt(int folder, const char* name, mode_t mode) {
    return mkdirat(folder, name, mode);
}
int SystemCalls::FileStatus(int fd, struct stat* status) {
    return fstat(fd, status);
}

namespace {
SystemCalls gKernel;
}  // namespace

namespace system_calls_detail {
// Initialized with a constant address, so it is set before any constructor of a static object
// runs.
std::atomic<SystemCalls*> gInUse{&gKernel};
}  // namespace system_calls_detail

using system_calls_detail::gInUse;

// Keeps only the address of `calls`, which must therefore outlive this object.
ScopedSystemCalls::ScopedSystemCalls(SystemCalls& calls) : previous_(gInUse.exchange(&calls)) {}

// Nested ones must go in reverse order: with B made inside A, B puts A's calls back, then A puts
// back what was there before it.
ScopedSystemCalls::~ScopedSystemCalls() {
    gInUse.store(previous_);
}

}  // namespace zybra::linux_platform
