/*
 * Checks the steps that turn typed keys into a 16-bit year. ReadInputField prompts, echoes and
 * edits a line and returns a field; FirstField cuts a field out of a line; TextToNumber reads a
 * field as a long double; RoundToInt16 narrows such a value or returns nullopt. The steps are
 * mostly tested apart, with fake console and keyboard objects standing in for the devices, and
 * only the editing test also reads its fields as numbers.
 */
#include "driver/year_input.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "base/run_end.hpp"
#include "driver/text_to_number.hpp"
#include "tests/fakes/fakes.hpp"

namespace zybra::driver {
namespace {

// Reading stops at the first character that does not fit and keeps what came before: "19 94" gives
// 19, and "&B102" gives 2 from the binary digits 10. Radix values are signed 16-bit, so &HFFFF is
// -1, while &H10000 is too large and gives 0. Digits straight after & are octal: &17 is 8 + 7 =
// 15.
TEST(TextToNumber, DecimalAndRadixForms) {
    struct Case {
        std::string text;
        long double value;
    };
    const Case cases[] = {
        {"1993", 1993},
        {"  \t\n1993", 1993},
        {"1994 ", 1994},
        {"19 94", 19},
        {"1.994E3", 1994},
        {"1.994d3", 1994},
        {"+7", 7},
        {"-3", -3},
        {"0.5", 0.5L},
        {"1.2.3", 1.2L},
        {".5", 0.5L},
        {"", 0},
        {"abc", 0},
        {"-", 0},
        {std::string("19\0"
                     "94",
                     5),
         19},  // a NUL ends the number
        {"&H7CA", 1994},
        {"&h7ca", 1994},
        {"&HFFFF", -1},
        {"&O17", 15},
        {"&Q17", 15},
        {"&17", 15},
        {"&B101", 5},
        {"&B102", 2},
        {"&H", 0},
        {"&H10000", 0},
        {"&", 0},
        {"2E-1", 0.2L},
        {"1.5e+2", 150},
        {"000000000000000000001993", 1993},
        {"1234567890123456789012", 1.23456789012345678e21L},  // 18 significant digits count
    };
    for (const Case& c : cases) {
        const long double got = TextToNumber(c.text);
        // Zero is compared directly because the other branch divides by the expected value; that
        // ratio makes 1e-15 a relative tolerance, equally strict for 0.2 and 1.2e21.
        if (c.value == 0) {
            EXPECT_EQ(got, 0) << '"' << c.text << '"';
        } else {
            EXPECT_NEAR(static_cast<double>(got / c.value), 1.0, 1e-15)
                << '"' << c.text << "\" gave " << static_cast<double>(got);
        }
    }
    EXPECT_GT(TextToNumber("1E4933"), 1e308L);   // huge: overflows the year
    EXPECT_GT(TextToNumber("1E99999"), 1e308L);  // the exponent is capped, still huge
    EXPECT_EQ(TextToNumber("1E-4933"), 0);
}

TEST(RoundToInt16, HalfToEvenAndTheSixteenBitRange) {
    struct Case {
        long double value;
        std::optional<std::int16_t> rounded;
    };
    const Case cases[] = {
        {0.5L, 0},
        {0.51L, 1},
        {1.5L, 2},
        {1993.5L, 1994},
        {1994.5L, 1994},
        {-0.5L, 0},
        {32767.4L, 32767},
        {32767.5L, std::nullopt},
        {-32768.5L, -32768},
        {-32769, std::nullopt},
        {40000, std::nullopt},
        {1e9L, std::nullopt},
        {INFINITY, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RoundToInt16(c.value), c.rounded) << static_cast<double>(c.value);
    }
}

// Leading blanks are dropped and trailing ones kept. A quote counts as a delimiter only at the
// start of the field, where it protects commas; a missing closing quote lets the field run to the
// end of the line, and text after a closing quote is ignored.
TEST(FirstField, QuotesCommasAndBlanks) {
    struct Case {
        std::string line, field;
    };
    const Case cases[] = {
        {"  1994 ", "1994 "}, {"1994,5", "1994"}, {"\"19,94\"", "19,94"}, {"\"19,94", "19,94"},
        {"\t\n 7", "7"},      {"", ""},           {"a\"b\",c", "a\"b\""}, {" \"x\"y", "x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FirstField(c.line), c.field) << c.line;
    }
}

class ReadInputFieldTest : public ::testing::Test {
  protected:
    std::string Read() { return ReadInputField(io, "Enter year: "); }

    FakeConsole console;
    FakeKeyboard keyboard;
    // Declared last because members are constructed in declaration order and this one is built
    // from the other two.
    DialogueIO io{console, keyboard};
};

TEST_F(ReadInputFieldTest, EchoesTheLineAndEndsIt) {
    console.ClearScreen();
    keyboard.Type("  1994 \r");
    EXPECT_EQ(Read(), "1994 ");
    // The echo shows the blanks as typed, 12 prompt characters plus 7 keys, although the returned
    // field has lost the leading two.
    EXPECT_EQ(console.RowText(1).substr(0, 19), "Enter year:   1994 ");
    EXPECT_EQ(console.CursorRow(), 2);
    EXPECT_EQ(console.CursorColumn(), 1);
}

TEST_F(ReadInputFieldTest, EditingKeys) {
    // Extended keys are two characters, a 0 and then a key code. Left erases like Backspace, so
    // 1995, Left, 4 leaves 1994.
    const std::string left{'\0', 75};
    const std::string f1{'\0', 59};
    struct Case {
        std::vector<std::string> keys;
        std::string field;
        long double number;  // what the field reads as
    };
    const Case cases[] = {
        {{"\b", "1", "9", "9", "4", "\r"}, "1994", 1994},  // Backspace on an empty line
        {{"1", "9", "9", "5", "\b", "4", "\r"}, "1994", 1994},
        {{"1", "9", "9", "5", left, "4", "\r"}, "1994", 1994},
        {{"1", "9", "\x1B", "2", "0", "\r"}, "20", 20},  // Esc clears the line
        {{"1", "9", f1, "9", "4", "\r"},
         std::string("19\0"
                     "94",
                     5),
         19},  // an extended key adds 0, which ends the number
    };
    for (const Case& c : cases) {
        // Fresh fakes for each case keep leftover keys and screen text from reaching the next one.
        FakeConsole screen;
        FakeKeyboard keys;
        for (const auto& key : c.keys) keys.Key(key);
        DialogueIO dialogue(screen, keys);
        EXPECT_EQ(ReadInputField(dialogue, "Y: "), c.field);
        EXPECT_EQ(TextToNumber(c.field), c.number);
    }
}

TEST_F(ReadInputFieldTest, EscErasesTheEchoedCharacters) {
    console.ClearScreen();
    keyboard.Type("1994\x1B\r");
    EXPECT_EQ(Read(), "");
    // The row is 80 columns wide: 11 visible prompt characters, then 69 blanks, the first being
    // the prompt's own trailing space.
    EXPECT_EQ(console.RowText(1), "Enter year:" + std::string(69, ' '));
}

TEST_F(ReadInputFieldTest, TheLineHoldsAtMost255Characters) {
    // The 45 characters beyond the limit are dropped, yet Enter still ends the line.
    keyboard.Type(std::string(300, '7') + "\r");
    EXPECT_EQ(Read(), std::string(255, '7'));
}

TEST_F(ReadInputFieldTest, BreakEndsTheRunAtOnce) {
    keyboard.Type("19").Break().Type("94\r");
    EXPECT_THROW(Read(), BreakEnd);
    EXPECT_FALSE(keyboard.KeyWaiting());  // waiting keys are discarded
}

TEST_F(ReadInputFieldTest, InputThatEndsIsAnError) {
    keyboard.Type("19");
    try {
        Read();
        // Reached only if Read returns normally, which must not happen when the keys run out
        // before Enter.
        FAIL();
    } catch (const RunTimeError& error) {
        EXPECT_EQ(error.Number(), kInputPastEnd);
    }
}

}  // namespace
}  // namespace zybra::driver
