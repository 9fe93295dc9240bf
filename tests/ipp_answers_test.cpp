// What printers and CUPS servers answer, as the program reads it, where an answer's form was
// found to matter (by the fuzzers of tests/fuzz/): how its bytes arrive, a status or units past
// what libcups's enums hold, a default too long to send again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipp/ipp_attributes.hpp"
#include "ipp/ipp_exchange.hpp"
#include "ipp/job_follow.hpp"
#include "transport/http_message.hpp"

namespace zybra::routes {

using namespace ipp;        // the IPP client the routes rest on
using namespace transport;  // the HTTP and TLS transport the routes rest on
namespace {

// One attribute as IPP encodes it: the value tag, the name and the value, each length in two
// octets.
std::string Attribute(char tag, const std::string& name, const std::string& value) {
    const auto length = [](std::size_t n) {
        return std::string{static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)};
    };
    return tag + length(name.size()) + name + length(value.size()) + value;
}

// An answer of IPP 2.0 with `status`, request 1 and `printer` as its printer group.
IppMessage Answer(int status, const std::string& printer = "") {
    const std::string head{2, 0, static_cast<char>(status >> 8), static_cast<char>(status), 0, 0,
                           0, 1};
    return Decoded(head + (printer.empty() ? "" : "\x04" + printer) + "\x03");
}

// A four-octet integer's value, as IPP encodes it.
std::string Int(int value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
            static_cast<char>(value >> 8), static_cast<char>(value)};
}

// An answer of IPP 2.0 with `status` and `job` as its job group.
IppMessage JobAnswer(int status, const std::string& job) {
    const std::string head{2, 0, static_cast<char>(status >> 8), static_cast<char>(status), 0, 0,
                           0, 1};
    return Decoded(head + (job.empty() ? "" : "\x02" + job) + "\x03");
}

// An answer to Get-Job-Attributes of job 7 as CUPS's backend judges it: not found or not possible
// is a printer that keeps no history, busy is asked again, any other refusal can tell no more;
// an answer about another job, or a job-id that is no positive integer, is broken.
TEST(IppAnswers, AnAnswerAboutAJobIsJudgedAsCupssBackendJudgesIt) {
    using Kind = JobLook::Kind;
    const std::string processing = Attribute('\x23', "job-state", Int(IPP_JSTATE_PROCESSING));
    struct Case {
        const char* what;
        int status;
        std::string job;
        Kind kind;
    };
    const Case cases[] = {
        {"the job", IPP_STATUS_OK, Attribute('\x21', "job-id", Int(7)) + processing, Kind::kStatus},
        {"no job-id", IPP_STATUS_OK, processing, Kind::kStatus},
        {"not found", IPP_STATUS_ERROR_NOT_FOUND, "", Kind::kGone},
        {"not possible", IPP_STATUS_ERROR_NOT_POSSIBLE, "", Kind::kGone},
        {"busy", IPP_STATUS_ERROR_BUSY, "", Kind::kNotNow},
        {"unavailable", IPP_STATUS_ERROR_SERVICE_UNAVAILABLE, "", Kind::kNotNow},
        {"not supported", IPP_STATUS_ERROR_OPERATION_NOT_SUPPORTED, "", Kind::kUntold},
        {"forbidden", IPP_STATUS_ERROR_FORBIDDEN, "", Kind::kUntold},
        {"internal", IPP_STATUS_ERROR_INTERNAL, "", Kind::kUntold},
        {"another job", IPP_STATUS_OK, Attribute('\x21', "job-id", Int(8)) + processing,
         Kind::kBroken},
        {"job-id 0", IPP_STATUS_OK, Attribute('\x21', "job-id", Int(0)) + processing,
         Kind::kBroken},
        {"job-id -1", IPP_STATUS_OK, Attribute('\x21', "job-id", Int(-1)) + processing,
         Kind::kBroken},
        {"job-id as text", IPP_STATUS_OK, Attribute('\x41', "job-id", "7") + processing,
         Kind::kBroken},
        {"no job-state", IPP_STATUS_OK, Attribute('\x21', "job-id", Int(7)), Kind::kBroken},
    };
    for (const Case& c : cases) {
        const IppMessage answer = JobAnswer(c.status, c.job);
        ASSERT_NE(answer, nullptr) << c.what;
        const JobLook look = JudgeJobAnswer(answer.get(), 7);
        EXPECT_EQ(look.kind, c.kind) << c.what << ": " << look.reason;
        if (c.kind == Kind::kStatus) {
            EXPECT_EQ(look.status.state, IPP_JSTATE_PROCESSING) << c.what;
        }
    }
}

// A chunk's size line is judged by its length alone, whether it arrives whole or a byte at a
// time (as a printer's answer may be split anywhere), also at the edge of its bound.
TEST(IppAnswers, AChunkSizeLineIsJudgedTheSameWholeOrInPieces) {
    struct Case {
        std::size_t lineLength;  // the size line without its CR LF: "1;xxx…"
        ChunkDecoder::State state;
    };
    const Case cases[] = {
        {1024, ChunkDecoder::State::kDone},
        {1025, ChunkDecoder::State::kMalformed},
        {1100, ChunkDecoder::State::kMalformed},
    };
    for (const Case& c : cases) {
        const std::string body = "1;" + std::string(c.lineLength - 2, 'x') + "\r\nA\r\n0\r\n\r\n";
        ChunkDecoder whole;
        std::string decoded;
        std::size_t used = 0;
        EXPECT_EQ(whole.Take(body, decoded, used), c.state) << c.lineLength << " in one piece";
        ChunkDecoder pieces;
        ChunkDecoder::State state = ChunkDecoder::State::kMore;
        for (std::size_t at = 0; at < body.size() && state == ChunkDecoder::State::kMore; ++at) {
            state = pieces.Take(body.substr(at, 1), decoded, used);
        }
        EXPECT_EQ(state, c.state) << c.lineLength << " a byte at a time";
    }
}

