#include "platform/render_protocol.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zybra::render_protocol {
namespace {

std::optional<RenderOptions> Parsed(const std::vector<std::string>& arguments) {
    return ParseOptions(std::vector<std::string_view>(arguments.begin(), arguments.end()));
}

TEST(RenderProtocol, OptionsReachTheRendererAsTheRouteGaveThem) {
    // clang-format off
    const RenderOptions cases[] = {
        {},                              // no arguments at all
        {PaperChoice::kA4, 0, 0},
        {PaperChoice::kLetter, 300, 300},
        {PaperChoice::kSetting, 300, 600},
        {PaperChoice::kA4, 0, 0, true},
    };
    // clang-format on
    for (const RenderOptions& options : cases) {
        EXPECT_EQ(Parsed(OptionArguments(options)), options);
    }
    EXPECT_TRUE(OptionArguments({}).empty());
    EXPECT_EQ(Parsed({"dpi=600"}), (RenderOptions{PaperChoice::kSetting, 600, 600}));
}

TEST(RenderProtocol, OptionsNotUnderstoodAreRefused) {
    for (const char* bad : {"paper=legal", "dpi=0", "dpi=300x", "dpi=x300", "dpi=20000", "dpi=3e2",
                            "colour=grey", "paper="}) {
        EXPECT_EQ(Parsed({bad}), std::nullopt) << bad;
    }
}

TEST(RenderProtocol, AFailureReachesZybraAsItsFields) {
    const RenderFailure cases[] = {
        {"cal.pdf", "No space left on device"},
        {"", "out of memory; nothing written"},
        {"odd: name\nwith a line break.pdf", "cannot read: Is a directory"},
    };
    for (const RenderFailure& failure : cases) {
        EXPECT_EQ(ParseFailureFields(FailureFields(failure)), failure) << failure.target;
    }
    // Anything else it said (a crash's words, a cut-off report) is no failure's fields.
    for (const std::string& said : {std::string("zybra-render: text"), std::string("x\0y", 3)}) {
        EXPECT_EQ(ParseFailureFields(said), std::nullopt) << said;
    }
}

TEST(RenderProtocol, PwgIsAKindOfOutputArgument) {
    std::string output = OutputArgument(RenderKind::kPwg, "/tmp/page");
    EXPECT_EQ(output, "pwg:/tmp/page");
    EXPECT_EQ(TakeKindPrefix(output), RenderKind::kPwg);
    EXPECT_EQ(output, "/tmp/page");
}

}  // namespace
}  // namespace zybra::render_protocol
