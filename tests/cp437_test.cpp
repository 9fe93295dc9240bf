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

TEST(Cp437, CommandLineTextKeepsAsciiAndMarksWhatIsMissing) {
    EXPECT_EQ(Utf8ToCp437("1993\t/p2"), "1993\t/p2");
    EXPECT_EQ(Utf8ToCp437("år€"), "\x86r?");
    EXPECT_EQ(Utf8ToCp437("a\xFF"
                          "b\xE2\x94"),
              "a?b?");  // broken and cut-off sequences
}

}  // namespace
}  // namespace zybra
