/*
 * Builds IPP requests for printers and the local CUPS server, sends them through the exchange and
 * session layers, and turns the answers into plain structures or run-time errors. An address or
 * queue name first becomes a target that holds a printer URI and a matching resource path, and the
 * requests for a printer, queue or job are built from that. One-off queries check the status
 * before they read attributes, while the session queries hand back the raw answer. A print job has
 * two steps: StartJob opens the upload, and Finish reads the answer and decides whether the job
 * was really taken.
 */
#include "ipp/ipp_client.hpp"

#include <cstring>

#include "base/text.hpp"

namespace zybra::ipp {

namespace {

// A job that is over before it was printed, with the run-time error it is.
struct EndedJob {
    ipp_jstate_t state;
    int error;
};
// clang-format off
constexpr EndedJob kEndedJobs[] = {
    {IPP_JSTATE_STOPPED, kDeviceNotReady},  // the printer stopped it: off line, jammed, out of paper
    {IPP_JSTATE_CANCELED, kWriteFault},     // cancelled by the printer or someone else
    {IPP_JSTATE_ABORTED, kWriteFault},      // the printer could not print the document
};
// clang-format on

// The local CUPS server's own name for itself in printer URIs.
constexpr const char* kCupsHost = "localhost";

// The printer-uri of a request to the local CUPS server itself, as libcups sends it.
constexpr const char* kLocalServerUri = "ipp://localhost/";

// A job-id as an answer gave it, for a report: "none", "-1", "text 'seven'".
std::string JobIdText(ipp_t* response) {
    const Cups& cups = LoadCups();
    // IPP_TAG_ZERO matches a value of whatever type, so a job-id sent as text is found and can be
    // quoted in the report instead of passing for a missing one.
    ipp_attribute_t* id = cups.ippFindAttribute(response, "job-id", IPP_TAG_ZERO);
    if (id == nullptr || cups.ippGetCount(id) < 1) {
        return "none";
    }
    // Several integers show the first only: 7 and 8 give "7 and more". A type that is neither
    // integer nor string ends below as "of another type", since ippGetString returns null for it.
    if (cups.ippGetValueTag(id) == IPP_TAG_INTEGER) {
        return std::to_string(cups.ippGetInteger(id, 0)) +
               (cups.ippGetCount(id) > 1 ? " and more" : "");
    }
    const char* text = cups.ippGetString(id, 0, nullptr);
    return text == nullptr ? "of another type" : "text '" + std::string(text) + "'";
}

void AskFor(ipp_t* request, const std::vector<const char*>& wanted) {
    LoadCups().ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                             static_cast<int>(wanted.size()), nullptr, wanted.data());
}

// A URI as typed, with each octet that no URI may hold percent-encoded (a blank, a control, a
// byte past ASCII, a "%" that starts no escape); what it holds already is kept as it is.
std::string UriEncoded(std::string_view typed) {
    // These are printable ASCII characters that a URI may not hold, so the range test on the octet
    // would let them through.
    constexpr std::string_view kNever = "\"<>\\^`{|}";
    constexpr std::string_view kHex = "0123456789ABCDEFabcdef";
    std::string uri;
    for (std::size_t at = 0; at < typed.size(); ++at) {
        // The octet must be unsigned: where char is signed, a byte past ASCII would be negative
        // and match the control range by accident, not by rule.
        const auto octet = static_cast<unsigned char>(typed[at]);
        // A "%" counts as an escape only with two hex digits after it, so "a b%2Fc%zz" becomes
        // "a%20b%2Fc%25zz". One with fewer than two characters left is encoded too.
        const bool escape = typed[at] == '%' && at + 2 < typed.size() &&
                            kHex.find(typed[at + 1]) != std::string_view::npos &&
                            kHex.find(typed[at + 2]) != std::string_view::npos;
        const bool bad = octet <= 0x20 || octet >= 0x7f ||
                         kNever.find(typed[at]) != std::string_view::npos ||
                         (typed[at] == '%' && !escape);
        uri += bad ? PercentEncoded(typed.substr(at, 1), "") : std::string(1, typed[at]);
    }
    return uri;
}

// A URI's parts, as libcups separates them.
struct UriParts {
    http_uri_status_t status = HTTP_URI_STATUS_BAD_URI;
    char scheme[32] = "";
    char user[256] = "";
    char host[256] = "";
    int port = 0;
    char resource[1024] = "";
};

// The coding says which parts libcups decodes; the others stay as written. A part too long for its
// buffer gives a negative status, which callers see as below HTTP_URI_STATUS_OK.
UriParts SeparateUri(const std::string& uri, http_uri_coding_t coding) {
    UriParts parts;
    parts.status = LoadCups().httpSeparateURI(
        coding, uri.c_str(), parts.scheme, sizeof parts.scheme, parts.user, sizeof parts.user,
        parts.host, sizeof parts.host, &parts.port, parts.resource, sizeof parts.resource);
    return parts;
}

}  // namespace

