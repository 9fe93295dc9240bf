// The line input of the year prompt.
#pragma once

#include <string>
#include <string_view>

#include "driver/dialogue_io.hpp"

namespace zybra::driver {

constexpr std::size_t kInputLineLimit = 255;

// Writes the prompt, lets the user type a line and returns its first field.
std::string ReadInputField(DialogueIO& io, std::string_view prompt);

// The first field of a typed line: a quoted text, or the text up to the first comma.
std::string FirstField(std::string_view line);

}  // namespace zybra::driver
