// Facts of a year under the plain four-year cycle counted from 1 January of year 1, a Sunday.
#pragma once

#include <cstdint>
#include <string>

namespace zybra::calendar {

struct YearFacts {
    std::int16_t LeapFlag = 0;      // 1 for a leap year, else 0
    std::int16_t FirstWeekday = 1;  // weekday of 1 January: 1 Sunday .. 7 Saturday
    std::string FirstWeekdayName;   // its name without trailing blanks
};

// Valid for 1 <= year <= 32767.
YearFacts ComputeYearFacts(std::int16_t year);

}  // namespace zybra::calendar
