// A misbehaving IPP printer for the tests: listens on 127.0.0.1, prints its port, and answers
// Get-Printer-Attributes as a PCL printer; what it does with a Print-Job depends on MODE:
//   hang-up        takes the first 1024 bytes of the document, then resets the connection
//   refuse STATUS  takes the document and answers with that IPP status
//                  (e.g. client-error-document-format-not-supported)
//   abort          takes the document and answers successful-ok with the job already aborted
//   not-ipp        answers every request with a web page instead
// and, once it has taken the job (job 7), how the job and the printer go on as they are asked
// after (Get-Job-Attributes, Get-Printer-Attributes):
//   print          processing ("Printing page 1.") for two looks, then completed
//   stop-job       the job stopped          cancel       the job cancelled at the printer
//   media-empty    the job processing on a printer stopped for media-empty-error
//   report-only    a printer stopped with only media-low-report, which informs
//   hold           the job held until night
//   stall          the job processing with the same message for ever
//   forget         processing for one look, then client-error-not-found: it keeps no history
//   refuse-looks   Get-Job-Attributes refused with server-error-operation-not-supported
//   unlisted       operations-supported without Get-Job-Attributes, the job processing for ever
//   busy           server-error-busy for two looks, then completed
//   always-busy    server-error-busy at every look
//   close-once     processing, the connection closed unanswered at the second look, then
//                  completed
//   close-twice    so at the second and third looks (a new connection too)
//   restart        so at the second look, and then it takes no connection for a second (it
//                  restarts: connections are refused), then completed
//   other-job      an answer about job 8, completed
//   job-id VALUE   the job's number given as VALUE ("seven" as text, "0", "-1"), then completed
//   slow-print     processing for 5 seconds from the Print-Job, its message changing each
//                  second, then completed
// Each connection it takes is a line "ipp_peer: connection" on standard error, each request
// "ipp_peer: operation N".
// Usage: ipp_peer MODE [STATUS|VALUE]
#include <cups/cups.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "loopback_listener.hpp"