PrinterAddress ParsePrinterUri(const std::string& typed) {
    const std::string uri = UriEncoded(typed);
    // The resource stays encoded, as the request line and the printer-uri carry it.
    const UriParts parts = SeparateUri(
        uri, static_cast<http_uri_coding_t>(HTTP_URI_CODING_USERNAME | HTTP_URI_CODING_HOSTNAME));
    const bool tls = std::strcmp(parts.scheme, "ipps") == 0;
    const bool ipp = tls || std::strcmp(parts.scheme, "ipp") == 0;
    // This test has to come before the general one: a bad port is also below HTTP_URI_STATUS_OK
    // and would otherwise be reported as "not a printer URI", without the hint about ports.
    if (parts.status == HTTP_URI_STATUS_BAD_PORT) {  // libcups takes 1 to 65535, in digits only
        throw RunTimeError(kDeviceUnavailable,
                           {.reason = "no such port", .hint = std::string(kPortHint)});
    }
    if (parts.status < HTTP_URI_STATUS_OK || !ipp || parts.host[0] == '\0') {
        throw RunTimeError(kDeviceUnavailable, {.reason = "not a printer URI"});
    }
    // libcups puts "user:password" together in this one part, so the single test catches a name
    // with or without a password. The report names the host only, which keeps the password out of
    // the message.
    if (parts.user[0] != '\0') {
        throw RunTimeError(
            kDeviceUnavailable,
            {.target = parts.host,
             .reason =
                 "a user name or password in the address, which would go out in every request",
             .hint = "Give the address without it; a printer that wants a password takes jobs "
                     "through a CUPS queue set up for it."});
    }
    return {{{parts.host, parts.port}, tls, false}, parts.resource, uri};
}

IppPeer CupsServer() {
    return {GivenClientSettings().server.endpoint, false, true};
}

IppTarget CupsQueueTarget(const std::string& name) {
    const Cups& cups = LoadCups();
    // The same path in the request line and the printer-uri, the name percent-encoded in it.
    const std::string resource = "/printers/" + PercentEncoded(name);
    char uri[1024];
    // The name is already encoded, so no coding is asked for here; a second pass would turn "%20"
    // into "%2520". The path goes in through "%s" because its percent signs would be read as
    // conversions if it were the format itself.
    cups.httpAssembleURIf(HTTP_URI_CODING_NONE, uri, sizeof uri, "ipp", nullptr, kCupsHost,
                          GivenClientSettings().server.endpoint.port, "%s", resource.c_str());
    return {uri, resource, name};
}

// Encodes each byte that is neither unreserved nor listed in plain. A "/" is encoded unless plain
// lists it, which keeps a queue name within one path segment: "Front Desk/2" gives
// "Front%20Desk%2F2". A "%" is encoded as well, so text must not be passed through twice.
std::string PercentEncoded(std::string_view text, std::string_view plain) {
    constexpr std::string_view kUnreserved =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
        const auto octet = static_cast<unsigned char>(c);
        if (kUnreserved.find(c) != std::string_view::npos ||
            (octet != 0 && plain.find(c) != std::string_view::npos)) {
            encoded += c;
        } else {
            // The high four bits give the first digit and the low four the second: "/" is 0x2F, so
            // 2 and 15 pick "2" and "F".
            encoded += {'%', kHex[octet >> 4], kHex[octet & 15]};
        }
    }
    return encoded;
}

// The peer and the target's name are kept beside the upload so that Finish can name them in its
// errors.
PrintJob::PrintJob(const IppPeer& peer, const IppTarget& target, ipp_t* request,
                   std::optional<std::size_t> length, std::chrono::milliseconds stall)
    : peer_(peer),
      targetName_(target.name),
      upload_(peer, target.resource, request, length, stall) {}