TEST(IppAnswers, ARefusalNamesTheStatusAlsoPastWhatLibcupsKnows) {
    struct Case {
        int status;
        int number;
        std::string reason;
    };
    const Case cases[] = {
        {0x0507, kDeviceNotReady, "server-error-busy"},
        {0x0400, kWriteFault, "client-error-bad-request"},
        {0x3b3b, kWriteFault, "0x3b3b"},  // past the range of libcups's enum
        {0xffff, kWriteFault, "0xffff"},
    };
    const IppPeer peer{{"printer.example", 631}, false, false};
    for (const Case& c : cases) {
        const IppMessage answer = Answer(c.status);
        ASSERT_NE(answer, nullptr);
        try {
            ThrowRefusedStatus(peer, answer.get(), kWriteFault, "office");
        } catch (const RunTimeError& error) {
            EXPECT_EQ(error.Number(), c.number) << c.reason;
            EXPECT_EQ(error.Reason(), c.reason);
        }
    }
}

// Resolutions in dots per inch or per centimetre; a value in units IPP does not define (an
// octet past libcups's enum too) is left out.
TEST(IppAnswers, AResolutionInUnitsIppDoesNotDefineIsLeftOut) {
    // Across and down in four octets each, then the units' octet.
    const auto resolution = [](int dots, char units) {
        const std::string four{0, 0, static_cast<char>(dots >> 8), static_cast<char>(dots & 0xFF)};
        return four + four + units;
    };
    const std::string name = "pwg-raster-document-resolution-supported";
    const IppMessage answer = Answer(0, Attribute('\x32', name, resolution(300, 3)) +
                                            Attribute('\x32', "", resolution(118, 4)) +
                                            Attribute('\x32', "", resolution(600, 5)) +
                                            Attribute('\x32', "", resolution(600, 118)));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(ReadPrinterFacts(answer.get()).rasterResolutions,
              (std::vector<Resolution>{{300, 300}, {300, 300}}));
}

// The queue's defaults go out again with the job: a value of more octets than IPP allows one
// (which libcups reads but cannot write) is left out, or the job's request would be cut short.
TEST(IppAnswers, ADefaultTooLongToSendIsLeftOut) {
    for (const std::size_t length : {32767u, 32768u}) {
        const IppMessage answer =
            Answer(0, Attribute('\x44', "sides-default", std::string(length, 'x')) +
                          Attribute('\x21', "number-up-default", std::string("\0\0\0\x02", 4)));
        ASSERT_NE(answer, nullptr);
        const JobOptions defaults = ReadPrinterFacts(answer.get()).defaults;
        JobOptions expected{{"number-up", "2"}};
        if (length <= 32767) {
            expected.insert(expected.begin(), {"sides", std::string(length, 'x')});
        }
        EXPECT_EQ(defaults, expected) << length;
    }
}

// A queue's list and a queue's jobs come as one group each, in order: each group read whole into
// its own entry, the last one too, and a printer group without a name left out.
TEST(IppAnswers, EveryGroupOfAListIsReadIntoAnEntryOfItsOwn) {
    const std::string head{2, 0, 0, 0, 0, 0, 0, 1};
    const IppMessage queues =
        Decoded(head + "\x04" + Attribute('\x42', "printer-name", "laser") +
                Attribute('\x23', "printer-state", Int(IPP_PSTATE_STOPPED)) +
                Attribute('\x22', "printer-is-accepting-jobs", std::string(1, '\x00')) + "\x04" +
                Attribute('\x23', "printer-state", Int(IPP_PSTATE_IDLE)) + "\x04" +
                Attribute('\x42', "printer-name", "office") + "\x03");
    const std::vector<QueueEntry> entries = ReadQueues(queues.get());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "laser");
    EXPECT_EQ(entries[0].state, IPP_PSTATE_STOPPED);
    EXPECT_FALSE(entries[0].acceptingJobs);
    EXPECT_EQ(entries[1].name, "office");  // nothing of the groups before it kept
    EXPECT_EQ(entries[1].state, IPP_PSTATE_IDLE);
    EXPECT_TRUE(entries[1].acceptingJobs);

    const IppMessage jobs =
        Decoded(head + "\x02" + Attribute('\x21', "job-id", Int(3)) +
                Attribute('\x23', "job-state", Int(IPP_JSTATE_PROCESSING)) +
                Attribute('\x41', "job-printer-state-message", "Warming up") + "\x02" +
                Attribute('\x21', "job-id", Int(5)) +
                Attribute('\x23', "job-state", Int(IPP_JSTATE_PENDING)) + "\x03");
    const std::vector<QueuedJob> queued = ReadQueuedJobs(jobs.get());
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0].id, 3);
    EXPECT_EQ(queued[0].state, IPP_JSTATE_PROCESSING);
    EXPECT_EQ(queued[0].message, "Warming up");
    EXPECT_EQ(queued[1].id, 5);
    EXPECT_EQ(queued[1].state, IPP_JSTATE_PENDING);
    EXPECT_EQ(queued[1].message, "");
}

}  // namespace
}  // namespace zybra::routes
