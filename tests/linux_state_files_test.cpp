// The program's state folder as the user's own, against the real file system in a private folder:
// what it makes, and each folder or file on the way that another user could have made, opened up
// or put a link or a FIFO in place of. Another user's ownership is told by a scripted fstat, so
// that it is checked whoever runs the tests; the end-to-end trust test has a real second user.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "base/run_end.hpp"
#include "platform/linux/core/fd.hpp"
#include "platform/linux/core/system_calls.hpp"
#include "platform/linux/files/state_files.hpp"
#include "tests/scratch_folder.hpp"

namespace zybra::linux_platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kName = "trust/printer:631.pem";

// fstat as the kernel's, but what stands at `path` belongs to another user.
class OwnedByAnother : public SystemCalls {
  public:
    explicit OwnedByAnother(fs::path path) : path_(std::move(path)) {}
    int FileStatus(int fd, struct stat* status) override {
        const int result = SystemCalls::FileStatus(fd, status);
        std::error_code error;
        if (result == 0 && fs::read_symlink(HeldPath(fd), error) == path_) {
            status->st_uid = geteuid() + 1;
        }
        return result;
    }

  private:
    fs::path path_;
};

class StateFolder : public ScratchFolder {
  protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        state = dir / "state";
        setenv("XDG_STATE_HOME", state.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_STATE_HOME");
        ScratchFolder::TearDown();
    }
    static mode_t ModeOf(const fs::path& path) {
        struct stat status {};
        return lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
    }

    fs::path state;
};

TEST_F(StateFolder, ItsFoldersAreMadeForTheUserAloneAndTheFileSavedWhole) {
    EXPECT_EQ(ReadStateFile(kName, 100), std::nullopt);
    EXPECT_FALSE(fs::exists(state)) << "nothing is made to read";
    const mode_t umaskBefore = umask(0);  // the modes are the program's own, whatever the umask
    SaveStateFile(kName, "kept");
    umask(umaskBefore);
    EXPECT_EQ(ModeOf(dir / "state"), 0700u);
    EXPECT_EQ(ModeOf(state / "zybra"), 0700u);
    EXPECT_EQ(ModeOf(state / "zybra/trust"), 0700u);
    EXPECT_EQ(ModeOf(state / "zybra" / kName), 0600u);
    EXPECT_EQ(Contents(state / "zybra" / kName), "kept");
    EXPECT_EQ(std::distance(fs::directory_iterator(state / "zybra/trust"), {}), 1)
        << "no temporary file left";
    EXPECT_EQ(ReadStateFile(kName, 100), "kept");
    EXPECT_EQ(ReadStateFile(kName, 4), "kept");  // exactly the bound
    // A state folder that exists with the usual mode of ~/.local/state is the user's still.
    ASSERT_EQ(chmod(state.c_str(), 0755), 0);
    SaveStateFile(kName, "again");
    EXPECT_EQ(ReadStateFile(kName, 100), "again");
}

// Each folder on the way, and the file, spoilt in one way: reading it and saving over it are both
// Error 70 naming just that folder or file, and nothing is written anywhere.
TEST_F(StateFolder, EachFolderAndTheFileMustBeTheUsersAloneAndNoLink) {
    struct Row {
        const char* what;
        const char* spoilt;  // under the state folder
        std::function<void(const fs::path&)> spoil;
        const char* reason;
        bool another = false;  // another user's, as fstat tells
    };
    const auto mode = [](mode_t m) {
        return [m](const fs::path& p) { fs::permissions(p, fs::perms(m)); };
    };
    const auto link = [this](const fs::path& p) {
        fs::create_directory(dir / "elsewhere");
        fs::remove_all(p);
        fs::create_directory_symlink(dir / "elsewhere", p);
    };
    const auto fileLink = [this](const fs::path& p) {
        std::ofstream(dir / "elsewhere.pem") << "planted";
        fs::remove(p);
        fs::create_symlink(dir / "elsewhere.pem", p);
    };
    const auto fifo = [](const fs::path& p) {
        fs::remove(p);
        ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
    };
    const auto plainFile = [](const fs::path& p) {
        fs::remove_all(p);
        std::ofstream(p) << "x";
    };
    const auto big = [](const fs::path& p) { std::ofstream(p) << std::string(101, 'x'); };
    const auto none = [](const fs::path&) {};
    // clang-format off
    const Row rows[] = {
        {"the state folder writable by its group", "", mode(0770), "a folder that others may write"},
        {"the state folder writable by all", "", mode(01777), "a folder that others may write"},
        {"the state folder another user's", "", none, "another user's folder", true},
        {"zybra/ writable by all", "zybra", mode(0777), "a folder that others may write"},
        {"zybra/ another user's", "zybra", none, "another user's folder", true},
        {"zybra/ a link", "zybra", link, "a link"},
        {"trust/ writable by its group", "zybra/trust", mode(0730), "a folder that others may write"},
        {"trust/ another user's", "zybra/trust", none, "another user's folder", true},
        {"trust/ a link", "zybra/trust", link, "a link"},
        {"trust/ a file", "zybra/trust", plainFile, "it is a file, not a folder"},
    };
    const Row fileRows[] = {
        {"the file another user's", "zybra/trust/printer:631.pem", none, "another user's file", true},
        {"the file writable by all", "zybra/trust/printer:631.pem", mode(0666), "a file that others may write"},
        {"the file a link", "zybra/trust/printer:631.pem", fileLink, "a link"},
        {"the file a FIFO", "zybra/trust/printer:631.pem", fifo, "it is a FIFO, not a file"},
        {"the file past the bound", "zybra/trust/printer:631.pem", big, "it holds 101 bytes, more than the 100 it may"},
    };
    // clang-format on
    const auto check = [&](const Row& row, bool save) {
        state = dir / (std::string(save ? "saved-" : "read-") + row.what);
        setenv("XDG_STATE_HOME", state.c_str(), 1);
        SaveStateFile(kName, "kept");
        const fs::path spoilt = *row.spoilt == '\0' ? state : state / row.spoilt;
        row.spoil(spoilt);
        OwnedByAnother another(spoilt);
        std::optional<ScopedSystemCalls> scripted;
        if (row.another) {
            scripted.emplace(another);
        }
        try {
            if (save) {
                SaveStateFile(kName, "other");
            } else {
                ReadStateFile(kName, 100);
            }
            ADD_FAILURE() << row.what << (save ? ": saved" : ": read");
        } catch (const RunTimeError& error) {
            EXPECT_EQ(error.Number(), kPermissionDenied) << row.what;
            EXPECT_EQ(error.Target(), spoilt.string()) << row.what;
            EXPECT_EQ(error.Reason(), row.reason) << row.what;
            EXPECT_FALSE(error.Hint().empty()) << row.what;
        }
        EXPECT_FALSE(fs::exists(dir / "elsewhere" / "printer:631.pem")) << row.what;
        std::error_code ignored;
        fs::permissions(spoilt, fs::perms::owner_all, ignored);  // for the removal
    };
    for (const Row& row : rows) {
        check(row, false);
        check(row, true);
    }
    for (const Row& row : fileRows) {
        check(row, false);
    }
    EXPECT_EQ(Contents(dir / "elsewhere.pem"), "planted");
}

}  // namespace
}  // namespace zybra::linux_platform
