#include "page/page_printer.hpp"

#include <array>
#include <string_view>

#include "base/text.hpp"

namespace zybra::page {

namespace {

// clang-format off
constexpr std::array<std::string_view, 5> kPageSetup{
    "\x1B" "E",         // printer reset
    "\x1B" "&a3L",      // left margin at column 3 of the default pitch
    "\x1B" "&l0o4.8C",  // portrait; vertical motion index 4.8/48 inch: 10 lines per inch
    "\x1B" "(10U",      // primary symbol set PC-8, code page 437
    "\x1B" "&k2s7H",    // compressed pitch; horizontal motion index 7/120 inch
};
// clang-format on

// Blanks included: they fall on the box's blank interior, so that each name looks centred.
// clang-format off
constexpr std::array<std::string_view, 12> kMonthTitles{
    " JANUARY", " FEBRUARY", "  MARCH",
    "  APRIL ", "   MAY  ",  "  JUNE",
    "  JULY  ", " AUGUST ",  "SEPTEMBER",
    " OCTOBER", " NOVEMBER", " DECEMBER",
};
// clang-format on

// The longest title, centred in its box, gives every title its column.
constexpr int kTitleWidth = 9;  // SEPTEMBER
constexpr int kTitleOffset = (kBoxWidth - kTitleWidth) / 2;

// A four-digit year centred over the middle box, the odd blank on its left.
constexpr int kYearWidth = 4;
constexpr int kYearColumn = BoxColumn(1) + (kBoxWidth - kYearWidth + 1) / 2;

// The column of the label of day cell j (1 to 7) of box k (0 to 2): it ends at the cell's last
// column.
constexpr int LabelColumn(int k, int j) {
    return BoxColumn(k) + kCellStride * j - calendar::kLabelWidth;
}

constexpr char kFormFeed = '\x0C';

std::string BuildTitleLine(const PageContent& page, int m0) {
    std::string line(page.Templates.TitleLine);
    for (int k = 0; k < kBoxesPerBand; ++k) {
        WriteInPlace(line, kMonthTitles.at(static_cast<std::size_t>(m0 + k - 1)),
                     BoxColumn(k) + kTitleOffset);
    }
    return line;
}

void PrintMonthBand(Channel& channel, const PageContent& page, int m0) {
    const LineTemplates& t = page.Templates;
    const auto line = [&channel](std::string_view text) {
        channel.WriteText(text);
        channel.EndLine();
    };
    line(t.TopLine);
    line(BuildTitleLine(page, m0));
    line(t.HeadLine);
    line(t.RuleLine);
    for (int r = 1; r <= 4; ++r) {  // cells three lines high, each closed by a rule
        line(BuildWeekLine(page, r, m0));
        line(t.BodyLine);
        line(t.BodyLine);
        line(t.RuleLine);
    }
    line(BuildWeekLine(page, 5, m0));  // rows 5 and 6 share one cell
    line(BuildWeekLine(page, 6, m0));
    line(t.BodyLine);
    line(t.BottomLine);
}

}  // namespace

const std::string& PageSetupCommands() {
    static const std::string commands = [] {
        std::string joined;
        for (const std::string_view command : kPageSetup) {
            joined += command;
        }
        return joined;
    }();
    return commands;
}

std::string BuildWeekLine(const PageContent& page, int r, int m0) {
    std::string line(page.Templates.BodyLine);
    for (int k = 0; k < kBoxesPerBand; ++k) {
        for (int j = 1; j <= kDaysPerWeek; ++j) {
            WriteInPlace(line, page.DayGrid.Cell(kDaysPerWeek * (r - 1) + j, m0 + k),
                         LabelColumn(k, j));
        }
    }
    return line;
}

void PrintPage(Channel& channel, const PageContent& page) {
    channel.WriteText(PageSetupCommands());
    channel.EndLine();

    channel.TabTo(kYearColumn);
    channel.WriteText(page.YearText);
    channel.EndLine();

    for (const int m0 : {1, 4, 7, 10}) {
        PrintMonthBand(channel, page, m0);
    }

    channel.WriteText(page.BannerText);
    channel.EndLine();
    channel.WriteText(std::string_view(&kFormFeed, 1));
}

}  // namespace zybra::page
