#include "render/page_render.hpp"

#include <cairo-pdf.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <memory>
#include <string>

#include "base/cp437.hpp"
#include "render/mono_font.hpp"
#include "render/page_drawing.hpp"

namespace zybra::render {

namespace {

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
    file.ThrowIfFailed();
    if (const cairo_status_t status = cairo_surface_status(surface);
        status != CAIRO_STATUS_SUCCESS) {
        file.Failed(status);
    }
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
    CommitAll({&file, 1});
}

// The picture is white with thin black lines and text, so most rows repeat the row above: the Up
// filter turns them into runs of zeros. Measured on the calendar page at 150 dpi, Up with zlib's
// level 4 (the first with lazy matching) gives 39 KB for 55 M instructions of compression, where
// level 3 gives 49 KB and level 6 gives 37 KB for 68 M; the other filters give more of both.
constexpr int kPngFilter = PNG_FILTER_UP;
constexpr int kPngCompressionLevel = 4;

// libpng hands its bytes to the output file; a failed write ends libpng's work through
// png_error. No object with a destructor is alive in the frames png_error leaves.
void PutPngBytes(png_structp png, png_bytep data, png_size_t length) {
    auto& file = *static_cast<RenderedFile*>(png_get_io_ptr(png));
    if (!file.Put(std::string_view(reinterpret_cast<const char*>(data), length))) {
        png_error(png, "write failed");
    }
}

void FlushNothing(png_structp) {}

// The libpng messages that end a write are carried out by the return; warnings go unsaid.
void PngFailed(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void PngWarning(png_structp, png_const_charp) {}

// Writes the coverage as an 8-bit grey PNG, each row inverted into `row` first. False when
// libpng failed (a write, or memory). Between setjmp and any png_error only plain values live.
bool WriteGreyPng(png_structp png, png_infop info, cairo_surface_t* coverage,
                  RasterResolution resolution, unsigned char* row) {
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    const int width = cairo_image_surface_get_width(coverage);
    const int height = cairo_image_surface_get_height(coverage);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    constexpr double kInchesPerMetre = 1 / 0.0254;
    png_set_pHYs(png, info, static_cast<png_uint_32>(std::lround(resolution.x * kInchesPerMetre)),
                 static_cast<png_uint_32>(std::lround(resolution.y * kInchesPerMetre)),
                 PNG_RESOLUTION_METER);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, kPngFilter);
    png_set_compression_level(png, kPngCompressionLevel);
    // zlib's own matching, not the Z_FILTERED libpng picks for filtered rows: a little smaller and
    // a little faster on this page.
    png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        GreyRow(coverage, y, row);
        png_write_row(png, row);
    }
    png_write_end(png, info);
    return true;
}

void WritePng(cairo_surface_t* coverage, RasterResolution resolution, RenderedFile& file) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFailed, PngWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        throw RenderError("cannot write PNG: out of memory");
    }
    png_set_write_fn(png, &file, PutPngBytes, FlushNothing);
    std::vector<unsigned char> row(
        static_cast<std::size_t>(cairo_image_surface_get_width(coverage)));
    const bool written = WriteGreyPng(png, info, coverage, resolution, row.data());
    png_destroy_write_struct(&png, &info);
    if (!written) {
        file.Failed();
    }
}

// Every page is drawn and written under its temporary name before the first takes its place.
void RenderPng(const std::vector<PrintedPage>& pages, const std::string& path, Paper paper,
               const MonoFont& font, RasterResolution resolution) {
    const std::vector<std::string> paths = OutputPaths(path, RenderKind::kPng, pages.size());
    std::vector<std::unique_ptr<RenderedFile>> files;
    const PaperSize size = SizeOf(paper);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const Surface coverage = DrawCoverage(
            pages[i], paper, font, static_cast<int>(std::lround(size.width * resolution.x)),
            static_cast<int>(std::lround(size.height * resolution.y)), resolution, Hinting::kSlight,
            i + 1);
        files.push_back(OpenOutputFile(paths[i]));
        WritePng(coverage.get(), resolution, *files.back());
    }
    CommitAll(files);
}

}  // namespace

void CheckPageBounds(const std::vector<PrintedPage>& pages) {
    if (pages.empty()) {
        throw RenderError("the stream holds no page");
    }
    if (pages.size() > kMaxPages) {
        throw RenderError("the stream holds more than " + std::to_string(kMaxPages) +
                          " pages, more than a printer's output tray takes; nothing written");
    }
    for (const PrintedPage& page : pages) {
        if (page.cells.size() > kMaxCellsPerPage) {
            static_assert(kMaxCellsPerPage == 100'000, "the text states the bound");
            throw RenderError(
                "a page of the stream prints more than 100,000 characters, far more than a page "
                "of text holds; nothing written");
        }
    }
}

void RenderPages(const std::vector<PrintedPage>& pages, RenderKind kind, const std::string& path,
                 Paper paper, RasterResolution pngResolution) {
    CheckPageBounds(pages);
    const MonoFont font;
    if (kind == RenderKind::kPdf) {
        RenderPdf(pages, path, paper, font);
    } else {
        RenderPng(pages, path, paper, font, pngResolution);
    }
}

}  // namespace zybra::render
