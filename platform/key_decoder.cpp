#include "platform/key_decoder.hpp"

#include <algorithm>
#include <array>

#include "base/cp437.hpp"

namespace zybra::platform {

namespace {

constexpr char kEsc = '\x1B';

// A PC key that the terminal sends as an escape sequence, and its scan codes with and without
// the modifier keys. The sequences are those of xterm, VT220 and the Linux console, written
// without the Esc and without the modifier parameter, which xterm adds as "CSI 1;M X" and
// "CSI N;M ~" (M is 2 with Shift, 3 with Alt, 5 with Ctrl). Scan code 0 is where the PC has no
// such key: it is still one key, the extended key 0.
struct ExtendedKey {
    std::array<std::string_view, 4> sequences;
    unsigned char plain, shift, alt, ctrl;
};

// Shift with a cursor or editing key is the key itself on the PC.
// clang-format off
constexpr ExtendedKey kExtendedKeys[] = {
    // sequences                         plain shift alt ctrl
    {{"[A", "OA"},                         72,  72, 152, 141},  // Up
    {{"[B", "OB"},                         80,  80, 160, 145},  // Down
    {{"[C", "OC"},                         77,  77, 157, 116},  // Right
    {{"[D", "OD"},                         75,  75, 155, 115},  // Left
    {{"[H", "OH", "[1~", "[7~"},           71,  71, 151, 119},  // Home
    {{"[F", "OF", "[4~", "[8~"},           79,  79, 159, 117},  // End
    {{"[5~"},                              73,  73, 153, 132},  // PgUp
    {{"[6~"},                              81,  81, 161, 118},  // PgDn
    {{"[2~"},                              82,  82, 162, 146},  // Ins
    {{"[3~"},                              83,  83, 163, 147},  // Del
    {{"[E", "OE", "[G"},                   76,   0,   0, 143},  // keypad 5
    {{"[Z"},                               15,  15,   0,   0},  // Shift+Tab, which is its own sequence
    {{"OP", "[P", "[11~", "[[A"},          59,  84, 104,  94},  // F1
    {{"OQ", "[Q", "[12~", "[[B"},          60,  85, 105,  95},  // F2
    {{"OR", "[R", "[13~", "[[C"},          61,  86, 106,  96},  // F3
    {{"OS", "[S", "[14~", "[[D"},          62,  87, 107,  97},  // F4
    {{"[15~", "[[E"},                      63,  88, 108,  98},  // F5
    {{"[17~"},                             64,  89, 109,  99},  // F6
    {{"[18~"},                             65,  90, 110, 100},  // F7
    {{"[19~"},                             66,  91, 111, 101},  // F8
    {{"[20~"},                             67,  92, 112, 102},  // F9
    {{"[21~"},                             68,  93, 113, 103},  // F10
    {{"[23~"},                            133, 135, 139, 137},  // F11
    {{"[24~"},                            134, 136, 140, 138},  // F12
};
// clang-format on

// Alt with a character key: the terminal sends Esc and the character, the PC the key's scan
// code, which runs along each row of the keyboard. Shift and Caps Lock make no difference.
struct AltRow {
    std::string_view characters;
    unsigned char firstScanCode;
};

// clang-format off
constexpr AltRow kAltRows[] = {
    {"1234567890", 120},  // Alt+1 to Alt+0
    {"-=",         130},  // Alt+- and Alt+=
    {"qwertyuiop",  16},  // Alt+Q to Alt+P
    {"[]",          26},  // Alt+[ and Alt+]
    {"asdfghjkl",   30},  // Alt+A to Alt+L
    {";'`",         39},  // Alt+; Alt+' Alt+`
    {"\\",          43},  // Alt+Backslash
    {"zxcvbnm",     44},  // Alt+Z to Alt+M
    {",./",         51},  // Alt+, Alt+. Alt+/
};
// clang-format on

// Esc, a sequence and the modifier parameter it may carry: ";M" before "~", "1;M" before a
// letter; the Linux console's "[[A" forms carry none.
constexpr std::size_t LongestSequence() {
    std::size_t longest = 0;
    for (const ExtendedKey& key : kExtendedKeys) {
        for (const std::string_view& sequence : key.sequences) {  // a copy trips GCC 12
            if (sequence.empty()) {
                continue;
            }
            const std::size_t modifier =
                sequence.starts_with("[[") ? 0 : (sequence.back() == '~' ? 2 : 3);
            longest = std::max(longest, 1 + sequence.size() + modifier);
        }
    }
    return longest;
}
static_assert(LongestSequence() == KeyDecoder::kLongestSequence);

bool IsParameter(char c) {
    return c >= 0x30 && c <= 0x3F;
}
bool IsIntermediate(char c) {
    return c >= 0x20 && c <= 0x2F;
}
bool IsFinal(char c) {
    return c >= 0x40 && c <= 0x7E;
}
bool IsPrintable(char c) {
    return c >= 0x20 && c <= 0x7E;
}

std::string Extended(unsigned char scanCode) {
    return std::string{'\0', static_cast<char>(scanCode)};
}

unsigned char AltScanCode(char c) {
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    for (const AltRow& row : kAltRows) {
        if (const std::size_t at = row.characters.find(lower); at != std::string_view::npos) {
            return static_cast<unsigned char>(row.firstScanCode + at);
        }
    }
    return 0;
}

unsigned char ScanCodeFor(const ExtendedKey& key, int modifier) {
    switch (modifier) {
        case 1:
            return key.plain;
        case 2:
            return key.shift;
        case 3:
            return key.alt;
        case 5:
            return key.ctrl;
        default:
            return 0;  // several modifiers at once
    }
}

unsigned char Lookup(std::string_view sequence, int modifier) {
    for (const ExtendedKey& key : kExtendedKeys) {
        if (std::find(key.sequences.begin(), key.sequences.end(), sequence) !=
            key.sequences.end()) {
            return ScanCodeFor(key, modifier);
        }
    }
    return 0;
}

// xterm's modifier parameter; 1 (none) when left out, -1 when it is not a number.
int ModifierFrom(std::string_view text) {
    int modifier = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return -1;
        }
        modifier = modifier * 10 + (c - '0');
    }
    return text.empty() ? 1 : modifier;
}

