// The files rendered pages go to: their names, and each written whole under a temporary name
// before it takes its place, or straight to standard output.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <memory>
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

// The file names the pages go to: PATH for a PDF and for the first PNG page, PATH with "-2",
// "-3" … before the ending for the PNG pages after it, so that a one-page result is exactly the
// PATH given. Standard output ("-") takes a PDF or a single PNG page; several PNG pages there
// are a RenderError.
std::vector<std::string> OutputPaths(const std::string& path, RenderKind kind, std::size_t pages);

// Where a rendered file's bytes go: cairo writes them through WriteToFile with Closure(). After
// Discard, what cairo still writes (a surface finishing as it is destroyed) goes nowhere.
class OutputFile {
  public:
    virtual ~OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    static cairo_status_t WriteToFile(void* closure, const unsigned char* data,
                                      unsigned int length);
    void* Closure() { return this; }
    void Discard() { discarded_ = true; }

    // Throws the RenderError for a write that cairo reports failed, with the system's reason
    // where a write call gave one.
    [[noreturn]] void Failed(cairo_status_t status) const;

    // Puts the whole file in its place; throws a RenderError when it cannot.
    virtual void Commit() = 0;

  protected:
    OutputFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

    std::string path_;
    int fd_;

  private:
    int writeError_ = 0;  // errno of the write that failed
    bool discarded_ = false;
};

// "-" is standard output; any other path a file written whole under a temporary name.
std::unique_ptr<OutputFile> OpenOutputFile(const std::string& path);

// A file written whole under a temporary name in the same folder, then renamed into place; the
// temporary file is removed when it is not committed, and by an interrupt (render/interrupt.hpp).
// The temporary name is short whatever the
// target's length, and one left by a killed run says what it is: ".zybra-partial-" and six
// random characters.
class AtomicFile : public OutputFile {
  public:
    explicit AtomicFile(std::string path);
    ~AtomicFile() override;

    void Commit() override;

  private:
    std::string temp_;
};

// Standard output, written as the bytes come: nothing to rename and nothing to remove.
class StandardOutput : public OutputFile {
  public:
    StandardOutput();
    void Commit() override {}
};

}  // namespace zybra
