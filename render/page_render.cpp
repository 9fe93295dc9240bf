#include "render/page_render.hpp"

#include <cairo-pdf.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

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

// A failed write is the file's error: its path and the system's reason.
void CheckWritten(cairo_surface_t* surface, const RenderedFile& file) {
    if (const cairo_status_t status = cairo_surface_status(surface);
        status != CAIRO_STATUS_SUCCESS) {
        file.Failed(status);
    }
}

// A drawing error leaves the context unusable and the page unfinished: the render fails whole.
void CheckDrawn(cairo_t* cr, std::size_t page) {
    Check(cairo_status(cr), "cannot draw page " + std::to_string(page));
}

// Draws every page onto the PDF surface and finishes the document.
void DrawPdf(cairo_surface_t* surface, const std::vector<PrintedPage>& pages, Paper paper,
             const MonoFont& font, const RenderedFile& file) {
    SetMetadata(surface, pages.front());
    Context cr(cairo_create(surface), cairo_destroy);
    cairo_scale(cr.get(), 72, 72);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        DrawPage(cr.get(), pages[i], paper, font);
        cairo_show_page(cr.get());
        CheckWritten(surface, file);
        CheckDrawn(cr.get(), i + 1);
    }
    cr.reset();
    cairo_surface_finish(surface);
    CheckWritten(surface, file);
}

void RenderPdf(const std::vector<PrintedPage>& pages, const std::string& path, Paper paper,
               const MonoFont& font) {
    const PaperSize size = SizeOf(paper);
    const std::unique_ptr<RenderedFile> file = OpenOutputFile(path);
    Surface surface(cairo_pdf_surface_create_for_stream(RenderedFile::WriteToFile, file->Closure(),
                                                        size.width * 72, size.height * 72),
                    cairo_surface_destroy);
    try {
        DrawPdf(surface.get(), pages, paper, font, *file);
    } catch (...) {
        file->Discard();  // the document's end, written as the surface is destroyed, goes nowhere
        throw;
    }
    surface.reset();
    file->Commit();
}

// Glyphs hinted lightly, as fontconfig's usual configuration has them on screen.
void HintLightly(cairo_t* cr) {
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
}

// One page on a white picture at the PNG resolution.
Surface DrawPng(const PrintedPage& page, Paper paper, const MonoFont& font, std::size_t number) {
    const PaperSize size = SizeOf(paper);
    Surface surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24,
                                   static_cast<int>(std::lround(size.width * kPngDotsPerInch)),
                                   static_cast<int>(std::lround(size.height * kPngDotsPerInch))),
        cairo_surface_destroy);
    Context cr(cairo_create(surface.get()), cairo_destroy);
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_paint(cr.get());
    cairo_scale(cr.get(), kPngDotsPerInch, kPngDotsPerInch);
    HintLightly(cr.get());
    DrawPage(cr.get(), page, paper, font);
    CheckDrawn(cr.get(), number);
    return surface;
}

// Every page is drawn and written under its temporary name before the first takes its place.
void RenderPng(const std::vector<PrintedPage>& pages, const std::string& path, Paper paper,
               const MonoFont& font) {
    const std::vector<std::string> paths = OutputPaths(path, RenderKind::kPng, pages.size());
    std::vector<std::unique_ptr<RenderedFile>> files;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const Surface surface = DrawPng(pages[i], paper, font, i + 1);
        files.push_back(OpenOutputFile(paths[i]));
        RenderedFile& file = *files.back();
        if (const cairo_status_t status = cairo_surface_write_to_png_stream(
                surface.get(), RenderedFile::WriteToFile, file.Closure());
            status != CAIRO_STATUS_SUCCESS) {
            file.Failed(status);
        }
    }
    for (const std::unique_ptr<RenderedFile>& file : files) {
        file->Commit();
    }
}

}  // namespace

void CheckPageCount(const std::vector<PrintedPage>& pages) {
    if (pages.empty()) {
        throw RenderError("the stream holds no page");
    }
    if (pages.size() > kMaxPages) {
        throw RenderError("the stream holds more than " + std::to_string(kMaxPages) +
                          " pages, more than a printer's output tray takes; nothing written");
    }
}

void RenderPages(const std::vector<PrintedPage>& pages, RenderKind kind, const std::string& path,
                 Paper paper) {
    CheckPageCount(pages);
    const MonoFont font;
    if (kind == RenderKind::kPdf) {
        RenderPdf(pages, path, paper, font);
    } else {
        RenderPng(pages, path, paper, font);
    }
}

}  // namespace zybra
