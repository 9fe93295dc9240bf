// Leaves the reason of each skipped test in the folder $ZYBRA_SKIP_NOTES, where ctest's run lists
// it after its summary (ctest shows no output of a skipped test). Linked into each test program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

class SkipNotes : public ::testing::EmptyTestEventListener {
    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if (result.skipped() && result.message() != nullptr) {
            reason_ = result.message();
        }
    }
    void OnTestEnd(const ::testing::TestInfo& test) override {
        const char* folder = std::getenv("ZYBRA_SKIP_NOTES");
        if (test.result()->Skipped() && folder != nullptr && *folder != '\0') {
            const std::string name = std::string(test.test_suite_name()) + "." + test.name();
            std::filesystem::create_directories(folder);
            std::ofstream(std::filesystem::path(folder) / name)
                << name << ": " << (reason_.empty() ? "skipped" : reason_) << "\n";
        }
        reason_.clear();
    }
    std::string reason_;
};

// Registered before main runs the tests; GoogleTest owns and deletes the listener.
const bool kRegistered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new SkipNotes);
    return true;
}();

}  // namespace
