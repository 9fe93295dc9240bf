// What the file: route leaves at its path, for each kind of thing that can stand there, against
// the real file system in a private folder; and a write that fails, or a run that ends, half-way.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/run_end.hpp"
#include "platform/linux/core/signals.hpp"
#include "platform/linux/core/system_calls.hpp"
#include "platform/linux/files/output_file.hpp"
#include "platform/linux/process/services.hpp"
#include "routes/printer_routes.hpp"
#include "tests/error_of.hpp"
#include "tests/scratch_folder.hpp"
#include "tests/scripted_system_calls.hpp"

namespace zybra::linux_platform {
using routes::PrinterPorts;
namespace {

// Closes without a screen to tell the job's progress to.
platform::NoProgress quiet;

namespace fs = std::filesystem;

constexpr std::string_view kPage =
    "\x1B"
    "E\x1B&l0O a page\r\n\x0C";

mode_t ModeOf(const fs::path& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

mode_t Umask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// What stands at a path, without following a link.
enum class Kind { kNothing, kFile, kLink, kFifo, kCharacterDevice, kFolder };
Kind KindAt(const fs::path& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        return Kind::kNothing;
    }
    return S_ISLNK(status.st_mode)    ? Kind::kLink
           : S_ISFIFO(status.st_mode) ? Kind::kFifo
           : S_ISCHR(status.st_mode)  ? Kind::kCharacterDevice
           : S_ISDIR(status.st_mode)  ? Kind::kFolder
                                      : Kind::kFile;
}

// A private folder for each test, with the output files' helpers.
class OutputFolder : public ScratchFolder {
  protected:
    void SetUp() override {
        InstallSignalHandlers();  // a reader that goes away must not kill the test
        ScratchFolder::SetUp();
    }
    void TearDown() override {
        unsetenv("ZYBRA_LPT2");
        ScratchFolder::TearDown();
    }
    std::unique_ptr<platform::PrinterDevice> OpenFile(const fs::path& path) {
        setenv("ZYBRA_LPT2", ("file:" + path.string()).c_str(), 1);
        return PrinterPorts(std::chrono::seconds(2)).Open("LPT2");
    }
    // The temporary files left in a folder.
    static int Leftovers(const fs::path& folder) {
        int count = 0;
        for (const auto& entry : fs::directory_iterator(folder)) {
            count += entry.path().filename().string().starts_with(kTemporaryPrefix) ? 1 : 0;
        }
        return count;
    }
};

TEST_F(OutputFolder, WhatTheFileRouteLeavesAtItsPath) {
    struct Case {
        const char* what;
        std::function<fs::path(const fs::path& in)> make;  // makes what stands there; its path
        int openError;                                     // 0: the page is printed
        Kind after;                                        // what stands at the path afterwards
        const char* pageFile;  // where the page is then to be read, relative to the case's folder
        mode_t mode;           // the page file's mode; 0: not looked at
    };
    const mode_t fresh = 0666 & ~Umask();
    int reader = -1;  // the case's FIFO reader, if any
    // clang-format off
    const Case cases[] = {
        {"missing",          [](const fs::path& in) { return in / "out.pcl"; },
         0, Kind::kFile, "out.pcl", fresh},
        {"regular file",     [](const fs::path& in) {
             std::ofstream(in / "out.pcl") << "old page";
             fs::permissions(in / "out.pcl", fs::perms(0640));
             return in / "out.pcl"; },
         0, Kind::kFile, "out.pcl", 0640},
        {"link to a file",   [](const fs::path& in) {
             std::ofstream(in / "real.pcl") << "old page";
             fs::permissions(in / "real.pcl", fs::perms(0604));
             fs::create_symlink("real.pcl", in / "out.pcl");
             return in / "out.pcl"; },
         0, Kind::kLink, "real.pcl", 0604},
        {"dangling link",    [](const fs::path& in) {
             fs::create_directory(in / "sub");
             fs::create_symlink("sub/made.pcl", in / "out.pcl");
             return in / "out.pcl"; },
         0, Kind::kLink, "sub/made.pcl", fresh},
        {"FIFO with reader", [&reader](const fs::path& in) {
             mkfifo((in / "fifo").c_str(), 0600);
             reader = open((in / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
             return in / "fifo"; },
         0, Kind::kFifo, nullptr, 0},
        {"FIFO, no reader",  [](const fs::path& in) {
             mkfifo((in / "fifo").c_str(), 0600);
             return in / "fifo"; },
         kDeviceUnavailable, Kind::kFifo, nullptr, 0},
        {"the null device", [](const fs::path&) { return fs::path("/dev/null"); },
         0, Kind::kCharacterDevice, nullptr, 0},
        {"folder",           [](const fs::path& in) {
             fs::create_directory(in / "out.pcl");
             return in / "out.pcl"; },
         kPathFileAccessError, Kind::kFolder, nullptr, 0},
    };
    // clang-format on
    for (const bool unnamed : {true, false}) {
        // Where the file system makes no unnamed files, the temporary has a name meanwhile.
        NoUnnamedFiles named;
        std::optional<ScopedSystemCalls> use;
        if (!unnamed) {
            use.emplace(named);
        }
        for (const Case& c : cases) {
            const fs::path in = dir / ((unnamed ? "unnamed " : "named ") + std::string(c.what));
            fs::create_directory(in);
            reader = -1;
            const fs::path path = c.make(in);
            if (path == "/dev/null" && access("/dev/null", W_OK) != 0) {
                continue;  // a test may not write there everywhere
            }
            std::unique_ptr<platform::PrinterDevice> device;
            EXPECT_EQ(ErrorOf([&] { device = OpenFile(path); }), c.openError) << c.what;
            if (device) {
                device->Write(kPage.substr(0, 5));
                device->Write(kPage.substr(5));
                device->Close(quiet);
                device.reset();
            }
            EXPECT_EQ(KindAt(path), c.after) << c.what;
            if (c.pageFile != nullptr) {
                EXPECT_EQ(Contents(in / c.pageFile), kPage) << c.what;
                EXPECT_EQ(ModeOf(in / c.pageFile), c.mode) << c.what;
            }
            if (reader >= 0) {
                std::string got(kPage.size() + 1, '\0');
                got.resize(static_cast<std::size_t>(
                    std::max<ssize_t>(0, read(reader, got.data(), got.size()))));
                EXPECT_EQ(got, kPage) << c.what;
                close(reader);
            }
            EXPECT_EQ(Leftovers(in), 0) << c.what;
            if (c.pageFile != nullptr && std::string_view(c.pageFile).starts_with("sub/")) {
                EXPECT_EQ(Leftovers(in / "sub"), 0) << c.what;
            }
        }
    }
}

TEST_F(OutputFolder, APageNotCompleteLeavesTheOldFileAndNoTemporary) {
    const fs::path out = dir / "out.pcl";
    const auto oldPage = [&] { std::ofstream(out, std::ios::trunc) << "old page"; };
    {  // the disk fills up in the middle of the page
        oldPage();
        FillingDisk disk(4);
        const ScopedSystemCalls use(disk);
        auto device = OpenFile(out);
        EXPECT_EQ(ErrorOf([&] { device->Write(kPage); }), kOutOfPaper);
    }  // the run ends with the error: the device is let go without a close
    EXPECT_EQ(Contents(out), "old page");
    EXPECT_EQ(Leftovers(dir), 0);

    {  // the whole page written, and the run ended before the close (a signal, a later error)
        auto device = OpenFile(out);
        device->Write(kPage);
        EXPECT_EQ(Leftovers(dir), 0) << "the page being written has no name, which SIGKILL leaves";
    }
    EXPECT_EQ(Contents(out), "old page");
    EXPECT_EQ(Leftovers(dir), 0);

    {  // a write that failed is never made final, even when asked to
        FillingDisk disk(4);
        const ScopedSystemCalls use(disk);
        OutputFile output(out.string());
        EXPECT_EQ(ErrorOf([&] { output.Write(kPage); }), kOutOfPaper);
        EXPECT_EQ(ErrorOf([&] { output.Commit(); }), kDeviceIOError);
    }
    EXPECT_EQ(Contents(out), "old page");
    EXPECT_EQ(Leftovers(dir), 0);
}

// Something put at the target while the page was being written is never replaced: a FIFO or a
// folder, where nothing stood or where the old file stood.
TEST_F(OutputFolder, WhatIsPutAtTheTargetMeanwhileIsNotReplaced) {
    struct Case {
        const char* what;
        bool oldFile;                                     // a file stood there at the check
        std::function<void(const fs::path& out)> change;  // done between the check and the commit
        Kind after;
    };
    const auto fifo = [](const fs::path& out) {
        fs::remove(out);
        ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
    };
    const auto folder = [](const fs::path& out) {
        fs::remove(out);
        fs::create_directory(out);
    };
    const auto link = [](const fs::path& out) {
        fs::remove(out);
        fs::create_symlink("elsewhere", out);
    };
    const Case cases[] = {
        {"a FIFO where nothing stood", false, fifo, Kind::kFifo},
        {"a FIFO for the old file", true, fifo, Kind::kFifo},
        {"a folder for the old file", true, folder, Kind::kFolder},
        {"a link where nothing stood", false, link, Kind::kLink},
        {"a link for the old file", true, link, Kind::kLink},
    };
    NoUnnamedFiles named;
    for (const Case& c : cases) {
        for (const bool unnamed : {true, false}) {
            std::optional<ScopedSystemCalls> use;
            if (!unnamed) {
                use.emplace(named);
            }
            const fs::path in = dir / ((unnamed ? "unnamed " : "named ") + std::string(c.what));
            fs::create_directory(in);
            const fs::path out = in / "out.pcl";
            if (c.oldFile) {
                std::ofstream(out) << "old page";
            }
            {
                OutputFile output(out.string());
                output.Write(kPage);
                c.change(out);
                EXPECT_EQ(ErrorOf([&] { output.Commit(); }), kPathFileAccessError) << in;
            }
            EXPECT_EQ(KindAt(out), c.after) << in;
            EXPECT_FALSE(fs::exists(in / "elsewhere")) << in;
            EXPECT_EQ(Leftovers(in), 0) << in;
        }
    }
}

// A file system on which one step of putting the page in place fails: the flush to disk, a link
// whose name something else takes just before it (another process, racing the run), or a rename.
// With `unnamed` false it makes no unnamed files, so that the temporary file has a name.
class FailingPlacement : public NoUnnamedFiles {
  public:
    bool unnamed = true;
    int flushError = 0;                           // fsync's errno; 0: it flushes
    std::function<void(const char* name)> racer;  // run once, on the name a link is to take
    int renameError = 0;                          // the errno of each rename; 0: it renames

    int OpenAt(int folder, const char* name, int flags, mode_t mode) override {
        return unnamed ? SystemCalls::OpenAt(folder, name, flags, mode)
                       : NoUnnamedFiles::OpenAt(folder, name, flags, mode);
    }
    int FlushToDisk(int fd) override {
        return flushError != 0 ? Fail(flushError) : SystemCalls::FlushToDisk(fd);
    }
    int LinkAt(int fromFolder, const char* from, int toFolder, const char* to, int flags) override {
        if (racer) {
            std::exchange(racer, nullptr)(to);
        }
        return SystemCalls::LinkAt(fromFolder, from, toFolder, to, flags);
    }
    int RenameAt2(int fromFolder, const char* from, int toFolder, const char* to,
                  unsigned int flags) override {
        return renameError != 0 ? Fail(renameError)
                                : SystemCalls::RenameAt2(fromFolder, from, toFolder, to, flags);
    }
    int RenameAt(int fromFolder, const char* from, int toFolder, const char* to) override {
        return renameError != 0 ? Fail(renameError)
                                : SystemCalls::RenameAt(fromFolder, from, toFolder, to);
    }

  private:
    static int Fail(int error) {
        errno = error;
        return -1;
    }
};

// Each ends with what stood at the target as it was, no temporary file of the run's left, and a
// report that names the file.
TEST_F(OutputFolder, AFailureWhileThePageIsPutInPlaceLeavesTheTargetAsItWas) {
    struct Case {
        const char* what;
        bool oldFile;  // a file stands at the target
        bool unnamed;  // the file system makes unnamed temporary files
        int flushError, renameError;
        bool raced;  // something takes the name the first link is to take
        int error;
        const char* reason;
    };
    // clang-format off
    const Case cases[] = {
        {"a flush that fails, over the old file",     true,  true,  EIO, 0, false,
         kWriteFault, "Input/output error"},
        {"a flush that fails, a named temporary",     false, false, EIO, 0, false,
         kWriteFault, "Input/output error"},
        {"a FIFO takes the new file's name",          false, true,  0, 0, true,
         kPathFileAccessError, "it has been replaced by a FIFO"},
        {"a file takes the name for the rename",      true,  true,  0, 0, true,
         kPermissionDenied, "File exists"},
        {"a rename over the old file fails",          true,  true,  0, EROFS, false,
         kPermissionDenied, "Read-only file system"},
        {"a rename of a named temporary fails",       true,  false, 0, EROFS, false,
         kPermissionDenied, "Read-only file system"},
        {"a rename to the new name fails",            false, false, 0, ENOSPC, false,
         kOutOfPaper, "No space left on device"},
    };
    // clang-format on
    for (const Case& c : cases) {
        const fs::path in = dir / c.what;
        fs::create_directory(in);
        const fs::path out = in / "out.pcl";
        if (c.oldFile) {
            std::ofstream(out) << "old page";
        }
        FailingPlacement calls;
        calls.unnamed = c.unnamed;
        calls.flushError = c.flushError;
        calls.renameError = c.renameError;
        fs::path planted;  // what the race put there
        if (c.raced) {
            calls.racer = [&](const char* name) {
                planted = in / name;
                if (name == out.filename()) {
                    ASSERT_EQ(mkfifo(planted.c_str(), 0600), 0);
                } else {
                    std::ofstream(planted) << "another's";
                }
            };
        }
        const ScopedSystemCalls use(calls);
        std::optional<RunTimeError> raised;
        {
            OutputFile output(out.string());
            output.Write(kPage);
            try {
                output.Commit();
            } catch (const RunTimeError& error) {
                raised = error;
            }
        }
        ASSERT_TRUE(raised) << c.what << ": no failure reported";
        EXPECT_EQ(raised->Number(), c.error) << c.what;
        EXPECT_EQ(raised->Reason(), c.reason) << c.what;
        EXPECT_EQ(raised->Target(), out.string()) << c.what;
        EXPECT_EQ(!planted.empty(), c.raced) << c.what << ": the race was run";
        if (planted == out) {
            EXPECT_EQ(KindAt(out), Kind::kFifo) << c.what;
        } else if (c.oldFile) {
            EXPECT_EQ(Contents(out), "old page") << c.what;
        } else {
            EXPECT_EQ(KindAt(out), Kind::kNothing) << c.what;
        }
        const bool plantedTemporary = !planted.empty() && planted != out;
        EXPECT_EQ(Leftovers(in), plantedTemporary ? 1 : 0) << c.what;
        if (plantedTemporary) {
            EXPECT_EQ(Contents(planted), "another's") << c.what;
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(in), {}),
                  (c.oldFile || planted == out ? 1 : 0) + (plantedTemporary ? 1 : 0))
            << c.what << ": nothing else in the folder";
    }
}

// A second user, played by a child process of the test that takes another user id: the kernel's
// protection of links in shared folders is not relied on (fs.protected_symlinks may be 0).
class SecondUser : public OutputFolder {
  protected:
    static constexpr uid_t kOther = 54321;  // no one's: a user id with no files anywhere else

    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root, to act as a second user id, whose folder, links or "
                            "files it plants";
        }
        OutputFolder::SetUp();
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);  // mkdtemp's folder: the other user may look in
        shared = dir / "shared";
        fs::create_directory(shared);
        ASSERT_EQ(chmod(shared.c_str(), 01777), 0);  // like /tmp
        fs::create_directory(dir / "etc");  // the place outside that the user may not reach
        std::ofstream(dir / "etc" / "passwd") << "root's own";
    }
    // Runs `step` as the other user, in a child process; whether it succeeded.
    static bool AsOther(const std::function<bool()>& step) {
        const pid_t child = fork();
        if (child == 0) {
            _exit(setgroups(0, nullptr) == 0 && setgid(kOther) == 0 && setuid(kOther) == 0 && step()
                      ? 0
                      : 1);
        }
        int status = 0;
        return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }
    // Whether any file under the test's folder belongs to the other user, but what it made itself.
    bool GivenToOther(const std::vector<fs::path>& itsOwn) const {
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            struct stat status {};
            lstat(entry.path().c_str(), &status);
            if (status.st_uid == kOther &&
                std::find(itsOwn.begin(), itsOwn.end(), entry.path()) == itsOwn.end()) {
                return true;
            }
        }
        return false;
    }
    void ExpectOutsideUnchanged() const {
        EXPECT_EQ(Contents(dir / "etc" / "passwd"), "root's own");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "etc"), {}), 1);
    }

    fs::path shared;
};

