// Draws a printed page as a LaserJet prints it, through cairo: text in a monospaced font found
// through fontconfig, the box-drawing characters as vector lines that join exactly from cell to
// cell.
#pragma once

#include <cairo.h>

#include "render/paper.hpp"
#include "render/pcl_interpreter.hpp"

namespace zybra {

// Draws one page, black on the context's ground, with the context's user unit one inch on the
// paper. The page is laid out for Letter: on other paper it is placed as a Letter printer places
// it and scaled down just enough to fit whole.
void DrawPage(cairo_t* cr, const PrintedPage& page, Paper paper);

}  // namespace zybra
