// The monospaced font the page's text is set in, DejaVu Sans Mono. The font file that fontconfig
// found when the program was built is opened directly through FreeType; fontconfig is asked at
// run time only when that file is missing or is no font, since its set-up costs more than
// drawing the whole page.
#pragma once

#include <cairo.h>

#include <array>
#include <string>

namespace zybra::render {

// DejaVu Sans Mono's advance, in em: the font is scaled so that it fills the character cell.
inline constexpr double kMonoAdvance = 0.6021;

class MonoFont {
  public:
    // The font file found when the program was built.
    MonoFont();
    // `file`, else the font fontconfig finds. Throws a RenderError when there is none.
    explicit MonoFont(const std::string& file);
    ~MonoFont();
    MonoFont(const MonoFont&) = delete;
    MonoFont& operator=(const MonoFont&) = delete;

    cairo_font_face_t* Face() const { return face_; }
    // The font's glyph for a code page 437 byte; 0, the font's missing glyph, where it has none.
    unsigned long GlyphOf(unsigned char code) const { return glyphs_[code]; }

  private:
    cairo_font_face_t* face_ = nullptr;
    std::array<unsigned long, 256> glyphs_{};
};

}  // namespace zybra::render
