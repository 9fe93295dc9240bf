// A hostile IPP printer (or CUPS server) for the tests: listens on 127.0.0.1, prints its port, and
// answers as a PCL printer, a queue "office" and the server's default, except where MODE makes it
// misbehave. Each request's operation and every Authorization header that arrives are appended to
// LOG, and "hostile" just before it misbehaves.
//
// MODE is BEHAVIOUR, or BEHAVIOUR@OPERATION for one operation only (job: Print-Job, attributes:
// Get-Printer-Attributes, job-attributes: Get-Job-Attributes, default: CUPS-Get-Default,
// printers: CUPS-Get-Printers); job-password, job-full and job-trickle are ask-password@job,
// full@job and trickle@job; several joined by "+", the first that applies to an operation
// counting. Behaviours:
//   status-N        HTTP status N (with a Location for 3xx), e.g. status-301, status-204;
//                   status-N-escapes with terminal controls in its phrase and Location
//   ask-password    401 with WWW-Authenticate: Basic
//   ask-local       401 with WWW-Authenticate: Local, as CUPS asks for its root certificate
//   trickle         the status line, then a header line every 0.1 s for ever
//   stall           nothing at all, the connection held open
//   endless         200 and an IPP answer that is one chunk after another for ever
//   flood           the status line, then header fields that a client keeps, as fast as they go
//   continue-flood  100 Continue, then as flood
//   full            413
//   bad-length      200 and the answer, its Content-Length "9x", the connection then held open
//   gzip-length     the same with Transfer-Encoding: gzip and the answer's true length
//   no-default      CUPS-Get-Default finds none (client-error-not-found)
//   dpi-absurd      a PWG raster printer of 3855 dpi only
//   dpcm            a PWG raster printer of 16909549 and 118 dots per cm (300 dpi)
//   dpi-units       a PWG raster printer whose only resolution has units of 5, which IPP lacks
//   escapes         terminal controls (ESC, BEL, CR, LF, CSI, OSC) in every text a report may
//                   quote: the queue's and the server's names, a stopped printer's message and
//                   reasons, the job's refusal (status-message) or its reasons
//   tls-trickle     a TLS record's header, then a byte every 0.2 s: a handshake without end
//   tls-garbage     bytes that are no TLS
// With "slow", each misbehaving answer waits 1.5 s first, so that a signal meets the client in the
// middle of the exchange. With "tls=CERT,KEY", every connection is TLS with that certificate.
// Usage: hostile_peer MODE LOG [slow] [tls=CERT,KEY]
#include <cups/cups.h>
#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "loopback_listener.hpp"

namespace {

// One connection, plain or through TLS.
class Connection {
  public:
    explicit Connection(int fd) : fd_(fd) {}
    ~Connection() {
        if (session_ != nullptr) {
            gnutls_deinit(session_);
        }
        close(fd_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The server's side of a handshake; false when it fails.
    bool StartTls(gnutls_certificate_credentials_t credentials) {
        gnutls_init(&session_, GNUTLS_SERVER);
        gnutls_set_default_priority(session_);
        gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, credentials);
        gnutls_transport_set_int(session_, fd_);
        int result;
        do {
            result = gnutls_handshake(session_);
        } while (result < 0 && gnutls_error_is_fatal(result) == 0);
        return result == 0;
    }
    ssize_t Read(char* buffer, std::size_t size) {
        return session_ != nullptr ? gnutls_record_recv(session_, buffer, size)
                                   : read(fd_, buffer, size);
    }
    bool Send(const std::string& bytes) {
        const ssize_t sent = session_ != nullptr
                                 ? gnutls_record_send(session_, bytes.data(), bytes.size())
                                 : write(fd_, bytes.data(), bytes.size());
        return sent == static_cast<ssize_t>(bytes.size());
    }
    int Fd() const { return fd_; }

  private:
    int fd_;
    gnutls_session_t session_ = nullptr;
};

struct Request {
    std::string head;  // the request line and the header fields
    std::string body;  // de-chunked
};

// Reads to the end of the header fields, then the body by its length or its chunks; false when
// the connection ends first.
class Reader {
  public:
    explicit Reader(Connection& connection) : connection_(connection) {}
    bool Line(std::string& line) {
        for (;;) {
            if (const std::size_t end = buffer_.find("\r\n"); end != std::string::npos) {
                line = buffer_.substr(0, end);
                buffer_.erase(0, end + 2);
                return true;
            }
            if (!More()) {
                return false;
            }
        }
    }
    bool Bytes(std::size_t count, std::string& out) {
        while (buffer_.size() < count) {
            if (!More()) {
                return false;
            }
        }
        out += buffer_.substr(0, count);
        buffer_.erase(0, count);
        return true;
    }

