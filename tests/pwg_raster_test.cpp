/*
 * Writes pages as PWG raster files, reads them back through libcups and checks their headers,
 * sizes and pixels. ReadRaster turns the first page of a file into a ReadBack, which the tests
 * hold against fixed numbers, libcups's media table and header, or the same page drawn whole by
 * WholeDrawing. The memory test instead runs the render program as a child process and measures
 * its peak. The files go into a folder that the fixture makes before each test and removes after
 * it.
 */
#include "render/pwg_raster.hpp"

#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <vector>

#include "composed_page.hpp"
#include "render/mono_font.hpp"
#include "render/page_drawing.hpp"
#include "render/paper.hpp"

namespace zybra::render {
namespace {

namespace fs = std::filesystem;

class PwgRaster : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process number keeps test programs that run at the same time out of each other's
        // folder.
        dir = fs::temp_directory_path() / ("zybra-pwg-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

// The header of the first page of a raster file, and its rows' pixels, counting the rows with ink.
struct ReadBack {
    // Starts as zeros, since ReadRaster returns even when the file could not be opened as a
    // raster.
    cups_page_header2_t header{};
    unsigned rows = 0, inked = 0;
    std::vector<unsigned char> pixels;  // row after row, 255 white
    bool morePages = false;
};
ReadBack ReadRaster(const fs::path& path) {
    ReadBack read;
    const int fd = open(path.c_str(), O_RDONLY);
    cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
    if (raster == nullptr || cupsRasterReadHeader2(raster, &read.header) == 0) {
        ADD_FAILURE() << "no raster header in " << path;
    } else {
        std::vector<unsigned char> row(read.header.cupsBytesPerLine);
        // Ends at the first short row, so a file that stops early leaves rows below cupsHeight,
        // which the tests compare.
        while (read.rows < read.header.cupsHeight &&
               cupsRasterReadPixels(raster, row.data(), read.header.cupsBytesPerLine) ==
                   read.header.cupsBytesPerLine) {
            ++read.rows;
            // any_of gives true or false, so a row adds 1 at most, however much ink it has. Values
            // from 128 up are the lighter half of the scale, so a row with only faint grey does
            // not count.
            read.inked +=
                std::any_of(row.begin(), row.end(), [](unsigned char v) { return v < 128; });
            read.pixels.insert(read.pixels.end(), row.begin(), row.end());
        }
        cups_page_header2_t next;
        // Once all rows of the first page are read, the stream stands where the next page's header
        // would be, so a header found here means another page.
        read.morePages = cupsRasterReadHeader2(raster, &next) != 0;
    }
    cupsRasterClose(raster);
    // cupsRasterClose releases the stream but leaves the descriptor it was opened on to its owner.
    close(fd);
    return read;
}

TEST_F(PwgRaster, HeaderNamesResolutionAndMediaAndEveryRowIsThere) {
    const fs::path path = dir / "page.pwg";
    // The two resolutions differ so that a mix-up of across and down would show in the header.
    RenderPwgRaster(InterpretPcl(Page1993()), path.string(), Paper::kA4, {300, 600});
    const ReadBack read = ReadRaster(path);
    EXPECT_EQ(read.header.HWResolution[0], 300u);
    EXPECT_EQ(read.header.HWResolution[1], 600u);
    EXPECT_STREQ(read.header.cupsPageSizeName, "iso_a4_210x297mm");
    EXPECT_EQ(read.header.cupsColorSpace, CUPS_CSPACE_SW);
    EXPECT_EQ(read.header.cupsBitsPerPixel, 8u);
    EXPECT_EQ(read.rows, read.header.cupsHeight);
    EXPECT_GT(read.inked, read.header.cupsHeight / 2);  // the boxes run down most of the page
    EXPECT_FALSE(read.morePages);
}

// The sizes are libcups's media table's, rounded to the nearest point and dot as CUPS's own A4
// is (595x842 pt, 4961x7016 at 600 dpi); every other field is libcups's header's.
TEST_F(PwgRaster, SizesAreTheMediaTablesRoundedAtEveryResolution) {
    struct Case {
        Paper paper;
        const char* media;
        RasterResolution resolution;
        unsigned points[2], dots[2];  // as CUPS's filters make them
    };
    // clang-format off
    const Case cases[] = {
        {Paper::kA4,     "iso_a4_210x297mm",   {600, 600}, {595, 842}, {4961, 7016}},
        {Paper::kA4,     "iso_a4_210x297mm",   {300, 300}, {595, 842}, {2480, 3508}},
        {Paper::kA4,     "iso_a4_210x297mm",   {150, 150}, {595, 842}, {1240, 1754}},
        {Paper::kA4,     "iso_a4_210x297mm",   {1200, 600}, {595, 842}, {9921, 7016}},
        {Paper::kA4,     "iso_a4_210x297mm",   {203, 203}, {595, 842}, {1678, 2374}},
        {Paper::kLetter, "na_letter_8.5x11in", {300, 300}, {612, 792}, {2550, 3300}},
        {Paper::kLetter, "na_letter_8.5x11in", {600, 1200}, {612, 792}, {5100, 13200}},
        {Paper::kLetter, "na_letter_8.5x11in", {203, 203}, {612, 792}, {1726, 2233}},
    };
    // clang-format on
    const auto nearest = [](int hundredthsOfMm, unsigned perInch) {
        // The media table counts in hundredths of a millimetre, 2540 to the inch. A4 is 21000
        // wide: at 600 dpi that is 4960.6, so 4961 dots, and at 72 to the inch 595.3, so 595
        // points.
        return static_cast<unsigned>(
            std::lround(hundredthsOfMm * static_cast<double>(perInch) / 2540.0));
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.media) + " at " + std::to_string(c.resolution.x) +
                                 "x" + std::to_string(c.resolution.y);
        const fs::path path = dir / "sized.pwg";
        RenderPwgRaster(InterpretPcl(Page1993()), path.string(), c.paper, c.resolution);
        const ReadBack read = ReadRaster(path);
        const cups_page_header2_t& got = read.header;
        pwg_media_t* media = pwgMediaForPWG(c.media);
        ASSERT_NE(media, nullptr);
        const unsigned xDpi = c.resolution.x, yDpi = c.resolution.y;
        EXPECT_EQ(got.PageSize[0], nearest(media->width, 72)) << what;
        EXPECT_EQ(got.PageSize[1], nearest(media->length, 72)) << what;
        EXPECT_EQ(got.cupsWidth, nearest(media->width, xDpi)) << what;
        EXPECT_EQ(got.cupsHeight, nearest(media->length, yDpi)) << what;
        // The same fields again, now against written-out numbers: a mistake in the formula above
        // could agree with the same mistake in the renderer, but not with these.
        EXPECT_EQ(got.PageSize[0], c.points[0]) << what;
        EXPECT_EQ(got.PageSize[1], c.points[1]) << what;
        EXPECT_EQ(got.cupsWidth, c.dots[0]) << what;
        EXPECT_EQ(got.cupsHeight, c.dots[1]) << what;
        // One byte to a dot, with no padding at the end of a row.
        EXPECT_EQ(got.cupsBytesPerLine, got.cupsWidth) << what;
        EXPECT_EQ(read.rows, got.cupsHeight) << what;
        cups_page_header2_t libcups;
        ASSERT_NE(cupsRasterInitPWGHeader(&libcups, media, "sgray_8", c.resolution.x,
                                          c.resolution.y, "one-sided", nullptr),
                  0);
        EXPECT_EQ(got.HWResolution[0], libcups.HWResolution[0]) << what;
        EXPECT_EQ(got.HWResolution[1], libcups.HWResolution[1]) << what;
        EXPECT_STREQ(got.cupsPageSizeName, libcups.cupsPageSizeName) << what;
        EXPECT_EQ(got.cupsColorSpace, libcups.cupsColorSpace) << what;
        EXPECT_EQ(got.cupsInteger[CUPS_RASTER_PWG_TotalPageCount],
                  libcups.cupsInteger[CUPS_RASTER_PWG_TotalPageCount])
            << what;
        // libcups itself cuts: within a dot of what it makes.
        EXPECT_LE(got.cupsWidth - libcups.cupsWidth, 1u) << what;
        // The fields are unsigned, so a height below libcups's would wrap round to a huge number
        // and fail too: equal or one more is all that passes. The same holds for the width.
        EXPECT_LE(got.cupsHeight - libcups.cupsHeight, 1u) << what;
    }
}

// The page's grey levels as the whole picture is drawn at once, as a PNG is.
std::vector<unsigned char> WholeDrawing(const PrintedPage& page, Paper paper,
                                        const cups_page_header2_t& header) {
    const int width = static_cast<int>(header.cupsWidth);
    const int height = static_cast<int>(header.cupsHeight);
    // Size and resolution come from the raster's own header, so that the two pictures match in
    // shape and can be compared pixel by pixel.
    const Surface coverage = DrawCoverage(
        page, paper, MonoFont(), width, height,
        {static_cast<int>(header.HWResolution[0]), static_cast<int>(header.HWResolution[1])},
        Hinting::kNone, 1);
    std::vector<unsigned char> grey(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        // Each row starts width bytes after the one before, the same unpadded layout as the pixels
        // of a ReadBack.
        GreyRow(coverage.get(), y, grey.data() + static_cast<std::size_t>(y) * width);
    }
    return grey;
}

// Drawn a band at a time, the raster has the pixels of the page drawn whole, whatever the band's
// height: no glyph or line that crosses a band's edge is cut or moved there.
TEST_F(PwgRaster, BandsHaveThePixelsOfTheWholeDrawing) {
    struct Case {
        Paper paper;
        RasterResolution resolution;
        std::vector<std::size_t> bandRows;  // 0: the band kRasterBandBytes holds
    };
    // Apart from 1, none of the heights given divides its page, so the last band is a short one:
    // 3300 rows in bands of 7 leave 3.
    const Case cases[] = {
        {Paper::kLetter, {300, 300}, {1, 7, 0}}, {Paper::kA4, {300, 300}, {61, 0}},
        {Paper::kLetter, {600, 600}, {29, 0}},   {Paper::kA4, {600, 600}, {13, 0}},
        {Paper::kLetter, {300, 600}, {45}},
    };
    const PrintedPage page = InterpretPcl(Page1993()).front();
    for (const Case& c : cases) {
        for (const std::size_t rows : c.bandRows) {
            const std::string what = std::string(PwgMediaName(c.paper)) + " at " +
                                     std::to_string(c.resolution.x) + "x" +
                                     std::to_string(c.resolution.y) + " in bands of " +
                                     (rows == 0 ? "the default" : std::to_string(rows)) + " rows";
            // Bytes in a row, one to a dot. Letter is 8.5 inches wide, so at 300 dpi a row is 2550
            // bytes and a band of 7 rows 17850. The check on cupsBytesPerLine confirms the width
            // after drawing.
            const std::size_t width =
                static_cast<std::size_t>(std::lround(SizeOf(c.paper).width * c.resolution.x));
            const std::size_t bandBytes = rows == 0 ? kRasterBandBytes : rows * width;
            const fs::path path = dir / "bands.pwg";
            RenderPwgRaster({page}, path.string(), c.paper, c.resolution, bandBytes);
            const ReadBack bands = ReadRaster(path);
            ASSERT_EQ(bands.header.cupsBytesPerLine, width) << what;
            // A band that held the whole page would prove nothing, as no edge would cross the
            // drawing.
            ASSERT_LT(bandBytes, bands.pixels.size()) << what << ": more than one band";
            const std::vector<unsigned char> whole = WholeDrawing(page, c.paper, bands.header);
            ASSERT_EQ(bands.pixels.size(), whole.size()) << what;
            // mismatch is not told where the second range ends, so the sizes must have been found
            // equal before this.
            const auto differ = std::mismatch(whole.begin(), whole.end(), bands.pixels.begin());
            if (differ.first != whole.end()) {
                const std::size_t at = static_cast<std::size_t>(differ.first - whole.begin());
                // inner_product counts the differences here: not_equal_to gives 1 or 0 for each
                // pair and plus adds them up. The index then gives the place: with 2550 to a row,
                // 5101 is row 2, column 1.
                ADD_FAILURE() << what << ": "
                              << std::inner_product(whole.begin(), whole.end(),
                                                    bands.pixels.begin(), std::size_t{0},
                                                    std::plus<>(), std::not_equal_to<>())
                              << " pixels differ, the first at row " << at / width << ", column "
                              << at % width;
            }
        }
    }
}

// zybra-render draws a page at 1200 dpi, a raster of 135 million pixels, in under 64 MB.
// /usr/bin/time measures it: a child's peak counts the peak of the process it was forked from,
// which for time is small, and for this test may be large.
TEST_F(PwgRaster, APageAt1200DpiTakesLittleMemory) {
    constexpr const char* kTime = "/usr/bin/time";
    if (access(kTime, X_OK) != 0) {
        GTEST_SKIP() << kTime << " is not installed (Debian's time), which measures the peak";
    }
    const std::string input = (dir / "page.pcl").string();
    std::ofstream(input, std::ios::binary) << Page1993();
    const std::string output = "pwg:" + (dir / "page.pwg").string();
    const std::string measured = (dir / "peak").string();
    const pid_t child = fork();
    if (child == 0) {
        // %M is the peak resident memory in kilobytes, and -o writes it to a file of its own,
        // apart from anything the program prints. The closing null is cast because execl takes
        // variable arguments and needs a real pointer there.
        execl(kTime, kTime, "-f", "%M", "-o", measured.c_str(), ZYBRA_RENDER_PROGRAM, input.c_str(),
              output.c_str(), "paper=letter", "dpi=1200", static_cast<char*>(nullptr));
        // Reached only if execl failed. _exit ends the copy of the test program without running
        // its exit handlers or flushing its buffers a second time, and 127 then fails the status
        // check.
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // time passes on the exit status of the program it ran, so this covers the renderer as well.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    long peakKilobytes = 0;
    std::ifstream(measured) >> peakKilobytes;
    // The number is 0 if the file is missing or does not begin with one, and without this check 0
    // would pass as a very small peak.
    EXPECT_GT(peakKilobytes, 0);
    // The page at one byte to a dot is 10200 x 13200 = 134,640,000 bytes, about twice this limit,
    // so it cannot have been held whole in that form.
    EXPECT_LT(peakKilobytes, 64 * 1024) << "kB at the peak";
    const ReadBack read = ReadRaster(dir / "page.pwg");
    EXPECT_EQ(read.header.cupsWidth, 10200u);
    EXPECT_EQ(read.rows, 13200u);
    EXPECT_GT(read.inked, read.rows / 2);
}

TEST_F(PwgRaster, FailureLeavesNoFile) {
    // The folder is not there, so the file cannot be made, and RenderPwgRaster must not make the
    // folder either.
    const fs::path path = dir / "missing" / "page.pwg";
    EXPECT_THROW(RenderPwgRaster(InterpretPcl(Page1993()), path.string(), Paper::kLetter,
                                 kPwgDefaultResolution),
                 RunTimeError);
    // Here the path is good but there are no pages, which is refused with a RenderError.
    EXPECT_THROW(
        RenderPwgRaster({}, (dir / "none.pwg").string(), Paper::kLetter, kPwgDefaultResolution),
        RenderError);
    // Looks at the result of both calls: neither an empty or partial file nor a new folder may be
    // left.
    EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace
}  // namespace zybra::render
