/*
 * Exercises a text screen of 25 rows by 80 columns, addressed from 1, through its public calls
 * alone. Each test clears a fresh model, writes, erases or moves the cursor, then reads back
 * cells, rows and the cursor position. Where the order of output matters, a listener set before
 * the clear collects it as one transcript. The last test instead compares the model with a copy
 * taken before an operation, to check which cells it reports as changed.
 */
#include "platform/screen_model.hpp"

#include <gtest/gtest.h>

namespace zybra::platform {
namespace {

// Joins glyphs and line breaks in the order the model reports them, so one string comparison
// checks both the text and where each break falls.
class TranscriptRecorder : public ScreenListener {
  public:
    void OnGlyphs(std::string_view bytes) override { text += bytes; }
    void OnLineBreak() override { text += '\n'; }
    std::string text;
};

TEST(ScreenModel, WritesWrapAtColumn80) {
    ScreenModel screen;
    screen.ClearScreen();
    screen.Write(std::string(85, 'a'), FitRule::kNone);
    EXPECT_EQ(screen.RowText(1), std::string(80, 'a'));
    // Of 85 characters 80 fill row 1 and 5 spill over; the blank in the sixth place shows that no
    // more than 5 did, and the cursor waits there.
    EXPECT_EQ(screen.RowText(2).substr(0, 6), "aaaaa ");
    EXPECT_EQ(screen.CursorRow(), 2);
    EXPECT_EQ(screen.CursorColumn(), 6);
}

TEST(ScreenModel, TextThatDoesNotFitTheRestOfTheRowStartsOnTheNext) {
    struct Case {
        int before;  // characters already on the row
        int length;  // of the text written
        FitRule rule;
        int startRow, startColumn;
    };
    // With 70 characters on the row, 10 columns are left: a text of 10 starts at column 71, one of
    // 11 goes to row 2 only under kMoveToFreshRow.
    const Case cases[] = {
        {70, 10, FitRule::kMoveToFreshRow, 1, 71},  // fits exactly
        {70, 11, FitRule::kMoveToFreshRow, 2, 1},  {70, 11, FitRule::kNone, 1, 71},
        {70, 81, FitRule::kMoveToFreshRow, 1, 71},  // longer than a row: written where it stands
        {0, 80, FitRule::kMoveToFreshRow, 1, 1},
    };
    for (const Case& c : cases) {
        ScreenModel screen;
        screen.ClearScreen();
        screen.Write(std::string(static_cast<std::size_t>(c.before), '.'));
        screen.Write(std::string(static_cast<std::size_t>(c.length), 'x'), c.rule);
        const int column = c.startColumn;
        EXPECT_EQ(screen.At(c.startRow, column).ch, 'x') << c.before << "+" << c.length;
        // A blank to the left shows that the text starts here and not earlier. Column 1 has no
        // left neighbour to ask about.
        if (column > 1) {
            EXPECT_NE(screen.At(c.startRow, column - 1).ch, 'x') << c.before << "+" << c.length;
        }
    }
}

TEST(ScreenModel, RowsOneTo24ScrollRow25StaysPut) {
    ScreenModel screen;
    screen.ClearScreen();
    screen.MoveToRow(25);
    screen.Write("bottom");
    screen.MoveToRow(1);
    for (int i = 1; i <= 30; ++i) {
        screen.Write("line " + std::to_string(i));
        screen.EndLine();
    }
    EXPECT_EQ(screen.RowText(1).substr(0, 7), "line 8 ");
    EXPECT_EQ(screen.RowText(23).substr(0, 7), "line 30");
    EXPECT_EQ(screen.RowText(24), std::string(80, ' '));
    EXPECT_EQ(screen.RowText(25).substr(0, 6), "bottom");
    EXPECT_EQ(screen.CursorRow(), 24);
}

TEST(ScreenModel, ClearUsesTheCurrentColoursAndEraseBackCrossesRows) {
    ScreenModel screen;
    screen.SetColours(15, 1);
    screen.ClearScreen();
    EXPECT_EQ(screen.At(25, 80), (Cell{' ', 15, 1}));
    // The 81st character lands on row 2, column 1. The first erase removes it; the second has to
    // step back over the row's start to blank column 80 of row 1.
    screen.Write(std::string(81, 'z'));
    screen.EraseBack();
    screen.EraseBack();
    EXPECT_EQ(screen.At(1, 80).ch, ' ');
    EXPECT_EQ(screen.CursorRow(), 1);
    EXPECT_EQ(screen.CursorColumn(), 80);
    EXPECT_THROW(screen.SetColours(16, 0), std::exception);
}

TEST(ScreenModel, TranscriptBreaksAtEveryLineEndAndWrap) {
    ScreenModel screen;
    TranscriptRecorder transcript;
    screen.SetListener(&transcript);
    screen.ClearScreen();
    screen.Write("title");
    screen.EndLine();
    screen.MoveToRow(3);
    screen.Write(std::string(82, 'w'), FitRule::kNone);
    // The first break is EndLine's, which leaves the cursor on row 2; the second comes from the
    // move to row 3. The last marks the wrap after 80 of the 82 characters.
    EXPECT_EQ(transcript.text, "title\n\n" + std::string(80, 'w') + "\nww");
}

TEST(ScreenModel, ARowRewrittenInPlaceKeepsTheCursorInIt) {
    ScreenModel screen;
    TranscriptRecorder transcript;
    screen.SetListener(&transcript);
    screen.ClearScreen();
    screen.MoveToRow(5);
    screen.Write(std::string(80, 'o'), FitRule::kNone);  // the row below, left alone
    screen.MoveToRow(4);
    screen.Write("old status text");
    screen.SetColours(15, 1);
    screen.RewriteRow("new");
    EXPECT_EQ(screen.RowText(4), "new" + std::string(77, ' '));
    // The cells blanked behind the new text take the colours set just before the rewrite, not
    // those of the old text.
    EXPECT_EQ(screen.At(4, 80), (Cell{' ', 15, 1}));
    EXPECT_EQ(screen.CursorColumn(), 4);
    screen.RewriteRow(std::string(100, 'w'));  // one column short of the row: no wrap
    EXPECT_EQ(screen.RowText(4), std::string(79, 'w') + " ");
    EXPECT_EQ(screen.CursorRow(), 4);
    EXPECT_EQ(screen.CursorColumn(), 80);
    screen.RewriteRow("");
    EXPECT_EQ(screen.RowText(4), std::string(80, ' '));
    EXPECT_EQ(screen.CursorColumn(), 1);
    // Had any rewrite of row 4 run past its end, it would have overwritten cells here.
    EXPECT_EQ(screen.RowText(5), std::string(80, 'o'));
    // A transcript cannot go back: each rewrite of a written row is a line of its own.
    EXPECT_EQ(transcript.text, "\n\n\n\n" + std::string(80, 'o') + "\n" + "old status text\nnew\n" +
                                   std::string(79, 'w') + "\n");
}

// A screen drawn from the model sends only the changed spans: every cell an operation alters must
// lie in them, from a row's wrap to a scroll of the whole text area.
TEST(ScreenModel, EveryCellAlteredLiesInTheChangedSpans) {
    // The operations capture nothing, so plain function pointers hold them; `what` names the
    // failing case.
    struct Case {
        const char* what;
        void (*operation)(ScreenModel&);
    };
    // clang-format off
    const Case cases[] = {
        {"a write that wraps", [](ScreenModel& s) { s.MoveToRow(3); s.Write(std::string(85, 'w'), FitRule::kNone); }},
        {"a fresh row",        [](ScreenModel& s) { s.Write("abc"); s.Write(std::string(79, 'f')); }},
        {"a scroll",           [](ScreenModel& s) { s.MoveToRow(24); s.Write("x"); s.EndLine(); }},
        {"erased across rows", [](ScreenModel& s) { s.MoveToRow(5); s.EraseBack(); s.EraseBack(); }},
        {"cleared in colour",  [](ScreenModel& s) { s.SetColours(14, 1); s.ClearScreen(); }},
        {"row 25",             [](ScreenModel& s) { s.MoveToRow(25); s.Write(std::string(80, 'b'), FitRule::kNone); }},
        {"a row rewritten",    [](ScreenModel& s) { s.MoveToRow(9); s.RewriteRow("short"); }},
        {"a row blanked",      [](ScreenModel& s) { s.MoveToRow(12); s.RewriteRow(""); }},
    };
    // clang-format on
    for (const Case& c : cases) {
        ScreenModel screen;
        screen.ClearScreen();
        // Row 3 holds DDD, for example, so a scroll alters cells in the rows it moves; with equal
        // rows a missing mark would go unnoticed.
        for (int row = 1; row <= kTextAreaRows; ++row) {  // every row different from the next
            screen.MoveToRow(row);
            screen.Write(std::string(static_cast<std::size_t>(row), static_cast<char>('A' + row)));
        }
        screen.MoveToRow(1);
        const ScreenModel before = screen;
        // Drawing the rows has marked changes too. Unless they are dropped here, those spans could
        // cover a cell that the operation itself failed to mark.
        screen.ForgetChanges();
        c.operation(screen);
        EXPECT_TRUE(screen.Changed()) << c.what;
        std::string unmarked;  // the first altered cell outside the spans or the changed rows
        const ChangedSpan rows = screen.ChangedRows();
        for (int row = 1; row <= kScreenRows && unmarked.empty(); ++row) {
            const ChangedSpan span = screen.ChangedColumns(row);
            const bool rowMarked = row >= rows.first && row <= rows.last;
            for (int column = 1; column <= kScreenColumns && unmarked.empty(); ++column) {
                // The check runs one way: a span may take in unaltered cells, but an altered cell
                // must lie both in its row's columns and in the range of changed rows.
                if (screen.At(row, column) != before.At(row, column) &&
                    (column < span.first || column > span.last || !rowMarked)) {
                    unmarked = std::to_string(row) + "," + std::to_string(column);
                }
            }
        }
        EXPECT_EQ(unmarked, "") << c.what;
        screen.ForgetChanges();
        EXPECT_FALSE(screen.Changed()) << c.what;
        // Forgetting has to empty the span of each row, not just reset the overall answer, or
        // later changes would be joined to stale ones.
        for (int row = 1; row <= kScreenRows; ++row) {
            EXPECT_TRUE(screen.ChangedColumns(row).Empty()) << c.what << ", row " << row;
        }
    }
}

}  // namespace
}  // namespace zybra::platform
