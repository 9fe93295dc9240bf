// What zybra-render writes for an output kind and the options the route passed.
#pragma once

#include <string>
#include <vector>

#include "platform/render_protocol.hpp"
#include "render/page_render.hpp"
#include "render/pcl_interpreter.hpp"

namespace zybra::render {

// The paper the route asked for, else the paper setting.
Paper PaperFor(render_protocol::PaperChoice choice);

// Writes the pages as `kind` to `path`: PDF and PNG through RenderPages, a PWG raster at the
// options' resolution (300 dpi when none is given). Raises RenderError.
void RenderOutput(const std::vector<PrintedPage>& pages, RenderKind kind, const std::string& path,
                  const render_protocol::RenderOptions& options);

}  // namespace zybra::render
