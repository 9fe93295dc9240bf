#include "ipp/job_follow.hpp"

#include <algorithm>
#include <cctype>
#include <initializer_list>

#include "base/cp437.hpp"
#include "base/text.hpp"
#include "platform/linux/core/io.hpp"
#include "platform/linux/core/process.hpp"
#include "platform/linux/core/system_calls.hpp"

namespace zybra::ipp {

using linux_platform::Clock;
using linux_platform::Endpoint;
using linux_platform::Pause;
using linux_platform::SpanText;
using linux_platform::System;

namespace {

// The pace of the looks (NextLook).
constexpr std::chrono::milliseconds kFirstLook{100};
constexpr std::chrono::milliseconds kLongestLook{5000};
constexpr int kLookFraction = 10;  // of the time since the hand-off

struct HoldWords {
    std::string_view keyword;  // job-hold-until
    std::string_view words;
    bool byClock;  // a period the server releases by its own clock and zone; else a release
};
// clang-format off
constexpr HoldWords kHoldWords[] = {
    {"indefinite",   "until it is released", false},
    {"day-time",     "in the daytime",       true},   // before 18:00
    {"evening",      "in the evening",       true},   // from 18:00 to 6:00
    {"night",        "at night",             true},   // the same
    {"weekend",      "at the weekend",       true},   // from Friday 18:00 to Sunday's end
    {"second-shift", "in the second shift",  true},   // from 16:00
    {"third-shift",  "in the third shift",   true},   // before 8:00
};
// clang-format on

// The system's own CUPS server, which lp, cancel and the rest reach without -h.
bool IsSystemServer(const Endpoint& endpoint) {
    if (endpoint.IsLocal()) {
        return endpoint.host == "/run/cups/cups.sock" || endpoint.host == "/var/run/cups/cups.sock";
    }
    return endpoint.port == 631 && (endpoint.host == "localhost" || endpoint.host == "127.0.0.1" ||
                                    endpoint.host == "::1" || endpoint.host == "[::1]");
}

// A hold until HH:MM[:SS], in UTC.
bool IsClockTime(const std::string& holdUntil) {
    return !holdUntil.empty() && std::isdigit(static_cast<unsigned char>(holdUntil[0])) &&
           holdUntil.find_first_not_of("0123456789:") == std::string::npos;
}

// A time hold, HH:MM[:SS] in UTC or a period, as against one only a release ends.
bool IsTimeHold(const std::string& holdUntil) {
    return IsClockTime(holdUntil) ||
           std::any_of(std::begin(kHoldWords), std::end(kHoldWords), [&](const HoldWords& row) {
               return row.byClock && row.keyword == holdUntil;
           });
}

bool Has(const std::vector<std::string>& reasons, std::string_view keyword) {
    return std::any_of(reasons.begin(), reasons.end(),
                       [&](const std::string& reason) { return ReasonKeyword(reason) == keyword; });
}

// Held until credentials are given, which the program never does.
bool HeldForPassword(const JobStatus& job) {
    return Has(job.reasons, "cups-held-for-authentication") ||
           job.holdUntil == "auth-info-required";
}

// What becomes of a job the follow leaves, for the report's hint.
enum class JobLeft {
    kOver,          // cancelled or aborted
    kPrintsLater,   // it prints once the printer is ready
    kStopped,       // stopped by the server: it prints only once restarted
    kQueueStopped,  // its queue is stopped: it prints only once the queue is started
    kForPassword,   // held for credentials
};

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
    return linux_platform::TestMilliseconds("ZYBRA_TEST_FOLLOW_MS", std::chrono::milliseconds(1),
                                            kMostFollow)
        .value_or(kMostFollow);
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
        if (Waits(now.job)) {
            progress_.Status("");
            progress_.Held(Utf8ToCp437(HeldLine(now.job)));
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
            error.HintIfNone(Hint(JobLeft::kPrintsLater));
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

    // Why an answer is none for now: no answer at all, or busy or unavailable; none where it
    // came.
    std::optional<std::string> NotAnswered(const IppMessage& answer) const {
        if (answer == nullptr) {
            return session_.Unanswered();
        }
        if (NotNow(answer.get())) {
            return StatusName(LoadCups().ippGetStatusCode(answer.get()));
        }
        return std::nullopt;
    }

    // The jobs ahead of a job that waits (none where the printer lists no jobs, which is then
    // followed without them). Why there was no answer now.
    std::optional<std::string> LookAhead(std::vector<QueuedJob>& ahead) {
        const IppMessage answer = client_.AskQueuedJobs(session_, target_);
        if (std::optional<std::string> why = NotAnswered(answer)) {
            return why;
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
        if (std::optional<std::string> why = NotAnswered(answer)) {
            return why;
        }
        if (Succeeded(answer.get())) {
            printer_ = ReadPrinterState(answer.get());
            printer_.queuedJobs = 0;
            moreInfo_ = FirstString(answer.get(), "printer-more-info");
        }
        return std::nullopt;
    }

    std::string Status(const Progress& now) const {
        return StatusText(now.job, now.printer, static_cast<int>(now.ahead.size()));
    }

    void ThrowIfEnded(const Progress& now) {
        const JobStatus& job = now.job;
        if (const std::optional<int> error = ErrorOfEndedJob(job.state)) {
            // A stopped job may go on once restarted; a cancelled or aborted one is over.
            Throw(*error, EndedJobText(job),
                  job.state == IPP_JSTATE_STOPPED ? JobLeft::kStopped : JobLeft::kOver);
        }
        if (job.state == IPP_JSTATE_HELD && HeldForPassword(job)) {
            Throw(kPermissionDenied,
                  "the job is held for a password, which is never given: " +
                      Why(job.message, job.reasons),
                  JobLeft::kForPassword);
        }
        if (now.printer.state != IPP_PSTATE_STOPPED) {
            return;
        }
        if (const std::optional<int> error = ErrorOfStoppedPrinter(now.printer)) {
            const bool queue = client_.Peer().cupsServer;
            Throw(*error,
                  std::string(queue ? "the queue" : "the printer") +
                      " has stopped: " + Why(now.printer.message, now.printer.reasons),
                  queue ? JobLeft::kQueueStopped : JobLeft::kPrintsLater);
        }
    }

    // Whether the job waits on purpose, for its time or to be released; a time hold is followed
    // for kHoldLook first, in which the server may release it.
    bool Waits(const JobStatus& job) {
        if (job.state != IPP_JSTATE_HELD) {
            heldSince_.reset();
            return false;
        }
        const Clock::time_point now = System().Now();
        heldSince_ = heldSince_.value_or(now);
        const auto heldFor =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - *heldSince_);
        return JudgeHold(job, heldFor, std::min<std::chrono::milliseconds>(kHoldLook, stall_)) ==
               HoldVerdict::kWaits;
    }

    // "The job is held at night."; one held until it is released gets the command that releases
    // it, on a line of its own.
    std::string HeldLine(const JobStatus& status) const {
        const std::string when = "The job is held " + HoldText(status.holdUntil);
        if (IsTimeHold(status.holdUntil) || !client_.Peer().cupsServer) {
            return when + ".";
        }
        return when + "; this releases it:\n  " +
               CupsCommand(client_.Peer(), {"lp", "-i", job_.label, "-H", "resume"});
    }

    // The status row is cleared before the report takes its place.
    [[noreturn]] void Throw(int number, const std::string& reason,
                            JobLeft left = JobLeft::kPrintsLater) const {
        progress_.Status("");
        throw RunTimeError(number, {.target = job_.where, .reason = reason, .hint = Hint(left)});
    }

    // What becomes of the job, and the commands that print it and drop it, each on a line of its
    // own.
    std::string Hint(JobLeft left) const {
        const std::string job = "Job " + job_.label;
        if (left == JobLeft::kOver) {
            return job + " is over.";
        }
        const IppPeer& peer = client_.Peer();
        if (!peer.cupsServer) {
            const std::string hint = job + " is left as it is and prints once the printer is ready";
            return hint + (moreInfo_.empty() ? "." : "; the printer's page: " + moreInfo_ + ".");
        }
        const std::string drop = CupsCommand(peer, {"cancel", job_.label});
        switch (left) {
            case JobLeft::kStopped:
                return job +
                       " stays in the queue, stopped; once the fault is mended, this prints " +
                       "it:\n  " + CupsCommand(peer, {"lp", "-i", job_.label, "-H", "restart"}) +
                       "\nand this drops it:\n  " + drop;
            case JobLeft::kQueueStopped:
                return job + " waits in the queue, and prints once the queue's administrator " +
                       "starts the queue again:\n  " +
                       CupsCommand(peer, {"cupsenable", job_.where}) +
                       "\nand this drops the job:\n  " + drop;
            case JobLeft::kForPassword:
                return job + " stays in the queue, held; this drops it:\n  " + drop;
            default:
                return job + " stays in the queue, and prints once the printer is ready; this " +
                       "drops it:\n  " + drop;
        }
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
    std::optional<Clock::time_point> heldSince_;  // when the job was first seen held, this time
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
    if (job.state == IPP_JSTATE_HELD) {
        return "Held " + HoldText(job.holdUntil) + ".";
    }
    return job.state == IPP_JSTATE_PROCESSING ? "Printing." : "Waiting to print.";
}

std::string HoldText(const std::string& holdUntil) {
    for (const HoldWords& row : kHoldWords) {
        if (holdUntil == row.keyword) {
            return std::string(row.words);
        }
    }
    if (IsClockTime(holdUntil)) {
        return "until " + holdUntil + " UTC";
    }
    return holdUntil.empty() ? "until it is released" : "(" + holdUntil + ")";
}

HoldVerdict JudgeHold(const JobStatus& job, std::chrono::milliseconds heldFor,
                      std::chrono::milliseconds look) {
    if (HeldForPassword(job)) {
        return HoldVerdict::kForPassword;
    }
    if (Has(job.reasons, "resources-are-not-ready")) {
        return HoldVerdict::kFollowOn;  // CUPS's retry after a failed send releases itself
    }
    if (IsTimeHold(job.holdUntil) && heldFor < look) {
        return HoldVerdict::kFollowOn;
    }
    return HoldVerdict::kWaits;
}

std::string CupsCommand(const IppPeer& server, std::initializer_list<std::string_view> words) {
    // The queue administrator's commands live in /usr/sbin, which a normal user's PATH lacks, on
    // Debian that of the lpadmin group's members too: they are given by their path.
    const std::string_view name = *words.begin();
    const bool administrators = name == "cupsenable" || name == "cupsaccept";
    // -h first: lp acts on -d and -H as it reads them, on the server named so far.
    std::string command = (administrators ? "/usr/sbin/" : "") + std::string(name);
    if (!IsSystemServer(server.endpoint)) {
        command += " -h " + ShellWord(server.endpoint.Name());
    }
    for (auto word = words.begin() + 1; word != words.end(); ++word) {
        command += " " + ShellWord(*word);
    }
    return command;
}

}  // namespace zybra::ipp
