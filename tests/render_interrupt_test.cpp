// zybra-render interrupted while it writes a file: the process dies of the signal and no file
// stays, whether its temporary file has no name (the kernel removes it) or, on a file system
// without unnamed files, one (removed before the signal is let through); a signal ignored at start
// stays ignored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/linux/output_file.hpp"
#include "platform/linux/system_calls.hpp"
#include "render/interrupt.hpp"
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

TEST_F(RenderInterruptTest, AnInterruptEndsTheRenderAtOnceAndTheKernelTakesItsFiles) {
    for (const int signo : {SIGTERM, SIGHUP, SIGINT}) {
        EXPECT_EXIT(
            {
                const auto pages = WrittenPages(3);
                raise(signo);
                _exit(0);
            },
            ::testing::KilledBySignal(signo), "")
            << strsignal(signo);
        EXPECT_EQ(Files(), 0u) << strsignal(signo) << ": nothing stays";
    }
}

TEST_F(RenderInterruptTest, WithoutUnnamedFilesAnInterruptWaitsUntilTheNamedOnesAreRemoved) {
    EXPECT_EXIT(
        {
            NoUnnamedFiles calls;
            const linux_platform::ScopedSystemCalls use(calls);
            auto pages = WrittenPages(3);
            raise(SIGTERM);  // waits: the temporary files have names
            if (Temporaries() != 3) {
                _exit(1);
            }
            try {
                CommitAll(pages);  // nothing is put in place once the interrupt has come
            } catch (const Interrupted&) {
                pages.clear();  // the last named file goes, and the signal with it
            }
            _exit(2);
        },
        ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(Files(), 0u);
}

TEST_F(RenderInterruptTest, ASignalIgnoredAtStartStaysIgnored) {
    EXPECT_EXIT(
        {
            signal(SIGHUP, SIG_IGN);  // as nohup leaves it
            NoUnnamedFiles calls;     // so that the signal comes while interrupts are held
            const linux_platform::ScopedSystemCalls use(calls);
            const auto pages = WrittenPages(1);
            raise(SIGHUP);
            CommitAll(pages);
            _exit(fs::exists(dir / "page.png") && Temporaries() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(Files(), 1u);
}

}  // namespace
}  // namespace zybra::render
