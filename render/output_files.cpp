#include "render/output_files.hpp"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/run_end.hpp"
#include "platform/linux/io.hpp"
#include "render/interrupt.hpp"
#include "render/pcl_interpreter.hpp"

namespace zybra::render {

namespace {

RenderError AsRenderError(const RunTimeError& error) {
    return RenderError(error.Reason(), error.Target());
}

bool EndsWithIgnoringCase(const std::string& text, const char* ending) {
    const std::size_t length = std::strlen(ending);
    return text.size() >= length && strcasecmp(text.c_str() + text.size() - length, ending) == 0;
}

// Where a file name's ending (".png") starts: its last dot, unless that begins the name.
std::size_t EndingOf(const std::string& path) {
    const std::size_t name = path.rfind('/') + 1;  // npos + 1 is 0
    const std::size_t dot = path.rfind('.');
    return dot != std::string::npos && dot > name ? dot : path.size();
}

static_assert(kMostInterruptedTemporaries >= kMaxPages, "a PNG page each is known to the handler");

// A reader of standard output that takes nothing for this long has given up.
constexpr auto kStandardOutputStall = std::chrono::seconds(30);

}  // namespace

std::optional<RenderKind> RenderKindOf(const std::string& path) {
    if (EndsWithIgnoringCase(path, ".pdf"))
        return RenderKind::kPdf;
    if (EndsWithIgnoringCase(path, ".png"))
        return RenderKind::kPng;
    return std::nullopt;
}

std::vector<std::string> OutputPaths(const std::string& path, RenderKind kind, std::size_t pages) {
    if (kind == RenderKind::kPdf || pages <= 1) {
        return {path};
    }
    if (path == render_protocol::kStandardOutput) {
        throw RenderError(std::to_string(pages) +
                          " PNG pages cannot all go to standard output; name a file for them");
    }
    const std::size_t ending = EndingOf(path);
    std::vector<std::string> paths{path};
    for (std::size_t i = 2; i <= pages; ++i) {
        paths.push_back(path.substr(0, ending) + "-" + std::to_string(i) + path.substr(ending));
    }
    return paths;
}

cairo_status_t RenderedFile::WriteToFile(void* closure, const unsigned char* data,
                                         unsigned int length) {
    auto& file = *static_cast<RenderedFile*>(closure);
    const std::string_view bytes(reinterpret_cast<const char*>(data), length);
    return file.discarded_ || file.Put(bytes) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

bool RenderedFile::Put(std::string_view bytes) {
    try {
        Deliver(bytes);
        return true;
    } catch (const RunTimeError& error) {
        failure_ = AsRenderError(error);
        return false;
    }
}

void RenderedFile::Failed(cairo_status_t status) const {
    if (failure_) {
        throw *failure_;
    }
    throw RenderError(cairo_status_to_string(status), path_);
}

std::unique_ptr<RenderedFile> OpenOutputFile(const std::string& path) {
    if (path == render_protocol::kStandardOutput) {
        return std::make_unique<StandardOutput>();
    }
    return std::make_unique<AtomicFile>(path);
}

AtomicFile::AtomicFile(std::string path) : RenderedFile(std::move(path)) {
    try {
        file_.emplace(path_);
        const InterruptsHeld held;  // the temporary file is made and known to the handler at once
        file_->Prepare();
        if (file_->Temporary() != nullptr) {
            temporary_ = {file_->Folder(), file_->Temporary()};
            known_ = AddInterruptedTemporary(&temporary_);
        }
    } catch (const RunTimeError& error) {
        throw AsRenderError(error);
    }
    if (file_->Temporary() != nullptr && !known_) {
        throw RenderError("too many files at once for " + path_);
    }
}

AtomicFile::~AtomicFile() {
    const InterruptsHeld held;
    Forget();
    file_.reset();  // removes the temporary file of a file not committed
}

void AtomicFile::Forget() {
    if (known_) {
        RemoveInterruptedTemporary(&temporary_);
        known_ = false;
    }
}

void AtomicFile::Deliver(std::string_view bytes) {
    file_->Write(bytes);
}

void AtomicFile::Commit() {
    PauseForTests();
    const InterruptsHeld held;  // an interrupt finds the file in place or removed
    Forget();
    try {
        file_->Commit();
    } catch (const RunTimeError& error) {
        throw AsRenderError(error);
    }
}

void StandardOutput::Deliver(std::string_view bytes) {
    linux_platform::WriteAll(STDOUT_FILENO, bytes, kStandardOutputStall,
                             linux_platform::kWriteErrors, path_);
}

}  // namespace zybra::render
