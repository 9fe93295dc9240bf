#include "routes/ipp_client.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "routes/ipp_exchange.hpp"

namespace zybra::routes {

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

// The options as lp sends them: libcups encodes those that are job attributes, each as its
// attribute's type, and leaves out the rest (a queue's printer-info, device-uri and the like).
// Only the job group: the operation group would add a document-format of its own.
void AddJobOptions(const Cups& cups, ipp_t* request, const JobOptions& options) {
    cups_option_t* encoded = nullptr;
    int count = 0;
    for (const auto& [name, value] : options) {
        count = cups.cupsAddOption(name.c_str(), value.c_str(), count, &encoded);
    }
    cups.cupsEncodeOptions2(request, count, encoded, IPP_TAG_JOB);
    cups.cupsFreeOptions(count, encoded);
}

// The first value of an attribute as text; "" when it is missing.
std::string FirstString(const Cups& cups, ipp_t* response, const char* name) {
    ipp_attribute_t* attribute = cups.ippFindAttribute(response, name, IPP_TAG_ZERO);
    const char* value = attribute == nullptr ? nullptr : cups.ippGetString(attribute, 0, nullptr);
    return value == nullptr ? "" : value;
}

// What a CUPS queue says of its driver and of taking jobs; a printer that says nothing of either
// has no driver and takes jobs.
void AddQueueFacts(const Cups& cups, ipp_t* response, PrinterFacts& facts) {
    facts.makeAndModel = FirstString(cups, response, "printer-make-and-model");
    facts.hasDriver = cups.ippFindAttribute(response, "printer-commands", IPP_TAG_ZERO) != nullptr;
    ipp_attribute_t* accepting =
        cups.ippFindAttribute(response, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
    facts.acceptingJobs = accepting == nullptr || cups.ippGetBoolean(accepting, 0) != 0;
    facts.stateMessage = FirstString(cups, response, "printer-state-message");
}

// Every text value of an attribute; none when it is missing.
std::vector<std::string> Strings(const Cups& cups, ipp_t* response, const char* name) {
    std::vector<std::string> values;
    ipp_attribute_t* attribute = cups.ippFindAttribute(response, name, IPP_TAG_ZERO);
    for (int i = 0; attribute != nullptr && i < cups.ippGetCount(attribute); ++i) {
        if (const char* value = cups.ippGetString(attribute, i, nullptr)) {
            values.emplace_back(value);
        }
    }
    return values;
}

// Every resolution of an attribute, in dots per inch.
std::vector<Resolution> Resolutions(const Cups& cups, ipp_t* response, const char* name) {
    std::vector<Resolution> values;
    ipp_attribute_t* attribute = cups.ippFindAttribute(response, name, IPP_TAG_RESOLUTION);
    for (int i = 0; attribute != nullptr && i < cups.ippGetCount(attribute); ++i) {
        int y = 0;
        ipp_res_t units = IPP_RES_PER_INCH;
        const int x = cups.ippGetResolution(attribute, i, &y, &units);
        // Dots per centimetre to the inch, rounded, in 64 bits (in integers: the plain run
        // stays without libm); a value past int stays out of every usable range.
        const auto perInch = [&](int dots) {
            const std::int64_t inch =
                units == IPP_RES_PER_CM ? (std::int64_t{dots} * 254 + 50) / 100 : dots;
            return static_cast<int>(std::clamp<std::int64_t>(inch, 0, INT_MAX));
        };
        values.push_back({perInch(x), perInch(y)});
    }
    return values;
}

}  // namespace

IppAddress ParsePrinterUri(const std::string& uri) {
    const Cups& cups = LoadCups();
    char scheme[32], user[256], host[HTTP_MAX_HOST], resource[HTTP_MAX_URI];
    int port = 0;
    const http_uri_status_t parsed =
        cups.httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof scheme, user,
                             sizeof user, host, sizeof host, &port, resource, sizeof resource);
    const bool ipp = std::strcmp(scheme, "ipp") == 0 || std::strcmp(scheme, "ipps") == 0;
    if (parsed < HTTP_URI_STATUS_OK || !ipp || host[0] == '\0') {
        throw DeviceError(kDeviceUnavailable, uri + " is not a printer URI");
    }
    return {host, port, resource};
}

