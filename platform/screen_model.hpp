// The PC text screen: 80 x 25 cells of character and colours, a cursor, and the rules of
// writing on it. Both the Linux console and the tests' fake console are this model.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console.hpp"

namespace zybra::platform {

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;
constexpr int kTextAreaRows = 24;  // row 25 lies outside the scrolling text area

struct Cell {
    unsigned char ch = ' ';
    std::uint8_t foreground = 7;
    std::uint8_t background = 0;
    bool operator==(const Cell&) const = default;
};

// Told of what a plain transcript shows: glyphs and line breaks.
class ScreenListener {
  public:
    virtual ~ScreenListener() = default;
    // Characters written in a row, in order.
    virtual void OnGlyphs(std::string_view bytes) = 0;
    virtual void OnLineBreak() = 0;
};

// The columns of a row, or the rows of the screen, written since the changes were last
// forgotten; empty when first > last.
struct ChangedSpan {
    int first = kScreenColumns + 1;
    int last = 0;
    bool Empty() const { return first > last; }
    // Widens the span to take in `from` to `to`.
    void Include(int from, int to) {
        first = std::min(first, from);
        last = std::max(last, to);
    }
};

class ScreenModel : public Console {
  public:
    void SetColours(int foreground, int background) override;
    void ClearScreen() override;
    void MoveToRow(int row) override;
    void ShowCursor() override { cursorVisible_ = true; }
    void SetCursorShape(int firstScanLine, int lastScanLine) override;
    void Write(std::string_view text, FitRule rule = FitRule::kMoveToFreshRow) override;
    void EndLine() override;
    void EraseBack() override;
    // A transcript gets the text on a line of its own when the row had something written.
    void RewriteRow(std::string_view text) override;
    bool RewritesRowsInPlace() const override { return true; }
    int CursorColumn() const override { return column_; }
    void Restore() override {}

    void SetListener(ScreenListener* listener) { listener_ = listener; }

    // 1-based row and column.
    const Cell& At(int row, int column) const;
    // The row's cells, columns 1 to kScreenColumns; the rows follow each other.
    const Cell* RowCells(int row) const { return &At(row, 1); }
    // The characters of a row, trailing blanks included.
    std::string RowText(int row) const;
    int CursorRow() const { return row_; }
    bool CursorVisible() const { return cursorVisible_; }
    int CursorFirstScanLine() const { return cursorFirst_; }
    int CursorLastScanLine() const { return cursorLast_; }
    int Foreground() const { return foreground_; }
    int Background() const { return background_; }

    // What was written to a row since ForgetChanges, so that a screen drawn from the model looks
    // at those cells alone. A cell written again with what it held counts as changed.
    const ChangedSpan& ChangedColumns(int row) const {
        return changed_.at(static_cast<std::size_t>(row - 1));
    }
    // The rows some of whose columns are changed.
    const ChangedSpan& ChangedRows() const { return changedRows_; }
    bool Changed() const { return !changedRows_.Empty(); }
    void ForgetChanges();

  private:
    // Writes what fits the rest of the row; returns the rest.
    std::string_view PutInRow(std::string_view text);
    void NextRow();
    void ScrollTextArea();
    Cell& CellAt(int row, int column);
    void MarkChanged(int row, int first, int last);
    void MarkRowsChanged(int firstRow, int lastRow);

    std::array<Cell, kScreenColumns * kScreenRows> cells_{};
    int row_ = 1;
    int column_ = 1;
    std::uint8_t foreground_ = 7;
    std::uint8_t background_ = 0;
    bool cursorVisible_ = false;
    int cursorFirst_ = 6;
    int cursorLast_ = 7;
    ScreenListener* listener_ = nullptr;
    std::array<ChangedSpan, kScreenRows> changed_{};
    ChangedSpan changedRows_;  // the rows whose span in `changed_` is not empty
};

}  // namespace zybra::platform
