/*
 * Asks a server or printer about one job again and again until its outcome is known, then returns
 * a delivery or throws. FollowToPaper announces the job and runs a Follow, whose loop fetches the
 * job's and the printer's state and tests them in a fixed order: completed, ended, held on
 * purpose, changed, stalled. An answer equal to the last one lets the stall clock run on; a
 * different one restarts it and redraws the status. The free functions turn states and reasons
 * into error numbers and UTF-8 words, which the loop converts to CP437 for the screen.
 */
#include "routes/job_follow.hpp"

#include <algorithm>

#include "base/cp437.hpp"
#include "platform/linux/io.hpp"
#include "platform/linux/system_calls.hpp"

namespace zybra::routes {

using namespace linux_platform;  // the operating system's services, which every route uses

namespace {

// How often the job is asked after: well within a second of its end, and a few requests a second
// at most, as lpstat would make.
constexpr auto kLookInterval = std::chrono::milliseconds(500);

// HeldLine compares a hold's text with the words of the first row to offer the release command, so
// the "indefinite" row has to stay first.
struct HoldWords {
    std::string_view keyword;  // job-hold-until
    std::string_view words;
};
// clang-format off
constexpr HoldWords kHoldWords[] = {
    {"indefinite",   "until it is released"},
    {"day-time",     "in the daytime"},
    {"evening",      "in the evening"},
    {"night",        "at night"},
    {"weekend",      "at the weekend"},
    {"second-shift", "in the second shift"},
    {"third-shift",  "in the third shift"},
};
// clang-format on

// What changes while a job goes on; the same for `stall` means nothing moves.
struct Progress {
    JobStatus job;
    PrinterState printer;
    bool operator==(const Progress&) const = default;
};

bool OutOfPaper(const std::string& reason) {
    const std::string keyword = ReasonKeyword(reason);
    return keyword == "media-empty" || keyword == "media-needed";
}

std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

// Held on purpose: a time to print at, or until it is released. A job held for credentials
// would wait for a password the program never gives.
bool HeldOnPurpose(const JobStatus& status) {
    // The reason is matched as a whole string. A held job that has it gets ThrowIfEnded's password
    // error; one without it can end the run as kHeld.
    return status.state == IPP_JSTATE_HELD &&
           std::find(status.reasons.begin(), status.reasons.end(),
                     "cups-held-for-authentication") == status.reasons.end();
}

class Follow {
  public:
    Follow(const IppClient& client, const IppTarget& target, const FollowedJob& job,
           platform::JobProgress& progress, std::chrono::milliseconds stall)
        : client_(client), target_(target), job_(job), progress_(progress), stall_(stall) {}

    platform::Delivery Run() {
        const Bounds pause = ExchangeBounds(stall_, kAtJob);
        Clock::time_point lastChange = System().Now();
        std::optional<Progress> last;
        for (;;) {
            const JobStatus job = client_.JobState(target_, job_.id);
            const PrinterFacts printer = client_.Standing(target_);
            // Kept before any check below can throw, because Hint reads it while the error is
            // built.
            moreInfo_ = printer.moreInfo;
            const Progress now{job, printer.state};
            // Tested before the printer's state: a printer that stops once the job is done, for
            // want of paper say, must not turn a finished job into an error.
            if (now.job.state == IPP_JSTATE_COMPLETED) {
                progress_.Status("");
                return platform::Delivery::kOnPaper;
            }
            // Runs before the hold check, so a job held on purpose at a printer stopped by an
            // error raises that error instead of returning kHeld.
            ThrowIfEnded(now);
            if (HeldOnPurpose(now.job)) {
                progress_.Status("");
                progress_.Tell(Utf8ToCp437(HeldLine(now.job)));
                return platform::Delivery::kHeld;
            }
            // The first round always lands here, as `last` is still empty, so the stall is counted
            // from the first answer and not from the start of Run.
            if (!last || *last != now) {
                last = now;
                lastChange = System().Now();
                progress_.Status(Utf8ToCp437(StatusText(now.job, now.printer)));
            } else if (System().Now() - lastChange >= stall_) {
                Throw(kDeviceTimeout, "nothing has moved for " + SpanText(stall_) + ": " +
                                          StatusText(now.job, now.printer));
            }
            // A stall of 200 ms pauses for 200 ms, not 500, so a short limit is not overrun by a
            // whole look interval.
            Pause(std::min(kLookInterval, stall_), pause);
        }
    }

