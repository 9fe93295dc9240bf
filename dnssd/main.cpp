// zybra-dnssd: zybra's helper that looks for printers on the network through Avahi. It is started
// by zybra with the window it may take, in milliseconds, and answers on standard output as
// platform/dnssd_protocol.hpp says; zybra ends it when the run cannot wait for it.
#include <charconv>
#include <chrono>
#include <exception>
#include <iostream>
#include <string_view>

#include "dnssd/browse.hpp"
#include "platform/dnssd_protocol.hpp"

namespace {

constexpr int kUsage = 2;
// The longest window taken: the longest the program's own device timeout may be.
constexpr int kLongestWindowMs = 600'000;

}  // namespace

int main(int argc, char** argv) {
    const std::string_view argument = argc == 2 ? argv[1] : "";
    int windowMs = 0;
    const auto [end, error] =
        std::from_chars(argument.data(), argument.data() + argument.size(), windowMs);
    if (argument.empty() || error != std::errc() || end != argument.data() + argument.size() ||
        windowMs < 1 || windowMs > kLongestWindowMs) {
        std::cerr << "usage: " << zybra::dnssd_protocol::kProgramName << " WINDOW_MS\n"
                  << "zybra's helper: looks for IPP printers on the network through Avahi.\n";
        return kUsage;
    }
    try {
        return zybra::dnssd::BrowsePrinters(std::chrono::milliseconds(windowMs), std::cout);
    } catch (const std::exception& failure) {
        std::cout << zybra::dnssd_protocol::ErrorLine(zybra::dnssd_protocol::Failure::kFailed,
                                                      failure.what())
                  << std::flush;
        return 1;
    }
}
