#include "page/page_printer.hpp"

#include <array>
#include <string_view>

#include "base/text.hpp"

namespace zybra {

namespace {

constexpr std::array<std::string_view, 5> kPageSetup{
    "\x1B"
    "E",  // printer reset
    "\x1B"
    "&a3L",  // left margin at column 3 of the default pitch
    "\x1B"
    "&l0o4.8C",  // portrait; vertical motion index 4.8/48 inch: 10 lines per inch
    "\x1B"
    "(10U",  // primary symbol set PC-8, code page 437
    "\x1B"
    "&k2s7H",  // compressed pitch; horizontal motion index 7/120 inch
};

struct MonthTitle {
    std::string_view text;  // blanks included: they fall on the box's blank interior
    int column;
};

constexpr std::array<MonthTitle, 12> kMonthTitles{{
    {" JANUARY", 18},
    {" FEBRUARY", 62},
    {"  MARCH", 106},
    {"  APRIL ", 18},
    {"   MAY  ", 62},
    {"  JUNE", 106},
    {"  JULY  ", 18},
    {" AUGUST ", 62},
    {"SEPTEMBER", 106},
    {" OCTOBER", 18},
    {" NOVEMBER", 62},
    {" DECEMBER", 106},
}};

constexpr int kYearColumn = 65;
constexpr char kFormFeed = '\x0C';

std::string BuildTitleLine(const PageContent& page, int m0) {
    std::string line = page.Templates.TitleLine;
    for (int k = 0; k < 3; ++k) {
        const MonthTitle& title = kMonthTitles.at(static_cast<std::size_t>(m0 + k - 1));
        WriteInPlace(line, title.text, title.column);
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
    std::string line = page.Templates.BodyLine;
    for (int k = 0; k < 3; ++k) {
        for (int j = 1; j <= 7; ++j) {
            WriteInPlace(line, page.DayGrid.Cell(7 * (r - 1) + j, m0 + k),
                         kBoxStride * k + 6 * j - 2);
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

}  // namespace zybra
