#include "routes/job_follow.hpp"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>

#include "base/cp437.hpp"
#include "platform/linux/io.hpp"
#include "platform/linux/system_calls.hpp"

namespace zybra::routes {

using namespace linux_platform;  // the operating system's services, which every route uses

namespace {

// The pace of the looks (NextLook).
constexpr std::chrono::milliseconds kFirstLook{100};
constexpr std::chrono::milliseconds kLongestLook{5000};
constexpr int kLookFraction = 10;  // of the time since the hand-off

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

// What changes while a job goes on; the same for `stall` means nothing moves. The queue's count of
// jobs is not in it: a job sent after ours is no progress of ours, the jobs ahead are.
struct Progress {
    JobStatus job;
    PrinterState printer;  // its queuedJobs left 0
    std::vector<QueuedJob> ahead;
    bool operator==(const Progress&) const = default;
};

// One look at the job: how it stands; or that the printer has the page; or no answer now, and
// why.
struct Sight {
    std::optional<Progress> progress{};
    bool onPaper = false;
    std::string unanswered{};
};

// The longest follow, shortened by ZYBRA_TEST_FOLLOW_MS for the tests (never lengthened).
std::chrono::milliseconds FollowBound() {
    const char* test = std::getenv("ZYBRA_TEST_FOLLOW_MS");
    const std::chrono::milliseconds most = kMostFollow;
    if (test == nullptr || *test == '\0') {
        return most;
    }
    return std::clamp(std::chrono::milliseconds(std::strtol(test, nullptr, 10)),
                      std::chrono::milliseconds(1), most);
}

bool IsStatus(ipp_t* response, std::initializer_list<ipp_status_t> statuses) {
    const int status = LoadCups().ippGetStatusCode(response);
    return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
}

// Busy or unavailable: asked again, as CUPS's backend asks again.
bool NotNow(ipp_t* response) {
    return IsStatus(response, {IPP_STATUS_ERROR_BUSY, IPP_STATUS_ERROR_SERVICE_UNAVAILABLE});
}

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
    return status.state == IPP_JSTATE_HELD &&
           std::find(status.reasons.begin(), status.reasons.end(),
                     "cups-held-for-authentication") == status.reasons.end();
}

class Follow {
  public:
    Follow(const IppClient& client, const IppTarget& target, const FollowedJob& job,
           platform::JobProgress& progress, std::chrono::milliseconds stall)
        : client_(client),
          target_(target),
          job_(job),
          progress_(progress),
          stall_(stall),
          session_(client.Session()) {}

    platform::Delivery Run() {
        for (;;) {
            const Sight sight = LookTellingTheJob();
            if (const std::optional<platform::Delivery> end = Seen(sight)) {
                return *end;
            }
            ThrowIfOverdue(sight);
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(System().Now() - handOff_);
            Pause(NextLook(elapsed, stall_), ExchangeBounds(stall_, kAtJob));
        }
    }

  private:
    // What a look makes of the run: its end where the printer has the page or the job is held on
    // purpose, its error where the job or the printer has stopped; none while it goes on, its
    // status shown where it changed.
    std::optional<platform::Delivery> Seen(const Sight& sight) {
        if (sight.onPaper) {
            progress_.Status("");
            return platform::Delivery::kOnPaper;
        }
        if (!sight.progress) {
            return std::nullopt;
        }
        const Progress& now = *sight.progress;
        ThrowIfEnded(now);
        if (HeldOnPurpose(now.job)) {
            progress_.Status("");
            progress_.Tell(Utf8ToCp437(HeldLine(now.job)));
            return platform::Delivery::kHeld;
        }
        if (!last_ || *last_ != now) {
            last_ = now;
            lastChange_ = System().Now();
            progress_.Status(Utf8ToCp437(Status(now)));
        }
        return std::nullopt;
    }

