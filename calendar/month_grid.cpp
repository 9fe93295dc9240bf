#include "calendar/month_grid.hpp"

#include <array>
#include <string>
#include <string_view>

#include "base/text.hpp"

namespace zybra::calendar {

namespace {

struct MonthRow {
    int offset;        // days before the month in a common year, modulo 7
    bool addsLeapDay;  // whether the leap day lies before the month's start
    int days;          // in a common year
};

constexpr std::array<MonthRow, kMonths> kMonthTable{{
    {0, false, 31},  // January
    {3, false, 28},  // February (plus the leap day)
    {3, true, 31},   // March
    {6, true, 30},   // April
    {1, true, 31},   // May
    {4, true, 30},   // June
    {6, true, 31},   // July
    {2, true, 31},   // August
    {5, true, 30},   // September
    {0, true, 31},   // October
    {3, true, 30},   // November
    {5, true, 31},   // December
}};

// d in decimal with a leading blank in the sign position: " 7", " 17".
std::string_view DayNumberText(int day) {
    static thread_local char text[3];
    text[0] = ' ';
    if (day < 10) {
        text[1] = static_cast<char>('0' + day);
        return {text, 2};
    }
    text[1] = static_cast<char>('0' + day / 10);
    text[2] = static_cast<char>('0' + day % 10);
    return {text, 3};
}

constexpr int kLongestMonth = 31;

// The labels of days 1 to 31, each right-aligned into the label field once: a month's days take
// copies, so the grid costs a copy a day, not an alignment.
const std::array<std::string, kLongestMonth + 1>& DayLabels() {
    static const std::array<std::string, kLongestMonth + 1> labels = [] {
        std::array<std::string, kLongestMonth + 1> made;
        std::string label(kLabelWidth, ' ');
        for (int day = 1; day <= kLongestMonth; ++day) {
            RightAlign(label, DayNumberText(day));
            made[static_cast<std::size_t>(day)] = label;
        }
        return made;
    }();
    return labels;
}

const MonthRow& Row(int month) {
    return kMonthTable.at(static_cast<std::size_t>(month - 1));
}

}  // namespace

int MonthStartCell(int month, std::int16_t firstWeekday, std::int16_t leapFlag) {
    const MonthRow& row = Row(month);
    int start = firstWeekday + row.offset + (row.addsLeapDay ? leapFlag : 0);
    if (start > 7) {
        start -= 7;
    }
    return start;
}

int DaysInMonth(int month, std::int16_t leapFlag) {
    return Row(month).days + (month == 2 ? leapFlag : 0);
}

void FillDayGrid(DayGridTable& grid, std::int16_t firstWeekday, std::int16_t leapFlag) {
    const auto& labels = DayLabels();
    for (int month = 1; month <= kMonths; ++month) {
        const int start = MonthStartCell(month, firstWeekday, leapFlag);
        const int days = DaysInMonth(month, leapFlag);
        for (int day = 1; day <= days; ++day) {
            grid.Cell(start + day - 1, month) = labels[static_cast<std::size_t>(day)];
        }
    }
}

}  // namespace zybra::calendar
