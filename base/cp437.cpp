/*
 * Converts between code page 437 bytes and UTF-8 in both directions, and makes UTF-8 from outside
 * fit to show on a terminal. Bytes go out through kUtf8Glyphs, which the compiler works out from
 * kGlyphs; code points come back through a sorted table built from the same kGlyphs at first need,
 * so a change there reaches both directions. The three functions that read whole UTF-8 texts loop
 * over DecodeUtf8, remove the bytes it took, and differ in how they treat broken or cut-off input.
 */
#include "base/cp437.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace zybra {

namespace {

// Indexed by the byte itself, so the order of the entries matters. As char16_t values, none needs
// more than three bytes in UTF-8, which EncodeUtf8 and kMaxGlyphUtf8 rely on.
constexpr std::array<char16_t, 256> kGlyphs{
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 0x00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 0x08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 0x10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 0x18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 0x20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 0x28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 0x30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 0x38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 0x40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 0x48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 0x50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 0x58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 0x60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 0x68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 0x70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 0x78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 0x88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 0x98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 0xA8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 0xB8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 0xC8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 0xD8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // 0xE8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // 0xF8
};

constexpr char32_t kReplacement = 0xFFFD;

// Code points above ASCII sorted, for the reverse look-up.
struct ReverseTable {
    std::array<std::pair<char32_t, unsigned char>, 256> entries{};
    std::size_t size = 0;
};

// Collects bytes 0x01 to 0x1F and 0x7F to 0xFF, 160 entries. Byte 0 stays out because its glyph is
// the same space as that of 0x20.
ReverseTable BuildReverseTable() {
    ReverseTable table;
    for (int byte = 1; byte < 256; ++byte) {
        if (byte >= 0x20 && byte < 0x7F) {
            continue;  // ASCII maps to itself
        }
        table.entries[table.size++] = {kGlyphs[static_cast<std::size_t>(byte)],
                                       static_cast<unsigned char>(byte)};
    }
    // Sorts the filled part only; the unused entries are zero pairs and would otherwise move to
    // the front.
    std::sort(table.entries.begin(),
              table.entries.begin() + static_cast<std::ptrdiff_t>(table.size));
    return table;
}

}  // namespace

char32_t Cp437Glyph(unsigned char byte) {
    return kGlyphs[byte];
}

namespace {

struct Utf8Glyph {
    char bytes[kMaxGlyphUtf8];
    std::uint8_t length;
};

// Has no four-byte form, so `cp` must not exceed 0xFFFF. U+263A gives E2 98 BA: 0xE0 | 0x02, 0x80
// | 0x18, 0x80 | 0x3A. Bytes past the length are zero.
constexpr Utf8Glyph EncodeUtf8(char32_t cp) {
    if (cp < 0x80) {
        return {{static_cast<char>(cp), 0, 0}, 1};
    }
    if (cp < 0x800) {
        return {{static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F)), 0}, 2};
    }
    return {{static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
             static_cast<char>(0x80 | (cp & 0x3F))},
            3};
}

// The UTF-8 of every glyph, made when the program is compiled.
constexpr std::array<Utf8Glyph, 256> kUtf8Glyphs = [] {
    std::array<Utf8Glyph, 256> table{};
    for (std::size_t byte = 0; byte < 256; ++byte) {
        table[byte] = EncodeUtf8(kGlyphs[byte]);
    }
    return table;
}();

}  // namespace

void AppendGlyphUtf8(std::string& out, unsigned char byte) {
    const Utf8Glyph& glyph = kUtf8Glyphs[byte];
    out.append(glyph.bytes, glyph.length);
}

char* PutGlyphUtf8(char* out, unsigned char byte) {
    const Utf8Glyph& glyph = kUtf8Glyphs[byte];
    // The next put overwrites the zeros past a short glyph, so even a one-byte glyph at the end of
    // a buffer needs room for three.
    std::memcpy(out, glyph.bytes, kMaxGlyphUtf8);  // all three: one fixed-size copy
    return out + glyph.length;
}

std::string Cp437ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 3);
    for (const char c : text) {
        AppendGlyphUtf8(out, static_cast<unsigned char>(c));
    }
    return out;
}

