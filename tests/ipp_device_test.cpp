// The ipp:// route against ipp_peer, a printer that fails in chosen ways: the run-time error, and
// the printer's own words for it kept in the error for the report.
#include <cups/ipp.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/run_end.hpp"
#include "platform/linux/core/signals.hpp"
#include "routes/devices.hpp"

// POSIX leaves declaring this to the program. It is passed to posix_spawn so that the peer runs
// with the test's own environment.
extern char** environ;

namespace zybra::routes {
using namespace linux_platform;
namespace {

// ipp_peer in a mode, on a port of its own, stopped by its PID at the end; what it logs (its
// standard error) kept where asked.
class Peer {
  public:
    explicit Peer(std::vector<std::string> arguments, bool logged = false) {
        int out[2];
        int log[2] = {-1, -1};
        EXPECT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (logged) {
            EXPECT_EQ(pipe(log), 0);
            posix_spawn_file_actions_adddup2(&actions, log[1], STDERR_FILENO);
            posix_spawn_file_actions_addclose(&actions, log[0]);
        } else {
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        }
        std::string program = ZYBRA_IPP_PEER;
        std::vector<char*> argv{program.data()};
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (logged) {
            close(log[1]);
            log_ = log[0];
        }
        char line[16] = {};
        for (std::size_t got = 0; got < sizeof line - 1;) {
            if (read(out[0], line + got, 1) != 1 || line[got] == '\n')
                break;
            ++got;
        }
        close(out[0]);
        port_ = std::atoi(line);
    }
    ~Peer() {
        Stop();
        if (log_ >= 0) {
            close(log_);
        }
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_) + "/ipp/print"; }
    // Stops the peer; what it logged.
    std::string Log() {
        Stop();
        std::string text;
        char buffer[4096];
        for (ssize_t got; log_ >= 0 && (got = read(log_, buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(got));
        }
        return text;
    }

  private:
    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = 0;
        }
    }

    pid_t pid_ = 0;
    int port_ = 0;
    int log_ = -1;
};

// How often `line` stands in `log`.
int Count(const std::string& log, const std::string& line) {
    int count = 0;
    for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
        ++count;
    }
    return count;
}

// Scripted closes of a followed job: what the screen was told, and how the run ends.
class Told : public platform::JobProgress {
  public:
    void Tell(std::string_view line) override { lines.emplace_back(line); }
    void Status(std::string_view text) override { statuses.emplace_back(text); }
    void Held(std::string_view line) override { lines.emplace_back(line); }
    std::vector<std::string> lines, statuses;
};

