/*
 * Pins down the results of the text helpers and the layout of the help screen's lines. Where a
 * test walks a table, its loop adds the input to the failure message, so a bad row can be told
 * from the others, which still run. The tests share no state and may run in any order. Lengths and
 * columns count bytes, so accented letters are written as single-byte escapes.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

#include "driver/help_screen.hpp"

namespace zybra {
namespace {

namespace help_screen = driver::help_screen;

TEST(UpperCase, LettersAndTheSevenAccentedOnes) {
    EXPECT_EQ(UpperCase("az AZ 09 /p"), "AZ AZ 09 /P");
    // The distance between the two forms varies (0x84 to 0x8E is 10 up, 0x87 to 0x80 is 7 down),
    // so no single offset can replace the pairs.
    EXPECT_EQ(UpperCase("\x84\x94\x81\x82\xA4\x86\x87"), "\x8E\x99\x9A\x90\xA5\x8F\x80");
    EXPECT_EQ(UpperCase("\x85\x8A\x83"), "\x85\x8A\x83");  // à è â have no capital here
}

TEST(SameIgnoringAsciiCase, OnlyAToZFold) {
    EXPECT_TRUE(SameIgnoringAsciiCase("application/vnd.HP-PCL", "application/vnd.hp-pcl"));
    EXPECT_TRUE(SameIgnoringAsciiCase("ISO_A4_210x297mm", "iso_a4_210x297MM"));
    EXPECT_FALSE(SameIgnoringAsciiCase("a4", "a4 "));
    EXPECT_FALSE(SameIgnoringAsciiCase("[", "{"));        // 32 apart, but no letters
    // UpperCase turns the first byte into the second, but this comparison must keep them apart.
    EXPECT_FALSE(SameIgnoringAsciiCase("\x84", "\x8E"));  // code page 437's a and A umlaut
}

TEST(RightAlign, KeepsTheFieldLength) {
    struct Case {
        std::string field, text, expected;
    };
    const Case cases[] = {
        {"xxx", " 7", "  7"},
        {"xxx", " 17", " 17"},
        {"xxx", "12345", "123"},  // a longer text keeps its start
        {"xxx", "", "   "},
    };
    for (const Case& c : cases) {
        std::string field = c.field;
        RightAlign(field, c.text);
        EXPECT_EQ(field, c.expected) << c.text;
    }
}

TEST(WriteInPlace, NeverChangesTheLength) {
    struct Case {
        std::string text;
        int column;
        std::string expected;
    };
    // Columns count from 1: "abc" at 4 fills columns 4 and 5 and loses its c, while columns 0 and
    // 6 lie outside the line and change nothing.
    const Case cases[] = {
        {"ab", 1, "ab..."}, {"ab", 4, "...ab"}, {"abc", 4, "...ab"},
        {"ab", 6, "....."}, {"", 2, "....."},   {"ab", 0, "....."},
    };
    for (const Case& c : cases) {
        std::string line = ".....";
        WriteInPlace(line, c.text, c.column);
        EXPECT_EQ(line, c.expected) << c.text << " at " << c.column;
    }
}

TEST(TitleBar, BannerRightTitleLeftTitleWins) {
    const std::string bar = help_screen::TitleBarLine("ZYBRA v 4.0", "ZYBRA");
    EXPECT_EQ(bar.size(), 79u);
    EXPECT_EQ(bar.substr(0, 5), "ZYBRA");
    // The banner's 11 characters start at 79 - 11 = 68, which leaves 63 blanks after the title's
    // 5.
    EXPECT_EQ(bar.substr(5, 63), std::string(63, ' '));
    EXPECT_EQ(bar.substr(68), "ZYBRA v 4.0");

    EXPECT_EQ(help_screen::TitleBarLine(std::string(90, 'b'), "T"), "T" + std::string(78, 'b'));
    EXPECT_EQ(help_screen::TitleBarLine("banner", std::string(80, 't')), std::string(79, 't'));
}

TEST(HelpLines, FitOneRowAndEndWithTheMark) {
    EXPECT_EQ(help_screen::kHelpLines.back(), "EXIT");
    for (const auto line : help_screen::kHelpLines) {
        EXPECT_LE(line.size(), 79u) << line;
    }
}

// A word of a hint's command as a shell must be given it: quoted only where it must be.
TEST(ShellWord, QuotedWhereAShellWouldSplitOrExpandIt) {
    // Single quotes cannot hold a quote, so the one in "it's" closes them, follows a backslash,
    // and opens them again. An empty word needs '' or the shell would drop it.
    const std::pair<std::string, std::string> cases[] = {
        {"laser", "laser"},
        {"cups:zq/a4", "cups:zq/a4"},
        {"ipp://127.0.0.1:631/ipp/print", "ipp://127.0.0.1:631/ipp/print"},
        {"cups:a$b&c", "'cups:a$b&c'"},
        {"z q", "'z q'"},
        {"it's", "'it'\\''s'"},
        {"", "''"},
    };
    for (const auto& [word, quoted] : cases) {
        EXPECT_EQ(ShellWord(word), quoted) << word;
    }
}

TEST(LinesOf, PartsAtLineFeedsWithNothingAfterTheLast) {
    using Lines = std::vector<std::string_view>;
    EXPECT_EQ(LinesOf(""), Lines{});
    EXPECT_EQ(LinesOf("All done!"), Lines{"All done!"});
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(LinesOf("held; this releases it:\n  lp -i q-1 -H resume"),
              (Lines{"held; this releases it:", "  lp -i q-1 -H resume"}));
    EXPECT_EQ(LinesOf("a\n\nb\n"), (Lines{"a", "", "b"}));
}

}  // namespace
}  // namespace zybra
