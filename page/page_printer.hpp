// The calendar page: PCL set-up, the year, four bands of three month boxes, the banner, a form
// feed.
#pragma once

#include <string>
#include <string_view>

#include "calendar/month_grid.hpp"
#include "page/line_templates.hpp"
#include "page/printer_channel.hpp"

namespace zybra::page {

struct PageContent {
    std::string_view YearText;
    std::string_view BannerText;
    const calendar::DayGridTable& DayGrid;
    const LineTemplates& Templates;
};

// The printer commands that open the page, 28 bytes.
const std::string& PageSetupCommands();

// Sends the page piece by piece as it is made; it is never held whole.
void PrintPage(Channel& channel, const PageContent& page);

// The body line of week row r (1..6) of the band that starts with month m0, with its day labels.
std::string BuildWeekLine(const PageContent& page, int r, int m0);

}  // namespace zybra::page
