#include "render/pwg_raster.hpp"

#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "composed_page.hpp"

namespace zybra {
namespace {

namespace fs = std::filesystem;

class PwgRaster : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("zybra-pwg-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(PwgRaster, HeaderNamesResolutionAndMediaAndEveryRowIsThere) {
    const fs::path path = dir / "page.pwg";
    RenderPwgRaster(InterpretPcl(Page1993()), path.string(), Paper::kA4, {300, 600});
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
    cups_page_header2_t header;
    ASSERT_NE(cupsRasterReadHeader2(raster, &header), 0u);
    EXPECT_EQ(header.HWResolution[0], 300u);
    EXPECT_EQ(header.HWResolution[1], 600u);
    EXPECT_STREQ(header.cupsPageSizeName, "iso_a4_210x297mm");
    EXPECT_EQ(header.cupsColorSpace, CUPS_CSPACE_SW);
    EXPECT_EQ(header.cupsBitsPerPixel, 8u);
    EXPECT_EQ(header.cupsWidth, 2480u);   // 210 mm at 300 dpi
    EXPECT_EQ(header.cupsHeight, 7015u);  // 297 mm at 600 dpi
    std::vector<unsigned char> row(header.cupsBytesPerLine);
    unsigned rows = 0, inked = 0;
    while (rows < header.cupsHeight &&
           cupsRasterReadPixels(raster, row.data(), header.cupsBytesPerLine) ==
               header.cupsBytesPerLine) {
        ++rows;
        inked += std::any_of(row.begin(), row.end(), [](unsigned char v) { return v < 128; });
    }
    EXPECT_EQ(rows, header.cupsHeight);
    EXPECT_GT(inked, header.cupsHeight / 2);                // the boxes run down most of the page
    EXPECT_EQ(cupsRasterReadHeader2(raster, &header), 0u);  // one page
    cupsRasterClose(raster);
    close(fd);
}

TEST_F(PwgRaster, FailureLeavesNoFile) {
    const fs::path path = dir / "missing" / "page.pwg";
    EXPECT_THROW(RenderPwgRaster(InterpretPcl(Page1993()), path.string(), Paper::kLetter,
                                 kPwgDefaultResolution),
                 RenderError);
    EXPECT_THROW(
        RenderPwgRaster({}, (dir / "none.pwg").string(), Paper::kLetter, kPwgDefaultResolution),
        RenderError);
    EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace
}  // namespace zybra
