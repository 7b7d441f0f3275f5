// Picture rows: which rows of the 80 x 25 picture a terminal of 22 to 24
// rows shows, and which picture row each terminal row stands for, so that
// the mouse lands where the user sees. Free of curses.
#pragma once

#include <stdint.h>

class PictureRows {
  public:
    static constexpr int ALL = 25; // rows of the whole picture

    // Chooses the rows of the picture on page (80 x 25 cells, each a
    // character byte and an attribute byte) that a terminal of height rows
    // shows (25 or more: all of them). First it leaves out rows that carry
    // only background and shadow (blank glyphs in any colours), row 24
    // before the others, then the lowest; where those are too few, the
    // rest is a view of height consecutive rows that holds the focus
    // (row, column: the highlight or the visible cursor; row 0 for none)
    // and the box around it, the status line rather than the title when
    // both cannot show. A choice stays while it still fits, so that the
    // picture keeps still while the user works in one screen. Answers
    // true when the rows shown changed.
    bool Choose(const uint8_t *page, int height, int focus_row,
                int focus_column);
    // Starts afresh, as after a resize: nothing is kept from before.
    void Forget();

    // The number of rows shown, 1 to 25.
    int count() const { return count_; }
    // The terminal row (0-based, from the picture's top) that shows picture
    // row row (1-based), or -1 when that row is left out.
    int TerminalRow(int row) const;
    // The picture row (1-based) that terminal row terminal_row (1-based,
    // from the picture's top) shows; beyond the rows shown the count goes
    // on unclamped (0 above the first, 26 below the last).
    int PictureRow(int terminal_row) const;

  private:
    int count_ = ALL;
    uint8_t shown_[ALL] = {
        1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
        14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25}; // rows shown, 1-based
    uint32_t plain_left_ = 0; // bit r - 1: a plain row left out
    uint32_t view_set_ = 0;   // bit r - 1: the rows a view was taken of
    int view_start_ = -1;     // the view's first row among them, or -1
};