TEST_F(SecondUser, AFolderSwappedForALinkWhileTheRunWaitsDoesNotMoveTheOutput) {
    const fs::path own = shared / "eve";
    ASSERT_TRUE(AsOther([&] { return mkdir(own.c_str(), 0777) == 0; }));
    for (const char* name : {"passwd", "new.pcl"}) {  // a file of the other user's, and none
        if (std::string_view(name) == "passwd") {
            ASSERT_TRUE(AsOther([&] { return bool(std::ofstream(own / name) << "eve's"); }));
        }
        {
            OutputFile output((own / name).string());  // checked: the run waits at the question
            ASSERT_TRUE(AsOther([&] {
                return rename(own.c_str(), (shared / "eve.old").c_str()) == 0 &&
                       symlink("../etc", own.c_str()) == 0;
            }));
            output.Write(kPage);
            output.Commit();
        }
        ExpectOutsideUnchanged();
        EXPECT_EQ(Contents(shared / "eve.old" / name), kPage) << name;
        EXPECT_FALSE(GivenToOther({shared / "eve.old", own}))
            << name << ": given to the other user";
        ASSERT_TRUE(AsOther([&] {
            return unlink(own.c_str()) == 0 &&
                   rename((shared / "eve.old").c_str(), own.c_str()) == 0;
        }));
    }
}

