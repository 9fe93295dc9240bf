/*
 * Looks for printers through Avahi's event loop and writes a line for each one resolved. Run sets
 * up the poll, the client and one browser per service type, then Loop turns the poll, and from
 * there the callbacks do the work: a new service gets a resolver, and its answer is written at
 * once. The callbacks reach the Browse object through their user pointer and share its sets and
 * `failed_` flag with Loop. Loop stops when the browsers have all reported and no resolver is
 * pending, when time is up, or on a failure.
 */
#include "dnssd/browse.hpp"

#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "dnssd/avahi_library.hpp"
#include "dnssd/system_bus.hpp"
#include "platform/dnssd_protocol.hpp"
#include "platform/linux/core/system_calls.hpp"

namespace zybra::dnssd {

namespace {

using dnssd_protocol::Failure;
using dnssd_protocol::FoundService;

// A link-local IPv6 address (fe80::/10) is reached only through its interface.
bool IsLinkLocal(const AvahiAddress& address) {
    // The prefix is ten bits long: the whole first byte and the top two bits of the second. So
    // fe80 and febf match (0xbf & 0xc0 is 0x80), while fec0 does not.
    return address.proto == AVAHI_PROTO_INET6 && address.data.ipv6.address[0] == 0xfe &&
           (address.data.ipv6.address[1] & 0xc0) == 0x80;
}

// The strings of a TXT record.
std::vector<std::string> TxtStrings(const Avahi& avahi, AvahiStringList* list) {
    std::vector<std::string> strings;
    for (; list != nullptr; list = avahi.avahi_string_list_get_next(list)) {
        // Built from pointer and length, since a TXT string may hold zero bytes. A null list gives
        // an empty vector.
        strings.emplace_back(reinterpret_cast<const char*>(avahi.avahi_string_list_get_text(list)),
                             avahi.avahi_string_list_get_size(list));
    }
    return strings;
}

// Looks the type up in the same table that Run browses by; a type that is not in it counts as one
// without TLS.
bool IsTls(const char* type) {
    for (const dnssd_protocol::ServiceType& row : dnssd_protocol::kServiceTypes) {
        if (row.type == type) {
            return row.tls;
        }
    }
    return false;
}

// One look-up: the client, its two browsers and the resolvers under way, each owned here and freed
// in the reverse order of their making.
class Browse {
  public:
    explicit Browse(const Avahi& avahi, std::ostream& out) : avahi_(avahi), out_(out) {}
    ~Browse() {
        // The order matters: resolvers and browsers hang on the client, and the client uses the
        // poll, so each goes before what it depends on. Resolvers still in the set are those that
        // had not answered when Loop stopped. The null checks cover a Run that failed halfway.
        for (AvahiServiceResolver* resolver : resolving_) {
            avahi_.avahi_service_resolver_free(resolver);
        }
        for (AvahiServiceBrowser* browser : browsers_) {
            avahi_.avahi_service_browser_free(browser);
        }
        if (client_ != nullptr) {
            avahi_.avahi_client_free(client_);
        }
        if (poll_ != nullptr) {
            avahi_.avahi_simple_poll_free(poll_);
        }
    }
    // A copy would free the same Avahi objects twice, and the callbacks would still point at the
    // first object.
    Browse(const Browse&) = delete;
    Browse& operator=(const Browse&) = delete;

    int Run(std::chrono::milliseconds window) {
        poll_ = avahi_.avahi_simple_poll_new();
        int error = 0;
        if (poll_ != nullptr) {
            // ClientChanged can be called before this returns, while `client_` is still null. With
            // no flags set, a daemon that is not running is an error here rather than something to
            // wait for.
            client_ = avahi_.avahi_client_new(avahi_.avahi_simple_poll_get(poll_),
                                              AvahiClientFlags{}, ClientChanged, this, &error);
        }
        if (client_ == nullptr) {
            return failed_ ? 1 : Fail(error);  // its callback may have told the failure
        }
        for (const dnssd_protocol::ServiceType& row : dnssd_protocol::kServiceTypes) {
            const std::string type(row.type);
            // Any interface and any protocol are asked, so the same printer can be reported
            // several times; Resolve sorts that out.
            AvahiServiceBrowser* browser = avahi_.avahi_service_browser_new(
                client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(), nullptr,
                AvahiLookupFlags{}, ServiceChanged, this);
            if (browser == nullptr) {
                return Fail(avahi_.avahi_client_errno(client_));
            }
            browsers_.push_back(browser);
        }
        return Loop(window);
    }

  private:
    using Clock = std::chrono::steady_clock;

    int Loop(std::chrono::milliseconds window) {
        linux_platform::SystemCalls& system = linux_platform::System();
        const Clock::time_point deadline = system.Now() + window;
        // Both halves are needed: a browser may have told all it knows while a printer it named is
        // still being resolved. `told_` is a set, so a browser that reports twice counts once.
        while (!failed_ && (told_.size() < browsers_.size() || !resolving_.empty())) {
            // Rounded up, so that 0.4 ms left is a wait of 1 ms and not an early end. The test for
            // zero or less comes before the poll, for which a negative timeout means waiting
            // without limit.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - system.Now());
            if (left.count() <= 0 ||
                avahi_.avahi_simple_poll_iterate(poll_, static_cast<int>(left.count())) != 0) {
                break;
            }
        }
        if (failed_) {
            return 1;
        }
        // Running out of time is no error: the printers written so far stand, and the end line
        // closes the answer with status 0.
        out_ << dnssd_protocol::EndLine() << std::flush;
        return 0;
    }

