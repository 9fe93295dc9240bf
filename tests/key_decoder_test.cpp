#include "platform/key_decoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace zybra::platform {
namespace {

using Source = KeyDecoder::Source;

// The keys of `bytes` fed at once, or one byte at a time, and flushed when the wait is over.
std::vector<std::string> Decode(const std::string& bytes, Source source, bool byteByByte = false) {
    KeyDecoder decoder(source);
    std::deque<std::string> keys;
    if (byteByByte) {
        for (const char byte : bytes) {
            decoder.Feed(std::string_view(&byte, 1), keys);
        }
    } else {
        decoder.Feed(bytes, keys);
    }
    decoder.Flush(keys);
    return {keys.begin(), keys.end()};
}

std::string Ext(int scanCode) {
    return std::string{'\0', static_cast<char>(scanCode)};
}

struct Case {
    std::string bytes;
    std::vector<std::string> keys;
};

void ExpectKeys(const std::vector<Case>& cases, Source source) {
    for (const Case& c : cases) {
        EXPECT_EQ(Decode(c.bytes, source), c.keys) << testing::PrintToString(c.bytes);
        EXPECT_EQ(Decode(c.bytes, source, true), c.keys)
            << testing::PrintToString(c.bytes) << " one byte at a time";
    }
}

TEST(KeyDecoder, TerminalSequencesBecomePcKeys) {
    ExpectKeys(
        {
            {"19\r", {"1", "9", "\r"}},
            {"\x7F\b\t\x1C\x1A", {"\b", "\b", "\t", "\x1C", "\x1A"}},  // Ctrl+\ and Ctrl+Z too
            {"\x1B[A\x1B[B\x1B[C\x1B[D", {Ext(72), Ext(80), Ext(77), Ext(75)}},
            {"\x1BOA\x1BOH\x1BOF", {Ext(72), Ext(71), Ext(79)}},
            {"\x1B[1~\x1B[2~\x1B[3~\x1B[4~\x1B[5~\x1B[6~",
             {Ext(71), Ext(82), Ext(83), Ext(79), Ext(73), Ext(81)}},
            {"\x1BOP\x1BOS\x1B[15~\x1B[21~\x1B[23~\x1B[24~",
             {Ext(59), Ext(62), Ext(63), Ext(68), Ext(133), Ext(134)}},
            {"\x1B[[A\x1B[[E", {Ext(59), Ext(63)}},
            {"\x1B[Z\x1B[E\x1BOE\x1B[G", {Ext(15), Ext(76), Ext(76), Ext(76)}},
            // Ctrl with the cursor and editing keys
            {"\x1B[1;5D\x1B[1;5C\x1B[1;5F\x1B[6;5~\x1B[1;5H",
             {Ext(115), Ext(116), Ext(117), Ext(118), Ext(119)}},
            {"\x1B[5;5~\x1B[1;5A\x1B[1;5B\x1B[2;5~\x1B[3;5~\x1B[1;5E",
             {Ext(132), Ext(141), Ext(145), Ext(146), Ext(147), Ext(143)}},
            // Alt with them
            {"\x1B[1;3H\x1B[1;3A\x1B[5;3~\x1B[1;3D\x1B[1;3C",
             {Ext(151), Ext(152), Ext(153), Ext(155), Ext(157)}},
            {"\x1B[1;3F\x1B[1;3B\x1B[6;3~\x1B[2;3~\x1B[3;3~",
             {Ext(159), Ext(160), Ext(161), Ext(162), Ext(163)}},
            {"\x1B[1;2D\x1B[3;2~", {Ext(75), Ext(83)}},  // Shift changes nothing on the PC
            // Shift, Ctrl and Alt with the function keys, in the CSI and SS3 forms
            {"\x1B[1;2P\x1B[1;5P\x1B[1;3P\x1BO2P\x1BO1;5S",
             {Ext(84), Ext(94), Ext(104), Ext(84), Ext(97)}},
            {"\x1B[15;2~\x1B[21;2~\x1B[21;5~\x1B[21;3~", {Ext(88), Ext(93), Ext(103), Ext(113)}},
            {"\x1B[23;2~\x1B[24;2~\x1B[23;5~\x1B[24;5~\x1B[23;3~\x1B[24;3~",
             {Ext(135), Ext(136), Ext(137), Ext(138), Ext(139), Ext(140)}},
            // Alt with a character key: Esc and the character
            {"\x1Bq\x1Bp\x1B"
             "a\x1Bl\x1Bz\x1Bm\x1BN",
             {Ext(16), Ext(25), Ext(30), Ext(38), Ext(44), Ext(50), Ext(49)}},
            {"\x1B"
             "1\x1B"
             "0\x1B-\x1B=\x1B;\x1B/",
             {Ext(120), Ext(129), Ext(130), Ext(131), Ext(39), Ext(53)}},
            // well formed but no key's: one extended key 0 each, nothing leaks
            {"\x1B[99~x\x1B[?1;2cy\x1B[1;6D\x1B[1;3E\x1B!\x1B[2 q",
             {Ext(0), "x", Ext(0), "y", Ext(0), Ext(0), Ext(0), Ext(0)}},
            {"\x1B[1\x03", {"\x03"}},    // a control code breaks off a sequence
            {"\x1B[1234567~x", {"x"}},   // longer than any key's: dropped whole
            {"\x1B\r", {"\x1B", "\r"}},  // Esc, then a control key
            {"\x1B", {"\x1B"}},          // a lone Esc once the wait is over
            {"\x1BO", {Ext(24)}},        // Alt+O, and
            {"\x1B[", {Ext(26)}},        // Alt+[, once the wait is over
            {"\x1B[1", {}},              // a cut-off sequence is dropped
            {"\xC3\xA4\xE2\x94\x82\xE2\x82\xAC", {"\x84", "\xB3"}},  // ä │ kept, € ignored
            {"\xFF"
             "a\xE2\x94",
             {"a"}},  // a broken or cut-off character is dropped
        },
        Source::kTerminal);
}

TEST(KeyDecoder, PipeBytesAreUtf8OrCodePage437) {
    ExpectKeys(
        {
            {"x1995\xC3\xA4\r", {"x", "1", "9", "9", "5", "\x84", "\r"}},
            {"\x84\r\n", {"\x84", "\r"}},  // a code page 437 byte; CR LF is one Enter
            {"a\nb\r\rc\x1C", {"a", "\r", "b", "\r", "\r", "c", "\x1C"}},
            {"\xE2\x94\x82\xE2\x82\xAC", {"\xB3"}},                        // as from a terminal
            {"\xC3(\xED\xA0\x80", {"\xC3", "(", "\xED", "\xA0", "\x80"}},  // broken characters
            {"\x1B[A\x7F", {"\x1B", "[", "A", "\x7F"}},  // no escape sequences in a pipe
            {"\xE2\x94", {"\xE2", "\x94"}},              // cut off when the wait is over
        },
        Source::kPipe);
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

    decoder.Feed("\x1B[", keys);
    decoder.Flush(keys);  // the wait ends an overlong sequence too
    decoder.Feed("1234567", keys);
    decoder.Flush(keys);
    decoder.Feed("x", keys);
    EXPECT_EQ(keys,
              (std::deque<std::string>{Ext(134), Ext(26), "1", "2", "3", "4", "5", "6", "7", "x"}));
}

// The best of three runs of `bytes` through the decoder, fed in the keyboard's reads.
double SecondsToDecode(const std::string& bytes) {
    constexpr std::size_t kPiece = 256;
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        KeyDecoder decoder;
        std::deque<std::string> keys;
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
            decoder.Feed(std::string_view(bytes).substr(at, kPiece), keys);
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

TEST(KeyDecoder, AnEndlessSequenceCostsLinearTime) {
    const auto megabytes = [](std::size_t count) {
        return "\x1B[" + std::string(count << 20, '1');
    };
    EXPECT_LT(SecondsToDecode(megabytes(4)), 8 * SecondsToDecode(megabytes(1)));
}

}  // namespace
}  // namespace zybra::platform
