#include "platform/key_decoder.hpp"

#include <utility>

#include "base/cp437.hpp"

namespace zybra {

namespace {

constexpr char kEsc = '\x1B';

// Escape sequences of xterm, VT220 and the Linux console, written without the Esc and with any
// modifier parameter taken out; the PC scan code of each key.
constexpr std::pair<std::string_view, unsigned char> kSequences[] = {
    {"[A", 72},    {"OA", 72},                              // Up
    {"[B", 80},    {"OB", 80},                              // Down
    {"[C", 77},    {"OC", 77},                              // Right
    {"[D", 75},    {"OD", 75},                              // Left
    {"[H", 71},    {"OH", 71},  {"[1~", 71},  {"[7~", 71},  // Home
    {"[F", 79},    {"OF", 79},  {"[4~", 79},  {"[8~", 79},  // End
    {"[5~", 73},                                            // PgUp
    {"[6~", 81},                                            // PgDn
    {"[2~", 82},                                            // Ins
    {"[3~", 83},                                            // Del
    {"OP", 59},    {"[P", 59},  {"[11~", 59}, {"[[A", 59},  // F1
    {"OQ", 60},    {"[Q", 60},  {"[12~", 60}, {"[[B", 60},  // F2
    {"OR", 61},    {"[R", 61},  {"[13~", 61}, {"[[C", 61},  // F3
    {"OS", 62},    {"[S", 62},  {"[14~", 62}, {"[[D", 62},  // F4
    {"[15~", 63},  {"[[E", 63},                             // F5
    {"[17~", 64},                                           // F6
    {"[18~", 65},                                           // F7
    {"[19~", 66},                                           // F8
    {"[20~", 67},                                           // F9
    {"[21~", 68},                                           // F10
    {"[23~", 133},                                          // F11
    {"[24~", 134},                                          // F12
};

bool IsParameter(char c) {
    return c >= 0x30 && c <= 0x3F;
}
bool IsIntermediate(char c) {
    return c >= 0x20 && c <= 0x2F;
}
bool IsFinal(char c) {
    return c >= 0x40 && c <= 0x7E;
}

// "[1;5A" becomes "[A", "[5;2~" becomes "[5~": the modifier is dropped, the key kept.
std::string Normalise(char introducer, std::string_view parameters, char final) {
    std::string_view first = parameters.substr(0, parameters.find(';'));
    if (final != '~' && first == "1") {
        first = {};
    }
    std::string key(1, introducer);
    key += first;
    key += final;
    return key;
}

void EmitExtended(std::deque<std::string>& keys, const std::string& normalised) {
    for (const auto& [sequence, scanCode] : kSequences) {
        if (normalised == sequence) {
            keys.push_back(std::string{'\0', static_cast<char>(scanCode)});
            return;
        }
    }
    // unknown: consumed whole and dropped
}

}  // namespace

void KeyDecoder::Feed(std::string_view bytes, std::deque<std::string>& keys) {
    pending_ += bytes;
    while (!pending_.empty() && DecodeFront(keys)) {
    }
}

void KeyDecoder::Flush(std::deque<std::string>& keys) {
    if (pending_.empty()) {
        return;
    }
    if (pending_[0] == kEsc && pending_.size() == 1) {
        keys.emplace_back(1, kEsc);
    }
    pending_.clear();  // a cut-off sequence or character is dropped
}

bool KeyDecoder::DecodeFront(std::deque<std::string>& keys) {
    const char first = pending_[0];
    if (first == kEsc) {
        return DecodeEscape(keys);
    }
    if (static_cast<unsigned char>(first) >= 0x80) {
        char32_t codePoint = 0;
        const std::size_t taken = DecodeUtf8(pending_, codePoint);
        if (taken == 0) {
            return false;
        }
        if (const auto byte = Cp437FromCodePoint(codePoint); byte && *byte >= 0x80) {
            keys.emplace_back(1, static_cast<char>(*byte));
        }  // characters the code page lacks are ignored
        pending_.erase(0, taken);
        return true;
    }
    keys.emplace_back(1, first == '\x7F' ? '\b' : first);  // Backspace sends 127 or 8
    pending_.erase(0, 1);
    return true;
}

bool KeyDecoder::DecodeEscape(std::deque<std::string>& keys) {
    if (pending_.size() < 2) {
        return false;
    }
    const char introducer = pending_[1];
    if (introducer != '[' && introducer != 'O') {
        keys.emplace_back(1, kEsc);  // a lone Esc followed by another key
        pending_.erase(0, 1);
        return true;
    }
    std::size_t i = 2;
    if (introducer == '[' && i < pending_.size() && pending_[i] == '[') {
        ++i;  // the Linux console's "ESC [ [ A" function keys
        if (i >= pending_.size()) {
            return false;
        }
        const char final = pending_[i];
        if (final >= 'A' && final <= 'E') {
            EmitExtended(keys, std::string("[[") + final);
            pending_.erase(0, i + 1);
        } else {
            pending_.erase(0, i);  // not a sequence after all: drop what was read
        }
        return true;
    }
    const std::size_t parametersStart = i;
    while (i < pending_.size() && IsParameter(pending_[i])) {
        ++i;
    }
    const std::size_t parametersEnd = i;
    while (i < pending_.size() && IsIntermediate(pending_[i])) {
        ++i;
    }
    if (i >= pending_.size()) {
        return false;
    }
    const char final = pending_[i];
    if (!IsFinal(final)) {
        pending_.erase(0, i);  // broken off by a control code: drop the sequence so far
        return true;
    }
    if (parametersEnd == i) {  // no intermediates
        EmitExtended(keys, Normalise(introducer,
                                     std::string_view(pending_).substr(
                                         parametersStart, parametersEnd - parametersStart),
                                     final));
    }
    pending_.erase(0, i + 1);
    return true;
}

}  // namespace zybra
