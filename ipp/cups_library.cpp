#include "ipp/cups_library.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "base/run_end.hpp"
#include "base/text.hpp"
#include "platform/linux/core/process.hpp"
#include "platform/linux/core/system_calls.hpp"
#include "platform/linux/files/settings_files.hpp"

namespace zybra::ipp {

namespace {

// A settings file is read within the device timeout.
constexpr auto kSettingsReadSpan = std::chrono::seconds(30);
// libcups's line buffer for client.conf.
constexpr std::size_t kClientConfLine = 1024;
// Where libcups (as Debian builds it) finds the local CUPS server when nothing names one.
constexpr const char* kLocalSocket = "/run/cups/cups.sock";
constexpr int kDefaultIppPort = 631;
// What libcups names the user who has no name.
constexpr const char* kUnknownUser = "unknown";

// The versions of IPP that libcups takes after a server's name ("/version=1.1").
constexpr std::array<std::string_view, 5> kVersionOptions{
    "version=1.0", "version=1.1", "version=2.0", "version=2.1", "version=2.2"};

// libcups's blanks (_cups_isspace).
bool IsBlank(char c) {
    return c == ' ' || c == '\f' || c == '\n' || c == '\r' || c == '\t' || c == '\v';
}

// The raw lines as cupsFileGets cuts them: at LF, CR or CR LF, or where the buffer is full (a
// line break right after that ends an empty line, which tells nothing).
std::vector<std::string_view> RawLines(std::string_view text, std::size_t lineSize) {
    lineSize = std::max<std::size_t>(lineSize, 2);  // the least buffer libcups reads into
    std::vector<std::string_view> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t most = std::min(text.size(), at + lineSize - 1);
        std::size_t end = at;
        while (end < most && text[end] != '\n' && text[end] != '\r') {
            ++end;
        }
        lines.push_back(text.substr(at, end - at));
        at = end;
        if (at < text.size() && (text[at] == '\n' || text[at] == '\r')) {
            at += text.compare(at, 2, "\r\n") == 0 ? 2 : 1;
        }
    }
    return lines;
}

// A line without its comment: from the first "#", unless a backslash escapes it (then only the
// backslash goes), with the blanks before it.
std::string WithoutComment(std::string line) {
    const std::size_t hash = line.find('#');
    if (hash == std::string::npos) {
        return line;
    }
    if (hash > 0 && line[hash - 1] == '\\') {
        line.erase(hash - 1, 1);
        return line;
    }
    std::size_t end = hash;
    while (end > 0 && IsBlank(line[end - 1])) {
        --end;
    }
    line.resize(end);
    return line;
}

// One line read as cupsFileGetConf reads it; none for a line with nothing on it.
std::optional<ConfLine> ReadConfLine(std::string_view raw) {
    std::string line = WithoutComment(std::string(raw.substr(0, raw.find('\0'))));
    std::size_t start = 0;
    while (start < line.size() && IsBlank(line[start])) {
        ++start;
    }
    line.erase(0, start);
    if (line.empty()) {
        return std::nullopt;
    }
    std::size_t nameEnd = 0;
    while (nameEnd < line.size() && !IsBlank(line[nameEnd])) {
        ++nameEnd;
    }
    ConfLine entry{line.substr(0, nameEnd), std::nullopt};
    std::size_t valueStart = nameEnd;
    while (valueStart < line.size() && IsBlank(line[valueStart])) {
        ++valueStart;
    }
    if (valueStart == line.size()) {
        return entry;
    }
    std::string value = line.substr(valueStart);
    if (entry.name.starts_with('<')) {  // "<Section value>": without its ">", else no value
        if (!value.ends_with('>')) {
            return entry;
        }
        value.pop_back();
    }
    while (value.size() > 1 && IsBlank(value.back())) {
        value.pop_back();
    }
    entry.value = std::move(value);
    return entry;
}

[[noreturn]] void RefuseServer(std::string_view setting, std::string_view text,
                               std::string reason) {
    // "CUPS_SERVER=host:99999", "/etc/cups/client.conf: ServerName host:99999".
    const bool file = setting.find(": ") != setting.npos;
    throw RunTimeError(kDeviceUnavailable,
                       {.target = std::string(setting) + (file ? " " : "=") + std::string(text),
                        .reason = std::move(reason),
                        .hint = std::string(kPortHint)});
}

// IPP_PORT, the port of a server named without one.
int DefaultIppPort() {
    const char* setting = std::getenv("IPP_PORT");
    if (setting == nullptr || *setting == '\0') {
        return kDefaultIppPort;
    }
    const std::optional<int> port = PortNumber(setting);
    if (!port) {
        RefuseServer("IPP_PORT", setting, "no such port");
    }
    return *port;
}

// ServerName and User of one client.conf, over what the files before it said.
void ReadClientConf(const std::string& path, std::string& serverName, std::string& serverNamedBy,
                    std::string& user) {
    const std::optional<std::string> text = CupsSettingsText(path);
    if (!text) {
        return;
    }
    for (const ConfLine& line : ConfLines(*text, kClientConfLine)) {
        if (!line.value) {
            continue;
        }
        if (SameIgnoringAsciiCase(line.name, "ServerName")) {
            serverName = *line.value;
            serverNamedBy = path + ": ServerName";
        } else if (SameIgnoringAsciiCase(line.name, "User")) {
            user = *line.value;
        }
    }
}

// The settings libcups has been given; none until it has them (a failure to read them is met
// again at the next call).
std::optional<ClientSettings>& Given() {
    static std::optional<ClientSettings> given;
    return given;
}

// libcups is given a server, its port and a user before anything else, so that none of its calls
// reads client.conf itself (cupsServer, ippPort, cupsUser, and ippNew, which looks at the server's
// IPP version). It keeps them for the thread: the routes call it from the main thread only.
void GiveClientSettings(const Cups& cups) {
    ClientSettings settings = ClientSettingsNow();
    cups.cupsSetServer(settings.server.forLibcups.c_str());
    cups.cupsSetUser(settings.user.c_str());
    Given() = std::move(settings);
}

// Bytes of a message written into a string.
ssize_t Append(void* data, ipp_uchar_t* bytes, std::size_t count) {
    static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(bytes), count);
    return static_cast<ssize_t>(count);
}