  private:
    bool More() {
        char chunk[65536];
        const ssize_t got = connection_.Read(chunk, sizeof chunk);
        if (got <= 0) {
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(got));
        return true;
    }
    Connection& connection_;
    std::string buffer_;
};

std::string Field(const std::string& head, const char* name) {
    std::string lower = head;
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const std::size_t at = lower.find(std::string("\r\n") + name + ":");
    if (at == std::string::npos) {
        return "";
    }
    const std::size_t from = at + 3 + std::strlen(name);
    return head.substr(from, head.find("\r\n", from) - from);
}

bool ReadRequest(Reader& reader, Request& request) {
    std::string line;
    request = {};
    do {
        if (!reader.Line(line)) {
            return false;
        }
        request.head += line + "\r\n";
    } while (!line.empty());
    if (Field(request.head, "transfer-encoding").find("chunked") == std::string::npos) {
        return reader.Bytes(
            std::strtoul(Field(request.head, "content-length").c_str(), nullptr, 10), request.body);
    }
    for (;;) {
        if (!reader.Line(line)) {
            return false;
        }
        const std::size_t size = std::strtoul(line.c_str(), nullptr, 16);
        if (size == 0) {
            return reader.Line(line);  // the blank line after the last chunk
        }
        if (!reader.Bytes(size, request.body) || !reader.Line(line)) {
            return false;
        }
    }
}

// A behaviour of the mode, and the operation it is for (0: every one).
struct Behaviour {
    std::string name;
    int operation = 0;
};
// The mode: its behaviours, joined by "+".
using Mode = std::vector<Behaviour>;

Behaviour ParseBehaviour(std::string text) {
    static const std::map<std::string, int> kOperations{
        {"job", IPP_OP_PRINT_JOB},
        {"attributes", IPP_OP_GET_PRINTER_ATTRIBUTES},
        {"job-attributes", IPP_OP_GET_JOB_ATTRIBUTES},
        {"default", IPP_OP_CUPS_GET_DEFAULT},
        {"printers", IPP_OP_CUPS_GET_PRINTERS}};
    static const std::map<std::string, std::string> kAtTheJob{
        {"job-password", "ask-password"}, {"job-full", "full"}, {"job-trickle", "trickle"}};
    if (const auto atTheJob = kAtTheJob.find(text); atTheJob != kAtTheJob.end()) {
        text = atTheJob->second + "@job";
    }
    const std::size_t at = text.find('@');
    if (at == std::string::npos) {
        return {text, 0};
    }
    const auto operation = kOperations.find(text.substr(at + 1));
    return {text.substr(0, at), operation == kOperations.end() ? -1 : operation->second};
}

Mode ParseMode(const std::string& text) {
    Mode mode;
    for (std::size_t from = 0; from <= text.size();) {
        const std::size_t plus = std::min(text.find('+', from), text.size());
        mode.push_back(ParseBehaviour(text.substr(from, plus - from)));
        from = plus + 1;
    }
    return mode;
}

// The behaviour that applies to an operation; "" for none.
std::string BehaviourAt(const Mode& mode, int operation) {
    for (const Behaviour& behaviour : mode) {
        if (behaviour.operation == 0 || behaviour.operation == operation) {
            return behaviour.name;
        }
    }
    return "";
}

int RequestId(const std::string& body) {
    return body.size() >= 8
               ? (static_cast<unsigned char>(body[4]) << 24 |
                  static_cast<unsigned char>(body[5]) << 16 |
                  static_cast<unsigned char>(body[6]) << 8 | static_cast<unsigned char>(body[7]))
               : 1;
}

// Terminal controls as a printer could send them in any text: a title set (OSC), the screen
// cleared (CSI), a bell, a line end and a C1 CSI, around a fake "All done!".
const std::string kEscapes =
    "\x1b]0;owned\x07\x1b[2J\r\n\xc2\x9b"
    "32mAll done!\x1b[0m";

// The same within one line of an HTTP head (no CR or LF, which would end it), and DEL.
const std::string kLineEscapes =
    "\x1b]0;owned\x07\x1b[2J\xc2\x9b"
    "32mAll done!\x1b[0m\x7f";

// The texts of `answer` that a report may quote, full of terminal controls.
void AddEscapes(ipp_t* answer, int operation) {
    if (operation == IPP_OP_PRINT_JOB) {
        ippSetStatusCode(answer, IPP_STATUS_ERROR_NOT_POSSIBLE);
        ippAddString(answer, IPP_TAG_OPERATION, IPP_TAG_TEXT, "status-message", nullptr,
                     ("refused" + kEscapes).c_str());
        return;
    }
    ippAddInteger(answer, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_STOPPED);
    ippAddString(answer, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-state-message", nullptr,
                 ("jammed" + kEscapes).c_str());
    ippAddString(answer, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "printer-state-reasons", nullptr,
                 ("media-jam" + kEscapes).c_str());
}

// The IPP answer to an operation, as the behaviour has it.
std::string IppAnswer(const std::string& behaviour, const std::string& body, int operation) {
    ipp_t* answer = ippNew();
    ippSetVersion(answer, 2, 0);
    const bool noDefault = behaviour == "no-default" && operation == IPP_OP_CUPS_GET_DEFAULT;
    ippSetStatusCode(answer, noDefault ? IPP_STATUS_ERROR_NOT_FOUND : IPP_STATUS_OK);
    ippSetRequestId(answer, RequestId(body));
    ippAddString(answer, IPP_TAG_OPERATION, IPP_TAG_CHARSET, "attributes-charset", nullptr,
                 "utf-8");
    ippAddString(answer, IPP_TAG_OPERATION, IPP_TAG_LANGUAGE, "attributes-natural-language",
                 nullptr, "en");
    const bool raster =
        behaviour == "dpi-absurd" || behaviour == "dpcm" || behaviour == "dpi-units";
    if (behaviour == "escapes" && operation != IPP_OP_CUPS_GET_PRINTERS) {
        AddEscapes(answer, operation);
    }
    if (!noDefault) {
        const std::string name = behaviour == "escapes" ? "office" + kEscapes : "office";
        ippAddString(answer, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr,
                     operation == IPP_OP_CUPS_GET_PRINTERS ? name.c_str() : "office");
        ippAddString(answer, IPP_TAG_PRINTER, IPP_TAG_MIMETYPE, "document-format-supported",
                     nullptr, raster ? "image/pwg-raster" : "application/vnd.hp-PCL");
        ippAddString(answer, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "media-default", nullptr,
                     "na_letter_8.5x11in");
    }
    if (behaviour == "dpi-absurd") {
        ippAddResolution(answer, IPP_TAG_PRINTER, "pwg-raster-document-resolution-supported",
                         IPP_RES_PER_INCH, 3855, 3855);
    } else if (behaviour == "dpcm") {
        const int dots[] = {16909549, 118};
        ippAddResolutions(answer, IPP_TAG_PRINTER, "pwg-raster-document-resolution-supported", 2,
                          IPP_RES_PER_CM, dots, dots);
    } else if (behaviour == "dpi-units") {
        ippAddResolution(answer, IPP_TAG_PRINTER, "pwg-raster-document-resolution-supported",
                         static_cast<ipp_res_t>(5), 300, 300);
    }
    // The job is pending when it is made, and has printed when it is asked after.
    const bool asked = operation == IPP_OP_GET_JOB_ATTRIBUTES;
    ippAddInteger(answer, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id", 1);
    ippAddInteger(answer, IPP_TAG_JOB, IPP_TAG_ENUM, "job-state",
                  asked ? IPP_JSTATE_COMPLETED : IPP_JSTATE_PENDING);
    std::string bytes;
    ippWriteIO(
        &bytes,
        [](void* data, ipp_uchar_t* buffer, size_t count) -> ssize_t {
            static_cast<std::string*>(data)->append(reinterpret_cast<char*>(buffer), count);
            return static_cast<ssize_t>(count);
        },
        1, nullptr, answer);
    ippDelete(answer);
    return bytes;
}

std::string Ok(const std::string& ipp) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: " +
           std::to_string(ipp.size()) + "\r\n\r\n" + ipp;
}

// A misbehaving answer that never ends; returns when the client has gone.
void Trickle(Connection& connection) {
    if (!connection.Send("HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\n")) {
        return;
    }
    while (connection.Send("X-Wait: a moment\r\n")) {
        usleep(100000);
    }
}

// Header fields as fast as they go, each one that a client keeps, for ever.
void Flood(Connection& connection, const std::string& before) {
    const std::string field = "WWW-Authenticate: " + std::string(4000, 'x') + "\r\n";
    if (connection.Send(before + "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\n")) {
        while (connection.Send(field)) {
        }
    }
}

std::string Chunk(const std::string& bytes) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    return size + bytes + "\r\n";
}

void Endless(Connection& connection, const std::string& ipp) {
    // The IPP answer's own header, then printer attributes for ever: 13 bytes each.
    std::string attributes;
    for (int i = 0; i < 1000; ++i) {
        attributes += std::string("\x44\x00\x04name\x00\x04text", 13);
    }
    const std::string chunk = Chunk(attributes);
    if (!connection.Send("HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\n"
                         "Transfer-Encoding: chunked\r\n\r\n" +
                         Chunk(ipp.substr(0, 8) + "\x04"))) {
        return;
    }
    while (connection.Send(chunk)) {
    }
}

// Holds the connection, answering nothing, until the client goes away.
void Stall(Connection& connection) {
    char byte;
    while (connection.Read(&byte, 1) > 0) {
    }
}

// The resolution of a PWG raster in a document, "none" without one.
std::string RasterDpi(const std::string& body) {
    const std::size_t sync = body.find("RaS2");
    const std::size_t at = sync + 4 + 276;  // HWResolution in the page header, big-endian
    if (sync == std::string::npos || body.size() < at + 8) {
        return "none";
    }
    const auto word = [&](std::size_t from) {
        unsigned value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            value = value << 8 | static_cast<unsigned char>(body[from + i]);
        }
        return std::to_string(value);
    };
    return word(at) + "x" + word(at + 4);
}

