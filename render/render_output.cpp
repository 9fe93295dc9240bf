#include "render/render_output.hpp"

#include "render/pwg_raster.hpp"

namespace zybra {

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
    if (kind != RenderKind::kPwg) {
        return RenderPages(pages, kind, path, paper);
    }
    const RasterResolution resolution =
        options.xDpi > 0 ? RasterResolution{options.xDpi, options.yDpi} : kPwgDefaultResolution;
    RenderPwgRaster(pages, path, paper, resolution);
}

}  // namespace zybra
