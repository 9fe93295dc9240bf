// Draws a printed page as a LaserJet prints it, through cairo, with as few operations as the page
// allows: the box-drawing characters as the straight lines they join into, stroked as one path;
// the text as one run of glyphs a line, in the monospaced font.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <memory>

#include "render/mono_font.hpp"
#include "render/paper.hpp"
#include "render/pcl_interpreter.hpp"

namespace zybra::render {

// Draws one page, black on the context's ground, with the context's user unit one inch on the
// paper. The page is laid out for Letter: on other paper it is scaled down just enough to fit
// whole and stands centred on the sheet.
void DrawPage(cairo_t* cr, const PrintedPage& page, Paper paper, const MonoFont& font);

// A drawing error leaves the context unusable and the page unfinished: a RenderError naming page
// `number`, so that the render fails whole.
void CheckDrawn(cairo_t* cr, std::size_t number);

struct RasterResolution {
    int x, y;  // dots per inch
};

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

// How a picture's glyphs are hinted: lightly, as fontconfig's usual configuration has them on
// screen, or not at all, as a printer's raster takes them.
enum class Hinting { kNone, kSlight };

// Page `number`'s ink as coverage (alpha) on a picture of `width` x `height` pixels of one byte
// each, at `resolution`: a pixel's grey is white less its coverage (GreyRow), the same levels as
// black drawn on white, in a quarter of the memory. Throws a RenderError when cairo cannot draw.
Surface DrawCoverage(const PrintedPage& page, Paper paper, const MonoFont& font, int width,
                     int height, RasterResolution resolution, Hinting hinting, std::size_t number);

// A coverage picture of `width` x `height` pixels, clear: a band of a page's rows.
Surface NewCoverage(int width, int height);

// Page `number`'s coverage picture, as DrawCoverage would draw it, kept as cairo's record of the
// drawing (its lines and glyphs placed in the picture's pixels), from which any band of rows is
// drawn: a page at 1200 dpi in a few megabytes. Throws a RenderError when cairo cannot draw.
class RecordedCoverage {
  public:
    RecordedCoverage(const PrintedPage& page, Paper paper, const MonoFont& font, int width,
                     int height, RasterResolution resolution, Hinting hinting, std::size_t number);

    // Fills `band` with the picture's rows from row `top` on, as many as it holds (rows past the
    // picture's end clear): the very pixels the whole picture has there.
    void DrawBand(cairo_surface_t* band, int top) const;

  private:
    Surface recording_;
    std::size_t number_;  // the page's, for a report
};

// Row `y` of a coverage picture as grey levels, one byte a pixel, into `grey`.
void GreyRow(cairo_surface_t* coverage, int y, unsigned char* grey);

}  // namespace zybra::render
