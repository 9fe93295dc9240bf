// A hostile IPP printer (or CUPS server) for the tests: listens on 127.0.0.1, prints its port, and
// answers as a PCL printer, a queue "office" and the server's default, except where MODE makes it
// misbehave. Every Authorization header that arrives is appended to LOG, with each request's
// operation. Modes that misbehave at every request (at open):
//   status-N      HTTP status N (with a Location for 3xx), e.g. status-301, status-204
//   ask-password  401 with WWW-Authenticate: Basic
//   trickle       the status line, then a header line every 0.1 s for ever
//   endless       200 and an IPP answer that is one chunk after another for ever
//   flood         the status line, then header fields that a client keeps, as fast as they go
//   dpi-absurd    a PWG raster printer of 3855 dpi only
//   dpcm          a PWG raster printer of 16909549 and 118 dots per cm (300 dpi)
// and at the Print-Job only:
//   job-password  401        job-full  413        job-trickle  as trickle
// With "slow" after LOG, each misbehaving answer waits 1.5 s first, so that a signal meets the
// client in the middle of the exchange.
// Usage: hostile_peer MODE LOG [slow]
#include <cups/cups.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "loopback_listener.hpp"

namespace {

struct Request {
    std::string head;  // the request line and the header fields
    std::string body;  // de-chunked
};

// Reads to the end of the header fields, then the body by its length or its chunks; false when
// the connection ends first.
class Reader {
  public:
    explicit Reader(int fd) : fd_(fd) {}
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
        const ssize_t got = read(fd_, chunk, sizeof chunk);
        if (got <= 0) {
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(got));
        return true;
    }
    int fd_;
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

bool Send(int fd, const std::string& bytes) {
    return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// The IPP answer to an operation, as the mode has it.
std::string IppAnswer(const std::string& mode, const std::string& body, ipp_status_t status) {
    ipp_t* answer = ippNew();
    ippSetVersion(answer, 2, 0);
    ippSetStatusCode(answer, status);
    ippSetRequestId(answer, body.size() >= 8 ? (static_cast<unsigned char>(body[4]) << 24 |
                                                static_cast<unsigned char>(body[5]) << 16 |
                                                static_cast<unsigned char>(body[6]) << 8 |
                                                static_cast<unsigned char>(body[7]))
                                             : 1);
    ippAddString(answer, IPP_TAG_OPERATION, IPP_TAG_CHARSET, "attributes-charset", nullptr,
                 "utf-8");
    ippAddString(answer, IPP_TAG_OPERATION, IPP_TAG_LANGUAGE, "attributes-natural-language",
                 nullptr, "en");
    const bool raster = mode == "dpi-absurd" || mode == "dpcm";
    ippAddString(answer, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr, "office");
    ippAddString(answer, IPP_TAG_PRINTER, IPP_TAG_MIMETYPE, "document-format-supported", nullptr,
                 raster ? "image/pwg-raster" : "application/vnd.hp-PCL");
    ippAddString(answer, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "media-default", nullptr,
                 "na_letter_8.5x11in");
    if (mode == "dpi-absurd") {
        ippAddResolution(answer, IPP_TAG_PRINTER, "pwg-raster-document-resolution-supported",
                         IPP_RES_PER_INCH, 3855, 3855);
    } else if (mode == "dpcm") {
        const int dots[] = {16909549, 118};
        ippAddResolutions(answer, IPP_TAG_PRINTER, "pwg-raster-document-resolution-supported", 2,
                          IPP_RES_PER_CM, dots, dots);
    }
    // The job is pending when it is made, and has printed when it is asked after.
    const bool asked = body.size() >= 4 && body[2] == 0 && body[3] == IPP_OP_GET_JOB_ATTRIBUTES;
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
void Trickle(int fd) {
    if (!Send(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\n")) {
        return;
    }
    while (Send(fd, "X-Wait: a moment\r\n")) {
        usleep(100000);
    }
}

// Header fields as fast as they go, each one that a client keeps, for ever.
void Flood(int fd) {
    const std::string field = "WWW-Authenticate: " + std::string(4000, 'x') + "\r\n";
    if (Send(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\n")) {
        while (Send(fd, field)) {
        }
    }
}

std::string Chunk(const std::string& bytes) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    return size + bytes + "\r\n";
}

void Endless(int fd, const std::string& ipp) {
    // The IPP answer's own header, then printer attributes for ever: 13 bytes each.
    std::string attributes;
    for (int i = 0; i < 1000; ++i) {
        attributes += std::string("\x44\x00\x04name\x00\x04text", 13);
    }
    const std::string chunk = Chunk(attributes);
    if (!Send(fd,
              "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\n"
              "Transfer-Encoding: chunked\r\n\r\n" +
                  Chunk(ipp.substr(0, 8) + "\x04"))) {
        return;
    }
    while (Send(fd, chunk)) {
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

// One request's answer; false when the connection is to end.
bool Answer(int fd, const std::string& mode, bool slow, const Request& request,
            std::ofstream& log) {
    const int operation = request.body.size() >= 4
                              ? (static_cast<unsigned char>(request.body[2]) << 8 |
                                 static_cast<unsigned char>(request.body[3]))
                              : 0;
    const std::string authorization = Field(request.head, "authorization");
    log << "operation " << operation << (authorization.empty() ? "" : " authorization:")
        << authorization << std::endl;
    const bool job = operation == IPP_OP_PRINT_JOB;
    const std::string ipp = IppAnswer(mode, request.body, IPP_STATUS_OK);
    const bool hostileNow = !mode.starts_with("job-") || job;
    if (slow && hostileNow && mode != "dpcm") {
        usleep(1500000);
    }
    if (mode.starts_with("status-")) {
        const std::string status = mode.substr(7);
        const bool redirect = status[0] == '3' && status != "304";
        return Send(fd, "HTTP/1.1 " + status + " Elsewhere\r\n" +
                            (redirect ? "Location: https://127.0.0.1:1/elsewhere\r\n" : "") +
                            "Content-Length: 0\r\n\r\n");
    }
    if (mode == "ask-password" || (mode == "job-password" && job)) {
        return Send(fd,
                    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"printer\"\r\n"
                    "Content-Length: 0\r\n\r\n");
    }
    if (mode == "job-full" && job) {
        return Send(fd, "HTTP/1.1 413 Request Entity Too Large\r\nContent-Length: 0\r\n\r\n");
    }
    if (mode == "trickle" || (mode == "job-trickle" && job)) {
        Trickle(fd);
        return false;
    }
    if (mode == "flood") {
        Flood(fd);
        return false;
    }
    if (mode == "endless") {
        Endless(fd, ipp);
        return false;
    }
    if (job) {
        log << "job of " << request.body.size() << " bytes, raster " << RasterDpi(request.body)
            << std::endl;
    }
    return Send(fd, Ok(ipp));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: hostile_peer MODE LOG\n";
        return 2;
    }
    const std::string mode = argv[1];
    const bool slow = argc > 3 && std::string(argv[3]) == "slow";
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
        Reader reader(fd);
        for (Request request;
             ReadRequest(reader, request) && Answer(fd, mode, slow, request, log);) {
        }
        close(fd);
    }
}
