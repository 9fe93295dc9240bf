#include "routes/printer_routes.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "base/run_end.hpp"
#include "platform/linux/core/io.hpp"
#include "platform/linux/core/signals.hpp"
#include "platform/linux/core/system_calls.hpp"
#include "platform/linux/process/services.hpp"
#include "routes/devices.hpp"
#include "tests/error_of.hpp"
#include "tests/scratch_folder.hpp"

namespace zybra::routes {
using namespace linux_platform;
namespace {

// Closes without a screen to tell the job's progress to.
platform::NoProgress quiet;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Adds to the scratch folder, whose path is dir, a way to open LPT2 on a given route and to catch
// the error that a step raises.
class PrinterRoutes : public ScratchFolder {
  protected:
    void SetUp() override {
        InstallSignalHandlers();  // SIGPIPE must not kill the test
        ScratchFolder::SetUp();
    }
    void TearDown() override {
        // The variables would outlive the test in this process and choose the route or paper of a
        // later one.
        unsetenv("ZYBRA_LPT2");
        unsetenv("ZYBRA_PAPER");
        ScratchFolder::TearDown();
    }
    // Replaces any earlier setting and opens LPT2 by it. The PrinterPorts is a temporary that is
    // gone at the return, so the device has to work without it. The stall of 30 s is meant never
    // to run out; tests of the timeout pass a shorter one.
    std::unique_ptr<platform::PrinterDevice> OpenWith(const std::string& setting,
                                                      std::chrono::milliseconds stall = 30s) {
        setenv("ZYBRA_LPT2", setting.c_str(), 1);
        return PrinterPorts(stall).Open("LPT2");
    }
    // The error a step raises; number 0 for none.
    static RunTimeError Raised(const std::function<void()>& step) {
        try {
            step();
        } catch (const RunTimeError& error) {
            // Returned as a copy, so every field can be read once the step is over. An exception
            // of another type is not caught here and fails the test.
            return error;
        }
        return RunTimeError(0);
    }
    // If the open succeeds, the device is destroyed at once without a Close, and the number is 0.
    RunTimeError OpenError(const std::string& setting) {
        return Raised([&] { OpenWith(setting); });
    }
};

TEST_F(PrinterRoutes, FileRouteReplacesTheFileOnlyWhenThePageIsComplete) {
    const fs::path out = dir / "page.pcl";
    auto unused = OpenWith("file:" + out.string());
    unused->Close(quiet);
    EXPECT_FALSE(fs::exists(out));  // nothing printed, nothing made

    std::ofstream(out) << "old contents that are replaced";
    auto device = OpenWith("file:" + out.string());
    // The literal is split because E is a hexadecimal digit: written together, it would be read as
    // part of the escape's number instead of as a letter after ESC.
    device->Write(
        "\x1B"
        "E");
    // The length is given because the first byte is a NUL, which would otherwise end the string
    // before it began.
    device->Write(std::string("\0\xFF\r\n", 4));
    EXPECT_EQ(Contents(out), "old contents that are replaced");  // not yet complete
    device->Close(quiet);
    EXPECT_EQ(Contents(out), std::string("\x1B"
                                         "E\0\xFF\r\n",
                                         6));
}

TEST_F(PrinterRoutes, PathRouteAppendsAndNeverCreates) {
    const fs::path out = dir / "existing";
    std::ofstream(out) << "before|";
    auto device = OpenWith(out.string());
    // The file already holds "before|", so the result shows that the bytes go after the old
    // contents instead of replacing them, as the file: route does.
    device->Write("after");
    device->Close(quiet);
    EXPECT_EQ(Contents(out), "before|after");

    EXPECT_EQ(ErrorOf([&] { OpenWith((dir / "missing").string()); }), kDeviceUnavailable);
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(PrinterRoutes, FailuresOnOpen) {
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The open has to fail and not wait: a blocking open of a FIFO for writing would hang here
    // until some process opened it for reading.
    EXPECT_EQ(ErrorOf([&] { OpenWith(fifo.string()); }), kDeviceUnavailable);  // nobody reads
    EXPECT_EQ(ErrorOf([&] { OpenWith("file:" + (dir / "no" / "such" / "folder.pcl").string()); }),
              kPathNotFound);
}

TEST(UnsetPort, LPT3IsTheThirdParallelPort) {
    if (fs::exists("/dev/lp2")) {
        GTEST_SKIP() << "this machine has /dev/lp2, which an unset LPT3 would print on";
    }
    // With no setting the port falls back to its device node. The nodes count from 0, so LPT3 is
    // /dev/lp2, and that path is reported both as the route and as the target.
    unsetenv("ZYBRA_LPT3");
    try {
        PrinterPorts().Open("LPT3");
        ADD_FAILURE() << "opened a missing /dev/lp2";
    } catch (const RunTimeError& error) {
        EXPECT_EQ(error.Number(), kDeviceUnavailable);
        EXPECT_EQ(error.Port(), "LPT3");
        EXPECT_EQ(error.Route(), "/dev/lp2");
        EXPECT_EQ(error.Target(), "/dev/lp2");
        EXPECT_EQ(error.Reason(), "no such device or file");
        EXPECT_EQ(error.Hint(), "Set ZYBRA_LPT3 to choose the printer; see zybra(1).");
    }
}

TEST_F(PrinterRoutes, EachRouteIsCheckedAtOpen) {
    const std::string folder = dir.string();
    // Number, port, route and target are compared whole, reason and hint by a part of them. Two of
    // the ports need their full value checked: cut to 16 bits, 74747 would pass as 9211 and 65536
    // would become 0.
    struct Case {
        std::string setting;
        const char* paper;  // ZYBRA_PAPER; nullptr: unset
        int number;
        std::string target;  // the whole target
        std::string reason;  // a part of the reason
        std::string hint;    // a part of the hint
    };
    const std::string chooseRoute = "Set ZYBRA_LPT2 to choose the printer";
    // procfs makes no file, and to a normal user /proc/version is read-only before that.
    const std::string procReason = geteuid() == 0 ? "its folder takes no files" : "it is read-only";
    // The folder's name alone has 120 characters, so a report that shortened its target would not
    // match.
    const std::string longPath = folder + "/" + std::string(120, 'd') + "/2027.pcl";
    // clang-format off
    const Case cases[] = {
        {"/dev/zybra-none",                    nullptr, kDeviceUnavailable,
         "/dev/zybra-none",              "no such device or file",        chooseRoute},
        {folder,                               nullptr, kPathFileAccessError,
         folder,                         "Is a directory",                chooseRoute},
        {"file:" + folder + "/no/x.pcl",       nullptr, kPathNotFound,
         folder + "/no/x.pcl",           "its folder does not exist",     chooseRoute},
        {"file:" + folder,                     nullptr, kPathFileAccessError,
         folder,                         "it is a folder",                chooseRoute},
        {"file:/proc/version",                 nullptr, kPermissionDenied,
         "/proc/version",                procReason,                      chooseRoute},
        // a long path reaches the report whole
        {"file:" + longPath,                   nullptr, kPathNotFound,
         longPath,                       "its folder does not exist",     chooseRoute},
        {"pdf:" + folder + "/no/x.pdf",        nullptr, kPathNotFound,
         folder + "/no/x.pdf",           "its folder does not exist",     chooseRoute},
        {"png:" + folder,                      nullptr, kPathFileAccessError,
         folder,                         "it is a folder",                chooseRoute},
        {"pdf:" + folder + "/x.pdf",           "legal", kIllegalFunctionCall,
         "ZYBRA_PAPER=legal",            "no such paper",                 "Set ZYBRA_PAPER to letter or a4"},
        {"socket://127.0.0.1:74747",           nullptr, kDeviceUnavailable,
         "127.0.0.1:74747",              "no such port",                  "1 to 65535"},
        {"socket://127.0.0.1:65536",           nullptr, kDeviceUnavailable,
         "127.0.0.1:65536",              "no such port",                  "1 to 65535"},
        {"socket://127.0.0.1:0",               nullptr, kDeviceUnavailable,
         "127.0.0.1:0",                  "no such port",                  "1 to 65535"},
        {"socket://127.0.0.1:9100x",           nullptr, kDeviceUnavailable,
         "127.0.0.1:9100x",              "no such port",                  "1 to 65535"},
        {"socket://printer:9100/queue",        nullptr, kDeviceUnavailable,
         "printer:9100/queue",           "text after the address",        "HOST[:PORT]"},
        {"lpd://host/queue",                   nullptr, kDeviceUnavailable,
         "",                             "unknown route lpd:",            "Set ZYBRA_LPT2 to file: socket://"},
        {"smb://host/printer",                 nullptr, kDeviceUnavailable,
         "",                             "unknown route smb:",            "or a path"},
        {"fil:x",                              nullptr, kDeviceUnavailable,
         "",                             "unknown route fil:",            "cups:"},
    };
    // clang-format on
    for (const Case& c : cases) {
        if (c.paper != nullptr) {
            setenv("ZYBRA_PAPER", c.paper, 1);
        } else {
            // Cleared for each case that names no paper, so that the "legal" of one case does not
            // carry over into those after it.
            unsetenv("ZYBRA_PAPER");
        }
        const RunTimeError error = OpenError(c.setting);
        EXPECT_EQ(error.Number(), c.number) << c.setting;
        EXPECT_EQ(error.Port(), "LPT2") << c.setting;
        // The route is reported exactly as it was set, also where the target is empty because its
        // scheme is unknown.
        EXPECT_EQ(error.Route(), c.setting);
        EXPECT_EQ(error.Target(), c.target) << c.setting;
        EXPECT_NE(error.Reason().find(c.reason), std::string::npos)
            << c.setting << ": " << error.Reason();
        EXPECT_NE(error.Hint().find(c.hint), std::string::npos)
            << c.setting << ": " << error.Hint();
    }
}

TEST_F(PrinterRoutes, RenderRoutesTakeTheDocumentedPapersAndNeedTheRenderer) {
    const std::string setting = "pdf:" + (dir / "calendar.pdf").string();
    // An empty value is accepted like a name, and capital letters make no difference in the names
    // tried.
    for (const char* paper : {"", "letter", "A4", "Letter"}) {
        setenv("ZYBRA_PAPER", paper, 1);
        // Only the paper is judged here. Without a renderer the open still fails, but with another
        // number; with one, OpenError gives 0. Both pass.
        EXPECT_NE(OpenError(setting).Number(), kIllegalFunctionCall) << paper;
    }
    if (!fs::exists(RenderProgramBeside(""))) {  // none installed, none beside the test
        // ZYBRA_PAPER still holds "Letter" from the loop, so this refusal is for the missing
        // renderer and not for the paper.
        const RunTimeError error = OpenError(setting);
        EXPECT_EQ(error.Number(), kDeviceUnavailable);
        EXPECT_TRUE(error.Target().ends_with("/zybra-render")) << error.Target();
    }
}

// No route takes a user name or password, and none of them reaches a report: not the route, not
// the target, not the reason. An @ or / in one, which RFC 3986 does not allow unencoded, would
// leave the rest of the password where libcups looks for the host.
TEST_F(PrinterRoutes, NoFieldOfAReportHoldsAPassword) {
    struct Case {
        std::string setting;
        std::string shown;                 // the route as the report gives it
        std::vector<std::string> secrets;  // what no field may hold
        std::string reason;
    };
    const std::string encode = "an unencoded @ or / in the address before its host";
    const std::string given = "a user name or password in the address, which is never sent";
    // clang-format off
    const Case cases[] = {
        {"socket://alice:Secret@127.0.0.1:9100",        "socket://(password)@127.0.0.1:9100",
         {"alice", "Secret"},                           given},
        {"ipp://alice:Se/cret@127.0.0.1:631/ipp/print", "ipp://(password)@127.0.0.1:631/ipp/print",
         {"alice", "Se/cret", "cret"},                  encode},
        {"ipp://alice:pa@ss@127.0.0.1:631/ipp/print",   "ipp://(password)@127.0.0.1:631/ipp/print",
         {"alice", "pa@ss", "ss@"},                     encode},
        {"ipps://alice:pa@ss@[::1]/ipp/print",          "ipps://(password)@[::1]/ipp/print",
         {"alice", "pa@ss", "ss@"},                     encode},
        {"ipps://alice:pa%40ss@[::1]/ipp/print",        "ipps://(password)@[::1]/ipp/print",
         {"alice", "pa%40ss", "pa@ss"},                 given},
        {"ipp://printer/ipp/print@x",                   "ipp://(password)@x",
         {"printer/ipp/print"},                         encode},
    };
    // clang-format on
    for (const Case& c : cases) {
        const RunTimeError error = OpenError(c.setting);
        EXPECT_EQ(error.Number(), kDeviceUnavailable) << c.setting;
        EXPECT_EQ(error.Route(), c.shown);
        EXPECT_EQ(error.Reason(), c.reason) << c.setting;
        for (const std::string& field :
             {error.Route(), error.Target(), error.Reason(), error.Hint()}) {
            for (const std::string& secret : c.secrets) {
                EXPECT_EQ(field.find(secret), std::string::npos) << c.setting << ": " << field;
            }
        }
    }
    EXPECT_NE(OpenError(cases[2].setting).Hint().find("%40 or %2F"), std::string::npos);
}

// ZYBRA_PAPER has one check on every route, whether it draws the page or sends the PCL.
TEST_F(PrinterRoutes, ThePaperSettingIsCheckedOnEveryRoute) {
    const std::string routes[] = {
        "/dev/null",   "file:" + (dir / "x.pcl").string(), "socket://127.0.0.1:9",
        "cups:office", "ipp://127.0.0.1:9/ipp/print",      "pdf:" + (dir / "x.pdf").string()};
    for (const std::string& route : routes) {
        for (const char* paper : {"a4 ", "legal", "A4,Tray1"}) {
            setenv("ZYBRA_PAPER", paper, 1);
            const RunTimeError error = OpenError(route);
            EXPECT_EQ(error.Number(), kIllegalFunctionCall) << route << " " << paper;
            EXPECT_EQ(error.Target(), "ZYBRA_PAPER=" + std::string(paper));
        }
    }
    setenv("ZYBRA_PAPER", "A4", 1);
    EXPECT_EQ(ErrorOf([&] { OpenWith("/dev/null")->Close(quiet); }), 0);
}

TEST_F(PrinterRoutes, FailuresOnWrite) {
    // /dev/full can be opened like any device but answers each write with ENOSPC, which has to
    // come out as Out of paper.
    auto full = OpenWith("/dev/full");
    const RunTimeError error = Raised([&] { full->Write("x"); });
    EXPECT_EQ(error.Number(), kOutOfPaper);
    EXPECT_EQ(error.Target(), "/dev/full");
    EXPECT_EQ(error.Reason(), "No space left on device");

    // A reader that went away: a write fault, not the death of the program.
    const fs::path fifo = dir / "gone";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reader must be there before the port is opened, or the open itself would fail.
    // O_NONBLOCK lets this end open without waiting for a writer.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    auto device = OpenWith(fifo.string());
    // With its last reader gone, a write to the FIFO gives EPIPE and raises SIGPIPE; the handlers
    // installed in SetUp keep that signal from ending the test program.
    close(reader);
    EXPECT_EQ(ErrorOf([&] { device->Write("x"); }), kWriteFault);
}

TEST_F(PrinterRoutes, DeviceThatStopsTakingBytesTimesOutAndIsClosedByItsDestructor) {
    const fs::path fifo = dir / "stuck";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // does not read until the end
    auto device = OpenWith(fifo.string(), 200ms);
    const auto start = std::chrono::steady_clock::now();
    // 1 MiB is far more than a FIFO holds by default, 64 KiB on Linux, so the write fills it and
    // then finds no room until the 200 ms have passed.
    EXPECT_EQ(ErrorOf([&] { device->Write(std::string(1 << 20, 'x')); }), kDeviceTimeout);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 200ms);
    // The upper bound leaves room for a slow machine, yet lies far below the default stall of 30
    // s, so it also shows that the 200 ms given at the open were used.
    EXPECT_LT(took, 2s);

    device.reset();  // no Close after the error: the destructor closes the FIFO's write end
    char buffer[65536];
    ssize_t got = 0;
    // Empties the FIFO. After the last byte, read gives 0 if no writer is left but -1 with EAGAIN
    // if one still is, which is how a device left open would show in the check below.
    while ((got = read(reader, buffer, sizeof buffer)) > 0) {
    }
    EXPECT_EQ(got, 0) << "no end of file: the device is still open";
    close(reader);
}

TEST_F(PrinterRoutes, SlowReaderGetsEveryByte) {
    const fs::path fifo = dir / "slow";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    auto device = OpenWith(fifo.string());
    // Declared before the thread that fills it, so on an early way out the thread is joined before
    // the string is destroyed.
    std::string received;
    // Stopped and joined on every way out of the test, a failed Write included.
    std::jthread drain([&](const std::stop_token& stop) {
        char buffer[4096];
        // The stop request is looked at on every turn; this works because the descriptor does not
        // block, so no read can hold the thread up after Write has failed.
        while (received.size() < 300000 && !stop.stop_requested()) {
            const ssize_t got = read(reader, buffer, sizeof buffer);
            if (got > 0) {
                received.append(buffer, static_cast<std::size_t>(got));
            } else {
                // Nothing to read at the moment: waits briefly instead of spinning, then tries
                // again.
                std::this_thread::sleep_for(1ms);
            }
        }
    });
    std::string page(300000, '\0');
    // 7 shares no factor with 256, so each full run of 256 bytes holds every byte value once: 0,
    // 7, 14 and so on to 252, then 3 after the wrap.
    for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<char>(i * 7);
    // The page is several times what the FIFO holds by default, so this returns only because the
    // thread reads beside it.
    device->Write(page);
    // The thread leaves its loop once it has all 300000 bytes. After the join nothing else touches
    // received, so it can be compared without a race.
    drain.join();
    device->Close(quiet);
    close(reader);
    EXPECT_EQ(received, page);
}

TEST_F(PrinterRoutes, RenderHelperBesideTheProgramElseRelativeToItElseInTheInstallFolder) {
    const std::string installed = RenderProgramBeside("");  // the program's folder is unknown
    EXPECT_TRUE(installed.starts_with('/')) << installed;   // never looked up by a bare name
    EXPECT_TRUE(installed.ends_with("/zybra/zybra-render")) << installed;

    const fs::path helper = dir / "zybra-render";
    EXPECT_EQ(RenderProgramBeside(dir.string()), installed);  // none beside the program
    std::ofstream(helper) << "#!/bin/sh\n";
    fs::permissions(helper, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(RenderProgramBeside(dir.string()), installed);  // one that cannot run
    fs::permissions(helper, fs::perms::owner_all);
    EXPECT_EQ(RenderProgramBeside(dir.string()), helper.string());
    EXPECT_EQ(RenderProgramBeside(dir.string() + "/"), helper.string());

    // An install in any prefix: bin/zybra finds libexec/zybra/zybra-render from where it is.
    const fs::path bin = dir / "prefix" / "bin";
    const fs::path libexec = dir / "prefix" / "libexec" / "zybra";
    fs::create_directories(bin);
    fs::create_directories(libexec);
    EXPECT_EQ(RenderProgramBeside(bin.string()), installed);  // none there yet
    fs::copy_file(helper, libexec / "zybra-render");
    EXPECT_EQ(fs::canonical(RenderProgramBeside(bin.string())),
              fs::canonical(libexec / "zybra-render"));
}

// zybra-render played by a shell script: the kernel's calls, but that a zybra-render is found
// wherever it is looked for and started as `sh -c SCRIPT zybra-render ARGUMENTS...`, with the
// descriptors, folder and process group the route gives it.
class ScriptedRenderer : public SystemCalls {
  public:
    explicit ScriptedRenderer(std::string script) : script_(std::move(script)) {}

    // Answers 0, access's success, for a renderer in any folder, so that a port which needs one
    // can be opened on a machine without it. Other paths get the kernel's answer.
    int Access(const char* path, int mode) override {
        return IsRenderer(path) ? 0 : SystemCalls::Access(path, mode);
    }
    // Puts the shell, its option and the script in front of the route's own argv. The shell takes
    // the first word after the script as $0, so the renderer's path lands there and its arguments
    // become $1 and onwards.
    int Spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
              const posix_spawnattr_t* attributes, char* const argv[],
              char* const envp[]) override {
        if (!IsRenderer(path)) {
            return SystemCalls::Spawn(pid, path, actions, attributes, argv, envp);
        }
        // Named strings because posix_spawn wants pointers to writable characters; they live until
        // the call has returned, which is as long as it needs them.
        std::string shell = "/bin/sh", option = "-c";
        std::vector<char*> script{shell.data(), option.data(), script_.data()};
        for (char* const* argument = argv; *argument != nullptr; ++argument) {
            script.push_back(*argument);
            arguments.emplace_back(*argument);
        }
        // The argument list must end in a null pointer, and the loop above stopped before copying
        // the route's own.
        script.push_back(nullptr);
        return posix_spawn(pid, shell.c_str(), actions, attributes, script.data(), envp);
    }

    // Grows with each start and begins with argv[0], so a test that wants the arguments alone
    // skips the first entry.
    std::vector<std::string> arguments;  // zybra-render's, as the route gave them

  private:
    static bool IsRenderer(std::string_view path) { return path.ends_with("/zybra-render"); }

    std::string script_;
};

// What the renderer does with the stream, and what the route makes of it.
class DrawnPages : public PrinterRoutes {
  protected:
    // Lets the script play the renderer of a short fixed stream and gives the error that
    // RenderToMemory raises. The renderer is declared before the scope that uses it and so
    // outlives it.
    RunTimeError RenderError(const std::string& script, Stall stall = 30s) {
        ScriptedRenderer renderer(script);
        const ScopedSystemCalls use(renderer);
        return Raised([&] { RenderToMemory("PCL", render_protocol::RenderKind::kPdf, {}, stall); });
    }
};

TEST_F(DrawnPages, TheDocumentComesThroughAPipeFedTheStream) {
    // cat sends back the stream it is fed and printf adds a word after it, so the result shows
    // that the whole stream arrived, that its end was signalled, and that output after that end
    // was still collected.
    ScriptedRenderer renderer("cat; printf ' drawn'");
    const ScopedSystemCalls use(renderer);
    EXPECT_EQ(RenderToMemory("the stream", render_protocol::RenderKind::kPwg,
                             {render_protocol::PaperChoice::kA4, 300, 300}, 30s),
              "the stream drawn");
    const std::vector<std::string> arguments(renderer.arguments.begin() + 1,
                                             renderer.arguments.end());
    // The stream comes in on standard input and the document leaves on standard output, which is
    // why cat can play the renderer. The resolution is passed as two numbers even when they are
    // equal.
    EXPECT_EQ(arguments,
              (std::vector<std::string>{"-", "pwg:-", "paper=a4", "dpi=300x300", "report=fields"}));
    // As long as 64 MiB, but no more.
    ScriptedRenderer most("cat >/dev/null; head -c 67108864 /dev/zero");
    const ScopedSystemCalls useMost(most);
    // 67108864 is 64 x 1024 x 1024, exactly the limit; a case in the next test sends one byte more
    // and is refused.
    EXPECT_EQ(RenderToMemory("PCL", render_protocol::RenderKind::kPwg, {}, 30s).size(),
              kMostDrawnDocument);
}

TEST_F(DrawnPages, AFailedRenderRaisesTheRenderersOwnErrorAndReturnsNothing) {
    // Each script reads all its input first, so the error is the one it plays and not a broken
    // pipe. The fields on standard error are number, target, reason and hint, with a NUL before
    // each and after the last; text before the first NUL, such as a library's warning, is no part
    // of them. So 27 with cal.pdf arrives as kOutOfPaper for cal.pdf, whereas output without
    // fields is a device fault on the renderer's path.
    struct Case {
        const char* what;
        const char* script;
        int number;
        std::string target;  // "": the renderer's path
        std::string reason;
        std::string hint;
    };
    // clang-format off
    const Case cases[] = {
        {"its fields, after a part of the document and a library's warning",
         "cat >/dev/null; printf '%%PDF-'; echo 'Fontconfig warning' >&2;"
         "printf '\\0%s\\0%s\\0%s\\0%s\\0' 27 cal.pdf 'No space left on device' '' >&2; exit 1",
         kOutOfPaper, "cal.pdf", "No space left on device", ""},
        {"its fields with a hint",
         "cat >/dev/null; printf '\\0%s\\0%s\\0%s\\0%s\\0' 75 p.png 'it has been replaced by a link' 'Look.' >&2;"
         "exit 1", kPathFileAccessError, "p.png", "it has been replaced by a link", "Look."},
        {"no fields",              "cat >/dev/null; echo 'Segmentation fault' >&2; exit 3",
         kDeviceFault, "", "failed with status 3", ""},
        {"killed",                 "cat >/dev/null; kill -KILL $$",
         kDeviceFault, "", "ended without a result", ""},
        {"a document past 64 MiB", "cat >/dev/null; head -c 67108865 /dev/zero",
         kDeviceFault, "", "its document is more than 64 MiB", ""},
        {"a success with nothing", "cat >/dev/null",
         kDeviceFault, "", "it drew no document", ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        const RunTimeError error = RenderError(c.script);
        EXPECT_EQ(error.Number(), c.number) << c.what;
        if (c.target.empty()) {
            EXPECT_TRUE(error.Target().ends_with("/zybra-render"))
                << c.what << ": " << error.Target();
        } else {
            EXPECT_EQ(error.Target(), c.target) << c.what;
        }
        // Compared whole, so neither the warning nor the part of the document that came first may
        // slip into the reason.
        EXPECT_EQ(error.Reason(), c.reason) << c.what;
        EXPECT_EQ(error.Hint(), c.hint) << c.what;
    }
}

// A renderer that cannot be started: gone since the port was opened, or no process to be had.
TEST_F(DrawnPages, ARendererThatCannotStartIsItsError) {
    // posix_spawn gives its error number as the return value, so returning one is all a failed
    // start takes. The inherited Access still reports the renderer as present.
    class StartsFail : public ScriptedRenderer {
      public:
        explicit StartsFail(int error) : ScriptedRenderer(""), error_(error) {}
        int Spawn(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                  char* const[], char* const[]) override {
            return error_;
        }

      private:
        int error_;
    };
    // ENOENT means there is no renderer and so no device; EAGAIN means that the system could not
    // give it a process, which is a device fault.
    for (const auto& [error, number] :
         {std::pair{ENOENT, kDeviceUnavailable}, std::pair{EAGAIN, kDeviceFault}}) {
        StartsFail renderer(error);
        const ScopedSystemCalls use(renderer);
        const RunTimeError failure =
            Raised([&] { RenderToMemory("PCL", render_protocol::RenderKind::kPdf, {}, 30s); });
        EXPECT_EQ(failure.Number(), number) << error;
        EXPECT_TRUE(failure.Target().ends_with("/zybra-render")) << failure.Target();
        EXPECT_EQ(failure.Reason(), SystemReason(error));
    }
}

// A renderer that gives nothing for the stall has timed out, and is ended with its process group.
TEST_F(DrawnPages, ARendererThatGivesNothingTimesOutAndIsEnded) {
    const fs::path pid = dir / "pid";
    const auto start = std::chrono::steady_clock::now();
    // The shell notes its own process number and then turns into sleep by exec, keeping that
    // number, so the file names the very process that must be gone afterwards.
    const RunTimeError error =
        RenderError("echo $$ >'" + pid.string() + "'; cat >/dev/null; exec sleep 30", 200ms);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(error.Number(), kDeviceTimeout);
    EXPECT_EQ(error.Reason(), "it gave nothing for 200 ms");
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 3s);
    // Signal 0 sends nothing and only asks whether the process exists. One that has ended but was
    // not waited for still counts as existing, so -1 shows that it was also reaped.
    EXPECT_EQ(kill(std::stoi(Contents(pid)), 0), -1) << "the renderer is still there";
}

// pdf: and png: to a FIFO or device: the route writes the document into it itself, within the
// device timeout; a reader that stops reading is a device timeout, a full device Out of paper.
TEST_F(DrawnPages, ADocumentForAStreamIsWrittenWithinTheDeviceTimeout) {
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);           // never reads
    ScriptedRenderer renderer("cat >/dev/null; head -c 200000 /dev/zero");  // more than it holds
    const ScopedSystemCalls use(renderer);
    auto device = OpenWith("pdf:" + fifo.string(), 300ms);
    device->Write("PCL");
    // Write only takes the stream in; the document is drawn and delivered during Close, so the
    // timeout comes out there.
    const RunTimeError error = Raised([&] { device->Close(quiet); });
    close(reader);
    EXPECT_EQ(error.Number(), kDeviceTimeout);
    EXPECT_EQ(error.Target(), fifo.string());
    EXPECT_EQ(error.Reason(), "nothing taken for 300 ms");

