// A connection to a printer or a print server: a socket, through TLS where the route asks. Every
// send and receive waits only within the bounds the exchange gives it and gives way at once to the
// run's signals; the TLS handshake too, since the program drives it over its own waits.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/linux/net/network.hpp"

namespace zybra::transport {

class PeerStream {
  public:
    // Connects to `endpoint` within `bounds`, through TLS when `tls` (the printer's certificate
    // judged by the trust kept for it: see certificate_trust.hpp).
    static std::unique_ptr<PeerStream> Open(const linux_platform::Endpoint& endpoint, bool tls,
                                            const linux_platform::Bounds& bounds);
    virtual ~PeerStream() = default;

    // Sends every byte: a connection that breaks is `bounds.brokenError`, one that takes nothing
    // by the deadline `bounds.lateError`.
    virtual void Send(std::string_view bytes, const linux_platform::Bounds& bounds) = 0;
    // At most `size` bytes as they arrive, 0 at the end of the stream; the errors as Send's.
    virtual std::size_t Receive(char* buffer, std::size_t size,
                                const linux_platform::Bounds& bounds) = 0;

    const linux_platform::Endpoint& Peer() const { return endpoint_; }

  protected:
    explicit PeerStream(linux_platform::Endpoint endpoint) : endpoint_(std::move(endpoint)) {}
    [[noreturn]] void ThrowBroken(const linux_platform::Bounds& bounds,
                                  const std::string& reason) const;
    [[noreturn]] void ThrowLate(const linux_platform::Bounds& bounds, bool sending) const;

  private:
    linux_platform::Endpoint endpoint_;
};

}  // namespace zybra::transport
