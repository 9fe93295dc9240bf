#include "render/page_drawing.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "base/cp437.hpp"

namespace zybra {

namespace {

// The arms of a box-drawing character: 0 none, 1 single line, 2 double line.
struct Arms {
    std::uint8_t up, down, left, right;
};

struct BoxGlyph {
    unsigned char code;
    Arms arms;
};

constexpr BoxGlyph kBoxGlyphs[] = {
    {0xB3, {1, 1, 0, 0}}, {0xB4, {1, 1, 1, 0}}, {0xB5, {1, 1, 2, 0}}, {0xB6, {2, 2, 1, 0}},
    {0xB7, {0, 2, 1, 0}}, {0xB8, {0, 1, 2, 0}}, {0xB9, {2, 2, 2, 0}}, {0xBA, {2, 2, 0, 0}},
    {0xBB, {0, 2, 2, 0}}, {0xBC, {2, 0, 2, 0}}, {0xBD, {2, 0, 1, 0}}, {0xBE, {1, 0, 2, 0}},
    {0xBF, {0, 1, 1, 0}}, {0xC0, {1, 0, 0, 1}}, {0xC1, {1, 0, 1, 1}}, {0xC2, {0, 1, 1, 1}},
    {0xC3, {1, 1, 0, 1}}, {0xC4, {0, 0, 1, 1}}, {0xC5, {1, 1, 1, 1}}, {0xC6, {1, 1, 0, 2}},
    {0xC7, {2, 2, 0, 1}}, {0xC8, {2, 0, 0, 2}}, {0xC9, {0, 2, 0, 2}}, {0xCA, {2, 0, 2, 2}},
    {0xCB, {0, 2, 2, 2}}, {0xCC, {2, 2, 0, 2}}, {0xCD, {0, 0, 2, 2}}, {0xCE, {2, 2, 2, 2}},
    {0xCF, {1, 0, 2, 2}}, {0xD0, {2, 0, 1, 1}}, {0xD1, {0, 1, 2, 2}}, {0xD2, {0, 2, 1, 1}},
    {0xD3, {2, 0, 0, 1}}, {0xD4, {1, 0, 0, 2}}, {0xD5, {0, 1, 0, 2}}, {0xD6, {0, 2, 0, 1}},
    {0xD7, {2, 2, 1, 1}}, {0xD8, {1, 1, 2, 2}}, {0xD9, {1, 0, 1, 0}}, {0xDA, {0, 1, 0, 1}},
};

// Block elements as filled parts of the cell: x0, y0, x1, y1 as fractions, and the grey.
struct BlockGlyph {
    unsigned char code;
    double x0, y0, x1, y1, ink;
};

constexpr BlockGlyph kBlockGlyphs[] = {
    {0xB0, 0, 0, 1, 1, 0.25}, {0xB1, 0, 0, 1, 1, 0.5}, {0xB2, 0, 0, 1, 1, 0.75},
    {0xDB, 0, 0, 1, 1, 1},    {0xDC, 0, 0.5, 1, 1, 1}, {0xDD, 0, 0, 0.5, 1, 1},
    {0xDE, 0.5, 0, 1, 1, 1},  {0xDF, 0, 0, 1, 0.5, 1},
};

constexpr double kLineWidth = 0.6 / 72;     // inches
constexpr double kDoubleOffset = 0.8 / 72;  // each line of a double line from the middle
constexpr double kMonoAdvance = 0.6021;     // DejaVu Sans Mono's advance, in em
constexpr double kTextHeight = 0.82;        // the em, in lines of the VMI

// The cell box of a printed character: above the baseline 0.7 of the line, below it 0.3.
struct CellBox {
    double left, top, right, bottom, cx, cy;
};

CellBox BoxOf(const PrintedCell& cell) {
    const double top = cell.baseline - 0.7 * cell.height;
    const double bottom = cell.baseline + 0.3 * cell.height;
    return {cell.left,         top, cell.left + cell.width, bottom, cell.left + cell.width / 2,
            (top + bottom) / 2};
}

void Line(cairo_t* cr, double x0, double y0, double x1, double y1) {
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
}

// Where a single arm ends inside the cell, given the arms across it: at the middle, or at the
// near or far line of a double line it meets.
double SingleArmEnd(double middle, int sign, int acrossBefore, int acrossAfter, int opposite) {
    if (opposite == 1) {
        return middle;  // one straight line through the cell
    }
    if (acrossBefore == 2 && acrossAfter == 2) {
        return middle + sign * kDoubleOffset;  // stops at the near line of a through double line
    }
    if (acrossBefore == 2 || acrossAfter == 2) {
        return middle - sign * kDoubleOffset;  // closes a corner at its far line
    }
    return middle;
}

// Where one line of a double arm ends: `ownSide` is the arm across on this line's side.
double DoubleLineEnd(double middle, int sign, int ownSide, int otherSide) {
    if (ownSide == 2) {
        return middle + sign * kDoubleOffset;  // meets the near line of the crossing double
    }
    if (otherSide == 2) {
        return middle - sign * kDoubleOffset;  // the outer line of a corner
    }
    return middle;
}

// Draws the arms along one axis; `along(a, b)` maps (position along the arm, position across)
// to the page.
template <typename Point>
void DrawArms(cairo_t* cr, double middle, double across, double startEdge, double endEdge,
              int before, int after, int acrossBefore, int acrossAfter, Point point) {
    const auto segment = [&](double a0, double a1, double offset) {
        const auto [x0, y0] = point(a0, across + offset);
        const auto [x1, y1] = point(a1, across + offset);
        Line(cr, x0, y0, x1, y1);
    };
    const std::array<std::pair<int, int>, 2> arms{{{before, -1}, {after, +1}}};
    for (const auto& [weight, sign] : arms) {
        const double edge = sign < 0 ? startEdge : endEdge;
        const int opposite = sign < 0 ? after : before;
        if (weight == 1) {
            segment(edge, SingleArmEnd(middle, sign, acrossBefore, acrossAfter, opposite), 0);
        } else if (weight == 2) {
            segment(edge, DoubleLineEnd(middle, sign, acrossBefore, acrossAfter), -kDoubleOffset);
            segment(edge, DoubleLineEnd(middle, sign, acrossAfter, acrossBefore), +kDoubleOffset);
        }
    }
}

// Adds the lines to the current path; the page strokes them all at once, so that where lines of
// neighbouring cells overlap the ink is not laid twice.
void DrawBox(cairo_t* cr, const CellBox& b, const Arms& arms) {
    // Horizontal arms: along x, across y.
    DrawArms(cr, b.cx, b.cy, b.left, b.right, arms.left, arms.right, arms.up, arms.down,
             [](double along, double across) {
                 return std::pair{along, across};
             });
    // Vertical arms: along y, across x.
    DrawArms(cr, b.cy, b.cx, b.top, b.bottom, arms.up, arms.down, arms.left, arms.right,
             [](double along, double across) {
                 return std::pair{across, along};
             });
}

const BoxGlyph* FindBox(unsigned char code) {
    for (const BoxGlyph& glyph : kBoxGlyphs) {
        if (glyph.code == code)
            return &glyph;
    }
    return nullptr;
}

const BlockGlyph* FindBlock(unsigned char code) {
    for (const BlockGlyph& glyph : kBlockGlyphs) {
        if (glyph.code == code)
            return &glyph;
    }
    return nullptr;
}

void DrawText(cairo_t* cr, const PrintedCell& cell) {
    cairo_matrix_t font;
    cairo_matrix_init_scale(&font, cell.width / kMonoAdvance, kTextHeight * cell.height);
    cairo_set_font_matrix(cr, &font);
    std::string glyph;
    AppendGlyphUtf8(glyph, cell.code);
    cairo_move_to(cr, cell.left, cell.baseline);
    cairo_show_text(cr, glyph.c_str());
}

}  // namespace

void DrawPage(cairo_t* cr, const PrintedPage& page, Paper paper) {
    const PaperSize size = SizeOf(paper);
    const double scale = std::min({1.0, size.width / kLetterWidth, size.height / kLetterHeight});
    cairo_save(cr);
    cairo_scale(cr, scale, scale);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, kLineWidth);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
    cairo_select_font_face(cr, "DejaVu Sans Mono", CAIRO_FONT_SLANT_NORMAL,
                           CAIRO_FONT_WEIGHT_NORMAL);
    for (const PrintedCell& cell : page.cells) {
        if (const BoxGlyph* glyph = FindBox(cell.code)) {
            DrawBox(cr, BoxOf(cell), glyph->arms);
        }
    }
    cairo_stroke(cr);
    for (const PrintedCell& cell : page.cells) {
        const CellBox box = BoxOf(cell);
        if (FindBox(cell.code) != nullptr) {
            continue;
        }
        if (const BlockGlyph* block = FindBlock(cell.code)) {
            cairo_save(cr);
            cairo_set_source_rgba(cr, 0, 0, 0, block->ink);
            cairo_rectangle(cr, box.left + block->x0 * cell.width,
                            box.top + block->y0 * cell.height, (block->x1 - block->x0) * cell.width,
                            (block->y1 - block->y0) * cell.height);
            cairo_fill(cr);
            cairo_restore(cr);
        } else {
            DrawText(cr, cell);
        }
    }
    cairo_restore(cr);
}

}  // namespace zybra
