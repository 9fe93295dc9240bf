/*
 * Checks the printed calendar page at two levels: the fixed line templates that its boxes are
 * built from, and the whole byte stream a fake printer recorded for a given year. The page tests
 * go through Print, which composes a page and splits it into lines, and mostly through Columns,
 * which cuts a range of columns out of one line as UTF-8. Index 0 of the split lines holds the
 * printer commands and index 1 the year, so line n of the first band of months is at index n + 1.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/cp437.hpp"
#include "calendar/month_grid.hpp"
#include "calendar/year_facts.hpp"
#include "composed_page.hpp"
#include "page/line_templates.hpp"
#include "page/page_printer.hpp"
#include "tests/fakes/fakes.hpp"

namespace zybra::page {
namespace {

TEST(LineTemplates, ThreeEqualBoxesWithBordersAndBarsAligned) {
    const LineTemplates t = BuildLineTemplates();
    // Pointers let one loop check templates that share a shape; a new template has to be added
    // here to be covered.
    const std::vector<const std::string_view*> all{&t.TopLine,  &t.TitleLine, &t.HeadLine,
                                                   &t.BodyLine, &t.RuleLine,  &t.BottomLine};
    const std::string borders = "\xC9\xBB\xBA\xC7\xB6\xC8\xBC";
    for (const std::string_view* line : all) {
        // Three boxes of 43 columns and two blank columns between them make 131. The assertion
        // stops the test before a shorter line is indexed out of range.
        ASSERT_EQ(line->size(), 131u);
        EXPECT_EQ(line->substr(0, 43), line->substr(44, 43));
        EXPECT_EQ(line->substr(0, 43), line->substr(88, 43));
        EXPECT_EQ((*line)[43], ' ');
        EXPECT_EQ((*line)[87], ' ');
        // First and last column of each box, counted from 1, hence the - 1 when indexing. Only
        // membership in the border set is checked, not which corner or side stands where.
        for (const int column : {1, 43, 45, 87, 89, 131}) {
            EXPECT_NE(borders.find((*line)[column - 1]), std::string::npos) << column;
        }
    }
    const std::string bars = "\xB3\xC5\xCF";
    // The top and title lines are left out because they have no bars between days. A cell is five
    // columns wide, so after the border in column 1 the bars fall on 7, 13 and so on up to 37.
    for (const std::string_view* line : {&t.HeadLine, &t.BodyLine, &t.RuleLine, &t.BottomLine}) {
        for (const int column : {7, 13, 19, 25, 31, 37}) {
            EXPECT_NE(bars.find((*line)[column - 1]), std::string::npos) << column;
        }
    }
    // Each box has 41 columns between its borders: 3 x 41 = 123. In the bottom line six of them
    // are bars, which leaves 3 x 35 = 105 and 3 x 6 = 18.
    EXPECT_EQ(std::count(t.TopLine.begin(), t.TopLine.end(), '\xCD'), 123);
    EXPECT_EQ(std::count(t.BottomLine.begin(), t.BottomLine.end(), '\xCD'), 105);
    EXPECT_EQ(std::count(t.BottomLine.begin(), t.BottomLine.end(), '\xCF'), 18);
    EXPECT_EQ(Cp437ToUtf8(t.HeadLine.substr(0, 43)), "║ SUN │ MON │ TUE │ WED │ THU │ FRI │ SAT ║");
}

struct PrintedPage {
    std::string bytes;
    std::vector<std::size_t> writeSizes;
    std::vector<std::string> lines;  // split at CR LF; the form feed stands alone at the end
};

// The year and its text are passed separately, so a test can print a text that doesn't match the
// year.
PrintedPage Print(std::int16_t year, const std::string& yearText) {
    const FakePrinterDevices::Record printed = ComposedPage(year, yearText);
    PrintedPage page;
    page.bytes = printed.bytes;
    page.writeSizes = printed.writeSizes;
    std::size_t start = 0;
    for (std::size_t end; (end = page.bytes.find("\r\n", start)) != std::string::npos;
         start = end + 2) {
        page.lines.push_back(page.bytes.substr(start, end - start));
    }
    // What follows the last CR LF becomes the final element, even if empty, so the number of lines
    // is one more than the number of line ends.
    page.lines.push_back(page.bytes.substr(start));
    return page;
}

// Columns first..last (1-based) of a page line, as UTF-8.
std::string Columns(std::string_view line, int first, int last) {
    // The cut is made while one byte is still one column; in UTF-8 a box character takes three
    // bytes, and column numbers would no longer match.
    return Cp437ToUtf8(line.substr(static_cast<std::size_t>(first - 1),
                                   static_cast<std::size_t>(last - first + 1)));
}

TEST(PrintPage, The1993PageByteForByte) {
    std::ifstream file(ZYBRA_GOLDEN_PAGE_1993, std::ios::binary);
    const std::string golden{std::istreambuf_iterator<char>(file), {}};
    // A file that can't be opened reads as an empty string, so this also stops the test when the
    // golden page is missing.
    ASSERT_EQ(golden.size(), 12882u) << "the golden page " << ZYBRA_GOLDEN_PAGE_1993;
    const PrintedPage page = Print(1993, "1993");
    // The form with four iterators stops at the shorter page's end, so a truncated page is
    // reported at the offset where it breaks off.
    const auto differs =
        std::mismatch(page.bytes.begin(), page.bytes.end(), golden.begin(), golden.end());
    const auto offset = differs.first - page.bytes.begin();
    EXPECT_TRUE(page.bytes == golden)
        << page.bytes.size() << " bytes; the first difference at offset " << offset
        << ", page line " << std::count(page.bytes.begin(), differs.first, '\n') + 1;
    // The page goes out piece by piece: the commands, then each line end on its own.
    ASSERT_GE(page.writeSizes.size(), 3u);
    EXPECT_EQ(page.writeSizes[0], 28u);
    EXPECT_EQ(page.writeSizes[1], 2u);
    EXPECT_EQ(page.writeSizes[2], 64u);
}

TEST(PrintPage, JanuaryBox1993) {
    const char* const expected[] = {
        "╔═════════════════════════════════════════╗",
        "║                 JANUARY                 ║",
        "║ SUN │ MON │ TUE │ WED │ THU │ FRI │ SAT ║",
        "╟─────┼─────┼─────┼─────┼─────┼─────┼─────╢",
        "║     │     │     │     │     │    1│    2║",
        "║     │     │     │     │     │     │     ║",
        "║     │     │     │     │     │     │     ║",
        "╟─────┼─────┼─────┼─────┼─────┼─────┼─────╢",
        "║    3│    4│    5│    6│    7│    8│    9║",
        "║     │     │     │     │     │     │     ║",
        "║     │     │     │     │     │     │     ║",
        "╟─────┼─────┼─────┼─────┼─────┼─────┼─────╢",
        "║   10│   11│   12│   13│   14│   15│   16║",
        "║     │     │     │     │     │     │     ║",
        "║     │     │     │     │     │     │     ║",
        "╟─────┼─────┼─────┼─────┼─────┼─────┼─────╢",
        "║   17│   18│   19│   20│   21│   22│   23║",
        "║     │     │     │     │     │     │     ║",
        "║     │     │     │     │     │     │     ║",
        "╟─────┼─────┼─────┼─────┼─────┼─────┼─────╢",
        "║   24│   25│   26│   27│   28│   29│   30║",
        "║   31│     │     │     │     │     │     ║",
        "║     │     │     │     │     │     │     ║",
        "╚═════╧═════╧═════╧═════╧═════╧═════╧═════╝",
    };
    const PrintedPage page = Print(1993, "1993");
    for (int bandLine = 1; bandLine <= 24; ++bandLine) {
        EXPECT_EQ(Columns(page.lines[static_cast<std::size_t>(bandLine + 1)], 1, 43),
                  expected[bandLine - 1])
            << "band line " << bandLine;
    }
}

TEST(PrintPage, FebruaryAndMarch1993LabelsStandAgainstTheirBars) {
    const PrintedPage page = Print(1993, "1993");
    const std::string& week1 = page.lines[6];  // band line 5
    // Last three columns of the Monday to Saturday cells. February's box starts at column 45, so
    // its Monday cell is 52 to 56 and the label takes 54 to 56; March's box is 44 columns further
    // right. Both months start on a Monday, so days 1 to 6 share this week.
    const int february[] = {54, 60, 66, 72, 78, 84};
    const int march[] = {98, 104, 110, 116, 122, 128};
    for (int day = 1; day <= 6; ++day) {
        const std::string label = "  " + std::to_string(day);
        EXPECT_EQ(Columns(week1, february[day - 1], february[day - 1] + 2), label);
        EXPECT_EQ(Columns(week1, march[day - 1], march[day - 1] + 2), label);
    }
    EXPECT_EQ(Columns(week1, 46, 50), "     ");         // February's Sunday cell stays blank
    EXPECT_EQ(Columns(page.lines[22], 48, 50), " 28");  // band line 21
    // February 1993 ends in the fifth week, so the line that holds January's 31st must be an empty
    // body line here.
    EXPECT_EQ(Columns(page.lines[23], 45, 87), Columns(BuildLineTemplates().BodyLine, 1, 43));
    // Band line 2: the month names over the middle of each box.
    EXPECT_EQ(Columns(page.lines[3], 63, 70), "FEBRUARY");
    EXPECT_EQ(Columns(page.lines[3], 108, 112), "MARCH");
    // Bands are 24 lines each: the third starts at index 50, and its title line is at 51.
    EXPECT_EQ(Columns(page.lines[51], 106, 114), "SEPTEMBER");
}

// The indent stays at 64 spaces for 2 characters as for 104: the text is neither centred, cut nor
// wrapped.
TEST(PrintPage, YearTextIsSentUnchangedWhateverItsLength) {
    const std::string longYear = "1993" + std::string(100, 'X');
    const PrintedPage page = Print(1993, longYear);
    EXPECT_EQ(page.lines[1], std::string(64, ' ') + longYear);
    EXPECT_EQ(page.lines.size(), 100u);
    EXPECT_EQ(Print(93, "93").lines[1], std::string(64, ' ') + "93");
}

TEST(PrintPage, EveryYearHasTheSameLayout) {
    // Covers the largest 16-bit year, a leap century year (2000) and others that are not (1900,
    // 2100), and 2015, whose February fills exactly four weeks.
    for (const std::int16_t year : {1, 1900, 2000, 2015, 2100, 32767}) {
        const PrintedPage page = Print(year, "YEAR");
        // The 4 is the length of "YEAR"; the sum is 12882, the golden page's size, as "1993" is
        // just as long.
        EXPECT_EQ(page.bytes.size(), 12867u + 4 + 11) << year;
        EXPECT_EQ(page.lines.size(), 100u) << year;
    }
}

}  // namespace
}  // namespace zybra::page
