// How the program asks zybra-dnssd, its helper that looks for printers on the network through
// Avahi, and reads its answer. `zybra-dnssd WINDOW_MS` browses for IPP and IPPS printers
// (_ipp._tcp, _ipps._tcp) in the local domain, resolves each one it finds and writes a line for
// it to standard output as soon as it is resolved; it ends with the line "end" once Avahi has
// told all it knows for now, or the window has passed, or with an "error" line that says what is
// missing. Avahi's client makes blocking D-Bus calls of its own, so it runs in that helper, which
// the program can abandon at its own bounds.
//
// A line is fields separated by tabs and ended by a newline. In a field, '%', each control byte
// and DEL are written as '%' and two upper-case hexadecimal digits, so that no name holds a tab or
// a line break: a service name or a TXT record may hold any byte.
#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"

namespace zybra::dnssd_protocol {

inline constexpr std::string_view kProgramName = "zybra-dnssd";

// The service types looked for, and whether each speaks TLS.
struct ServiceType {
    std::string_view type;
    bool tls;
};
inline constexpr ServiceType kServiceTypes[] = {
    {"_ipp._tcp", false},  // IPP
    {"_ipps._tcp", true},  // IPP over TLS
};

// A printer as Avahi resolved it.
struct FoundService {
    bool tls = false;                // found as _ipps._tcp
    std::string name;                // the service name, UTF-8: "Office Printer"
    std::string hostName;            // the host it names: "printer.local"
    std::string address;             // that host's address: "192.168.1.20", "fe80::1%2"
    int port = 0;                    // 1 to 65535
    std::vector<std::string> txt{};  // the TXT record's strings: "rp=ipp/print", "pdl=…"
    bool operator==(const FoundService&) const = default;
};

// Why no printer could be looked for.
enum class Failure {
    kNoLibrary,  // libavahi-client is not installed
    kNoBus,      // the system's D-Bus does not answer, so neither does Avahi
    kNoDaemon,   // D-Bus answers, Avahi does not
    kFailed,     // Avahi refused; its message says why
};
struct FailureName {
    Failure failure;
    std::string_view name;
};
inline constexpr FailureName kFailureNames[] = {
    {Failure::kNoLibrary, "no-library"},
    {Failure::kNoBus, "no-bus"},
    {Failure::kNoDaemon, "no-daemon"},
    {Failure::kFailed, "failed"},
};

// One line of the helper's answer.
struct Line {
    enum class Kind { kPrinter, kEnd, kError };
    Kind kind = Kind::kEnd;
    FoundService printer{};              // kPrinter
    Failure failure = Failure::kFailed;  // kError
    std::string message{};               // kError: Avahi's or the system's words
    bool operator==(const Line&) const = default;
};

inline constexpr std::string_view kPrinterWord = "printer";
inline constexpr std::string_view kEndWord = "end";
inline constexpr std::string_view kErrorWord = "error";

// A field with '%', control bytes and DEL written as %XX.
inline std::string EncodeField(std::string_view text) {
    constexpr std::string_view kHex = "0123456789ABCDEF";
    std::string field;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '%') {
            field += '%';
            field += kHex[byte >> 4];
            field += kHex[byte & 0xf];
        } else {
            field += c;
        }
    }
    return field;
}

// The text of a field; none where a '%' is not followed by two hexadecimal digits, or a byte that
// EncodeField writes as %XX stands as it is.
inline std::optional<std::string> DecodeField(std::string_view field) {
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        const auto byte = static_cast<unsigned char>(field[i]);
        if (byte < 0x20 || byte == 0x7f) {
            return std::nullopt;
        }
        if (field[i] != '%') {
            text += field[i];
            continue;
        }
        unsigned value = 0;
        const char* digits = field.data() + i + 1;
        if (i + 2 >= field.size() ||
            std::from_chars(digits, digits + 2, value, 16).ptr != digits + 2) {
            return std::nullopt;
        }
        text += static_cast<char>(value);
        i += 2;
    }
    return text;
}

