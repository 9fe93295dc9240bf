// An lpoptions file of any bytes, read for the default destination and for the destinations it
// names: a line found is the one asked for, a default line is found again as its destination's
// line, and the case of a name does not matter.
#include <cctype>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "fuzz_input.hpp"
#include "ipp/cups_destinations.hpp"

namespace {

using zybra::ipp::Destination;
using zybra::ipp::LpOptionsLine;

// The second word of each line: the names the file's own lines give, the first 16 of them.
std::vector<std::string> NamedDestinations(std::string_view text) {
    std::vector<std::string> names;
    for (std::size_t at = 0; at < text.size() && names.size() < 16;) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        const std::size_t word = line.find_first_not_of(" \t", line.find_first_of(" \t"));
        if (word != std::string_view::npos) {
            line.remove_prefix(word);
            names.emplace_back(line.substr(0, line.find_first_of(" \t\r")));
        }
    }
    return names;
}

std::string Flipped(std::string name) {
    for (char& c : name) {
        const auto u = static_cast<unsigned char>(c);
        c = static_cast<char>(std::islower(u) ? std::toupper(u) : std::tolower(u));
    }
    return name;
}

void CheckLine(const std::optional<LpOptionsLine>& line, const Destination& wanted) {
    if (line) {
        FUZZ_CHECK(!line->destination.queue.empty());
        FUZZ_CHECK(zybra::SameIgnoringAsciiCase(line->destination.queue, wanted.queue));
        FUZZ_CHECK(zybra::SameIgnoringAsciiCase(line->destination.instance, wanted.instance));
        zybra::ipp::CupsOptions options;
        options.Parse(line->options);
        for (const auto& [name, value] : options.Values()) {
            FUZZ_CHECK(!name.empty());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const std::optional<LpOptionsLine> byDefault = zybra::ipp::DefaultLine(text);
    if (byDefault) {
        FUZZ_CHECK(byDefault->isDefault && !byDefault->destination.queue.empty());
        const auto again = zybra::ipp::LineFor(text, byDefault->destination);
        FUZZ_CHECK(again.has_value());  // the default line itself, or one before it
        CheckLine(again, byDefault->destination);
    }

    for (const std::string& name : NamedDestinations(text)) {
        const Destination destination = zybra::ipp::ParseDestination(name);
        const auto line = zybra::ipp::LineFor(text, destination);
        CheckLine(line, destination);
        const auto flipped = zybra::ipp::LineFor(text, zybra::ipp::ParseDestination(Flipped(name)));
        FUZZ_CHECK(line.has_value() == flipped.has_value());
        if (line) {
            FUZZ_CHECK(line->options == flipped->options && line->isDefault == flipped->isDefault);
        }
    }
    return 0;
}
