/*
 * Keeps lasting lines and one changing status apart on the same screen; `status_` remembers the
 * status, and Tell and Status consult it to decide what to redraw.
 */
#include "driver/job_screen.hpp"

namespace zybra::driver {

void JobScreen::Tell(std::string_view line) {
    if (inPlace_ && !status_.empty()) {
        io_.ClearRow();  // the line takes the status row, and the status moves below it
        io_.Write(line);
        io_.EndLine();
        io_.RewriteRow(status_);
        return;
    }
    io_.Write(line);
    io_.EndLine();
}

void JobScreen::Status(std::string_view text) {
    // Cut before the comparison, so texts that differ only past the width count as the same
    // status.
    text = text.substr(0, kStatusWidth);
    if (text == status_) {
        return;
    }
    if (!inPlace_) {
        // Stored even when empty, so the same status after a gap is written again.
        status_ = text;
        if (!text.empty()) {
            io_.Write(text);
            io_.EndLine();
        }
        return;
    }
    if (text.empty()) {
        ClearStatus();
        return;
    }
    io_.RewriteRow(text);
    status_ = text;
}

void JobScreen::ClearStatus() {
    if (inPlace_ && !status_.empty()) {
        io_.ClearRow();
    }
    status_.clear();
}

}  // namespace zybra::driver
