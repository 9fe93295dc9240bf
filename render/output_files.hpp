// The files rendered pages go to: their names, and each written whole under a temporary name
// before it takes its place.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/render_protocol.hpp"

namespace zybra {

using render_protocol::RenderKind;

class RenderError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// By the file name's ending: .pdf or .png.
std::optional<RenderKind> RenderKindOf(const std::string& path);

// The file names the pages go to: PATH for a PDF or a single PNG page, PATH with "-1", "-2" …
// before the ending for PNG pages of a longer stream.
std::vector<std::string> OutputPaths(const std::string& path, RenderKind kind, std::size_t pages);

// A file written whole under a temporary name in the same folder, then renamed into place; the
// temporary file is removed when it is not committed, and by an interrupt (render/interrupt.hpp).
class AtomicFile {
  public:
    explicit AtomicFile(std::string path);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Where cairo writes: WriteToFile with Closure().
    static cairo_status_t WriteToFile(void* closure, const unsigned char* data,
                                      unsigned int length);
    void* Closure() { return &fd_; }

    void Commit();

  private:
    std::string path_;
    std::string temp_;
    int fd_ = -1;
};

}  // namespace zybra
