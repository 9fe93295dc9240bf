#include "render/page_render.hpp"

#include <cairo-pdf.h>
#include <fcntl.h>
#include <paper.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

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

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::optional<Paper> PaperNamed(const std::string& name) {
    const std::string lower = Lower(name);
    if (lower == "letter")
        return Paper::kLetter;
    if (lower == "a4")
        return Paper::kA4;
    return std::nullopt;
}

cairo_status_t WriteToFd(void* closure, const unsigned char* data, unsigned int length) {
    const int fd = *static_cast<int*>(closure);
    while (length > 0) {
        const ssize_t written = write(fd, data, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return CAIRO_STATUS_WRITE_ERROR;
        data += written;
        length -= static_cast<unsigned int>(written);
    }
    return CAIRO_STATUS_SUCCESS;
}

// A file written whole under a temporary name in the same folder, then renamed into place.
class AtomicFile {
  public:
    explicit AtomicFile(std::string path) : path_(std::move(path)), temp_(path_ + ".XXXXXX") {
        fd_ = mkstemp(temp_.data());
        if (fd_ < 0) {
            throw RenderError("cannot write " + path_ + ": " + std::strerror(errno));
        }
        const mode_t mask = umask(0);  // mkstemp makes 0600; a page is an ordinary file
        umask(mask);
        fchmod(fd_, 0666 & ~mask);
    }
    ~AtomicFile() {
        if (fd_ >= 0) {
            close(fd_);
            unlink(temp_.c_str());
        }
    }
    int* Fd() { return &fd_; }
    void Commit() {
        const int fd = fd_;
        fd_ = -1;
        if (close(fd) != 0 || rename(temp_.c_str(), path_.c_str()) != 0) {
            const std::string reason = std::strerror(errno);
            unlink(temp_.c_str());
            throw RenderError("cannot write " + path_ + ": " + reason);
        }
    }

  private:
    std::string path_;
    std::string temp_;
    int fd_ = -1;
};

void Check(cairo_status_t status, const std::string& what) {
    if (status != CAIRO_STATUS_SUCCESS) {
        throw RenderError(what + ": " + cairo_status_to_string(status));
    }
}

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

void RenderPdf(const std::vector<PrintedPage>& pages, const std::string& path, Paper paper) {
    const PaperSize size = SizeOf(paper);
    AtomicFile file(path);
    {
        Surface surface(cairo_pdf_surface_create_for_stream(WriteToFd, file.Fd(), size.width * 72,
                                                            size.height * 72),
                        cairo_surface_destroy);
        Context cr(cairo_create(surface.get()), cairo_destroy);
        cairo_scale(cr.get(), 72, 72);
        for (const PrintedPage& page : pages) {
            DrawPage(cr.get(), page, paper);
            cairo_show_page(cr.get());
        }
        cr.reset();
        cairo_surface_finish(surface.get());
        Check(cairo_surface_status(surface.get()), "cannot write " + path);
    }
    file.Commit();
}

void RenderPng(const std::vector<PrintedPage>& pages, const std::string& path, Paper paper) {
    const PaperSize size = SizeOf(paper);
    const std::vector<std::string> paths = OutputPaths(path, RenderKind::kPng, pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        Surface surface(
            cairo_image_surface_create(
                CAIRO_FORMAT_RGB24, static_cast<int>(std::lround(size.width * kPngDotsPerInch)),
                static_cast<int>(std::lround(size.height * kPngDotsPerInch))),
            cairo_surface_destroy);
        Context cr(cairo_create(surface.get()), cairo_destroy);
        cairo_set_source_rgb(cr.get(), 1, 1, 1);
        cairo_paint(cr.get());
        cairo_scale(cr.get(), kPngDotsPerInch, kPngDotsPerInch);
        DrawPage(cr.get(), pages[i], paper);
        Check(cairo_status(cr.get()), "cannot draw the page");
        AtomicFile file(paths[i]);
        Check(cairo_surface_write_to_png_stream(surface.get(), WriteToFd, file.Fd()),
              "cannot write " + paths[i]);
        file.Commit();
    }
}

}  // namespace

PaperSize SizeOf(Paper paper) {
    return paper == Paper::kA4 ? PaperSize{210 / 25.4, 297 / 25.4}
                               : PaperSize{kLetterWidth, kLetterHeight};
}

Paper DefaultPaper() {
    if (const char* setting = std::getenv("ZYBRA_PAPER"); setting != nullptr) {
        if (const auto paper = PaperNamed(setting)) {
            return *paper;
        }
    }
    std::optional<Paper> system;
    paperinit();
    if (char* name = systempapername(); name != nullptr) {
        system = PaperNamed(name);
        std::free(name);
    }
    paperdone();
    return system.value_or(Paper::kLetter);
}

std::optional<RenderKind> RenderKindOf(const std::string& path) {
    const std::string lower = Lower(path);
    if (lower.ends_with(".pdf"))
        return RenderKind::kPdf;
    if (lower.ends_with(".png"))
        return RenderKind::kPng;
    return std::nullopt;
}

std::vector<std::string> OutputPaths(const std::string& path, RenderKind kind, std::size_t pages) {
    if (kind == RenderKind::kPdf || pages == 1) {
        return {path};
    }
    const std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        dot = path.size();
    }
    std::vector<std::string> paths;
    for (std::size_t i = 1; i <= pages; ++i) {
        paths.push_back(path.substr(0, dot) + "-" + std::to_string(i) + path.substr(dot));
    }
    return paths;
}

void RenderPages(const std::vector<PrintedPage>& pages, RenderKind kind, const std::string& path,
                 Paper paper) {
    if (pages.empty()) {
        throw RenderError("the stream holds no page");
    }
    if (kind == RenderKind::kPdf) {
        RenderPdf(pages, path, paper);
    } else {
        RenderPng(pages, path, paper);
    }
}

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
