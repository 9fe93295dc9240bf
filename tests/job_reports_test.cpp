// What the follow makes of a held job, and how reports name jobs, queues and the commands that
// print or drop them: judgments without a server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipp/cups_destinations.hpp"
#include "ipp/ipp_client.hpp"
#include "ipp/job_follow.hpp"

namespace zybra::routes {

using namespace ipp;  // the IPP client the routes rest on
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Fills JobStatus by position, so the values below must keep the order of its members. The
// defaults let a case give only the hold time, with no reasons and an empty message.
JobStatus Held(std::string holdUntil, std::vector<std::string> reasons = {},
               std::string message = "") {
    return {IPP_JSTATE_HELD, std::move(reasons), std::move(message), 0, std::move(holdUntil)};
}

TEST(HeldJob, ATimeHoldIsFollowedPastTheServersLookAndAReleaseHoldWaitsAtOnce) {
    // The clock-time cases pass fixed times, 2 s to be followed and 12 s to wait, so they hold
    // only while kHoldLook is above 2 s and at most 12 s. The period cases move with it.
    const milliseconds look = kHoldLook;
    struct Case {
        const char* what;
        JobStatus job;
        milliseconds heldFor;
        HoldVerdict verdict;
    };
    // The bound is inclusive: one millisecond short of the look is still followed, exactly the
    // look waits. "night" and "indefinite" carry the same reason yet differ at 0 ms, so the hold
    // time decides there. The authentication reason overrides even "indefinite", and "no-hold" is
    // followed at 60 s, long past the look.
    const Case cases[] = {
        {"a period, just held: its time may have come", Held("night", {"job-hold-until-specified"}),
         milliseconds(0), HoldVerdict::kFollowOn},
        {"a period, held past the server's look", Held("night", {"job-hold-until-specified"}), look,
         HoldVerdict::kWaits},
        {"a period, one look short", Held("weekend"), look - milliseconds(1),
         HoldVerdict::kFollowOn},
        {"a clock time, in UTC", Held("18:30"), seconds(2), HoldVerdict::kFollowOn},
        {"a clock time, past the look", Held("18:30:15"), seconds(12), HoldVerdict::kWaits},
        {"until released", Held("indefinite", {"job-hold-until-specified"}), milliseconds(0),
         HoldVerdict::kWaits},
        {"held with no time given", Held(""), milliseconds(0), HoldVerdict::kWaits},
        {"CUPS's retry after a failed send releases itself",
         Held("no-hold", {"resources-are-not-ready"},
              "Job held for 30 seconds since it could not be sent."),
         seconds(60), HoldVerdict::kFollowOn},
        {"for a password", Held("auth-info-required", {"cups-held-for-authentication"}),
         milliseconds(0), HoldVerdict::kForPassword},
        {"for a password, named by its reason only",
         Held("indefinite", {"cups-held-for-authentication"}), seconds(20),
         HoldVerdict::kForPassword},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JudgeHold(c.job, c.heldFor, look), c.verdict) << c.what;
    }
    // A shorter look (the stall, in the tests) is the bound where given.
    EXPECT_EQ(JudgeHold(Held("night"), seconds(2), seconds(2)), HoldVerdict::kWaits);
}

TEST(HeldJob, TheStatusSaysWhenItPrintsWhereNoOneGivesWords) {
    // The printer is idle and gives no reasons, so the text has to come from the job.
    const PrinterState idle{IPP_PSTATE_IDLE, {}, "", 1};
    EXPECT_EQ(StatusText(Held("night"), idle, 0), "Held at night.");
    // The job's own message wins over words made from its hold time.
    EXPECT_EQ(StatusText(Held("indefinite", {}, "Job held by user."), idle, 0),
              "Job held by user.");
}

TEST(ReasonWords, ReasonsAreReadableAndThoseThatRestateTheStateLeftOut) {
    EXPECT_EQ(ReasonWords({"job-printing"}), "");
    // The reason left out takes its separator with it: no comma stands before the words that
    // remain.
    EXPECT_EQ(ReasonWords({"processing-to-stop-point", "job-completed-with-errors"}),
              "it ended with errors");
    // The severity suffixes are not shown, and the words keep the order of the reasons.
    EXPECT_EQ(ReasonWords({"media-empty-error", "door-open-warning"}),
              "out of paper, a door is open");
    EXPECT_EQ(ReasonWords({"paused"}), "paused");
    EXPECT_EQ(ReasonWords({"document-format-error"}), "the printer cannot read the document");
    // A reason without words of its own loses "-error" and has its hyphens turned into blanks; the
    // dot stays.
    EXPECT_EQ(ReasonWords({"com.example-fuser-hot-error"}), "com.example fuser hot");
}

