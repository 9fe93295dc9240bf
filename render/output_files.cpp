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

}  // namespace

std::optional<RenderKind> RenderKindOf(const std::string& path) {
    if (EndsWithIgnoringCase(path, ".pdf"))
        return RenderKind::kPdf;
    if (EndsWithIgnoringCase(path, ".png"))
        return RenderKind::kPng;
    return std::nullopt;
}

std::vector<std::string> OutputPaths(const std::string& path, RenderKind kind, std::size_t pages) {
    if (kind == RenderKind::kPdf || pages == 1) {
        return {path};
    }
    const std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        dot = path.size();
    }
    std::vector<std::string> paths;
    for (std::size_t i = 1; i <= pages; ++i) {
        paths.push_back(path.substr(0, dot) + "-" + std::to_string(i) + path.substr(dot));
    }
    return paths;
}

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)), temp_(path_ + ".XXXXXX") {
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

cairo_status_t AtomicFile::WriteToFile(void* closure, const unsigned char* data,
                                       unsigned int length) {
    const int fd = *static_cast<int*>(closure);
    while (length > 0) {
        const ssize_t written = write(fd, data, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return CAIRO_STATUS_WRITE_ERROR;
        data += written;
        length -= static_cast<unsigned int>(written);
    }
    return CAIRO_STATUS_SUCCESS;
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

}  // namespace zybra
