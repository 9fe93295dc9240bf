// socket://HOST[:PORT]: the page over one TCP connection, as JetDirect-style printers take it.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>

#include "base/run_end.hpp"
#include "base/text.hpp"
#include "platform/linux/core/fd.hpp"
#include "platform/linux/core/io.hpp"
#include "platform/linux/core/system_calls.hpp"
#include "platform/linux/net/network.hpp"
#include "routes/devices.hpp"

namespace zybra::routes {

using linux_platform::AwaitEvents;
using linux_platform::Bounds;
using linux_platform::ConnectStream;
using linux_platform::Endpoint;
using linux_platform::FailedOn;
using linux_platform::FileDescriptor;
using linux_platform::Interrupted;
using linux_platform::kSendErrors;
using linux_platform::SpanText;
using linux_platform::System;
using linux_platform::SystemCalls;
using linux_platform::WriteAll;

namespace {

constexpr const char* kDefaultPort = "9100";
constexpr auto kConnectTimeout = std::chrono::seconds(30);
// How long closing waits for the printer to take the last bytes and close its side: at most this,
// and never longer than the device timeout (which only the tests make shorter).
constexpr auto kCloseWait = std::chrono::seconds(10);
// Meanwhile what the printer says is read a chunk at a time, at most one chunk in each pace: a
// printer that sends without end costs some 500 reads, not a busy loop.
constexpr std::size_t kReadChunk = 4096;
constexpr auto kReadPace = std::chrono::milliseconds(20);

// An address that cannot be used, and what to do instead.
[[noreturn]] void RefuseAddress(const std::string& text, std::string_view reason,
                                std::string hint = {}) {
    throw RunTimeError(kDeviceUnavailable,
                       {.target = text, .reason = std::string(reason), .hint = std::move(hint)});
}

constexpr const char* kOnlyTheAddress = "Give only HOST[:PORT] after socket://; see zybra(1).";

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
    if (!PortNumber(address.port)) {
        RefuseAddress(text, "no such port", std::string(kPortHint));
    }
    return address;
}

namespace {

// A connected non-blocking socket to the printer, made within kConnectTimeout: an unknown host
// is Error 68, a refused connection 71, none in time 24.
FileDescriptor Connect(const Endpoint& printer) {
    return ConnectStream(printer, Bounds{.span = kConnectTimeout}.Renewed());
}

// The page goes through the write loop that every device uses: with SIGPIPE ignored, a printer
// that resets the connection is EPIPE or ECONNRESET there, as a FIFO whose reader went away.
class SocketDevice : public platform::PrinterDevice {
  public:
    // `printer`: the host and port the setting names.
    SocketDevice(Endpoint printer, Stall stall)
        : printer_(std::move(printer)),
          name_(printer_.Name()),
          stall_(stall),
          closeWait_(std::min<Stall>(kCloseWait, stall)) {
        Connect(printer_);  // the printer answers; the page gets a connection of its own
    }

    void Write(std::string_view bytes) override {
        if (!fd_.IsOpen()) {
            fd_ = Connect(printer_);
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
        if (System().GetSocketOption(fd_.Get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
            error != 0) {
            ThrowSendError(error);
        }
    }

    // What the printer says back (status) is read and dropped until it closes its side, all
    // within the one deadline of the close wait.
    void FinishStream(int fd) const {
        SystemCalls& system = System();
        if (system.Shutdown(fd, SHUT_WR) != 0) {
            ThrowSendError(errno);
        }
        const Bounds bounds = Bounds{.span = closeWait_}.Renewed();
        char discard[kReadChunk];
        while (AwaitEvents(fd, POLLIN | POLLRDHUP, bounds)) {
            const ssize_t got = system.Receive(fd, discard, sizeof discard, 0);
            if (got == 0) {
                return;  // closed: the printer has the whole page
            }
            if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && !Interrupted(errno)) {
                ThrowSendError(errno);
            }
            if (got > 0) {  // a printer that talks without end is heard only at kReadPace
                AwaitEvents(fd, POLLRDHUP,
                            {.deadline = std::min(bounds.deadline, system.Now() + kReadPace)});
            }
        }
        ThrowIfUnacknowledged(fd);
    }

    // A printer that keeps its side open is done when it has acknowledged every byte.
    void ThrowIfUnacknowledged(int fd) const {
        int unacknowledged = 0;
        if (System().UnacknowledgedBytes(fd, &unacknowledged) == 0 && unacknowledged != 0) {
            throw RunTimeError(kDeviceTimeout,
                               {.target = name_,
                                .reason = std::to_string(unacknowledged) + " bytes not taken in " +
                                          SpanText(closeWait_)});
        }
    }

    [[noreturn]] void ThrowSendError(int error) const {
        throw RunTimeError(kSendErrors.ErrorFor(error), FailedOn(name_, error));
    }

    Endpoint printer_;
    std::string name_;  // "printer.example:9100", made once for every write's report
    Stall stall_;
    Stall closeWait_;    // kCloseWait, or the device timeout where that is shorter
    FileDescriptor fd_;  // the page's connection, from the first write on
};

}  // namespace

std::unique_ptr<platform::PrinterDevice> OpenSocketDevice(const std::string& address, Stall stall) {
    const SocketAddress parsed = ParseSocketAddress(address);
    return std::make_unique<SocketDevice>(Endpoint{parsed.host, std::stoi(parsed.port)}, stall);
}

}  // namespace zybra::routes