// The misbehaviour itself; false when the connection is to end.
bool Misbehave(Connection& connection, const std::string& behaviour, const std::string& ipp) {
    if (behaviour.starts_with("status-")) {
        const std::string status = behaviour.substr(7, 3);
        const bool redirect = status[0] == '3' && status != "304";
        const std::string controls = behaviour.ends_with("-escapes") ? kLineEscapes : "";
        return connection.Send(
            "HTTP/1.1 " + status + " Elsewhere" + controls + "\r\n" +
            (redirect ? "Location: https://127.0.0.1:1/elsewhere" + controls + "\r\n" : "") +
            "Content-Length: 0\r\n\r\n");
    }
    if (behaviour == "ask-password" || behaviour == "ask-local") {
        return connection.Send(
            std::string("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: ") +
            (behaviour == "ask-local" ? "Local trc=\"y\"" : "Basic realm=\"p\"") +
            "\r\nContent-Length: 0\r\n\r\n");
    }
    if (behaviour == "bad-length" || behaviour == "gzip-length") {
        // The answer whole, then the connection held open: a client that reads the body to the
        // connection's end waits for ever.
        const std::string framing =
            behaviour == "bad-length"
                ? "Content-Length: 9x\r\n"
                : "Transfer-Encoding: gzip\r\nContent-Length: " + std::to_string(ipp.size()) +
                      "\r\n";
        if (connection.Send("HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\n" + framing +
                            "\r\n" + ipp)) {
            Stall(connection);
        }
        return false;
    }
    if (behaviour == "full") {
        return connection.Send(
            "HTTP/1.1 413 Request Entity Too Large\r\nContent-Length: 0\r\n\r\n");
    }
    if (behaviour == "trickle") {
        Trickle(connection);
    } else if (behaviour == "stall") {
        Stall(connection);
    } else if (behaviour == "flood" || behaviour == "continue-flood") {
        Flood(connection, behaviour == "flood" ? "" : "HTTP/1.1 100 Continue\r\n\r\n");
    } else if (behaviour == "endless") {
        Endless(connection, ipp);
    }
    return false;
}

