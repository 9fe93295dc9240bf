// CUPS's settings files (client.conf, lpoptions) read as outside input, and the client's settings
// libcups is given: links, FIFOs, devices and endless files refused at once, a read that signals
// and its deadline end, lines read by libcups's rules, the server's address and port held to
// 1 to 65535.
#include "platform/linux/files/settings_files.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <thread>

#include "base/run_end.hpp"
#include "ipp/cups_library.hpp"
#include "platform/linux/core/signals.hpp"
#include "platform/linux/core/system_calls.hpp"
#include "tests/error_of.hpp"
#include "tests/scratch_folder.hpp"

namespace zybra::routes {

using namespace ipp;  // the IPP client the routes rest on

// A line as the failures show it: Dest|ps media=A4.
void PrintTo(const ConfLine& line, std::ostream* out) {
    *out << line.name << (line.value ? "|" + *line.value : "");
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using linux_platform::ReadSettingsFile;
using linux_platform::SystemCalls;

// Far beyond the one second the tests allow, so a read that ends in time did so for a reason other
// than its deadline.
std::chrono::steady_clock::time_point InAMinute() {
    return std::chrono::steady_clock::now() + 1min;
}

// The error reading `path` raises; number 0 for none.
RunTimeError ReadError(const fs::path& path) {
    // Only a RunTimeError is turned into a result. Whatever else the read throws passes through
    // and fails the calling test.
    try {
        ReadSettingsFile(path, InAMinute());
    } catch (const RunTimeError& error) {
        return error;
    }
    return RunTimeError(0);
}

class SettingsFile : public ScratchFolder {};

// What is no regular file of the user's to read is refused by its name, at once, without blocking
// and without following a link; what is not there is no file.
TEST_F(SettingsFile, OnlyARegularFileOfAtMostOneMebibyteIsRead) {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the next line reads it.
    std::ofstream(dir / "client.conf") << "ServerName printhost\n";
    EXPECT_EQ(ReadSettingsFile(dir / "client.conf", InAMinute()), "ServerName printhost\n");
    EXPECT_EQ(ReadSettingsFile(dir / "missing", InAMinute()), std::nullopt);
    // Here a regular file stands where a folder should be, so the system reports "not a directory"
    // rather than "no such file". Both count as a file that is not there.
    EXPECT_EQ(ReadSettingsFile(dir / "client.conf" / "below", InAMinute()), std::nullopt);
    // Exactly the bound is still read whole. The file "large" below holds one byte more and is
    // refused, so the two together fix the limit.
    std::ofstream(dir / "full") << std::string(linux_platform::kMostSettingsBytes, '#');
    EXPECT_EQ(ReadSettingsFile(dir / "full", InAMinute())->size(),
              linux_platform::kMostSettingsBytes);

    fs::create_symlink("/dev/zero", dir / "zero");
    // The target is relative to the link's own folder, so this one leads to the readable file
    // above. It is refused for being a link, not for what it points to.
    fs::create_symlink("client.conf", dir / "own-link");
    // Nobody opens this FIFO for writing, so a plain blocking open for reading would wait here
    // without end.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::ofstream(dir / "large") << std::string(linux_platform::kMostSettingsBytes + 1, '#');
    fs::create_directory(dir / "folder");
    struct Case {
        fs::path path;
        const char* reason;
    };
    const Case cases[] = {
        {dir / "zero", "a symbolic link, which is not followed"},
        {dir / "own-link", "a symbolic link, which is not followed"},
        {dir / "fifo", "a FIFO, not a settings file"},
        {"/dev/zero", "a device, not a settings file"},
        {dir / "folder", "a folder, not a settings file"},
        {dir / "large", "larger than 1 MiB"},
    };
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        const RunTimeError error = ReadError(c.path);
        // The deadline handed to the read is a minute away, so ending within a second shows that
        // the file was refused and not timed out.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << c.path;
        EXPECT_EQ(error.Number(), kPathFileAccessError) << c.path;
        EXPECT_EQ(error.Target(), c.path.string());
        EXPECT_EQ(error.Reason(), c.reason) << c.path;
        EXPECT_NE(error.Hint().find("regular files of at most 1 MiB"), std::string::npos);
    }
}

// A file that grows while it is read (a procfs file says it holds nothing) ends one past the bound.
TEST(SettingsFileRead, OneThatNeverEndsStopsPastTheBound) {
    class Endless : public SystemCalls {
      public:
        // Ignores the descriptor and fills the whole buffer on each call, so the reader never sees
        // an end of file and has to stop by its own count.
        ssize_t Read(int /*fd*/, void* bytes, std::size_t count) override {
            reads++;
            std::fill_n(static_cast<char*>(bytes), count, 'x');
            return static_cast<ssize_t>(count);
        }
        int reads = 0;
    } calls;
    const linux_platform::ScopedSystemCalls use(calls);
    // The real file is opened, and only its reads are faked. It passes as a regular file and
    // reports a size of 0, so a check of the size beforehand cannot catch it.
    const RunTimeError error = ReadError("/proc/self/stat");
    EXPECT_EQ(error.Number(), kPathFileAccessError);
    EXPECT_EQ(error.Reason(), "larger than 1 MiB");
    // 16 x 65,536 bytes are 1,048,576, exactly 1 MiB, which is still allowed. Only the seventeenth
    // read shows that there is more.
    EXPECT_EQ(calls.reads, 17) << "sixteen pieces of 64 KiB fill the bound";
}

// A read that trickles ends at its deadline, and at once at a termination signal.
TEST(SettingsFileRead, ATrickleEndsAtTheDeadlineAndAtASignal) {
    class Trickle : public SystemCalls {
      public:
        // One byte every 10 ms would need nearly three hours to reach 1 MiB, so neither the size
        // bound nor an end of file can stop the read before its deadline.
        ssize_t Read(int /*fd*/, void* bytes, std::size_t /*count*/) override {
            std::this_thread::sleep_for(10ms);
            *static_cast<char*>(bytes) = '#';
            return 1;
        }
    } calls;
    const linux_platform::ScopedSystemCalls use(calls);
    const auto start = std::chrono::steady_clock::now();
    try {
        // Leaves time for about twenty one-byte reads, so the deadline has to be checked between
        // reads and not just before the first.
        ReadSettingsFile("/proc/self/stat", start + 200ms);
        ADD_FAILURE() << "read past its deadline";
    } catch (const RunTimeError& error) {
        EXPECT_EQ(error.Number(), kDeviceTimeout);
        EXPECT_EQ(error.Target(), "/proc/self/stat");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

    // The statement runs in a child process, so the handlers it installs and the SIGTERM it sends
    // do not touch the test runner. The outcome comes back as the exit status, 0 for a read ended
    // by the signal in under a second.
    EXPECT_EXIT(
        {
            linux_platform::InstallSignalHandlers();
            std::thread terminate([] {
                // Gives the main thread time to be in the middle of its reads when the signal
                // comes.
                std::this_thread::sleep_for(200ms);
                kill(getpid(), SIGTERM);
            });
            const auto begun = std::chrono::steady_clock::now();
            bool ended = false;
            try {
                ReadSettingsFile("/proc/self/stat", begun + 2s);  // a read deaf to it ends here
            } catch (const TerminationSignal& signal) {
                // Stays false when the read runs into its 2 s deadline instead, and the child then
                // exits with 1.
                ended = signal.Signal() == SIGTERM;
            } catch (const RunTimeError&) {
            }
            terminate.join();
            _exit(ended && std::chrono::steady_clock::now() - begun < 1s ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Lines as libcups's cupsFileGetConf reads them.
TEST(ConfLines, ReadByLibcupsRules) {
    struct Case {
        std::string text;
        std::vector<ConfLine> lines;
    };
    // clang-format off
    const Case cases[] = {
        {"ServerName host\n",                  {{"ServerName", "host"}}},
        {"  ServerName \t host:631  \r\n",     {{"ServerName", "host:631"}}},
        {"User\n\nServerName\r",               {{"User", std::nullopt}, {"ServerName", std::nullopt}}},
        {"# a comment\nUser bob # his\n",      {{"User", "bob"}}},
        {"Dest a media=A4\\#5 x#y\n",          {{"Dest", "a media=A4#5 x#y"}}},  // only the first #
        {"A 1\rB 2\r\nC 3",                    {{"A", "1"}, {"B", "2"}, {"C", "3"}}},
        {"<Section a b>\n<Open x\n",           {{"<Section", "a b"}, {"<Open", std::nullopt}}},
        {"ServerName abcdefgh",                {{"ServerName", "ab"}, {"cdefgh", std::nullopt}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The limit counts the terminating NUL, as a C buffer does: with 14, "ServerName " takes
        // 11 characters and "ab" two more, which leaves one for the NUL. The remaining "cdefgh" is
        // then read as a line of its own, a name without a value.
        EXPECT_EQ(ConfLines(c.text, c.text.starts_with("ServerName abc") ? 14 : 1024), c.lines)
            << c.text;
    }
    // The length is given because a string built from the bare literal would stop at the NUL. The
    // first line takes 12 characters with its NUL and newline, the second 7. "ice" is dropped, yet
    // the next line is still read.
    const std::string withNul("User al\0ice\nDest b\n",
                              19);  // a line ends at its NUL, as a C string
    EXPECT_EQ(ConfLines(withNul, 1024), (std::vector<ConfLine>{{"User", "al"}, {"Dest", "b"}}));
}

// The server's address as libcups takes it, but a port only from 1 to 65535 in digits: libcups
// would take 99999 for 34463 and 65536 for 0.
TEST(ServerNames, PortsAreOneTo65535AndIpv6InBrackets) {
    struct Case {
        const char* text;
        std::string host;
        int port;
        std::string forLibcups;
    };
    // clang-format off
    const Case taken[] = {
        {"printhost",                "printhost",     631,  "printhost:631"},
        {"127.0.0.1:8631",           "127.0.0.1",     8631, "127.0.0.1:8631"},
        {"[::1]:8631",               "::1",           8631, "[::1]:8631"},
        {"[::1]",                    "::1",           631,  "[::1]:631"},
        {"[fe80::1+eth0]:631",       "fe80::1%eth0",  631,  "[fe80::1%eth0]:631"},
        {"printhost/version=1.1",    "printhost",     631,  "printhost:631/version=1.1"},
        {"printhost:631/version=9",  "printhost",     631,  "printhost:631"},
        {"/run/cups/cups.sock",      "/run/cups/cups.sock", 631, "/run/cups/cups.sock"},
    };
    // clang-format on
    for (const Case& c : taken) {
        const ServerName server = ParseServerName(c.text, "CUPS_SERVER", 631);
        EXPECT_EQ(server.endpoint.host, c.host) << c.text;
        EXPECT_EQ(server.endpoint.port, c.port) << c.text;
        EXPECT_EQ(server.forLibcups, c.forLibcups) << c.text;
    }
    // 0 and 65536 lie just outside the range. The sign, the hex prefix and the trailing blank are
    // forms a lenient number parser could let through. A colon with nothing after it is refused
    // too and does not fall back to 631.
    for (const char* text : {"127.0.0.1:0", "127.0.0.1:65536", "127.0.0.1:99999", "host:+631",
                             "host:0x10", "host:", "[::1]:", "host:631 ", ":631"}) {
        try {
            ParseServerName(text, "CUPS_SERVER", 631);
            ADD_FAILURE() << text << " taken";
        } catch (const RunTimeError& error) {
            EXPECT_EQ(error.Number(), kDeviceUnavailable) << text;
            EXPECT_EQ(error.Target(), "CUPS_SERVER=" + std::string(text));
        }
    }
    const RunTimeError inFile = [] {
        try {
            ParseServerName("host:99999", "/etc/cups/client.conf: ServerName", 631);
        } catch (const RunTimeError& error) {
            return error;
        }
        return RunTimeError(0);
    }();
    // A source that ends in a keyword is joined to the text by a blank, as the line stands in the
    // file, where the variable above is joined by "=".
    EXPECT_EQ(inFile.Target(), "/etc/cups/client.conf: ServerName host:99999");
    EXPECT_EQ(inFile.Hint(), "A port is a number from 1 to 65535; see zybra(1).");
}

// client.conf in the server root, then the user's, then the environment, as libcups settles them.
class ClientConf : public ScratchFolder {
  protected:
    // The base class runs first because it makes `dir`, on which the paths below are built.
    void SetUp() override {
        ScratchFolder::SetUp();
        fs::create_directories(dir / "home/.cups");
        fs::create_directories(dir / "root");
        // Both places searched for client.conf now lie in the scratch folder, so the machine's own
        // CUPS settings cannot change a result.
        setenv("HOME", (dir / "home").c_str(), 1);
        setenv("CUPS_SERVERROOT", (dir / "root").c_str(), 1);
        // These variables override the files, so values inherited from the shell would hide what a
        // test writes.
        for (const char* name : {"CUPS_SERVER", "CUPS_USER", "IPP_PORT"}) {
            unsetenv(name);
        }
    }
    void TearDown() override {
        for (const char* name : {"CUPS_SERVER", "CUPS_USER", "IPP_PORT"}) {
            unsetenv(name);
        }
        ScratchFolder::TearDown();
    }
    // Opening the stream empties an existing file, so a second call replaces the text. The folder
    // has to exist already, as SetUp sees to.
    void Write(const char* file, const std::string& text) { std::ofstream(dir / file) << text; }
};

// The steps build on each other: files and variables set earlier stay in force until they are
// replaced or unset, so their order matters.
TEST_F(ClientConf, TheFilesThenTheEnvironment) {
    Write("root/client.conf", "ServerName system:8631\nUser sys\n");
    ClientSettings settings = ClientSettingsNow();
    EXPECT_EQ(settings.server.endpoint.Name(), "system:8631");
    EXPECT_EQ(settings.user, "sys");
    // The user's file names only a server, so the user "sys" from the server root's file stays.
    // The lower-case keyword shows that case does not matter.
    Write("home/.cups/client.conf", "servername [::1]\n");
    // Fills in the port for a server named without one, here [::1].
    setenv("IPP_PORT", "9631", 1);
    settings = ClientSettingsNow();
    EXPECT_EQ(settings.server.endpoint.Name(), "[::1]:9631");
    EXPECT_EQ(settings.user, "sys");
    // Wins over both files, and its own port 7631 wins over the 9631 still set in IPP_PORT.
    setenv("CUPS_SERVER", "127.0.0.1:7631", 1);
    setenv("CUPS_USER", "alice", 1);
    settings = ClientSettingsNow();
    EXPECT_EQ(settings.server.forLibcups, "127.0.0.1:7631");
    EXPECT_EQ(settings.user, "alice");

    setenv("CUPS_SERVER", "127.0.0.1:99999", 1);
    EXPECT_EQ(ErrorOf([] { ClientSettingsNow(); }), kDeviceUnavailable);
    // Without this the variable would still decide the server, and the bad port in the file below
    // would not be what is tested.
    unsetenv("CUPS_SERVER");
    Write("home/.cups/client.conf", "ServerName host:65536\n");
    EXPECT_EQ(ErrorOf([] { ClientSettingsNow(); }), kDeviceUnavailable);
    setenv("IPP_PORT", "0", 1);
    setenv("CUPS_SERVER", "host", 1);
    EXPECT_EQ(ErrorOf([] { ClientSettingsNow(); }), kDeviceUnavailable);
}

TEST_F(ClientConf, AFileThatIsNoPlainSettingsFileIsNamed) {
    for (const char* file : {"root/client.conf", "home/.cups/client.conf"}) {
        // Clears the link of the previous pass, so that just one of the two places holds a bad
        // file. Removing a link leaves its target alone, and removing a missing file is no error.
        fs::remove(dir / "root/client.conf");
        fs::remove(dir / "home/.cups/client.conf");
        fs::create_symlink("/dev/zero", dir / file);
        try {
            ClientSettingsNow();
            ADD_FAILURE() << file << " read";
        } catch (const RunTimeError& error) {
            EXPECT_EQ(error.Number(), kPathFileAccessError);
            EXPECT_EQ(error.Target(), (dir / file).string());
        }
    }
    // The last pass left a link to /dev/zero here. Writing without removing it would follow the
    // link and create no file.
    fs::remove(dir / "home/.cups/client.conf");
    // Just the first bytes of a gzip file, so the refusal has to come from how the file begins and
    // not from a failed attempt to unpack it.
    Write("home/.cups/client.conf", "\x1f\x8b\x08");
    try {
        ClientSettingsNow();
        ADD_FAILURE() << "a compressed file read";
    } catch (const RunTimeError& error) {
        EXPECT_EQ(error.Reason(), "compressed with gzip");
    }
}

}  // namespace
}  // namespace zybra::routes
