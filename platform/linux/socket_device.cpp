// socket://HOST[:PORT]: the page over one TCP connection, as JetDirect-style printers take it.
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "base/run_end.hpp"
#include "platform/linux/devices.hpp"
#include "platform/linux/io.hpp"
#include "platform/linux/signals.hpp"

namespace zybra::linux_platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kDefaultPort = "9100";
constexpr auto kConnectTimeout = std::chrono::seconds(30);
// How long closing waits for the printer to take the last bytes and close its side.
constexpr auto kCloseWait = std::chrono::seconds(10);

}  // namespace

SocketAddress ParseSocketAddress(std::string text) {
    text = text.substr(0, text.find_first_of("/?"));
    SocketAddress address{text, kDefaultPort};
    if (!text.empty() && text[0] == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos) {
            throw RunTimeError(kDeviceUnavailable);
        }
        address.host = text.substr(1, close - 1);
        if (close + 1 < text.size() && text[close + 1] == ':') {
            address.port = text.substr(close + 2);
        }
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string::npos) {
        address.host = text.substr(0, colon);
        address.port = text.substr(colon + 1);
    }
    if (address.host.empty() || address.port.empty()) {
        throw RunTimeError(kDeviceUnavailable);
    }
    return address;
}

namespace {

int ErrorForConnect(int error) {
    switch (error) {
        case ECONNREFUSED:
            return kDeviceNotReady;
        case ETIMEDOUT:
            return kDeviceTimeout;
        default:
            return kDeviceUnavailable;  // unreachable, no route, no such host
    }
}

// A connected non-blocking socket to the first address that answers; throws with the last error.
int Connect(const SocketAddress& address) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found) != 0) {
        throw RunTimeError(kDeviceUnavailable);  // unknown host or port
    }
    int lastError = EHOSTUNREACH;
    int fd = -1;
    for (const addrinfo* ai = found; ai != nullptr && fd < 0; ai = ai->ai_next) {
        fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS) {
            lastError = errno;
        } else if (!WaitForDevice(fd, POLLOUT, Clock::now() + kConnectTimeout)) {
            lastError = ETIMEDOUT;
        } else {
            int error = 0;
            socklen_t length = sizeof error;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error == 0) {
                break;
            }
            lastError = error;
        }
        close(fd);
        fd = -1;
    }
    freeaddrinfo(found);
    if (fd < 0) {
        throw RunTimeError(ErrorForConnect(lastError));
    }
    return fd;
}

int ErrorForSend(int error) {
    return error == ETIMEDOUT ? kDeviceTimeout : kWriteFault;  // reset, broken pipe, and the like
}

class SocketDevice : public PrinterDevice {
  public:
    SocketDevice(SocketAddress address, Stall stall) : address_(std::move(address)), stall_(stall) {
        close(Connect(address_));  // the printer answers; the page gets a connection of its own
    }
    ~SocketDevice() override {
        if (fd_ >= 0) {
            close(fd_);
        }
    }

    void Write(std::string_view bytes) override {
        if (fd_ < 0) {
            fd_ = Connect(address_);
        }
        ThrowIfPeerFailed();
        std::optional<Clock::time_point> deadline;  // set when the printer first stops taking bytes
        while (!bytes.empty()) {
            const ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(sent));
                deadline.reset();
            } else if (errno == EINTR) {
                ThrowIfTerminated();
            } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
                throw RunTimeError(ErrorForSend(errno));
            } else {
                if (!deadline) {
                    deadline = Clock::now() + stall_;
                }
                if (!WaitForDevice(fd_, POLLOUT, *deadline)) {
                    throw RunTimeError(kDeviceTimeout);
                }
            }
        }
    }

    // Ends the stream in order, then waits until the printer has taken every byte and closed
    // its side, so that a reset after the last write is still reported.
    void Close() override {
        if (fd_ < 0) {
            return;
        }
        const int fd = fd_;
        fd_ = -1;
        const int error = FinishStream(fd);
        close(fd);
        if (error != 0) {
            throw RunTimeError(error);
        }
    }

  private:
    // A reset that has already arrived fails the next write rather than going unnoticed.
    void ThrowIfPeerFailed() const {
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error != 0) {
            throw RunTimeError(ErrorForSend(error));
        }
    }

    int FinishStream(int fd) const {
        if (shutdown(fd, SHUT_WR) != 0) {
            return ErrorForSend(errno);
        }
        const auto deadline = Clock::now() + kCloseWait;
        char discard[512];  // what the printer says back (status) is not looked at
        for (;;) {
            const ssize_t got = recv(fd, discard, sizeof discard, 0);
            if (got == 0) {
                return 0;
            }
            if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return ErrorForSend(errno);
            }
            if (got < 0 && !WaitForDevice(fd, POLLIN, deadline)) {
                // The printer keeps its side open: enough when it has acknowledged every byte.
                int unacknowledged = 0;
                ioctl(fd, SIOCOUTQ, &unacknowledged);
                return unacknowledged == 0 ? 0 : kDeviceTimeout;
            }
        }
    }

    SocketAddress address_;
    Stall stall_;
    int fd_ = -1;
};

}  // namespace

std::unique_ptr<PrinterDevice> OpenSocketDevice(const std::string& address, Stall stall) {
    return std::make_unique<SocketDevice>(ParseSocketAddress(address), stall);
}

}  // namespace zybra::linux_platform
