#include "driver/error_report.hpp"

#include "base/run_end.hpp"

namespace zybra::driver {

namespace {

std::string FitWidth(std::string line) {
    if (line.size() > kReportWidth) {
        line.resize(kReportWidth - 3);
        line += "...";
    }
    return line;
}

}  // namespace

std::vector<std::string> ErrorReportLines(int number, std::string_view detail,
                                          std::string_view hint) {
    std::string first = "Error " + std::to_string(number) + ": ";
    first += ErrorDescription(number);
    if (!detail.empty()) {
        first += ": ";
        first += detail;
    }
    std::vector<std::string> lines{FitWidth(std::move(first))};
    if (!hint.empty()) {
        lines.push_back(FitWidth(std::string(hint)));
    }
    return lines;
}

}  // namespace zybra::driver