// The scan code of "CSI N ~", "CSI N;M ~", "CSI X", "CSI 1;M X" and the same after SS3, where
// older terminals also send "SS3 M X"; 0 for any other sequence.
unsigned char SequenceScanCode(char introducer, std::string_view parameters, char final) {
    const std::size_t semicolon = parameters.find(';');
    const std::string_view number = parameters.substr(0, semicolon);
    std::string_view modifier =
        semicolon == std::string_view::npos ? std::string_view{} : parameters.substr(semicolon + 1);
    std::string sequence(1, introducer);
    if (final == '~') {
        sequence += number;
    } else if (semicolon == std::string_view::npos) {
        modifier = number;
    } else if (number != "1") {
        return 0;
    }
    sequence += final;
    return Lookup(sequence, ModifierFrom(modifier));
}

void AddCharacter(char32_t codePoint, std::deque<std::string>& keys) {
    // Characters beyond ASCII only: a control picture such as ☺ is not typed as its control code.
    if (const auto byte = Cp437FromCodePoint(codePoint); byte && *byte >= 0x80) {
        keys.emplace_back(1, static_cast<char>(*byte));
    }  // characters the code page lacks, and broken ones, are ignored
}

}  // namespace

void KeyDecoder::Feed(std::string_view bytes, std::deque<std::string>& keys) {
    pending_ += bytes;
    std::string_view rest = pending_;
    while (!rest.empty()) {
        const std::size_t taken =
            source_ == Source::kPipe ? DecodePipe(rest, keys) : DecodeTerminal(rest, keys);
        if (taken == 0) {
            break;
        }
        rest.remove_prefix(taken);
    }
    pending_.erase(0, pending_.size() - rest.size());  // once, so a long feed costs linear time
}

void KeyDecoder::Flush(std::deque<std::string>& keys) {
    skipping_ = false;
    if (source_ == Source::kPipe) {
        for (const char byte : pending_) {
            keys.emplace_back(1, byte);  // a cut-off character: its bytes as they came
        }
    } else if (pending_.size() == 1 && pending_[0] == kEsc) {
        keys.emplace_back(1, kEsc);
    } else if (pending_.size() == 2 && pending_[0] == kEsc) {
        keys.push_back(Extended(AltScanCode(pending_[1])));  // Alt+O or Alt+[, no sequence
    }  // a cut-off sequence or character is dropped
    pending_.clear();
}