TEST_F(SecondUser, AnotherUsersLinkOrFileInAStickyFolderIsRefusedAtOpen) {
    ASSERT_TRUE(AsOther([&] {
        return symlink("../etc/passwd", (shared / "link.pcl").c_str()) == 0 &&
               symlink("../etc", (shared / "folder").c_str()) == 0 &&
               bool(std::ofstream(shared / "theirs.pcl") << "eve's");
    }));
    chmod((shared / "theirs.pcl").c_str(), 0666);  // even one that anyone may write
    for (const fs::path& path :
         {shared / "link.pcl", shared / "folder" / "passwd", shared / "theirs.pcl"}) {
        EXPECT_EQ(ErrorOf([&] { OpenFile(path); }), kPermissionDenied) << path;
    }
    ExpectOutsideUnchanged();
    EXPECT_EQ(Contents(shared / "theirs.pcl"), "eve's");
    EXPECT_EQ(Leftovers(shared), 0);
}

// The path route opens what stands at the path: a link of another user's in a shared folder is
// refused whatever fs.protected_symlinks says, one put there between the look and the open too;
// the user's own link there is followed.
TEST_F(SecondUser, ThePathRouteFollowsNoOtherUsersLinkInASharedFolder) {
    // The kernel's calls, but that the other user plants a link just before the open.
    class PlantedAtOpen : public SystemCalls {
      public:
        explicit PlantedAtOpen(std::function<void()> plant) : plant_(std::move(plant)) {}
        int Open(const char* path, int flags, mode_t mode) override {
            plant_();
            return SystemCalls::Open(path, flags, mode);
        }

      private:
        std::function<void()> plant_;
    };
    const auto openPath = [](const fs::path& path) {
        setenv("ZYBRA_LPT2", path.c_str(), 1);
        auto device = PrinterPorts(std::chrono::seconds(2)).Open("LPT2");
        device->Write("page");
        device->Close(quiet);
    };
    ASSERT_TRUE(
        AsOther([&] { return symlink("../etc/passwd", (shared / "theirs").c_str()) == 0; }));
    EXPECT_EQ(ErrorOf([&] { openPath(shared / "theirs"); }), kPermissionDenied);
    {
        PlantedAtOpen calls([&] {
            AsOther([&] { return symlink("../etc/passwd", (shared / "late").c_str()) == 0; });
        });
        const ScopedSystemCalls use(calls);
        EXPECT_EQ(ErrorOf([&] { openPath(shared / "late"); }), kPermissionDenied);
    }
    ExpectOutsideUnchanged();

    std::ofstream(dir / "etc" / "printer") << "before|";
    fs::create_symlink("../etc/printer", shared / "mine");
    EXPECT_EQ(ErrorOf([&] { openPath(shared / "mine"); }), 0);
    EXPECT_EQ(Contents(dir / "etc" / "printer"), "before|page");
}

