// The key decoder. A terminal's stream made of known keys, sequences and characters, cut into
// chunks at arbitrary places, decodes to exactly the keys it was made of: every sequence is one
// key or, when longer than any key's, none, and no character from the middle of an escape
// sequence ever comes out as a key. Raw bytes never yield anything but one-character keys and
// extended keys, and from a pipe only one-character keys.
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "base/cp437.hpp"
#include "fuzz_input.hpp"
#include "platform/key_decoder.hpp"

namespace {

std::string Ext(int scanCode) {
    return std::string{'\0', static_cast<char>(scanCode)};
}

const std::vector<std::pair<std::string, std::string>> kKnown = {
    {"\x1B[A", Ext(72)},     {"\x1BOB", Ext(80)},     {"\x1B[C", Ext(77)},
    {"\x1B[D", Ext(75)},     {"\x1B[H", Ext(71)},     {"\x1B[4~", Ext(79)},
    {"\x1B[5~", Ext(73)},    {"\x1B[6~", Ext(81)},    {"\x1B[2~", Ext(82)},
    {"\x1B[3~", Ext(83)},    {"\x1BOP", Ext(59)},     {"\x1B[15~", Ext(63)},
    {"\x1B[21~", Ext(68)},   {"\x1B[23~", Ext(133)},  {"\x1B[24~", Ext(134)},
    {"\x1B[1;5A", Ext(141)}, {"\x1B[[B", Ext(60)},    {"\x1B[1;5D", Ext(115)},
    {"\x1B[3;3~", Ext(163)}, {"\x1B[15;5~", Ext(98)}, {"\x1BO2P", Ext(84)},
    {"\x1B[Z", Ext(15)},     {"\x1B[E", Ext(76)},     {"\x1Bn", Ext(49)},
    {"\x1BQ", Ext(16)},      {"\x1B=", Ext(131)},     {"\x1B!", Ext(0)},
    {"\x1B[1;7C", Ext(0)},
};

// A CSI sequence whose final byte no key uses: consumed whole, the extended key 0 comes out unless
// it is longer than any key's.
std::string UnknownSequence(zybra::fuzz::Input& input) {
    static const std::string kFinals = "abcdefghijklmnpqrstuvwxyz@`{|}IJKLMNTUVWXY";
    std::string sequence = "\x1B[";
    for (unsigned n = input.Below(6); n > 0; --n) {
        sequence += static_cast<char>(0x30 + input.Below(16));  // parameter bytes
    }
    sequence += kFinals[input.Below(static_cast<unsigned>(kFinals.size()))];
    return sequence;
}

void Decode(
    const std::string& bytes, std::vector<std::size_t> cuts, std::deque<std::string>& keys,
    zybra::platform::KeyDecoder::Source source = zybra::platform::KeyDecoder::Source::kTerminal) {
    zybra::platform::KeyDecoder decoder(source);
    std::size_t at = 0;
    for (const std::size_t cut : cuts) {
        if (cut > at && cut <= bytes.size()) {
            decoder.Feed(std::string_view(bytes).substr(at, cut - at), keys);
            at = cut;
        }
    }
    decoder.Feed(std::string_view(bytes).substr(at), keys);
    decoder.Flush(keys);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zybra::fuzz::Input input(data, size);
    // Raw bytes first: every key is one character or 0 and a scan code.
    {
        std::deque<std::string> keys;
        Decode(std::string(reinterpret_cast<const char*>(data), size), {size / 3, size / 2}, keys);
        for (const std::string& key : keys) {
            FUZZ_CHECK(key.size() == 1 || (key.size() == 2 && key[0] == '\0'));
        }
        keys.clear();
        Decode(std::string(reinterpret_cast<const char*>(data), size), {size / 3, size / 2}, keys,
               zybra::platform::KeyDecoder::Source::kPipe);
        for (const std::string& key : keys) {
            FUZZ_CHECK(key.size() == 1);
        }
    }
    std::string stream;
    std::vector<std::string> expected;
    std::vector<std::size_t> cuts;
    while (!input.Empty()) {
        switch (input.Below(4)) {
            case 0: {  // a plain character
                char c = static_cast<char>(0x20 + input.Below(0x5F));
                stream += c;
                expected.emplace_back(1, c);
                break;
            }
            case 1: {  // a key's escape sequence
                const auto& [sequence, key] =
                    kKnown[input.Below(static_cast<unsigned>(kKnown.size()))];
                stream += sequence;
                expected.push_back(key);
                break;
            }
            case 2: {
                const std::string sequence = UnknownSequence(input);
                if (sequence.size() <= zybra::platform::KeyDecoder::kLongestSequence) {
                    expected.push_back(Ext(0));
                }
                stream += sequence;
                break;
            }
            default: {  // a character beyond ASCII, as UTF-8
                const auto byte = static_cast<unsigned char>(0x80 + input.Below(0x80));
                std::string utf8;
                zybra::AppendGlyphUtf8(utf8, byte);
                stream += utf8;
                expected.emplace_back(1, static_cast<char>(byte));
                break;
            }
        }
        if (input.Below(3) == 0) {
            cuts.push_back(stream.size() - input.Below(3));  // sometimes inside a sequence
        }
    }
    std::deque<std::string> keys;
    Decode(stream, cuts, keys);
    FUZZ_CHECK(std::vector<std::string>(keys.begin(), keys.end()) == expected);
    return 0;
}
