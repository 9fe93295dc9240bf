// A stand-in network printer for the tests: listens on 127.0.0.1, prints its port, and appends
// what each connection sends to OUTFILE. With a byte limit it resets the connection once that
// many bytes have arrived (-1: none); with "flood" it answers the end of a page with bytes
// without end, for at most 30 seconds, until the other side goes away; with a wait, it reads
// nothing for that long after it has taken a connection, as a printer that is busy does. Each
// connection's bytes and duration go to OUTFILE.log.
// Usage: tcp_listener OUTFILE [RESET_AFTER_BYTES | flood [WAIT_MS]]
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "loopback_listener.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Sends bytes until the peer goes away or 30 seconds have passed; the bytes sent.
long Flood(int connection) {
    const timeval slice{0, 200'000};  // a send that blocks gives way to the time check
    setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &slice, sizeof slice);
    const std::string chunk(65536, 'Z');
    const auto end = Clock::now() + std::chrono::seconds(30);
    long sent = 0;
    while (Clock::now() < end) {
        const ssize_t put = send(connection, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (put > 0) {
            sent += put;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            break;
        }
    }
    return sent;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: tcp_listener OUTFILE [RESET_AFTER_BYTES | flood [WAIT_MS]]\n";
        return 2;
    }
    const bool flood = argc > 2 && std::strcmp(argv[2], "flood") == 0;
    const long resetAfter = argc > 2 && !flood ? std::atol(argv[2]) : -1;
    const long waitMs = argc > 3 ? std::atol(argv[3]) : 0;
    const int listener = ListenOnLoopback("tcp_listener");
    if (listener < 0) {
        return 1;
    }
    for (;;) {
        const int connection = accept(listener, nullptr, nullptr);
        if (connection < 0) {
            continue;
        }
        const auto accepted = Clock::now();
        usleep(static_cast<useconds_t>(waitMs * 1000));
        std::ofstream out(argv[1], std::ios::binary | std::ios::app);
        long total = 0;
        char buffer[4096];
        for (ssize_t got; (got = read(connection, buffer, sizeof buffer)) > 0;) {
            out.write(buffer, got);
            total += got;
            if (resetAfter >= 0 && total >= resetAfter) {
                const linger abort{1, 0};  // close with a reset
                setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                break;
            }
        }
        out.flush();
        const long flooded = flood && total > 0 ? Flood(connection) : 0;
        close(connection);
        const auto took = Clock::now() - accepted;
        std::ofstream(std::string(argv[1]) + ".log", std::ios::app)
            << total << " bytes in " << std::chrono::duration<double, std::milli>(took).count()
            << " ms" << (flood ? ", " + std::to_string(flooded) + " bytes sent back" : "") << "\n";
    }
}
