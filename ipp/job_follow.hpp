// A job followed from the hand-off to paper, as CUPS's own IPP backend follows it: the queue or
// printer is asked how the job and the printer stand, over one connection kept open, at a pace
// that starts short and slows to a few seconds, until the job is completed (the printer has the
// page), is held on purpose, ends without being printed, or stops; what they say meanwhile is
// shown as the status. A printer that is busy, or cannot be reached for a while (it or the CUPS
// server restarts), is asked again; one that forgets the job or will not tell has the page. The
// job is never sent again: every failure leaves it where it is, and its report says what becomes
// of it and gives the commands that print or drop it.
#pragma once

#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "ipp/ipp_client.hpp"
#include "platform/printer_devices.hpp"

namespace zybra::ipp {

// The job, as the reports and the screen name it.
struct FollowedJob {
    int id = 0;
    std::string label;  // "laser-2" on a CUPS queue, "17" on a printer
    std::string where;  // the queue as the server names it, "laser"; "the printer at 10.0.0.5:631"
};

// The job line: "Sent to laser as job laser-2." (UTF-8).
std::string JobLine(const FollowedJob& job);

// Follows the job on the target until it is on paper or held; raises its error otherwise. A job
// or printer that shows no change, or gives no answer, for `stall`, or a job that has not
// printed after kMostFollow (ZYBRA_TEST_FOLLOW_MS shortens it for the tests), is Error 24;
// Ctrl+Break ends the wait silently. A target that does not answer Get-Job-Attributes is not
// followed at all.
platform::Delivery FollowToPaper(const IppClient& client, const IppTarget& target,
                                 const FollowedJob& job, platform::JobProgress& progress,
                                 std::chrono::milliseconds stall);

// What a stopped printer's reasons make of the run: 27 for a printer out of paper, 71 for the
// rest; none where every reason is a report, which only informs.
std::optional<int> ErrorOfStoppedPrinter(const PrinterState& state);

// The longest follow of a job that goes on moving.
inline constexpr std::chrono::minutes kMostFollow{10};

// What an answer to Get-Job-Attributes of job `id` says.
struct JobLook {
    enum class Kind {
        kStatus,  // how the job stands: `status`
        kNotNow,  // busy or unavailable: to be asked again
        kGone,    // not found or not possible: the printer keeps no history, and has the page
        kUntold,  // refused otherwise: the printer can tell no more, and has the page
        kBroken,  // another job's answer, a job-id that is no positive integer, no job-state
    };
    Kind kind;
    JobStatus status{};
    std::string reason{};  // the status's name, or what is broken
};
JobLook JudgeJobAnswer(ipp_t* response, int id);

// The jobs ahead of job `id` in a queue's jobs not yet completed: those listed before it that
// wait or print (held ones wait for no one), never one that came after it.
std::vector<QueuedJob> JobsAhead(const std::vector<QueuedJob>& queue, int id);

// The status line of a job and its printer, in their own words where they give some, behind
// `jobsAhead` other jobs (UTF-8).
std::string StatusText(const JobStatus& job, const PrinterState& printer, int jobsAhead);

// How long to wait before the next look, `elapsed` after the hand-off: 100 ms at first, then a
// tenth of the time so far, so that a short job is seen done within about a second of its end,
// up to 5 seconds (a third of the stall bound where that is shorter).
std::chrono::milliseconds NextLook(std::chrono::milliseconds elapsed,
                                   std::chrono::milliseconds stall);

// When a held job prints, in the program's words: "until it is released", "at night".
std::string HoldText(const std::string& holdUntil);

// What a held job means for the follow.
enum class HoldVerdict {
    kFollowOn,     // it is released without the user: a hold for a retry, or a time come
    kWaits,        // it waits for its time, or to be released: the run ends with the held line
    kForPassword,  // held for credentials, which are never given: an error
};
// How long a job held until a time (a period such as "night", or HH:MM) is followed before the
// run says it waits: the server's clock and zone decide whether the time has come, and cupsd
// releases a hold whose time has come at its next look at held jobs, every 10 seconds.
inline constexpr std::chrono::seconds kHoldLook{11};
// A held job that the follow has seen held for `heldFor`; a time hold waits once that reaches
// `look` (kHoldLook, or the stall where it is shorter).
HoldVerdict JudgeHold(const JobStatus& job, std::chrono::milliseconds heldFor,
                      std::chrono::milliseconds look);

// A CUPS command as a user types it: `-h SERVER` first where the server is not the system's own
// (the local socket or localhost:631), which a command without -h reaches; each word quoted for
// the shell where it needs it ("cancel -h print.example:631 'a&b-3'"); cupsenable and
// cupsaccept by their path, /usr/sbin/, which a normal user's PATH lacks.
std::string CupsCommand(const IppPeer& server, std::initializer_list<std::string_view> words);

}  // namespace zybra::ipp
