// The paper a rendered page is drawn on: Letter or A4, chosen from the setting, else the
// system's default paper.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zybra::render {

enum class Paper { kLetter, kA4 };

struct PaperSize {
    double width, height;  // inches
};
PaperSize SizeOf(Paper paper);
// The paper's PWG 5101.1 media name ("iso_a4_210x297mm"), for the raster's header.
std::string_view PwgMediaName(Paper paper);

// "letter" or "a4", in any case.
std::optional<Paper> PaperNamed(const std::string& name);

// ZYBRA_PAPER (letter, a4), else the system's default paper (libpaper), else Letter.
Paper DefaultPaper();

}  // namespace zybra::render