// A successful status alone does not prove that the job will print. The answer must also give a
// positive job-id, and its job-state must not be one of the ended ones. The order matters for the
// report: a refusal is told as such before the missing job-id it would usually entail.
CreatedJob PrintJob::Finish() {
    const IppMessage response = upload_.Finish();
    if (!Succeeded(response.get())) {
        ThrowRefusedStatus(peer_, response.get(), kWriteFault, targetName_);
    }
    const CreatedJob job = ReadCreatedJob(response.get());
    if (job.id <= 0) {
        throw RunTimeError(kDeviceUnavailable,
                           {.target = targetName_,
                            .reason = "a broken answer: the job has no number (job-id " +
                                      JobIdText(response.get()) + ")"});
    }
    // A printer may accept a job and report it aborted in the same answer, which is raised here as
    // an error although the request succeeded.
    if (const std::optional<int> error = ErrorOfEndedJob(job.status.state)) {
        throw RunTimeError(*error, {.target = targetName_, .reason = EndedJobText(job.status)});
    }
    return job;
}

IppMessage IppClient::Ask(const IppTarget& target, IppMessage request,
                          const ExchangeErrors& errors) const {
    // The errors given by the caller say how a failed exchange is to be reported, and they also
    // supply the code for a client error below.
    IppMessage response = Exchange(peer_, target.resource, request.get(), errors, stall_);
    if (!Succeeded(response.get())) {
        // A client error: no printer to speak of here; a server error: not now.
        const int status = LoadCups().ippGetStatusCode(response.get());  // may lie past the enum
        // Server errors start at IPP_STATUS_ERROR_INTERNAL, 0x0500. A busy printer (0x0507) thus
        // gives kDeviceNotReady, while not-found (0x0406) gives the caller's notIpp code.
        ThrowRefusedStatus(peer_, response.get(),
                           status >= IPP_STATUS_ERROR_INTERNAL ? kDeviceNotReady : errors.notIpp,
                           target.name);
    }
    return response;
}

PrinterFacts IppClient::Describe(const IppTarget& target, const ExchangeErrors& errors) const {
    IppMessage request = NewRequestFor(IPP_OP_GET_PRINTER_ATTRIBUTES, target.printerUri);
    AskFor(request.get(), PrinterFactsAttributes());
    const IppMessage response = Ask(target, std::move(request), errors);
    return ReadPrinterFacts(response.get());
}

// Unlike Describe, this goes over a session the caller holds and returns the answer without
// testing its status here; the caller has to do that before relying on the attributes.
// AskQueuedJobs and AskJob work the same way.
IppMessage IppClient::AskStanding(IppSession& session, const IppTarget& target) const {
    IppMessage request = NewRequestFor(IPP_OP_GET_PRINTER_ATTRIBUTES, target.printerUri);
    AskFor(request.get(), PrinterStateAttributes());
    return session.Exchange(target.resource, request.get());
}

IppMessage IppClient::AskQueuedJobs(IppSession& session, const IppTarget& target) const {
    IppMessage request = NewRequestFor(IPP_OP_GET_JOBS, target.printerUri);
    LoadCups().ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs",
                            nullptr, "not-completed");
    AskFor(request.get(), QueuedJobAttributes());
    return session.Exchange(target.resource, request.get());
}

IppMessage IppClient::AskServer(ipp_op_t operation, const std::vector<const char*>& wanted) const {
    IppMessage request = NewRequest(operation);
    AskFor(request.get(), wanted);
    IppMessage response = Exchange(peer_, "/", request.get(), kAtOpen, stall_);
    // CUPS answers not-found when it has no default or no queues, which is an empty result and no
    // failure. The test must precede the one for success, which would throw. Callers have to
    // expect a null message.
    if (LoadCups().ippGetStatusCode(response.get()) == IPP_STATUS_ERROR_NOT_FOUND) {
        return nullptr;
    }
    if (!Succeeded(response.get())) {
        ThrowRefusedStatus(peer_, response.get(), kDeviceNotReady, peer_.endpoint.Name());
    }
    return response;
}

// An empty string means that no default is set or that the answer carries no name; a refused
// request throws instead.
std::string IppClient::ServerDefault() const {
    const IppMessage response = AskServer(IPP_OP_CUPS_GET_DEFAULT, {"printer-name"});
    return response == nullptr ? "" : FirstString(response.get(), "printer-name");
}