IppTarget CupsQueueTarget(const std::string& name) {
    const Cups& cups = LoadCups();
    char uri[HTTP_MAX_URI];
    cups.httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost",
                          cups.ippPort(), "/printers/%s", name.c_str());
    return {uri, "/printers/" + name};
}

IppConnection::IppConnection(std::unique_ptr<IppExchange> exchange)
    : exchange_(std::move(exchange)) {}

IppConnection::~IppConnection() = default;

std::unique_ptr<IppConnection> IppConnection::Open(const std::string& host, int port, bool tls,
                                                   std::chrono::milliseconds stall) {
    return std::unique_ptr<IppConnection>(
        new IppConnection(IppExchange::Open(host, port, tls, stall)));
}

std::unique_ptr<IppConnection> IppConnection::OpenCupsServer(std::chrono::milliseconds stall) {
    const Cups& cups = LoadCups();
    const std::string server = cups.cupsServer();
    try {
        auto connection = Open(server, cups.ippPort(), false, stall);
        connection->exchange_->NameAsCupsServer();
        return connection;
    } catch (const DeviceError& error) {
        if (error.Number() != kDeviceNotReady) {
            throw;
        }
        throw DeviceError(kDeviceNotReady, "the CUPS server at " + server + " does not answer",
                          "Start CUPS, or set CUPS_SERVER to the server to use.");
    }
}

PrinterFacts IppConnection::Describe(const IppTarget& target) {
    static const char* const kWanted[] = {
        "document-format-supported", "media-default",    "pwg-raster-document-resolution-supported",
        "printer-make-and-model",    "printer-commands", "printer-is-accepting-jobs",
        "printer-state-message"};
    IppExchange& s = *exchange_;
    const IppExchange::Bound bound(s);
    ipp_t* request = s.NewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, target);
    s.Library().ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                              static_cast<int>(std::size(kWanted)), nullptr, kWanted);
    const Response response = s.Exchange(request, target.resource, kAtOpen);
    const ipp_status_t status = s.Library().ippGetStatusCode(response.get());
    if (status > IPP_STATUS_OK_EVENTS_COMPLETE) {
        // Otherwise a client error: no printer to speak of here; a server error: not now.
        s.ThrowStatus(response.get(),
                      status >= IPP_STATUS_ERROR_INTERNAL ? kDeviceNotReady : kDeviceUnavailable);
    }
    PrinterFacts facts;
    facts.formats = Strings(s.Library(), response.get(), "document-format-supported");
    if (facts.formats.empty()) {
        throw DeviceError(kDeviceUnavailable, target.printerUri + " names no document format");
    }
    facts.mediaDefault = FirstString(s.Library(), response.get(), "media-default");
    facts.rasterResolutions =
        Resolutions(s.Library(), response.get(), "pwg-raster-document-resolution-supported");
    AddQueueFacts(s.Library(), response.get(), facts);
    return facts;
}

std::string IppConnection::DefaultDestination() {
    IppExchange& s = *exchange_;
    const IppExchange::Bound bound(s);
    // The server answers one request of ours first, so that one that redirects, asks for a
    // password or talks no IPP is refused before libcups asks it in its own way.
    s.Exchange(s.Library().ippNewRequest(IPP_OP_CUPS_GET_DEFAULT), "/", kAtOpen);
    cups_dest_t* dest = s.Library().cupsGetNamedDest(s.Http(), nullptr, nullptr);
    s.ThrowIfCut(kDeviceNotReady);
    if (dest == nullptr) {
        return "";
    }
    std::string name = dest->name;
    s.Library().cupsFreeDests(1, dest);
    return name;
}

JobOptions IppConnection::DestinationOptions(const std::string& name) {
    IppExchange& s = *exchange_;
    // libcups asks the server in its own way, after the server has answered ours: under the
    // program's clock and signal watch all the same.
    const IppExchange::Bound bound(s);
    cups_dest_t* dest = s.Library().cupsGetNamedDest(s.Http(), name.c_str(), nullptr);
    s.ThrowIfCut(kDeviceNotReady);
    if (dest == nullptr) {
        return {};
    }
    JobOptions options;
    for (int i = 0; i < dest->num_options; ++i) {
        options.emplace_back(dest->options[i].name, dest->options[i].value);
    }
    s.Library().cupsFreeDests(1, dest);
    return options;
}