    // Error 24 where nothing has moved, or no answer come, for the stall bound since the last
    // change, or the job has not printed within the bound of the whole follow.
    void ThrowIfOverdue(const Sight& sight) const {
        const Clock::time_point now = System().Now();
        if (now - lastChange_ >= stall_) {
            Throw(kDeviceTimeout,
                  sight.progress
                      ? "nothing has moved for " + SpanText(stall_) + ": " + Status(*sight.progress)
                      : "no answer for " + SpanText(stall_) + ": " + sight.unanswered);
        }
        if (now - handOff_ >= bound_) {
            Throw(kDeviceTimeout,
                  "not printed after " + SpanText(bound_) + (last_ ? ": " + Status(*last_) : ""));
        }
    }

    // A look whose failure (a broken answer, a password asked for, none in time) tells what
    // becomes of the job, which was sent.
    Sight LookTellingTheJob() {
        try {
            return Look();
        } catch (RunTimeError& error) {
            progress_.Status("");
            error.HintIfNone(Hint(true));
            throw;
        }
    }

    // The job, then the printer, then (for a job that waits) the jobs ahead of it.
    Sight Look() {
        const IppMessage answer = client_.AskJob(session_, target_, job_.id);
        if (answer == nullptr) {
            return {.unanswered = session_.Unanswered()};
        }
        const JobLook job = JudgeJobAnswer(answer.get(), job_.id);
        switch (job.kind) {
            case JobLook::Kind::kGone:
            case JobLook::Kind::kUntold:
                return {.onPaper = true};
            case JobLook::Kind::kNotNow:
                return {.unanswered = job.reason};
            case JobLook::Kind::kBroken:
                Throw(kDeviceUnavailable, "a broken answer: " + job.reason);
            case JobLook::Kind::kStatus:
                break;
        }
        if (job.status.state == IPP_JSTATE_COMPLETED) {
            return {.onPaper = true};
        }
        if (std::optional<std::string> unanswered = LookAtPrinter()) {
            return {.unanswered = *unanswered};
        }
        Progress now{job.status, printer_, {}};
        if (job.status.state == IPP_JSTATE_PENDING) {
            if (std::optional<std::string> unanswered = LookAhead(now.ahead)) {
                return {.unanswered = *unanswered};
            }
        }
        return {.progress = std::move(now)};
    }

    // The jobs ahead of a job that waits (none where the printer lists no jobs, which is then
    // followed without them). Why there was no answer now.
    std::optional<std::string> LookAhead(std::vector<QueuedJob>& ahead) {
        const IppMessage answer = client_.AskQueuedJobs(session_, target_);
        if (answer == nullptr) {
            return session_.Unanswered();
        }
        if (NotNow(answer.get())) {
            return StatusName(StatusOf(answer.get()));
        }
        if (Succeeded(answer.get())) {
            ahead = JobsAhead(ReadQueuedJobs(answer.get()), job_.id);
        }
        return std::nullopt;
    }

    // How the printer stands, kept for the look; its refusals other than busy leave the last
    // state as it was, since the job's own state tells what matters. Why there was no answer now.
    std::optional<std::string> LookAtPrinter() {
        const IppMessage answer = client_.AskStanding(session_, target_);
        if (answer == nullptr) {
            return session_.Unanswered();
        }
        if (NotNow(answer.get())) {
            return StatusName(StatusOf(answer.get()));
        }
        if (Succeeded(answer.get())) {
            printer_ = ReadPrinterState(answer.get());
            printer_.queuedJobs = 0;
            moreInfo_ = FirstString(answer.get(), "printer-more-info");
        }
        return std::nullopt;
    }

    static int StatusOf(ipp_t* response) { return LoadCups().ippGetStatusCode(response); }

    std::string Status(const Progress& now) const {
        return StatusText(now.job, now.printer, static_cast<int>(now.ahead.size()));
    }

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
            const std::string server = peer.endpoint.IsLocal() ? "" : " -h " + peer.endpoint.Name();
            return hint + "; cancel" + server + " " + job_.label + " drops it.";
        }
        return hint + (moreInfo_.empty() ? "." : "; the printer's page: " + moreInfo_ + ".");
    }

    const IppClient& client_;
    const IppTarget& target_;
    const FollowedJob& job_;
    platform::JobProgress& progress_;
    std::chrono::milliseconds stall_;
    IppSession session_;
    Clock::time_point handOff_ = System().Now();
    std::chrono::milliseconds bound_ = FollowBound();
    Clock::time_point lastChange_ = handOff_;
    std::optional<Progress> last_;  // as the last look that had an answer saw it
    PrinterState printer_;          // as it stood at the last look that had an answer
    std::string moreInfo_;
};

}  // namespace

