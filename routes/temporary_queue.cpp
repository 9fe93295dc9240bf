/*
 * Keeps the page and its title in memory until Close, which then has the server create the queue,
 * polls it until it leaves the stopped state and replays title and bytes into the device that the
 * opener returns for that queue. OpenTemporaryQueue makes its checks before it builds the device,
 * so a server on another machine is refused when the port is opened. Failures of creation, start
 * and sending can surface only at Close. One client serves all these steps, and the title has to
 * be named before Close to reach the job.
 */
#include "routes/temporary_queue.hpp"

#include <string>

#include "base/run_end.hpp"
#include "base/text.hpp"
#include "platform/linux/core/io.hpp"
#include "platform/linux/core/system_calls.hpp"
#include "platform/linux/net/network.hpp"

namespace zybra::routes {

using ipp::ExchangeBounds;
using ipp::IppClient;
using ipp::IppTarget;
using ipp::kAtJob;
using ipp::PrinterState;
using linux_platform::Bounds;
using linux_platform::Endpoint;
using linux_platform::IsLoopbackAddress;
using linux_platform::Pause;
using linux_platform::SpanText;
using linux_platform::System;

using platform::PrinterDevice;

namespace {

// How often a queue that has not started yet is asked again: CUPS starts it once the printer has
// told it what it takes, within a second or two.
constexpr Stall kStartLook = std::chrono::milliseconds(250);

// The hint that prints on the printer without CUPS.
std::string WithoutCups(const NetworkPrinter& printer) {
    return "Print on it without CUPS: " + std::string(kPortSetting) + "=" +
           ShellWord(printer.Uri()) + ".";
}

// Stands in for a device that cannot be opened yet, because its queue does not exist until the
// page is complete.
class TemporaryQueueDevice : public PrinterDevice {
  public:
    TemporaryQueueDevice(IppClient server, NetworkPrinter printer, QueueOpener openQueue,
                         Stall stall)
        : server_(std::move(server)),
          printer_(std::move(printer)),
          openQueue_(std::move(openQueue)),
          stall_(stall) {}

    void NameJob(std::string_view title) override { title_ = title; }

    void Write(std::string_view bytes) override { stream_ += bytes; }

    // The real device lives only inside this call. Its Close follows the job with the caller's
    // `progress`, and its result or error becomes this one's.
    platform::Delivery Close(platform::JobProgress& progress) override {
        if (stream_.empty()) {
            return platform::Delivery::kOnPaper;  // nothing printed, no queue made
        }
        // The target the server answers with, not the printer's own name, is what is polled and
        // opened below.
        const IppTarget queue = server_.CreateLocalPrinter({.name = printer_.name,
                                                            .deviceUri = printer_.Uri(),
                                                            .info = printer_.service,
                                                            .deviceId = printer_.deviceId});
        // Waiting comes before opening, so a queue that does not start in time raises its error
        // before the opener is called.
        AwaitStart(queue);
        const std::unique_ptr<PrinterDevice> device = openQueue_(server_, queue);
        // A page without a title leaves NameJob uncalled, which differs from naming the job with
        // an empty string.
        if (title_) {
            device->NameJob(*title_);
        }
        device->Write(stream_);
        return device->Close(progress);
    }

  private:
    // Until the new queue has started, within the device timeout.
    void AwaitStart(const IppTarget& queue) const {
        // The deadline is fixed once, before the loop, so repeated looks cannot extend it.
        const Bounds bounds = ExchangeBounds(stall_, kAtJob);
        for (;;) {
            const PrinterState state = server_.Describe(queue, kAtJob).state;
            // Any state but stopped counts as started, so a queue already busy with a job passes
            // as well as an idle one.
            if (state.state != IPP_PSTATE_STOPPED) {
                return;
            }
            // Gives up as soon as the next look would fall on or after the deadline. With a
            // deadline 1000 ms off and instant answers, looks come at 0, 250, 500 and 750 ms, and
            // the last one throws because 750 + 250 reaches 1000.
            if (System().Now() + kStartLook >= bounds.deadline) {
                // The printer's own state message, when there is one, ends the reason after a
                // colon.
                const std::string why = state.message.empty() ? "" : ": " + state.message;
                const std::string late = "the queue CUPS made for the printer has not started in ";
                throw RunTimeError(kDeviceTimeout, {.target = queue.name,
                                                    .reason = late + SpanText(stall_) + why,
                                                    .hint = WithoutCups(printer_)});
            }
            Pause(kStartLook, bounds);
        }
    }

    IppClient server_;
    NetworkPrinter printer_;
    QueueOpener openQueue_;
    Stall stall_;
    std::optional<std::string> title_;  // the job's name once the page names it
    std::string stream_;                // the page, kept until the queue is made
};

}  // namespace

// The host name is compared as text, whatever its case, so "LOCALHOST" passes without a lookup.
bool IsThisMachine(const Endpoint& endpoint) {
    return endpoint.IsLocal() || SameIgnoringAsciiCase(endpoint.host, "localhost") ||
           IsLoopbackAddress(endpoint.host);
}

std::unique_ptr<PrinterDevice> OpenTemporaryQueue(IppClient server, const NetworkPrinter& printer,
                                                  QueueOpener openQueue, Stall stall) {
    // This may refer into `server`, so it is read only before `server` is moved into the device
    // below.
    const Endpoint& endpoint = server.Peer().endpoint;
    if (!IsThisMachine(endpoint)) {
        throw RunTimeError(
            kDeviceUnavailable,
            {.target = printer.name,
             .reason = "a printer found on the network, for which CUPS makes a queue only on its "
                       "own machine, and the CUPS server is " +
                       endpoint.Name(),
             .hint = WithoutCups(printer)});
    }
    CheckDrawnPageRoute();  // a driverless queue gets the page drawn
    return std::make_unique<TemporaryQueueDevice>(std::move(server), printer, std::move(openQueue),
                                                  stall);
}

}  // namespace zybra::routes
