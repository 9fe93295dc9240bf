#include "render/pwg_raster.hpp"

#include <cups/raster.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "render/mono_font.hpp"
#include "render/page_drawing.hpp"

namespace zybra {

namespace {

constexpr std::string_view kGreyType = "sgray_8";  // 8 bits a pixel, 255 white

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;
using Raster = std::unique_ptr<cups_raster_t, decltype(&cupsRasterClose)>;

// The page's ink as coverage (alpha), so that grey is white less the coverage.
Surface DrawCoverage(const PrintedPage& page, Paper paper, const MonoFont& font,
                     const cups_page_header2_t& header) {
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_A8, static_cast<int>(header.cupsWidth),
                                               static_cast<int>(header.cupsHeight)),
                    cairo_surface_destroy);
    Context cr(cairo_create(surface.get()), cairo_destroy);
    cairo_scale(cr.get(), header.HWResolution[0], header.HWResolution[1]);
    DrawPage(cr.get(), page, paper, font);
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
        throw RenderError(std::string("cannot draw the page: ") +
                          cairo_status_to_string(cairo_status(cr.get())));
    }
    cairo_surface_flush(surface.get());
    return surface;
}

void WritePage(cups_raster_t* raster, cups_page_header2_t header, const PrintedPage& page,
               Paper paper, const MonoFont& font) {
    const Surface coverage = DrawCoverage(page, paper, font, header);
    const unsigned char* data = cairo_image_surface_get_data(coverage.get());
    const int stride = cairo_image_surface_get_stride(coverage.get());
    if (cupsRasterWriteHeader2(raster, &header) == 0) {
        throw RenderError("cannot write the raster header");
    }
    std::vector<unsigned char> line(header.cupsBytesPerLine);
    for (unsigned y = 0; y < header.cupsHeight; ++y) {
        const unsigned char* row = data + static_cast<std::ptrdiff_t>(y) * stride;
        for (unsigned x = 0; x < header.cupsWidth; ++x) {
            line[x] = static_cast<unsigned char>(255 - row[x]);
        }
        if (cupsRasterWritePixels(raster, line.data(), header.cupsBytesPerLine) == 0) {
            throw RenderError(std::string("cannot write the raster: ") + std::strerror(errno));
        }
    }
}

cups_page_header2_t HeaderFor(Paper paper, RasterResolution resolution) {
    cups_page_header2_t header{};
    pwg_media_t* media = pwgMediaForPWG(std::string(PwgMediaName(paper)).c_str());
    if (media == nullptr ||
        cupsRasterInitPWGHeader(&header, media, std::string(kGreyType).c_str(), resolution.x,
                                resolution.y, "one-sided", nullptr) == 0) {
        throw RenderError(std::string("cannot describe the raster: ") + cupsRasterErrorString());
    }
    return header;
}

// A descriptor of a temporary file beside `path`, renamed into place when whole.
class TemporaryBeside {
  public:
    explicit TemporaryBeside(std::string path) : path_(std::move(path)), temp_(path_ + ".XXXXXX") {
        fd_ = mkstemp(temp_.data());
        if (fd_ < 0) {
            throw RenderError("cannot write " + path_ + ": " + std::strerror(errno));
        }
        const mode_t mask = umask(0);  // mkstemp makes 0600; a page is an ordinary file
        umask(mask);
        fchmod(fd_, 0666 & ~mask);
    }
    ~TemporaryBeside() {
        if (fd_ >= 0) {
            close(fd_);
            unlink(temp_.c_str());
        }
    }
    TemporaryBeside(const TemporaryBeside&) = delete;
    TemporaryBeside& operator=(const TemporaryBeside&) = delete;

    int Fd() const { return fd_; }
    void Commit() {
        const int fd = fd_;
        fd_ = -1;
        if (close(fd) != 0 || rename(temp_.c_str(), path_.c_str()) != 0) {
            const std::string reason = std::strerror(errno);
            unlink(temp_.c_str());
            throw RenderError("cannot write " + path_ + ": " + reason);
        }
    }

  private:
    std::string path_;
    std::string temp_;
    int fd_ = -1;
};

}  // namespace

std::string_view PwgMediaName(Paper paper) {
    return paper == Paper::kA4 ? "iso_a4_210x297mm" : "na_letter_8.5x11in";
}

void RenderPwgRaster(const std::vector<PrintedPage>& pages, const std::string& path, Paper paper,
                     RasterResolution resolution) {
    if (pages.empty()) {
        throw RenderError("the stream holds no page");
    }
    const cups_page_header2_t header = HeaderFor(paper, resolution);
    TemporaryBeside file(path);
    {
        const Raster raster(cupsRasterOpen(file.Fd(), CUPS_RASTER_WRITE_PWG), cupsRasterClose);
        if (raster == nullptr) {
            throw RenderError("cannot write " + path + ": " + cupsRasterErrorString());
        }
        const MonoFont font;
        for (const PrintedPage& page : pages) {
            WritePage(raster.get(), header, page, paper, font);
        }
    }  // closing the raster writes what it still holds
    file.Commit();
}

}  // namespace zybra
