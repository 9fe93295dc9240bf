// What zybra-dnssd answers, as the program reads it: the lines carry what printers on the network
// say of themselves (service names, host names, TXT records), so any bytes are read without
// fault. Every printer read has a name lpstat -e could give, a port, and a route that prints on it;
// no two share a name; a printer written as the helper writes it is read back as it was.
#include <string>
#include <vector>

#include "base/text.hpp"
#include "fuzz_input.hpp"
#include "platform/dnssd_protocol.hpp"
#include "routes/network_printers.hpp"

namespace {

using zybra::dnssd_protocol::FoundService;
using zybra::routes::NetworkLook;
using zybra::routes::NetworkPrinter;

bool IsQueueName(const std::string& name) {
    if (name.empty() || (name.ends_with('_') && name != "_")) {
        return false;
    }
    for (const char c : name) {
        const bool letterOrDigit =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && c != '_') {
            return false;
        }
    }
    return name.find("__") == std::string::npos;
}

void CheckLook(const NetworkLook& look) {
    for (std::size_t i = 0; i < look.printers.size(); ++i) {
        const NetworkPrinter& printer = look.printers[i];
        FUZZ_CHECK(IsQueueName(printer.name));
        FUZZ_CHECK(printer.port >= 1 && printer.port <= 65535);
        FUZZ_CHECK(printer.resource.starts_with('/'));
        const std::string uri = printer.Uri();
        FUZZ_CHECK(uri.starts_with(printer.tls ? "ipps://" : "ipp://"));
        FUZZ_CHECK(uri.find_first_of(" \t\r\n") == std::string::npos);
        for (std::size_t j = 0; j < i; ++j) {
            FUZZ_CHECK(!zybra::SameIgnoringAsciiCase(look.printers[j].name, printer.name));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string answer(reinterpret_cast<const char*>(data), size);
    CheckLook(zybra::routes::ReadLookAnswer(answer, false));
    CheckLook(zybra::routes::ReadLookAnswer(answer, true));

    zybra::fuzz::Input input(data, size);
    FoundService service{input.Below(2) == 1,
                         input.Bytes(input.Below(64)),
                         input.Bytes(input.Below(32)),
                         input.Bytes(input.Below(32)),
                         1 + static_cast<int>(input.Byte()) * 256 + input.Byte(),
                         {}};
    service.port = std::min(service.port, 65535);
    for (unsigned strings = input.Below(4); strings > 0; --strings) {
        service.txt.push_back(input.Bytes(input.Below(32)));
    }
    const std::string line = zybra::dnssd_protocol::PrinterLine(service);
    FUZZ_CHECK(line.find('\n') == line.size() - 1);
    const auto read = zybra::dnssd_protocol::ParseLine(line.substr(0, line.size() - 1));
    FUZZ_CHECK(read.has_value() && read->printer == service);
    return 0;
}
