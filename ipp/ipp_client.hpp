// A printer or a CUPS server, and the operations the routes ask of it: what a printer takes and
// how it stands, the server's default and queues, the print job and how it goes on. Each
// operation is an exchange of its own, bounded as ipp_exchange.hpp says.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipp/ipp_attributes.hpp"
#include "ipp/ipp_exchange.hpp"

namespace zybra::ipp {

// One printer or queue, as requests name it.
struct IppTarget {
    std::string printerUri;   // the printer-uri attribute
    std::string resource;     // the HTTP resource
    std::string name;         // for reports: the queue, or the printer's address
    JobOptions jobOptions{};  // sent with the job as its job attributes
    bool followed = true;     // its jobs are followed: it answers Get-Job-Attributes
};

// "ipp://HOST[:PORT]/PATH" or "ipps://…", port 631 by default; Error 68 for anything else, and
// for an address with a user name or password in it (never echoed), which would go out in the
// request.
struct PrinterAddress {
    IppPeer peer;
    std::string resource;  // percent-encoded, as the request line carries it
    std::string uri;       // as the requests name it: what a URI may not hold percent-encoded
};
PrinterAddress ParsePrinterUri(const std::string& typed);

// The CUPS server libcups's settings name (CUPS_SERVER, client.conf, the local default).
IppPeer CupsServer();

// The target of the CUPS queue NAME.
IppTarget CupsQueueTarget(const std::string& name);

// `text` as a URI's path holds it: every octet but the unreserved ones and those of `plain`
// percent-encoded ("z q" is "z%20q"). The default `plain` is a path segment's sub-delimiters.
std::string PercentEncoded(std::string_view text, std::string_view plain = "!$&'()*+,;=:@");

// A printer found on the network, for which the local CUPS server is asked to make a temporary
// queue (CUPS-Create-Local-Printer), as libcups asks for one lp prints on.
struct LocalPrinter {
    std::string name;       // printer-name: the name lpstat -e gives it
    std::string deviceUri;  // device-uri: where CUPS reaches it ("ipps://localhost:8631/ipp/print")
    std::string info;       // printer-info: its service name; "" for none
    std::string deviceId;   // printer-device-id; "" where it is not known
};

// The job a Print-Job makes, its document sent as it is written.
class PrintJob {
  public:
    PrintJob(const IppPeer& peer, const IppTarget& target, ipp_t* request,
             std::optional<std::size_t> length, std::chrono::milliseconds stall);
    // Document bytes; a printer that goes away is a write fault.
    void Write(std::string_view bytes) { upload_.Write(bytes); }
    // The end of the document and the printer's answer: an IPP error status, or a job that is
    // already aborted, cancelled or stopped, raises the error that names it; an answer that names
    // no job by a positive job-id is broken (68).
    CreatedJob Finish();

  private:
    IppPeer peer_;
    std::string targetName_;
    IppUpload upload_;
};

class IppClient {
  public:
    IppClient(IppPeer peer, std::chrono::milliseconds stall)
        : peer_(std::move(peer)), stall_(stall) {}

    const IppPeer& Peer() const { return peer_; }
    // The device timeout that bounds each exchange.
    std::chrono::milliseconds StallBound() const { return stall_; }

    // Get-Printer-Attributes. A target that refuses it (no such queue) or is no IPP printer is
    // Error 68, a server that fails or does not answer Error 71 (with kAtOpen).
    PrinterFacts Describe(const IppTarget& target, const ExchangeErrors& errors = kAtOpen) const;

    // CUPS-Get-Default: the server's default destination; "" when it has none.
    std::string ServerDefault() const;

    // CUPS-Get-Printers: the server's queues and classes, in its order.
    std::vector<QueueEntry> Queues() const;

    // CUPS-Create-Local-Printer: the target of the temporary queue the server makes, by the name
    // it gives it (it may change the one asked for). The queue starts stopped, until CUPS has
    // asked the printer what it takes. One that exists already (client-error-not-possible, with
    // its printer-uri-supported) is that queue; any other refusal raises its error (kAtJob).
    IppTarget CreateLocalPrinter(const LocalPrinter& printer) const;

    // The requests of a job's follow, over the session's kept connection: each answer as it came,
    // whatever its IPP status; null where none could be had now (see IppSession).
    // Get-Job-Attributes of job `id`:
    IppMessage AskJob(IppSession& session, const IppTarget& target, int id) const;
    // Get-Printer-Attributes of how the target stands (PrinterStateAttributes):
    IppMessage AskStanding(IppSession& session, const IppTarget& target) const;
    // Get-Jobs of the jobs not yet completed, in the queue's order (QueuedJobAttributes):
    IppMessage AskQueuedJobs(IppSession& session, const IppTarget& target) const;
    // A session of the follow with this client's peer and bounds.
    IppSession Session() const { return {peer_, stall_}; }

    // A Print-Job of `length` octets of document (none: not known, sent in chunks) named
    // `jobName` (UTF-8), with the target's job options encoded as lp encodes them.
    std::unique_ptr<PrintJob> StartJob(const IppTarget& target, const std::string& jobName,
                                       const std::string& format,
                                       std::optional<std::size_t> length) const;

  private:
    IppMessage Ask(const IppTarget& target, IppMessage request, const ExchangeErrors& errors) const;
    // An operation of the CUPS server's own (at "/"): its answer; null where the server finds
    // nothing (no default destination, no queues).
    IppMessage AskServer(ipp_op_t operation, const std::vector<const char*>& wanted) const;

    IppPeer peer_;
    std::chrono::milliseconds stall_;
};

// A job that has ended without being printed, with the run-time error it is (stopped 71,
// cancelled or aborted 72); none for a job that has not ended, or was printed.
std::optional<int> ErrorOfEndedJob(int jobState);

}  // namespace zybra::ipp
