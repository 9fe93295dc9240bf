// The PCL renderer. A stream of text and escape sequences (any PCL command in the general syntax,
// combined forms and binary data included) prints exactly its text and never a byte of an escape
// sequence, up to the page after the last one a stream may have. Raw bytes are interpreted and
// drawn without a drawing error, whatever values their commands carry.
#include <cairo.h>

#include <string>

#include "fuzz_input.hpp"
#include "render/page_drawing.hpp"
#include "render/pcl_interpreter.hpp"

namespace {

std::string Value(zybra::fuzz::Input& input, bool whole) {
    std::string value;
    switch (input.Below(4)) {
        case 0:
            return value;  // no value
        case 1:
            value += input.Below(2) == 0 ? '-' : '+';
            break;
        default:
            break;
    }
    value += std::to_string(input.Below(whole ? 12 : 400));
    if (!whole && input.Below(3) == 0) {
        value += "." + std::to_string(input.Below(100));
    }
    return value;
}

// ESC, a parameterized character, maybe a group, and value-parameter pairs; a W (or &p X) is
// followed by its count of data bytes.
std::string EscapeSequence(zybra::fuzz::Input& input) {
    std::string sequence = "\x1B";
    if (input.Below(4) == 0) {
        sequence += static_cast<char>(0x30 + input.Below(0x4F));  // a two-character command
        return sequence;
    }
    const char parameterized = static_cast<char>(0x21 + input.Below(15));
    sequence += parameterized;
    char group = 0;
    if (input.Below(4) != 0) {
        group = static_cast<char>(0x60 + input.Below(31));
        sequence += group;
    }
    bool first = true;
    for (unsigned pairs = 1 + input.Below(4); pairs > 0; --pairs, first = false) {
        const bool last = pairs == 1;
        char parameter = static_cast<char>((last ? 0x40 : 0x60) + input.Below(31));
        const char upper = static_cast<char>(last ? parameter : parameter - 0x20);
        const bool data = upper == 'W' || (parameterized == '&' && group == 'p' && upper == 'X');
        std::string value = Value(input, data);
        if (first && group == 0 && value.empty()) {
            value = "0";  // else a lower-case parameter would read as the group
        }
        sequence += value;
        sequence += parameter;
        if (data) {
            const long count = value.empty() ? 0 : std::strtol(value.c_str(), nullptr, 10);
            for (long i = 0; i < count; ++i) {
                sequence += static_cast<char>(input.Byte());  // never text, whatever it holds
            }
        }
    }
    return sequence;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string raw(reinterpret_cast<const char*>(data), size);
    const auto rawPages = zybra::render::InterpretPcl(raw);
    if (!rawPages.empty()) {  // drawn on a small surface, to reach the drawing of every code
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 16, 16);
        cairo_t* cr = cairo_create(surface);
        static const zybra::render::MonoFont font;
        cairo_scale(cr, 150, 150);  // the PNG resolution
        zybra::render::DrawPage(cr, rawPages.front(), zybra::render::Paper::kLetter, font);
        FUZZ_CHECK(cairo_status(cr) == CAIRO_STATUS_SUCCESS);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }

    zybra::fuzz::Input input(data, size);
    std::string stream;
    std::string text;  // what must print
    while (!input.Empty()) {
        if (input.Below(2) == 0) {
            stream += EscapeSequence(input);
        } else {
            const auto c = static_cast<char>(input.Byte());
            if (c == '\x1B')
                continue;
            stream += c;
            if (static_cast<unsigned char>(c) > 0x20)
                text += c;  // blanks and control codes print nothing
        }
    }
    std::string printed;
    const auto pages = zybra::render::InterpretPcl(stream);
    for (const auto& page : pages) {
        for (const auto& cell : page.cells) {
            FUZZ_CHECK(cell.left < zybra::render::kLetterWidth);  // past the right edge: dropped
            printed += static_cast<char>(cell.code);
        }
    }
    FUZZ_CHECK(pages.size() <= zybra::render::kMaxPages + 1);
    // What prints is the text in its order, less what fell past the right edge (and, past the
    // page bound or a page's character bound, less what comes after it).
    std::size_t next = 0;
    for (const char c : printed) {
        next = text.find(c, next);
        FUZZ_CHECK(next != std::string::npos);
        ++next;
    }
    return 0;
}