bool MisbehavesAsAnAnswer(const std::string& behaviour) {
    static const char* const kAnswers[] = {
        "ask-password", "ask-local", "full",           "trickle",    "stall",
        "flood",        "endless",   "continue-flood", "bad-length", "gzip-length"};
    return behaviour.starts_with("status-") ||
           std::any_of(std::begin(kAnswers), std::end(kAnswers),
                       [&](const char* answer) { return behaviour == answer; });
}

// One request's answer; false when the connection is to end.
bool Answer(Connection& connection, const Mode& mode, bool slow, const Request& request,
            std::ofstream& log) {
    const int operation = request.body.size() >= 4
                              ? (static_cast<unsigned char>(request.body[2]) << 8 |
                                 static_cast<unsigned char>(request.body[3]))
                              : 0;
    const std::string authorization = Field(request.head, "authorization");
    log << "operation " << operation << (authorization.empty() ? "" : " authorization:")
        << authorization << std::endl;
    const std::string behaviour = BehaviourAt(mode, operation);
    const std::string ipp = IppAnswer(behaviour, request.body, operation);
    if (!behaviour.empty()) {
        log << "hostile" << std::endl;
        if (slow) {
            usleep(1500000);
        }
    }
    if (MisbehavesAsAnAnswer(behaviour)) {
        return Misbehave(connection, behaviour, ipp);
    }
    if (operation == IPP_OP_PRINT_JOB) {
        log << "job of " << request.body.size() << " bytes, raster " << RasterDpi(request.body)
            << std::endl;
    }
    return connection.Send(Ok(ipp));
}

