/*
 * Turns IPP answers into plain values: a printer's facts and state, a job's status, lists of jobs
 * and queues, and sentences that say why a job or printer stopped. Functions that return attribute
 * names are paired with readers of those attributes, so a name and its reader change together. The
 * readers rest on small helpers that look an attribute up by name and give a fallback when it is
 * missing, so a sparse answer still yields a result. Answers with several jobs or queues go
 * through ReadGroups instead, which walks the attributes in order. Texts are copied out of the
 * message, so results outlive it.
 */
#include "ipp/ipp_attributes.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "ipp/cups_library.hpp"

namespace zybra::ipp {

namespace {

// A job's or printer's reasons, keyword without its -error, -warning or -report, in words; none
// for those that only restate the state.
struct ReasonText {
    // Compared with what ReasonKeyword leaves, so it is written without the severity: "media-jam"
    // also serves "media-jam-error" and "media-jam-warning".
    std::string_view keyword;
    // An empty text is not the same as a missing row: ReasonWords drops the reason for the first,
    // but spells out the keyword itself for the second.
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
    {"document-format",           "the printer cannot read the document"},  // document-format-error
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

// Of a list of values kept from an answer: a printer lists a few dozen formats at most.
constexpr int kMostValues = 256;
// Of the jobs kept from a Get-Jobs answer: what an answer's bound holds.
constexpr std::size_t kMostQueuedJobs = 4096;

// A job-id's value: one integer of 1 or more; 0 for anything else.
int PositiveInteger(ipp_attribute_t* attribute) {
    const Cups& cups = LoadCups();
    // A list of several integers is refused rather than read by its first value, since it would
    // not say which job is meant.
    if (cups.ippGetValueTag(attribute) != IPP_TAG_INTEGER || cups.ippGetCount(attribute) != 1) {
        return 0;
    }
    // A negative id becomes 0, so callers have one value to test for an unusable id.
    return std::max(cups.ippGetInteger(attribute, 0), 0);
}

// Whether operations-supported names Get-Job-Attributes; a printer that gives no list is taken
// as an IPP printer, which must answer it.
bool AnswersJobQueries(ipp_t* response) {
    const Cups& cups = LoadCups();
    // The lookup asks for an enum, so a list sent with another type counts as no list and gives
    // true. A list that is there but lacks the operation gives false.
    ipp_attribute_t* attribute =
        cups.ippFindAttribute(response, "operations-supported", IPP_TAG_ENUM);
    if (attribute == nullptr) {
        return true;
    }
    for (int i = 0; i < cups.ippGetCount(attribute); ++i) {
        if (cups.ippGetInteger(attribute, i) == IPP_OP_GET_JOB_ATTRIBUTES) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> Strings(ipp_t* response, const char* name) {
    const Cups& cups = LoadCups();
    std::vector<std::string> values;
    // IPP_TAG_ZERO matches an attribute of any type, so keywords, names, MIME types and URIs are
    // all found. Values that are not text come back null and are left out below, so the result can
    // be shorter than the attribute's count.
    ipp_attribute_t* attribute = cups.ippFindAttribute(response, name, IPP_TAG_ZERO);
    const int count = attribute == nullptr ? 0 : std::min(cups.ippGetCount(attribute), kMostValues);
    for (int i = 0; i < count; ++i) {
        if (const char* value = cups.ippGetString(attribute, i, nullptr)) {
            values.emplace_back(value);
        }
    }
    return values;
}

// The reasons, without "none", which says there are none.
std::vector<std::string> Reasons(ipp_t* response, const char* name) {
    std::vector<std::string> reasons = Strings(response, name);
    // A lone "none" leaves an empty list, so callers can test for emptiness instead of knowing the
    // keyword.
    std::erase(reasons, "none");
    return reasons;
}

// The first value of an integer or enum attribute; `otherwise` when missing or of another type.
int FirstInteger(ipp_t* response, const char* name, ipp_tag_t type, int otherwise) {
    const Cups& cups = LoadCups();
    // The type is part of the lookup: an attribute of this name with another type is not found,
    // and its value is never read as a number of the wrong kind.
    ipp_attribute_t* attribute = cups.ippFindAttribute(response, name, type);
    return attribute == nullptr || cups.ippGetCount(attribute) < 1
               ? otherwise
               : cups.ippGetInteger(attribute, 0);
}

// Dots per inch from a resolution's dots and units, rounded, in 64 bits (in integers: the plain
// run stays without libm); none for units IPP does not define. A value past int stays out of
// every usable range.
std::optional<int> PerInch(int dots, int units) {
    if (units != IPP_RES_PER_INCH && units != IPP_RES_PER_CM) {
        return std::nullopt;
    }
    // 118 dots per cm give (118 * 254 + 50) / 100 = 300 per inch; the 50 rounds to the nearest
    // whole number. In 32 bits the sum would overflow from 8454660 dots on.
    const std::int64_t inch =
        units == IPP_RES_PER_CM ? (std::int64_t{dots} * 254 + 50) / 100 : dots;
    // Negative dots become 0 and large ones INT_MAX, so the narrowing cast cannot wrap round into
    // a believable resolution.
    return static_cast<int>(std::clamp<std::int64_t>(inch, 0, INT_MAX));
}

std::vector<Resolution> Resolutions(ipp_t* response, const char* name) {
    const Cups& cups = LoadCups();
    std::vector<Resolution> values;
    ipp_attribute_t* attribute = cups.ippFindAttribute(response, name, IPP_TAG_RESOLUTION);
    const int count = attribute == nullptr ? 0 : std::min(cups.ippGetCount(attribute), kMostValues);
    for (int i = 0; i < count; ++i) {
        int y = 0;
        ipp_res_t unitsAsSent = IPP_RES_PER_INCH;
        const int x = cups.ippGetResolution(attribute, i, &y, &unitsAsSent);
        // The answer's octet may hold a value past the range of libcups's enum: it is read as
        // the number it is, never as the enum.
        std::underlying_type_t<ipp_res_t> units = 0;
        std::memcpy(&units, &unitsAsSent, sizeof units);
        // Both axes share one unit, so an undefined unit drops the whole pair; the other
        // resolutions of the list are still kept.
        const std::optional<int> xDpi = PerInch(x, units), yDpi = PerInch(y, units);
        if (xDpi && yDpi) {
            values.push_back({*xDpi, *yDpi});
        }
    }
    return values;
}

bool FirstBoolean(ipp_t* response, const char* name, bool otherwise) {
    const Cups& cups = LoadCups();
    // A missing attribute and one that is not a boolean both give the caller's `otherwise`, so
    // each caller decides what silence means.
    ipp_attribute_t* attribute = cups.ippFindAttribute(response, name, IPP_TAG_BOOLEAN);
    return attribute == nullptr ? otherwise : cups.ippGetBoolean(attribute, 0) != 0;
}

// An attribute's values as lp's options give them: numbers in digits, booleans as true and false,
// ranges as LOW-HIGH, text with blanks, quotes and backslashes escaped; separated by commas.
std::string OptionText(ipp_attribute_t* attribute) {
    const Cups& cups = LoadCups();
    const ipp_tag_t type = cups.ippGetValueTag(attribute);
    const int count = std::min(cups.ippGetCount(attribute), kMostValues);
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += i == 0 ? "" : ",";
        if (type == IPP_TAG_INTEGER || type == IPP_TAG_ENUM) {
            text += std::to_string(cups.ippGetInteger(attribute, i));
        } else if (type == IPP_TAG_BOOLEAN) {
            text += cups.ippGetBoolean(attribute, i) != 0 ? "true" : "false";
        } else if (type == IPP_TAG_RANGE) {
            int upper = 0;
            const int lower = cups.ippGetRange(attribute, i, &upper);
            // A range of 1 to 4 becomes "1-4", and one whose ends are equal, 3 to 3, becomes "3".
            text += std::to_string(lower) + (lower == upper ? "" : "-" + std::to_string(upper));
        } else if (const char* value = cups.ippGetString(attribute, i, nullptr)) {
            for (const char* c = value; *c != '\0'; ++c) {
                if (count > 1 &&
                    std::string_view(" \t\n\\'\"").find(*c) != std::string_view::npos) {
                    text += '\\';
                }
                text += *c;
            }
        }
    }
    return text;
}

// The queue's defaults: every NAME-default attribute of a type lp takes as option NAME (all but
// notifications and print quality's), the first media-default kept.
JobOptions ReadDefaults(ipp_t* response) {
    const Cups& cups = LoadCups();
    JobOptions defaults;
    // The position of this walk is kept inside the message, not in the loop. A call to
    // ippFindAttribute on the same message in the body would move it and make the loop skip or
    // repeat attributes.
    for (ipp_attribute_t* attribute = cups.ippFirstAttribute(response); attribute != nullptr;
         attribute = cups.ippNextAttribute(response)) {
        const char* name = cups.ippGetName(attribute);
        // Separators between groups have no name; the empty text stands in for it, holds no
        // "-default" and so is skipped below.
        const std::string_view full = name == nullptr ? "" : name;
        const std::size_t suffix = full.find("-default");
        const ipp_tag_t type = cups.ippGetValueTag(attribute);
        // Collections such as media-col-default fail this test, as OptionText has no form for
        // them.
        const bool optionType = type == IPP_TAG_BOOLEAN || type == IPP_TAG_ENUM ||
                                type == IPP_TAG_INTEGER || type == IPP_TAG_KEYWORD ||
                                type == IPP_TAG_NAME || type == IPP_TAG_RANGE;
        if (cups.ippGetGroupTag(attribute) != IPP_TAG_PRINTER || suffix == std::string_view::npos ||
            !optionType || full.starts_with("notify-") || full.starts_with("print-quality-")) {
            continue;
        }
        // "sides-default" becomes the option "sides".
        const std::string option(full.substr(0, suffix));
        const bool mediaKept =
            option == "media" && std::any_of(defaults.begin(), defaults.end(),
                                             [](const auto& o) { return o.first == "media"; });
        // A text past IPP's longest value, which libcups reads but cannot write, would leave the
        // job's request cut short.
        std::string text = OptionText(attribute);
        // A default that fails a limit is left out whole: half a value could mean something else
        // to the printer, while a missing one leaves the choice to the queue.
        if (!mediaKept && defaults.size() < kMostValues && text.size() <= IPP_MAX_LENGTH) {
            defaults.emplace_back(option, std::move(text));
        }
    }
    return defaults;
}

// The groups of `tag` in an answer (a job's, a printer's), in their order and at most `most`,
// each read into a Group by `take` one attribute at a time; those `keep` turns down are left
// out. A separator, or an attribute of another group, ends a group.
template <typename Group, typename Take, typename Keep>
std::vector<Group> ReadGroups(ipp_t* response, ipp_tag_t tag, std::size_t most, Take take,
                              Keep keep) {
    const Cups& cups = LoadCups();
    std::vector<Group> groups;
    std::optional<Group> group;
    const auto close = [&] {
        // `keep` judges a group only once it is complete, so the attributes of a group may come in
        // any order.
        if (group && keep(*group)) {
            groups.push_back(std::move(*group));
        }
        // Moving the value out leaves the optional still engaged. Without the reset, the next
        // group would be read into the remains of this one.
        group.reset();
    };
    for (ipp_attribute_t* attribute = cups.ippFirstAttribute(response); attribute != nullptr;
         attribute = cups.ippNextAttribute(response)) {
        const char* name = cups.ippGetName(attribute);
        // Two jobs in a row carry the same group tag, so only the nameless separator between them
        // tells where one ends.
        if (cups.ippGetGroupTag(attribute) != tag || name == nullptr) {
            close();
            continue;
        }
        // A group begins with its first attribute rather than at a separator, so separators in a
        // row make no empty entries.
        if (!group) {
            group.emplace();
        }
        take(*group, std::string_view(name), attribute);
        if (groups.size() >= most) {
            break;
        }
    }
    // No separator need follow the last group; without this call it would be lost.
    close();
    return groups;
}

}  // namespace

std::string FirstString(ipp_t* response, const char* name) {
    const Cups& cups = LoadCups();
    ipp_attribute_t* attribute = cups.ippFindAttribute(response, name, IPP_TAG_ZERO);
    // Only the first value is read. A value that is not text is treated like a missing attribute
    // and gives an empty string.
    const char* value = attribute == nullptr ? nullptr : cups.ippGetString(attribute, 0, nullptr);
    return value == nullptr ? "" : value;
}

const std::vector<const char*>& PrinterFactsAttributes() {
    // "printer-defaults" stands for a whole set of attributes: the answer holds the NAME-default
    // ones, which ReadDefaults collects by their suffix, and not one of this name. A name dropped
    // from this list makes ReadPrinterFacts fall back silently, without an error.
    static const std::vector<const char*> kWanted{"document-format-supported",
                                                  "media-default",
                                                  "pwg-raster-document-resolution-supported",
                                                  "printer-make-and-model",
                                                  "printer-commands",
                                                  "printer-is-accepting-jobs",
                                                  "printer-state",
                                                  "printer-state-reasons",
                                                  "printer-state-message",
                                                  "queued-job-count",
                                                  "member-names",
                                                  "printer-more-info",
                                                  "printer-defaults",
                                                  "media-supported",
                                                  "printer-name",
                                                  "operations-supported"};
    return kWanted;
}

const std::vector<const char*>& PrinterStateAttributes() {
    // The short list for asking again how a printer is doing. ReadPrinterState does not read
    // printer-more-info; FirstString can take it from the same answer.
    static const std::vector<const char*> kWanted{"printer-state", "printer-state-reasons",
                                                  "printer-state-message", "queued-job-count",
                                                  "printer-more-info"};
    return kWanted;
}

PrinterState ReadPrinterState(ipp_t* response) {
    // The values fill PrinterState by position, so their order must follow its fields. A printer
    // that does not tell its state counts as idle, with no reasons and no queued jobs.
    return {FirstInteger(response, "printer-state", IPP_TAG_ENUM, IPP_PSTATE_IDLE),
            Reasons(response, "printer-state-reasons"),
            FirstString(response, "printer-state-message"),
            FirstInteger(response, "queued-job-count", IPP_TAG_INTEGER, 0)};
}

PrinterFacts ReadPrinterFacts(ipp_t* response) {
    PrinterFacts facts;
    facts.formats = Strings(response, "document-format-supported");
    facts.mediaDefault = FirstString(response, "media-default");
    facts.mediaSupported = Strings(response, "media-supported");
    facts.rasterResolutions = Resolutions(response, "pwg-raster-document-resolution-supported");
    facts.makeAndModel = FirstString(response, "printer-make-and-model");
    // Only the presence of printer-commands counts here, whatever its type or value, even an empty
    // one.
    facts.hasDriver =
        LoadCups().ippFindAttribute(response, "printer-commands", IPP_TAG_ZERO) != nullptr;
    // A printer that does not say whether it accepts jobs is taken to accept them, so only a clear
    // false turns it down.
    facts.acceptingJobs = FirstBoolean(response, "printer-is-accepting-jobs", true);
    facts.members = Strings(response, "member-names");
    facts.moreInfo = FirstString(response, "printer-more-info");
    facts.name = FirstString(response, "printer-name");
    facts.answersJobQueries = AnswersJobQueries(response);
    // Uses the same reader as the short state request, so both kinds of answer give the state with
    // the same fallbacks.
    facts.state = ReadPrinterState(response);
    facts.defaults = ReadDefaults(response);
    return facts;
}

const std::vector<const char*>& JobStatusAttributes() {
    // ReadJobStatus reads all of these but job-id, which AnsweredJobId takes from the same answer.
    static const std::vector<const char*> kWanted{"job-id",
                                                  "job-state",
                                                  "job-state-reasons",
                                                  "job-state-message",
                                                  "job-hold-until",
                                                  "job-printer-state-message",
                                                  "job-impressions-completed"};
    return kWanted;
}

JobStatus ReadJobStatus(ipp_t* response) {
    JobStatus status;
    // IPP's job states start at 3, so 0 can only mean that the answer gave no state.
    status.state = FirstInteger(response, "job-state", IPP_TAG_ENUM, 0);
    status.reasons = Reasons(response, "job-state-reasons");
    status.message = FirstString(response, "job-state-message");
    // The job's own message comes first; the printer's message for the job is used only where that
    // one is missing or empty.
    if (status.message.empty()) {
        status.message = FirstString(response, "job-printer-state-message");
    }
    status.impressions = FirstInteger(response, "job-impressions-completed", IPP_TAG_INTEGER, 0);
    status.holdUntil = FirstString(response, "job-hold-until");
    return status;
}

CreatedJob ReadCreatedJob(ipp_t* response) {
    // Here a missing job-id and an unusable one both become 0. Call AnsweredJobId itself where the
    // difference matters.
    return {AnsweredJobId(response).value_or(0), ReadJobStatus(response)};
}

std::optional<int> AnsweredJobId(ipp_t* response) {
    const Cups& cups = LoadCups();
    ipp_attribute_t* attribute = cups.ippFindAttribute(response, "job-id", IPP_TAG_ZERO);
    // Nothing means that the answer has no job-id at all, while 0 means it has one that cannot be
    // used: 42 gives 42, and -1 or a text gives 0.
    if (attribute == nullptr) {
        return std::nullopt;
    }
    return PositiveInteger(attribute);
}

const std::vector<const char*>& QueuedJobAttributes() {
    static const std::vector<const char*> kWanted{
        "job-id", "job-state", "job-impressions-completed", "job-printer-state-message"};
    return kWanted;
}

std::vector<QueuedJob> ReadQueuedJobs(ipp_t* response) {
    const Cups& cups = LoadCups();
    // Called once for each named attribute of a job. An attribute that is missing or of the wrong
    // type leaves its field as QueuedJob initialises it, and unknown names are ignored.
    const auto take = [&](QueuedJob& job, std::string_view what, ipp_attribute_t* attribute) {
        const ipp_tag_t type = cups.ippGetValueTag(attribute);
        if (what == "job-id") {
            job.id = PositiveInteger(attribute);
        } else if (what == "job-state" && type == IPP_TAG_ENUM) {
            job.state = cups.ippGetInteger(attribute, 0);
        } else if (what == "job-impressions-completed" && type == IPP_TAG_INTEGER) {
            job.impressions = cups.ippGetInteger(attribute, 0);
        } else if (what == "job-printer-state-message") {
            const char* text = cups.ippGetString(attribute, 0, nullptr);
            job.message = text == nullptr ? "" : text;
        }
    };
    // Every job is kept, even one without a usable id, so a count of the entries still includes
    // it.
    return ReadGroups<QueuedJob>(response, IPP_TAG_JOB, kMostQueuedJobs, take,
                                 [](const QueuedJob&) { return true; });
}

std::vector<QueueEntry> ReadQueues(ipp_t* response) {
    const Cups& cups = LoadCups();
    const auto take = [&](QueueEntry& entry, std::string_view what, ipp_attribute_t* attribute) {
        const ipp_tag_t type = cups.ippGetValueTag(attribute);
        // The text is tested before the assignment, because a std::string must not be assigned a
        // null pointer; a name that is not text leaves the entry nameless.
        if (what == "printer-name" && cups.ippGetString(attribute, 0, nullptr) != nullptr) {
            entry.name = cups.ippGetString(attribute, 0, nullptr);
        } else if (what == "printer-is-accepting-jobs" && type == IPP_TAG_BOOLEAN) {
            entry.acceptingJobs = cups.ippGetBoolean(attribute, 0) != 0;
        } else if (what == "printer-state" && type == IPP_TAG_ENUM) {
            entry.state = cups.ippGetInteger(attribute, 0);
        }
    };
    // An entry without a name cannot be addressed as a queue, so it is dropped once its group has
    // ended.
    return ReadGroups<QueueEntry>(response, IPP_TAG_PRINTER, kMostValues, take,
                                  [](const QueueEntry& entry) { return !entry.name.empty(); });
}

std::string ReasonKeyword(const std::string& reason) {
    for (const std::string_view suffix : {"-error", "-warning", "-report"}) {
        // At most one suffix goes, and only from the very end: "media-empty-warning" becomes
        // "media-empty", while "job-completed-with-errors" stays whole because it ends in
        // "-errors".
        if (reason.ends_with(suffix)) {
            return reason.substr(0, reason.size() - suffix.size());
        }
    }
    return reason;
}

bool IsReport(const std::string& reason) {
    // Needs the reason as the printer sent it; after ReasonKeyword the suffix is gone and the
    // answer would be false.
    return reason.ends_with("-report");
}

std::string ReasonWords(const std::vector<std::string>& reasons) {
    std::string text;
    for (const std::string& reason : reasons) {
        const std::string keyword = ReasonKeyword(reason);
        const auto row = std::find_if(std::begin(kReasonWords), std::end(kReasonWords),
                                      [&](const ReasonText& r) { return r.keyword == keyword; });
        std::string words = row != std::end(kReasonWords) ? std::string(row->words) : keyword;
        // A keyword without a row is still shown: "foo-bar-warning" reads "foo bar". New or vendor
        // reasons therefore need no entry in the table to be reported.
        if (row == std::end(kReasonWords)) {
            std::replace(words.begin(), words.end(), '-', ' ');
        }
        // Tested before the comma is added, so a reason with nothing to say leaves no gap:
        // "media-empty-error", "job-printing" and "door-open" give "out of paper, a door is open".
        if (!words.empty()) {
            text += (text.empty() ? "" : ", ") + words;
        }
    }
    return text;
}

std::string Why(const std::string& message, const std::vector<std::string>& reasons) {
    // A message from the server or printer replaces the reasons altogether; the two are not
    // joined.
    if (!message.empty()) {
        return message;
    }
    const std::string words = ReasonWords(reasons);
    // Reached with no words when the list is empty or holds only reasons that restate the state,
    // such as "job-queued".
    return words.empty() ? "no reason given" : words;
}

std::string EndedJobText(const JobStatus& job) {
    // Any state other than stopped or aborted gets the wording for a cancelled job, so the caller
    // must first make sure that the job has ended or stopped.
    const char* what = job.state == IPP_JSTATE_STOPPED ? "the job is stopped"
                       : job.state == IPP_JSTATE_ABORTED
                           ? "the job was aborted before it was printed"
                           : "the job was cancelled before it was printed";
    // The parentheses make the right side a std::string first; without them two character pointers
    // would be added, which does not compile. A stopped job with no message and the reason
    // "media-jam-error" gives "the job is stopped: a paper jam".
    return what + (": " + Why(job.message, job.reasons));
}

}  // namespace zybra::ipp
