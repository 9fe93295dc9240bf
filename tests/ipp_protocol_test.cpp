// The pure parts of the IPP routes: HTTP answers read as they arrive, the lpoptions files, the
// trust kept for ipps: printers, and what a followed job's states make of the run.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "base/run_end.hpp"
#include "ipp/cups_destinations.hpp"
#include "ipp/job_follow.hpp"
#include "tests/error_of.hpp"
#include "tests/scratch_folder.hpp"
#include "transport/certificate_trust.hpp"
#include "transport/http_exchange.hpp"
#include "transport/http_message.hpp"

namespace zybra::routes {

using namespace ipp;        // the IPP client the routes rest on
using namespace transport;  // the HTTP and TLS transport the routes rest on
namespace {

using State = AnswerHeadReader::State;

// The heads of `answer` fed in pieces of `piece` octets: the state, and the octets left over.
std::pair<State, std::string> ReadHead(AnswerHeadReader& reader, const std::string& answer,
                                       std::size_t piece) {
    // Feeds the answer as a connection might deliver it. The last piece may be shorter than the
    // others, as substr stops at the end of the answer.
    for (std::size_t at = 0; at < answer.size(); at += piece) {
        // Starts at 0 for each piece: it counts within the piece just given, not within the whole
        // answer.
        std::size_t used = 0;
        const std::string part = answer.substr(at, piece);
        const State state = reader.Take(part, used);
        if (state != State::kMore) {
            // What follows the heads lies in two places: the unused end of this piece and the
            // pieces not yet fed. The second part starts at part.size(), not at piece, since
            // substr throws once a start lies past the end, as it could after a short last piece.
            return {state, part.substr(used) + answer.substr(at + part.size())};
        }
    }
    // The answer ran out before its heads did. Nothing is left over, as the reader has been given
    // all of it.
    return {State::kMore, ""};
}

// Runs each answer through a fresh reader in several piece sizes and expects one outcome from all
// of them, so the result can't hang on where the network happens to cut. The body has to come back
// untouched, even when it arrives in the same piece as the end of the heads.
TEST(HttpAnswer, HeadsAreReadWholeUnderOneBoundWhateverThePieces) {
    struct Case {
        const char* what;
        std::string answer;
        State state;
        // Left at 0, with an empty rest, in the rows that don't end in kDone, where neither is
        // compared.
        int status = 0;
        std::string rest = "";
    };
    // These heads are 38 octets, well under the bound of 200 used below. In the last row eight
    // interim heads of 25 octets make exactly 200, so this one goes past the bound although each
    // head alone would fit. A reader that began its count anew after each 100 Continue would
    // wrongly accept it.
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n";
    const Case cases[] = {
        {"an answer", ok + "body", State::kDone, 200, "body"},
        {"bare line ends", "HTTP/1.0 404 Not Found\nX: y\n\nrest", State::kDone, 404, "rest"},
        {"100 Continue first", "HTTP/1.1 100 Continue\r\n\r\n" + ok + "body", State::kDone, 200,
         "body"},
        {"not whole yet", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n", State::kMore},
        {"no HTTP", "<html>\r\n\r\n", State::kMalformed},
        {"a field without a colon", "HTTP/1.1 200 OK\r\nbroken\r\n\r\n", State::kMalformed},
        {"fields past the bound", "HTTP/1.1 200 OK\r\n" + std::string(300, 'x') + ": y\r\n\r\n",
         State::kTooLong},
        {"100 Continue heads count towards it",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\n\r\n"
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\n\r\n"
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\n\r\n"
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\n\r\n" +
             ok,
         State::kTooLong},
    };
    for (const Case& c : cases) {
        // Single octets split every line end between CR and LF, pieces of 7 cut at uneven places,
        // and the whole answer puts heads and body into one call.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, c.answer.size()}) {
            // The reader keeps what it has read from call to call, so each run needs its own.
            AnswerHeadReader reader(200);
            const auto [state, rest] = ReadHead(reader, c.answer, piece);
            EXPECT_EQ(state, c.state) << c.what << ", pieces of " << piece;
            // Status and leftovers count only once the heads are whole; a refused or unfinished
            // answer is judged by its state alone.
            if (state == State::kDone) {
                EXPECT_EQ(reader.Head().status, c.status) << c.what;
                EXPECT_EQ(rest, c.rest) << c.what << ", pieces of " << piece;
            }
        }
    }
}

// What a whole answer's heads make of it: not HTTP at all, or how its body ends.
enum class Framed { kNotHttp, kLength, kChunked, kToClose, kTooLong, kBroken };

// Turns the framing's kind into the table's own enum, which has one value more, so that a row can
// name a single outcome whether the heads are refused or framed.
Framed KindOf(BodyFraming::Kind kind) {
    switch (kind) {
        case BodyFraming::Kind::kLength:
            return Framed::kLength;
        case BodyFraming::Kind::kChunked:
            return Framed::kChunked;
        case BodyFraming::Kind::kToClose:
            return Framed::kToClose;
        case BodyFraming::Kind::kTooLong:
            return Framed::kTooLong;
        case BodyFraming::Kind::kBroken:
            return Framed::kBroken;
    }
    // Reached only by a value outside the cases above. It then fails the comparison, because rows
    // that expect kNotHttp never get as far as calling this.
    return Framed::kNotHttp;
}

// Each row goes through two steps: the reader accepts or refuses the heads, then FramingOf decides
// from the accepted ones how the body ends. A fault in the syntax of a line therefore shows as
// kMalformed from the reader, while a well-formed field with an unusable value shows as kBroken
// from the framing.
TEST(HttpAnswer, EachFramingRuleIsARow) {
    struct Row {
        const char* rule;
        std::string heads;  // the status line and fields, each line without its end
        Framed framed;
        // Compared in every framed row, so a framing that is too long, broken, chunked or read to
        // the close has to report 0, not a number it met on the way.
        std::size_t length = 0;
        std::pair<std::string, std::string> field = {};  // a field as it is kept, where named
        // Stays 1 for the HTTP/1.2 and HTTP/1.9 rows too: a higher minor version has to be kept as
        // 1, the highest whose rules are applied.
        int minorVersion = 1;
    };
    // Ends with its line end, so a row can add a field directly; the field's own line end comes
    // later, in the loop.
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const std::string http10 = "HTTP/1.0 200 OK\r\n";
    // clang-format off
    const Row rows[] = {
        {"one length", ok + "Content-Length: 9", Framed::kLength, 9},
        {"leading zeros", ok + "Content-Length: 0009", Framed::kLength, 9},
        {"a length of 0", ok + "Content-Length: 000", Framed::kLength, 0},
        {"one value repeated in a list", ok + "Content-Length: 9, 9", Framed::kLength, 9},
        {"one value in two fields", ok + "Content-Length: 9\r\ncontent-length: 09", Framed::kLength, 9},
        {"the bound itself", ok + "Content-Length: 1000", Framed::kLength, 1000},
        {"past the bound", ok + "Content-Length: 1001", Framed::kTooLong},
        {"20 digits", ok + "Content-Length: 99999999999999999999", Framed::kTooLong},
        {"a length not all digits", ok + "Content-Length: 9x", Framed::kBroken},
        {"a negative length", ok + "Content-Length: -5", Framed::kBroken},
        {"a signed length", ok + "Content-Length: +9", Framed::kBroken},
        {"an empty length", ok + "Content-Length:", Framed::kBroken},
        {"an empty element", ok + "Content-Length: 9,", Framed::kBroken},
        {"a blank inside", ok + "Content-Length: 1 2", Framed::kBroken},
        {"two values in a list", ok + "Content-Length: 9, 10", Framed::kBroken},
        {"two values in two fields", ok + "Content-Length: 9\r\nContent-Length: 10", Framed::kBroken},
        {"chunked", ok + "Transfer-Encoding: chunked", Framed::kChunked},
        {"coding names without case", ok + "Transfer-Encoding: ChUnKeD", Framed::kChunked},
        {"empty elements aside", ok + "Transfer-Encoding: , chunked,", Framed::kChunked},
        {"gzip", ok + "Transfer-Encoding: gzip", Framed::kBroken},
        {"gzip before chunked", ok + "Transfer-Encoding: gzip, chunked", Framed::kBroken},
        {"chunked twice", ok + "Transfer-Encoding: chunked, chunked", Framed::kBroken},
        {"a coding in a second field", ok + "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip", Framed::kBroken},
        {"an empty coding", ok + "Transfer-Encoding:", Framed::kBroken},
        {"chunked with a length", ok + "Content-Length: 9\r\nTransfer-Encoding: chunked", Framed::kBroken},
        {"chunked in HTTP/1.0", http10 + "Transfer-Encoding: chunked", Framed::kBroken, 0, {}, 0},
        {"a length in HTTP/1.0", http10 + "Content-Length: 9", Framed::kLength, 9, {}, 0},
        {"neither", ok + "Content-Type: application/ipp", Framed::kToClose},
        {"204 has no body", "HTTP/1.1 204 No Content\r\nContent-Length: x", Framed::kLength, 0},
        {"304 has no body", "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: gzip", Framed::kLength, 0},
        {"HTTP/1.2 as 1.1", "HTTP/1.2 200 OK\r\nTransfer-Encoding: chunked", Framed::kChunked},
        {"HTTP/1.9 as 1.1", "HTTP/1.9 200", Framed::kToClose},
        {"a status line without a phrase", "HTTP/1.1 200", Framed::kToClose},
        {"HTTP/1.x", "HTTP/1.x 200 OK", Framed::kNotHttp},
        {"HTTP/1.10", "HTTP/1.10 200 OK", Framed::kNotHttp},
        {"HTTP/2", "HTTP/2 200 OK", Framed::kNotHttp},
        {"http/1.1", "http/1.1 200 OK", Framed::kNotHttp},
        {"two blanks", "HTTP/1.1  200 OK", Framed::kNotHttp},
        {"four digits", "HTTP/1.1 2000 OK", Framed::kNotHttp},
        {"no blank after the status", "HTTP/1.1 200OK", Framed::kNotHttp},
        {"a blank before the colon", ok + "Content-Length : 9", Framed::kNotHttp},
        {"a tab before the colon", ok + "Content-Length\t: 9", Framed::kNotHttp},
        {"a name that is no token", ok + "Content Length: 9", Framed::kNotHttp},
        {"no name", ok + ": 9", Framed::kNotHttp},
        {"a fold", ok + "X-Note: a\r\n  b ", Framed::kToClose, 0, {"X-Note", "a b"}},
        {"a fold with a colon", ok + "X-Note: a\r\n\tb: c", Framed::kToClose, 0, {"X-Note", "a b: c"}},
        {"a folded length", ok + "Content-Length: 9,\r\n 9", Framed::kLength, 9},
        {"a fold with no field before it", ok + " X: y", Framed::kNotHttp},
        {"a bare CR in a value", ok + "X-Note: a\rb", Framed::kNotHttp},
        {"a bare CR in the phrase", "HTTP/1.1 200 O\rK", Framed::kNotHttp},
        {"a CR before the line end's CR", ok + "X-Note: a\r", Framed::kNotHttp},
        {"a NUL in a value", ok + std::string("X-Note: a\0b", 11), Framed::kNotHttp},
    };
    // clang-format on
    for (const Row& row : rows) {
        // Closes the last line and adds the empty line that ends the heads. The row whose value
        // ends in a CR thus becomes "a\r\r\n", with one CR too many before the LF.
        const std::string answer = row.heads + "\r\n\r\n";
        for (const std::size_t piece : {std::size_t{1}, answer.size()}) {
            // Uses the full bound on heads, so that a refusal here comes from the syntax and not
            // from the length.
            AnswerHeadReader reader(kMostHeadOctets);
            const State state = ReadHead(reader, answer, piece).first;
            // Refused heads leave nothing to frame, so the row ends here. The state must be
            // kMalformed: kMore would mean that the reader still waits for octets.
            if (row.framed == Framed::kNotHttp) {
                EXPECT_EQ(state, State::kMalformed) << row.rule << ", pieces of " << piece;
                continue;
            }
            // An assertion, not an expectation, since the head is read next and is whole only
            // after kDone. A failure here ends the test, leaving the later rows unrun.
            ASSERT_EQ(state, State::kDone) << row.rule << ", pieces of " << piece;
            const AnswerHead& head = reader.Head();
            // 1000 is the largest body accepted: a length of 1000 passes and 1001 is too long. The
            // status comes before the fields: a 204 with "Content-Length: x" has a body of 0
            // octets, though the same field in a 200 would be broken.
            const BodyFraming framing = FramingOf(head, 1000);
            EXPECT_EQ(KindOf(framing.kind), row.framed) << row.rule;
            EXPECT_EQ(framing.length, row.length) << row.rule;
            // The fault text is there exactly when the framing is broken. A body that is too long
            // has its own kind and carries no fault.
            EXPECT_EQ(framing.kind == BodyFraming::Kind::kBroken, !framing.fault.empty())
                << row.rule;
            EXPECT_EQ(head.minorVersion, row.minorVersion) << row.rule;
            if (!row.field.first.empty()) {
                // Shows how folds are joined: "a", a line end and "  b " become "a b", with one
                // blank for the fold and none at the end.
                EXPECT_EQ(head.Field(row.field.first), row.field.second) << row.rule;
            }
        }
    }
}

// Follows state and body together. The first row shows what is dropped: the extension after the
// size, the trailer field, and "next", which belongs to whatever follows the body. In the fourth
// row "wiki" stays in the body although the chunk turns out malformed, so a caller can hold data
// from an answer that is later refused.
TEST(HttpAnswer, ChunksAreDecodedAndBrokenOnesRefused) {
    struct Case {
        std::string wire;
        ChunkDecoder::State state;
        std::string body;
    };
    const Case cases[] = {
        {"4\r\nwiki\r\n5;ext=1\r\npedia\r\n0\r\nTrailer: x\r\n\r\nnext", ChunkDecoder::State::kDone,
         "wikipedia"},
        {"A\r\n0123456789\r\n0\r\n\r\n", ChunkDecoder::State::kDone, "0123456789"},
        {"4\r\nwiki", ChunkDecoder::State::kMore, "wiki"},
        {"4\r\nwikiX\r\n", ChunkDecoder::State::kMalformed, "wiki"},  // no line end after data
        {"zz\r\n", ChunkDecoder::State::kMalformed, ""},
        {std::string(2000, '1'), ChunkDecoder::State::kMalformed, ""},  // a size line without end
    };
    for (const Case& c : cases) {
        // With single octets and with threes, sizes, data and line ends are cut across calls, so
        // the decoder has to remember where it was.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, c.wire.size()}) {
            ChunkDecoder decoder;
            // Declared outside the feeding loop because Take adds to it: fed octet by octet, it
            // still has to hold all of "wikipedia" at the end.
            std::string body;
            ChunkDecoder::State state = ChunkDecoder::State::kMore;
            // Stops at the first state other than kMore, so the decoder is never fed again once it
            // is done or has refused. The 2000 digits must end in kMalformed and not in kMore, or
            // a size line without an end could be collected for ever.
            for (std::size_t at = 0; at < c.wire.size() && state == ChunkDecoder::State::kMore;
                 at += piece) {
                std::size_t used = 0;
                state = decoder.Take(std::string_view(c.wire).substr(at, piece), body, used);
            }
            EXPECT_EQ(state, c.state) << c.wire.substr(0, 20) << ", pieces of " << piece;
            EXPECT_EQ(body, c.body) << c.wire.substr(0, 20) << ", pieces of " << piece;
        }
    }
}

TEST(HttpRequest, PostHeadNamesTheUserOnlyWhereAsked) {
    // A known length gives Content-Length, and an empty user leaves out the Authorization field.
    // The whole text is compared, so an added or reordered field fails here.
    EXPECT_EQ(PostHead("/ipp/print", "printer:631", 10, ""),
              "POST /ipp/print HTTP/1.1\r\nHost: printer:631\r\nContent-Type: application/ipp\r\n"
              "User-Agent: ZYBRA\r\nContent-Length: 10\r\n\r\n");
    // Without a length the body has to be sent in chunks, and a user adds the PeerCred line.
    const std::string local = PostHead("/printers/laser", "localhost", std::nullopt, "alice");
    EXPECT_NE(local.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
    EXPECT_NE(local.find("Authorization: PeerCred alice\r\n"), std::string::npos);
    EXPECT_EQ(Chunk("hello"), "5\r\nhello\r\n");
    // Sizes are written in hexadecimal: 300 is 256 + 2 * 16 + 12, so "12c".
    EXPECT_EQ(Chunk(std::string(300, 'x')).substr(0, 5), "12c\r\n");
    // A chunk of size 0 is what ends a chunked body, so passing an empty piece in the middle of a
    // document would cut it short there.
    EXPECT_EQ(Chunk(""), "0\r\n\r\n");
}

// The lpoptions files of a scratch home and server root, as lpoptions writes them.
class LpOptions : public ScratchFolder {
  protected:
    // Points both places where lpoptions files are looked for into the scratch folder, and removes
    // the two variables that name a default, so the machine's own settings can't decide a test. It
    // also clears what an earlier test in the same process has set.
    void SetUp() override {
        ScratchFolder::SetUp();
        std::filesystem::create_directories(dir / "home/.cups");
        std::filesystem::create_directories(dir / "root");
        setenv("HOME", (dir / "home").c_str(), 1);
        setenv("CUPS_SERVERROOT", (dir / "root").c_str(), 1);
        unsetenv("LPDEST");
        unsetenv("PRINTER");
    }
    // Replaces the file's whole text. The stream is a temporary, closed at the end of the
    // statement, so the text is in the file before the next call reads it.
    void Write(const char* file, const std::string& text) { std::ofstream(dir / file) << text; }
};

// Adds the sources from weakest to strongest, leaving the earlier ones in place, so each step
// shows that the new one wins: the system's file, the user's file, PRINTER, then LPDEST.
TEST_F(LpOptions, TheDefaultComesAsLpFindsIt) {
    EXPECT_EQ(LocalDefault(), std::nullopt);
    Write("root/lpoptions", "Default office\n");
    EXPECT_EQ(LocalDefault()->destination, (Destination{"office", ""}));
    // The Dest line names no default, and of the two Default lines the first counts: "ps/dup" is
    // split into queue and instance, and "other" is passed over.
    Write("home/.cups/lpoptions", "Dest laser\nDefault ps/dup number-up=2\nDefault other\n");
    const std::optional<NamedDefault> user = LocalDefault();
    EXPECT_EQ(user->destination, (Destination{"ps", "dup"}));
    EXPECT_EQ(user->namedBy, "~/.cups/lpoptions");
    setenv("PRINTER", "lp", 1);  // lp's own name for no printer
    EXPECT_EQ(LocalDefault()->destination.queue, "ps");
    setenv("PRINTER", "laser", 1);
    EXPECT_EQ(LocalDefault()->namedBy, "PRINTER");
    // PRINTER is still "laser" here, so this also proves that LPDEST goes before it.
    setenv("LPDEST", "office/a4", 1);
    EXPECT_EQ(LocalDefault()->destination, (Destination{"office", "a4"}));
    EXPECT_EQ(LocalDefault()->namedBy, "LPDEST");
}

TEST_F(LpOptions, SavedOptionsAreTheSystemsThenTheUsersFirstLineEach) {
    Write("root/lpoptions", "Dest PS media=Letter sides=one-sided\nDest ps media=Legal\n");
    Write("home/.cups/lpoptions",
          "Dest ps/dup number-up=2\nDefault ps media=A4 job-name='a b'\nDest ps media=B5\n");
    // From the system's file comes media=Letter with sides=one-sided; its second line for the
    // queue is ignored. From the user's file comes the Default line, which counts like a Dest
    // line, and the later B5 is ignored. The user's A4 then replaces Letter while sides stays.
    // Queue names match without regard to case, and the quotes around 'a b' are dropped.
    const JobOptions queue = SavedOptions({"ps", ""});
    EXPECT_EQ(queue, (JobOptions{{"job-name", "a b"}, {"media", "A4"}, {"sides", "one-sided"}}));
    // An instance has its own line only, none of its queue's.
    EXPECT_EQ(SavedOptions({"ps", "DUP"}), (JobOptions{{"number-up", "2"}}));
    // An instance without a line of its own gets no options at all, not those of the queue.
    EXPECT_EQ(SavedOptions({"ps", "none"}), JobOptions{});
}

class Trust : public ScratchFolder {
  protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        // Certificates are kept below this folder, in zybra/trust, so the tests neither read nor
        // change the trust of whoever runs them.
        setenv("XDG_STATE_HOME", dir.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_STATE_HOME");
        ScratchFolder::TearDown();
    }
    const linux_platform::Endpoint printer{"printer.example", 631};
    // Dates and the time of judging are both passed in, so the clock plays no part: 2000 lies
    // within them, and 999 and 3001 are each one outside.
    const CertificateDates valid{1000, 3000};
};

TEST_F(Trust, ACertificateIsTakenOnFirstUseAndHeldToAfterwards) {
    // Nothing is kept for this printer yet, so the certificate is accepted and written down; the
    // calls after it are compared with that file.
    JudgeCertificate(printer, "first", valid, 2000);
    EXPECT_EQ(Contents(dir / "zybra/trust/printer.example:631.pem"), "first");
    JudgeCertificate(printer, "first", valid, 2000);  // the same again
    // Caught by hand, where ErrorOf would give only the number: the hint has to name the kept
    // file, so that the user can find it.
    try {
        JudgeCertificate(printer, "second", valid, 2000);
        ADD_FAILURE() << "a changed certificate taken";
    } catch (const RunTimeError& error) {
        EXPECT_EQ(error.Number(), kPermissionDenied);
        EXPECT_NE(error.Hint().find((dir / "zybra/trust/printer.example:631.pem").string()),
                  std::string::npos)
            << error.Hint();
    }
    // The refused certificate has not replaced the kept one; otherwise a second try would have
    // been accepted.
    EXPECT_EQ(Contents(dir / "zybra/trust/printer.example:631.pem"), "first");
    // Another port is another printer.
    JudgeCertificate({"printer.example", 8631}, "second", valid, 2000);
    // Out of its dates, never.
    EXPECT_EQ(ErrorOf([&] {
                  JudgeCertificate({"new", 631}, "x", valid, 3001);
              }),
              kPermissionDenied);
    EXPECT_EQ(ErrorOf([&] { JudgeCertificate({"new", 631}, "x", valid, 999); }), kPermissionDenied);
    // The dates are judged before anything is kept, so a refused first certificate leaves no file
    // that a later run would hold the printer to.
    EXPECT_FALSE(std::filesystem::exists(dir / "zybra/trust/new:631.pem"));
}

TEST_F(Trust, TheKeptCertificateIsComparedByItsBytes) {
    // The two differ in their last byte alone, so comparing sizes or beginnings would take one for
    // the other.
    JudgeCertificate(printer, "certificate-A", valid, 2000);
    EXPECT_EQ(ErrorOf([&] { JudgeCertificate(printer, "certificate-B", valid, 2000); }),
              kPermissionDenied)
        << "another certificate of the same length";
}

TEST_F(Trust, ACertificateTooLargeToReadBackIsRefusedAtFirstUse) {
    // 64 * 1024 is 65536 bytes, the largest certificate accepted; the one refused below has 65537,
    // the number its reason has to give.
    const std::string largest(64 * 1024, 'x');
    JudgeCertificate(printer, largest, valid, 2000);
    JudgeCertificate(printer, largest, valid, 2000);  // read back whole: the same
    const linux_platform::Endpoint other{"other.example", 631};
    try {
        JudgeCertificate(other, largest + "x", valid, 2000);
        ADD_FAILURE() << "a certificate past the bound taken";
    } catch (const RunTimeError& error) {
        EXPECT_EQ(error.Number(), kPermissionDenied);
        EXPECT_NE(error.Reason().find("65537 bytes"), std::string::npos) << error.Reason();
    }
    // Refused before it is written, so the printer isn't tied to a file that can't be read back
    // whole.
    EXPECT_FALSE(std::filesystem::exists(dir / "zybra/trust/other.example:631.pem"));
}

TEST(TrustFile, NoHostNamesAnotherFile) {
    EXPECT_EQ(TrustFileName({"10.0.0.5", 631}), "trust/10.0.0.5:631.pem");
    EXPECT_EQ(TrustFileName({"fe80::1", 631}), "trust/fe80::1:631.pem");
    // Each slash becomes %2F, so the host stays a single file name within trust and its leading
    // dots can't climb out. The port is part of the name, which keeps two printers on one host
    // apart.
    EXPECT_EQ(TrustFileName({"../x/y", 1}), "trust/..%2Fx%2Fy:1.pem");
}

TEST(JobFollow, AStoppedPrinterEndsTheRunUnlessItOnlyReports) {
    struct Case {
        std::vector<std::string> reasons;
        // Empty where the run goes on in spite of the stopped printer.
        std::optional<int> error;
    };
    const Case cases[] = {
        {{}, kDeviceNotReady},          // stopped, no reason given
        {{"paused"}, kDeviceNotReady},  // cupsdisable
        {{"media-empty-error"}, kOutOfPaper},
        {{"media-low-report", "media-needed-warning"}, kOutOfPaper},
        {{"offline-report", "toner-low-report"}, std::nullopt},
        {{"door-open-error"}, kDeviceNotReady},
    };
    for (const Case& c : cases) {
        // The label needs the check for an empty list, as front() on an empty vector is undefined.
        EXPECT_EQ(ErrorOfStoppedPrinter({IPP_PSTATE_STOPPED, c.reasons, "", 0}), c.error)
            << (c.reasons.empty() ? "none" : c.reasons.front());
    }
}

// The jobs ahead of job 10: those before it in the queue's order that wait or print; never one
// sent after it, nor one held.
TEST(JobFollow, OnlyTheJobsAheadCount) {
    const std::vector<QueuedJob> queue = {
        {8, IPP_JSTATE_PROCESSING, 1, "Printing"},
        {9, IPP_JSTATE_HELD, 0, ""},
        {7, IPP_JSTATE_PENDING, 0, ""},
        {10, IPP_JSTATE_PENDING, 0, ""},
        {11, IPP_JSTATE_PENDING, 0, ""},
        {12, IPP_JSTATE_PENDING, 0, ""},
    };
    // Job 9 is held and drops out, and 11 and 12 come after ours. 8 and 7 remain in the order of
    // the queue, not by number.
    const std::vector<QueuedJob> ahead = JobsAhead(queue, 10);
    // Asserted, since the two elements are read by index right after.
    ASSERT_EQ(ahead.size(), 2u);
    EXPECT_EQ(ahead[0].id, 8);
    EXPECT_EQ(ahead[1].id, 7);
    // Where the queue does not list ours, by number.
    EXPECT_EQ(
        JobsAhead({{11, IPP_JSTATE_PENDING, 0, ""}, {3, IPP_JSTATE_PENDING, 0, ""}}, 10).size(),
        1u);
}

// The looks come 100 ms apart at first, then at a tenth of the time since the hand-off, up to 5
// seconds apart, or a third of a shorter stall bound.
TEST(JobFollow, TheLooksStartSoonAndSlowDown) {
    using std::chrono::milliseconds;
    const milliseconds stall(30000);
    // A tenth of 0 would be no wait at all, so the least is 100 ms.
    EXPECT_EQ(NextLook(milliseconds(0), stall), milliseconds(100));
    EXPECT_EQ(NextLook(milliseconds(3000), stall), milliseconds(300));
    EXPECT_EQ(NextLook(milliseconds(10000), stall), milliseconds(1000));
    // A tenth would be 60 seconds and a third of the stall bound 10, so the 5 seconds decide.
    EXPECT_EQ(NextLook(milliseconds(600000), stall), milliseconds(5000));
    EXPECT_EQ(NextLook(milliseconds(600000), milliseconds(1500)), milliseconds(500));
    // The short stall bound goes below even the first 100 ms. A third of 1 ms is 0 in whole
    // milliseconds and is raised to 1, so the looks never follow each other without a pause.
    EXPECT_EQ(NextLook(milliseconds(0), milliseconds(1)), milliseconds(1));
}

TEST(JobFollow, TheStatusIsThePrintersOwnWordsWhereItGivesSome) {
    // Despite its name this printer is processing. What sets it apart from the next one is its
    // message; both have a queue count that must not show up in the texts.
    const PrinterState idle{IPP_PSTATE_PROCESSING, {}, "Warming up", 3};
    const PrinterState quiet{IPP_PSTATE_PROCESSING, {}, "", 9};
    // The job's own message goes before the printer's "Warming up".
    EXPECT_EQ(StatusText({IPP_JSTATE_PROCESSING, {}, "Sending data to printer.", 0, ""}, idle, 0),
              "Sending data to printer.");
    // Only the jobs ahead count, never the queue's count, which holds the jobs sent after ours;
    // behind a printer that is stuck, its own words.
    EXPECT_EQ(StatusText({IPP_JSTATE_PENDING, {}, "", 0, ""}, quiet, 2), "Waiting behind 2 jobs.");
    EXPECT_EQ(StatusText({IPP_JSTATE_PENDING, {}, "", 0, ""}, quiet, 1), "Waiting behind 1 job.");
    EXPECT_EQ(StatusText({IPP_JSTATE_PENDING, {}, "", 0, ""}, quiet, 0), "Waiting to print.");
    EXPECT_EQ(StatusText({IPP_JSTATE_PENDING, {}, "", 0, ""}, idle, 1),
              "Waiting behind 1 job: Warming up");
    // A job that prints without a message of its own borrows the printer's, here without the
    // "Waiting" that a pending job gets.
    EXPECT_EQ(StatusText({IPP_JSTATE_PROCESSING, {}, "", 0, ""}, idle, 0), "Warming up");
    // Names such as "night" and "indefinite" become phrases to follow a verb; a clock time is
    // passed through and marked as UTC, so it isn't read as local time.
    EXPECT_EQ(HoldText("night"), "at night");
    EXPECT_EQ(HoldText("indefinite"), "until it is released");
    EXPECT_EQ(HoldText("18:30"), "until 18:30 UTC");
}

}  // namespace
}  // namespace zybra::routes
