// Draws a printed page as a LaserJet prints it, through cairo, with as few operations as the page
// allows: the box-drawing characters as the straight lines they join into, stroked as one path;
// the text as one run of glyphs a line, in the monospaced font.
#pragma once

#include <cairo.h>

#include "render/mono_font.hpp"
#include "render/paper.hpp"
#include "render/pcl_interpreter.hpp"

namespace zybra::render {

// Draws one page, black on the context's ground, with the context's user unit one inch on the
// paper. The page is laid out for Letter: on other paper it is scaled down just enough to fit
// whole and stands centred on the sheet.
void DrawPage(cairo_t* cr, const PrintedPage& page, Paper paper, const MonoFont& font);

}  // namespace zybra::render
