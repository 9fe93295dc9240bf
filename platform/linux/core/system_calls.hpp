// The system calls that the write loop, the devices, the routes and the console make, behind one
// small interface so that a unit test can make them fail as real devices and peers do. Each
// keeps the call's own contract (-1 with errno set on failure, getaddrinfo's codes for LookUp),
// and each does what the kernel does unless a test overrides it: a fake scripts only the calls
// its case is about.
#pragma once

#include <netdb.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>

namespace zybra::linux_platform {

class SystemCalls {
  public:
    virtual ~SystemCalls() = default;

    virtual int Open(const char* path, int flags, mode_t mode);
    // openat(2): `name` in the folder held at `folder` (an unnamed file there with O_TMPFILE).
    virtual int OpenAt(int folder, const char* name, int flags, mode_t mode);
    virtual int Access(const char* path, int mode);
    virtual ssize_t ReadLink(const char* path, char* text, std::size_t size);
    virtual int Close(int fd);
    virtual ssize_t Read(int fd, void* bytes, std::size_t count);
    virtual ssize_t Write(int fd, const void* bytes, std::size_t count);
    virtual int Poll(pollfd* fds, nfds_t count, int timeoutMs);
    virtual int Pipe(int fds[2], int flags);
    // The monotonic clock that device deadlines are measured on, and a pause on it.
    virtual std::chrono::steady_clock::time_point Now();
    virtual void Sleep(std::chrono::milliseconds pause);

    // Sockets: TCP to printers and servers, and CUPS's local socket.
    virtual int Socket(int domain, int type, int protocol);
    virtual int Connect(int fd, const sockaddr* address, socklen_t length);
    virtual ssize_t Receive(int fd, void* bytes, std::size_t count, int flags);
    virtual ssize_t Send(int fd, const void* bytes, std::size_t count, int flags);
    virtual int Shutdown(int fd, int how);
    virtual int GetSocketOption(int fd, int level, int name, void* value, socklen_t* length);
    // The bytes a TCP socket has sent that its peer has not yet acknowledged (SIOCOUTQ).
    virtual int UnacknowledgedBytes(int fd, int* count);
    // getaddrinfo itself, for a host written as an address (AI_NUMERICHOST), which asks no one.
    virtual int LookUpAddress(const char* host, const char* service, const addrinfo* hints,
                              addrinfo** result);
    // getaddrinfo without blocking (getaddrinfo_a): its start, a wait of at most `most` for its
    // answer (gai_suspend), the answer's state (gai_error) and its cancellation (gai_cancel).
    virtual int StartLookUp(gaicb* request);
    virtual int AwaitLookUp(gaicb* request, std::chrono::milliseconds most);
    virtual int LookUpState(gaicb* request);
    virtual int CancelLookUp(gaicb* request);

    // The careful file rule's calls (output_file.cpp; its fstat is FileStatus, below): a path
    // walked one name at a time, a temporary file made, flushed and put in place within a folder
    // held open. `folder` is a descriptor of a folder, or AT_FDCWD.
    virtual int Stat(const char* path, struct stat* status);
    virtual int LinkStat(const char* path, struct stat* status);  // lstat(2)
    virtual int StatAt(int folder, const char* name, struct stat* status, int flags);
    virtual int FileSystemStat(int fd, struct statfs* status);  // fstatfs(2)
    virtual int AccessAt(int folder, const char* name, int mode, int flags);
    virtual ssize_t ReadLinkAt(int folder, const char* name, char* text, std::size_t size);
    // mkostemp(3): `pattern` ends in six X, which become the name's random characters.
    virtual int MakeTemporary(char* pattern, int flags);
    virtual int ChangeMode(int fd, mode_t mode);                // fchmod(2)
    virtual int ChangeOwner(int fd, uid_t owner, gid_t group);  // fchown(2)
    virtual int FlushToDisk(int fd);                            // fsync(2)
    virtual int LinkAt(int fromFolder, const char* from, int toFolder, const char* to, int flags);
    // renameat2(2) with its flags (RENAME_NOREPLACE), and renameat(2), which replaces.
    virtual int RenameAt2(int fromFolder, const char* from, int toFolder, const char* to,
                          unsigned int flags);
    virtual int RenameAt(int fromFolder, const char* from, int toFolder, const char* to);
    virtual int UnlinkAt(int folder, const char* name, int flags);

    // A child process (posix_spawn, the path as given: never searched), and the wait for it.
    virtual int Spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                      const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]);
    virtual pid_t WaitForChild(pid_t pid, int* status, int options);
    virtual int Kill(pid_t pid, int signo);

    // The program's state folder (state_files.cpp): mkdirat(2), a folder made in the folder held
    // at `folder` (AT_FDCWD: `name` as a path), and fstat(2), which tells whose a file is.
    virtual int MakeFolderAt(int folder, const char* name, mode_t mode);
    virtual int FileStatus(int fd, struct stat* status);
};

namespace system_calls_detail {
// The calls in use; read by the tone thread too, so a test swaps it only while no other runs.
extern std::atomic<SystemCalls*> gInUse;
}  // namespace system_calls_detail

// The calls in use: the kernel's, unless a test has put others in place.
inline SystemCalls& System() {
    return *system_calls_detail::gInUse.load(std::memory_order_relaxed);
}

// For tests: puts `calls` in place for this object's life, then the previous ones back.
class ScopedSystemCalls {
  public:
    explicit ScopedSystemCalls(SystemCalls& calls);
    ~ScopedSystemCalls();
    ScopedSystemCalls(const ScopedSystemCalls&) = delete;
    ScopedSystemCalls& operator=(const ScopedSystemCalls&) = delete;

  private:
    SystemCalls* previous_;
};

}  // namespace zybra::linux_platform