// The line for a resolved printer: "printer", ipp or ipps, the name, host name, address and
// port, then each string of the TXT record.
inline std::string PrinterLine(const FoundService& service) {
    std::string line = std::string(kPrinterWord) + (service.tls ? "\tipps\t" : "\tipp\t") +
                       EncodeField(service.name) + "\t" + EncodeField(service.hostName) + "\t" +
                       EncodeField(service.address) + "\t" + std::to_string(service.port);
    for (const std::string& entry : service.txt) {
        line += "\t" + EncodeField(entry);
    }
    return line + "\n";
}

inline std::string EndLine() {
    return std::string(kEndWord) + "\n";
}

inline std::string ErrorLine(Failure failure, std::string_view message) {
    std::string line(kErrorWord);
    for (const FailureName& row : kFailureNames) {
        if (row.failure == failure) {
            line += "\t" + std::string(row.name);
        }
    }
    return line + "\t" + EncodeField(message) + "\n";
}

// The fields of a line without its newline, decoded; none when one does not decode.
inline std::optional<std::vector<std::string>> SplitLine(std::string_view line) {
    std::vector<std::string> fields;
    for (;;) {
        const std::size_t tab = line.find('\t');
        std::optional<std::string> field = DecodeField(line.substr(0, tab));
        if (!field) {
            return std::nullopt;
        }
        fields.push_back(std::move(*field));
        if (tab == std::string_view::npos) {
            return fields;
        }
        line.remove_prefix(tab + 1);
    }
}

// A port in its shortest decimal digits, no sign, 1 to 65535; 0 for anything else.
inline int PortNumber(std::string_view digits) {
    int port = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    const bool shortest = !digits.empty() && digits.front() >= '1' && digits.front() <= '9';
    return error == std::errc() && end == digits.data() + digits.size() && shortest && port <= 65535
               ? port
               : 0;
}

inline std::optional<Line> ParsePrinter(const std::vector<std::string>& fields) {
    constexpr std::size_t kFixed = 6;  // the word, ipp or ipps, name, host name, address, port
    if (fields.size() < kFixed || (fields[1] != "ipp" && fields[1] != "ipps") ||
        PortNumber(fields[5]) == 0) {
        return std::nullopt;
    }
    Line line{.kind = Line::Kind::kPrinter};
    line.printer = {fields[1] == "ipps",
                    fields[2],
                    fields[3],
                    fields[4],
                    PortNumber(fields[5]),
                    std::vector<std::string>(fields.begin() + kFixed, fields.end())};
    return line;
}

// A line as the helper wrote it (without its newline); none for one it does not write.
inline std::optional<Line> ParseLine(std::string_view text) {
    const std::optional<std::vector<std::string>> fields = SplitLine(text);
    if (!fields) {
        return std::nullopt;
    }
    const std::string& word = fields->front();
    if (word == kPrinterWord) {
        return ParsePrinter(*fields);
    }
    if (word == kEndWord && fields->size() == 1) {
        return Line{};
    }
    if (word == kErrorWord && fields->size() == 3) {
        for (const FailureName& row : kFailureNames) {
            if (row.name == (*fields)[1]) {
                return Line{
                    .kind = Line::Kind::kError, .failure = row.failure, .message = (*fields)[2]};
            }
        }
    }
    return std::nullopt;
}

// The value of KEY in a TXT record's strings ("rp" in "rp=ipp/print": "ipp/print"), its key in any
// case, the first one counting; none where no string has that key and a value.
inline std::optional<std::string> TxtValue(const std::vector<std::string>& txt,
                                           std::string_view key) {
    for (const std::string& entry : txt) {
        const std::size_t equals = entry.find('=');
        if (equals != std::string::npos &&
            SameIgnoringAsciiCase(std::string_view(entry).substr(0, equals), key)) {
            return entry.substr(equals + 1);
        }
    }
    return std::nullopt;
}

}  // namespace zybra::dnssd_protocol
