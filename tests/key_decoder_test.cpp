#include "platform/key_decoder.hpp"

#include <gtest/gtest.h>

namespace zybra {
namespace {

std::vector<std::string> Decode(const std::string& bytes, bool flush = true) {
    KeyDecoder decoder;
    std::deque<std::string> keys;
    decoder.Feed(bytes, keys);
    if (flush) {
        decoder.Flush(keys);
    }
    return {keys.begin(), keys.end()};
}

std::string Ext(int scanCode) {
    return std::string{'\0', static_cast<char>(scanCode)};
}

TEST(KeyDecoder, TerminalSequencesBecomePcKeys) {
    struct Case {
        std::string bytes;
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        {"19\r", {"1", "9", "\r"}},
        {"\x7F\b\t", {"\b", "\b", "\t"}},
        {"\x1B[A\x1B[B\x1B[C\x1B[D", {Ext(72), Ext(80), Ext(77), Ext(75)}},
        {"\x1BOA\x1BOH\x1BOF", {Ext(72), Ext(71), Ext(79)}},
        {"\x1B[1~\x1B[2~\x1B[3~\x1B[4~\x1B[5~\x1B[6~",
         {Ext(71), Ext(82), Ext(83), Ext(79), Ext(73), Ext(81)}},
        {"\x1BOP\x1BOS\x1B[15~\x1B[21~\x1B[23~\x1B[24~",
         {Ext(59), Ext(62), Ext(63), Ext(68), Ext(133), Ext(134)}},
        {"\x1B[[A\x1B[[E", {Ext(59), Ext(63)}},
        {"\x1B[1;5A\x1B[5;2~", {Ext(72), Ext(73)}},  // modifiers are dropped
        {"\x1B[99~x\x1B[?1;2cy", {"x", "y"}},        // unknown sequences vanish whole
        {"\x1B"
         "x",
         {"\x1B", "x"}},                                         // Esc, then another key
        {"\x1B", {"\x1B"}},                                      // a lone Esc once the wait is over
        {"\xC3\xA4\xE2\x94\x82\xE2\x82\xAC", {"\x84", "\xB3"}},  // ä │ kept, € ignored
        {"\xFF"
         "a",
         {"a"}},                   // a broken character is dropped
        {"\x1B[1\x03", {"\x03"}},  // a control code breaks off a sequence
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Decode(c.bytes), c.keys);
    }
}

TEST(KeyDecoder, WaitsForTheRestOfASplitSequence) {
    KeyDecoder decoder;
    std::deque<std::string> keys;
    decoder.Feed("\x1B", keys);
    EXPECT_TRUE(decoder.Pending());
    decoder.Feed("[", keys);
    decoder.Feed("2", keys);
    EXPECT_TRUE(keys.empty());
    decoder.Feed("4~", keys);
    EXPECT_EQ(keys, std::deque<std::string>{Ext(134)});
    EXPECT_FALSE(decoder.Pending());

    decoder.Feed("\xE2\x94", keys);  // part of │
    EXPECT_TRUE(decoder.Pending());
    decoder.Feed("\x82", keys);
    EXPECT_EQ(keys.back(), "\xB3");

    decoder.Feed("\x1B[1", keys);  // cut off: dropped when the wait ends
    decoder.Flush(keys);
    EXPECT_EQ(keys.size(), 2u);
}

}  // namespace
}  // namespace zybra
