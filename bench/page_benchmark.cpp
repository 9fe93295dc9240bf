// The page composition alone: grid, templates and the 12,882 bytes of 1993 into a device that
// drops them.
#include <benchmark/benchmark.h>

#include "calendar/month_grid.hpp"
#include "calendar/year_facts.hpp"
#include "page/line_templates.hpp"
#include "page/page_printer.hpp"

namespace {

class NullDevice : public zybra::platform::PrinterDevice {
  public:
    // DoNotOptimize makes the compiler treat the pointer as used, though nothing reads the bytes.
    void Write(std::string_view bytes) override { benchmark::DoNotOptimize(bytes.data()); }
    zybra::platform::Delivery Close(zybra::platform::JobProgress& /*progress*/) override {
        return zybra::platform::Delivery::kOnPaper;
    }
};

class NullDevices : public zybra::platform::PrinterDevices {
  public:
    // Ignores the port name and makes a new device at each call, so one allocation counts in the
    // time of every pass.
    std::unique_ptr<zybra::platform::PrinterDevice> Open(std::string_view) override {
        return std::make_unique<NullDevice>();
    }
};

void ComposePage(benchmark::State& state) {
    const std::string year = "1993";
    const std::string banner = "ZYBRA v 4.0";
    NullDevices devices;
    zybra::platform::NoProgress quiet;
    // The facts, grid, templates and channel are made anew inside the timed loop. The grid has to
    // be, since FillDayGrid expects a table that starts empty.
    for (auto _ : state) {
        const zybra::calendar::YearFacts facts = zybra::calendar::ComputeYearFacts(1993);
        zybra::calendar::DayGridTable grid;
        zybra::calendar::FillDayGrid(grid, facts.FirstWeekday, facts.LeapFlag);
        const zybra::page::LineTemplates templates = zybra::page::BuildLineTemplates();
        zybra::page::Channel channel;
        channel.OpenPrinterChannel(devices, "LPT1");
        zybra::page::PrintPage(channel, zybra::page::PageContent{year, banner, grid, templates});
        channel.ClosePrinterChannel(quiet);
    }
    // The byte count is written by hand and must follow a change in the page's size; it affects
    // the reported throughput, not the measured time.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 12882);
}
BENCHMARK(ComposePage);

}  // namespace

BENCHMARK_MAIN();
