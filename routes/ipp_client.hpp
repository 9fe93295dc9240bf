// IPP through libcups, which is loaded when a cups:, ipp: or ipps: port is opened: one connection
// to a CUPS server or a driverless printer, what the printer says it takes, and the print job.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/run_end.hpp"

namespace zybra::routes {

// A run-time error with the printer's or libcups's own words for its cause (an IPP status name
// and message, a TLS failure).
class DeviceError : public RunTimeError {
  public:
    DeviceError(int number, std::string reason, std::string hint = {})
        : RunTimeError(number, {.reason = std::move(reason), .hint = std::move(hint)}) {}
    const char* what() const noexcept override { return Reason().c_str(); }
};

struct Resolution {
    int x, y;  // dots per inch
    bool operator==(const Resolution&) const = default;
};

// What a printer or a CUPS queue says it takes.
struct PrinterFacts {
    std::vector<std::string> formats;           // document-format-supported
    std::string mediaDefault;                   // media-default, a PWG media name
    std::vector<Resolution> rasterResolutions;  // pwg-raster-document-resolution-supported
    // A CUPS queue's: printer-make-and-model, which is "Local Raw Printer" on a queue without a
    // driver; whether it has a driver (a PPD, whose queues alone list printer-commands); and
    // whether it takes jobs now, with the reason it gives (printer-state-message).
    std::string makeAndModel{};
    bool hasDriver = false;
    bool acceptingJobs = true;
    std::string stateMessage{};
};

// Job options, name and value, as lpoptions keeps them ("media", "A4").
using JobOptions = std::vector<std::pair<std::string, std::string>>;

// Where requests go: the printer-uri attribute and the HTTP resource.
struct IppTarget {
    std::string printerUri;
    std::string resource;
    JobOptions jobOptions{};  // sent with every job as its job attributes
};

// Where a printer URI points: the host (or local socket path), the port and the resource.
struct IppAddress {
    std::string host;
    int port = 0;
    std::string resource;
};
// "ipp://HOST[:PORT]/PATH" or "ipps://…", port 631 by default; Error 68 for anything else.
IppAddress ParsePrinterUri(const std::string& uri);

// The target of the CUPS queue NAME on the server libcups finds.
IppTarget CupsQueueTarget(const std::string& name);

class IppExchange;  // libcups's connection, and the watch over the exchange under way

class IppConnection {
  public:
    // Connects to HOST on PORT (HOST may be the path of a local socket), through TLS when asked:
    // an unknown host is Error 68, no connection Error 71, a rejected certificate Error 70.
    // Every exchange ends within `stall`, the device timeout, and at once on a termination
    // signal or Ctrl+Break. Only HTTP 200 answers: any other status raises its error at once
    // (a redirect 68, a password asked for 70, a full spool 27, a failing server 71), never
    // followed nor retried; no password is ever asked for or sent.
    static std::unique_ptr<IppConnection> Open(const std::string& host, int port, bool tls,
                                               std::chrono::milliseconds stall);
    // The server and port libcups finds for CUPS (CUPS_SERVER, client.conf, the local default).
    static std::unique_ptr<IppConnection> OpenCupsServer(std::chrono::milliseconds stall);
    ~IppConnection();
    IppConnection(const IppConnection&) = delete;
    IppConnection& operator=(const IppConnection&) = delete;

    // Get-Printer-Attributes. A target that is not an IPP printer (or no such queue), or whose
    // answer passes 256 KiB, is Error 68; a server that fails or does not answer Error 71.
    PrinterFacts Describe(const IppTarget& target);

    // The user's default CUPS destination, as lp finds it (lpoptions, LPDEST or PRINTER, the
    // server's default); empty when there is none.
    std::string DefaultDestination();

    // The options of the destination NAME as lp takes them (cupsGetNamedDest: the user's
    // lpoptions, then the server's defaults); none when libcups finds no such destination.
    JobOptions DestinationOptions(const std::string& name);

    // The names of the server's queues, in libcups's order.
    std::vector<std::string> QueueNames();

    // A Print-Job of `length` bytes of document (0: not known, sent in chunks) named `jobName`
    // (UTF-8), with the target's job options encoded as lp encodes them. A job the server refuses
    // raises the error its status names.
    void StartJob(const IppTarget& target, const std::string& jobName, const std::string& format,
                  std::size_t length);
    // Document bytes; a printer that goes away is a write fault.
    void WriteJob(std::string_view bytes);
    // The end of the document and the printer's answer: an IPP error status, or a job that is
    // already aborted, cancelled or stopped, raises a DeviceError that names it.
    void FinishJob();

  private:
    explicit IppConnection(std::unique_ptr<IppExchange> exchange);
    [[noreturn]] void ThrowJobFailure(int fallback);

    std::unique_ptr<IppExchange> exchange_;
    std::string resource_;  // of the job being sent
};

}  // namespace zybra::routes
