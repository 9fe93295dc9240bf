// Pages as a PWG raster (image/pwg-raster) in 8-bit grey, written with libcups's raster writer:
// the form every driverless (IPP Everywhere) printer takes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "render/page_render.hpp"
#include "render/pcl_interpreter.hpp"

namespace zybra::render {

inline constexpr RasterResolution kPwgDefaultResolution{300, 300};

// The coverage a band of a page holds at most while it is drawn: 1 MiB, some 100 rows at 1200 dpi.
inline constexpr std::size_t kRasterBandBytes = std::size_t{1} << 20;

// Writes a raster page for each page, drawn as DrawPage draws it, a band of at most `bandBytes`
// at a time (a page's worth or more draws it whole); the file is written whole under a temporary
// name and renamed into place, or not at all. Raises RenderError.
void RenderPwgRaster(const std::vector<PrintedPage>& pages, const std::string& path, Paper paper,
                     RasterResolution resolution, std::size_t bandBytes = kRasterBandBytes);

}  // namespace zybra::render