// A job sent to a printer that fails, holds or prints in one way, followed to its end: each case a
// test of its own, so that those that wait for the stall bound run side by side.
struct FollowCase {
    std::vector<std::string> peer;
    int number;          // 0: printed or held
    std::string reason;  // part of the reason, or of the held line
    platform::Delivery delivery = platform::Delivery::kOnPaper;
    std::string hint = "";  // part of what to do
};
const FollowCase kFollowCases[] = {
    {{"refuse", "client-error-document-format-not-supported"},
     kWriteFault,
     "client-error-document-format-not-supported"},
    {{"refuse", "server-error-busy"},
     kDeviceNotReady,
     "server-error-busy",
     platform::Delivery::kOnPaper,
     "Print again when the printer at 127.0.0.1:"},
    {{"refuse", "client-error-not-authorized"}, kPermissionDenied, "not-authorized"},
    {{"refuse", "server-error-too-many-jobs"}, kOutOfPaper, "too-many-jobs"},
    {{"abort"},
     kWriteFault,
     "the job was aborted before it was printed: the printer cannot read the document"},
    {{"hang-up"}, kWriteFault, ""},
    {{"print"}, 0, "Sent to the printer at 127.0.0.1"},
    {{"stop-job"},
     kDeviceNotReady,
     "the job is stopped: Paper jam",
     platform::Delivery::kOnPaper,
     "Job 7 is left as it is and prints once the printer is ready"},
    {{"cancel"},
     kWriteFault,
     "the job was cancelled before it was printed: cancelled at the printer"},
    {{"media-empty"}, kOutOfPaper, "the printer has stopped: Load paper in tray 1"},
    {{"report-only"}, kDeviceTimeout, "nothing has moved for 1500 ms"},
    {{"stall"}, kDeviceTimeout, "nothing has moved for 1500 ms: Printing page 1."},
    {{"hold"}, 0, "The job is held at night.", platform::Delivery::kHeld},
    // A printer that keeps no history, or will not tell: it has the page, as CUPS's backend
    // judges; one that lists no Get-Job-Attributes is not followed (it would stall).
    {{"forget"}, 0, "Sent to the printer at 127.0.0.1"},
    {{"refuse-looks"}, 0, "Sent to the printer at 127.0.0.1"},
    {{"unlisted"}, 0, "Sent to the printer at 127.0.0.1"},
    // Busy, or a connection closed unanswered (once: a kept one; twice: a new one too): asked
    // again.
    {{"busy"}, 0, "Sent to the printer at 127.0.0.1"},
    {{"always-busy"},
     kDeviceTimeout,
     "no answer for 1500 ms: server-error-busy",
     platform::Delivery::kOnPaper,
     "Job 7 is left as it is"},
    {{"close-once"}, 0, "Sent to the printer at 127.0.0.1"},
    {{"close-twice"}, 0, "Sent to the printer at 127.0.0.1"},
    // A printer that restarts: connections refused for a second, then it answers again.
    {{"restart"}, 0, "Sent to the printer at 127.0.0.1"},
    // Broken answers: never "All done!".
    {{"other-job"},
     kDeviceUnavailable,
     "a broken answer: it is about job 8, not 7",
     platform::Delivery::kOnPaper,
     "Job 7 is left as it is"},
    {{"job-id", "seven"}, kDeviceUnavailable, "the job has no number (job-id text 'seven')"},
    {{"job-id", "0"}, kDeviceUnavailable, "the job has no number (job-id 0)"},
    {{"job-id", "-1"}, kDeviceUnavailable, "the job has no number (job-id -1)"},
};

// A case as the test's name shows it: the peer's arguments (CTest's name of a case holds it).
void PrintTo(const FollowCase& c, std::ostream* out) {
    for (const std::string& argument : c.peer) {
        *out << (&argument == &c.peer.front() ? "" : " ") << argument;
    }
}

// The case's name: the peer's arguments, joined, in the letters a test's name may hold.
std::string FollowCaseName(const testing::TestParamInfo<FollowCase>& info) {
    std::string name;
    for (const std::string& argument : info.param.peer) {
        name += (name.empty() ? "" : "_") + argument;
    }
    for (char& c : name) {
        c = std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
    }
    return name;
}

class IppFollow : public testing::TestWithParam<FollowCase> {};

TEST_P(IppFollow, TheJobIsFollowedToPaperAndItsEndKeepsThePrintersWords) {
    InstallSignalHandlers();  // a printer that hangs up must not kill the test with SIGPIPE
    const FollowCase& c = GetParam();
    const Peer peer(c.peer);
    Told told;
    auto device = OpenIppDevice(peer.Address(), std::chrono::milliseconds(1500));
    device->NameJob("ZYBRA 1993");
    try {
        device->Write(std::string(5000, 'x'));
        EXPECT_EQ(device->Close(told), c.delivery) << c.peer.front();
        EXPECT_EQ(c.number, 0) << c.peer.front() << ": no error";
        std::string lines;
        for (const std::string& line : told.lines) {
            lines += line + "|";
        }
        EXPECT_NE(lines.find(c.reason), std::string::npos) << lines;
    } catch (const RunTimeError& error) {
        EXPECT_EQ(error.Number(), c.number) << c.peer.front() << ": " << error.Reason();
        EXPECT_NE(error.Reason().find(c.reason), std::string::npos) << error.Reason();
        EXPECT_NE(error.Hint().find(c.hint), std::string::npos) << error.Hint();
    }
}

