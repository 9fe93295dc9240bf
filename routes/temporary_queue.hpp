// A printer found on the network that a cups: port names: as libcups does for lp, the local CUPS
// server is asked to make a temporary queue for it (CUPS-Create-Local-Printer), and the job goes
// there and is followed as on any queue. CUPS deletes such a queue a minute after its last change,
// so it is made only when the page is printed, just before the job.
#pragma once

#include <functional>
#include <memory>

#include "ipp/ipp_client.hpp"
#include "platform/printer_devices.hpp"
#include "routes/devices.hpp"
#include "routes/network_printers.hpp"

namespace zybra::routes {

// Opens the job on a queue of the server, as cups: opens one once it has the queue's target.
using QueueOpener = std::function<std::unique_ptr<platform::PrinterDevice>(const ipp::IppClient&,
                                                                           const ipp::IppTarget&)>;

// Checks now what the queue will need: a CUPS server on this machine, the only one that makes
// such a queue (Error 68 for another, the hint giving the route that prints without CUPS), and
// what a drawn page needs. The page is kept until the channel closes; then the queue is made,
// waited for until it starts (Error 24 when it has not within `stall`), and opened by
// `openQueue`. A run that prints nothing makes no queue.
std::unique_ptr<platform::PrinterDevice> OpenTemporaryQueue(ipp::IppClient server,
                                                            const NetworkPrinter& printer,
                                                            QueueOpener openQueue, Stall stall);

// Whether a CUPS server at `endpoint` is on this machine: its local socket, "localhost" or a
// loopback address, the only ways in from which it takes CUPS-Create-Local-Printer.
bool IsThisMachine(const linux_platform::Endpoint& endpoint);

}  // namespace zybra::routes
