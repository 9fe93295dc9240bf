#include "render/page_render.hpp"

#include <cairo-pdf.h>

#include <cmath>
#include <memory>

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

void RenderPdf(const std::vector<PrintedPage>& pages, const std::string& path, Paper paper) {
    const PaperSize size = SizeOf(paper);
    AtomicFile file(path);
    {
        Surface surface(cairo_pdf_surface_create_for_stream(AtomicFile::WriteToFile, file.Closure(),
                                                            size.width * 72, size.height * 72),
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
    if (kind == RenderKind::kPdf) {
        RenderPdf(pages, path, paper);
    } else {
        RenderPng(pages, path, paper);
    }
}

}  // namespace zybra
