/*
 * Keeps a text screen as a grid of coloured cells with a cursor, and records which columns of
 * which rows changed until ForgetChanges resets that record. Text enters through Write, which
 * fills the cursor's row piece by piece with PutInRow, while NextRow steps down or scrolls the
 * text area. Colours apply to cells written or blanked afterwards, not to those already there. An
 * optional listener hears glyphs and line breaks in the order they happen, but nothing of erasing
 * or clearing. Rows and columns count from 1.
 */
#include "platform/screen_model.hpp"

#include <algorithm>

#include "base/run_end.hpp"

namespace zybra::platform {

void ScreenModel::SetColours(int foreground, int background) {
    if (foreground < 0 || foreground > 15 || background < 0 || background > 7) {
        throw RunTimeError(kIllegalFunctionCall);
    }
    foreground_ = static_cast<std::uint8_t>(foreground);
    background_ = static_cast<std::uint8_t>(background);
}

void ScreenModel::ClearScreen() {
    // One row made, then copied: much cheaper than 2000 separate cells.
    const auto firstRow = cells_.begin() + kScreenColumns;
    std::fill(cells_.begin(), firstRow, Cell{' ', foreground_, background_});
    for (auto row = firstRow; row != cells_.end(); row += kScreenColumns) {
        std::copy(cells_.begin(), firstRow, row);
    }
    row_ = 1;
    column_ = 1;
    MarkRowsChanged(1, kScreenRows);
}

void ScreenModel::MoveToRow(int row) {
    row = std::clamp(row, 1, kScreenRows);
    if (listener_ != nullptr) {
        // One break for each row moved down: from row 3 to row 6 gives three. Moving up gives
        // none, and the column stays as it was.
        for (int r = row_; r < row; ++r) {
            listener_->OnLineBreak();
        }
    }
    row_ = row;
}

void ScreenModel::SetCursorShape(int firstScanLine, int lastScanLine) {
    if (firstScanLine < 0 || firstScanLine > 31 || lastScanLine < 0 || lastScanLine > 31) {
        throw RunTimeError(kIllegalFunctionCall);
    }
    cursorFirst_ = firstScanLine;
    cursorLast_ = lastScanLine;
}

void ScreenModel::Write(std::string_view text, FitRule rule) {
    // Capped at one more than a row, which keeps the int small yet still tells a text too long for
    // any row.
    const int length = static_cast<int>(std::min<std::size_t>(text.size(), kScreenColumns + 1));
    const int roomLeft = kScreenColumns - column_ + 1;
    // With 80 columns and the cursor at 75, six cells are left: a 10-character text starts on a
    // fresh row, but one of 81 starts here, since it must be split anyway.
    if (rule == FitRule::kMoveToFreshRow && column_ > 1 && length > roomLeft &&
        length <= kScreenColumns) {
        NextRow();
    }
    // Ends because column_ never rests past the last column, so each pass places at least one
    // character.
    while (!text.empty()) {
        text = PutInRow(text);
    }
}

void ScreenModel::EndLine() {
    NextRow();
}

void ScreenModel::EraseBack() {
    if (column_ > 1) {
        --column_;
    } else if (row_ > 1) {
        // At column 1 the erasing goes on at the end of the row above; at the top left corner
        // there is nothing to erase.
        --row_;
        column_ = kScreenColumns;
    } else {
        return;
    }
    CellAt(row_, column_) = Cell{' ', foreground_, background_};
    MarkChanged(row_, column_, column_);
}

void ScreenModel::RewriteRow(std::string_view text) {
    // One column is left free so that the cursor can stand after the text on the same row: with 80
    // columns, 100 characters are cut to 79 and the cursor lands on 80.
    text = text.substr(0, kScreenColumns - 1);
    if (listener_ != nullptr && column_ > 1) {
        listener_->OnLineBreak();  // a transcript cannot go back
    }
    Cell* cells = &CellAt(row_, 1);
    const Cell blank{' ', foreground_, background_};
    std::fill(cells, cells + kScreenColumns, blank);
    for (std::size_t i = 0; i < text.size(); ++i) {
        cells[i].ch = static_cast<unsigned char>(text[i]);
    }
    MarkChanged(row_, 1, kScreenColumns);
    if (listener_ != nullptr && !text.empty()) {
        listener_->OnGlyphs(text);
    }
    column_ = static_cast<int>(text.size()) + 1;
}

void ScreenModel::ForgetChanges() {
    // Visiting just this range is enough, because MarkChanged and MarkRowsChanged enter a row here
    // whenever they touch its span.
    for (int row = changedRows_.first; row <= changedRows_.last; ++row) {
        changed_.at(static_cast<std::size_t>(row - 1)) = ChangedSpan{};
    }
    changedRows_ = ChangedSpan{};
}

void ScreenModel::MarkChanged(int row, int first, int last) {
    changed_.at(static_cast<std::size_t>(row - 1)).Include(first, last);
    changedRows_.Include(row, row);
}

void ScreenModel::MarkRowsChanged(int firstRow, int lastRow) {
    for (int row = firstRow; row <= lastRow; ++row) {
        changed_.at(static_cast<std::size_t>(row - 1)) = ChangedSpan{1, kScreenColumns};
    }
    changedRows_.Include(firstRow, lastRow);
}

const Cell& ScreenModel::At(int row, int column) const {
    // With 80 columns, row 2 column 1 is index 80. Only the whole index is checked, so callers
    // must keep the column within the row.
    return cells_.at(static_cast<std::size_t>((row - 1) * kScreenColumns + (column - 1)));
}

Cell& ScreenModel::CellAt(int row, int column) {
    return cells_.at(static_cast<std::size_t>((row - 1) * kScreenColumns + (column - 1)));
}

std::string ScreenModel::RowText(int row) const {
    std::string text;
    for (int column = 1; column <= kScreenColumns; ++column) {
        text += static_cast<char>(At(row, column).ch);
    }
    return text;
}

std::string_view ScreenModel::PutInRow(std::string_view text) {
    const auto count =
        std::min<std::size_t>(text.size(), static_cast<std::size_t>(kScreenColumns - column_ + 1));
    Cell* cell = &CellAt(row_, column_);
    for (std::size_t i = 0; i < count; ++i) {
        cell[i] = Cell{static_cast<unsigned char>(text[i]), foreground_, background_};
    }
    if (count > 0) {
        MarkChanged(row_, column_, column_ + static_cast<int>(count) - 1);
    }
    if (listener_ != nullptr) {
        // Told before NextRow below, so that the listener gets the glyphs ahead of the break that
        // follows them.
        listener_->OnGlyphs(text.substr(0, count));
    }
    column_ += static_cast<int>(count);
    // A row filled exactly moves the cursor on at once, so an EndLine straight after it leaves an
    // empty row.
    if (column_ > kScreenColumns) {
        NextRow();
    }
    return text.substr(count);
}

void ScreenModel::NextRow() {
    column_ = 1;
    if (listener_ != nullptr) {
        listener_->OnLineBreak();
    }
    // Also takes a cursor below the text area back to its last row, after scrolling.
    if (row_ >= kTextAreaRows) {
        ScrollTextArea();
        row_ = kTextAreaRows;
    } else {
        ++row_;
    }
}

void ScreenModel::ScrollTextArea() {
    const auto rowStart = [this](int row) {
        return cells_.begin() + static_cast<std::ptrdiff_t>((row - 1) * kScreenColumns);
    };
    // The ranges overlap, which a forward copy allows because the target starts before the source.
    // Rows below the text area stay put.
    std::copy(rowStart(2), rowStart(kTextAreaRows + 1), rowStart(1));
    std::fill(rowStart(kTextAreaRows), rowStart(kTextAreaRows + 1),
              Cell{' ', foreground_, background_});
    MarkRowsChanged(1, kTextAreaRows);
}

}  // namespace zybra::platform