std::string JobLine(const FollowedJob& job) {
    return "Sent to " + job.where + " as job " + job.label + ".";
}

platform::Delivery FollowToPaper(const IppClient& client, const IppTarget& target,
                                 const FollowedJob& job, platform::JobProgress& progress,
                                 std::chrono::milliseconds stall) {
    progress.Tell(Utf8ToCp437(JobLine(job)));
    if (!target.followed) {
        return platform::Delivery::kOnPaper;  // as CUPS's backend, which does not follow it either
    }
    return Follow(client, target, job, progress, stall).Run();
}

std::optional<int> ErrorOfStoppedPrinter(const PrinterState& state) {
    if (!state.reasons.empty() &&
        std::all_of(state.reasons.begin(), state.reasons.end(), IsReport)) {
        return std::nullopt;
    }
    return std::any_of(state.reasons.begin(), state.reasons.end(), OutOfPaper) ? kOutOfPaper
                                                                               : kDeviceNotReady;
}

JobLook JudgeJobAnswer(ipp_t* response, int id) {
    const int status = LoadCups().ippGetStatusCode(response);
    if (IsStatus(response, {IPP_STATUS_ERROR_NOT_FOUND, IPP_STATUS_ERROR_NOT_POSSIBLE})) {
        return {JobLook::Kind::kGone, {}, StatusName(status)};
    }
    if (NotNow(response)) {
        return {JobLook::Kind::kNotNow, {}, StatusName(status)};
    }
    if (!Succeeded(response)) {
        return {JobLook::Kind::kUntold, {}, StatusName(status)};
    }
    const std::optional<int> answered = AnsweredJobId(response);
    if (answered == 0) {
        return {JobLook::Kind::kBroken, {}, "a job-id that is not a positive integer"};
    }
    if (answered && *answered != id) {
        return {JobLook::Kind::kBroken,
                {},
                "it is about job " + std::to_string(*answered) + ", not " + std::to_string(id)};
    }
    JobStatus job = ReadJobStatus(response);
    if (job.state == 0) {
        return {JobLook::Kind::kBroken, {}, "no job-state"};
    }
    return {JobLook::Kind::kStatus, std::move(job)};
}

std::vector<QueuedJob> JobsAhead(const std::vector<QueuedJob>& queue, int id) {
    std::vector<QueuedJob> ahead;
    for (const QueuedJob& job : queue) {
        if (job.id == id) {
            break;
        }
        const bool inLine = job.state == IPP_JSTATE_PENDING || job.state == IPP_JSTATE_PROCESSING ||
                            job.state == IPP_JSTATE_STOPPED;
        if (job.id > 0 && job.id < id && inLine) {
            ahead.push_back(job);
        }
    }
    return ahead;
}

std::chrono::milliseconds NextLook(std::chrono::milliseconds elapsed,
                                   std::chrono::milliseconds stall) {
    const auto longest = std::min(kLongestLook, std::max(stall / 3, std::chrono::milliseconds(1)));
    return std::min(std::max(elapsed / kLookFraction, kFirstLook), longest);
}

std::string StatusText(const JobStatus& job, const PrinterState& printer, int jobsAhead) {
    if (!job.message.empty()) {
        return job.message;
    }
    if (job.state == IPP_JSTATE_PENDING && jobsAhead > 0) {
        // Behind a printer that is stuck, its own words say why, as lpstat -p gives them.
        return "Waiting behind " + std::to_string(jobsAhead) + " job" + (jobsAhead > 1 ? "s" : "") +
               (printer.message.empty() ? "." : ": " + printer.message);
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
    if (!holdUntil.empty() && holdUntil.find_first_not_of("0123456789:") == std::string::npos) {
        return "until " + holdUntil + " UTC";
    }
    return holdUntil.empty() ? "until it is released" : "(" + holdUntil + ")";
}

}  // namespace zybra::routes
