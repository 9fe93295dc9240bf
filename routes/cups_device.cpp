// cups:QUEUE and cups:: a job on a CUPS queue, or on the user's default destination, in the form
// the queue takes: PCL where it takes PCL or raw data, else the page drawn as a PDF for CUPS's
// filters.
#include <string>

#include "base/run_end.hpp"
#include "routes/devices.hpp"
#include "routes/ipp_client.hpp"
#include "routes/ipp_device.hpp"
#include "routes/ipp_forms.hpp"

namespace zybra::routes {

std::unique_ptr<PrinterDevice> OpenCupsDevice(const std::string& queue, Stall stall) {
    auto connection = IppConnection::OpenCupsServer(stall);  // a stopped server is Error 71
    const std::string name = queue.empty() ? connection->DefaultDestination() : queue;
    if (name.empty()) {
        throw DeviceError(kDeviceUnavailable, "no default destination");
    }
    IppTarget target = CupsQueueTarget(name);
    const DocumentForm form = FormForQueue(connection->Describe(target));  // a missing queue: 68
    return OpenJobDevice(std::move(connection), std::move(target), form, stall);
}

}  // namespace zybra::routes