    auto full = OpenWith("png:/dev/full");
    // The same script is still the renderer here, but its document now meets a device that has no
    // room for any of it.
    full->Write("PCL");
    EXPECT_EQ(ErrorOf([&] { full->Close(quiet); }), kOutOfPaper);
}

TEST(SocketRoute, Addresses) {
    struct Case {
        std::string text;
        SocketAddress address;
    };
    // The port is 9100 if none is given. Brackets keep the colons of an IPv6 address apart from
    // the one before the port, and are not part of the host.
    const Case cases[] = {
        {"printer.example", {"printer.example", "9100"}}, {"10.0.0.5:9101", {"10.0.0.5", "9101"}},
        {"[fe80::1]:9100", {"fe80::1", "9100"}},          {"[::1]", {"::1", "9100"}},
        {"printer:65535", {"printer", "65535"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseSocketAddress(c.text), c.address) << c.text;
    }
    // The text must fit to its last character: an empty host or port, an unclosed bracket, text
    // after the bracket without a colon, a path, a sign and a service name are each refused, and
    // so is 009100, although its value is in range.
    for (const std::string bad :
         {"", ":9100", "printer:", "[::1", "/path", "[::1]9100", "printer:9100/queue?waiteof=false",
          "printer:-1", "printer:ipp", "printer:009100"}) {
        EXPECT_THROW(ParseSocketAddress(bad), RunTimeError) << bad;
    }
}

}  // namespace
}  // namespace zybra::routes
