/*
 * Reads a line key by key until Enter, echoing each byte and erasing it on request, then cuts out
 * the first field. The line and the screen change together, so each erase takes back one typed
 * byte.
 */
#include "driver/year_input.hpp"

namespace zybra::driver {

namespace {

constexpr char kEnter = 13;
constexpr char kBackspace = 8;
constexpr char kEsc = 27;
constexpr char kLeftScanCode = 75;

bool DeletesLastCharacter(const std::string& key) {
    return key == std::string(1, kBackspace) || key == std::string{'\0', kLeftScanCode};
}

void EraseTyped(DialogueIO& io, std::string& line, std::size_t count) {
    for (; count > 0 && !line.empty(); --count) {
        line.pop_back();
        io.EraseBack();
    }
}

}  // namespace

std::string ReadInputField(DialogueIO& io, std::string_view prompt) {
    io.Write(prompt, platform::FitRule::kNone);
    std::string line;
    for (;;) {
        const std::string key = io.WaitAndReadKey(true);
        if (key.empty()) {
            continue;
        }
        if (key[0] == kEnter) {
            break;
        }
        // Tested before the branch that adds text, or the Left key, bytes 0 and 75, would be typed
        // as a 0.
        if (DeletesLastCharacter(key)) {
            EraseTyped(io, line, 1);
        } else if (key[0] == kEsc) {
            EraseTyped(io, line, line.size());
        } else if (line.size() < kInputLineLimit) {
            const char code = key[0];  // an extended key adds its first code, 0
            line += code;
            io.Write(std::string_view(&code, 1));
        }
    }
    io.EndLine();
    return FirstField(line);
}

std::string FirstField(std::string_view line) {
    std::size_t start = 0;
    while (start < line.size() &&
           (line[start] == ' ' || line[start] == '\t' || line[start] == '\n')) {
        ++start;
    }
    line.remove_prefix(start);
    if (!line.empty() && line[0] == '"') {
        line.remove_prefix(1);
        return std::string(line.substr(0, line.find('"')));
    }
    // Without a comma, find gives npos and substr takes the whole rest, as with an unclosed quote
    // above. So 12, 5 gives 12, while "a,b",c gives a,b.
    return std::string(line.substr(0, line.find(',')));
}

}  // namespace zybra::driver
