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
#include "platform/linux/fd.hpp"
#include "platform/linux/io.hpp"
#include "platform/linux/system_calls.hpp"
#include "routes/devices.hpp"

namespace zybra::routes {

using namespace linux_platform;  // the operating system's services, which every route uses

namespace {

constexpr const char* kDefaultPort = "9100";
constexpr auto kConnectTimeout = std::chrono::seconds(30);
// How long closing waits for the printer to take the last bytes and close its side.
constexpr auto kCloseWait = std::chrono::seconds(10);

// An address that cannot be used, and what to do instead.
[[noreturn]] void RefuseAddress(const std::string& text, std::string_view reason,
                                std::string hint = {}) {
    throw RunTimeError(kDeviceUnavailable,
                       {.target = text, .reason = std::string(reason), .hint = std::move(hint)});
}

constexpr const char* kOnlyTheAddress = "Give only HOST[:PORT] after socket://; see zybra(1).";

// A port number from 1 to 65535, written in digits only.
bool IsPortNumber(const std::string& port) {
    return !port.empty() && port.size() <= 5 &&
           port.find_first_not_of("0123456789") == std::string::npos && std::stoi(port) >= 1 &&
           std::stoi(port) <= 65535;
}

}  // namespace

SocketAddress ParseSocketAddress(std::string text) {
    if (text.find_first_of("/?# ") != std::string::npos) {  // a queue or options: not taken
        RefuseAddress(text, "text after the address", kOnlyTheAddress);
    }
    SocketAddress address{text, kDefaultPort};
    std::size_t portAt = std::string::npos;  // where ":PORT" starts, if anywhere
    if (!text.empty() && text[0] == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos) {
            RefuseAddress(text, "no ] after the IPv6 address");
        }
        address.host = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') {
                RefuseAddress(text, "text after the address", kOnlyTheAddress);
            }
            portAt = close + 1;
        }
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string::npos) {
        address.host = text.substr(0, colon);
        portAt = colon;
    }
    if (portAt != std::string::npos) {
        address.port = text.substr(portAt + 1);
    }
    if (address.host.empty()) {
        RefuseAddress(text, "no host");
    }
    if (!IsPortNumber(address.port)) {
        RefuseAddress(text, "no such port", "A port is a number from 1 to 65535; see zybra(1).");
    }
    return address;
}

namespace {

using AddressList = std::unique_ptr<addrinfo, decltype(&freeaddrinfo)>;

// Why a host name was not found, in few words: the report's line is short.
std::string LookupReason(int failure, int error) {
    if (failure == EAI_NONAME || failure == EAI_NODATA) {
        return "unknown host";
    }
    return failure == EAI_SYSTEM ? SystemReason(error) : gai_strerror(failure);
}

// A connected non-blocking socket to the first address that answers; throws with the last error.
FileDescriptor Connect(const SocketAddress& address, const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int failure = getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found);
        failure != 0) {
        const int error = errno;
        throw RunTimeError(kDeviceUnavailable,
                           {.target = name, .reason = LookupReason(failure, error)});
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
    throw RunTimeError(
        kConnectErrors.ErrorFor(lastError),
        lastError == ETIMEDOUT
            ? ErrorFacts{.target = name,
                         .reason = "no answer in " + std::to_string(kConnectTimeout.count()) + " s"}
            : FailedOn(name, lastError));
}

// The page goes through the write loop that every device uses: with SIGPIPE ignored, a printer
// that resets the connection is EPIPE or ECONNRESET there, as a FIFO whose reader went away.
class SocketDevice : public platform::PrinterDevice {
  public:
    // `name`: the printer as the setting names it, "socket://printer:9100" (UTF-8).
    SocketDevice(SocketAddress address, std::string name, Stall stall)
        : address_(std::move(address)), name_(std::move(name)), stall_(stall) {
        Connect(address_, name_);  // the printer answers; the page gets a connection of its own
    }

    void Write(std::string_view bytes) override {
        if (!fd_.IsOpen()) {
            fd_ = Connect(address_, name_);
        }
        ThrowIfPeerFailed();
        WriteAll(fd_.Get(), bytes, stall_, kSendErrors, name_);
    }

    // Ends the stream in order, then waits until the printer has taken every byte and closed
    // its side, so that a reset after the last write is still reported.
    platform::Delivery Close(platform::JobProgress& /*progress*/) override {
        if (fd_.IsOpen()) {
            const FileDescriptor fd = std::move(fd_);  // closed however the stream ends
            FinishStream(fd.Get());
        }
        return platform::Delivery::kOnPaper;
    }

  private:
    // A reset that has already arrived fails the next write rather than going unnoticed.
    void ThrowIfPeerFailed() const {
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(fd_.Get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error != 0) {
            throw RunTimeError(kSendErrors.ErrorFor(error), FailedOn(name_, error));
        }
    }

    void FinishStream(int fd) const {
        if (shutdown(fd, SHUT_WR) != 0) {
            ThrowSendError(errno);
        }
        const auto deadline = System().Now() + kCloseWait;
        char discard[512];  // what the printer says back (status) is not looked at
        for (;;) {
            const ssize_t got = recv(fd, discard, sizeof discard, 0);
            if (got == 0) {
                return;
            }
            if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                ThrowSendError(errno);
            }
            if (got < 0 && !WaitForDevice(fd, POLLIN, deadline)) {
                // The printer keeps its side open: enough when it has acknowledged every byte.
                int unacknowledged = 0;
                ioctl(fd, SIOCOUTQ, &unacknowledged);
                if (unacknowledged != 0) {
                    throw RunTimeError(
                        kDeviceTimeout,
                        {.target = name_,
                         .reason = std::to_string(unacknowledged) + " bytes not taken in " +
                                   std::to_string(kCloseWait.count()) + " s"});
                }
                return;
            }
        }
    }

    [[noreturn]] void ThrowSendError(int error) const {
        throw RunTimeError(kSendErrors.ErrorFor(error), FailedOn(name_, error));
    }

    SocketAddress address_;
    std::string name_;
    Stall stall_;
    FileDescriptor fd_;
};

}  // namespace

std::unique_ptr<platform::PrinterDevice> OpenSocketDevice(const std::string& address, Stall stall) {
    return std::make_unique<SocketDevice>(ParseSocketAddress(address), "socket://" + address,
                                          stall);
}

}  // namespace zybra::routes
