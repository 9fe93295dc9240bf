// cups:DESTINATION and cups:: a job on a CUPS queue, class or instance, or on the user's default
// destination as lp finds it, in the form the queue takes: PCL where it takes PCL or is a raw
// queue, else the page drawn as a PDF for CUPS's filters; with the destination's saved options,
// as lp sends them.
#include <algorithm>
#include <string>

#include "base/run_end.hpp"
#include "base/text.hpp"
#include "ipp/cups_destinations.hpp"
#include "ipp/ipp_client.hpp"
#include "ipp/ipp_forms.hpp"
#include "ipp/job_follow.hpp"
#include "routes/devices.hpp"
#include "routes/ipp_device.hpp"
#include "routes/network_printers.hpp"
#include "routes/temporary_queue.hpp"

namespace zybra::routes {

using ipp::CupsCommand;
using ipp::CupsOptions;
using ipp::CupsQueueTarget;
using ipp::CupsServer;
using ipp::Destination;
using ipp::DocumentForm;
using ipp::DrawnForClass;
using ipp::FormForClass;
using ipp::FormForQueue;
using ipp::IppClient;
using ipp::IppTarget;
using ipp::JobOptions;
using ipp::kAtJob;
using ipp::LocalDefault;
using ipp::NamedDefault;
using ipp::PaperSetting;
using ipp::ParseDestination;
using ipp::PrinterFacts;
using ipp::QueueEntry;
using ipp::RefusedName;
using ipp::SavedOptions;
using ipp::Why;
using ipp::WithSettingMedia;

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
        choices += ShellWord("cups:" + queue) + ", ";
    }
    if (!choices.empty()) {
        choices.replace(choices.size() - 2, 2, " or ");
    }
    return std::string(kPortSetting) + "=" + choices + "pdf:calendar.pdf";
}

// Why no printer on the network was looked for, after the hint, where none could be.
std::string NotLookedForAfter(const NetworkLook& look) {
    return look.notLookedFor.empty() ? "" : " " + look.notLookedFor;
}

// The way to start a scheduler, and the printers found on the network as routes that print
// without one.
std::string StartCupsHint(const NetworkLook& look) {
    std::string hint = kStartCups;
    if (const std::string routes = RoutesWithoutCups(look, kQueuesNamed); !routes.empty()) {
        hint.insert(hint.rfind("; or print to a file"),
                    "; or print without CUPS on a printer found on the network: " + routes);
    }
    return hint + NotLookedForAfter(look);
}

// Runs a step against the server; a server that does not answer gets the way to start one.
template <typename Step>
auto AskingTheServer(const IppClient& server, const Step& step) {
    try {
        return step();
    } catch (RunTimeError& error) {
        if (error.Number() == kDeviceNotReady && error.Hint().empty()) {
            error.HintIfNone(StartCupsHint(LookOnNetwork(server.StallBound())));
        }
        throw;
    }
}

