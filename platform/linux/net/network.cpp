#include "platform/linux/net/network.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/linux/core/io.hpp"
#include "platform/linux/core/signals.hpp"
#include "platform/linux/core/system_calls.hpp"

namespace zybra::linux_platform {

namespace {

// A look-up in flight is looked at this often for the signals: its own wait has no pipe to wake.
constexpr auto kLookUpSlice = std::chrono::milliseconds(50);
// A local server with a full backlog is tried again after this, then twice as long each time up
// to the longest: a scheduler takes its waiting connections within milliseconds.
constexpr auto kFirstBusyRetry = std::chrono::milliseconds(5);
constexpr auto kLongestBusyRetry = std::chrono::milliseconds(500);

// No connection by the deadline; `error`, where given, is what the last try met.
[[noreturn]] void ThrowLate(const Endpoint& endpoint, const Bounds& bounds, int error = 0) {
    const std::string why = error == 0 ? "" : " (" + SystemReason(error) + ")";
    throw RunTimeError(
        bounds.lateError,
        {.target = endpoint.Name(), .reason = "no connection in " + SpanText(bounds.span) + why});
}

// getaddrinfo_a's request and what it points to. A look-up given up while its helper thread still
// works on it is left to that thread: the request must outlive it, so it is never freed then.
struct LookUp {
    std::string host, port;
    addrinfo hints{};
    gaicb request{};

    ~LookUp() {
        if (request.ar_result != nullptr) {
            freeaddrinfo(request.ar_result);
        }
    }
};

// Why a host name was not found, in few words: the report's line is short.
std::string LookUpReason(int failure) {
    if (failure == EAI_NONAME || failure == EAI_NODATA) {
        return "unknown host";
    }
    return failure == EAI_SYSTEM ? SystemReason(errno) : gai_strerror(failure);
}

[[noreturn]] void ThrowNotFound(const Endpoint& endpoint, int failure) {
    throw RunTimeError(kDeviceUnavailable,
                       {.target = endpoint.Name(), .reason = LookUpReason(failure)});
}

// A host written as an address (an IPv4 or IPv6 one), read as such: asked of no one, it needs no
// look-up thread. False for a name.
bool ReadAsAddress(LookUp& lookUp, const Endpoint& endpoint) {
    addrinfo hints = lookUp.hints;
    hints.ai_flags |= AI_NUMERICHOST;
    const int failure = System().LookUpAddress(lookUp.host.c_str(), lookUp.port.c_str(), &hints,
                                               &lookUp.request.ar_result);
    if (failure == EAI_NONAME) {
        return false;
    }
    if (failure != 0) {
        ThrowNotFound(endpoint, failure);
    }
    return true;
}

// The host's addresses: an address read at once, a name looked up by the deadline, the run's
// signals ending the wait.
std::unique_ptr<LookUp> LookUpAddresses(const Endpoint& endpoint, const Bounds& bounds) {
    SystemCalls& system = System();
    auto lookUp = std::make_unique<LookUp>();
    lookUp->host = endpoint.host;
    lookUp->port = std::to_string(endpoint.port);
    lookUp->hints.ai_family = AF_UNSPEC;
    lookUp->hints.ai_socktype = SOCK_STREAM;
    lookUp->hints.ai_flags = AI_NUMERICSERV;
    if (ReadAsAddress(*lookUp, endpoint)) {
        return lookUp;
    }
    lookUp->request.ar_name = lookUp->host.c_str();
    lookUp->request.ar_service = lookUp->port.c_str();
    lookUp->request.ar_request = &lookUp->hints;
    int state = system.StartLookUp(&lookUp->request);
    if (state == 0) {
        state = EAI_INPROGRESS;
    }
    // Given up on: cancelled where it can be, else left to its thread (see LookUp).
    const auto abandon = [&] {
        if (system.CancelLookUp(&lookUp->request) == EAI_NOTCANCELED) {
            (void)lookUp.release();  // NOLINT(bugprone-unused-return-value): owned by its thread
        }
    };
    while (state == EAI_INPROGRESS) {
        try {
            ThrowIfCut(bounds);
        } catch (...) {
            abandon();
            throw;
        }
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(bounds.deadline - system.Now());
        if (left.count() <= 0) {
            abandon();
            ThrowLate(endpoint, bounds);
        }
        system.AwaitLookUp(&lookUp->request, std::min(left, kLookUpSlice));
        state = system.LookUpState(&lookUp->request);
    }
    if (state != 0) {
        ThrowNotFound(endpoint, state);
    }
    return lookUp;
}

// One connection attempt: 0 and the socket, or the errno of the failure; a deadline passed
// raises.
int TryConnect(const sockaddr* address, socklen_t length, const Endpoint& endpoint,
               const Bounds& bounds, FileDescriptor& fd) {
    SystemCalls& system = System();
    fd = FileDescriptor(
        system.Socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.IsOpen()) {
        return errno;
    }
    if (system.Connect(fd.Get(), address, length) == 0) {
        return 0;
    }
    if (errno != EINPROGRESS && errno != EINTR) {
        return errno;
    }
    if (!AwaitEvents(fd.Get(), POLLOUT, bounds)) {
        ThrowLate(endpoint, bounds);
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (system.GetSocketOption(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
        return errno;
    }
    return error;
}

[[noreturn]] void ThrowConnectError(const Endpoint& endpoint, int error, const Bounds& bounds) {
    const std::string reason = SystemReason(error);
    throw RunTimeError(
        bounds.unreachableError != 0 ? bounds.unreachableError : kConnectErrors.ErrorFor(error),
        {.target = endpoint.Name(),
         .reason =
             endpoint.role.empty() ? reason : endpoint.role + " does not answer (" + reason + ")"});
}

FileDescriptor ConnectLocal(const Endpoint& endpoint, const Bounds& bounds) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (endpoint.host.size() >= sizeof address.sun_path) {
        ThrowConnectError(endpoint, ENAMETOOLONG, bounds);
    }
    std::copy(endpoint.host.begin(), endpoint.host.end(), address.sun_path);
    FileDescriptor fd;
    for (auto retry = kFirstBusyRetry;; retry = std::min(2 * retry, kLongestBusyRetry)) {
        const int error = TryConnect(reinterpret_cast<const sockaddr*>(&address), sizeof address,
                                     endpoint, bounds, fd);
        if (error == 0) {
            return fd;
        }
        if (error != EAGAIN) {
            ThrowConnectError(endpoint, error, bounds);
        }
        if (System().Now() + retry >= bounds.deadline) {
            ThrowLate(endpoint, bounds, error);
        }
        Pause(retry, bounds);
    }
}

}  // namespace

bool IsLoopbackAddress(std::string_view host) {
    return host.starts_with("127.") || host == "::1" || host.starts_with("::ffff:127.");
}

std::string Endpoint::Name() const {
    if (IsLocal()) {
        return host;
    }
    const bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

FileDescriptor ConnectStream(const Endpoint& endpoint, const Bounds& bounds) {
    if (endpoint.IsLocal()) {
        return ConnectLocal(endpoint, bounds);
    }
    const std::unique_ptr<LookUp> lookUp = LookUpAddresses(endpoint, bounds);
    int lastError = EHOSTUNREACH;
    for (const addrinfo* ai = lookUp->request.ar_result; ai != nullptr; ai = ai->ai_next) {
        FileDescriptor fd;
        lastError = TryConnect(ai->ai_addr, ai->ai_addrlen, endpoint, bounds, fd);
        if (lastError == 0) {
            return fd;
        }
    }
    ThrowConnectError(endpoint, lastError, bounds);
}

}  // namespace zybra::linux_platform
