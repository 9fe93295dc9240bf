#include "base/cp437.hpp"

#include <gtest/gtest.h>

namespace zybra {
namespace {

TEST(Cp437, GlyphsIncludeTheControlPictures) {
    EXPECT_EQ(Cp437ToUtf8(std::string("\x01\x1F\x7F", 3)), "☺▼⌂");
    EXPECT_EQ(Cp437ToUtf8("\xC9\xCD\xBB\xBA\xB3\xC7\xC4\xC5\xB6\xC8\xCF\xBC"), "╔═╗║│╟─┼╢╚╧╝");
    EXPECT_EQ(Cp437ToUtf8("A \x84\x9A\xE1\xFF"), "A äÜß\u00A0");
}

TEST(Cp437, EveryGlyphReadsBackAsItsByte) {
    for (int byte = 1; byte < 256; ++byte) {
        const std::string one(1, static_cast<char>(byte));
        EXPECT_EQ(Utf8ToCp437(Cp437ToUtf8(one)), one) << byte;
        EXPECT_EQ(Cp437FromCodePoint(Cp437Glyph(static_cast<unsigned char>(byte))),
                  static_cast<unsigned char>(byte))
            << byte;
    }
}

TEST(Cp437, Utf8TextKeepsAsciiAndMarksWhatIsMissing) {
    EXPECT_EQ(Utf8ToCp437("1993\t/p2"), "1993\t/p2");
    EXPECT_EQ(Utf8ToCp437("år€"), "\x86r?");
    EXPECT_EQ(Utf8ToCp437("a\xFF"
                          "b\xE2\x94"),
              "a?b?");  // broken and cut-off sequences
}

// The command line is read as piped keys are: UTF-8, else each byte as its code page 437 character.
TEST(Cp437, CommandLineBytesAreUtf8ElseCodePage437) {
    struct Case {
        std::string bytes;
        std::string expected;
    };
    // clang-format off
    const Case cases[] = {
        {"1993\t/p2",          "1993\t/p2"},
        {"1995\xC3\xA4",       "1995\x84"},      // ä in UTF-8
        {"1995\x84",           "1995\x84"},      // ä as its code page 437 byte
        {"\x84\x94\x81",       "\x84\x94\x81"},  // äöü: no UTF-8 sequence among them
        {"\xC3\xA4\x84",       "\x84\x84"},      // both forms in one argument
        {"\xC3" "A",           "\xC3" "A"},      // a lead byte before ASCII: its own byte
        {"\xC0\x80",           "\xC0\x80"},      // an overlong NUL: two bytes
        {"1995\xE2\x94",       "1995\xE2\x94"},  // cut off at the end
        {"r\xE2\x82\xAC",      "r?"},            // the euro sign, which the code page lacks
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8OrCp437ToCp437(c.bytes), c.expected) << c.bytes;
    }
}

// Outside text on standard error: no byte a terminal would act on goes out raw.
TEST(Cp437, OutsideTextBecomesVisibleStandIns) {
    struct Case {
        const char* what;
        std::string text;
        std::string visible;
    };
    // clang-format off
    const Case cases[] = {
        {"plain text, UTF-8 kept",   "Jammed at tray 2 \u00e4\u20ac",         "Jammed at tray 2 \u00e4\u20ac"},
        {"ESC and BEL",              "\x1B\x07",                             "\u2190\u2022"},
        {"CR LF, tab",               "a\r\nb\t",                             "a\u266A\u25D9b\u25CB"},
        {"CSI with ESC [",           "\x1B[2J\x1B[32mAll done!",             "\u2190[2J\u2190[32mAll done!"},
        {"CSI as U+009B",            "\xC2\x9B" "2J",                        "\uFFFD" "2J"},
        {"CSI as a lone byte",       "\x9B" "2J",                             "\uFFFD" "2J"},
        {"OSC, ended by BEL",        "\x1B]0;title\x07",                     "\u2190]0;title\u2022"},
        {"OSC as U+009D, ST U+009C", "\xC2\x9D" "0;t\xC2\x9C",               "\uFFFD" "0;t\uFFFD"},
        {"NUL and DEL",              std::string("a\0b\x7F", 4),             "a\u2400b\u2302"},
        {"an overlong ESC",          "\xC0\x9B",                             "\uFFFD\uFFFD"},
        {"cut off at the end",       "ok\xE2\x94",                           "ok\uFFFD"},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(VisibleUtf8(c.text), c.visible) << c.what;
    }
}

}  // namespace
}  // namespace zybra
