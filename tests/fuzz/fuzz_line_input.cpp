// The year prompt's line input fed with arbitrary keys, extended ones included: it never yields
// more than 255 characters, and it yields the first field of the line a plain model of the
// editing keys types.
#include <string>
#include <vector>

#include "driver/year_input.hpp"
#include "fuzz_input.hpp"
#include "tests/fakes/fakes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zybra::fuzz::Input input(data, size);
    zybra::FakeConsole console;
    zybra::FakeKeyboard keyboard;
    std::string model;  // the line as the editing keys leave it
    while (!input.Empty()) {
        const std::uint8_t first = input.Byte();
        std::string key;
        if (first == 0) {
            key = std::string{'\0', static_cast<char>(input.Byte())};  // an extended key
        } else if (first == 13) {
            continue;  // Enter ends the line; it comes last
        } else {
            key = std::string(1, static_cast<char>(first));
        }
        keyboard.Key(key);
        if (key == "\b" || key == std::string{'\0', 75}) {
            if (!model.empty())
                model.pop_back();
        } else if (key == "\x1B") {
            model.clear();
        } else if (model.size() < 255) {
            model += key[0];
        }
    }
    keyboard.Key("\r");
    console.ClearScreen();
    zybra::driver::DialogueIO io(console, keyboard);
    const std::string field = zybra::driver::ReadInputField(io, "Enter year: ");
    FUZZ_CHECK(field.size() <= 255);
    FUZZ_CHECK(field == zybra::driver::FirstField(model));
    FUZZ_CHECK(console.CursorRow() >= 1 && console.CursorRow() <= 25);
    FUZZ_CHECK(console.CursorColumn() == 1);
    return 0;
}
