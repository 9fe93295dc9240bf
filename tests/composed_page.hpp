// The calendar page as the program composes it, caught by an in-memory printer.
#pragma once

#include <string>

#include "calendar/month_grid.hpp"
#include "calendar/year_facts.hpp"
#include "page/line_templates.hpp"
#include "page/page_printer.hpp"
#include "tests/fakes/fakes.hpp"

namespace zybra {

// The grid is built from year alone and yearText goes to the page separately, so a caller has to
// keep the two in step.
inline FakePrinterDevices::Record ComposedPage(std::int16_t year, const std::string& yearText) {
    const calendar::YearFacts facts = calendar::ComputeYearFacts(year);
    calendar::DayGridTable grid;
    calendar::FillDayGrid(grid, facts.FirstWeekday, facts.LeapFlag);
    const page::LineTemplates templates = page::BuildLineTemplates();
    FakePrinterDevices devices;
    // Declared after devices and so destroyed before it: a fake device writes to its record there
    // when it is let go.
    page::Channel channel;
    channel.OpenPrinterChannel(devices, "LPT1");
    page::PrintPage(channel, page::PageContent{yearText, "ZYBRA v 4.0", grid, templates});
    return devices.devices["LPT1"];
}

inline std::string Page1993() {
    return ComposedPage(1993, "1993").bytes;
}

}  // namespace zybra
