// The print job a cups:, ipp: or ipps: port becomes: the page in the form chosen for the printer,
// sent when it is printed, so that a run that prints nothing leaves no job, and followed to paper.
#pragma once

#include <chrono>
#include <memory>

#include "ipp/ipp_client.hpp"
#include "ipp/ipp_forms.hpp"
#include "platform/printer_devices.hpp"

namespace zybra::routes {

// PCL goes to the printer as it is written; a drawn form is rendered by zybra-render when the
// channel closes and sent whole. The close follows the job until the printer has the page.
std::unique_ptr<platform::PrinterDevice> OpenJobDevice(ipp::IppClient client, ipp::IppTarget target,
                                                       ipp::DocumentForm form,
                                                       std::chrono::milliseconds stall);

}  // namespace zybra::routes
