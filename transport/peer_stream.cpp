/*
 * Opens connections to a printer or print server and carries bytes over them, through a plain
 * socket or a GnuTLS session behind the same interface. Both kinds work in one loop: try the call,
 * and if the socket is not ready, wait for it within the caller's bounds and try again. A broken
 * connection and a passed deadline leave as exceptions carrying the error codes those bounds hold.
 * For TLS, the handshake and the judgement of the certificate must come before the first send or
 * receive, and opening a connection runs them in that order.
 */
#include "transport/peer_stream.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "base/run_end.hpp"
#include "platform/linux/core/io.hpp"
#include "platform/linux/core/system_calls.hpp"
#include "transport/certificate_trust.hpp"
#include "transport/tls_library.hpp"

namespace zybra::transport {

using linux_platform::AwaitEvents;
using linux_platform::Bounds;
using linux_platform::ConnectStream;
using linux_platform::Endpoint;
using linux_platform::FileDescriptor;
using linux_platform::Interrupted;
using linux_platform::LoadOrRaise;
using linux_platform::SpanText;
using linux_platform::System;
using linux_platform::SystemCalls;
using linux_platform::SystemReason;
using linux_platform::ThrowIfCut;

namespace {

// A plain socket.
class SocketStream final : public PeerStream {
  public:
    SocketStream(Endpoint endpoint, FileDescriptor fd)
        : PeerStream(std::move(endpoint)), fd_(std::move(fd)) {}

    void Send(std::string_view bytes, const Bounds& bounds) override {
        SystemCalls& system = System();
        while (!bytes.empty()) {
            // MSG_NOSIGNAL makes a closed peer show up as EPIPE, which Retry can raise, where the
            // default would be a SIGPIPE that ends the process.
            const ssize_t sent = system.Send(fd_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent > 0) {
                // The socket may take only part: of 1000 bytes with 400 taken, the next round
                // offers the remaining 600.
                bytes.remove_prefix(static_cast<std::size_t>(sent));
            } else if (!Retry(sent, POLLOUT, bounds)) {
                ThrowLate(bounds, true);
            }
        }
    }

    std::size_t Receive(char* buffer, std::size_t size, const Bounds& bounds) override {
        SystemCalls& system = System();
        for (;;) {
            const ssize_t got = system.Receive(fd_.Get(), buffer, size, 0);
            // Zero is passed on as the end of the stream and not retried, so Retry sees only
            // negative results from here.
            if (got >= 0) {
                return static_cast<std::size_t>(got);
            }
            if (!Retry(got, POLLIN, bounds)) {
                ThrowLate(bounds, false);
            }
        }
    }

  private:
    // After a call that moved nothing: true to try again (interrupted, or ready now), false when
    // the deadline passed; a broken connection raises.
    bool Retry(ssize_t result, short events, const Bounds& bounds) const {
        // errno has to be read before another call can change it. A result of 0, possible only
        // from Send, sets no errno, so EPIPE stands in and the connection counts as broken.
        const int error = result < 0 ? errno : EPIPE;
        if (Interrupted(error)) {
            return true;
        }
        // ThrowBroken does not return, so the wait below is reached only when the socket would
        // block.
        if (error != EAGAIN && error != EWOULDBLOCK) {
            ThrowBroken(bounds, SystemReason(error));
        }
        return AwaitEvents(fd_.Get(), events, bounds);
    }

