// Turns the bytes a terminal or a pipe sends into PC keys: code page 437 characters, and
// extended keys as the two characters 0 and the scan code.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace zybra::platform {

class KeyDecoder {
  public:
    enum class Source {
        // Escape sequences become extended keys, Esc and a character an Alt key; UTF-8 becomes
        // code page 437 and a broken character is dropped.
        kTerminal,
        // Bytes a script sends: UTF-8 becomes code page 437, and a byte that begins no valid
        // character is taken as its own code page 437 byte; CR, LF and CR LF each are one Enter.
        kPipe,
    };

    // The longest escape sequence that any key sends, Esc and the final byte included; a
    // longer one is dropped up to its final byte without being buffered.
    static constexpr std::size_t kLongestSequence = 7;

    explicit KeyDecoder(Source source = Source::kTerminal) : source_(source) {}

    // Appends every key the bytes complete to `keys`.
    void Feed(std::string_view bytes, std::deque<std::string>& keys);
    // Whether the last bytes wait for more: an Esc that may begin a sequence, part of a
    // sequence or of a character.
    bool Pending() const { return !pending_.empty() || skipping_; }
    // The short wait is over: a lone Esc becomes the Esc key, Esc O and Esc [ the Alt keys of
    // O and [; a cut-off sequence is dropped; a cut-off character is dropped from a terminal and
    // taken byte by byte from a pipe.
    void Flush(std::deque<std::string>& keys);

  private:
    // Each decodes one key, or a dropped sequence, from the front of `bytes` and returns the
    // number of bytes it took; 0 when it needs more.
    std::size_t DecodeTerminal(std::string_view bytes, std::deque<std::string>& keys);
    std::size_t DecodePipe(std::string_view bytes, std::deque<std::string>& keys);
    std::size_t DecodeEscape(std::string_view bytes, std::deque<std::string>& keys);
    std::size_t DecodeSequence(std::string_view bytes, std::deque<std::string>& keys);
    std::size_t SkipOverlong(std::string_view bytes);

    Source source_;
    std::string pending_;     // bytes of a key not yet complete
    bool skipping_ = false;   // inside an overlong sequence, dropped up to its final byte
    bool lastWasCr_ = false;  // a pipe's LF right after CR belongs to that Enter
};

}  // namespace zybra::platform
