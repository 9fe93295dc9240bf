// What printers and CUPS servers say, read from their answers: what a printer takes, how it and
// a job stand. Outside input: every value is read as it may come, missing, of another type or
// absurd, and what cannot be used is left out.
#pragma once

#include <cups/ipp.h>

#include <optional>
#include <string>
#include <vector>

#include "ipp/cups_library.hpp"

namespace zybra::ipp {

struct Resolution {
    int x, y;  // dots per inch
    bool operator==(const Resolution&) const = default;
};

// How a printer or queue stands (printer-state and what goes with it).
struct PrinterState {
    int state = IPP_PSTATE_IDLE;       // idle, processing or stopped
    std::vector<std::string> reasons;  // printer-state-reasons, "none" left out
    std::string message;               // printer-state-message
    int queuedJobs = 0;                // queued-job-count
    bool operator==(const PrinterState&) const = default;
};

// What a printer or a CUPS queue says it takes, and how it stands.
struct PrinterFacts {
    std::vector<std::string> formats;           // document-format-supported
    std::string mediaDefault;                   // media-default, a PWG media name
    std::vector<Resolution> rasterResolutions;  // pwg-raster-document-resolution-supported
    std::vector<std::string> mediaSupported{};  // media-supported
    // A CUPS queue's: printer-make-and-model, which is "Local Raw Printer" on a queue without a
    // driver; whether it has a driver (a PPD, whose queues alone list printer-commands); whether
    // it takes jobs now; the members of a class.
    std::string makeAndModel{};
    bool hasDriver = false;
    bool acceptingJobs = true;
    std::vector<std::string> members{};  // member-names: a class's printers
    std::string moreInfo{};              // printer-more-info: the printer's own page
    std::string name{};                  // printer-name: a CUPS queue's name, as the server has it
    // Whether it answers Get-Job-Attributes: false only where operations-supported is given and
    // lacks it.
    bool answersJobQueries = true;
    PrinterState state{};
    // The queue's defaults as lp takes them from printer-defaults ("sides", "one-sided").
    JobOptions defaults{};
};

// How a job stands (Get-Job-Attributes).
struct JobStatus {
    int state = 0;                     // job-state; 0 when the answer gave none
    std::vector<std::string> reasons;  // job-state-reasons, "none" left out
    std::string message;               // job-state-message, or CUPS's job-printer-state-message
    int impressions = 0;               // job-impressions-completed
    std::string holdUntil;             // job-hold-until
    bool operator==(const JobStatus&) const = default;
};

// The job a Print-Job made.
struct CreatedJob {
    int id = 0;  // job-id; 0 when the answer gave none, or none that is a positive integer
    JobStatus status;
};

// A job of a queue not yet completed, as Get-Jobs lists it.
struct QueuedJob {
    int id = 0;           // job-id; 0 when not a positive integer
    int state = 0;        // job-state
    int impressions = 0;  // job-impressions-completed
    std::string message;  // job-printer-state-message
    bool operator==(const QueuedJob&) const = default;
};

// A queue of a CUPS server, as CUPS-Get-Printers lists it.
struct QueueEntry {
    std::string name;
    bool acceptingJobs = true;
    int state = IPP_PSTATE_IDLE;
};

// The attributes a Get-Printer-Attributes asks for, to fill PrinterFacts.
const std::vector<const char*>& PrinterFactsAttributes();
// Those of them that tell how it stands.
const std::vector<const char*>& PrinterStateAttributes();
PrinterFacts ReadPrinterFacts(ipp_t* response);
PrinterState ReadPrinterState(ipp_t* response);

// The attributes a Get-Job-Attributes asks for, to fill JobStatus.
const std::vector<const char*>& JobStatusAttributes();
JobStatus ReadJobStatus(ipp_t* response);
CreatedJob ReadCreatedJob(ipp_t* response);
// The job-id an answer names: none when it names none; 0 where it is not one positive integer
// (text, 0, -1, several values).
std::optional<int> AnsweredJobId(ipp_t* response);

// The attributes a Get-Jobs asks for, and the jobs of its answer in its order (the queue's).
const std::vector<const char*>& QueuedJobAttributes();
std::vector<QueuedJob> ReadQueuedJobs(ipp_t* response);

// Every queue of a CUPS-Get-Printers answer (printer groups of printer-name), in its order.
std::vector<QueueEntry> ReadQueues(ipp_t* response);

// The first value of an attribute as text, of whatever string type; "" when missing.
std::string FirstString(ipp_t* response, const char* name);

// A state reason without its -error, -warning or -report suffix ("media-empty-error":
// "media-empty"); whether it is a report, which only informs.
std::string ReasonKeyword(const std::string& reason);
bool IsReport(const std::string& reason);

// Reasons in words ("out of paper, a paper jam"), those that only restate the state left out and
// an unknown one as its keyword with blanks; "" where none is left.
std::string ReasonWords(const std::vector<std::string>& reasons);
// The message where one is given, else the reasons in words, else "no reason given".
std::string Why(const std::string& message, const std::vector<std::string>& reasons);
// What a report says of a job that is stopped, cancelled or aborted: "the job was aborted before
// it was printed: the printer cannot read the document".
std::string EndedJobText(const JobStatus& job);

}  // namespace zybra::ipp
