#include "routes/network_printers.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>

#include "base/run_end.hpp"
#include "base/text.hpp"
#include "ipp/ipp_client.hpp"
#include "platform/linux/core/fd.hpp"
#include "platform/linux/core/io.hpp"
#include "platform/linux/core/process.hpp"
#include "platform/linux/core/system_calls.hpp"
#include "platform/linux/net/network.hpp"
#include "platform/linux/process/child_process.hpp"

namespace zybra::routes {

using ipp::PercentEncoded;
using linux_platform::ChildProcess;
using linux_platform::ErrnoTable;
using linux_platform::FailedOn;
using linux_platform::FileDescriptor;
using linux_platform::HelperProgram;
using linux_platform::Interrupted;
using linux_platform::IsLoopbackAddress;
using linux_platform::kNullDevice;
using linux_platform::ReadWholeFile;
using linux_platform::Redirection;
using linux_platform::SpanText;
using linux_platform::System;
using linux_platform::WaitForDevice;

using dnssd_protocol::Failure;
using Clock = std::chrono::steady_clock;

namespace {

// How long the helper may look: about the second libcups gives a name lp is given, and no more
// than half the device timeout. The run waits a little longer for its last line.
constexpr Stall kLookWindow = std::chrono::milliseconds(1500);
constexpr Stall kAnswerSlack = std::chrono::milliseconds(1000);
// How long the helper has, once asked to end, before it is killed: it has nothing to put away.
constexpr Stall kHelperGrace = std::chrono::milliseconds(200);
// The most of its answer that is read: a line is some 300 bytes, a network a few dozen printers.
constexpr std::size_t kLongestAnswer = std::size_t{256} << 10;

// Where the system says how host names are looked up.
constexpr const char* kNsswitch = "/etc/nsswitch.conf";

// A start of the helper that fails is no error of the run's: the look is only not made.
constexpr ErrnoTable kHelperStartErrors{{}, kDeviceUnavailable};

// Why no printer could be looked for, with the daemon to start.
struct FailureText {
    Failure failure;
    std::string_view text;
};
// clang-format off
constexpr FailureText kFailureTexts[] = {
    {Failure::kNoLibrary, "libavahi-client3 is not installed, so no printer on the network was "
                          "looked for (install it to find them)."},
    {Failure::kNoBus,     "D-Bus is not running, nor Avahi, so no printer on the network was "
                          "looked for (start dbus and avahi-daemon)."},
    {Failure::kNoDaemon,  "Avahi is not running, so no printer on the network was looked for "
                          "(start avahi-daemon)."},
};
// clang-format on

std::string NotLookedFor(Failure failure, const std::string& message) {
    for (const FailureText& row : kFailureTexts) {
        if (row.failure == failure) {
            return std::string(row.text);
        }
    }
    return "Avahi could not look for printers on the network: " + message + ".";
}

// An ASCII letter or digit, whatever the locale says of other bytes.
bool IsLetterOrDigit(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::string LowerCase(std::string_view name) {
    std::string lower(name);
    for (char& c : lower) {
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return lower;
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view end) {
    return text.size() >= end.size() &&
           SameIgnoringAsciiCase(text.substr(text.size() - end.size()), end);
}

// Whether the TXT record's pdl names a form a driverless queue takes; one without pdl may.
bool TakesDriverlessForms(const std::vector<std::string>& txt) {
    const std::optional<std::string> pdl = dnssd_protocol::TxtValue(txt, "pdl");
    if (!pdl) {
        return true;
    }
    std::string_view formats = *pdl;
    while (!formats.empty()) {
        const std::size_t comma = std::min(formats.find(','), formats.size());
        const std::string_view format = formats.substr(0, comma);
        formats.remove_prefix(std::min(comma + 1, formats.size()));
        for (const std::string_view taken : {"application/pdf", "image/pwg-raster", "image/urf"}) {
            if (SameIgnoringAsciiCase(format, taken)) {
                return true;
            }
        }
    }
    return false;
}

// The resource the TXT record's rp names: "ipp/print" is "/ipp/print"; none is "/".
std::string ResourceOf(const std::vector<std::string>& txt) {
    const std::string rp = dnssd_protocol::TxtValue(txt, "rp").value_or("");
    return rp.starts_with('/') ? rp : "/" + rp;
}

// "MFG:HP;MDL:LaserJet 400;" where the TXT record names both.
std::string DeviceIdOf(const std::vector<std::string>& txt) {
    const std::optional<std::string> maker = dnssd_protocol::TxtValue(txt, "usb_MFG");
    const std::optional<std::string> model = dnssd_protocol::TxtValue(txt, "usb_MDL");
    if (!maker || !model || maker->empty() || model->empty()) {
        return "";
    }
    return "MFG:" + *maker + ";MDL:" + *model + ";";
}

// One printer a name: the first found, unless a later one of the same name speaks IPPS.
std::vector<NetworkPrinter> OnePerName(const std::vector<NetworkPrinter>& found) {
    std::vector<NetworkPrinter> printers;
    for (const NetworkPrinter& printer : found) {
        const auto same = std::find_if(printers.begin(), printers.end(), [&](const auto& kept) {
            return SameIgnoringAsciiCase(kept.name, printer.name);
        });
        if (same == printers.end()) {
            printers.push_back(printer);
        } else if (printer.tls && !same->tls) {
            *same = printer;
        }
    }
    std::sort(printers.begin(), printers.end(), [](const auto& a, const auto& b) {
        return LowerCase(a.name) < LowerCase(b.name);  // as CUPS orders names
    });
    return printers;
}

// zybra-dnssd, found as zybra-render is.
std::string HelperProgram() {
    return linux_platform::HelperProgram(dnssd_protocol::kProgramName,
                                         linux_platform::ProgramFolder(),
                                         ZYBRA_HELPER_DIR_FROM_PROGRAM, ZYBRA_HELPER_DIR);
}

// Whether ".local" names resolve here; a file that cannot be read says they do not.
bool MulticastNamesHere() {
    std::string nsswitch;
    return ReadWholeFile(kNsswitch, nsswitch, kLongestAnswer) && ResolvesMulticastNames(nsswitch);
}

// The last line of `text` that a newline ends, without it; "" where `text` does not end in one.
std::string_view LastWholeLine(std::string_view text) {
    if (!text.ends_with('\n')) {
        return {};
    }
    text.remove_suffix(1);
    const std::size_t newline = text.rfind('\n');
    return text.substr(newline == std::string_view::npos ? 0 : newline + 1);
}

// Whether the helper says no more after this line: "end", or an error.
bool IsLastLine(std::string_view line) {
    const std::optional<dnssd_protocol::Line> parsed = dnssd_protocol::ParseLine(line);
    return parsed && parsed->kind != dnssd_protocol::Line::Kind::kPrinter;
}

// The helper's answer as far as it comes by `deadline`: until its last line, its end, the bound of
// its length, or the deadline. The termination signals and Ctrl+Break end the wait.
struct Answer {
    std::string text;
    bool whole = false;  // its last line came
};
Answer ReadAnswer(int fd, Clock::time_point deadline) {
    Answer answer;
    std::array<char, 4096> buffer{};
    while (!answer.whole && answer.text.size() < kLongestAnswer &&
           WaitForDevice(fd, POLLIN, deadline, true)) {
        const ssize_t got = System().Read(fd, buffer.data(), buffer.size());
        if (got < 0 && Interrupted(errno)) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        answer.text.append(buffer.data(), static_cast<std::size_t>(got));
        answer.whole = IsLastLine(LastWholeLine(answer.text));
    }
    return answer;
}

// Runs the helper for `window` and reads its answer by `deadline`; it is ended on every way out.
Answer AskHelper(const std::string& program, Stall window, Clock::time_point deadline) {
    int ends[2];
    if (System().Pipe(ends, O_CLOEXEC) != 0) {
        throw RunTimeError(kOutOfMemory, FailedOn("the pipe from zybra-dnssd", errno));
    }
    FileDescriptor readEnd(ends[0]);
    FileDescriptor writeEnd(ends[1]);
    const Redirection redirections[] = {
        {STDIN_FILENO, kNullDevice}, {STDOUT_FILENO, writeEnd.Get()}, {STDERR_FILENO, kNullDevice}};
    ChildProcess helper =
        ChildProcess::Spawn({program, std::to_string(window.count())}, redirections,
                            {.startErrors = kHelperStartErrors, .grace = kHelperGrace});
    writeEnd.Close();
    return ReadAnswer(readEnd.Get(), deadline);
}

}  // namespace

std::string NetworkPrinter::Uri() const {
    const bool ipv6 = host.find(':') != std::string::npos;
    const std::string shownHost =
        ipv6 ? "[" + PercentEncoded(host, ":") + "]" : PercentEncoded(host, "");
    return std::string(tls ? "ipps" : "ipp") + "://" + shownHost + ":" + std::to_string(port) +
           PercentEncoded(resource, "/!$&'()*+,;=:@");
}

std::string QueueName(std::string_view serviceName) {
    std::string name;
    for (const char c : serviceName) {
        if (IsLetterOrDigit(c)) {
            name += c;
        } else if (name.empty() || name.back() != '_') {
            name += '_';
        }
    }
    if (name.size() > 1 && name.back() == '_') {
        name.pop_back();
    }
    return name;
}

bool ResolvesMulticastNames(std::string_view nsswitch) {
    while (!nsswitch.empty()) {
        const std::size_t newline = std::min(nsswitch.find('\n'), nsswitch.size());
        std::string_view line = nsswitch.substr(0, std::min(nsswitch.find('#'), newline));
        nsswitch.remove_prefix(std::min(newline + 1, nsswitch.size()));
        line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
        if (!line.starts_with("hosts:")) {
            continue;
        }
        line.remove_prefix(6);
        while (!line.empty()) {
            line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
            const std::string_view service = line.substr(0, line.find_first_of(" \t"));
            if (service.starts_with("mdns")) {
                return true;
            }
            line.remove_prefix(service.size());
        }
    }
    return false;
}

std::string ReachableHost(std::string_view hostName, std::string_view address,
                          bool multicastNames) {
    if (IsLoopbackAddress(address)) {
        return "localhost";
    }
    if (hostName.ends_with('.')) {
        hostName.remove_suffix(1);
    }
    const bool plainName = std::all_of(hostName.begin(), hostName.end(), [](char c) {
        return IsLetterOrDigit(c) || c == '-' || c == '.';
    });
    if (hostName.empty() || !plainName ||
        (EndsWithIgnoringCase(hostName, ".local") && !multicastNames)) {
        return std::string(address);
    }
    return std::string(hostName);
}

std::optional<NetworkPrinter> PrinterOf(const dnssd_protocol::FoundService& service,
                                        bool multicastNames) {
    const std::string name = QueueName(service.name);
    if (name.empty() || name == "_" || !TakesDriverlessForms(service.txt)) {
        return std::nullopt;
    }
    return NetworkPrinter{name,
                          service.name,
                          service.tls,
                          ReachableHost(service.hostName, service.address, multicastNames),
                          service.port,
                          ResourceOf(service.txt),
                          dnssd_protocol::TxtValue(service.txt, "ty").value_or(""),
                          DeviceIdOf(service.txt)};
}

NetworkLook ReadLookAnswer(std::string_view answer, bool multicastNames) {
    std::vector<NetworkPrinter> found;
    NetworkLook look;
    while (!answer.empty()) {
        const std::size_t newline = answer.find('\n');
        if (newline == std::string_view::npos) {
            break;  // a line cut short
        }
        const std::optional<dnssd_protocol::Line> line =
            dnssd_protocol::ParseLine(answer.substr(0, newline));
        answer.remove_prefix(newline + 1);
        if (!line) {
            continue;
        }
        if (line->kind == dnssd_protocol::Line::Kind::kError) {
            look.notLookedFor = NotLookedFor(line->failure, line->message);
        } else if (line->kind == dnssd_protocol::Line::Kind::kPrinter) {
            if (std::optional<NetworkPrinter> printer = PrinterOf(line->printer, multicastNames)) {
                found.push_back(std::move(*printer));
            }
        }
    }
    look.printers = OnePerName(found);
    return look;
}

NetworkLook LookOnNetwork(Stall stall) {
    const std::string program = HelperProgram();
    if (System().Access(program.c_str(), X_OK) != 0) {
        return {.notLookedFor = program + ", which looks for printers on the network, is missing."};
    }
    const Stall window = std::min(kLookWindow, stall / 2);
    const Stall wait = std::min(window + kAnswerSlack, stall);  // for the helper's whole answer
    const Clock::time_point deadline = System().Now() + wait;
    Answer answer;
    try {
        answer = AskHelper(program, std::max(window, Stall(1)), deadline);
    } catch (const RunTimeError& failure) {
        return {.notLookedFor = program + " could not start: " + failure.Reason() + "."};
    }
    NetworkLook look = ReadLookAnswer(answer.text, MulticastNamesHere());
    if (!answer.whole && look.printers.empty() && look.notLookedFor.empty()) {
        look.notLookedFor = "Avahi gave no answer in " + SpanText(wait) +
                            ", so no printer on the network was found.";
    }
    return look;
}

std::vector<std::string> DestinationChoices(std::string_view userDefault,
                                            const std::vector<std::string>& readyQueues,
                                            const NetworkLook& look, std::size_t most) {
    std::vector<std::string> choices;
    const auto chosen = [&](std::string_view name) {
        return std::any_of(choices.begin(), choices.end(), [&](const std::string& choice) {
            return SameIgnoringAsciiCase(choice.substr(0, choice.find('/')), name);
        });
    };
    const std::string_view defaultQueue = userDefault.substr(0, userDefault.find('/'));
    const bool defaultReady = std::any_of(
        readyQueues.begin(), readyQueues.end(),
        [&](const std::string& queue) { return SameIgnoringAsciiCase(queue, defaultQueue); });
    if (!defaultQueue.empty() &&
        (defaultReady || FindNetworkPrinter(look, defaultQueue) != nullptr)) {
        choices.emplace_back(userDefault);
    }
    std::size_t queues = 0;
    for (const std::string& queue : readyQueues) {
        if (queues < most && !chosen(queue)) {
            choices.push_back(queue);
            ++queues;
        }
    }
    std::size_t found = 0;
    for (const NetworkPrinter& printer : look.printers) {
        if (found < most && !chosen(printer.name)) {
            choices.push_back(printer.name);
            ++found;
        }
    }
    return choices;
}

std::string RoutesWithoutCups(const NetworkLook& look, std::size_t most) {
    std::string routes;
    const std::size_t named = std::min(most, look.printers.size());
    for (std::size_t i = 0; i < named; ++i) {
        routes += (i == 0 ? "" : i + 1 == named ? " or " : ", ");
        routes += std::string(kPortSetting) + "=" + ShellWord(look.printers[i].Uri());
    }
    return routes;
}

const NetworkPrinter* FindNetworkPrinter(const NetworkLook& look, std::string_view name) {
    for (const NetworkPrinter& printer : look.printers) {
        if (SameIgnoringAsciiCase(printer.name, name)) {
            return &printer;
        }
    }
    return nullptr;
}

}  // namespace zybra::routes