    // An error line for Avahi's error number: a daemon that does not answer is told apart from a
    // bus that does not.
    int Fail(int error) {
        Failure failure = Failure::kFailed;
        // The bus is tried only for this error, since the probe makes a connection of its own and
        // can take time.
        if (error == AVAHI_ERR_NO_DAEMON) {
            failure = SystemBusAnswers() ? Failure::kNoDaemon : Failure::kNoBus;
        }
        out_ << dnssd_protocol::ErrorLine(failure, avahi_.avahi_strerror(error)) << std::flush;
        // Fail also runs inside ClientChanged, where its return value is dropped. This flag is
        // what stops Loop then, and what keeps the end line from following an error line.
        failed_ = true;
        return 1;
    }

    static void ClientChanged(AvahiClient* client, AvahiClientState state, void* self) {
        auto& browse = *static_cast<Browse*>(self);
        // The error is read from the `client` argument because `client_` may not be set yet. The
        // `failed_` test keeps a repeated failure from writing a second error line.
        if (state == AVAHI_CLIENT_FAILURE && !browse.failed_) {
            browse.Fail(browse.avahi_.avahi_client_errno(client));
        }
    }

    static void ServiceChanged(AvahiServiceBrowser* browser, AvahiIfIndex interface,
                               AvahiProtocol protocol, AvahiBrowserEvent event, const char* name,
                               const char* type, const char* domain,
                               AvahiLookupResultFlags /*flags*/, void* self) {
        auto& browse = *static_cast<Browse*>(self);
        // A browser that fails counts as having told all, otherwise Loop would wait for it until
        // the deadline. Other events, such as a service going away, are ignored, so a line already
        // written stays.
        if (event == AVAHI_BROWSER_NEW) {
            browse.Resolve(interface, protocol, name, type, domain);
        } else if (event == AVAHI_BROWSER_ALL_FOR_NOW || event == AVAHI_BROWSER_FAILURE) {
            browse.told_.insert(browser);
        }
    }

    // Each service once, on the interface and protocol it was first seen on.
    void Resolve(AvahiIfIndex interface, AvahiProtocol protocol, const char* name, const char* type,
                 const char* domain) {
        // The insertion fails for a service already seen, so a printer announced over both IPv4
        // and IPv6, or on two interfaces, gets one resolver and one line.
        if (!seen_.emplace(type, name, domain).second) {
            return;
        }
        // The protocol is given twice, for the query and for the address wanted, so a service seen
        // over IPv6 is answered with an IPv6 address.
        AvahiServiceResolver* resolver =
            avahi_.avahi_service_resolver_new(client_, interface, protocol, name, type, domain,
                                              protocol, AvahiLookupFlags{}, Resolved, this);
        // A service whose resolver cannot be made is left out, and the look-up goes on with the
        // others.
        if (resolver != nullptr) {
            resolving_.insert(resolver);
        }
    }

    static void Resolved(AvahiServiceResolver* resolver, AvahiIfIndex interface,
                         AvahiProtocol /*protocol*/, AvahiResolverEvent event, const char* name,
                         const char* type, const char* /*domain*/, const char* hostName,
                         const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                         AvahiLookupResultFlags /*flags*/, void* self) {
        auto& browse = *static_cast<Browse*>(self);
        if (event == AVAHI_RESOLVER_FOUND && address != nullptr) {
            browse.Tell(interface, name, type, hostName, *address, port, txt);
        }
        // Whatever the event, the first answer ends the resolver. Taking it out of the set lets
        // Loop finish and keeps the destructor from freeing it again. Tell has to run before this,
        // while the data of the event is still there.
        browse.resolving_.erase(resolver);
        browse.avahi_.avahi_service_resolver_free(resolver);
    }

    void Tell(AvahiIfIndex interface, const char* name, const char* type, const char* hostName,
              const AvahiAddress& address, uint16_t port, AvahiStringList* txt) {
        char text[AVAHI_ADDRESS_STR_MAX] = "";
        avahi_.avahi_address_snprint(text, sizeof text, &address);
        FoundService service{IsTls(type), name, hostName != nullptr ? hostName : "",
                             text,        port, TxtStrings(avahi_, txt)};
        // The interface number is added as a zone: fe80::1 seen on interface 2 is written as
        // fe80::1%2.
        if (IsLinkLocal(address)) {
            service.address += "%" + std::to_string(interface);
        }
        out_ << dnssd_protocol::PrinterLine(service) << std::flush;
    }

    // The library table and the stream are borrowed and must outlive this object.
    const Avahi& avahi_;
    std::ostream& out_;
    AvahiSimplePoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    std::vector<AvahiServiceBrowser*> browsers_;
    std::set<AvahiServiceBrowser*> told_;  // browsers that have told all they know for now
    std::set<std::tuple<std::string, std::string, std::string>> seen_;  // type, name, domain
    std::set<AvahiServiceResolver*> resolving_;                         // resolvers under way
    bool failed_ = false;                                               // an error line is written
};

}  // namespace

int BrowsePrinters(std::chrono::milliseconds window, std::ostream& out) {
    const Avahi* avahi = Avahi::Load();
    if (avahi == nullptr) {
        out << dnssd_protocol::ErrorLine(Failure::kNoLibrary,
                                         "libavahi-client.so.3 is not installed")
            << std::flush;
        return 1;
    }
    // The temporary Browse lives until Run has returned, so its Avahi objects are freed before the
    // status reaches the caller.
    return Browse(*avahi, out).Run(window);
}

}  // namespace zybra::dnssd
