// A misbehaving IPP printer for the tests: listens on 127.0.0.1, prints its port, and answers
// Get-Printer-Attributes as a PCL printer; what it does with a Print-Job depends on MODE:
//   hang-up        takes the first 1024 bytes of the document, then resets the connection
//   refuse STATUS  takes the document and answers with that IPP status
//                  (e.g. client-error-document-format-not-supported)
//   abort          takes the document and answers successful-ok with the job already aborted
//   not-ipp        answers every request with a web page instead
// Usage: ipp_peer MODE [STATUS]
#include <cups/cups.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "loopback_listener.hpp"

namespace {

struct Mode {
    std::string name;
    ipp_status_t refusal = IPP_STATUS_OK;
};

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
    if (operation == IPP_OP_GET_PRINTER_ATTRIBUTES) {
        ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_MIMETYPE, "document-format-supported",
                     nullptr, "application/vnd.hp-PCL");
        ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "media-default", nullptr,
                     "na_letter_8.5x11in");
    } else if (operation == IPP_OP_PRINT_JOB && mode.name == "hang-up") {
        std::cerr << "ipp_peer: took " << TakeDocument(http, 1024) << " bytes, hanging up\n";
        ippDelete(response);
        HangUp(http);
        return false;
    } else if (operation == IPP_OP_PRINT_JOB) {
        std::cerr << "ipp_peer: took " << TakeDocument(http, -1) << " bytes\n";
        ippSetStatusCode(response, mode.refusal);
        if (mode.name == "abort") {
            ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id", 1);
            ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_ENUM, "job-state", IPP_JSTATE_ABORTED);
            ippAddString(response, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-state-reasons", nullptr,
                         "document-format-error");
        }
    } else {
        ippSetStatusCode(response, IPP_STATUS_ERROR_OPERATION_NOT_SUPPORTED);
    }
    SendIpp(http, response);
    ippDelete(response);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Mode mode{argc > 1 ? argv[1] : ""};
    if (mode.name == "refuse" && argc > 2) {
        mode.refusal = ippErrorValue(argv[2]);
    } else if (mode.name != "hang-up" && mode.name != "abort" && mode.name != "not-ipp") {
        std::cerr << "usage: ipp_peer hang-up|refuse STATUS|abort|not-ipp\n";
        return 2;
    }
    const int listener = ListenOnLoopback("ipp_peer");
    if (listener < 0) {
        return 1;
    }
    for (;;) {
        http_t* http = httpAcceptConnection(listener, 1);
        if (http == nullptr) {
            continue;
        }
        while (Serve(http, mode)) {
        }
        httpClose(http);
    }
}
