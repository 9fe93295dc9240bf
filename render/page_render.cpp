#include "render/page_render.hpp"

#include <cairo-pdf.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "base/cp437.hpp"
#include "render/mono_font.hpp"
#include "render/page_drawing.hpp"

namespace zybra {

namespace {

void Check(cairo_status_t status, const std::string& what) {
    if (status != CAIRO_STATUS_SUCCESS) {
        throw RenderError(what + ": " + cairo_status_to_string(status));
    }
}

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

// The text of the page's top line, left to right, blanks between words kept: on a calendar page
// the year text of its heading.
std::string TopLine(const PrintedPage& page) {
    if (page.cells.empty()) {
        return {};
    }
    const double top = std::min_element(page.cells.begin(), page.cells.end(),
                                        [](const PrintedCell& a, const PrintedCell& b) {
                                            return a.baseline < b.baseline;
                                        })
                           ->baseline;
    std::vector<const PrintedCell*> line;
    for (const PrintedCell& cell : page.cells) {
        if (cell.baseline == top)
            line.push_back(&cell);
    }
    std::stable_sort(line.begin(), line.end(), [](auto* a, auto* b) { return a->left < b->left; });
    std::string text;
    double end = line.front()->left;  // where the text so far ends
    for (const PrintedCell* cell : line) {
        const long blanks = cell->width > 0 ? std::lround((cell->left - end) / cell->width) : 0;
        if (blanks < 0)
            continue;  // printed over a character already read
        text.append(static_cast<std::size_t>(blanks), ' ');
        text += static_cast<char>(cell->code);
        end = cell->left + cell->width;
    }
    return text;
}

// The document's title, "ZYBRA" and the first page's heading, and the program as its creator.
void SetMetadata(cairo_surface_t* surface, const PrintedPage& first) {
    const std::string heading = TopLine(first);
    const std::string title = heading.empty() ? "ZYBRA" : "ZYBRA " + Cp437ToUtf8(heading);
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title.c_str());
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "ZYBRA " ZYBRA_VERSION);
}

void RenderPdf(const std::vector<PrintedPage>& pages, const std::string& path, Paper paper,
               const MonoFont& font) {
    const PaperSize size = SizeOf(paper);
    AtomicFile file(path);
    {
        Surface surface(cairo_pdf_surface_create_for_stream(AtomicFile::WriteToFile, file.Closure(),
                                                            size.width * 72, size.height * 72),
                        cairo_surface_destroy);
        SetMetadata(surface.get(), pages.front());
        Context cr(cairo_create(surface.get()), cairo_destroy);
        cairo_scale(cr.get(), 72, 72);
        for (const PrintedPage& page : pages) {
            DrawPage(cr.get(), page, paper, font);
            cairo_show_page(cr.get());
        }
        cr.reset();
        cairo_surface_finish(surface.get());
        Check(cairo_surface_status(surface.get()), "cannot write " + path);
    }
    file.Commit();
}

// Glyphs hinted lightly, as fontconfig's usual configuration has them on screen.
void HintLightly(cairo_t* cr) {
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
}

void RenderPng(const std::vector<PrintedPage>& pages, const std::string& path, Paper paper,
               const MonoFont& font) {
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
        HintLightly(cr.get());
        DrawPage(cr.get(), pages[i], paper, font);
        Check(cairo_status(cr.get()), "cannot draw the page");
        AtomicFile file(paths[i]);
        Check(cairo_surface_write_to_png_stream(surface.get(), AtomicFile::WriteToFile,
                                                file.Closure()),
              "cannot write " + paths[i]);
        file.Commit();
    }
}

}  // namespace

void RenderPages(const std::vector<PrintedPage>& pages, RenderKind kind, const std::string& path,
                 Paper paper) {
    if (pages.empty()) {
        throw RenderError("the stream holds no page");
    }
    const MonoFont font;
    if (kind == RenderKind::kPdf) {
        RenderPdf(pages, path, paper, font);
    } else {
        RenderPng(pages, path, paper, font);
    }
}

}  // namespace zybra
