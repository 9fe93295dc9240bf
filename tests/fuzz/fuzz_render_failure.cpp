// zybra-render's failure as zybra reads it back from its report pipe. Any bytes are read without
// fault, and what is read is an error number an exit status carries with fields that hold no NUL,
// written again as it was read. A failure written after any bytes at all (a library's warning)
// is read as it was written.
#include <string>

#include "fuzz_input.hpp"
#include "platform/render_protocol.hpp"

namespace {

using zybra::render_protocol::FailureFields;
using zybra::render_protocol::ParseFailureFields;
using zybra::render_protocol::RenderFailure;

bool HasNul(const std::string& field) {
    return field.find('\0') != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string said(reinterpret_cast<const char*>(data), size);
    if (const auto failure = ParseFailureFields(said)) {
        FUZZ_CHECK(failure->number >= 1 && failure->number <= 255);
        FUZZ_CHECK(!HasNul(failure->target) && !HasNul(failure->reason) && !HasNul(failure->hint));
        FUZZ_CHECK(said.ends_with(FailureFields(*failure)));
        FUZZ_CHECK(ParseFailureFields(FailureFields(*failure)) == failure);
    }

    zybra::fuzz::Input input(data, size);
    const std::string before = input.Bytes(input.Below(64));
    RenderFailure failure{1 + static_cast<int>(input.Below(255)), input.Bytes(input.Below(32)),
                          input.Bytes(input.Below(64)), input.Bytes(input.Below(32))};
    const auto read = ParseFailureFields(before + FailureFields(failure));
    FUZZ_CHECK(read.has_value());
    // A NUL in a field is left out as it is written.
    for (std::string* field : {&failure.target, &failure.reason, &failure.hint}) {
        std::erase(*field, '\0');
    }
    FUZZ_CHECK(*read == failure);
    return 0;
}
