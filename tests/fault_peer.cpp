// Printer-side stand-ins for the fault tests.
//   fault_peer stall FIFO OUT  makes FIFO with a 4 KiB buffer and a reader that takes nothing
//                              until its standard input ends; then it takes everything into OUT.
//   fault_peer pty          opens a pseudo-terminal, prints its device, and closes its own side
//                           when its standard input ends.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

void WaitForStdinToEnd() {
    char buffer[64];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
}

int Stall(const char* path, const char* out) {
    if (mkfifo(path, 0600) != 0) {
        std::perror("mkfifo");
        return 1;
    }
    const int fd = open(path, O_RDONLY | O_NONBLOCK);
    fcntl(fd, F_SETPIPE_SZ, 4096);
    std::printf("ready\n");
    std::fflush(stdout);
    WaitForStdinToEnd();
    const int sink = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
        if (write(sink, buffer, static_cast<std::size_t>(got)) != got)
            return 1;
    }
    close(sink);
    std::printf("drained\n");
    return 0;
}

int Pty() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("pty");
        return 1;
    }
    std::printf("%s\n", ptsname(master));
    std::fflush(stdout);
    WaitForStdinToEnd();
    close(master);
    std::printf("closed\n");
    std::fflush(stdout);
    pause();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "stall" && argc > 3)
        return Stall(argv[2], argv[3]);
    if (mode == "pty")
        return Pty();
    std::fprintf(stderr, "usage: fault_peer stall FIFO OUT | fault_peer pty\n");
    return 2;
}
