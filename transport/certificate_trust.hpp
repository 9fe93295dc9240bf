// Trust on first use for ipps: printers. A printer's certificate is taken the first time the
// program meets it, whatever name it bears (a printer's own certificate rarely names the address
// it is reached at), and kept for that host and port in the program's state folder. Any other
// certificate there later is refused, Error 70, the hint naming the file to remove once the
// printer is known to have been reset; a certificate out of its dates is refused always, and so
// is one of more than 64 KiB in PEM (far more than any printer's), before anything is kept.
#pragma once

#include <ctime>
#include <string>

#include "platform/linux/net/network.hpp"

namespace zybra::transport {

struct CertificateDates {
    std::time_t activation;
    std::time_t expiration;
};

// Judges the printer's certificate (PEM), kept for the endpoint on first use; raises Error 70.
void JudgeCertificate(const linux_platform::Endpoint& endpoint, const std::string& pem,
                      CertificateDates dates, std::time_t now);

// The state file that keeps the certificate of an endpoint: "trust/HOST:PORT.pem", every byte
// other than a letter, digit, dot, hyphen or colon of the host written as %XX, so that no host
// can name another file.
std::string TrustFileName(const linux_platform::Endpoint& endpoint);

}  // namespace zybra::transport
