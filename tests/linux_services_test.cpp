#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "base/run_end.hpp"
#include "platform/linux/core/dynamic_library.hpp"
#include "platform/linux/core/io.hpp"
#include "platform/linux/core/process.hpp"
#include "platform/linux/core/signals.hpp"
#include "platform/linux/core/system_calls.hpp"
#include "platform/linux/process/services.hpp"
#include "platform/linux/sound/tones.hpp"
#include "platform/linux/terminal/console.hpp"
#include "tests/error_of.hpp"
#include "tests/scratch_folder.hpp"

// A function no library has, for a table that asks for it.
extern "C" int zybra_no_such_function();

namespace zybra::linux_platform {
using platform::ToneUnits;
namespace {

namespace fs = std::filesystem;

fs::path TempDir(const std::string& name) {
    fs::path dir = fs::temp_directory_path() / (name + "-" + std::to_string(getpid()));
    fs::create_directories(dir);
    return dir;
}

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// SIGTERM to this process after `delay`, from a thread of its own, as `kill` sends it from
// outside. For death tests: the termination stays pending in the process that gets it.
std::thread TerminateAfter(std::chrono::milliseconds delay) {
    return std::thread([delay] {
        std::this_thread::sleep_for(delay);
        kill(getpid(), SIGTERM);
    });
}

// Runs `step` in a death test's child with the signal handlers installed; its exit code tells:
// 0 when `step` returned true.
void ExpectInChild(const std::string& what, const std::function<bool()>& step) {
    EXPECT_EXIT(
        {
            InstallSignalHandlers();
            _exit(step() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << what;
}

// The PC speaker's input device takes the tones first, wherever it opens for writing.
bool SpeakerPresent() {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/dev/input/by-path", error)) {
        if (entry.path().filename().string().ends_with("-event-spkr") &&
            access(entry.path().c_str(), W_OK) == 0) {
            return true;
        }
    }
    return false;
}

// An interpreter script that records its arguments, and where it was found, in `record`.
void MakeInterpreter(const fs::path& script, const std::string& place, const fs::path& record) {
    std::ofstream(script) << "#!/bin/sh\n{ printf '" << place << ":'; printf '%s|' \"$@\"; } > '"
                          << record.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
}

// Sets an environment variable for a scope, and puts its old value back.
class ScopedSetting {
  public:
    ScopedSetting(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        setenv(name, value.c_str(), 1);
    }
    ~ScopedSetting() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedSetting(const ScopedSetting&) = delete;
    ScopedSetting& operator=(const ScopedSetting&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// A library the system lacks, and one it has that lacks a function, as a route finds them.
#define ZYBRA_CHDIR_FUNCTIONS(X) X(chdir)
#define ZYBRA_NO_FUNCTIONS(X) X(chdir) X(zybra_no_such_function)
ZYBRA_FUNCTION_TABLE(AbsentLibrary, "libzybra-absent.so.1", ZYBRA_CHDIR_FUNCTIONS);
ZYBRA_FUNCTION_TABLE(LackingLibrary, "libc.so.6", ZYBRA_NO_FUNCTIONS);
ZYBRA_FUNCTION_TABLE(PresentLibrary, "libc.so.6", ZYBRA_CHDIR_FUNCTIONS);

TEST(DynamicLibrary, AMissingLibraryOrFunctionIsError68WithThePackageToInstall) {
    const LibraryPackage package{
        .library = "Absent", .package = "libabsent1", .otherwise = "choose another route"};
    const std::pair<std::function<void()>, std::string> loads[] = {
        {[&] { LoadOrRaise<AbsentLibrary>(package); }, "libzybra-absent.so.1"},
        {[&] { LoadOrRaise<LackingLibrary>(package); }, "libc.so.6"}};
    for (const auto& [load, soname] : loads) {
        try {
            load();
            ADD_FAILURE() << soname << " loaded";
        } catch (const RunTimeError& error) {
            EXPECT_EQ(error.Number(), kDeviceUnavailable);
            EXPECT_EQ(error.Target(), soname);
            EXPECT_EQ(error.Reason(), "Absent is not installed");
            EXPECT_EQ(error.Hint(), "Install the libabsent1 package, or choose another route.");
        }
    }
    EXPECT_NE(LoadOrRaise<PresentLibrary>(package).chdir, nullptr);
}

TEST(CommandInterpreter, ComspecGetsSlashCAndTheCommand) {
    const fs::path dir = TempDir("zybra-comspec");
    const fs::path record = dir / "args";
    MakeInterpreter(dir / "interpreter", "named", record);
    {
        const ScopedSetting comspec("COMSPEC", (dir / "interpreter").string());
        LinuxCommandInterpreter().RunCommand("exit");
        EXPECT_EQ(Contents(record), "named:/C|exit|");
    }
    {
        const ScopedSetting comspec("COMSPEC", (dir / "missing").string());
        try {
            LinuxCommandInterpreter().RunCommand("exit");
            ADD_FAILURE() << "a missing interpreter is a run-time error";
        } catch (const RunTimeError& error) {
            EXPECT_EQ(error.Number(), kFileNotFound);
            EXPECT_EQ(error.Target(), (dir / "missing").string());
            EXPECT_EQ(error.Reason(), "No such file or directory");
            EXPECT_EQ(error.Hint(), "Unset COMSPEC or name a command interpreter in it.");
        }
    }
    unsetenv("COMSPEC");
    LinuxCommandInterpreter().RunCommand("exit");  // /bin/sh -c exit
    fs::remove_all(dir);
}

// A COMSPEC without a slash is looked for in PATH's absolute folders only: never in the current
// folder, which an empty or relative entry of PATH would name.
TEST(CommandInterpreter, ANameWithoutASlashIsLookedForInPathNeverInTheCurrentFolder) {
    const fs::path dir = TempDir("zybra-comspec-path");
    const fs::path record = dir / "args";
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "here");
    MakeInterpreter(dir / "bin" / "interpreter", "path", record);
    MakeInterpreter(dir / "here" / "interpreter", "current folder", record);
    const fs::path before = fs::current_path();
    fs::current_path(dir / "here");
    const ScopedSetting comspec("COMSPEC", "interpreter");
    struct Case {
        std::string path;  // PATH
        int error;         // 0: started
        const char* ran;   // what the record says
    };
    const Case cases[] = {
        {":.:here:" + (dir / "bin").string(), 0, "path:/C|exit|"},
        {":.:here:/nonexistent", kFileNotFound, ""},
        {"", kFileNotFound, ""},
    };
    for (const Case& c : cases) {
        fs::remove(record);
        const ScopedSetting path("PATH", c.path);
        EXPECT_EQ(ErrorOf([] { LinuxCommandInterpreter().RunCommand("exit"); }), c.error) << c.path;
        EXPECT_EQ(Contents(record), c.ran) << c.path;
    }
    fs::current_path(before);
    fs::remove_all(dir);
}

// Whether a process that is no child of this one ends within two seconds (SIGKILL takes it at
// once, but not before kill returns): gone, or a zombie.
bool Ends(pid_t pid) {
    for (int i = 0; i < 200; ++i) {
        const std::string stat = Contents("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t state = stat.rfind(") ");
        if (stat.empty() || (state != std::string::npos && stat.compare(state + 2, 1, "Z") == 0)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The command runs in a process group, and a session, of its own while the program keeps the
// terminal: it reads and writes the terminal as a foreground command does, never stopped for it
// by job control (which would leave the run waiting for ever).
TEST(CommandInterpreter, TheTerminalNeverStopsTheCommand) {
    const fs::path dir = TempDir("zybra-comspec-tty");
    const fs::path record = dir / "record";
    std::ofstream(dir / "interpreter")
        << "#!/bin/sh\nkey=$(dd bs=1 count=1 2>/dev/null) && echo written && echo \"read $key\" >'"
        << record.string() << "'\n";
    fs::permissions(dir / "interpreter", fs::perms::owner_all);
    EXPECT_EXIT(
        {
            // A terminal of the child's own, controlling its session, that stops a background
            // group's writes too (TOSTOP), as the program's standard descriptors.
            const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0 || setsid() < 0) {
                _exit(2);
            }
            const int own = open(ptsname(terminal), O_RDWR | O_CLOEXEC);
            termios modes{};
            if (own < 0 || ioctl(own, TIOCSCTTY, 0) != 0 || tcgetattr(own, &modes) != 0) {
                _exit(3);
            }
            modes.c_lflag |= TOSTOP;
            tcsetattr(own, TCSANOW, &modes);
            dup2(own, STDIN_FILENO);
            dup2(own, STDOUT_FILENO);
            signal(SIGTTIN, SIG_DFL);
            signal(SIGTTOU, SIG_DFL);
            if (write(terminal, "k\n", 2) != 2) {  // a key for the command, and Enter
                _exit(4);
            }
            alarm(10);  // a command stopped for the terminal would hang the run: it fails instead
            setenv("COMSPEC", (dir / "interpreter").c_str(), 1);
            LinuxCommandInterpreter().RunCommand("exit");
            _exit(Contents(record) == "read k\n" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    fs::remove_all(dir);
}

// The kernel's calls, but that every start of a program fails with `error`.
class StartsFail : public SystemCalls {
  public:
    explicit StartsFail(int error) : error_(error) {}
    int Spawn(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
              char* const[], char* const[]) override {
        return error_;
    }

  private:
    int error_;
};

// What a start that fails means, its actions and attributes freed (the sanitized build's leak
// check looks).
TEST(CommandInterpreter, AStartThatFailsIsTheErrorItsErrnoMeans) {
    const std::pair<int, int> cases[] = {
        {ENOENT, kFileNotFound}, {EACCES, kPermissionDenied}, {EAGAIN, kOutOfMemory},
        {ENOMEM, kOutOfMemory},  {ENOEXEC, kDeviceIOError},
    };
    unsetenv("COMSPEC");
    for (const auto& [error, number] : cases) {
        StartsFail calls(error);
        const ScopedSystemCalls use(calls);
        try {
            LinuxCommandInterpreter().RunCommand("exit");
            ADD_FAILURE() << "started: " << error;
        } catch (const RunTimeError& failure) {
            EXPECT_EQ(failure.Number(), number) << strerror(error);
            EXPECT_EQ(failure.Target(), "/bin/sh") << strerror(error);
            EXPECT_EQ(failure.Reason(), SystemReason(error));
            EXPECT_EQ(failure.Hint(), "") << "COMSPEC names nothing to mend";
        }
    }
}

double CpuSecondsOfThisProcess() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The wait for the interpreter blocks: a second of the command's sleep costs the program next to
// no CPU, where a wait that looks again and again would cost it the whole second.
TEST(CommandInterpreter, WaitingForTheCommandTakesNoCpu) {
    const fs::path dir = TempDir("zybra-comspec-sleep");
    const fs::path script = dir / "interpreter";
    std::ofstream(script) << "#!/bin/sh\nexec sleep 1\n";
    fs::permissions(script, fs::perms::owner_all);
    setenv("COMSPEC", script.c_str(), 1);
    const double cpuBefore = CpuSecondsOfThisProcess();
    const auto start = Clock::now();
    LinuxCommandInterpreter().RunCommand("exit");
    const double cpu = CpuSecondsOfThisProcess() - cpuBefore;
    EXPECT_GE(SecondsSince(start), 1.0) << "the command's sleep was waited for";
    EXPECT_LT(cpu, 0.05) << "CPU seconds while the command slept";
    unsetenv("COMSPEC");
    fs::remove_all(dir);
}

TEST(CommandInterpreter, ATerminationSignalEndsTheCommandAndTheWait) {
    const fs::path dir = TempDir("zybra-comspec-term");
    const fs::path grandchildFile = dir / "grandchild";
    struct Case {
        const char* what;
        std::string script;  // records its PID, then sleeps
        double fewest;       // seconds from the signal to the end
        double most;
    };
    const std::string grandchild = "sh -c 'trap \"\" TERM; echo $$ >" + grandchildFile.string() +
                                   "; while :; do sleep 0.1; done' & while [ ! -s " +
                                   grandchildFile.string() +
                                   " ]; do sleep 0.01; done; exec sleep 30";
    // clang-format off
    const Case cases[] = {
        {"ends at SIGTERM",    "exec sleep 30",                              0.0, 0.5},
        {"killed after grace", "trap '' TERM; while :; do sleep 0.1; done",  0.9, 2.0},
        {"its group too",      grandchild,                                   0.9, 2.0},
    };
    // clang-format on
    for (const Case& c : cases) {
        const fs::path script = dir / "interpreter";
        const fs::path pidFile = dir / "pid";
        fs::remove(pidFile);
        fs::remove(grandchildFile);
        std::ofstream(script) << "#!/bin/sh\necho $$ >'" << pidFile.string() << "'\n"
                              << c.script << "\n";
        fs::permissions(script, fs::perms::owner_all);
        setenv("COMSPEC", script.c_str(), 1);
        ExpectInChild(c.what, [&] {
            std::thread terminate = TerminateAfter(std::chrono::milliseconds(300));
            const auto start = Clock::now();
            bool terminated = false;
            try {
                LinuxCommandInterpreter().RunCommand("exit");
            } catch (const TerminationSignal& signal) {
                terminated = signal.Signal() == SIGTERM;
            }
            const double seconds = SecondsSince(start) - 0.3;
            terminate.join();
            const pid_t command = std::stoi(Contents(pidFile));
            const bool reaped = waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD &&
                                kill(command, 0) == -1 && errno == ESRCH;
            // Not the program's child: gone, or dead and left to init to reap.
            const bool grandchildEnded =
                !fs::exists(grandchildFile) || Ends(std::stoi(Contents(grandchildFile)));
            return terminated && reaped && grandchildEnded && seconds >= c.fewest &&
                   seconds <= c.most;
        });
    }
    unsetenv("COMSPEC");
    fs::remove_all(dir);
}

TEST(StandardDescriptors, AClosedOneIsOpenedOnDevNull) {
    EXPECT_EXIT(
        {
            close(STDIN_FILENO);
            close(STDOUT_FILENO);
            OpenClosedStandardDescriptors();
            int ends[2];
            char byte = 0;
            const bool inputEnded = read(STDIN_FILENO, &byte, 1) == 0;
            const bool outputTakes = write(STDOUT_FILENO, "x", 1) == 1;
            const bool numbersFree = pipe(ends) == 0 && ends[0] > STDERR_FILENO;
            _exit(inputEnded && outputTakes && numbersFree ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Console, ABlockedPipeIsAStallAndATerminationEndsTheWriteAtOnce) {
    struct Case {
        std::chrono::milliseconds stall;
        bool terminate;  // SIGTERM 200 ms into the write
        double most;     // seconds the write and the restore take
    };
    const Case cases[] = {{std::chrono::milliseconds(300), false, 1.0},
                          {std::chrono::seconds(30), true, 1.0}};
    for (const Case& c : cases) {
        ExpectInChild(c.terminate ? "terminated" : "stalled", [&c] {
            alarm(10);  // a write that blocks ends the child here
            int ends[2];
            if (pipe(ends) != 0) {
                return false;
            }
            // Filled through a description of its own, so the console's stays blocking.
            const int filler =
                open(("/proc/self/fd/" + std::to_string(ends[1])).c_str(), O_WRONLY | O_NONBLOCK);
            const std::string block(4096, ' ');
            while (write(filler, block.data(), block.size()) > 0) {
            }
            LinuxConsole console(ends[1], ends[1], c.stall);
            std::thread terminate;
            if (c.terminate) {
                terminate = TerminateAfter(std::chrono::milliseconds(200));
            }
            const auto start = Clock::now();
            int error = 0;
            try {
                console.Write(std::string(100000, 'x'), platform::FitRule::kNone);
            } catch (const RunTimeError& e) {
                error = e.Number();
            } catch (const TerminationSignal&) {
                error = -1;
            }
            console.Restore();
            if (terminate.joinable()) {
                terminate.join();
            }
            return error == (c.terminate ? -1 : kDeviceTimeout) && SecondsSince(start) < c.most;
        });
    }
}

TEST(Timer, TwoSecondsAre35To36WholeTicks) {
    EXPECT_EQ(platform::WaitTicks(2), 36);
    const auto start = std::chrono::steady_clock::now();
    LinuxTimer().WaitSeconds(2);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 35 * 65536.0 / 1193182.0);
    EXPECT_LE(seconds, 36 * 65536.0 / 1193182.0 + 0.05);
}

// A WAV file written by ALSA's file plugin over a null device: samples, not clock time.
struct Wav {
    unsigned rate = 0;
    std::vector<std::int16_t> samples;
};

Wav ReadWav(const fs::path& path) {
    const std::string bytes = Contents(path);
    Wav wav;
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::string id = bytes.substr(at, 4);
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (id == "fmt ") {
            std::memcpy(&wav.rate, bytes.data() + at + 12, 4);
        } else if (id == "data") {
            const std::size_t available = std::min<std::size_t>(size, bytes.size() - at - 8);
            wav.samples.resize(available / 2);
            std::memcpy(wav.samples.data(), bytes.data() + at + 8, wav.samples.size() * 2);
            break;
        }
        at += 8 + size;
    }
    return wav;
}

// Runs of equal sign: each tone's length in samples and its pitch from its sign changes.
struct Heard {
    double seconds;
    double hz;
};

std::vector<Heard> HeardTones(const Wav& wav, const std::vector<std::size_t>& lengths) {
    std::vector<Heard> heard;
    std::size_t at = 0;
    for (const std::size_t length : lengths) {
        int changes = 0;
        for (std::size_t i = at + 1; i < at + length && i < wav.samples.size(); ++i) {
            changes += (wav.samples[i] >= 0) != (wav.samples[i - 1] >= 0);
        }
        heard.push_back({static_cast<double>(length) / wav.rate,
                         changes / 2.0 / (static_cast<double>(length) / wav.rate)});
        at += length;
    }
    return heard;
}

TEST(Tones, AlsaPlaysTheirPitchForTheirDuration) {
    if (SpeakerPresent()) {
        GTEST_SKIP() << "a PC speaker takes the tones";
    }
    const fs::path dir = TempDir("zybra-alsa");
    const fs::path config = dir / "asound.conf";
    const fs::path wavPath = dir / "out.wav";
    std::ofstream(config) << "pcm.!default { type file slave { pcm { type null } } file \""
                          << wavPath.string() << "\" format \"wav\" }\n";
    setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    {
        LinuxTones tones;
        tones.SoundTone(770, 0.25);
        tones.Finish();
        tones.SoundTone(1500, 0.5);
        tones.SoundTone(2000, 0.5);
        tones.Finish();
    }
    unsetenv("ALSA_CONFIG_PATH");
    const Wav wav = ReadWav(wavPath);
    ASSERT_GT(wav.rate, 0u);
    const double unit = 65536.0 / 1193182.0 / 32;  // seconds in 1/32 tick
    const auto samples = [&](int units) {
        return static_cast<std::size_t>(std::lround(units * unit * wav.rate));
    };
    ASSERT_GE(wav.samples.size(), samples(8) + 2 * samples(16));
    const auto heard = HeardTones(wav, {samples(8), samples(16), samples(16)});
    EXPECT_NEAR(heard[0].seconds, 8 * unit, 1e-3);
    EXPECT_NEAR(heard[1].seconds, 16 * unit, 1e-3);
    EXPECT_NEAR(heard[0].hz, 770, 770 * 0.05);
    EXPECT_NEAR(heard[1].hz, 1500, 1500 * 0.05);
    EXPECT_NEAR(heard[2].hz, 2000, 2000 * 0.05);
    EXPECT_LE(wav.samples.size(), samples(8) + 2 * samples(16) + wav.rate / 100);  // nothing more
    fs::remove_all(dir);
}

TEST(Tones, AHangingSoundCardIsGivenUpAndTheWaitLooksAtTheSignals) {
    if (SpeakerPresent()) {
        GTEST_SKIP() << "a PC speaker takes the tones";
    }
    const fs::path dir = TempDir("zybra-alsa-hangs");
    // The default device writes into a FIFO that nobody reads: ALSA waits at the first tone.
    const fs::path fifo = dir / "pcm.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path configuration = dir / "asound.conf";
    std::ofstream(configuration) << "pcm.!default { type file; slave { pcm { type null } }; file \""
                                 << fifo.string() << "\"; format \"raw\" }\n";
    setenv("ALSA_CONFIG_PATH", configuration.c_str(), 1);
    struct Case {
        bool terminate;  // SIGTERM 200 ms into the wait
        double fewest;   // seconds the wait and the end take
        double most;
    };
    // The tones' own 0.055 s and a margin of 1 s; or the signal.
    const Case cases[] = {{false, 1.0, 1.5}, {true, 0.15, 0.6}};
    for (const Case& c : cases) {
        ExpectInChild(c.terminate ? "terminated" : "given up", [&c] {
            const auto start = Clock::now();
            bool terminated = false;
            std::thread terminate;
            {
                LinuxTones tones;
                tones.SoundTone(1500, 0.5);
                tones.SoundTone(2000, 0.5);
                if (c.terminate) {
                    terminate = TerminateAfter(std::chrono::milliseconds(200));
                }
                try {
                    tones.Finish();
                } catch (const TerminationSignal&) {
                    terminated = true;
                }
            }  // the thread, still in ALSA, is left to itself
            const double seconds = SecondsSince(start);
            if (terminate.joinable()) {
                terminate.join();
            }
            return terminated == c.terminate && seconds >= c.fewest && seconds <= c.most;
        });
    }
    unsetenv("ALSA_CONFIG_PATH");
    fs::remove_all(dir);
}

TEST(Tones, TheSpeakerGetsTheFrequencyOfThePcDivisor) {
    // The pcspkr driver sets the divisor 1,193,182 / frequency, as the PC does; the frequency
    // sent must give the PC's divisor for the one asked for.
    struct Case {
        int asked;
        int sent;
    };
    // clang-format off
    const Case cases[] = {
        {1500,   1500},  // divisor 795
        {2000,   2001},  // divisor 596
        {770,     770},  // divisor 1549
        {200,     200},  // divisor 5965
        {37,       37},  // divisor 32248, the lowest tone
        {20000, 20223},  // divisor 59
        {33000, 32766},  // divisor 36: the driver's highest frequency still has it
        {40000,     0},  // divisor 29: beyond the driver
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(SpeakerFrequency(c.asked), c.sent) << c.asked;
        if (c.sent != 0) {
            EXPECT_EQ(1193182 / SpeakerFrequency(c.asked), 1193182 / c.asked) << c.asked;
        }
    }
}

TEST(Tones, AlsaIsGivenOnlyConfigurationFilesThatAreFiles) {
    const fs::path dir = fs::temp_directory_path() / ("zybra-alsa-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string file = (dir / "asound.conf").string();
    const std::string fifo = (dir / "fifo").string();
    std::ofstream(file) << "# empty\n";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string value;
        bool given;
    };
    const Case cases[] = {
        {file, true},
        {file + ":" + file, true},
        {fifo, false},  // ALSA would wait on it for ever
        {file + ":" + fifo, false},
        {"/dev/zero", false},  // ALSA would read it for ever, and grow
        {(dir / "missing").string(), false},
        {dir.string(), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AlsaConfigurationIsFiles(c.value.c_str()), c.given) << c.value;
    }
    fs::remove_all(dir);
}

TEST(Tones, BadArgumentsAreAnIllegalFunctionCall) {
    EXPECT_EQ(ToneUnits(770, 0.25), 8);
    EXPECT_EQ(ToneUnits(200, 0.5), 16);
    EXPECT_EQ(ToneUnits(200, 0.001), 1);
    EXPECT_THROW(ToneUnits(36, 1), RunTimeError);
    EXPECT_THROW(ToneUnits(770, -1), RunTimeError);
    EXPECT_THROW(ToneUnits(770, 67108865), RunTimeError);
}

}  // namespace
}  // namespace zybra::linux_platform