TEST(CupsCommand, ServerComesFirstWhereItIsNotTheSystemsOwnAndWordsAreQuoted) {
    const auto server = [](std::string host, int port) {
        return IppPeer{{std::move(host), port, "the CUPS server"}, false, true};
    };
    // An initializer_list does not own its elements and the views point into string literals, so
    // build each case in place, not from shorter-lived strings.
    struct Case {
        IppPeer peer;
        std::initializer_list<std::string_view> words;
        std::string command;
    };
    // The server option stands right after the command, before the other words. A host is given
    // with its port, even 631, but a socket path without one. Blanks, "$" and "&" bring single
    // quotes; UTF-8 letters do not.
    const Case cases[] = {
        {server("/run/cups/cups.sock", 631), {"cancel", "zq-5"}, "cancel zq-5"},
        {server("localhost", 631), {"cupsenable", "zq"}, "/usr/sbin/cupsenable zq"},
        {server("127.0.0.1", 47671),
         {"lp", "-i", "zq-5", "-H", "restart"},
         "lp -h 127.0.0.1:47671 -i zq-5 -H restart"},
        {server("print.example", 631),
         {"cupsaccept", "zq"},
         "/usr/sbin/cupsaccept -h print.example:631 zq"},
        {server("/tmp/a b/cups.sock", 631),
         {"cancel", "a$b&c-2"},
         "cancel -h '/tmp/a b/cups.sock' 'a$b&c-2'"},
        {server("/run/cups/cups.sock", 631), {"cancel", "b\xc3\xbcro-1"}, "cancel b\xc3\xbcro-1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CupsCommand(c.peer, c.words), c.command);
    }
}

TEST(DestinationNames, ANameNoQueueCanHaveIsRefusedWithItsFault) {
    struct Case {
        std::string name;
        std::optional<std::string> fault;
    };
    // The first "/" parts queue from instance, so "zq/a/b" has the instance "a/b" and the fault
    // lies there. Length is counted in bytes: 127 pass, 128 are refused. A leading blank is
    // refused, not trimmed.
    const Case cases[] = {
        {"zq", std::nullopt},
        {"zq/a4", std::nullopt},
        {"a$b&c", std::nullopt},
        {"b\xc3\xbcro", std::nullopt},
        {std::string(127, 'q'), std::nullopt},
        {"z q", "it holds a blank"},
        {" zq", "it holds a blank"},
        {"z\tq", "it holds a control character"},
        {"z\x7fq", "it holds a control character"},
        {"zq/a/b", "its instance holds \"/\""},
        {"zq/a b", "its instance holds a blank"},
        {"/zq", "it names no queue before its \"/\""},
        {"z#q", "it holds \"#\""},
        {"z\\q", "it holds \"\\\""},
        {"z?q", "it holds \"?\""},
        {"z'q", "it holds \"'\""},
        {"z\"q", "it holds '\"'"},
        {std::string(128, 'q'), "it is 128 bytes long (a name has fewer than 128)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RefusedName(ParseDestination(c.name)), c.fault) << c.name;
    }
}

TEST(DestinationNames, NamesAndPathsArePercentEncodedInRequestLinesAndUris) {
    // Each UTF-8 byte is encoded by itself, so the last letter becomes %C3%BC, while name keeps
    // the raw bytes.
    const IppTarget queue = CupsQueueTarget("z{q}\xc3\xbc");
    EXPECT_EQ(queue.resource, "/printers/z%7Bq%7D%C3%BC");
    EXPECT_EQ(queue.printerUri, "ipp://localhost:631/printers/z%7Bq%7D%C3%BC");
    EXPECT_EQ(queue.name, "z{q}\xc3\xbc");
    EXPECT_EQ(CupsQueueTarget("a$b&c").resource, "/printers/a$b&c");

    // A valid escape such as %2F is kept, not encoded twice to %252F. In "%zz" no hex digits
    // follow, so the percent sign itself becomes %25.
    const PrinterAddress typed = ParsePrinterUri("ipp://10.0.0.5/ipp/my printer%2Fx%zz");
    EXPECT_EQ(typed.resource, "/ipp/my%20printer%2Fx%25zz");
    EXPECT_EQ(typed.uri, "ipp://10.0.0.5/ipp/my%20printer%2Fx%25zz");
    EXPECT_EQ(ParsePrinterUri("ipp://10.0.0.5:8631/ipp/print").resource, "/ipp/print");
}

}  // namespace
}  // namespace zybra::routes