std::vector<std::string> IppConnection::QueueNames() {
    IppExchange& s = *exchange_;
    const IppExchange::Bound bound(s);  // as for DestinationOptions
    cups_dest_t* dests = nullptr;
    const int count = s.Library().cupsGetDests2(s.Http(), &dests);
    s.ThrowIfCut(kDeviceNotReady);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        if (dests[i].instance == nullptr) {
            names.emplace_back(dests[i].name);
        }
    }
    s.Library().cupsFreeDests(count, dests);
    return names;
}

void IppConnection::StartJob(const IppTarget& target, const std::string& jobName,
                             const std::string& format, std::size_t length) {
    // The connection made at open may have waited long at the question, and a printer drops
    // an idle connection: the job gets a fresh one.
    exchange_->Connect();
    IppExchange& s = *exchange_;
    s.Begin();  // the stall bound runs from here, and again from each piece the printer takes
    resource_ = target.resource;
    ipp_t* request = s.NewRequest(IPP_OP_PRINT_JOB, target);
    s.Library().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr,
                             jobName.c_str());
    s.Library().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format",
                             nullptr, format.c_str());
    AddJobOptions(s.Library(), request, target.jobOptions);
    // The length announced is the whole body: the request and the document after it.
    const bool sent =
        s.Post(request, resource_, length == 0 ? 0 : s.Library().ippLength(request) + length);
    s.Library().ippDelete(request);
    if (!sent) {
        ThrowJobFailure(kDeviceNotReady);  // the server cannot be reached to make the job
    }
}

void IppConnection::WriteJob(std::string_view bytes) {
    IppExchange& s = *exchange_;
    if (!bytes.empty() && s.Library().httpWrite2(s.Http(), bytes.data(), bytes.size()) < 0) {
        ThrowJobFailure(kWriteFault);
    }
    s.Progressed();
}

void IppConnection::FinishJob() {
    IppExchange& s = *exchange_;
    // A document of unknown length ends with the last, empty chunk.
    if (s.Library().httpGetState(s.Http()) == HTTP_STATE_POST_RECV &&
        s.Library().httpWrite2(s.Http(), "", 0) < 0) {
        ThrowJobFailure(kWriteFault);
    }
    s.Progressed();  // the printer has the whole page: its answer has the stall bound from now
    const Response response = s.Answer(kAtJob);
    s.End();
    const ipp_status_t status = s.Library().ippGetStatusCode(response.get());
    if (status > IPP_STATUS_OK_EVENTS_COMPLETE) {
        s.ThrowStatus(response.get(), kWriteFault);
    }
    ipp_attribute_t* state =
        s.Library().ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM);
    const int jobState = state == nullptr ? 0 : s.Library().ippGetInteger(state, 0);
    for (const EndedJob& row : kEndedJobs) {
        if (row.state == jobState) {
            std::string reason =
                std::string("job-state ") + s.Library().ippEnumString("job-state", jobState);
            for (const std::string& why :
                 Strings(s.Library(), response.get(), "job-state-reasons")) {
                reason += " " + why;
            }
            throw DeviceError(row.error, reason);
        }
    }
}

// A request that failed before its answer was read: the answer, when the printer gave one early,
// names the cause; otherwise `fallback` with libcups's reason.
void IppConnection::ThrowJobFailure(int fallback) {
    const IppExchange& s = *exchange_;
    s.ThrowIfCut(kDeviceTimeout);
    const std::string reason = s.ConnectionError();
    const Response response = s.Answer(kAtJob, true);
    if (response != nullptr &&
        s.Library().ippGetStatusCode(response.get()) > IPP_STATUS_OK_EVENTS_COMPLETE) {
        s.ThrowStatus(response.get(), kWriteFault);
    }
    throw DeviceError(fallback, reason);
}

}  // namespace zybra::routes
