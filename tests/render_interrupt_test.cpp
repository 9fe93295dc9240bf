// zybra-render interrupted while it writes a file: the temporary file goes and the process dies of
// the signal; a signal ignored at start stays ignored.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "render/interrupt.hpp"
#include "render/output_files.hpp"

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

    // The names in the folder, whatever they are.
    std::size_t Files() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
    }
    // Writes a page under its temporary name and, before it takes its place, raises `signo`.
    void WriteAndRaise(int signo) const {
        AtomicFile file((dir / "page.pdf").string());
        const unsigned char page[] = "%PDF-1.5 and more";
        AtomicFile::WriteToFile(file.Closure(), page, sizeof page);
        raise(signo);
        file.Commit();
    }

    fs::path dir;
};

TEST_F(RenderInterruptTest, AnInterruptRemovesTheTemporaryFileAndEndsBySignal) {
    for (const int signo : {SIGTERM, SIGHUP, SIGINT}) {
        EXPECT_EXIT(
            {
                RemoveTemporaryOnInterrupt();
                WriteAndRaise(signo);
                _exit(0);
            },
            ::testing::KilledBySignal(signo), "")
            << strsignal(signo);
        EXPECT_EQ(Files(), 0u) << strsignal(signo) << ": nothing stays";
    }
}

TEST_F(RenderInterruptTest, AnInterruptRemovesEveryPagesTemporaryFile) {
    EXPECT_EXIT(
        {
            RemoveTemporaryOnInterrupt();
            // As a three-page PNG is written: every page's file made before the first is renamed.
            std::vector<std::unique_ptr<RenderedFile>> pages;
            for (const char* name : {"page.png", "page-2.png", "page-3.png"}) {
                pages.push_back(OpenOutputFile((dir / name).string()));
            }
            raise(SIGTERM);
            _exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(Files(), 0u);
}

TEST_F(RenderInterruptTest, ASignalIgnoredAtStartStaysIgnored) {
    EXPECT_EXIT(
        {
            signal(SIGHUP, SIG_IGN);  // as nohup leaves it
            RemoveTemporaryOnInterrupt();
            WriteAndRaise(SIGHUP);
            _exit(fs::exists(dir / "page.pdf") ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(Files(), 1u);
}

}  // namespace
}  // namespace zybra::render
