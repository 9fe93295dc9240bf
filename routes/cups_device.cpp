// cups:QUEUE and cups:: a job on a CUPS queue, or on the user's default destination, in the form
// the queue takes: PCL where it takes PCL or is a raw queue, else the page drawn as a PDF for
// CUPS's filters; with the destination's saved options, as lp sends them.
#include <string>

#include "base/run_end.hpp"
#include "routes/devices.hpp"
#include "routes/ipp_client.hpp"
#include "routes/ipp_device.hpp"
#include "routes/ipp_forms.hpp"

namespace zybra::routes {

namespace {

// A queue that rejects jobs (cupsreject) is told now, with the reason it gives, rather than
// after the question.
void RefuseRejectingQueue(const std::string& name, const PrinterFacts& facts) {
    if (facts.acceptingJobs) {
        return;
    }
    throw RunTimeError(
        kDeviceNotReady,
        {.target = name,
         .reason = "the queue rejects jobs: " +
                   (facts.stateMessage.empty() ? "no reason given" : facts.stateMessage),
         .hint = "Choose another queue, or let it accept jobs (cupsaccept " + name + ")."});
}

}  // namespace

std::unique_ptr<platform::PrinterDevice> OpenCupsDevice(const std::string& queue, Stall stall) {
    auto connection = IppConnection::OpenCupsServer(stall);  // a stopped server is Error 71
    const std::string name = queue.empty() ? connection->DefaultDestination() : queue;
    if (name.empty()) {
        throw DeviceError(kDeviceUnavailable, "no default destination");
    }
    IppTarget target = CupsQueueTarget(name);
    const PrinterFacts facts = connection->Describe(target);  // a missing queue: 68
    RefuseRejectingQueue(name, facts);
    target.jobOptions = connection->DestinationOptions(name);
    const DocumentForm form = FormForQueue(facts, target.jobOptions);
    return OpenJobDevice(std::move(connection), std::move(target), form, stall);
}

CupsDefault FindCupsDefault(Stall stall, std::size_t most) {
    CupsDefault found;
    try {
        auto connection = IppConnection::OpenCupsServer(stall);
        found.destination = connection->DefaultDestination();
        if (found.destination.empty()) {
            found.queues = connection->QueueNames();
            found.queues.resize(std::min(most, found.queues.size()));
        }
    } catch (const RunTimeError&) {
        // No libcups, no server: no default destination either.
    }
    return found;
}

}  // namespace zybra::routes
