#include "render/pcl_interpreter.hpp"

#include <gtest/gtest.h>

#include "composed_page.hpp"

namespace zybra::render {
namespace {

std::string Printed(const PrintedPage& page) {
    std::string text;
    for (const PrintedCell& cell : page.cells) text += static_cast<char>(cell.code);
    return text;
}

std::string Repeated(const std::string& text, std::size_t times) {
    std::string repeated;
    for (std::size_t i = 0; i < times; ++i) repeated += text;
    return repeated;
}

constexpr double kColumn = 7.0 / 120;
constexpr double kLine = 0.1;

TEST(PclInterpreter, The1993PageSitsWhereALaserJetPutsIt) {
    const auto pages = InterpretPcl(Page1993());
    ASSERT_EQ(pages.size(), 1u);
    const PrintedCell& year = pages[0].cells.front();
    EXPECT_EQ(year.code, '1');
    // Left margin: 3 columns of the default 10 cpi after the 1/4 inch of the logical page;
    // the first baseline 3/4 of the 1/10 inch line below the 1/2 inch top margin.
    EXPECT_NEAR(year.left, 0.25 + 0.3 + 64 * kColumn, 1e-9);
    EXPECT_NEAR(year.baseline, 0.5 + 0.75 * kLine + kLine, 1e-9);
    EXPECT_NEAR(year.width, kColumn, 1e-12);
    EXPECT_NEAR(year.height, kLine, 1e-12);
    const PrintedCell& corner = pages[0].cells[4];  // ╔ at column 1 of page line 3
    EXPECT_EQ(corner.code, 0xC9);
    EXPECT_NEAR(corner.left, 0.55, 1e-9);
    EXPECT_NEAR(corner.baseline, 0.575 + 2 * kLine, 1e-9);
    const PrintedCell& banner = pages[0].cells.back();
    EXPECT_EQ(banner.code, '0');
    EXPECT_NEAR(banner.baseline, 0.575 + 98 * kLine, 1e-9);
}

TEST(PclInterpreter, MarginCountsColumnsOfThePitchInForce) {
    struct Case {
        std::string stream;
        double left;
    };
    const Case cases[] = {
        {"A", 0.25},                                  // before any margin: the logical page's edge
        {"\x1B&a3LA", 0.25 + 0.3},                    // default 10 cpi
        {"\x1B&k2s7H\x1B&a3LA", 0.25 + 3 * kColumn},  // compressed pitch first
        {"\x1B&a3L\x1B&k2s7HA", 0.25 + 0.3},          // the margin keeps its place
        {"xy\rA", 0.25},                              // CR goes back to the margin
        {"\tA", 0.25 + 0.8},                          // tab stops every 8 columns
        {"ab\bA", 0.25 + 0.1},                        // backspace
    };
    for (const Case& c : cases) {
        const auto pages = InterpretPcl(c.stream);
        ASSERT_EQ(pages.size(), 1u) << c.stream;
        EXPECT_NEAR(pages[0].cells.back().left, c.left, 1e-9) << c.stream;
    }
}

TEST(PclInterpreter, EachFormFeedEndsAPage) {
    struct Case {
        std::string stream;
        std::size_t pages;
    };
    const Case cases[] = {
        {"", 0},
        {"A", 1},
        {"A\f", 1},
        {"A\fB", 2},
        {"\f\f", 2},
        {"A\f\fB\f", 3},
        {"A\x1B"
         "EB",
         2},  // a reset prints the page begun
        {"\x1B"
         "E\x1B"
         "E",
         0},
        {std::string(200, '\n') + "A", 1},  // past the text length: blank pages are not ejected
        {Repeated("x\r\n", 100), 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InterpretPcl(c.stream).size(), c.pages) << c.stream;
    }
}

TEST(PclInterpreter, ValuesOutOfRangeAreIgnoredAsAPrinterIgnoresThem) {
    struct Case {
        std::string stream;  // followed by "Z", which must print at the defaults
        const char* what;
    };
    const Case cases[] = {
        {"\x1B&k0H", "zero pitch"},
        {"\x1B&k-12H", "negative pitch"},
        {"\x1B&k337H", "pitch past its range"},
        {"\x1B&l0C", "zero line spacing"},
        {"\x1B&l-8C", "negative line spacing"},
        {"\x1B&a-3L", "negative margin"},
        {"\x1B&a80L", "margin past the page"},
        {"\x1B&a" + std::string(400, '9') + "L", "margin beyond any number"},
    };
    for (const Case& c : cases) {
        const auto pages = InterpretPcl(c.stream + "Z");
        ASSERT_EQ(pages.size(), 1u) << c.what;
        const PrintedCell& z = pages[0].cells.front();
        EXPECT_NEAR(z.left, 0.25, 1e-9) << c.what;
        EXPECT_NEAR(z.baseline, 0.5 + 0.75 / 6, 1e-9) << c.what;
        EXPECT_NEAR(z.width, 0.1, 1e-12) << c.what;
        EXPECT_NEAR(z.height, 1.0 / 6, 1e-12) << c.what;
    }
    // The page after a zero pitch prints with the pitch set next.
    const auto pages = InterpretPcl("ONE\f\x1B&k0HX\x1B&k12HTWO\fTHREE\f");
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(Printed(pages[1]), "XTWO");
    EXPECT_NEAR(pages[1].cells[1].left, 0.25 + 0.1, 1e-9);
}

TEST(PclInterpreter, ReadingStopsAtThePageAfterTheLastAStreamMayHave) {
    struct Case {
        std::string stream;
        std::size_t pages;
    };
    const Case cases[] = {
        {std::string(kMaxPages, '\f'), kMaxPages},
        {std::string(kMaxPages, '\f') + "A", kMaxPages + 1},
        {std::string(kMaxPages + 1, '\f') + "A", kMaxPages + 1},
        {std::string(1000000, '\f'), kMaxPages + 1},
        {Repeated("x\r\n", 1000000), kMaxPages + 1},  // pages run past their length
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InterpretPcl(c.stream).size(), c.pages) << c.stream.size() << " bytes";
    }
}

TEST(PclInterpreter, EscapeSequencesAndControlCodesNeverPrint) {
    struct Case {
        std::string stream;   // followed by "Z"
        std::string printed;  // what the last page shows
    };
    const Case cases[] = {
        {"\x1B*c100a200b0P", "Z"},          // combined commands, lower-case continuation
        {"\x1B(s0p16.67h8.5v0s0b0T", "Z"},  // font selection
        {"\x1B&l1O\x1B&l-3.5E", "Z"},       // signs and decimals
        {"\x1B)s5WHELLO", "Z"},             // font data is skipped by its count
        {"\x1B*b3Wxyz", "Z"},               // raster data
        {"\x1B&p3Xabc", "Z"},               // transparent data
        {"\x1B%-12345X", "Z"},              // universal exit
        {"\x1B"
         "9\x1B=\x1BY",
         "Z"},                                          // two-character commands
        {std::string("\x1B\x01\x00\x0E\x0F", 5), "Z"},  // a broken escape, NUL, SO, SI
        {"\x1B*c5", ""},                                // the Z ends the command
        {"\x1B(10U", "Z"},
        {"\x1B)s999999999W", ""},  // a count past the end takes the Z as data
    };
    for (const Case& c : cases) {
        const auto pages = InterpretPcl(c.stream + "Z");
        EXPECT_EQ(pages.empty() ? "" : Printed(pages.back()), c.printed) << c.stream;
    }
}

}  // namespace
}  // namespace zybra::render
