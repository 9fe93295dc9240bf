// Draws printed pages as a LaserJet prints them, to PDF or PNG, through cairo: text in a
// monospaced font found through fontconfig, the box-drawing characters as vector lines that join
// exactly from cell to cell.
#pragma once

#include <cairo.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/render_protocol.hpp"
#include "render/pcl_interpreter.hpp"

namespace zybra {

enum class Paper { kLetter, kA4 };
using render_protocol::RenderKind;

struct PaperSize {
    double width, height;  // inches
};
PaperSize SizeOf(Paper paper);

// ZYBRA_PAPER (letter, a4), else the system's default paper (libpaper), else Letter.
Paper DefaultPaper();

// By the file name's ending: .pdf or .png.
std::optional<RenderKind> RenderKindOf(const std::string& path);

class RenderError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

constexpr double kPngDotsPerInch = 150;

// The file names the pages go to: PATH for a PDF or a single PNG page, PATH with "-1", "-2" …
// before the ending for PNG pages of a longer stream.
std::vector<std::string> OutputPaths(const std::string& path, RenderKind kind, std::size_t pages);

// Writes the pages; each file goes to a temporary file in the same folder, renamed when whole.
void RenderPages(const std::vector<PrintedPage>& pages, RenderKind kind, const std::string& path,
                 Paper paper);

// Draws one page, black on the context's ground, with the context's user unit one inch on the
// paper. The page is laid out for Letter: on other paper it is placed as a Letter printer places
// it and scaled down just enough to fit whole.
void DrawPage(cairo_t* cr, const PrintedPage& page, Paper paper);

}  // namespace zybra