// The path route appends where the file stands: another user's file in a folder that others may
// add files to (sticky or not) would give that user the page, so it is refused as file: refuses
// it; one in a folder of that user's own that no one else may write is taken, and so are the
// devices and FIFOs that are opened on purpose wherever they stand.
TEST_F(SecondUser, ThePathRouteAppendsToNoOtherUsersFileInAFolderOthersMayWrite) {
    const auto print = [](const fs::path& path) {
        return ErrorOf([&] {
            setenv("ZYBRA_LPT2", path.c_str(), 1);
            auto device = PrinterPorts(std::chrono::seconds(2)).Open("LPT2");
            device->Write("page");
            device->Close(quiet);
        });
    };
    const fs::path group = dir / "group";  // the user's own, which the group may write
    const fs::path eve = dir / "eve";      // the other user's own, which only that user writes
    fs::create_directory(group);
    ASSERT_EQ(chmod(group.c_str(), 0775), 0);
    fs::create_directory(eve);
    ASSERT_EQ(chown(eve.c_str(), kOther, kOther), 0);
    ASSERT_TRUE(AsOther([&] {
        for (const fs::path& folder : {shared, eve}) {
            if (!(std::ofstream(folder / "t300.x") << "eve's") ||
                chmod((folder / "t300.x").c_str(), 0666) != 0) {
                return false;
            }
        }
        return mkfifo((shared / "fifo").c_str(), 0666) == 0;
    }));
    std::ofstream(group / "t300.x") << "eve's";
    ASSERT_EQ(chown((group / "t300.x").c_str(), kOther, kOther), 0);
    for (const fs::path& planted : {shared / "t300.x", group / "t300.x"}) {
        EXPECT_EQ(print(planted), kPermissionDenied) << planted;
        EXPECT_EQ(Contents(planted), "eve's") << planted;
    }
    EXPECT_EQ(print(eve / "t300.x"), 0);
    EXPECT_EQ(Contents(eve / "t300.x"), "eve'spage");
    std::ofstream(shared / "mine") << "mine|";
    EXPECT_EQ(print(shared / "mine"), 0);
    EXPECT_EQ(Contents(shared / "mine"), "mine|page");
    const FileDescriptor reader(open((shared / "fifo").c_str(), O_RDONLY | O_NONBLOCK));
    EXPECT_EQ(print(shared / "fifo"), 0);
    char got[8] = {};
    EXPECT_EQ(read(reader.Get(), got, sizeof got), 4);
}

TEST_F(SecondUser, AReplacedFileOfAnotherUserBecomesTheUsersOwn) {
    const fs::path own = dir / "eve";  // the other user's folder, not shared
    fs::create_directory(own);
    ASSERT_EQ(chown(own.c_str(), kOther, kOther), 0);
    ASSERT_TRUE(AsOther([&] {
        return bool(std::ofstream(own / "page.pcl") << "eve's") &&
               chmod((own / "page.pcl").c_str(), 04766) == 0;
    }));
    auto device = OpenFile(own / "page.pcl");
    device->Write(kPage);
    device->Close(quiet);
    struct stat status {};
    ASSERT_EQ(stat((own / "page.pcl").c_str(), &status), 0);
    EXPECT_EQ(Contents(own / "page.pcl"), kPage);
    EXPECT_EQ(status.st_uid, 0u);
    EXPECT_EQ(status.st_mode & 07777, 0766u) << "its mode kept, less set-user-ID";
}

}  // namespace
}  // namespace zybra::linux_platform