    FileDescriptor fd_;
};

// Called only when a TlsStream is built, so a plain connection does not need the library to be
// installed.
const GnuTls& LoadGnuTls() {
    return LoadOrRaise<GnuTls>(
        {.library = "GnuTLS", .package = "libgnutls30", .otherwise = "use ipp: or cups:"});
}

// A TLS session over a socket, GnuTLS reading and writing through the program's own calls.
class TlsStream final : public PeerStream {
  public:
    TlsStream(Endpoint endpoint, FileDescriptor fd)
        : PeerStream(std::move(endpoint)), tls_(LoadGnuTls()), fd_(std::move(fd)) {}
    ~TlsStream() override {
        // Start can throw half way, so either handle may still be null here. The session goes
        // first because it refers to the credentials, and both go before the members are
        // destroyed, while the socket is still open.
        if (session_ != nullptr) {
            tls_.gnutls_deinit(session_);
        }
        if (credentials_ != nullptr) {
            tls_.gnutls_certificate_free_credentials(credentials_);
        }
    }
    // GnuTLS keeps this object's address as its transport pointer, and a copy would free the same
    // handles twice.
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    // The handshake, and the printer's certificate judged.
    void Start(const Bounds& bounds) {
        // If the credentials fail, no session is asked for. GNUTLS_NONBLOCK lets later calls
        // return GNUTLS_E_AGAIN when they would block, which hands the waiting to Again.
        if (tls_.gnutls_certificate_allocate_credentials(&credentials_) != GNUTLS_E_SUCCESS ||
            tls_.gnutls_init(&session_, GNUTLS_CLIENT | GNUTLS_NONBLOCK) != GNUTLS_E_SUCCESS) {
            throw RunTimeError(kOutOfMemory, {.target = Peer().Name(), .reason = "no TLS session"});
        }
        tls_.gnutls_set_default_priority(session_);
        tls_.gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, credentials_);
        if (NamesAHost(Peer().host)) {
            tls_.gnutls_server_name_set(session_, GNUTLS_NAME_DNS, Peer().host.data(),
                                        Peer().host.size());
        }
        // The callbacks get this pointer back as `self`. All of them must be set before the
        // handshake, which is the first call to move bytes.
        tls_.gnutls_transport_set_ptr(session_, this);
        tls_.gnutls_transport_set_push_function(session_, Push);
        tls_.gnutls_transport_set_pull_function(session_, Pull);
        tls_.gnutls_transport_set_pull_timeout_function(session_, PullTimeout);
        for (;;) {
            const int result = tls_.gnutls_handshake(session_);
            if (result == GNUTLS_E_SUCCESS) {
                break;
            }
            // A handshake takes several rounds; each call resumes where the last one stopped.
            if (!Again(result, bounds)) {
                throw RunTimeError(kDeviceUnavailable, {.target = Peer().Name(),
                                                        .reason = std::string("no TLS: ") +
                                                                  tls_.gnutls_strerror(result)});
            }
        }
        // Judged before Start returns, so Open hands out no stream whose certificate was not
        // looked at.
        JudgePeerCertificate();
    }

    void Send(std::string_view bytes, const Bounds& bounds) override {
        while (!bytes.empty()) {
            // After GNUTLS_E_AGAIN or GNUTLS_E_INTERRUPTED, GnuTLS expects the same data again;
            // `bytes` is shortened only on success, so the repeated call matches.
            const ssize_t sent = tls_.gnutls_record_send(session_, bytes.data(), bytes.size());
            if (sent > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(sent));
            } else if (!Again(static_cast<int>(sent), bounds)) {
                ThrowBroken(bounds, FailureOf(static_cast<int>(sent)));
            }
        }
    }

    std::size_t Receive(char* buffer, std::size_t size, const Bounds& bounds) override {
        for (;;) {
            const ssize_t got = tls_.gnutls_record_recv(session_, buffer, size);
            if (got >= 0) {
                return static_cast<std::size_t>(got);
            }
            if (got == GNUTLS_E_PREMATURE_TERMINATION) {
                return 0;  // closed without TLS's own goodbye, as many printers do
            }
            if (!Again(static_cast<int>(got), bounds)) {
                ThrowBroken(bounds, FailureOf(static_cast<int>(got)));
            }
        }
    }

  private:
    // An address in digits names no host a certificate could be asked for.
    static bool NamesAHost(const std::string& host) {
        return host.find_first_not_of("0123456789.") != std::string::npos &&
               host.find(':') == std::string::npos;
    }

    // After a GnuTLS call that did not finish: true to call it again once the socket is ready
    // in the direction it waits for; false for a failure. The socket's own failure, or a
    // deadline, raises here.
    bool Again(int result, const Bounds& bounds) {
        // Looked at before `result`, since GnuTLS saw only a general EIO for such a failure. The
        // exchange clears it so that it is raised once.
        if (socketError_ != 0) {
            const int error = std::exchange(socketError_, 0);
            ThrowBroken(bounds, SystemReason(error));
        }
        if (result == GNUTLS_E_INTERRUPTED) {
            ThrowIfCut(bounds);
            return true;
        }
        if (result != GNUTLS_E_AGAIN) {
            return false;
        }
        // The direction comes from GnuTLS and not from the caller, because a send may have to read
        // first and a receive may have to write.
        const bool writing = tls_.gnutls_record_get_direction(session_) == 1;
        if (!AwaitEvents(fd_.Get(), writing ? POLLOUT : POLLIN, bounds)) {
            ThrowLate(bounds, writing);
        }
        return true;
    }

    std::string FailureOf(int result) const { return tls_.gnutls_strerror(result); }

