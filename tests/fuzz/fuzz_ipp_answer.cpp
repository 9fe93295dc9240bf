// An answer's body as a printer or a CUPS server sends it, decoded with libcups; when it is an IPP
// message, every reader of what printers and servers say runs on it, and the forms of the page,
// the status texts and the reports are made from what they read. Whatever the answer holds, the
// lists stay within their bound, a raster is drawn only at a resolution printers print, the
// errors are the ones the routes name, an answer about a job counts for it only where it names
// it, and the job request made with the queue's defaults is a message libcups reads back.
#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/cp437.hpp"
#include "base/run_end.hpp"
#include "fuzz_input.hpp"
#include "ipp/cups_library.hpp"
#include "ipp/ipp_attributes.hpp"
#include "ipp/ipp_client.hpp"
#include "ipp/ipp_forms.hpp"
#include "ipp/job_follow.hpp"

namespace {

using namespace zybra::ipp;
using zybra::RunTimeError;
using zybra::render_protocol::PaperChoice;
using zybra::render_protocol::RenderKind;

// Of the values a list keeps from one attribute.
constexpr std::size_t kMostKept = 256;

bool Within(const Resolution& r) {
    return r.x >= 72 && r.x <= 1200 && r.y >= 72 && r.y <= 1200;
}

void CheckReasons(const std::vector<std::string>& reasons) {
    FUZZ_CHECK(reasons.size() <= kMostKept);
    FUZZ_CHECK(std::find(reasons.begin(), reasons.end(), "none") == reasons.end());
}

void CheckFacts(const PrinterFacts& facts) {
    for (const auto* list : {&facts.formats, &facts.mediaSupported, &facts.members}) {
        FUZZ_CHECK(list->size() <= kMostKept);
    }
    FUZZ_CHECK(facts.rasterResolutions.size() <= kMostKept);
    for (const Resolution& r : facts.rasterResolutions) {
        FUZZ_CHECK(r.x >= 0 && r.y >= 0);
    }
    FUZZ_CHECK(facts.defaults.size() <= kMostKept);
    FUZZ_CHECK(std::count_if(facts.defaults.begin(), facts.defaults.end(),
                             [](const auto& option) { return option.first == "media"; }) <= 1);
    CheckReasons(facts.state.reasons);
}

// The resolution a raster would be drawn at: one listed and within what printers print, 300 dpi
// when none is listed; Error 68 when none listed is usable.
void CheckRasterResolution(const std::vector<Resolution>& listed) {
    try {
        const Resolution chosen = ChooseRasterResolution(listed);
        FUZZ_CHECK(Within(chosen));
        FUZZ_CHECK(listed.empty()
                       ? (chosen == Resolution{300, 300})
                       : std::find(listed.begin(), listed.end(), chosen) != listed.end());
    } catch (const RunTimeError& error) {
        FUZZ_CHECK(error.Number() == zybra::kDeviceUnavailable);
        FUZZ_CHECK(std::none_of(listed.begin(), listed.end(), Within));
    }
}

void CheckForm(const DocumentForm& form, const PaperSetting& paper) {
    FUZZ_CHECK(form.format == kPclFormat || form.format == kCupsRawFormat ||
               form.format == kPdfFormat || form.format == kPwgRasterFormat);
    FUZZ_CHECK(form.render.has_value() ==
               (form.format == kPdfFormat || form.format == kPwgRasterFormat));
    if (form.render == RenderKind::kPwg) {
        FUZZ_CHECK(Within({form.options.xDpi, form.options.yDpi}));
    }
    if (form.render && paper) {
        FUZZ_CHECK(form.options.paper == *paper);  // the setting wins
    }
}

// The forms of the page for the printer, the queue and a class of it, at each paper setting.
void CheckForms(const PrinterFacts& facts) {
    const std::vector<PrinterFacts> members{facts, PrinterFacts{}};
    for (const PaperSetting paper :
         {PaperSetting{}, PaperSetting{PaperChoice::kLetter}, PaperSetting{PaperChoice::kA4}}) {
        try {
            const DocumentForm form = FormForPrinter(facts, paper);
            CheckForm(form, paper);
            const JobOptions options =
                WithSettingMedia(facts.defaults, paper, facts.mediaSupported);
            FUZZ_CHECK(std::count_if(options.begin(), options.end(), [](const auto& option) {
                           return option.first == "media";
                       }) <= 1);
        } catch (const RunTimeError& error) {
            FUZZ_CHECK(error.Number() == zybra::kDeviceUnavailable);
        }
        try {
            CheckForm(FormForQueue(facts, facts.defaults, paper), paper);
            CheckForm(FormForClass(facts, members, facts.defaults, paper), paper);
            CheckForm(FormForClass(facts, {}, facts.defaults, paper), paper);
        } catch (const RunTimeError& error) {
            FUZZ_CHECK(error.Number() == zybra::kDeviceUnavailable);
        }
    }
}

// A job request carrying the queue's defaults as lp encodes them: still an IPP message.
void CheckJobRequest(const JobOptions& defaults) {
    const IppMessage request = NewRequest(IPP_OP_PRINT_JOB);
    CupsOptions options(defaults);
    options.EncodeAsJobAttributes(request.get());
    FUZZ_CHECK(Decoded(Encoded(request.get())) != nullptr);
}

void CheckTexts(const JobStatus& job, const PrinterState& printer) {
    CheckReasons(job.reasons);
    for (const std::string& text :
         {StatusText(job, printer, 0), StatusText(job, printer, 2), HoldText(job.holdUntil)}) {
        FUZZ_CHECK(!text.empty());
        FUZZ_CHECK(!zybra::Utf8ToCp437(text).empty());  // as the screen shows it
    }
    FUZZ_CHECK(!EndedJobText(job).empty());
    // A hold that waits at once still waits once the look has passed.
    using std::chrono::seconds;
    FUZZ_CHECK(JudgeHold(job, seconds(0), seconds(11)) != zybra::ipp::HoldVerdict::kWaits ||
               JudgeHold(job, seconds(11), seconds(11)) == zybra::ipp::HoldVerdict::kWaits);
    const std::optional<int> stopped = ErrorOfStoppedPrinter(printer);
    FUZZ_CHECK(!stopped || *stopped == zybra::kOutOfPaper || *stopped == zybra::kDeviceNotReady);
    const std::optional<int> ended = ErrorOfEndedJob(job.state);
    FUZZ_CHECK(!ended || *ended == zybra::kDeviceNotReady || *ended == zybra::kWriteFault);
}

// An answer about job 7, as the follow judges it: a job's status only where it names job 7 or no
// job, and has a state; the jobs of a queue with their numbers positive or 0, the jobs ahead of
// job 7 among them only before it and numbered below it.
void CheckFollow(ipp_t* answer) {
    const JobLook look = JudgeJobAnswer(answer, 7);
    if (look.kind == JobLook::Kind::kStatus) {
        const std::optional<int> id = AnsweredJobId(answer);
        FUZZ_CHECK(!id || *id == 7);
        FUZZ_CHECK(look.status.state != 0);
    }
    const std::optional<int> created = AnsweredJobId(answer);
    FUZZ_CHECK(!created || *created >= 0);
    const std::vector<QueuedJob> queue = ReadQueuedJobs(answer);
    FUZZ_CHECK(queue.size() <= 4096);
    for (const QueuedJob& job : JobsAhead(queue, 7)) {
        FUZZ_CHECK(job.id > 0 && job.id < 7);
    }
    FUZZ_CHECK(!StatusText(look.status, ReadPrinterState(answer), 3).empty());
}

// A refused request's report: one of the errors the routes name.
void CheckRefusal(ipp_t* answer) {
    const IppPeer peer{{"printer.example", 631, "the printer"}, false, false};
    try {
        ThrowRefusedStatus(peer, answer, zybra::kWriteFault, "office");
    } catch (const RunTimeError& error) {
        const int number = error.Number();
        FUZZ_CHECK(number == zybra::kWriteFault || number == zybra::kDeviceUnavailable ||
                   number == zybra::kPermissionDenied || number == zybra::kDeviceNotReady ||
                   number == zybra::kOutOfPaper);
        FUZZ_CHECK(!error.Reason().empty());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const IppMessage message = Decoded({reinterpret_cast<const char*>(data), size});
    if (message == nullptr) {
        return 0;
    }
    ipp_t* answer = message.get();
    const PrinterFacts facts = ReadPrinterFacts(answer);
    CheckFacts(facts);
    CheckRasterResolution(facts.rasterResolutions);
    CheckForms(facts);
    CheckJobRequest(facts.defaults);

    const CreatedJob created = ReadCreatedJob(answer);
    CheckTexts(created.status, ReadPrinterState(answer));
    CheckTexts(ReadJobStatus(answer), facts.state);

    const std::vector<QueueEntry> queues = ReadQueues(answer);
    FUZZ_CHECK(queues.size() <= kMostKept);
    for (const QueueEntry& queue : queues) {
        FUZZ_CHECK(!queue.name.empty());
    }
    CheckFollow(answer);
    CheckRefusal(answer);
    return 0;
}