namespace {

struct Mode {
    std::string name;
    ipp_status_t refusal = IPP_STATUS_OK;
    std::string jobId = "7";  // as the answers give it
};

constexpr int kJobId = 7;
int gLooks = 0;  // Get-Job-Attributes answered so far
std::string gJobId = "7";
std::chrono::steady_clock::time_point gJobMade;

void AddJobId(ipp_t* response) {
    char* end = nullptr;
    const long id = std::strtol(gJobId.c_str(), &end, 10);
    if (*end != '\0' || gJobId.empty()) {
        ippAddString(response, IPP_TAG_JOB, IPP_TAG_TEXT, "job-id", nullptr, gJobId.c_str());
    } else {
        ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id", static_cast<int>(id));
    }
}

void AddJobState(ipp_t* response, ipp_jstate_t state, const char* reason, const char* message) {
    AddJobId(response);
    ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_ENUM, "job-state", state);
    ippAddString(response, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-state-reasons", nullptr, reason);
    if (message != nullptr) {
        ippAddString(response, IPP_TAG_JOB, IPP_TAG_TEXT, "job-state-message", nullptr, message);
    }
}

void AddCompleted(ipp_t* response) {
    AddJobState(response, IPP_JSTATE_COMPLETED, "job-completed-successfully", nullptr);
}

// Whether this look goes unanswered, the connection closed, as MODE has it.
bool ClosesAtLook(const std::string& mode) {
    return ((mode == "close-once" || mode == "restart") && gLooks == 2) ||
           (mode == "close-twice" && (gLooks == 2 || gLooks == 3));
}

// How the job stands at this look, as MODE has it go on.
void AddJobLook(ipp_t* response, const std::string& mode) {
    if (mode == "forget" && gLooks > 1) {
        ippSetStatusCode(response, IPP_STATUS_ERROR_NOT_FOUND);
    } else if (mode == "refuse-looks") {
        ippSetStatusCode(response, IPP_STATUS_ERROR_OPERATION_NOT_SUPPORTED);
    } else if ((mode == "busy" && gLooks <= 2) || mode == "always-busy") {
        ippSetStatusCode(response, IPP_STATUS_ERROR_BUSY);
    } else if (mode == "busy" || mode == "job-id" ||
               ((mode == "close-once" || mode == "close-twice" || mode == "restart") &&
                gLooks > 1)) {
        AddCompleted(response);
    } else if (mode == "other-job") {
        ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id", kJobId + 1);
        ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_ENUM, "job-state", IPP_JSTATE_COMPLETED);
    } else if (mode == "slow-print") {
        const auto taken = std::chrono::steady_clock::now() - gJobMade;
        const long second = std::chrono::duration_cast<std::chrono::seconds>(taken).count();
        if (taken >= std::chrono::seconds(5)) {
            AddCompleted(response);
        } else {
            const std::string message = "Printing, " + std::to_string(second) + " s.";
            AddJobState(response, IPP_JSTATE_PROCESSING, "job-printing", message.c_str());
        }
    } else if (mode == "print") {
        const bool done = gLooks > 2;
        AddJobState(response, done ? IPP_JSTATE_COMPLETED : IPP_JSTATE_PROCESSING,
                    done ? "job-completed-successfully" : "job-printing",
                    done ? nullptr : "Printing page 1.");
    } else if (mode == "stop-job") {
        AddJobState(response, IPP_JSTATE_STOPPED, "job-stopped", "Paper jam");
    } else if (mode == "cancel") {
        AddJobState(response, IPP_JSTATE_CANCELED, "job-canceled-at-device", nullptr);
    } else if (mode == "hold") {
        AddJobState(response, IPP_JSTATE_HELD, "job-hold-until-specified", nullptr);
        ippAddString(response, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-hold-until", nullptr, "night");
    } else {  // stall, media-empty, report-only, unlisted; the first look of forget, close-*,
              // restart
        AddJobState(response, IPP_JSTATE_PROCESSING, "job-printing", "Printing page 1.");
    }
}

// How the printer stands, as MODE has it.
void AddPrinterState(ipp_t* response, const std::string& mode) {
    const bool stopped = mode == "media-empty" || mode == "report-only";
    ippAddInteger(response, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state",
                  stopped ? IPP_PSTATE_STOPPED : IPP_PSTATE_PROCESSING);
    ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "printer-state-reasons", nullptr,
                 mode == "media-empty" ? "media-empty-error"
                 : stopped             ? "media-low-report"
                                       : "none");
    if (mode == "media-empty") {
        ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-state-message", nullptr,
                     "Load paper in tray 1");
    }
}

void Send(http_t* http, http_status_t status, const char* type, const std::string& body) {
    httpClearFields(http);
    httpSetField(http, HTTP_FIELD_CONTENT_TYPE, type);
    httpSetLength(http, body.size());
    if (httpWriteResponse(http, status) == 0 && !body.empty()) {
        httpWrite2(http, body.data(), body.size());
    }
    httpFlushWrite(http);
}

void SendIpp(http_t* http, ipp_t* response) {
    httpClearFields(http);
    httpSetField(http, HTTP_FIELD_CONTENT_TYPE, "application/ipp");
    httpSetLength(http, ippLength(response));
    if (httpWriteResponse(http, HTTP_STATUS_OK) == 0) {
        ippWrite(http, response);
    }
    httpFlushWrite(http);
}

