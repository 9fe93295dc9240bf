// A connection to a printer or a print server: a socket, through TLS where the route asks. Every
// send and receive waits only within the bounds the exchange gives it and gives way at once to the
// run's signals; the TLS handshake too, since the program drives it over its own waits.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/linux/network.hpp"

namespace zybra::routes {

using linux_platform::Bounds;
using linux_platform::Endpoint;

class PeerStream {
  public:
    // Connects to `endpoint` within `bounds`, through TLS when `tls` (the printer's certificate
    // judged by the trust kept for it: see certificate_trust.hpp).
    static std::unique_ptr<PeerStream> Open(const Endpoint& endpoint, bool tls,
                                            const Bounds& bounds);
    virtual ~PeerStream() = default;

    // Sends every byte: a connection that breaks is `bounds.brokenError`, one that takes nothing
    // by the deadline `bounds.lateError`.
    virtual void Send(std::string_view bytes, const Bounds& bounds) = 0;
    // At most `size` bytes as they arrive, 0 at the end of the stream; the errors as Send's.
    virtual std::size_t Receive(char* buffer, std::size_t size, const Bounds& bounds) = 0;

    const Endpoint& Peer() const { return endpoint_; }

  protected:
    explicit PeerStream(Endpoint endpoint) : endpoint_(std::move(endpoint)) {}
    [[noreturn]] void ThrowBroken(const Bounds& bounds, const std::string& reason) const;
    [[noreturn]] void ThrowLate(const Bounds& bounds, bool sending) const;

  private:
    Endpoint endpoint_;
};

}  // namespace zybra::routes
