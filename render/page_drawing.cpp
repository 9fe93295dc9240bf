#include "render/page_drawing.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "render/box_lines.hpp"
#include "render/output_files.hpp"

namespace zybra::render {

namespace {

// Block elements as filled parts of the cell: x0, y0, x1, y1 as fractions, and the grey.
struct BlockGlyph {
    unsigned char code;
    double x0, y0, x1, y1, ink;
};

// clang-format off
constexpr BlockGlyph kBlockGlyphs[] = {
    {0xB0, 0, 0,   1,   1,   0.25},  // ░ light shade
    {0xB1, 0, 0,   1,   1,   0.5},   // ▒ medium shade
    {0xB2, 0, 0,   1,   1,   0.75},  // ▓ dark shade
    {0xDB, 0, 0,   1,   1,   1},     // █ full block
    {0xDC, 0, 0.5, 1,   1,   1},     // ▄ lower half
    {0xDD, 0, 0,   0.5, 1,   1},     // ▌ left half
    {0xDE, 0.5, 0, 1,   1,   1},     // ▐ right half
    {0xDF, 0, 0,   1,   0.5, 1},     // ▀ upper half
};
// clang-format on

constexpr double kLineWidth = 0.6 / 72;  // inches
constexpr double kTextHeight = 0.82;     // the em, in lines of the VMI

const BlockGlyph* FindBlock(unsigned char code) {
    for (const BlockGlyph& glyph : kBlockGlyphs) {
        if (glyph.code == code)
            return &glyph;
    }
    return nullptr;
}

// One path for all the lines: where they meet, the ink is laid once.
void DrawLines(cairo_t* cr, const std::vector<LineSegment>& lines) {
    cairo_set_line_width(cr, kLineWidth);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
    for (const LineSegment& line : lines) {
        cairo_move_to(cr, line.x0, line.y0);
        cairo_line_to(cr, line.x1, line.y1);
    }
    cairo_stroke(cr);
}

void DrawBlock(cairo_t* cr, const PrintedCell& cell, const BlockGlyph& block) {
    const double top = cell.baseline - 0.7 * cell.height;
    cairo_save(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, block.ink);
    cairo_rectangle(cr, cell.left + block.x0 * cell.width, top + block.y0 * cell.height,
                    (block.x1 - block.x0) * cell.width, (block.y1 - block.y0) * cell.height);
    cairo_fill(cr);
    cairo_restore(cr);
}

// The characters that are text, by line (and by size, should a line change pitch), left to
// right; a character printed again on itself once.
std::vector<const PrintedCell*> TextByLine(const PrintedPage& page) {
    std::vector<const PrintedCell*> text;
    for (const PrintedCell& cell : page.cells) {
        if (!IsBoxDrawing(cell.code) && FindBlock(cell.code) == nullptr) {
            text.push_back(&cell);
        }
    }
    const auto key = [](const PrintedCell* cell) {
        return std::tie(cell->height, cell->width, cell->baseline, cell->left, cell->code);
    };
    std::sort(text.begin(), text.end(), [&](auto* a, auto* b) { return key(a) < key(b); });
    text.erase(
        std::unique(text.begin(), text.end(), [&](auto* a, auto* b) { return key(a) == key(b); }),
        text.end());
    return text;
}

bool SameLine(const PrintedCell& a, const PrintedCell& b) {
    return a.baseline == b.baseline && a.width == b.width && a.height == b.height;
}

// A glyph with its origin on the grid of 1/256 of a device unit that cairo keeps a current point
// on: placed there, a glyph that lies exactly half-way between two pixels goes to the pixel it
// goes to when drawn from a current point, however the arithmetic before rounded.
cairo_glyph_t GlyphAt(cairo_t* cr, unsigned long index, double x, double y) {
    constexpr double kGrid = 256;
    cairo_user_to_device(cr, &x, &y);
    x = std::round(x * kGrid) / kGrid;
    y = std::round(y * kGrid) / kGrid;
    cairo_device_to_user(cr, &x, &y);
    return {index, x, y};
}

// One run of glyphs for each line of text, the font scaled so that a glyph fills its cell.
void DrawText(cairo_t* cr, const PrintedPage& page, const MonoFont& font) {
    const std::vector<const PrintedCell*> text = TextByLine(page);
    cairo_set_font_face(cr, font.Face());
    std::vector<cairo_glyph_t> run;
    for (std::size_t i = 0; i < text.size();) {
        const PrintedCell& first = *text[i];
        cairo_matrix_t scale;
        cairo_matrix_init_scale(&scale, first.width / kMonoAdvance, kTextHeight * first.height);
        cairo_set_font_matrix(cr, &scale);
        run.clear();
        for (; i < text.size() && SameLine(*text[i], first); ++i) {
            run.push_back(
                GlyphAt(cr, font.GlyphOf(text[i]->code), text[i]->left, text[i]->baseline));
        }
        cairo_show_glyphs(cr, run.data(), static_cast<int>(run.size()));
    }
}

}  // namespace

void DrawPage(cairo_t* cr, const PrintedPage& page, Paper paper, const MonoFont& font) {
    const PaperSize size = SizeOf(paper);
    const double scale = std::min({1.0, size.width / kLetterWidth, size.height / kLetterHeight});
    cairo_save(cr);
    // The fitted page stands in the middle of the sheet: on A4 the room left below a Letter page
    // is shared out above and below it.
    cairo_translate(cr, (size.width - scale * kLetterWidth) / 2,
                    (size.height - scale * kLetterHeight) / 2);
    cairo_scale(cr, scale, scale);
    cairo_set_source_rgb(cr, 0, 0, 0);
    DrawLines(cr, BoxLines(page));
    for (const PrintedCell& cell : page.cells) {
        if (const BlockGlyph* block = FindBlock(cell.code)) {
            DrawBlock(cr, cell, *block);
        }
    }
    DrawText(cr, page, font);
    cairo_restore(cr);
}

void CheckDrawn(cairo_t* cr, std::size_t number) {
    if (const cairo_status_t status = cairo_status(cr); status != CAIRO_STATUS_SUCCESS) {
        throw RenderError("cannot draw page " + std::to_string(number) + ": " +
                          cairo_status_to_string(status));
    }
}

namespace {

// Draws the page's ink onto `target` at `resolution`.
void DrawInk(cairo_surface_t* target, const PrintedPage& page, Paper paper, const MonoFont& font,
             RasterResolution resolution, Hinting hinting, std::size_t number) {
    const std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(target),
                                                                cairo_destroy);
    cairo_scale(cr.get(), resolution.x, resolution.y);
    if (hinting == Hinting::kSlight) {
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
        cairo_set_font_options(cr.get(), options);
        cairo_font_options_destroy(options);
    }
    DrawPage(cr.get(), page, paper, font);
    CheckDrawn(cr.get(), number);
}

}  // namespace

