/*
 * Settles the paper and the resolution, then hands the pages to the renderer for the output kind.
 * The paper is looked up first, whatever the kind. The resolution falls back to the kind's own
 * default, and a PDF refuses one.
 */
#include "render/render_output.hpp"

#include "render/pwg_raster.hpp"

namespace zybra::render {

Paper PaperFor(render_protocol::PaperChoice choice) {
    switch (choice) {
        case render_protocol::PaperChoice::kLetter:
            return Paper::kLetter;
        case render_protocol::PaperChoice::kA4:
            return Paper::kA4;
        case render_protocol::PaperChoice::kSetting:
            break;
    }
    return DefaultPaper();
}

void RenderOutput(const std::vector<PrintedPage>& pages, RenderKind kind, const std::string& path,
                  const render_protocol::RenderOptions& options) {
    const Paper paper = PaperFor(options.paper);
    // xDpi alone tells whether a resolution was given: at 0 a PNG is drawn at 150 by 150 and a PWG
    // raster at 300 by 300, whatever yDpi holds.
    const bool dpiGiven = options.xDpi > 0;
    const RasterResolution given{options.xDpi, options.yDpi};
    switch (kind) {
        case RenderKind::kPdf:
            if (dpiGiven) {
                throw RenderError(
                    "dpi= is for PNG and PWG raster; a PDF is drawn in lines and text");
            }
            return RenderPages(pages, kind, path, paper);
        case RenderKind::kPng:
            return RenderPages(pages, kind, path, paper, dpiGiven ? given : kPngDefaultResolution);
        case RenderKind::kPwg:
            return RenderPwgRaster(pages, path, paper, dpiGiven ? given : kPwgDefaultResolution);
    }
}

}  // namespace zybra::render
