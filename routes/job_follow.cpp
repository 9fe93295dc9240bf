#include "routes/job_follow.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

#include "base/cp437.hpp"
#include "platform/linux/io.hpp"
#include "platform/linux/system_calls.hpp"

namespace zybra::routes {

using namespace linux_platform;  // the operating system's services, which every route uses

namespace {

// How often the job is asked after: well within a second of its end, and a few requests a second
// at most, as lpstat would make.
constexpr auto kLookInterval = std::chrono::milliseconds(500);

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

// A job's or printer's reasons, keyword without its -error, -warning or -report, in words; none
// for those that only restate the state.
struct ReasonText {
    std::string_view keyword;
    std::string_view words;  // empty: nothing to add
};
// clang-format off
constexpr ReasonText kReasonWords[] = {
    {"job-printing",              ""},                       // the job's own state again
    {"job-queued",                ""},
    {"job-incoming",              ""},
    {"job-hold-until-specified",  ""},
    {"processing-to-stop-point",  ""},
    {"job-completed-with-errors", "it ended with errors"},   // a filter failed
    {"cups-filter-crashed",       "a filter crashed"},
    {"job-stopped",               "stopped at the printer"},
    {"printer-stopped",           "the printer has stopped"},
    {"resources-are-not-ready",   "the printer is not ready"},
    {"document-format-error",     "the printer cannot read the document"},
    {"job-canceled-by-user",      "cancelled by its user"},
    {"job-canceled-by-operator",  "cancelled by an operator"},
    {"job-canceled-at-device",    "cancelled at the printer"},
    {"aborted-by-system",         "aborted by the system"},
    {"paused",                    "paused"},                 // cupsdisable, or CUPS's error policy
    {"offline",                   "offline"},
    {"connecting-to-device",      "connecting to the printer"},
    {"media-empty",               "out of paper"},
    {"media-needed",              "paper needed"},
    {"media-jam",                 "a paper jam"},
    {"door-open",                 "a door is open"},
    {"cover-open",                "the cover is open"},
    {"toner-empty",               "out of toner"},
    {"marker-supply-empty",       "out of ink or toner"},
    {"input-tray-missing",        "a tray is missing"},
    {"output-area-full",          "the output tray is full"},
    {"spool-area-full",           "the spool is full"},
    {"shutdown",                  "shut down"},
};
// clang-format on

// Characters a shell takes as they are in a word; any other is quoted.
constexpr std::string_view kShellPlain =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789@%+=:,./_-";

// The system's own CUPS server, which lp, cancel and the rest reach without -h.
bool IsSystemServer(const Endpoint& endpoint) {
    if (endpoint.IsLocal()) {
        return endpoint.host == "/run/cups/cups.sock" || endpoint.host == "/var/run/cups/cups.sock";
    }
    return endpoint.port == 631 && (endpoint.host == "localhost" || endpoint.host == "127.0.0.1" ||
                                    endpoint.host == "::1" || endpoint.host == "[::1]");
}

std::string ShellWord(std::string_view word) {
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x80 || kShellPlain.find(c) != std::string::npos;
    });
    if (plain) {
        return std::string(word);
    }
    std::string quoted = "'";
    for (const char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// A time hold, HH:MM[:SS] in UTC or a period, as against one only a release ends.
bool IsTimeHold(const std::string& holdUntil) {
    const bool clock = !holdUntil.empty() &&
                       std::isdigit(static_cast<unsigned char>(holdUntil[0])) &&
                       holdUntil.find_first_not_of("0123456789:") == std::string::npos;
    return clock ||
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

// The message where one is given, else the reasons in words.
std::string Why(const std::string& message, const std::vector<std::string>& reasons) {
    if (!message.empty()) {
        return message;
    }
    const std::string words = ReasonWords(reasons);
    return words.empty() ? "no reason given" : words;
}

// What becomes of a job the follow leaves, for the report's hint.
enum class JobLeft {
    kOver,          // cancelled or aborted
    kPrintsLater,   // it prints once the printer is ready
    kStopped,       // stopped by the server: it prints only once restarted
    kQueueStopped,  // its queue is stopped: it prints only once the queue is started
    kForPassword,   // held for credentials
};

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
            moreInfo_ = printer.moreInfo;
            const Progress now{job, printer.state};
            if (now.job.state == IPP_JSTATE_COMPLETED) {
                progress_.Status("");
                return platform::Delivery::kOnPaper;
            }
            ThrowIfEnded(now);
            if (Waits(now.job)) {
                progress_.Status("");
                progress_.Held(Utf8ToCp437(HeldLine(now.job)));
                return platform::Delivery::kHeld;
            }
            if (!last || *last != now) {
                last = now;
                lastChange = System().Now();
                progress_.Status(Utf8ToCp437(StatusText(now.job, now.printer)));
            } else if (System().Now() - lastChange >= stall_) {
                Throw(kDeviceTimeout, "nothing has moved for " + SpanText(stall_) + ": " +
                                          StatusText(now.job, now.printer));
            }
            Pause(std::min(kLookInterval, stall_), pause);
        }
    }

  private:
    void ThrowIfEnded(const Progress& now) {
        const JobStatus& job = now.job;
        if (const std::optional<int> error = ErrorOfEndedJob(job.state)) {
            if (job.state == IPP_JSTATE_STOPPED) {  // it may go on once restarted
                Throw(*error, "the job is stopped: " + Why(job.message, job.reasons),
                      JobLeft::kStopped);
            }
            const bool aborted = job.state == IPP_JSTATE_ABORTED;
            Throw(*error,
                  std::string(aborted ? "the job was aborted" : "the job was cancelled") +
                      " before it was printed: " + Why(job.message, job.reasons),
                  JobLeft::kOver);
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
    [[noreturn]] void Throw(int number, const std::string& reason, bool waits = true) const {
        Throw(number, reason, waits ? JobLeft::kPrintsLater : JobLeft::kOver);
    }
    [[noreturn]] void Throw(int number, const std::string& reason, JobLeft left) const {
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
    if (job.state == IPP_JSTATE_PENDING && printer.queuedJobs > 1) {
        return "Waiting behind " + std::to_string(printer.queuedJobs - 1) + " job" +
               (printer.queuedJobs > 2 ? "s." : ".");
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
    // A time such as "18:30:00" becomes "until 18:30:00 UTC". An empty string would pass the
    // character search too, hence the first test.
    if (!holdUntil.empty() && holdUntil.find_first_not_of("0123456789:") == std::string::npos) {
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

std::string ReasonWords(const std::vector<std::string>& reasons) {
    std::string text;
    for (const std::string& reason : reasons) {
        const std::string keyword = ReasonKeyword(reason);
        const auto row = std::find_if(std::begin(kReasonWords), std::end(kReasonWords),
                                      [&](const ReasonText& r) { return r.keyword == keyword; });
        std::string words = row != std::end(kReasonWords) ? std::string(row->words) : keyword;
        if (row == std::end(kReasonWords)) {
            std::replace(words.begin(), words.end(), '-', ' ');
        }
        if (!words.empty()) {
            text += (text.empty() ? "" : ", ") + words;
        }
    }
    return text;
}

std::string CupsCommand(const IppPeer& server, std::initializer_list<std::string_view> words) {
    // -h first: lp acts on -d and -H as it reads them, on the server named so far.
    std::string command(*words.begin());
    if (!IsSystemServer(server.endpoint)) {
        command += " -h " + ShellWord(server.endpoint.Name());
    }
    for (auto word = words.begin() + 1; word != words.end(); ++word) {
        command += " " + ShellWord(*word);
    }
    return command;
}

}  // namespace zybra::routes
