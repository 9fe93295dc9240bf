// Reading a fuzzer's bytes as a stream of choices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace zybra::fuzz {

// Hands out the input through a cursor that only moves forward, so the same bytes lead to the same
// choices in the same order. The data is not copied: the caller's buffer must outlive the object.
class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool Empty() const { return at_ >= size_; }
    // Past the end it gives 0 and the cursor stays, so a loop that draws until the input ends must
    // test Empty().
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    // A value from 0 to bound - 1.
    unsigned Below(unsigned bound) { return bound == 0 ? 0 : Byte() % bound; }
    // Comes back shorter than count when the input runs out, with no zero padding: 10 asked with 3
    // left gives 3.
    std::string Bytes(std::size_t count) {
        std::string out;
        while (count-- > 0 && !Empty()) out += static_cast<char>(Byte());
        return out;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace zybra::fuzz

// Unlike assert, stays active under NDEBUG; the trap kills the process, which is how the fuzzer
// learns of a failing input.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "property broken: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
            __builtin_trap();                                                                      \
        }                                                                                          \
    } while (false)
