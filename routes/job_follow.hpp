// A job followed from the hand-off to paper: the queue or printer is asked at a steady pace how
// the job and the printer stand, until the job is completed (the printer has the page), is held
// on purpose, ends without being printed, or stops; what they say meanwhile is shown as the
// status. Nothing is sent twice and nothing is retried: every failure leaves the job where it is.
#pragma once

#include <chrono>
#include <string>

#include "platform/printer_devices.hpp"
#include "routes/ipp_client.hpp"

namespace zybra::routes {

// The job, as the reports and the screen name it.
struct FollowedJob {
    int id = 0;
    std::string label;  // "laser-2" on a CUPS queue, "17" on a printer
    std::string where;  // "laser", "the printer at 10.0.0.5:631"
};

// The job line: "Sent to laser as job laser-2." (UTF-8).
std::string JobLine(const FollowedJob& job);

// Follows the job on the target until it is on paper or held; raises its error otherwise. A job
// or printer that shows no change for `stall` is Error 24; Ctrl+Break ends the wait silently.
platform::Delivery FollowToPaper(const IppClient& client, const IppTarget& target,
                                 const FollowedJob& job, platform::JobProgress& progress,
                                 std::chrono::milliseconds stall);

// What a stopped printer's reasons make of the run: 27 for a printer out of paper, 71 for the
// rest; none where every reason is a report, which only informs.
std::optional<int> ErrorOfStoppedPrinter(const PrinterState& state);

// The status line of a job and its printer, in their own words where they give some (UTF-8).
std::string StatusText(const JobStatus& job, const PrinterState& printer);

// When a held job prints, in the program's words: "until it is released", "at night".
std::string HoldText(const std::string& holdUntil);

}  // namespace zybra::routes
