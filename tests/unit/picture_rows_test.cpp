// The rows of the 80 x 25 picture that a terminal of 22 to 24 rows shows,
// and the picture row each terminal row stands for.
#include <gtest/gtest.h>

#include <string.h>

#include <initializer_list>
#include <vector>

#include "platform/picture_rows.h"

namespace {

constexpr uint8_t EDGE = 0xC4;     // a box's top or bottom edge
constexpr uint8_t VERTICAL = 0xB3; // a box's side

// An 80 x 25 page of blanks in attribute 0x17 (grey on blue).
struct Page {
    uint8_t cells[25 * 80 * 2];
    Page() {
        for (int i = 0; i < 25 * 80; i++) {
            cells[i * 2] = ' ';
            cells[i * 2 + 1] = 0x17;
        }
    }
    void Put(int row, int column, uint8_t character) {
        cells[((row - 1) * 80 + column - 1) * 2] = character;
    }
    // Writes a word at the row's left, so the row carries something.
    void Text(std::initializer_list<int> rows) {
        for (int row : rows)
            for (int c = 1; c <= 5; c++)
                Put(row, c, 'x');
    }
    // A box over rows top to bottom, columns 30 to 50: edges at the top and
    // bottom, sides between.
    void Box(int top, int bottom) {
        for (int c = 30; c <= 50; c++) {
            Put(top, c, EDGE);
            Put(bottom, c, EDGE);
        }
        for (int r = top + 1; r < bottom; r++) {
            Put(r, 30, VERTICAL);
            Put(r, 50, VERTICAL);
        }
    }
};

std::vector<int> Shown(const PictureRows &rows) {
    std::vector<int> shown;
    for (int t = 1; t <= rows.count(); t++)
        shown.push_back(rows.PictureRow(t));
    return shown;
}

// Every row from first to last, leaving out those listed.
std::vector<int> RowsWithout(int first, int last,
                             std::initializer_list<int> left_out) {
    std::vector<int> rows;
    for (int r = first; r <= last; r++) {
        bool out = false;
        for (int l : left_out)
            out = out || l == r;
        if (!out) rows.push_back(r);
    }
    return rows;
}

// The main screen: the calendar in rows 1-9, the lists in 12-23, the status
// line in 25; rows 10, 11 and 24 carry only background.
Page MainScreen() {
    Page page;
    page.Text({1, 2, 3, 4, 5, 6, 7, 8, 9, 25});
    page.Box(12, 23);
    page.Text({13, 14, 15, 16, 17, 18, 19, 20, 21, 22});
    return page;
}

TEST(PictureRows, RowsOfBackgroundAloneAreLeftOutRow24First) {
    Page page = MainScreen();
    const struct {
        int height;
        std::vector<int> shown;
    } cases[] = {
        {25, RowsWithout(1, 25, {})},
        {24, RowsWithout(1, 25, {24})},
        {23, RowsWithout(1, 25, {24, 11})},
        {22, RowsWithout(1, 25, {24, 11, 10})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.height);
        PictureRows rows;
        rows.Choose(page.cells, c.height, 17, 34);
        EXPECT_EQ(Shown(rows), c.shown);
    }
    // The mouse maps through the same rows: at 22 rows the last terminal
    // row is the status line, and the rows left out have no terminal row.
    PictureRows rows;
    rows.Choose(page.cells, 22, 17, 34);
    EXPECT_EQ(rows.PictureRow(22), 25);
    EXPECT_EQ(rows.PictureRow(10), 12);
    EXPECT_EQ(rows.PictureRow(23), 26); // below the picture
    EXPECT_EQ(rows.PictureRow(0), 0);   // above it
    EXPECT_EQ(rows.TerminalRow(10), -1);
    EXPECT_EQ(rows.TerminalRow(25), 21);
    EXPECT_EQ(rows.TerminalRow(12), 9);
}

// A row of blanks in colours of their own (a box's coloured inside, the
// calendar's empty week) carries nothing either; the row the focus stands
// on is never left out, blank or not.
TEST(PictureRows, TheFocusRowStaysAndColouredBlanksCountAsBackground) {
    Page page;
    page.Text(
        {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20});
    for (int c = 1; c <= 80; c++)
        page.cells[((22 - 1) * 80 + c - 1) * 2 + 1] = 0x30;
    PictureRows rows;
    rows.Choose(page.cells, 22, 24, 1);
    EXPECT_EQ(Shown(rows), RowsWithout(1, 25, {25, 23, 22}));
}

// Only row 24 is background, and a box fills rows 4 to 23, its focus on a
// button at the bottom: the view leaves out the top rows (title, clock)
// and keeps the box whole and the status line.
TEST(PictureRows, AViewKeepsTheBoxAndTheStatusLineOverTheTitle) {
    Page page;
    page.Text({1, 2, 3, 25});
    page.Box(4, 23);
    page.Text(
        {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22});
    PictureRows rows;
    rows.Choose(page.cells, 22, 22, 40);
    EXPECT_EQ(Shown(rows), RowsWithout(3, 25, {24}));
    rows.Choose(page.cells, 23, 22, 40);
    EXPECT_EQ(Shown(rows), RowsWithout(2, 25, {24}));
}

// A list box from row 2 to 18 in a view of 22 rows: the view takes in the
// box's top edge, whichever entry has the focus, and stays where it is as
// the focus moves through the list.
TEST(PictureRows, AViewHoldsTheBoxAroundTheFocusAndKeepsStill) {
    Page page;
    page.Text({1, 19, 20, 21, 22, 23, 25});
    page.Box(2, 18);
    for (int r = 3; r <= 17; r++)
        page.Put(r, 35, 'e');
    const std::vector<int> view = RowsWithout(2, 23, {});
    for (int focus : {3, 9, 17}) {
        SCOPED_TRACE(focus);
        PictureRows fresh;
        EXPECT_TRUE(fresh.Choose(page.cells, 22, focus, 36));
        EXPECT_EQ(Shown(fresh), view);
    }
    PictureRows rows;
    rows.Choose(page.cells, 22, 3, 36);
    for (int focus = 3; focus <= 17; focus++)
        EXPECT_FALSE(rows.Choose(page.cells, 22, focus, 36)) << focus;
    EXPECT_EQ(Shown(rows), view);
}

// A choice stays while the rows it leaves out still carry nothing: a row
// that gets something is shown, another blank row goes instead, and when
// the first is blank again nothing moves back.
TEST(PictureRows, AChoiceStaysWhileItFits) {
    Page page = MainScreen();
    PictureRows rows;
    rows.Choose(page.cells, 23, 17, 34);
    EXPECT_EQ(Shown(rows), RowsWithout(1, 25, {24, 11}));
    EXPECT_FALSE(rows.Choose(page.cells, 23, 18, 34));
    page.Text({11});
    EXPECT_TRUE(rows.Choose(page.cells, 23, 17, 34));
    EXPECT_EQ(Shown(rows), RowsWithout(1, 25, {24, 10}));
    page = MainScreen();
    EXPECT_FALSE(rows.Choose(page.cells, 23, 17, 34));
    EXPECT_EQ(Shown(rows), RowsWithout(1, 25, {24, 10}));
    // After a resize it starts afresh.
    rows.Forget();
    rows.Choose(page.cells, 23, 17, 34);
    EXPECT_EQ(Shown(rows), RowsWithout(1, 25, {24, 11}));
}

// A focus outside the view moves it just far enough: a tall screen whose
// every row carries text, its focus walking from the bottom to the top.
TEST(PictureRows, AViewFollowsAFocusThatLeavesIt) {
    Page page;
    for (int r = 1; r <= 25; r++)
        page.Text({r});
    PictureRows rows;
    rows.Choose(page.cells, 22, 25, 1);
    EXPECT_EQ(Shown(rows), RowsWithout(4, 25, {}));
    rows.Choose(page.cells, 22, 4, 1);
    EXPECT_EQ(Shown(rows), RowsWithout(4, 25, {}));
    rows.Choose(page.cells, 22, 2, 1);
    EXPECT_EQ(Shown(rows), RowsWithout(2, 23, {}));
    rows.Choose(page.cells, 22, 0, 0);
    EXPECT_EQ(Shown(rows), RowsWithout(2, 23, {}));
}

} // namespace
