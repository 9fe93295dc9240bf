// zybra-render ended by a signal while it writes a file: the process dies of the signal and no
// file stays, whether its temporary file has no name or, on a file system without unnamed files,
// one (removed before the process dies); a signal that comes while the files are put in place
// waits until all are; a signal ignored at start stays ignored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "platform/linux/core/signals.hpp"
#include "platform/linux/core/system_calls.hpp"
#include "platform/linux/files/output_file.hpp"
#include "render/output_files.hpp"
#include "tests/scripted_system_calls.hpp"

namespace zybra::render {
namespace {

namespace fs = std::filesystem;

class RenderInterruptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() /
              ("zybra-interrupt-" + std::to_string(getpid()) + "-" + test->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // The names in the folder, whatever they are, and those of temporary files.
    std::size_t Files() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
    }
    std::size_t Temporaries() const {
        const fs::directory_iterator names(dir);
        return static_cast<std::size_t>(std::count_if(begin(names), end(names), [](auto& entry) {
            return entry.path().filename().string().starts_with(linux_platform::kTemporaryPrefix);
        }));
    }
    // As a PNG of `pages` pages is written: every page's file, written, before any is put in
    // place.
    std::vector<std::unique_ptr<RenderedFile>> WrittenPages(std::size_t pages) const {
        std::vector<std::unique_ptr<RenderedFile>> files;
        const unsigned char bytes[] = "\x89PNG and more";
        for (const std::string& path :
             OutputPaths((dir / "page.png").string(), RenderKind::kPng, pages)) {
            files.push_back(OpenOutputFile(path));
            RenderedFile::WriteToFile(files.back()->Closure(), bytes, sizeof bytes);
        }
        return files;
    }

    fs::path dir;
};

// As zybra-render runs: the handlers installed, the pages written, then put in place.
[[noreturn]] void RenderToItsEnd(const std::function<void()>& render) {
    linux_platform::InstallTerminationHandlers();
    _exit(StatusUnlessTerminated([&] {
        render();
        return 0;
    }));
}

TEST_F(RenderInterruptTest, ASignalEndsTheRenderAndItsFilesGo) {
    for (const int signo : {SIGTERM, SIGHUP, SIGINT}) {
        EXPECT_EXIT(RenderToItsEnd([&] {
                        const auto pages = WrittenPages(3);
                        raise(signo);
                        CommitAll(pages);  // nothing is put in place once the signal has come
                    }),
                    ::testing::KilledBySignal(signo), "")
            << strsignal(signo);
        EXPECT_EQ(Files(), 0u) << strsignal(signo) << ": nothing stays";
    }
}

TEST_F(RenderInterruptTest, WithoutUnnamedFilesTheNamedOnesAreRemovedBeforeTheProcessDies) {
    EXPECT_EXIT(RenderToItsEnd([&] {
                    NoUnnamedFiles calls;
                    const linux_platform::ScopedSystemCalls use(calls);
                    const auto pages = WrittenPages(3);
                    raise(SIGTERM);  // the process goes on, its temporary files named
                    if (Temporaries() != 3) {
                        _exit(1);
                    }
                    CommitAll(pages);
                }),
                ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(Files(), 0u);
}

// The page being drawn is given up at its next write: cairo is told the write failed, and the
// render ends by the signal.
TEST_F(RenderInterruptTest, AWriteAfterASignalFailsAndTheRenderEndsThere) {
    EXPECT_EXIT(RenderToItsEnd([&] {
                    const auto pages = WrittenPages(1);
                    raise(SIGTERM);
                    const unsigned char more[] = "more";
                    if (RenderedFile::WriteToFile(pages[0]->Closure(), more, sizeof more) ==
                        CAIRO_STATUS_SUCCESS) {
                        _exit(1);
                    }
                    pages[0]->Failed();
                }),
                ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(Files(), 0u);
}

// The file system's link that puts the first file in place, with a signal sent meanwhile.
class SignalAtTheFirstLink : public linux_platform::SystemCalls {
  public:
    int LinkAt(int fromFolder, const char* from, int toFolder, const char* to, int flags) override {
        if (!sent_) {
            sent_ = true;
            raise(SIGTERM);
        }
        return SystemCalls::LinkAt(fromFolder, from, toFolder, to, flags);
    }

  private:
    bool sent_ = false;
};

TEST_F(RenderInterruptTest, ASignalWhileTheFilesArePutInPlaceWaitsUntilAllAre) {
    EXPECT_EXIT(RenderToItsEnd([&] {
                    SignalAtTheFirstLink calls;
                    const linux_platform::ScopedSystemCalls use(calls);
                    CommitAll(WrittenPages(3));
                }),
                ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(Files(), 3u);
    EXPECT_EQ(Temporaries(), 0u);
}

TEST_F(RenderInterruptTest, ASignalIgnoredAtStartStaysIgnored) {
    EXPECT_EXIT(
        {
            signal(SIGHUP, SIG_IGN);  // as nohup leaves it
            RenderToItsEnd([&] {
                const auto pages = WrittenPages(1);
                raise(SIGHUP);
                CommitAll(pages);
                if (!fs::exists(dir / "page.png") || Temporaries() != 0) {
                    _exit(1);
                }
            });
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(Files(), 1u);
}

}  // namespace
}  // namespace zybra::render