// Two code points can give the same byte: U+0001 gives 1 by the ASCII branch, U+263A gives 1 by
// the table.
std::optional<unsigned char> Cp437FromCodePoint(char32_t codePoint) {
    if (codePoint < 0x80) {  // ASCII, control codes included, is itself
        return static_cast<unsigned char>(codePoint);
    }
    static const ReverseTable table = BuildReverseTable();
    const auto* begin = table.entries.begin();
    const auto* end = begin + table.size;
    // Pairs compare by code point, then by byte, and 0 is the lowest byte. The search so lands on
    // the entry for this code point or, when there is none, on the next higher one, hence the
    // equality test.
    const auto* it = std::lower_bound(begin, end, std::pair<char32_t, unsigned char>{codePoint, 0});
    if (it != end && it->first == codePoint) {
        return it->second;
    }
    return std::nullopt;
}

// A return of 0 leaves `codePoint` untouched, and the caller must deal with the rest itself: a
// loop that only removes the taken bytes would never end.
std::size_t DecodeUtf8(std::string_view text, char32_t& codePoint) {
    if (text.empty()) {
        return 0;
    }
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    // Leads 0x80 to 0xC1 and 0xF5 to 0xFF fall to the last branch: continuation bytes, starts of
    // overlong forms, and bytes past the range of Unicode.
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
        codePoint = kReplacement;
        return 1;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= text.size()) {
            return 0;  // may still be completed
        }
        const auto next = static_cast<unsigned char>(text[i]);
        // Only the lead is taken, so the byte that broke the sequence is decoded afresh: E2 41
        // yields U+FFFD, then 'A'.
        if ((next & 0xC0) != 0x80) {
            codePoint = kReplacement;
            return 1;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    // E0 80 AF would spell '/' in three bytes: its 0x2F lies below the minimum 0x800. ED A0 80
    // gives the surrogate 0xD800, which is no character.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        codePoint = kReplacement;
        return 1;
    }
    codePoint = cp;
    return length;
}

namespace {

constexpr std::string_view kNulStandIn = "\u2400";
constexpr std::string_view kReplacementUtf8 = "\uFFFD";

}  // namespace

std::string VisibleUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t cp = 0;
        std::size_t taken = DecodeUtf8(text, cp);
        if (taken == 0) {  // cut off at the end: one character that is not whole
            cp = kReplacement;
            taken = text.size();
        }
        // Tested before the other controls because the glyph of byte 0 is a space, which would
        // hide the NUL.
        if (cp == 0) {
            out += kNulStandIn;
        } else if (cp < 0x20 || cp == 0x7F) {
            AppendGlyphUtf8(out, static_cast<unsigned char>(cp));
        } else if ((cp >= 0x80 && cp <= 0x9F) || cp == kReplacement) {
            out += kReplacementUtf8;
        } else {
            out += text.substr(0, taken);
        }
        text.remove_prefix(taken);
    }
    return out;
}

std::string Utf8ToCp437(std::string_view text, char missing) {
    std::string out;
    while (!text.empty()) {
        char32_t cp = 0;
        std::size_t taken = DecodeUtf8(text, cp);
        if (taken == 0) {  // cut off at the end
            cp = kReplacement;
            taken = text.size();
        }
        // U+FFFD has no byte in the code page, so broken and cut-off input ends as `missing` too.
        const auto byte = Cp437FromCodePoint(cp);
        out += byte ? static_cast<char>(*byte) : missing;
        text.remove_prefix(taken);
    }
    return out;
}

std::string Utf8OrCp437ToCp437(std::string_view bytes, char missing) {
    std::string out;
    while (!bytes.empty()) {
        char32_t cp = 0;
        const std::size_t taken = DecodeUtf8(bytes, cp);
        if (taken == 0) {  // cut off at the end: its bytes as they came
            out += bytes;
            break;
        }
        // A byte from 0x80 up that is taken alone is broken input, while a real U+FFFD takes three
        // bytes. So a lone 0x84 stays 0x84, and C3 A4 (U+00E4) becomes 0x84 as well.
        if (taken == 1 && static_cast<unsigned char>(bytes[0]) >= 0x80) {
            out += bytes[0];  // begins no character
        } else {
            const auto byte = Cp437FromCodePoint(cp);
            out += byte ? static_cast<char>(*byte) : missing;
        }
        bytes.remove_prefix(taken);
    }
    return out;
}

}  // namespace zybra
