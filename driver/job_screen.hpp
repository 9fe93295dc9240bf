// The screen of a job that a print queue or a network printer follows to paper: the lines the
// device tells stay, one below the other, and under them one status row shows what the queue or
// printer says now.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "driver/dialogue_io.hpp"
#include "platform/printer_devices.hpp"

namespace zybra::driver {

// The widest status: one column short of the screen, so that the row never wraps.
inline constexpr std::size_t kStatusWidth = 79;

class JobScreen final : public platform::JobProgress {
  public:
    // Starts with the cursor at the start of an empty row, where the status row will be.
    explicit JobScreen(DialogueIO& io) : io_(io), inPlace_(io.RewritesRowsInPlace()) {}

    void Tell(std::string_view line) override;
    // Rewrites the status row in place where the screen is watched; elsewhere (a log) each
    // change is a line of its own.
    void Status(std::string_view text) override;
    // Kept for the end of the run, which shows it in place of "All done!".
    void Held(std::string_view line) override { held_ = line; }
    // The held job's line; empty unless the close told one.
    const std::string& HeldLine() const { return held_; }
    // Blanks the status row and puts the cursor back at its start; nothing when none is shown.
    void ClearStatus();

  private:
    DialogueIO& io_;
    const bool inPlace_;  // the status row is rewritten in place
    std::string status_;  // what the status row shows; line by line, the last status shown
    std::string held_;    // when a held job will print, as the close told it
};

}  // namespace zybra::driver
