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
        {PaperChoice::kSetting, 0, 0, true, true},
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
        {27, "cal.pdf", "No space left on device", ""},
        {7, "zybra-render", "out of memory; nothing written", ""},
        {75, "odd: name\nwith a line break.pdf", "it has been replaced by a link",
         "The page is not written; look at what stands there."},
    };
    for (const RenderFailure& failure : cases) {
        EXPECT_EQ(ParseFailureFields(FailureFields(failure)), failure) << failure.target;
        // What a library wrote before the failure (a font warning, NUL bytes and all) is passed
        // over.
        const std::string chatter("Fontconfig warning: 12\0\0", 24);
        EXPECT_EQ(ParseFailureFields(chatter + FailureFields(failure)), failure) << failure.target;
    }
    // A NUL inside a field would move the fields: it is left out.
    EXPECT_EQ(ParseFailureFields(FailureFields({25, std::string("a\0b", 3), "r", ""})),
              (RenderFailure{25, "ab", "r", ""}));
}

TEST(RenderProtocol, WhatEndsInNoFailureIsNone) {
    using namespace std::string_literals;
    const std::string cases[] = {
        "zybra-render: out of memory\n",  // a person's text
        "\0"s
        "25\0target\0reason\0"s,  // a field short
        "\0"s
        "25\0target\0reason\0hint\0tail"s,  // bytes after the fields
        "25\0target\0reason\0hint\0"s,      // no NUL before the number
        "\0"s
        "0\0t\0r\0h\0"s,  // no error number
        "\0"s
        "256\0t\0r\0h\0"s,  // past what an exit status holds
        "\0"s
        "-7\0t\0r\0h\0"s,
        "\0"s
        "0025\0t\0r\0h\0"s,
        "\0"s
        "07\0t\0r\0h\0"s,
        "\0"s
        "2x\0t\0r\0h\0"s,
        "\0"s
        "\0t\0r\0h\0"s,  // no number at all
        ""s,
    };
    for (const std::string& said : cases) {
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