// Bytes of a message read from memory.
ssize_t Take(void* data, ipp_uchar_t* buffer, std::size_t wanted) {
    std::string_view& rest = *static_cast<std::string_view*>(data);
    const std::size_t count = std::min(wanted, rest.size());
    std::copy_n(rest.data(), count, buffer);
    rest.remove_prefix(count);
    return static_cast<ssize_t>(count);
}

}  // namespace

const Cups& LoadCups() {
    const Cups& cups = linux_platform::LoadOrRaise<Cups>(
        {.library = "libcups2", .package = "libcups2", .otherwise = "choose another route"});
    if (!Given()) {
        GiveClientSettings(cups);
    }
    return cups;
}

std::vector<ConfLine> ConfLines(std::string_view text, std::size_t lineSize) {
    std::vector<ConfLine> lines;
    for (const std::string_view raw : RawLines(text, lineSize)) {
        if (std::optional<ConfLine> line = ReadConfLine(raw)) {
            lines.push_back(std::move(*line));
        }
    }
    return lines;
}

std::optional<std::string> CupsSettingsText(const std::string& path) {
    std::optional<std::string> text =
        linux_platform::ReadSettingsFile(path, linux_platform::System().Now() + kSettingsReadSpan);
    if (text && text->starts_with("\x1f\x8b")) {
        throw RunTimeError(kPathFileAccessError,
                           {.target = path,
                            .reason = "compressed with gzip",
                            .hint = "Write the settings in it uncompressed."});
    }
    return text;
}

