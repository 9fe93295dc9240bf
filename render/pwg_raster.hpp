// Pages as a PWG raster (image/pwg-raster) in 8-bit grey, written with libcups's raster writer:
// the form every driverless (IPP Everywhere) printer takes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "render/page_render.hpp"
#include "render/pcl_interpreter.hpp"

namespace zybra::render {

inline constexpr RasterResolution kPwgDefaultResolution{300, 300};

// Writes a raster page for each page, drawn as DrawPage draws it; the file is written whole
// under a temporary name and renamed into place, or not at all. Raises RenderError.
void RenderPwgRaster(const std::vector<PrintedPage>& pages, const std::string& path, Paper paper,
                     RasterResolution resolution);

}  // namespace zybra::render