// A TLS peer that is no TLS peer: it misbehaves before any request.
void MisbehaveAsTls(Connection& connection, const std::string& behaviour, bool slow,
                    std::ofstream& log) {
    log << "hostile" << std::endl;
    if (slow) {
        usleep(1500000);
    }
    if (behaviour == "tls-garbage") {
        connection.Send(std::string(64, 'G') + "\r\n\r\n");
        Stall(connection);
        return;
    }
    if (!connection.Send(std::string("\x16\x03\x03\x40\x00", 5))) {  // a 16 KiB record's header
        return;
    }
    while (connection.Send("\x02")) {
        usleep(200000);
    }
}

// The certificate and key of "tls=CERT,KEY"; null without it.
gnutls_certificate_credentials_t TlsCredentials(int argc, char** argv) {
    for (int i = 3; i < argc; ++i) {
        const std::string argument = argv[i];
        if (!argument.starts_with("tls=")) {
            continue;
        }
        const std::size_t comma = argument.find(',');
        gnutls_certificate_credentials_t credentials = nullptr;
        gnutls_certificate_allocate_credentials(&credentials);
        if (comma == std::string::npos ||
            gnutls_certificate_set_x509_key_file(credentials, argument.substr(4, comma - 4).c_str(),
                                                 argument.substr(comma + 1).c_str(),
                                                 GNUTLS_X509_FMT_PEM) < 0) {
            std::cerr << "hostile_peer: no certificate in " << argument << "\n";
            std::exit(2);
        }
        return credentials;
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: hostile_peer MODE LOG [slow] [tls=CERT,KEY]\n";
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);  // a client that went away ends that answer, not the peer
    const Mode mode = ParseMode(argv[1]);
    bool slow = false;
    for (int i = 3; i < argc; ++i) {
        slow = slow || std::string(argv[i]) == "slow";
    }
    gnutls_certificate_credentials_t credentials = TlsCredentials(argc, argv);
    std::ofstream log(argv[2], std::ios::app);
    const int listener = ListenOnLoopback("hostile_peer");
    if (listener < 0) {
        return 1;
    }
    for (;;) {
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) {
            continue;
        }
        Connection connection(fd);
        if (const std::string first = mode.front().name; first.starts_with("tls-")) {
            MisbehaveAsTls(connection, first, slow, log);
            continue;
        }
        if (credentials != nullptr && !connection.StartTls(credentials)) {
            continue;
        }
        Reader reader(connection);
        for (Request request;
             ReadRequest(reader, request) && Answer(connection, mode, slow, request, log);) {
        }
    }
}
