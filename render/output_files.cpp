#include "render/output_files.hpp"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render/interrupt.hpp"

namespace zybra {

namespace {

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

// The temporary file beside `path`, as a template for mkstemp.
std::string TemporaryBeside(const std::string& path) {
    return path.substr(0, path.rfind('/') + 1) + ".zybra-partial-XXXXXX";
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

cairo_status_t OutputFile::WriteToFile(void* closure, const unsigned char* data,
                                       unsigned int length) {
    auto& file = *static_cast<OutputFile*>(closure);
    if (file.discarded_) {
        return CAIRO_STATUS_SUCCESS;
    }
    while (length > 0) {
        const ssize_t written = write(file.fd_, data, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            file.writeError_ = written < 0 ? errno : ENOSPC;
            return CAIRO_STATUS_WRITE_ERROR;
        }
        data += written;
        length -= static_cast<unsigned int>(written);
    }
    return CAIRO_STATUS_SUCCESS;
}

void OutputFile::Failed(cairo_status_t status) const {
    const std::string reason =
        writeError_ != 0 ? std::strerror(writeError_) : cairo_status_to_string(status);
    throw RenderError("cannot write " + path_ + ": " + reason);
}

std::unique_ptr<OutputFile> OpenOutputFile(const std::string& path) {
    if (path == render_protocol::kStandardOutput) {
        return std::make_unique<StandardOutput>();
    }
    return std::make_unique<AtomicFile>(path);
}

AtomicFile::AtomicFile(std::string path)
    : OutputFile(std::move(path), -1), temp_(TemporaryBeside(path_)) {
    {
        const InterruptsHeld held;
        fd_ = mkstemp(temp_.data());
        SetInterruptedTemporary(fd_ >= 0 ? temp_.c_str() : nullptr);
    }
    if (fd_ < 0) {
        throw RenderError("cannot write " + path_ + ": " + std::strerror(errno));
    }
    const mode_t mask = umask(0);  // mkstemp makes 0600; a page is an ordinary file
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) {
        const InterruptsHeld held;
        SetInterruptedTemporary(nullptr);
        close(fd_);
        unlink(temp_.c_str());
    }
}

void AtomicFile::Commit() {
    PauseForTests();
    const InterruptsHeld held;  // an interrupt finds the file in place or removed
    SetInterruptedTemporary(nullptr);
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0 || rename(temp_.c_str(), path_.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        unlink(temp_.c_str());
        throw RenderError("cannot write " + path_ + ": " + reason);
    }
}

StandardOutput::StandardOutput() : OutputFile("standard output", STDOUT_FILENO) {}

}  // namespace zybra
