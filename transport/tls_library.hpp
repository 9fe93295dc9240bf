// The part of GnuTLS the ipps: route uses, loaded when such a port is opened. GnuTLS is the
// library libcups itself is built on in Debian; the program drives it over its own socket and
// waits, so that a handshake is bounded like every other exchange.
#pragma once

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include "platform/linux/core/dynamic_library.hpp"

namespace zybra::transport {

// clang-format off
#define ZYBRA_GNUTLS_FUNCTIONS(X)                                                               \
    X(gnutls_init) X(gnutls_deinit) X(gnutls_set_default_priority) X(gnutls_server_name_set)    \
    X(gnutls_certificate_allocate_credentials) X(gnutls_certificate_free_credentials)           \
    X(gnutls_credentials_set) X(gnutls_transport_set_ptr) X(gnutls_transport_set_push_function) \
    X(gnutls_transport_set_pull_function) X(gnutls_transport_set_pull_timeout_function)         \
    X(gnutls_transport_set_errno) X(gnutls_handshake) X(gnutls_record_send)                     \
    X(gnutls_record_recv) X(gnutls_record_get_direction) X(gnutls_error_is_fatal)               \
    X(gnutls_strerror) X(gnutls_certificate_get_peers) X(gnutls_x509_crt_init)                  \
    X(gnutls_x509_crt_deinit) X(gnutls_x509_crt_import) X(gnutls_x509_crt_get_activation_time)  \
    X(gnutls_x509_crt_get_expiration_time) X(gnutls_pem_base64_encode)
// clang-format on
ZYBRA_FUNCTION_TABLE(GnuTls, "libgnutls.so.30", ZYBRA_GNUTLS_FUNCTIONS);

}  // namespace zybra::transport
