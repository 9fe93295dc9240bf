// socket://HOST[:PORT]: the page over one TCP connection, as JetDirect-style printers take it.
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <string>

#include "base/run_end.hpp"
#include "platform/linux/devices.hpp"
#include "platform/linux/fd.hpp"
#include "platform/linux/io.hpp"
#include "platform/linux/system_calls.hpp"

namespace zybra::linux_platform {

namespace {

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

using AddressList = std::unique_ptr<addrinfo, decltype(&freeaddrinfo)>;

// A connected non-blocking socket to the first address that answers; throws with the last error.
FileDescriptor Connect(const SocketAddress& address) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found) != 0) {
        throw RunTimeError(kDeviceUnavailable);  // unknown host or port
    }
    const AddressList addresses(found, freeaddrinfo);
    int lastError = EHOSTUNREACH;
    for (const addrinfo* ai = addresses.get(); ai != nullptr; ai = ai->ai_next) {
        FileDescriptor fd(
            socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
        if (!fd.IsOpen()) {
            lastError = errno;
            continue;
        }
        if (connect(fd.Get(), ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS) {
            lastError = errno;
        } else if (!WaitForDevice(fd.Get(), POLLOUT, System().Now() + kConnectTimeout)) {
            lastError = ETIMEDOUT;
        } else {
            int error = 0;
            socklen_t length = sizeof error;
            getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &length);
            if (error == 0) {
                return fd;
            }
            lastError = error;
        }
    }
    throw RunTimeError(kConnectErrors.ErrorFor(lastError));
}

// The page goes through the write loop that every device uses: with SIGPIPE ignored, a printer
// that resets the connection is EPIPE or ECONNRESET there, as a FIFO whose reader went away.
class SocketDevice : public PrinterDevice {
  public:
    SocketDevice(SocketAddress address, Stall stall) : address_(std::move(address)), stall_(stall) {
        Connect(address_);  // the printer answers; the page gets a connection of its own
    }

    void Write(std::string_view bytes) override {
        if (!fd_.IsOpen()) {
            fd_ = Connect(address_);
        }
        ThrowIfPeerFailed();
        WriteAll(fd_.Get(), bytes, stall_, kSendErrors);
    }

    // Ends the stream in order, then waits until the printer has taken every byte and closed
    // its side, so that a reset after the last write is still reported.
    void Close() override {
        if (!fd_.IsOpen()) {
            return;
        }
        const FileDescriptor fd = std::move(fd_);  // closed however the stream ends
        if (const int error = FinishStream(fd.Get()); error != 0) {
            throw RunTimeError(error);
        }
    }

  private:
    // A reset that has already arrived fails the next write rather than going unnoticed.
    void ThrowIfPeerFailed() const {
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(fd_.Get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error != 0) {
            throw RunTimeError(kSendErrors.ErrorFor(error));
        }
    }

    static int FinishStream(int fd) {
        if (shutdown(fd, SHUT_WR) != 0) {
            return kSendErrors.ErrorFor(errno);
        }
        const auto deadline = System().Now() + kCloseWait;
        char discard[512];  // what the printer says back (status) is not looked at
        for (;;) {
            const ssize_t got = recv(fd, discard, sizeof discard, 0);
            if (got == 0) {
                return 0;
            }
            if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return kSendErrors.ErrorFor(errno);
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
    FileDescriptor fd_;
};

}  // namespace

std::unique_ptr<PrinterDevice> OpenSocketDevice(const std::string& address, Stall stall) {
    return std::make_unique<SocketDevice>(ParseSocketAddress(address), stall);
}

}  // namespace zybra::linux_platform