std::vector<QueueEntry> IppClient::Queues() const {
    const IppMessage response = AskServer(
        IPP_OP_CUPS_GET_PRINTERS, {"printer-name", "printer-is-accepting-jobs", "printer-state"});
    return response == nullptr ? std::vector<QueueEntry>{} : ReadQueues(response.get());
}

IppTarget IppClient::CreateLocalPrinter(const LocalPrinter& printer) const {
    const Cups& cups = LoadCups();
    IppMessage request = NewRequestFor(IPP_OP_CUPS_CREATE_LOCAL_PRINTER, kLocalServerUri);
    cups.ippAddString(request.get(), IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr,
                      printer.deviceUri.c_str());
    cups.ippAddString(request.get(), IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr,
                      printer.name.c_str());
    if (!printer.info.empty()) {
        cups.ippAddString(request.get(), IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-info", nullptr,
                          printer.info.c_str());
    }
    if (!printer.deviceId.empty()) {
        cups.ippAddString(request.get(), IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-device-id",
                          nullptr, printer.deviceId.c_str());
    }
    const IppMessage response = Exchange(peer_, "/", request.get(), kAtJob, stall_);
    const int status = cups.ippGetStatusCode(response.get());
    const std::string made = FirstString(response.get(), "printer-uri-supported");
    // A not-possible status is let through for now, because the answer may still name a queue that
    // can be used. If it names none, the status is reported further down.
    if (!Succeeded(response.get()) && status != IPP_STATUS_ERROR_NOT_POSSIBLE) {
        ThrowRefusedStatus(peer_, response.get(), kDeviceNotReady, printer.name);
    }
    // Here the resource is decoded too, since CupsQueueTarget encodes the name again:
    // "/printers/Front%20Desk" yields "Front Desk" and then the same path once more.
    const UriParts parts = SeparateUri(made, HTTP_URI_CODING_ALL);
    const bool parsed = parts.status >= HTTP_URI_STATUS_OK;
    const std::string_view path = parts.resource;
    constexpr std::string_view kPrinters = "/printers/";
    // The prefix alone, "/printers/" with nothing after it, names no queue and is refused like a
    // path of another kind.
    if (!parsed || !path.starts_with(kPrinters) || path.size() == kPrinters.size()) {
        if (status == IPP_STATUS_ERROR_NOT_POSSIBLE) {
            ThrowRefusedStatus(peer_, response.get(), kDeviceNotReady, printer.name);
        }
        throw RunTimeError(
            kDeviceNotReady,
            {.target = printer.name, .reason = "CUPS made no queue for it: its answer names none"});
    }
    return CupsQueueTarget(std::string(path.substr(kPrinters.size())));
}

IppMessage IppClient::AskJob(IppSession& session, const IppTarget& target, int id) const {
    IppMessage request = NewRequestFor(IPP_OP_GET_JOB_ATTRIBUTES, target.printerUri);
    // IPP lets a job be named by printer-uri and job-id together, so the target must be the
    // printer the id came from.
    LoadCups().ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
    AskFor(request.get(), JobStatusAttributes());
    return session.Exchange(target.resource, request.get());
}

std::unique_ptr<PrintJob> IppClient::StartJob(const IppTarget& target, const std::string& jobName,
                                              const std::string& format,
                                              std::optional<std::size_t> length) const {
    const Cups& cups = LoadCups();
    IppMessage request = NewRequestFor(IPP_OP_PRINT_JOB, target.printerUri);
    cups.ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr,
                      jobName.c_str());
    cups.ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format",
                      nullptr, format.c_str());
    // Job attributes are added last because IPP wants the operation group ahead of the job group.
    CupsOptions(target.jobOptions).EncodeAsJobAttributes(request.get());
    return std::make_unique<PrintJob>(peer_, target, request.get(), length, stall_);
}

// States outside the table, such as pending, processing, held and completed, give no error.
// Neither does 0, which stands for an answer without a job-state.
std::optional<int> ErrorOfEndedJob(int jobState) {
    for (const EndedJob& row : kEndedJobs) {
        if (row.state == jobState) {
            return row.error;
        }
    }
    return std::nullopt;
}

}  // namespace zybra::ipp