std::size_t KeyDecoder::DecodeTerminal(std::string_view bytes, std::deque<std::string>& keys) {
    if (skipping_) {
        if (const std::size_t skipped = SkipOverlong(bytes); skipped > 0) {
            return skipped;
        }
    }
    const char first = bytes[0];
    if (first == kEsc) {
        return DecodeEscape(bytes, keys);
    }
    if (static_cast<unsigned char>(first) >= 0x80) {
        char32_t codePoint = 0;
        const std::size_t taken = DecodeUtf8(bytes, codePoint);
        if (taken > 0) {
            AddCharacter(codePoint, keys);
        }
        return taken;
    }
    keys.emplace_back(1, first == '\x7F' ? '\b' : first);  // Backspace sends 127 or 8
    return 1;
}

std::size_t KeyDecoder::DecodePipe(std::string_view bytes, std::deque<std::string>& keys) {
    const char first = bytes[0];
    const bool wasCr = lastWasCr_;
    lastWasCr_ = first == '\r';
    if (static_cast<unsigned char>(first) < 0x80) {
        if (!(first == '\n' && wasCr)) {
            keys.emplace_back(1, first == '\n' ? '\r' : first);
        }
        return 1;
    }
    char32_t codePoint = 0;
    const std::size_t taken = DecodeUtf8(bytes, codePoint);
    if (taken == 1) {
        keys.emplace_back(1, first);  // begins no character: a code page 437 byte
    } else if (taken > 1) {
        AddCharacter(codePoint, keys);
    }
    return taken;
}

std::size_t KeyDecoder::DecodeEscape(std::string_view bytes, std::deque<std::string>& keys) {
    if (bytes.size() < 2) {
        return 0;
    }
    const char next = bytes[1];
    if (next == '[' || next == 'O') {
        return DecodeSequence(bytes, keys);
    }
    if (IsPrintable(next)) {
        keys.push_back(Extended(AltScanCode(next)));
        return 2;
    }
    keys.emplace_back(1, kEsc);  // Esc, then another key
    return 1;
}

std::size_t KeyDecoder::DecodeSequence(std::string_view bytes, std::deque<std::string>& keys) {
    const char introducer = bytes[1];
    if (introducer == '[' && bytes.size() > 2 && bytes[2] == '[') {  // the Linux console's F1 to F5
        if (bytes.size() < 4) {
            return 0;
        }
        if (bytes[3] < 'A' || bytes[3] > 'E') {
            keys.push_back(Extended(0));  // "CSI [": a sequence, and no key's
            return 3;
        }
        keys.push_back(Extended(Lookup(bytes.substr(1, 3), 1)));
        return 4;
    }
    std::size_t i = 2;
    while (i < bytes.size() && i < kLongestSequence && IsParameter(bytes[i])) {
        ++i;
    }
    const std::size_t parametersEnd = i;
    while (i < bytes.size() && i < kLongestSequence && IsIntermediate(bytes[i])) {
        ++i;
    }
    if (i == kLongestSequence) {  // no key's sequence is this long: dropped without waiting
        skipping_ = true;
        return i;
    }
    if (i == bytes.size()) {
        return 0;
    }
    const char final = bytes[i];
    if (!IsFinal(final)) {
        return i;  // broken off by another byte: the sequence so far is dropped
    }
    const bool hasIntermediates = parametersEnd != i;
    keys.push_back(
        Extended(hasIntermediates
                     ? 0
                     : SequenceScanCode(introducer, bytes.substr(2, parametersEnd - 2), final)));
    return i + 1;
}

std::size_t KeyDecoder::SkipOverlong(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size() && (IsParameter(bytes[i]) || IsIntermediate(bytes[i]))) {
        ++i;
    }
    if (i < bytes.size()) {
        skipping_ = false;
        if (IsFinal(bytes[i])) {
            ++i;
        }
    }
    return i;
}

}  // namespace zybra::platform