ServerName ParseServerName(std::string_view text, std::string_view setting, int defaultPort) {
    if (text.starts_with('/')) {
        return {{std::string(text), defaultPort, "the CUPS server"}, std::string(text)};
    }
    std::string_view address = text;
    std::string version;
    if (const std::size_t slash = address.rfind('/'); slash != address.npos) {
        const std::string_view option = address.substr(slash + 1);
        if (std::find(kVersionOptions.begin(), kVersionOptions.end(), option) !=
            kVersionOptions.end()) {
            version = "/" + std::string(option);
        }
        address = address.substr(0, slash);
    }
    std::string host(address);
    int port = defaultPort;
    const std::size_t close = address.rfind(']');
    const std::size_t colon = address.rfind(':');
    if (colon != address.npos && (close == address.npos || colon > close)) {
        const std::optional<int> number = PortNumber(address.substr(colon + 1));
        if (!number) {
            RefuseServer(setting, text, "no such port");
        }
        port = *number;
        host = address.substr(0, colon);
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        std::replace(host.begin(), host.end(), '+', '%');  // a zone, as libcups writes it in a URI
    }
    if (host.empty()) {
        RefuseServer(setting, text, "no host");
    }
    linux_platform::Endpoint endpoint{host, port, "the CUPS server"};
    return {endpoint, endpoint.Name() + version};
}

ClientSettings ClientSettingsNow() {
    std::string serverName, namedBy, user;
    ReadClientConf(CupsServerRoot() + "/client.conf", serverName, namedBy, user);
    if (const std::string home = linux_platform::HomeFolder(); !home.empty()) {
        ReadClientConf(home + "/.cups/client.conf", serverName, namedBy, user);
    }
    if (const char* server = std::getenv("CUPS_SERVER"); server != nullptr) {
        serverName = server;
        namedBy = "CUPS_SERVER";
    }
    if (const char* named = std::getenv("CUPS_USER"); named != nullptr) {
        user = named;
    }
    if (serverName.empty()) {
        const bool local = linux_platform::System().Access(kLocalSocket, R_OK) == 0;
        serverName = local ? kLocalSocket : "localhost";
    }
    if (user.empty()) {
        user = linux_platform::LoginName();
    }
    return {ParseServerName(serverName, namedBy, DefaultIppPort()),
            user.empty() ? kUnknownUser : user};
}

const ClientSettings& GivenClientSettings() {
    LoadCups();
    return *Given();
}

std::string CupsServerRoot() {
    const char* root = std::getenv("CUPS_SERVERROOT");
    return std::string(root != nullptr && *root != '\0' ? root : "/etc/cups");
}

void IppDelete::operator()(ipp_t* message) const {
    LoadCups().ippDelete(message);
}

IppMessage NewRequest(ipp_op_t operation) {
    return IppMessage(LoadCups().ippNewRequest(operation));
}

std::string Encoded(ipp_t* message) {
    const Cups& cups = LoadCups();
    std::string bytes;
    cups.ippSetState(message, IPP_STATE_IDLE);
    cups.ippWriteIO(&bytes, Append, 1, nullptr, message);
    return bytes;
}

IppMessage Decoded(std::string_view bytes) {
    const Cups& cups = LoadCups();
    IppMessage message(cups.ippNew());
    if (cups.ippReadIO(&bytes, Take, 1, nullptr, message.get()) != IPP_STATE_DATA) {
        return nullptr;
    }
    return message;
}

CupsOptions::CupsOptions(const JobOptions& options) {
    const Cups& cups = LoadCups();
    for (const auto& [name, value] : options) {
        count_ = cups.cupsAddOption(name.c_str(), value.c_str(), count_, &options_);
    }
}

CupsOptions::~CupsOptions() {
    if (options_ != nullptr) {
        LoadCups().cupsFreeOptions(count_, options_);
    }
}

void CupsOptions::Parse(const std::string& text) {
    count_ = LoadCups().cupsParseOptions(text.c_str(), count_, &options_);
}

void CupsOptions::Add(const std::string& name, const std::string& value) {
    count_ = LoadCups().cupsAddOption(name.c_str(), value.c_str(), count_, &options_);
}

JobOptions CupsOptions::Values() const {
    JobOptions values;
    for (int i = 0; i < count_; ++i) {
        values.emplace_back(options_[i].name, options_[i].value);
    }
    return values;
}

void CupsOptions::EncodeAsJobAttributes(ipp_t* request) const {
    // Only the job group: the operation group would add a document-format of its own.
    LoadCups().cupsEncodeOptions2(request, count_, options_, IPP_TAG_JOB);
}

}  // namespace zybra::ipp
