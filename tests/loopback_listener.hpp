// A TCP listener on an unused loopback port, for the test peers that play a printer: its port goes
// to standard output, where the test script reads it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <iostream>

// The listening socket, or -1 after a message naming `who`.
inline int ListenOnLoopback(const char* who) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror(who);
        return -1;
    }
    std::cout << ntohs(address.sin_port) << std::endl;
    return listener;
}
