// TextToNumber never fails, and agrees with strtold on plain decimal texts; the year rounding
// agrees with rounding half to even.
#include <cmath>
#include <cstdlib>
#include <string>

#include "driver/text_to_number.hpp"
#include "fuzz_input.hpp"

namespace {

// Digits with at most one point, an optional sign, at most 15 significant digits.
bool PlainDecimal(const std::string& text) {
    std::size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    int digits = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        if (text[i] == '.' && !point) {
            point = true;
        } else if (text[i] >= '0' && text[i] <= '9') {
            ++digits;
        } else {
            return false;
        }
    }
    return digits > 0 && digits <= 15;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const long double value = zybra::driver::TextToNumber(text);
    if (PlainDecimal(text)) {
        const long double reference = std::strtold(text.c_str(), nullptr);
        const long double scale = std::fabs(reference) > 1 ? std::fabs(reference) : 1;
        FUZZ_CHECK(std::fabs(value - reference) <= scale * 1e-17L);
    }
    const auto rounded = zybra::driver::RoundToInt16(value);
    const long double reference = std::nearbyint(value);  // the default mode rounds half to even
    const bool inRange = reference >= -32768.0L && reference <= 32767.0L;
    FUZZ_CHECK(rounded.has_value() == inRange);
    if (rounded) {
        FUZZ_CHECK(static_cast<long double>(*rounded) == reference);
    }
    return 0;
}
