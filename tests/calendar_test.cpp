/*
 * Checks the year facts and the month layout of the calendar page against worked values and the
 * standard library's calendar. ComputeYearFacts turns a year into a leap flag and the weekday of 1
 * January, counted from 1 for Sunday to 7 for Saturday. MonthStartCell, DaysInMonth and
 * FillDayGrid work from those numbers and never see the year itself. The grid is read by cell
 * first, 1 to 42, and by month second.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "calendar/month_grid.hpp"
#include "calendar/year_facts.hpp"

namespace zybra::calendar {
namespace {

TEST(YearFacts, WorkedExamples) {
    struct Case {
        int year;
        int leap;
        int weekday;
        const char* name;
    };
    // 1900 and 2100 count as leap years here, which they are not in the Gregorian calendar. 1900
    // starts on 1, Sunday, and its 366 days put the start of 1901 two weekdays on, at 3. 32767 is
    // the largest year the 16-bit argument holds.
    const Case cases[] = {
        {1, 0, 1, "Sunday"},      {4, 1, 4, "Wednesday"},   {100, 1, 5, "Thursday"},
        {1752, 1, 5, "Thursday"}, {1899, 0, 7, "Saturday"}, {1900, 1, 1, "Sunday"},
        {1901, 0, 3, "Tuesday"},  {1993, 0, 6, "Friday"},   {2000, 1, 7, "Saturday"},
        {2099, 0, 5, "Thursday"}, {2100, 1, 6, "Friday"},   {2101, 0, 1, "Sunday"},
        {32767, 0, 1, "Sunday"},  {2015, 0, 5, "Thursday"}, {1994, 0, 7, "Saturday"},
    };
    for (const Case& c : cases) {
        const YearFacts facts = ComputeYearFacts(static_cast<std::int16_t>(c.year));
        EXPECT_EQ(facts.LeapFlag, c.leap) << c.year;
        EXPECT_EQ(facts.FirstWeekday, c.weekday) << c.year;
        EXPECT_EQ(facts.FirstWeekdayName, c.name) << c.year;
    }
}

// Between 1901 and 2099 the four-year cycle is the Gregorian calendar, day for day.
TEST(MonthGrid, AgreesWithGregorianCalendarFrom1901To2099) {
    using namespace std::chrono;
    for (int y = 1901; y <= 2099; ++y) {
        const YearFacts facts = ComputeYearFacts(static_cast<std::int16_t>(y));
        ASSERT_EQ(facts.LeapFlag == 1, year{y}.is_leap()) << y;
        for (int m = 1; m <= 12; ++m) {
            const weekday first{sys_days{year{y} / m / 1}};
            // c_encoding counts from 0 for Sunday and the cells from 1, hence the added 1: a month
            // that begins on a Friday gives 5 + 1 = 6.
            ASSERT_EQ(MonthStartCell(m, facts.FirstWeekday, facts.LeapFlag),
                      static_cast<int>(first.c_encoding()) + 1)
                << y << "-" << m;
            const year_month_day_last end{year{y}, month_day_last{month{static_cast<unsigned>(m)}}};
            ASSERT_EQ(DaysInMonth(m, facts.LeapFlag), static_cast<int>(unsigned{end.day()}));
        }
    }
}

TEST(MonthGrid, StartCellsOfThreeYears) {
    struct Case {
        int year;
        std::array<int, 12> starts;
    };
    // Each start is the one before plus that month's days, brought back to 1 to 7. For 2000,
    // February is 7 + 31 = 38, less 35, so 3; March is 3 + 29 = 32, less 28, so 4.
    const Case cases[] = {
        {1993, {6, 2, 2, 5, 7, 3, 5, 1, 4, 6, 2, 4}},
        {2000, {7, 3, 4, 7, 2, 5, 7, 3, 6, 1, 4, 6}},  // April and July wrap from 14 to 7
        {1900, {1, 4, 5, 1, 3, 6, 1, 4, 7, 2, 5, 7}},
    };
    for (const Case& c : cases) {
        const YearFacts facts = ComputeYearFacts(static_cast<std::int16_t>(c.year));
        for (int m = 1; m <= 12; ++m) {
            EXPECT_EQ(MonthStartCell(m, facts.FirstWeekday, facts.LeapFlag), c.starts[m - 1])
                << c.year << " month " << m;
        }
    }
}

TEST(MonthGrid, January2000FillsCells7To37) {
    DayGridTable grid;
    FillDayGrid(grid, 7, 1);
    for (int cell = 1; cell <= 42; ++cell) {
        const int day = cell - 6;
        if (day >= 1 && day <= 31) {
            // Labels are three characters wide, so a one-digit day takes two blanks in front and a
            // two-digit day one.
            const std::string expected = (day < 10 ? "  " : " ") + std::to_string(day);
            EXPECT_EQ(grid.Cell(cell, 1), expected) << cell;
        } else {
            EXPECT_EQ(grid.Cell(cell, 1), "") << cell;
        }
    }
    EXPECT_EQ(grid.Cell(36, 1), " 30");
    EXPECT_EQ(grid.Cell(37, 1), " 31");
    EXPECT_EQ(grid.Cell(2, 2), "");  // February 2000: 29 days from Tuesday, cell 3 to 31
    EXPECT_EQ(grid.Cell(3, 2), "  1");
    EXPECT_EQ(grid.Cell(31, 2), " 29");
    EXPECT_EQ(grid.Cell(32, 2), "");
}

// Every start weekday and leap flag: each month's labels run without a gap and nothing
// reaches cells 38 to 42.
TEST(MonthGrid, EveryKindOfYearLaysOutContiguousMonths) {
    for (std::int16_t leap = 0; leap <= 1; ++leap) {
        for (std::int16_t first = 1; first <= 7; ++first) {
            DayGridTable grid;
            FillDayGrid(grid, first, leap);
            for (int m = 1; m <= 12; ++m) {
                const int start = MonthStartCell(m, first, leap);
                const int days = DaysInMonth(m, leap);
                for (int cell = 1; cell <= 42; ++cell) {
                    const bool holdsDay = cell >= start && cell < start + days;
                    ASSERT_EQ(grid.Cell(cell, m).size(), holdsDay ? 3u : 0u)
                        << "leap " << leap << " first " << first << " month " << m << " cell "
                        << cell;
                }
                // The furthest a month reaches is 31 days from a Saturday: 7 + 31 - 1 = 37.
                ASSERT_LE(start + days - 1, 37);
            }
        }
    }
}

TEST(MonthGrid, CommonFebruaryFromSundayFillsExactlyFourRows) {
    DayGridTable grid;
    // The year starts on Thursday, 5, so February starts at 5 + 31 = 36, less 35, which is cell 1.
    FillDayGrid(grid, 5, 0);  // 2015
    EXPECT_EQ(grid.Cell(1, 2), "  1");
    EXPECT_EQ(grid.Cell(28, 2), " 28");
    EXPECT_EQ(grid.Cell(29, 2), "");
}

}  // namespace
}  // namespace zybra::calendar
