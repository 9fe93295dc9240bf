// cups:DESTINATION and cups:: a job on a CUPS queue, class or instance, or on the user's default
// destination as lp finds it, in the form the queue takes: PCL where it takes PCL or is a raw
// queue, else the page drawn as a PDF for CUPS's filters; with the destination's saved options,
// as lp sends them.
#include <algorithm>
#include <string>

#include "base/run_end.hpp"
#include "base/text.hpp"
#include "routes/cups_destinations.hpp"
#include "routes/devices.hpp"
#include "routes/ipp_client.hpp"
#include "routes/ipp_device.hpp"
#include "routes/ipp_forms.hpp"
#include "routes/job_follow.hpp"

namespace zybra::routes {

namespace {

// The most queues a report of no default destination names.
constexpr std::size_t kQueuesNamed = 3;
// The most members of a class asked after: a class of more printers than this is drawn for.
constexpr std::size_t kMostClassMembers = 16;

// What to do when no scheduler answers.
const std::string kStartCups =
    "Start CUPS, or set CUPS_SERVER to the server to use; or print to a file: " +
    std::string(kPortSetting) + "=pdf:calendar.pdf.";

// "ZYBRA_LPT1=cups:office, cups:laser or pdf:calendar.pdf", for the port in use.
std::string Choices(const std::vector<std::string>& queues) {
    std::string choices;
    for (const std::string& queue : queues) {
        choices += "cups:" + queue + ", ";
    }
    if (!choices.empty()) {
        choices.replace(choices.size() - 2, 2, " or ");
    }
    return std::string(kPortSetting) + "=" + choices + "pdf:calendar.pdf";
}

// Runs a step against the server; a server that does not answer gets the way to start one.
template <typename Step>
auto AskingTheServer(const Step& step) {
    try {
        return step();
    } catch (RunTimeError& error) {
        if (error.Number() == kDeviceNotReady) {
            error.HintIfNone(kStartCups);
        }
        throw;
    }
}

// A queue that rejects jobs (cupsreject) or is stopped (cupsdisable) is told now, with the
// reason it gives, rather than after the question; the hint gives the queue's administrator's
// command that mends it, which a stock cupsd takes from no one else.
void RefuseQueueNotReady(const IppClient& server, const std::string& queue,
                         const PrinterFacts& facts) {
    const std::string& message = facts.state.message;
    const std::string words = ReasonWords(facts.state.reasons);
    const std::string why = !message.empty() ? message : !words.empty() ? words : "no reason given";
    if (!facts.acceptingJobs) {
        throw RunTimeError(kDeviceNotReady,
                           {.target = queue,
                            .reason = "the queue rejects jobs: " + why,
                            .hint = "Choose another queue, or have the queue's administrator let "
                                    "it accept jobs:\n  " +
                                    CupsCommand(server.Peer(), {"cupsaccept", queue})});
    }
    if (facts.state.state == IPP_PSTATE_STOPPED) {
        throw RunTimeError(kDeviceNotReady,
                           {.target = queue,
                            .reason = "the queue is stopped: " + why,
                            .hint = "Choose another queue, or have the queue's administrator "
                                    "start it once the printer is ready:\n  " +
                                    CupsCommand(server.Peer(), {"cupsenable", queue})});
    }
}

// The queue's name as the server has it ("zq" for a typed "ZQ"); as typed where the server's
// name is no other spelling of it.
std::string ServersName(const std::string& typed, const PrinterFacts& facts) {
    const bool same =
        SameIgnoringAsciiCase(facts.name, typed) && !RefusedName(Destination{facts.name, ""});
    return same ? facts.name : typed;
}

// The queues a user could choose instead: those that take jobs now.
std::vector<std::string> ReadyQueues(const IppClient& server, std::size_t most) {
    std::vector<std::string> names;
    for (const QueueEntry& queue : server.Queues()) {
        if (queue.acceptingJobs && queue.state != IPP_PSTATE_STOPPED && names.size() < most) {
            names.push_back(queue.name);
        }
    }
    return names;
}

// A destination no queue or instance can be named is refused before anything is sent, naming
// the setting that names it.
void RefuseImpossibleName(const IppClient& server, const Destination& destination,
                          const std::string& namedBy) {
    const std::optional<std::string> fault = RefusedName(destination);
    if (!fault) {
        return;
    }
    const std::string name = "\"" + destination.Name() + "\"";
    RunTimeError error(
        kDeviceUnavailable,
        {.target = namedBy, .reason = "no CUPS queue can be named " + name + ": " + *fault});
    if (!namedBy.empty()) {
        // The queues to choose from where the server answers; the fault is the name's either way.
        std::vector<std::string> queues;
        try {
            queues = ReadyQueues(server, kQueuesNamed);
        } catch (const RunTimeError&) {  // NOLINT(bugprone-empty-catch): a file route is offered
        }
        error.HintIfNone(namedBy + " names " + name + " as the default destination; try " +
                         Choices(queues) + ".");
    }
    throw error;
}

// The destination to print on: the one named, else the default as lp finds it.
struct Chosen {
    Destination destination;
    std::string namedBy;  // the setting that named a default, for the report of a missing one
};

Chosen ChooseDestination(const std::string& name, const IppClient& server) {
    if (!name.empty()) {
        RefuseImpossibleName(server, ParseDestination(name), "");
        return {ParseDestination(name), ""};
    }
    if (const std::optional<NamedDefault> local = LocalDefault()) {
        RefuseImpossibleName(server, local->destination, local->namedBy);
        return {local->destination, local->namedBy};
    }
    const std::string serverDefault = AskingTheServer([&] { return server.ServerDefault(); });
    if (serverDefault.empty()) {
        throw RunTimeError(kDeviceUnavailable,
                           {.target = server.Peer().endpoint.Name(),
                            .reason = "CUPS has no default destination",
                            .hint = "Try " + Choices(ReadyQueues(server, kQueuesNamed)) + "."});
    }
    return {ParseDestination(serverDefault), ""};
}

// The facts of the destination's queue; a default that names a missing queue is told with the
// setting that names it.
PrinterFacts DescribeQueue(const IppClient& server, const IppTarget& target, const Chosen& chosen) {
    try {
        return AskingTheServer([&] { return server.Describe(target); });
    } catch (RunTimeError& error) {
        if (error.Number() == kDeviceUnavailable && !chosen.namedBy.empty()) {
            error.HintIfNone(chosen.namedBy + " names " + chosen.destination.Name() +
                             " as the default destination, which CUPS does not have; try " +
                             Choices(ReadyQueues(server, kQueuesNamed)) + ".");
        }
        throw;
    }
}

// The form of the page: a class by its members, a queue by itself.
DocumentForm FormFor(const IppClient& server, const PrinterFacts& facts, const JobOptions& options,
                     PaperSetting paper) {
    if (facts.members.empty()) {
        return FormForQueue(facts, options, paper);
    }
    std::vector<PrinterFacts> members;
    for (const std::string& member : facts.members) {
        if (members.size() == kMostClassMembers) {
            return DrawnForClass(facts, options, paper);  // too many to ask: drawn for any printer
        }
        members.push_back(server.Describe(CupsQueueTarget(member)));
    }
    return FormForClass(facts, members, options, paper);
}

}  // namespace

std::unique_ptr<platform::PrinterDevice> OpenCupsDevice(const std::string& name, Stall stall) {
    IppClient server(CupsServer(), stall);
    const Chosen chosen = ChooseDestination(name, server);
    IppTarget target = CupsQueueTarget(chosen.destination.queue);
    target.name = chosen.destination.Name();
    const PrinterFacts facts = DescribeQueue(server, target, chosen);
    const std::string queue = ServersName(chosen.destination.queue, facts);
    target.name = Destination{queue, chosen.destination.instance}.Name();
    RefuseQueueNotReady(server, queue, facts);
    // As lp: the queue's defaults, then what the lpoptions files keep for the destination.
    CupsOptions options(facts.defaults);
    for (const auto& [option, value] : SavedOptions(chosen.destination)) {
        options.Add(option, value);
    }
    const PaperSetting paper = PaperSettingNow();
    const JobOptions sent = options.Values();
    const DocumentForm form = FormFor(server, facts, sent, paper);
    target.jobOptions = WithSettingMedia(sent, form, paper, facts.mediaSupported);
    return OpenJobDevice(std::move(server), std::move(target), form, stall);
}

}  // namespace zybra::routes
