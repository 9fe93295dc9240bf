// Turns the bytes a terminal sends into PC keys: code page 437 characters, and extended keys as
// the two characters 0 and the scan code.
#pragma once

#include <deque>
#include <string>
#include <string_view>

namespace zybra {

class KeyDecoder {
  public:
    // Appends every key the bytes complete to `keys`.
    void Feed(std::string_view bytes, std::deque<std::string>& keys);
    // Whether the last bytes wait for more: an Esc that may begin a sequence, or part of a
    // character.
    bool Pending() const { return !pending_.empty(); }
    // The short wait is over: a lone Esc becomes a key; a cut-off sequence or character is dropped.
    void Flush(std::deque<std::string>& keys);

  private:
    // Decodes one key or dropped sequence from the front of pending_; false when it needs more.
    bool DecodeFront(std::deque<std::string>& keys);
    bool DecodeEscape(std::deque<std::string>& keys);

    std::string pending_;
};

}  // namespace zybra
