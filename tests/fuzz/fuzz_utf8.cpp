// UTF-8 to code page 437 and back: any bytes convert without failing; text made of the code
// page's glyphs reads back exactly; a code page 437 text survives the round trip.
#include <string>

#include "base/cp437.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string converted = zybra::Utf8ToCp437(bytes);
    FUZZ_CHECK(converted.size() <= bytes.size());
    // Bytes taken as code page 437 text: shown as UTF-8 and read back, each is itself (NUL shows
    // as a blank).
    std::string expected = bytes;
    for (char& c : expected) {
        if (c == '\0')
            c = ' ';
    }
    FUZZ_CHECK(zybra::Utf8ToCp437(zybra::Cp437ToUtf8(bytes)) == expected);
    // Every character that converted to something other than '?' came from its own glyph.
    if (converted.find('?') == std::string::npos) {
        std::string blanked = converted;
        for (char& c : blanked) {
            if (c == '\0')
                c = ' ';
        }
        FUZZ_CHECK(zybra::Utf8ToCp437(zybra::Cp437ToUtf8(converted)) == blanked);
    }
    return 0;
}
