// Printers found on the network: the helper's answer as the program reads it, the names lpstat -e
// gives them, the routes and hints made of them, and where a temporary queue can be made.
#include "routes/network_printers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dnssd/system_bus.hpp"
#include "platform/dnssd_protocol.hpp"
#include "routes/temporary_queue.hpp"

namespace zybra::routes {

using namespace ipp;  // the IPP client the routes rest on
namespace {

using dnssd_protocol::FoundService;
using dnssd_protocol::Line;

// A line as the helper writes it, without its newline.
std::string Written(const std::string& line) {
    return line.substr(0, line.size() - 1);
}

TEST(DnssdProtocol, LinesReachTheProgramAsTheHelperWroteThem) {
    const FoundService services[] = {
        {false,
         "Office",
         "office.local",
         "192.168.1.20",
         631,
         {"rp=ipp/print", "pdl=application/pdf"}},
        {true, "Tab\there, line\nbreak, 100% \x01", "h", "fe80::1%2", 65535, {}},
        {false, "B\xc3\xbcro", "b.local.", "10.0.0.1", 1, {"note=a\tb", "empty=", "flag"}},
    };
    for (const FoundService& service : services) {
        const std::string line = dnssd_protocol::PrinterLine(service);
        EXPECT_EQ(line.find('\n'), line.size() - 1) << service.name;
        EXPECT_EQ(dnssd_protocol::ParseLine(Written(line)),
                  (Line{.kind = Line::Kind::kPrinter, .printer = service}))
            << service.name;
    }
    EXPECT_EQ(dnssd_protocol::ParseLine(Written(dnssd_protocol::EndLine())), Line{});
    for (const auto& [failure, name] : dnssd_protocol::kFailureNames) {
        EXPECT_EQ(
            dnssd_protocol::ParseLine(
                Written(dnssd_protocol::ErrorLine(failure, "Daemon\tnot running"))),
            (Line{
                .kind = Line::Kind::kError, .failure = failure, .message = "Daemon\tnot running"}))
            << name;
    }
}

TEST(DnssdProtocol, LinesTheHelperDoesNotWriteAreNone) {
    for (const char* line : {
             "",                                 // nothing
             "printer\tipp\tx\th\ta",            // no port
             "printer\tipp\tx\th\ta\t0",         // a port out of range
             "printer\tipp\tx\th\ta\t65536",     //
             "printer\tipp\tx\th\ta\t0631",      // not its shortest digits
             "printer\tipp\tx\th\ta\t-631",      // a sign
             "printer\thttp\tx\th\ta\t631",      // neither ipp nor ipps
             "printer\tipp\t%4\th\ta\t631",      // an escape cut short
             "printer\tipp\t%G0\th\ta\t631",     // an escape of no hexadecimal digits
             "printer\tipp\tx\x01y\th\ta\t631",  // a control byte as it is
             "end\textra",                       //
             "error\tunknown\tsomething",        // a failure it does not name
             "error\tno-daemon",                 // no message
             "Printer\tipp\tx\th\ta\t631",       // the word in another case
         }) {
        EXPECT_EQ(dnssd_protocol::ParseLine(line), std::nullopt) << line;
    }
}

TEST(DnssdProtocol, TxtValuesAreFoundByTheirKeyInAnyCase) {
    const std::vector<std::string> txt{"txtvers=1", "RP=ipp/print", "rp=later", "flag", "ty="};
    EXPECT_EQ(dnssd_protocol::TxtValue(txt, "rp"), "ipp/print");  // the first counts
    EXPECT_EQ(dnssd_protocol::TxtValue(txt, "ty"), "");
    EXPECT_EQ(dnssd_protocol::TxtValue(txt, "flag"), std::nullopt);  // a key with no value
    EXPECT_EQ(dnssd_protocol::TxtValue(txt, "pdl"), std::nullopt);
}

TEST(NetworkPrinters, NamedAsLpstatNamesThem) {
    // clang-format off
    const std::pair<const char*, const char*> cases[] = {
        {"ztestns",                 "ztestns"},
        {"ZYBRA test (DNS-SD) 42",  "ZYBRA_test_DNS_SD_42"},   // each run of others one "_"
        {"HP LaserJet M404 [A1B2]", "HP_LaserJet_M404_A1B2"},  // a trailing one dropped
        {"B\xc3\xbcro-Drucker",     "B_ro_Drucker"},           // UTF-8 is no ASCII letter
        {"__x__",                   "_x"},
        {"!!!",                     "_"},                      // unless it is the whole name
        {"",                        ""},
    };
    // clang-format on
    for (const auto& [service, name] : cases) {
        EXPECT_EQ(QueueName(service), name) << service;
    }
}

TEST(NetworkPrinters, AHostIsReachedByItsNameWhereThatResolves) {
    struct Case {
        const char* hostName;
        const char* address;
        bool multicastNames;
        const char* host;
    };
    // clang-format off
    const Case cases[] = {
        {"vm.local",          "127.0.0.1",    false, "localhost"},     // on the loopback, as libcups
        {"vm.local",          "::1",          true,  "localhost"},
        {"printer.local",     "192.168.1.20", true,  "printer.local"}, // nss-mdns resolves it
        {"printer.local.",    "192.168.1.20", true,  "printer.local"},
        {"printer.local",     "192.168.1.20", false, "192.168.1.20"},  // else its address
        {"PRINTER.LOCAL",     "fe80::1%2",    false, "fe80::1%2"},
        {"printer.example.",  "10.0.0.5",     false, "printer.example"},  // unicast DNS names it
        {"",                  "10.0.0.5",     true,  "10.0.0.5"},
        {"a b.example",       "10.0.0.5",     true,  "10.0.0.5"},      // no host name at all
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(ReachableHost(c.hostName, c.address, c.multicastNames), c.host) << c.hostName;
    }
}

TEST(NetworkPrinters, MulticastNamesResolveWhereNsswitchAsksNssMdns) {
    EXPECT_TRUE(ResolvesMulticastNames(
        "passwd: files\nhosts:          files mdns4_minimal [NOTFOUND=return] dns\n"));
    EXPECT_TRUE(ResolvesMulticastNames("  hosts:\tfiles mdns\n"));
    EXPECT_FALSE(ResolvesMulticastNames("hosts: files dns\nnetworks: mdns\n"));
    EXPECT_FALSE(ResolvesMulticastNames("hosts: files dns # mdns4_minimal\n"));
    EXPECT_FALSE(ResolvesMulticastNames("#hosts: files mdns\n"));
    EXPECT_FALSE(ResolvesMulticastNames(""));
}

TEST(NetworkPrinters, AServiceIsADriverlessPrinterWhereItsPdlSaysSo) {
    const FoundService pdf{true,
                           "Office Printer",
                           "office.local",
                           "192.168.1.20",
                           631,
                           {"rp=ipp/print", "pdl=application/octet-stream,application/PDF",
                            "ty=HP LaserJet", "usb_MFG=HP", "usb_MDL=LaserJet 400"}};
    EXPECT_EQ(PrinterOf(pdf, false),
              (NetworkPrinter{"Office_Printer", "Office Printer", true, "192.168.1.20", 631,
                              "/ipp/print", "HP LaserJet", "MFG:HP;MDL:LaserJet 400;"}));
    EXPECT_EQ(PrinterOf(pdf, false)->Uri(), "ipps://192.168.1.20:631/ipp/print");
    // rp with its slash already, or none; no pdl at all; raster only.
    const FoundService slash{false, "a", "a.example", "10.0.0.1", 8631, {"rp=/ipp/print/b c"}};
    EXPECT_EQ(PrinterOf(slash, false)->Uri(), "ipp://a.example:8631/ipp/print/b%20c");
    const FoundService bare{false, "a", "", "fe80::1%2", 631, {"pdl=image/urf"}};
    EXPECT_EQ(PrinterOf(bare, false)->Uri(), "ipp://[fe80::1%252]:631/");
    for (const char* pdl : {"pdl=application/vnd.hp-PCL", "pdl=application/pdfx", "pdl="}) {
        EXPECT_EQ(PrinterOf({false, "pcl", "h", "10.0.0.1", 9100, {pdl}}, false), std::nullopt)
            << pdl;
    }
    EXPECT_EQ(PrinterOf({false, "", "h", "10.0.0.1", 631, {}}, false), std::nullopt);
}

TEST(NetworkPrinters, TheAnswerGivesOnePrinterANameIppsWhereItHasBoth) {
    const auto line = [](bool tls, const char* name, int port) {
        return dnssd_protocol::PrinterLine(
            {tls, name, "vm.local", "127.0.0.1", port, {"rp=ipp/print"}});
    };
    const std::string answer = line(false, "Zeta", 1) + line(false, "Alpha", 2) + "garbage\n" +
                               line(true, "alpha", 3) + line(false, "Alpha", 4) +
                               dnssd_protocol::EndLine() + line(false, "cut", 5).substr(0, 10);
    const NetworkLook look = ReadLookAnswer(answer, false);
    ASSERT_EQ(look.printers.size(), 2u);
    EXPECT_EQ(look.printers[0].Uri(), "ipps://localhost:3/ipp/print");  // by name, IPPS kept
    EXPECT_EQ(look.printers[1].name, "Zeta");
    EXPECT_EQ(look.notLookedFor, "");
    EXPECT_EQ(FindNetworkPrinter(look, "ALPHA"), &look.printers[0]);
    EXPECT_EQ(FindNetworkPrinter(look, "Alph"), nullptr);
}

TEST(NetworkPrinters, WhyNoneWasLookedForNamesTheDaemonToStart) {
    using dnssd_protocol::Failure;
    // clang-format off
    const std::pair<Failure, const char*> cases[] = {
        {Failure::kNoDaemon,  "Avahi is not running, so no printer on the network was looked for "
                              "(start avahi-daemon)."},
        {Failure::kNoBus,     "D-Bus is not running, nor Avahi, so no printer on the network was "
                              "looked for (start dbus and avahi-daemon)."},
        {Failure::kNoLibrary, "libavahi-client3 is not installed, so no printer on the network was "
                              "looked for (install it to find them)."},
        {Failure::kFailed,    "Avahi could not look for printers on the network: Bad state."},
    };
    // clang-format on
    for (const auto& [failure, text] : cases) {
        EXPECT_EQ(
            ReadLookAnswer(dnssd_protocol::ErrorLine(failure, "Bad state"), false).notLookedFor,
            text);
    }
}

TEST(NetworkPrinters, TheChoicesAreTheQueuesThenThePrintersFoundTheDefaultFirst) {
    NetworkLook look;
    for (const char* name : {"Office", "laser", "Hall", "Roof", "Yard"}) {
        look.printers.push_back({name, name, false, "h", 631, "/"});
    }
    const std::vector<std::string> queues{"aaa", "Laser", "ps", "zzz"};
    using Names = std::vector<std::string>;
    // At most three of each; a printer found that is also a queue is named once.
    EXPECT_EQ(DestinationChoices("", queues, look, 3),
              (Names{"aaa", "Laser", "ps", "Office", "Hall", "Roof"}));
    // The user's default first, a queue (an instance of one) or a printer found.
    EXPECT_EQ(DestinationChoices("ps/a4", queues, look, 2),
              (Names{"ps/a4", "aaa", "Laser", "Office", "Hall"}));
    EXPECT_EQ(DestinationChoices("yard", queues, look, 1), (Names{"yard", "aaa", "Office"}));
    // A default that is neither is not offered.
    EXPECT_EQ(DestinationChoices("gone", {}, {}, 3), Names{});
    // The routes name the port's setting by its stand-in, which the port puts its own name in.
    EXPECT_EQ(RoutesWithoutCups(look, 2), "ZYBRA_LPTn=ipp://h:631/ or ZYBRA_LPTn=ipp://h:631/");
    look.printers.resize(3);
    look.printers[0].tls = true;
    EXPECT_EQ(RoutesWithoutCups(look, 3),
              "ZYBRA_LPTn=ipps://h:631/, ZYBRA_LPTn=ipp://h:631/ or ZYBRA_LPTn=ipp://h:631/");
    EXPECT_EQ(RoutesWithoutCups({}, 3), "");
}

TEST(NetworkPrinters, OnlyACupsServerOnThisMachineMakesATemporaryQueue) {
    using linux_platform::Endpoint;
    for (const char* host : {"/run/cups/cups.sock", "localhost", "LOCALHOST", "127.0.0.1",
                             "127.1.2.3", "::1", "::ffff:127.0.0.1"}) {
        EXPECT_TRUE(IsThisMachine(Endpoint{host, 631})) << host;
    }
    for (const char* host : {"print.example", "192.168.1.2", "::2", "localhost.example"}) {
        EXPECT_FALSE(IsThisMachine(Endpoint{host, 631})) << host;
    }
}

TEST(NetworkPrinters, ARemoteCupsServerIsNotAskedForAQueueButTheRouteWithoutCupsIsGiven) {
    const IppClient remote({{"print.example", 631, "the CUPS server"}, false, true},
                           std::chrono::seconds(30));
    const NetworkPrinter printer{"Office", "Office", true, "192.168.1.20", 631, "/ipp/print"};
    bool opened = false;
    const QueueOpener opener = [&](const IppClient&, const IppTarget&) {
        opened = true;
        return std::unique_ptr<platform::PrinterDevice>();
    };
    try {
        OpenTemporaryQueue(remote, printer, opener, std::chrono::seconds(30));
        ADD_FAILURE() << "a remote server was asked";
    } catch (const RunTimeError& error) {
        EXPECT_EQ(error.Number(), kDeviceUnavailable);
        EXPECT_NE(error.Reason().find("the CUPS server is print.example:631"), std::string::npos)
            << error.Reason();
        EXPECT_EQ(error.Hint(),
                  "Print on it without CUPS: ZYBRA_LPTn=ipps://192.168.1.20:631/ipp/print.");
    }
    EXPECT_FALSE(opened);
}

TEST(SystemBus, TheSocketIsTheFirstUnixPathOfTheAddress) {
    // clang-format off
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"unix:path=/var/run/dbus/system_bus_socket", "/var/run/dbus/system_bus_socket"},
        {"unix:guid=1,path=/tmp/a%20b", "/tmp/a b"},                 // among others, escaped
        {"unix:abstract=/tmp/x;unix:path=/tmp/y", "/tmp/y"},         // the first with a path
        {"tcp:host=localhost,port=1", std::nullopt},
        {"unix:abstract=/tmp/x", std::nullopt},
        {"unix:path=/tmp/%4", std::nullopt},                          // a broken escape
        {"unix:path=", std::nullopt},
        {"", std::nullopt},
    };
    // clang-format on
    for (const auto& [address, path] : cases) {
        EXPECT_EQ(dnssd::BusSocketPath(address), path) << address;
    }
}

}  // namespace
}  // namespace zybra::routes