INSTANTIATE_TEST_SUITE_P(IppRoute, IppFollow, testing::ValuesIn(kFollowCases), FollowCaseName);

TEST(IppRoute, TheStatusLineShowsWhatThePrinterSaysAndIsClearedAtTheEnd) {
    const Peer peer({"print"});
    Told told;
    auto device = OpenIppDevice(peer.Address(), std::chrono::seconds(5));
    device->Write("page");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(device->Close(told), platform::Delivery::kOnPaper);
    // Done at the third look: the looks of a job that is soon done come soon after each other.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(850));
    ASSERT_EQ(told.lines.size(), 1u);
    EXPECT_TRUE(told.lines[0].starts_with("Sent to the printer at 127.0.0.1:")) << told.lines[0];
    EXPECT_TRUE(told.lines[0].ends_with(" as job 7.")) << told.lines[0];
    ASSERT_FALSE(told.statuses.empty());
    EXPECT_EQ(told.statuses.front(), "Printing page 1.");
    EXPECT_EQ(told.statuses.back(), "");
}

// A job that takes five seconds: one connection for its whole follow, a few looks a second at
// first and fewer as it goes on, and the end seen within a second of the printer's.
TEST(IppRoute, AFollowKeepsOneConnectionAndSeesTheEndSoon) {
    Peer peer({"slow-print"}, true);
    Told told;
    auto device = OpenIppDevice(peer.Address(), std::chrono::seconds(5));
    device->Write("page");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(device->Close(told), platform::Delivery::kOnPaper);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::seconds(5));
    EXPECT_LT(took, std::chrono::milliseconds(6200));
    const std::string log = peer.Log();
    // One at open, one for the job, one for the follow.
    EXPECT_EQ(Count(log, "ipp_peer: connection\n"), 3) << log;
    const int looks = Count(log, "operation " + std::to_string(IPP_OP_GET_JOB_ATTRIBUTES) + "\n");
    EXPECT_GE(looks, 10) << log;
    EXPECT_LE(looks, 40) << log;
}

// A job that goes on moving is followed for a bounded time (shortened here), then left where it
// is.
TEST(IppRoute, AJobThatKeepsMovingIsFollowedForABoundedTime) {
    const Peer peer({"slow-print"});
    setenv("ZYBRA_TEST_FOLLOW_MS", "1500", 1);
    Told told;
    auto device = OpenIppDevice(peer.Address(), std::chrono::seconds(5));
    device->Write("page");
    try {
        device->Close(told);
        ADD_FAILURE() << "followed past its bound";
    } catch (const RunTimeError& error) {
        EXPECT_EQ(error.Number(), kDeviceTimeout);
        EXPECT_NE(error.Reason().find("not printed after 1500 ms: Printing, "), std::string::npos)
            << error.Reason();
        EXPECT_NE(error.Hint().find("Job 7 is left as it is"), std::string::npos) << error.Hint();
    }
    unsetenv("ZYBRA_TEST_FOLLOW_MS");
}

TEST(IppRoute, NoIppPrinterIsRefusedAtOpen) {
    const Peer peer({"not-ipp"});
    try {
        OpenIppDevice(peer.Address(), std::chrono::seconds(5));
        // Reached only if opening succeeded. The refusal must come from OpenIppDevice itself,
        // before any document is written.
        ADD_FAILURE() << "a web page taken for a printer";
    } catch (const RunTimeError& error) {
        EXPECT_EQ(error.Number(), kDeviceUnavailable);
        EXPECT_NE(error.Reason().find("is not an IPP printer"), std::string::npos);
    }
}

}  // namespace
}  // namespace zybra::routes
