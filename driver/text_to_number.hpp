// Text to number as BASIC's VAL reads it: decimal with exponent, or &H, &O, &B radix forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zybra::driver {

// Never fails: a text that is not a number gives 0.
long double TextToNumber(std::string_view text);

// Rounds half to even; empty when the result lies outside -32768..32767.
std::optional<std::int16_t> RoundToInt16(long double value);

}  // namespace zybra::driver
