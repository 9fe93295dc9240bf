// A stand-in network printer for the tests: listens on 127.0.0.1, prints its port, and appends
// what each connection sends to OUTFILE. With a byte limit it resets the connection once that
// many bytes have arrived (-1: none); with "flood" it answers the end of a page with bytes
// without end, for at most 30 seconds, until the other side goes away; with a wait, it reads
// nothing for that long after it has taken a connection, as a printer that is busy does. Each
// connection's bytes and duration go to OUTFILE.log. TCP_LISTENER_AT="ADDRESS PORT" listens there
// instead ("::1 0", "127.0.0.1 34463"), a numeric address.
// Usage: tcp_listener OUTFILE [RESET_AFTER_BYTES | flood [WAIT_MS]]
#include <arpa/inet.h>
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

// The listening socket at TCP_LISTENER_AT, its port printed; -1 after a message.
int ListenAt(const std::string& at) {
    const std::string host = at.substr(0, at.find(' '));
    const int port = std::atoi(at.substr(at.find(' ') + 1).c_str());
    sockaddr_in6 v6{};
    sockaddr_in v4{};
    const bool ipv6 = inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1;
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<uint16_t>(port));
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<uint16_t>(port));
    if (!ipv6 && inet_pton(AF_INET, host.c_str(), &v4.sin_addr) != 1) {
        std::cerr << "tcp_listener: not an address: " << host << "\n";
        return -1;
    }
    const int listener = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    sockaddr* address = ipv6 ? reinterpret_cast<sockaddr*>(&v6) : reinterpret_cast<sockaddr*>(&v4);
    socklen_t length = ipv6 ? sizeof v6 : sizeof v4;
    if (bind(listener, address, length) != 0 || listen(listener, 4) != 0 ||
        getsockname(listener, address, &length) != 0) {
        std::perror("tcp_listener");
        return -1;
    }
    std::cout << ntohs(ipv6 ? v6.sin6_port : v4.sin_port) << std::endl;
    return listener;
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
    const char* at = std::getenv("TCP_LISTENER_AT");
    const int listener = at != nullptr ? ListenAt(at) : ListenOnLoopback("tcp_listener");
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
