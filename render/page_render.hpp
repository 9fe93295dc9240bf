// Renders printed pages to a PDF (a page each) or to PNG images (a file each), on Letter or A4.
#pragma once

#include <cairo.h>

#include <string>
#include <vector>

#include "render/output_files.hpp"
#include "render/page_drawing.hpp"
#include "render/paper.hpp"
#include "render/pcl_interpreter.hpp"

namespace zybra::render {

inline constexpr int kPngDotsPerInch = 150;
inline constexpr RasterResolution kPngDefaultResolution{kPngDotsPerInch, kPngDotsPerInch};

// Throws a RenderError for no page, for more than kMaxPages and for a page of more than
// kMaxCellsPerPage characters.
void CheckPageBounds(const std::vector<PrintedPage>& pages);

// Writes the pages (a path of "-" is standard output), a PNG in 8-bit grey at `pngResolution`;
// each file goes to a temporary file in the same folder, put in place when every page is whole.
// Throws, with nothing left behind, a RenderError for no page, for more than kMaxPages and for a
// drawing error, and the RunTimeError of a file that cannot be written or put in place.
void RenderPages(const std::vector<PrintedPage>& pages, RenderKind kind, const std::string& path,
                 Paper paper, RasterResolution pngResolution = kPngDefaultResolution);

}  // namespace zybra::render