// Reads up to `limit` bytes of the document (all when negative); the bytes read.
long TakeDocument(http_t* http, long limit) {
    long total = 0;
    char buffer[4096];
    while (limit < 0 || total < limit) {
        const ssize_t got = httpRead2(http, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        total += got;
    }
    return total;
}

void HangUp(http_t* http) {
    const linger abort{1, 0};  // close with a reset
    setsockopt(httpGetFd(http), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    shutdown(httpGetFd(http), SHUT_RDWR);
}

// One request; false when the connection is over.
bool Serve(http_t* http, const Mode& mode) {
    char uri[1024];
    while (httpReadRequest(http, uri, sizeof uri) == HTTP_STATE_WAITING) {
        if (!httpWait(http, 30000)) {
            return false;
        }
    }
    if (httpGetState(http) != HTTP_STATE_POST) {
        return false;
    }
    http_status_t status;
    while ((status = httpUpdate(http)) == HTTP_STATUS_CONTINUE) {
    }
    if (status != HTTP_STATUS_OK) {
        return false;
    }
    if (mode.name == "not-ipp") {
        TakeDocument(http, -1);
        Send(http, HTTP_STATUS_OK, "text/html", "<html><body>A web page</body></html>\n");
        return true;
    }
    if (httpGetExpect(http) == HTTP_STATUS_CONTINUE) {
        httpWriteResponse(http, HTTP_STATUS_CONTINUE);
    }
    ipp_t* request = ippNew();
    if (ippRead(http, request) != IPP_STATE_DATA) {
        ippDelete(request);
        return false;
    }
    ipp_t* response = ippNewResponse(request);
    const ipp_op_t operation = ippGetOperation(request);
    ippDelete(request);
    std::cerr << "ipp_peer: operation " << operation << std::endl;
    gLooks += operation == IPP_OP_GET_JOB_ATTRIBUTES ? 1 : 0;
    if (operation == IPP_OP_GET_JOB_ATTRIBUTES && ClosesAtLook(mode.name)) {
        ippDelete(response);
        return false;
    }
    if (operation == IPP_OP_GET_PRINTER_ATTRIBUTES) {
        ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_MIMETYPE, "document-format-supported",
                     nullptr, "application/vnd.hp-PCL");
        ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "media-default", nullptr,
                     "na_letter_8.5x11in");
        AddPrinterState(response, mode.name);
        if (mode.name == "unlisted") {
            const int operations[] = {IPP_OP_PRINT_JOB, IPP_OP_GET_PRINTER_ATTRIBUTES};
            ippAddIntegers(response, IPP_TAG_PRINTER, IPP_TAG_ENUM, "operations-supported", 2,
                           operations);
        }
    } else if (operation == IPP_OP_GET_JOB_ATTRIBUTES) {
        AddJobLook(response, mode.name);
    } else if (operation == IPP_OP_PRINT_JOB && mode.name == "hang-up") {
        std::cerr << "ipp_peer: took " << TakeDocument(http, 1024) << " bytes, hanging up\n";
        ippDelete(response);
        HangUp(http);
        return false;
    } else if (operation == IPP_OP_PRINT_JOB) {
        std::cerr << "ipp_peer: took " << TakeDocument(http, -1) << " bytes" << std::endl;
        gJobMade = std::chrono::steady_clock::now();
        ippSetStatusCode(response, mode.refusal);
        if (mode.name == "abort") {
            AddJobState(response, IPP_JSTATE_ABORTED, "document-format-error", nullptr);
        } else if (mode.refusal == IPP_STATUS_OK) {
            AddJobState(response, IPP_JSTATE_PENDING, "none", nullptr);
        }
    } else {
        ippSetStatusCode(response, IPP_STATUS_ERROR_OPERATION_NOT_SUPPORTED);
    }
    SendIpp(http, response);
    ippDelete(response);
    return true;
}

// The listener closed for a second, as a printer that restarts, and opened again on its port.
int Restarted(int listener) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    close(listener);
    sleep(1);
    const int again = socket(AF_INET, SOCK_STREAM, 0);
    const int reuse = 1;
    setsockopt(again, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    if (bind(again, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(again, 4) != 0) {
        std::perror("ipp_peer: listening again");
        std::exit(1);
    }
    return again;
}

}  // namespace

int main(int argc, char** argv) {
    Mode mode{argc > 1 ? argv[1] : ""};
    if (mode.name == "refuse" && argc > 2) {
        mode.refusal = ippErrorValue(argv[2]);
    } else if (mode.name == "job-id" && argc > 2) {
        gJobId = argv[2];
    } else if (mode.name.empty() || mode.name == "refuse" || mode.name == "job-id") {
        std::cerr << "usage: ipp_peer MODE [STATUS|VALUE]\n";
        return 2;
    }
    int listener = ListenOnLoopback("ipp_peer");
    if (listener < 0) {
        return 1;
    }
    // The connections it takes may then be in the way of listening again on the port (restart).
    const int reuse = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    for (;;) {
        http_t* http = httpAcceptConnection(listener, 1);
        if (http == nullptr) {
            continue;
        }
        std::cerr << "ipp_peer: connection" << std::endl;
        while (Serve(http, mode)) {
        }
        httpClose(http);
        if (mode.name == "restart" && gLooks == 2) {
            listener = Restarted(listener);
        }
    }
}
