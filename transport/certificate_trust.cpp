/*
 * Decides whether a printer's certificate may be used, by its dates, its size and the copy kept
 * for the same host and port. Returning means acceptance; a refusal is thrown as a
 * kPermissionDenied error. The date and size checks come before the state file is read or written,
 * so a certificate that fails them never becomes the kept one.
 */
#include "transport/certificate_trust.hpp"

#include "base/run_end.hpp"
#include "platform/linux/files/state_files.hpp"

namespace zybra::transport {

namespace {

// A certificate in PEM takes well under this; a file past it is no certificate of ours.
constexpr std::size_t kMostPemOctets = 64 * 1024;

bool KeepsAsItIs(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == ':';
}

}  // namespace

// Different endpoints get different names: % itself becomes %25, and only the port follows the
// last colon, so an IPv6 host can keep its own. Host "a/b" at port 631 gives
// "trust/a%2Fb:631.pem".
std::string TrustFileName(const linux_platform::Endpoint& endpoint) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string name = "trust/";
    for (const char c : endpoint.host) {
        if (KeepsAsItIs(c)) {
            name += c;
        } else {
            // Where char is signed, a byte such as 0xE9 would otherwise give a negative index.
            const auto byte = static_cast<unsigned char>(c);
            name += {'%', kHex[byte >> 4], kHex[byte & 0xF]};
        }
    }
    return name + ":" + std::to_string(endpoint.port) + ".pem";
}

void JudgeCertificate(const linux_platform::Endpoint& endpoint, const std::string& pem,
                      CertificateDates dates, std::time_t now) {
    if (now < dates.activation || now > dates.expiration) {
        throw RunTimeError(
            kPermissionDenied,
            {.target = endpoint.Name(),
             .reason = now > dates.expiration ? "the printer's certificate has expired"
                                              : "the printer's certificate is not valid yet"});
    }
    if (pem.size() > kMostPemOctets) {  // never kept: no later run would read it back
        throw RunTimeError(kPermissionDenied,
                           {.target = endpoint.Name(),
                            .reason = "the printer's certificate takes " +
                                      std::to_string(pem.size()) + " bytes in PEM, more than the " +
                                      std::to_string(kMostPemOctets / 1024) + " KiB kept of one"});
    }
    const std::string name = TrustFileName(endpoint);
    const std::optional<std::string> kept = linux_platform::ReadStateFile(name, kMostPemOctets);
    if (!kept) {
        linux_platform::SaveStateFile(name, pem);  // first use: trusted from now on
        return;
    }
    // Compared octet for octet, so even a renewal with the same key is refused. The kept file is
    // left as it was, and the new certificate goes on being refused until that file is removed.
    if (*kept != pem) {
        throw RunTimeError(kPermissionDenied,
                           {.target = endpoint.Name(),
                            .reason = "the printer's certificate is not the one it showed before",
                            .hint = "If the printer was reset or got a new certificate, remove " +
                                    linux_platform::StateFilePath(name) + " and print again."});
    }
}

}  // namespace zybra::transport
