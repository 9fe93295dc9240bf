/*
 * Names the files a render writes, takes their bytes from cairo or the raster writer, and puts
 * them in place at the end. OpenOutputFile picks the destination, bytes reach its Deliver through
 * WriteToFile or Put, and CommitAll comes last. A write's error is stored in the file object and
 * thrown again by Failed or ThrowIfFailed, once control is back from the library that asked for
 * the write. TakeOutputsAsNamesInWorkingFolder sets a flag that OpenOutputFile reads, so it has to
 * be called first.
 */
#include "render/output_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/text.hpp"
#include "platform/linux/core/bounds.hpp"
#include "platform/linux/core/io.hpp"
#include "platform/linux/core/process.hpp"
#include "platform/linux/core/signals.hpp"
#include "platform/linux/core/system_calls.hpp"

namespace zybra::render {

namespace {

using linux_platform::CheckNameInFolder;
using linux_platform::CheckOutputTarget;
using linux_platform::FileDescriptor;

bool EndsWithIgnoringCase(std::string_view text, std::string_view ending) {
    // The size test comes first: for a text shorter than the ending the subtraction would wrap
    // round and substr would throw.
    return text.size() >= ending.size() &&
           SameIgnoringAsciiCase(text.substr(text.size() - ending.size()), ending);
}

// Where a file name's ending (".png") starts: its last dot, unless that begins the name.
std::size_t EndingOf(const std::string& path) {
    const std::size_t name = path.rfind('/') + 1;  // npos + 1 is 0
    const std::size_t dot = path.rfind('.');
    // A dot in a folder's name does not count: in "a.b/page" the dot is at 1 and the name starts
    // at 4, so the result is 8, the path's length, and the ending is empty.
    return dot != std::string::npos && dot > name ? dot : path.size();
}

constexpr auto kLongestTestPause = std::chrono::seconds(10);

// A reader of standard output that takes nothing for this long has given up.
constexpr auto kStandardOutputStall = std::chrono::seconds(30);

// Set once, by TakeOutputsAsNamesInWorkingFolder.
bool gNamesInWorkingFolder = false;

// A name in the working folder, as the route wrote it: "./-" is the file named "-".
linux_platform::OutputTarget NameInWorkingFolder(const std::string& path) {
    FileDescriptor folder(linux_platform::System().Open(".", O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
    if (!folder.IsOpen()) {
        // Kept at once, since building the message may change errno.
        const int error = errno;
        throw RunTimeError(linux_platform::kPathErrors.ErrorFor(error),
                           linux_platform::FailedOn("the working folder", error));
    }
    return CheckNameInFolder(std::move(folder), path.starts_with("./") ? path.substr(2) : path);
}

}  // namespace

std::optional<RenderKind> RenderKindOf(const std::string& path) {
    if (EndsWithIgnoringCase(path, ".pdf"))
        return RenderKind::kPdf;
    if (EndsWithIgnoringCase(path, ".png"))
        return RenderKind::kPng;
    return std::nullopt;
}

std::vector<std::string> OutputPaths(const std::string& path, RenderKind kind, std::size_t pages) {
    // A count of zero also gives the one path.
    if (kind == RenderKind::kPdf || pages <= 1) {
        return {path};
    }
    if (path == render_protocol::kStandardOutput) {
        throw RenderError(std::to_string(pages) +
                          " PNG pages cannot all go to standard output; name a file for them");
    }
    // For "out.png" and three pages the ending starts at 3, which gives "out.png", "out-2.png" and
    // "out-3.png".
    const std::size_t ending = EndingOf(path);
    std::vector<std::string> paths{path};
    for (std::size_t i = 2; i <= pages; ++i) {
        paths.push_back(path.substr(0, ending) + "-" + std::to_string(i) + path.substr(ending));
    }
    return paths;
}

void TakeOutputsAsNamesInWorkingFolder() {
    gNamesInWorkingFolder = true;
}

cairo_status_t RenderedFile::WriteToFile(void* closure, const unsigned char* data,
                                         unsigned int length) {
    // The closure must be the pointer Closure() returns, a RenderedFile*: a void* made from a
    // derived class's pointer need not cast back correctly.
    auto& file = *static_cast<RenderedFile*>(closure);
    const std::string_view bytes(reinterpret_cast<const char*>(data), length);
    // After Discard, Put is not reached and cairo is told of success, so it can finish its surface
    // without an error.
    return file.discarded_ || file.Put(bytes) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

// Called by cairo and the raster writer, which no exception may cross.
bool RenderedFile::Put(std::string_view bytes) {
    try {
        linux_platform::ThrowIfTerminated();
        Deliver(bytes);
        return true;
    } catch (const RunTimeError& error) {
        failure_ = error;
    } catch (const TerminationSignal& signal) {
        terminatedBy_ = signal.Signal();
    }
    return false;
}

void RenderedFile::Failed(cairo_status_t status) const {
    // The stored cause goes first, as it says more than cairo's general write error.
    ThrowIfFailed();
    throw RenderError(cairo_status_to_string(status), path_);
}

void RenderedFile::ThrowIfFailed() const {
    if (terminatedBy_ != 0) {
        throw TerminationSignal(terminatedBy_);
    }
    if (failure_) {
        throw *failure_;
    }
}

std::unique_ptr<RenderedFile> OpenOutputFile(const std::string& path) {
    if (path == render_protocol::kStandardOutput) {
        return std::make_unique<StandardOutput>();
    }
    return std::make_unique<AtomicFile>(
        path, gNamesInWorkingFolder ? NameInWorkingFolder(path) : CheckOutputTarget(path));
}

void PauseForTests() {
    if (const auto pause = linux_platform::TestMilliseconds(
            "ZYBRA_TEST_RENDER_PAUSE_MS", std::chrono::milliseconds(0), kLongestTestPause)) {
        linux_platform::Pause(*pause, {});
    }
}

void CommitAll(std::span<const std::unique_ptr<RenderedFile>> files) {
    PauseForTests();
    // Held before the look, so that no signal can slip in between the look and the first commit.
    const linux_platform::TerminationsHeld held;
    linux_platform::ThrowIfTerminated();
    for (const std::unique_ptr<RenderedFile>& file : files) {
        file->Commit();
    }
}

int StatusUnlessTerminated(const std::function<int()>& render) {
    int status = 0;
    try {
        status = render();
    } catch (const TerminationSignal& signal) {
        // By now the stack of `render` has unwound, so the destructors of its files have run;
        // ending the process inside it would skip them.
        linux_platform::DieOfSignal(signal.Signal());
    }
    // A signal held back during CommitAll raises no exception there, so it is looked for here, and
    // the status is then dropped.
    if (const int signo = linux_platform::PendingTermination(); signo != 0) {
        linux_platform::DieOfSignal(signo);
    }
    return status;
}

// The base class is initialised first, so `path_` is already filled when `file_` takes it; `path`
// has been moved from by then.
AtomicFile::AtomicFile(std::string path, linux_platform::OutputTarget target)
    : RenderedFile(std::move(path)), file_(path_, std::move(target)) {
    file_.Prepare();
}

void AtomicFile::Deliver(std::string_view bytes) {
    file_.Write(bytes);
}

// A termination signal that comes meanwhile finds the file in place or not, and never the name it
// has for the instant between its link and its rename: it ends the run only at a look.
void AtomicFile::Commit() {
    file_.Commit();
}

void StandardOutput::Deliver(std::string_view bytes) {
    // Here `path_` is the text "standard output", which serves as the name in an error.
    linux_platform::WriteAll(STDOUT_FILENO, bytes, kStandardOutputStall,
                             linux_platform::kWriteErrors, path_);
}

}  // namespace zybra::render
