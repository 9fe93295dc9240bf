#include "driver/error_report.hpp"

#include "base/text.hpp"

namespace zybra::driver {

namespace {

// "cups:office (LPT1)", "socket://printer (LPT2), printer:9100", "/tmp/out.pcl".
std::string Subject(const RunTimeError& error) {
    if (error.Port().empty()) {
        return error.Target();
    }
    std::string subject = error.Route() + " (" + error.Port() + ")";
    // A route that already ends in the target, as "cups:office" ends in "office", is not followed
    // by it again.
    if (!error.Target().empty() && !error.Route().ends_with(error.Target())) {
        subject += ", " + error.Target();
    }
    return subject;
}

}  // namespace

std::vector<std::string> ErrorReportLines(const RunTimeError& error) {
    std::string first = "Error " + std::to_string(error.Number()) + ": ";
    first += ErrorDescription(error.Number());
    for (const std::string& part : {Subject(error), error.Reason()}) {
        if (!part.empty()) {
            first += ": " + part;
        }
    }
    std::vector<std::string> lines{std::move(first)};
    // A hint's commands stand on lines of their own, which the screen's wrap leaves whole.
    for (const std::string_view line : LinesOf(error.Hint())) {
        lines.emplace_back(line);
    }
    return lines;
}

// `width` must be at least 1, since each pass has to shorten `text`; an empty text still gives one
// empty row.
std::vector<std::string> WrapAtBlanks(std::string_view text, std::size_t width) {
    std::vector<std::string> rows;
    while (text.size() > width) {
        // The search starts at index `width`, so a blank just past a full row counts: "hello
        // world" at 5 gives "hello" and "world".
        std::size_t cut = text.rfind(' ', width);
        const bool atBlank = cut != std::string_view::npos && cut > 0;
        if (!atBlank) {
            cut = width;  // one word fills the row: split it
        }
        rows.emplace_back(text.substr(0, cut));
        text.remove_prefix(atBlank ? cut + 1 : cut);
    }
    rows.emplace_back(text);
    return rows;
}

}  // namespace zybra::driver
