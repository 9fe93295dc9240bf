// The twelve months laid out as six week rows of seven day cells, Sunday first.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zybra::calendar {

constexpr int kCellsPerMonth = 42;
constexpr int kMonths = 12;
constexpr int kLabelWidth = 3;

// Cells hold an empty text or a 3-character day label ("  1" .. " 31").
class DayGridTable {
  public:
    // 1-based cell (1..42) and month (1..12).
    const std::string& Cell(int cell, int month) const { return cells_.at(Index(cell, month)); }
    std::string& Cell(int cell, int month) { return cells_.at(Index(cell, month)); }

  private:
    static std::size_t Index(int cell, int month) {
        return static_cast<std::size_t>((month - 1) * kCellsPerMonth + (cell - 1));
    }
    std::array<std::string, kCellsPerMonth * kMonths> cells_{};
};

// Weekday (1 Sunday .. 7 Saturday) of the first day of `month`.
int MonthStartCell(int month, std::int16_t firstWeekday, std::int16_t leapFlag);

int DaysInMonth(int month, std::int16_t leapFlag);

// Writes the day labels of every month into a table that starts empty.
void FillDayGrid(DayGridTable& grid, std::int16_t firstWeekday, std::int16_t leapFlag);

}  // namespace zybra::calendar
