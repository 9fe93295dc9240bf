#include "render/pwg_raster.hpp"

#include <cups/raster.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "platform/linux/core/dynamic_library.hpp"
#include "render/mono_font.hpp"
#include "render/output_files.hpp"
#include "render/page_drawing.hpp"
#include "render/page_render.hpp"

namespace zybra::render {

namespace {

constexpr std::string_view kGreyType = "sgray_8";  // 8 bits a pixel, 255 white

// libcups's raster writer, loaded when a raster is drawn: a PDF or PNG render does not pay for
// loading libcups and all it links.
// clang-format off
#define ZYBRA_RASTER_FUNCTIONS(X)                                                        \
    X(cupsRasterOpenIO) X(cupsRasterClose) X(cupsRasterWriteHeader2) X(cupsRasterWritePixels) \
    X(cupsRasterInitPWGHeader) X(cupsRasterErrorString) X(pwgMediaForPWG)
// clang-format on
ZYBRA_FUNCTION_TABLE(RasterWriter, "libcups.so.2", ZYBRA_RASTER_FUNCTIONS);

const RasterWriter& LoadRasterWriter() {
    const RasterWriter* writer = RasterWriter::Load();
    if (writer == nullptr) {
        throw RenderError("PWG raster needs libcups2, which is not installed");
    }
    return *writer;
}

// Closes the raster stream, writing what it still holds.
struct RasterCloser {
    const RasterWriter* writer;
    void operator()(cups_raster_t* raster) const { writer->cupsRasterClose(raster); }
};
using Raster = std::unique_ptr<cups_raster_t, RasterCloser>;

// The rows drawn at a time: as many as `bandBytes` of coverage hold, at least one, at most the
// page's.
int BandRows(const cups_page_header2_t& header, std::size_t bandBytes) {
    const std::size_t rows = bandBytes / std::max(header.cupsBytesPerLine, 1u);
    return static_cast<int>(std::clamp<std::size_t>(rows, 1, header.cupsHeight));
}

// The page is drawn a band of rows at a time, each band's rows handed to the writer before the
// next is drawn: a whole page at 1200 dpi would take 135 MB.
void WritePage(const RasterWriter& cups, cups_raster_t* raster, cups_page_header2_t header,
               const PrintedPage& page, std::size_t number, Paper paper, const MonoFont& font,
               std::size_t bandBytes, const RenderedFile& file) {
    const int width = static_cast<int>(header.cupsWidth);
    const int height = static_cast<int>(header.cupsHeight);
    const RecordedCoverage coverage(
        page, paper, font, width, height,
        {static_cast<int>(header.HWResolution[0]), static_cast<int>(header.HWResolution[1])},
        Hinting::kNone, number);
    if (cups.cupsRasterWriteHeader2(raster, &header) == 0) {
        file.Failed();
    }
    const int rows = BandRows(header, bandBytes);
    const Surface band = NewCoverage(width, rows);
    std::vector<unsigned char> line(header.cupsBytesPerLine);
    for (int top = 0; top < height; top += rows) {
        coverage.DrawBand(band.get(), top);
        for (int y = 0; y < std::min(rows, height - top); ++y) {
            GreyRow(band.get(), y, line.data());
            if (cups.cupsRasterWritePixels(raster, line.data(), header.cupsBytesPerLine) == 0) {
                file.Failed();
            }
        }
    }
}

// Hundredths of a millimetre (libcups's media table) in units of `perInch`, to the nearest: CUPS's
// own A4 is 595x842 pt and 4961x7016 dots at 600 dpi, where cupsRasterInitPWGHeader cuts the
// fractions off (595x841, 4960x7015), a size a strict printer may take for a custom one.
unsigned Rounded(int hundredthsOfMm, int perInch) {
    constexpr long kPerInch = 2540;
    return static_cast<unsigned>((static_cast<long>(hundredthsOfMm) * perInch + kPerInch / 2) /
                                 kPerInch);
}

// libcups's header for the paper, its sizes rounded as CUPS rounds a media size.
void RoundSizes(cups_page_header2_t& header, const pwg_media_t& media) {
    header.PageSize[0] = Rounded(media.width, 72);
    header.PageSize[1] = Rounded(media.length, 72);
    header.ImagingBoundingBox[2] = header.PageSize[0];
    header.ImagingBoundingBox[3] = header.PageSize[1];
    header.cupsWidth = Rounded(media.width, static_cast<int>(header.HWResolution[0]));
    header.cupsHeight = Rounded(media.length, static_cast<int>(header.HWResolution[1]));
    header.cupsBytesPerLine = (header.cupsWidth * header.cupsBitsPerPixel + 7) / 8;
    header.cupsInteger[CUPS_RASTER_PWG_ImageBoxRight] = header.cupsWidth;
    header.cupsInteger[CUPS_RASTER_PWG_ImageBoxBottom] = header.cupsHeight;
}

cups_page_header2_t HeaderFor(const RasterWriter& cups, Paper paper, RasterResolution resolution) {
    cups_page_header2_t header{};
    pwg_media_t* media = cups.pwgMediaForPWG(std::string(PwgMediaName(paper)).c_str());
    if (media == nullptr ||
        cups.cupsRasterInitPWGHeader(&header, media, std::string(kGreyType).c_str(), resolution.x,
                                     resolution.y, "one-sided", nullptr) == 0) {
        throw RenderError(std::string("cannot describe the raster: ") +
                          cups.cupsRasterErrorString());
    }
    RoundSizes(header, *media);
    return header;
}

// libcups's raster writer hands its bytes to the output file.
ssize_t WriteRaster(void* context, unsigned char* data, size_t length) {
    auto& file = *static_cast<RenderedFile*>(context);
    const std::string_view bytes(reinterpret_cast<const char*>(data), length);
    return file.Put(bytes) ? static_cast<ssize_t>(length) : -1;
}

}  // namespace

void RenderPwgRaster(const std::vector<PrintedPage>& pages, const std::string& path, Paper paper,
                     RasterResolution resolution, std::size_t bandBytes) {
    CheckPageBounds(pages);
    const RasterWriter& cups = LoadRasterWriter();
    const cups_page_header2_t header = HeaderFor(cups, paper, resolution);
    const std::unique_ptr<RenderedFile> file = OpenOutputFile(path);
    {
        const Raster raster(cups.cupsRasterOpenIO(WriteRaster, file.get(), CUPS_RASTER_WRITE_PWG),
                            RasterCloser{&cups});
        if (raster == nullptr) {
            throw RenderError(cups.cupsRasterErrorString(), path);
        }
        const MonoFont font;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            WritePage(cups, raster.get(), header, pages[i], i + 1, paper, font, bandBytes, *file);
        }
    }  // closing the raster writes what it still holds
    file->Commit();
}

}  // namespace zybra::render