// A queue that rejects jobs (cupsreject) or is stopped (cupsdisable) is told now, with the
// reason it gives, rather than after the question; the hint gives the queue's administrator's
// command that mends it, which a stock cupsd takes from no one else.
void RefuseQueueNotReady(const IppClient& server, const std::string& queue,
                         const PrinterFacts& facts) {
    const std::string why = Why(facts.state.message, facts.state.reasons);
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
std::vector<std::string> ReadyQueues(const IppClient& server) {
    std::vector<std::string> names;
    for (const QueueEntry& queue : server.Queues()) {
        if (queue.acceptingJobs && queue.state != IPP_PSTATE_STOPPED) {
            names.push_back(queue.name);
        }
    }
    return names;
}

// "ZYBRA_LPT1=cups:office, cups:Office_Printer or pdf:calendar.pdf": the user's default first
// where it is one of them, the queues that take jobs, then the printers found on the network.
std::string ChoicesFound(const IppClient& server, const NetworkLook& look) {
    const std::optional<NamedDefault> saved = LocalDefault();
    return Choices(DestinationChoices(saved ? saved->destination.Name() : "", ReadyQueues(server),
                                      look, kQueuesNamed));
}

// "Try ZYBRA_LPT1=cups:office or pdf:calendar.pdf.", and why none was looked for on the network.
std::string TryChoices(const IppClient& server, const NetworkLook& look) {
    return "Try " + ChoicesFound(server, look) + "." + NotLookedForAfter(look);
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
            queues = ReadyQueues(server);
        } catch (const RunTimeError&) {  // NOLINT(bugprone-empty-catch): a file route is offered
        }
        queues.resize(std::min(queues.size(), kQueuesNamed));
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
    const std::string serverDefault =
        AskingTheServer(server, [&] { return server.ServerDefault(); });
    if (serverDefault.empty()) {
        throw RunTimeError(kDeviceUnavailable,
                           {.target = server.Peer().endpoint.Name(),
                            .reason = "CUPS has no default destination",
                            .hint = TryChoices(server, LookOnNetwork(server.StallBound()))});
    }
    return {ParseDestination(serverDefault), ""};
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

// The job on a queue, class or instance, with its saved options, as lp sends them: the queue's
// defaults, then what the lpoptions files keep for the destination.
std::unique_ptr<platform::PrinterDevice> OpenQueue(const IppClient& server,
                                                   const Destination& destination, IppTarget target,
                                                   const PrinterFacts& facts) {
    const Destination named = ParseDestination(target.name);
    const std::string queue = ServersName(named.queue, facts);
    target.name = Destination{queue, named.instance}.Name();
    RefuseQueueNotReady(server, queue, facts);
    CupsOptions options(facts.defaults);
    for (const auto& [option, value] : SavedOptions(destination)) {
        options.Add(option, value);
    }
    const PaperSetting paper = PaperSettingNow();
    const JobOptions sent = options.Values();
    const DocumentForm form = FormFor(server, facts, sent, paper);
    target.jobOptions = WithSettingMedia(sent, paper, facts.mediaSupported);
    return OpenJobDevice(server, std::move(target), form, server.StallBound());
}

// A destination CUPS does not have: the printer of that name found on the network, through a
// temporary queue; else `missing`, raised with the choices, and the setting that names a default.
std::unique_ptr<platform::PrinterDevice> OpenFoundOnNetwork(IppClient server, const Chosen& chosen,
                                                            RunTimeError& missing, Stall stall) {
    const NetworkLook look = LookOnNetwork(stall);
    if (const NetworkPrinter* printer = FindNetworkPrinter(look, chosen.destination.queue)) {
        const auto openQueue = [destination = chosen.destination](const IppClient& queueServer,
                                                                  const IppTarget& queue) {
            return OpenQueue(queueServer, destination, queue, queueServer.Describe(queue, kAtJob));
        };
        return OpenTemporaryQueue(std::move(server), *printer, openQueue, stall);
    }
    missing.HintIfNone(chosen.namedBy.empty()
                           ? TryChoices(server, look)
                           : chosen.namedBy + " names " + chosen.destination.Name() +
                                 " as the default destination, which CUPS does not have; try " +
                                 ChoicesFound(server, look) + "." + NotLookedForAfter(look));
    throw missing;
}

}  // namespace

std::unique_ptr<platform::PrinterDevice> OpenCupsDevice(const std::string& name, Stall stall) {
    IppClient server(CupsServer(), stall);
    const Chosen chosen = ChooseDestination(name, server);
    IppTarget target = CupsQueueTarget(chosen.destination.queue);
    target.name = chosen.destination.Name();
    PrinterFacts facts;
    try {
        facts = AskingTheServer(server, [&] { return server.Describe(target); });
    } catch (RunTimeError& missing) {
        if (missing.Number() != kDeviceUnavailable) {
            throw;
        }
        return OpenFoundOnNetwork(std::move(server), chosen, missing, stall);
    }
    return OpenQueue(server, chosen.destination, target, facts);
}

}  // namespace zybra::routes