Surface NewCoverage(int width, int height) {
    return {cairo_image_surface_create(CAIRO_FORMAT_A8, width, height), cairo_surface_destroy};
}

RecordedCoverage::RecordedCoverage(const PrintedPage& page, Paper paper, const MonoFont& font,
                                   int width, int height, RasterResolution resolution,
                                   Hinting hinting, std::size_t number)
    : recording_(nullptr, cairo_surface_destroy), number_(number) {
    const cairo_rectangle_t extents{0, 0, static_cast<double>(width), static_cast<double>(height)};
    recording_.reset(cairo_recording_surface_create(CAIRO_CONTENT_ALPHA, &extents));
    DrawInk(recording_.get(), page, paper, font, resolution, hinting, number);
}

// The record holds the glyphs' places and the lines' edges in the picture's pixels, and a band
// replays it moved by whole rows, which moves nothing within a pixel. Drawing the page again for
// each band, translated, would not do: the glyph places then come out of other arithmetic, and a
// glyph that lies half-way between two rows can go to the other (seen at 300 dpi in bands of 7
// rows, a line of text a row higher).
void RecordedCoverage::DrawBand(cairo_surface_t* band, int top) const {
    const std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(band), cairo_destroy);
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);  // what the band held goes
    cairo_set_source_surface(cr.get(), recording_.get(), 0, -top);
    cairo_paint(cr.get());
    CheckDrawn(cr.get(), number_);
    cairo_surface_flush(band);
}

Surface DrawCoverage(const PrintedPage& page, Paper paper, const MonoFont& font, int width,
                     int height, RasterResolution resolution, Hinting hinting, std::size_t number) {
    Surface surface = NewCoverage(width, height);
    DrawInk(surface.get(), page, paper, font, resolution, hinting, number);
    cairo_surface_flush(surface.get());
    return surface;
}

void GreyRow(cairo_surface_t* coverage, int y, unsigned char* grey) {
    const int width = cairo_image_surface_get_width(coverage);
    const unsigned char* alpha =
        cairo_image_surface_get_data(coverage) +
        static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(coverage);
    for (int x = 0; x < width; ++x) {
        grey[x] = static_cast<unsigned char>(255 - alpha[x]);
    }
}

}  // namespace zybra::render
