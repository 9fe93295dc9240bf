// The ipp:// route against ipp_peer, a printer that fails in chosen ways: the run-time error, and
// the printer's own words for it kept in the error for the report.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/run_end.hpp"
#include "platform/linux/signals.hpp"
#include "routes/devices.hpp"

extern char** environ;

namespace zybra::routes {
using namespace linux_platform;
namespace {

// ipp_peer in a mode, on a port of its own, stopped by its PID at the end.
class Peer {
  public:
    explicit Peer(std::vector<std::string> arguments) {
        int out[2];
        EXPECT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::string program = ZYBRA_IPP_PEER;
        std::vector<char*> argv{program.data()};
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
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
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_) + "/ipp/print"; }

  private:
    pid_t pid_ = 0;
    int port_ = 0;
};

// Scripted closes of a followed job: what the screen was told, and how the run ends.
class Told : public platform::JobProgress {
  public:
    void Tell(std::string_view line) override { lines.emplace_back(line); }
    void Status(std::string_view text) override { statuses.emplace_back(text); }
    void Held(std::string_view line) override { lines.emplace_back(line); }
    std::vector<std::string> lines, statuses;
};

TEST(IppRoute, TheJobIsFollowedToPaperAndItsEndKeepsThePrintersWords) {
    InstallSignalHandlers();  // a printer that hangs up must not kill the test with SIGPIPE
    struct Case {
        std::vector<std::string> peer;
        int number;          // 0: printed or held
        std::string reason;  // part of the reason, or of the held line
        platform::Delivery delivery = platform::Delivery::kOnPaper;
        std::string hint = "";  // part of what to do
    };
    const Case cases[] = {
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
        {{"abort"}, kWriteFault, "job-state aborted document-format-error"},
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
    };
    for (const Case& c : cases) {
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
}

TEST(IppRoute, TheStatusLineShowsWhatThePrinterSaysAndIsClearedAtTheEnd) {
    const Peer peer({"print"});
    Told told;
    auto device = OpenIppDevice(peer.Address(), std::chrono::seconds(5));
    device->Write("page");
    EXPECT_EQ(device->Close(told), platform::Delivery::kOnPaper);
    ASSERT_EQ(told.lines.size(), 1u);
    EXPECT_TRUE(told.lines[0].starts_with("Sent to the printer at 127.0.0.1:")) << told.lines[0];
    EXPECT_TRUE(told.lines[0].ends_with(" as job 7.")) << told.lines[0];
    ASSERT_FALSE(told.statuses.empty());
    EXPECT_EQ(told.statuses.front(), "Printing page 1.");
    EXPECT_EQ(told.statuses.back(), "");
}

TEST(IppRoute, NoIppPrinterIsRefusedAtOpen) {
    const Peer peer({"not-ipp"});
    try {
        OpenIppDevice(peer.Address(), std::chrono::seconds(5));
        ADD_FAILURE() << "a web page taken for a printer";
    } catch (const RunTimeError& error) {
        EXPECT_EQ(error.Number(), kDeviceUnavailable);
        EXPECT_NE(error.Reason().find("is not an IPP printer"), std::string::npos);
    }
}

}  // namespace
}  // namespace zybra::routes
