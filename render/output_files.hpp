// The files rendered pages go to: their names, and each written whole under a temporary file
// before it takes its place, or straight to standard output.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/run_end.hpp"
#include "platform/linux/files/output_file.hpp"
#include "platform/render_protocol.hpp"

namespace zybra::render {

using render_protocol::RenderKind;

// A failure of the render itself rather than of a file (too many pages, a drawing error): Error
// 25, the page could not be rendered. A file's failure is the RunTimeError its write or commit
// raised, with its own number, carried as it is.
class RenderError : public RunTimeError {
  public:
    explicit RenderError(std::string reason, std::string target = {})
        : RunTimeError(kDeviceFault, {.target = std::move(target), .reason = std::move(reason)}) {}
};

// By the file name's ending: .pdf or .png, in any case.
std::optional<RenderKind> RenderKindOf(const std::string& path);

// The file names the pages go to: PATH for a PDF and for the first PNG page, PATH with "-2",
// "-3" … before the ending for the PNG pages after it, so that a one-page result is exactly the
// PATH given. Standard output ("-") takes a PDF or a single PNG page; several PNG pages there
// are a RenderError.
std::vector<std::string> OutputPaths(const std::string& path, RenderKind kind, std::size_t pages);

// From now on every output path but "-" is a name in the working folder, the folder a route
// checked and started zybra-render in: it is looked at, never through a link, as the route found
// it (CheckNameInFolder), and not walked again.
void TakeOutputsAsNamesInWorkingFolder();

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

    // Delivers every byte; false, with the error kept for Failed, when it cannot. A termination
    // signal that has come fails the write too, so that the render ends at its next write.
    bool Put(std::string_view bytes);

    // Throws what ended the write that failed: TerminationSignal, or the RunTimeError as it was
    // raised; else a RenderError with cairo's `status`.
    [[noreturn]] void Failed(cairo_status_t status = CAIRO_STATUS_WRITE_ERROR) const;
    // Throws what ended a write that failed, if one did: cairo's PDF surface does not always tell
    // of it in its status.
    void ThrowIfFailed() const;

    // Puts the whole file in its place; raises a RunTimeError when it cannot, TerminationSignal
    // when one has come.
    virtual void Commit() = 0;

  protected:
    explicit RenderedFile(std::string path) : path_(std::move(path)) {}
    // Delivers every byte or raises the RunTimeError of the write that failed.
    virtual void Deliver(std::string_view bytes) = 0;

    std::string path_;

  private:
    std::optional<RunTimeError> failure_;  // what the write that failed raised
    int terminatedBy_ = 0;                 // the termination signal that ended a write
    bool discarded_ = false;
};

// "-" is standard output; any other path is written as a route's output file is: a missing name
// or a regular file whole under a temporary file, a FIFO or device straight.
std::unique_ptr<RenderedFile> OpenOutputFile(const std::string& path);

// After a pause for the tests, puts every file in place, or none when a termination signal has
// come (TerminationSignal); one that comes meanwhile waits until all are.
void CommitAll(std::span<const std::unique_ptr<RenderedFile>> files);

// Runs `render` for its exit status. A termination signal that ends it (TerminationSignal), or
// that came while its files were put in place, ends the process by that signal instead, once
// every file the render made has gone, or is in place: zybra-render ends so.
int StatusUnlessTerminated(const std::function<int()>& render);

// ZYBRA_TEST_RENDER_PAUSE_MS, for the tests only: before CommitAll puts the files in place, a
// pause of that many milliseconds (at most ten seconds), so that a signal can be sent while their
// temporary files exist. A termination signal ends it.
void PauseForTests();

// A path written as a route's output file (platform/linux/output_file.hpp): its temporary file
// has no name, or, where the file system makes none such, a short one whatever the target's
// length, removed when it is not committed (a termination signal unwinds to here first).
class AtomicFile : public RenderedFile {
  public:
    AtomicFile(std::string path, linux_platform::OutputTarget target);
    ~AtomicFile() override = default;

    void Commit() override;

  private:
    void Deliver(std::string_view bytes) override;

    linux_platform::OutputFile file_;
};

// Standard output, written as the bytes come: nothing to put in place and nothing to remove.
class StandardOutput : public RenderedFile {
  public:
    StandardOutput() : RenderedFile("standard output") {}
    void Commit() override {}

  private:
    void Deliver(std::string_view bytes) override;
};

}  // namespace zybra::render
