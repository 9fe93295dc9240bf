/*
 * Finds a year's leap flag and the weekday of its 1 January by counting days from year 1, every
 * fourth year being a leap year, 1900 included.
 */
#include "calendar/year_facts.hpp"

#include <string_view>

namespace zybra::calendar {

namespace {

// Seven 9-character slots; the last is the 8 characters "Saturday".
constexpr std::string_view kWeekdayNames =
    "Sunday   Monday   Tuesday  WednesdayThursday Friday   Saturday";
constexpr std::size_t kSlotWidth = 9;

std::string WeekdayName(int weekday) {
    // substr stops at the end of the text, so the shorter last slot needs no special case.
    std::string name(
        kWeekdayNames.substr(kSlotWidth * static_cast<std::size_t>(weekday - 1), kSlotWidth));
    name.erase(name.find_last_not_of(' ') + 1);
    return name;
}

}  // namespace

YearFacts ComputeYearFacts(std::int16_t year) {
    YearFacts facts;
    facts.LeapFlag = (year % 4 == 0) ? 1 : 0;

    const std::int32_t y1 = year - 1;
    const std::int32_t leapYearsBefore = y1 / 4;
    // For 1993: 365 * 1992 + 498 + 1 = 727579, remainder 6, a Friday. Remainder 0 is Saturday,
    // stored as 7.
    const std::int32_t dayNumber = 365 * y1 + leapYearsBefore + 1;  // day 1 is a Sunday
    const std::int32_t remainder = dayNumber % 7;
    facts.FirstWeekday = static_cast<std::int16_t>(remainder == 0 ? 7 : remainder);

    facts.FirstWeekdayName = WeekdayName(facts.FirstWeekday);
    return facts;
}

}  // namespace zybra::calendar
