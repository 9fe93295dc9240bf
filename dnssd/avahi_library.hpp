// The part of Avahi's client library that the look-up uses, loaded when zybra-dnssd runs, so that
// the package only recommends it: without it the helper says so, and the routes print on.
#pragma once

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>
#include <avahi-common/strlst.h>

#include "platform/linux/core/dynamic_library.hpp"

namespace zybra::dnssd {

// libavahi-client's own functions, and those of libavahi-common that it loads with it.
// clang-format off
#define ZYBRA_AVAHI_FUNCTIONS(X)                                                                  \
    X(avahi_client_new) X(avahi_client_free) X(avahi_client_errno) X(avahi_service_browser_new)   \
    X(avahi_service_browser_free) X(avahi_service_resolver_new) X(avahi_service_resolver_free)    \
    X(avahi_simple_poll_new) X(avahi_simple_poll_get) X(avahi_simple_poll_iterate)                \
    X(avahi_simple_poll_quit) X(avahi_simple_poll_free) X(avahi_string_list_get_next)             \
    X(avahi_string_list_get_text) X(avahi_string_list_get_size) X(avahi_address_snprint)          \
    X(avahi_strerror)
// clang-format on
ZYBRA_FUNCTION_TABLE(Avahi, "libavahi-client.so.3", ZYBRA_AVAHI_FUNCTIONS);

}  // namespace zybra::dnssd
