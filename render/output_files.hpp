// The files rendered pages go to: their names, and each written whole under a temporary name
// before it takes its place, or straight to standard output.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/output_file.hpp"
#include "platform/render_protocol.hpp"
#include "render/interrupt.hpp"

namespace zybra::render {

using render_protocol::RenderKind;

// A render that failed: why, and what failed where it is a file ("cal.pdf: No space left").
class RenderError : public std::runtime_error {
  public:
    explicit RenderError(const std::string& reason, std::string target = {})
        : std::runtime_error(target.empty() ? reason : target + ": " + reason),
          reason_(reason),
          target_(std::move(target)) {}
    const std::string& Reason() const { return reason_; }
    const std::string& Target() const { return target_; }

  private:
    std::string reason_;
    std::string target_;
};

// By the file name's ending: .pdf or .png.
std::optional<RenderKind> RenderKindOf(const std::string& path);

// The file names the pages go to: PATH for a PDF and for the first PNG page, PATH with "-2",
// "-3" … before the ending for the PNG pages after it, so that a one-page result is exactly the
// PATH given. Standard output ("-") takes a PDF or a single PNG page; several PNG pages there
// are a RenderError.
std::vector<std::string> OutputPaths(const std::string& path, RenderKind kind, std::size_t pages);

// Where a rendered file's bytes go: cairo writes them through WriteToFile with Closure(), the
// raster writer through Put. After Discard, what cairo still writes (a surface finishing as it is
// destroyed) goes nowhere.
class RenderedFile {
  public:
    virtual ~RenderedFile() = default;
    RenderedFile(const RenderedFile&) = delete;
    RenderedFile& operator=(const RenderedFile&) = delete;

    static cairo_status_t WriteToFile(void* closure, const unsigned char* data,
                                      unsigned int length);
    void* Closure() { return this; }
    void Discard() { discarded_ = true; }

    // Delivers every byte; false, with the reason kept for Failed, when it cannot.
    bool Put(std::string_view bytes);

    // Throws the RenderError for a write that failed, with the system's reason where a write
    // call gave one, else cairo's `status`.
    [[noreturn]] void Failed(cairo_status_t status = CAIRO_STATUS_WRITE_ERROR) const;

    // Puts the whole file in its place; throws a RenderError when it cannot.
    virtual void Commit() = 0;

  protected:
    explicit RenderedFile(std::string path) : path_(std::move(path)) {}
    // Delivers every byte or raises the RunTimeError of the write that failed.
    virtual void Deliver(std::string_view bytes) = 0;

    std::string path_;

  private:
    std::optional<RenderError> failure_;  // what the write that failed said
    bool discarded_ = false;
};

// "-" is standard output; any other path is written as a route's output file is: a missing name
// or a regular file whole under a temporary name, a FIFO or device straight.
std::unique_ptr<RenderedFile> OpenOutputFile(const std::string& path);

// A path written as a route's output file (platform/linux/output_file.hpp): its temporary file,
// named ".zybra-partial-" and six random characters whatever the target's length, is removed when
// it is not committed, and by an interrupt (render/interrupt.hpp).
class AtomicFile : public RenderedFile {
  public:
    explicit AtomicFile(std::string path);
    ~AtomicFile() override;

    void Commit() override;

  private:
    void Deliver(std::string_view bytes) override;
    void Forget();

    std::optional<linux_platform::OutputFile> file_;
    InterruptedTemporary temporary_;  // where the interrupt handler finds the temporary file
    bool known_ = false;              // the handler knows temporary_
};

// Standard output, written as the bytes come: nothing to rename and nothing to remove.
class StandardOutput : public RenderedFile {
  public:
    StandardOutput() : RenderedFile("standard output") {}
    void Commit() override {}

  private:
    void Deliver(std::string_view bytes) override;
};

}  // namespace zybra::render