    // GnuTLS's calls for bytes to and from the socket: through the program's own calls, never
    // waiting (the program waits, within its bounds, when GnuTLS says it would block).
    static ssize_t Push(gnutls_transport_ptr_t self, const void* bytes, std::size_t count) {
        auto& stream = *static_cast<TlsStream*>(self);
        const ssize_t sent =
            System().Send(stream.fd_.Get(), bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT);
        return stream.Transported(sent);
    }
    static ssize_t Pull(gnutls_transport_ptr_t self, void* buffer, std::size_t size) {
        auto& stream = *static_cast<TlsStream*>(self);
        const ssize_t got = System().Receive(stream.fd_.Get(), buffer, size, MSG_DONTWAIT);
        return stream.Transported(got);
    }
    static int PullTimeout(gnutls_transport_ptr_t self, unsigned int /*ms*/) {
        // Answers at once whatever time GnuTLS asks for, so that no wait happens outside the
        // program's bounds.
        auto& stream = *static_cast<TlsStream*>(self);
        pollfd wanted{stream.fd_.Get(), POLLIN, 0};
        return System().Poll(&wanted, 1, 0);
    }
    // A socket failure other than "not now" is kept to be raised with the system's words.
    ssize_t Transported(ssize_t result) {
        if (result < 0) {
            // On ECONNRESET, for example, the error is stored, GnuTLS is told EIO and fails its
            // call, and Again then raises the stored error. EAGAIN and EINTR go through unchanged,
            // so GnuTLS reports them as codes that Again retries.
            const int error = errno;
            const bool notNow = error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
            if (!notNow) {
                socketError_ = error;
            }
            tls_.gnutls_transport_set_errno(session_, notNow ? error : EIO);
        }
        return result;
    }

    void JudgePeerCertificate() {
        unsigned int count = 0;
        // The list belongs to the session and is not freed here; its first entry is the peer's own
        // certificate.
        const gnutls_datum_t* chain = tls_.gnutls_certificate_get_peers(session_, &count);
        if (chain == nullptr || count == 0) {
            throw RunTimeError(kPermissionDenied, {.target = Peer().Name(),
                                                   .reason = "the printer shows no certificate"});
        }
        gnutls_x509_crt_t certificate = nullptr;
        if (tls_.gnutls_x509_crt_init(&certificate) != GNUTLS_E_SUCCESS) {  // out of memory
            throw RunTimeError(kOutOfMemory,
                               {.target = Peer().Name(), .reason = "no room for its certificate"});
        }
        const int imported =
            tls_.gnutls_x509_crt_import(certificate, &chain[0], GNUTLS_X509_FMT_DER);
        // The parsed certificate serves only for its two dates. It is released before the import
        // result is checked, so the throw below leaks nothing, and dates from a failed import go
        // unused.
        const time_t activation = tls_.gnutls_x509_crt_get_activation_time(certificate);
        const time_t expiration = tls_.gnutls_x509_crt_get_expiration_time(certificate);
        tls_.gnutls_x509_crt_deinit(certificate);
        if (imported != GNUTLS_E_SUCCESS) {
            throw RunTimeError(kPermissionDenied,
                               {.target = Peer().Name(),
                                .reason = std::string("an unreadable certificate: ") +
                                          tls_.gnutls_strerror(imported)});
        }
        JudgeCertificate(Peer(), Pem(chain[0]), {activation, expiration}, std::time(nullptr));
    }

    std::string Pem(const gnutls_datum_t& der) const {
        // The first call has no buffer and only reports the size needed; the second fills a string
        // of that size.
        std::size_t size = 0;
        tls_.gnutls_pem_base64_encode("CERTIFICATE", &der, nullptr, &size);
        std::string pem(size, '\0');
        if (tls_.gnutls_pem_base64_encode("CERTIFICATE", &der, pem.data(), &size) != 0) {
            throw RunTimeError(kOutOfMemory, {.target = Peer().Name(), .reason = "no PEM"});
        }
        pem.erase(std::find(pem.begin(), pem.end(), '\0'), pem.end());  // its C string's end
        return pem;
    }

    const GnuTls& tls_;
    FileDescriptor fd_;  // closed after the session that uses it
    gnutls_certificate_credentials_t credentials_ = nullptr;
    gnutls_session_t session_ = nullptr;
    int socketError_ = 0;  // of the last transport call, to be raised with its own words
};

}  // namespace

std::unique_ptr<PeerStream> PeerStream::Open(const Endpoint& endpoint, bool tls,
                                             const Bounds& bounds) {
    FileDescriptor fd = ConnectStream(endpoint, bounds);
    if (!tls) {
        return std::make_unique<SocketStream>(endpoint, std::move(fd));
    }
    // The stream is owned before Start runs, so a failed handshake or a refused certificate still
    // frees the session and closes the socket.
    auto stream = std::make_unique<TlsStream>(endpoint, std::move(fd));
    stream->Start(bounds);
    return stream;
}

void PeerStream::ThrowBroken(const Bounds& bounds, const std::string& reason) const {
    throw RunTimeError(bounds.brokenError, {.target = endpoint_.Name(), .reason = reason});
}

// `sending` only picks the wording; the error code is the same for both directions.
void PeerStream::ThrowLate(const Bounds& bounds, bool sending) const {
    throw RunTimeError(bounds.lateError,
                       {.target = endpoint_.Name(),
                        .reason = (sending ? "nothing taken in " : "no whole answer in ") +
                                  SpanText(bounds.span)});
}

}  // namespace zybra::transport