  private:
    void ThrowIfEnded(const Progress& now) {
        if (const std::optional<int> error = ErrorOfEndedJob(now.job.state)) {
            const std::string message = now.job.message.empty() ? "" : ": " + now.job.message;
            const bool stopped = now.job.state == IPP_JSTATE_STOPPED;  // it may go on later
            Throw(*error,
                  (stopped ? "the job is stopped, " : "the job ended unprinted, ") +
                      JobStateText(now.job) + message,
                  stopped);
        }
        if (now.job.state == IPP_JSTATE_HELD && !HeldOnPurpose(now.job)) {
            Throw(kPermissionDenied,
                  "the job is held for a password, which is never given: " + JobStateText(now.job));
        }
        if (now.printer.state != IPP_PSTATE_STOPPED) {
            return;
        }
        if (const std::optional<int> error = ErrorOfStoppedPrinter(now.printer)) {
            const std::string why = !now.printer.message.empty()   ? now.printer.message
                                    : !now.printer.reasons.empty() ? Joined(now.printer.reasons)
                                                                   : "no reason given";
            Throw(*error, std::string(client_.Peer().cupsServer ? "the queue" : "the printer") +
                              " has stopped: " + why);
        }
    }

    // "The job is held until it is released (lp -i laser-2 -H resume)."
    std::string HeldLine(const JobStatus& status) const {
        // HoldText gives the same words for "indefinite" and for an empty value, so both get the
        // resume command on a CUPS server; "night" gets a plain full stop.
        const bool release =
            client_.Peer().cupsServer && HoldText(status.holdUntil) == kHoldWords[0].words;
        return "The job is held " + HoldText(status.holdUntil) +
               (release ? " (lp -i " + job_.label + " -H resume)." : ".");
    }

    // The status row is cleared before the report takes its place.
    [[noreturn]] void Throw(int number, const std::string& reason, bool waits = true) const {
        progress_.Status("");
        throw RunTimeError(number, {.target = job_.where, .reason = reason, .hint = Hint(waits)});
    }

    // What becomes of the job, and how to drop it.
    std::string Hint(bool waits) const {
        const IppPeer& peer = client_.Peer();
        std::string hint =
            waits ? "Job " + job_.label + " is left as it is and prints once the printer is ready"
                  : "Job " + job_.label + " is over";
        if (!waits) {
            return hint + ".";
        }
        if (peer.cupsServer) {
            // cancel talks to its default server unless -h names one, so a remote server has to be
            // spelled out.
            const std::string server = peer.endpoint.IsLocal() ? "" : " -h " + peer.endpoint.Name();
            return hint + "; cancel" + server + " " + job_.label + " drops it.";
        }
        return hint + (moreInfo_.empty() ? "." : "; the printer's page: " + moreInfo_ + ".");
    }

    // Borrowed from FollowToPaper's caller: a Follow must not outlive the call that made it.
    const IppClient& client_;
    const IppTarget& target_;
    const FollowedJob& job_;
    platform::JobProgress& progress_;
    std::chrono::milliseconds stall_;
    std::string moreInfo_;
};

}  // namespace

std::string JobLine(const FollowedJob& job) {
    return "Sent to " + job.where + " as job " + job.label + ".";
}

platform::Delivery FollowToPaper(const IppClient& client, const IppTarget& target,
                                 const FollowedJob& job, platform::JobProgress& progress,
                                 std::chrono::milliseconds stall) {
    // Told before the first question, so the job's name is already given if that question fails.
    progress.Tell(Utf8ToCp437(JobLine(job)));
    return Follow(client, target, job, progress, stall).Run();
}

std::optional<int> ErrorOfStoppedPrinter(const PrinterState& state) {
    // all_of is true for an empty list; without the emptiness test a printer that stops without
    // giving a reason would count as merely informing.
    if (!state.reasons.empty() &&
        std::all_of(state.reasons.begin(), state.reasons.end(), IsReport)) {
        return std::nullopt;
    }
    return std::any_of(state.reasons.begin(), state.reasons.end(), OutOfPaper) ? kOutOfPaper
                                                                               : kDeviceNotReady;
}

std::string StatusText(const JobStatus& job, const PrinterState& printer) {
    if (!job.message.empty()) {
        return job.message;
    }
    // The count is taken to include this job: 2 gives "Waiting behind 1 job.", 3 gives "Waiting
    // behind 2 jobs.", and 1 falls through to the printer's message.
    if (job.state == IPP_JSTATE_PENDING && printer.queuedJobs > 1) {
        return "Waiting behind " + std::to_string(printer.queuedJobs - 1) + " job" +
               (printer.queuedJobs > 2 ? "s." : ".");
    }
    if (!printer.message.empty()) {
        return printer.message;
    }
    return job.state == IPP_JSTATE_PROCESSING ? "Printing." : "Waiting to print.";
}

std::string HoldText(const std::string& holdUntil) {
    for (const HoldWords& row : kHoldWords) {
        if (holdUntil == row.keyword) {
            return std::string(row.words);
        }
    }
    // A time such as "18:30:00" becomes "until 18:30:00 UTC". An empty string would pass the
    // character search too, hence the first test.
    if (!holdUntil.empty() && holdUntil.find_first_not_of("0123456789:") == std::string::npos) {
        return "until " + holdUntil + " UTC";
    }
    return holdUntil.empty() ? "until it is released" : "(" + holdUntil + ")";
}

}  // namespace zybra::routes
