// Picture rows: the rows of the 80 x 25 picture a short terminal shows.
#include "platform/picture_rows.h"

#include <string.h>

namespace {

constexpr int COLUMNS = 80;
constexpr int ROW_BYTES = COLUMNS * 2;

// The row a short terminal leaves out first: every screen leaves row 24 to
// the background and the shadows of its boxes.
constexpr int FIRST_LEFT_OUT = 24;

uint32_t Bit(int row) {
    return uint32_t(1) << (row - 1);
}

// A glyph that shows nothing but its background.
bool BlankGlyph(uint8_t character) {
    return character == 0x00 || character == 0x20 || character == 0xFF;
}

// A row that carries only background and shadow.
bool PlainRow(const uint8_t *page, int row) {
    const uint8_t *cells = page + (row - 1) * ROW_BYTES;
    for (int c = 0; c < COLUMNS; c++)
        if (!BlankGlyph(cells[c * 2])) return false;
    return true;
}

// A line-drawing glyph with a horizontal stroke: a box's top or bottom
// edge, a corner or a divider, where a box around the focus ends.
bool EdgeGlyph(uint8_t character) {
    return character >= 0xB4 && character <= 0xDA && character != 0xBA;
}

} // namespace

void PictureRows::Forget() {
    count_ = ALL;
    for (int i = 0; i < ALL; i++)
        shown_[i] = uint8_t(i + 1);
    plain_left_ = 0;
    view_set_ = 0;
    view_start_ = -1;
}

bool PictureRows::Choose(const uint8_t *page, int height, int focus_row,
                         int focus_column) {
    uint8_t before[ALL];
    int before_count = count_;
    memcpy(before, shown_, sizeof before);
    if (height >= ALL) {
        Forget();
        return before_count != ALL;
    }
    if (height < 1) height = 1;
    if (focus_row < 1 || focus_row > ALL) focus_row = 0;
    int need = ALL - height;

    uint32_t plain = 0;
    for (int r = 1; r <= ALL; r++)
        if (r != focus_row && PlainRow(page, r)) plain |= Bit(r);

    // Plain rows to leave out: those left out before, while they stay
    // plain, so that nothing moves; then row 24, then from the bottom up.
    uint32_t left = 0;
    int taken = 0;
    auto take = [&](int r) {
        if (taken < need && (plain & Bit(r)) && !(left & Bit(r))) {
            left |= Bit(r);
            taken++;
        }
    };
    for (int r = ALL; r >= 1; r--)
        if (plain_left_ & Bit(r)) take(r);
    take(FIRST_LEFT_OUT);
    for (int r = ALL; r >= 1; r--)
        take(r);
    plain_left_ = left;

    // The rows that carry something, in order.
    uint8_t rest[ALL];
    int n = 0;
    uint32_t rest_set = 0;
    for (int r = 1; r <= ALL; r++)
        if (!(left & Bit(r))) {
            rest[n++] = uint8_t(r);
            rest_set |= Bit(r);
        }

    int start = 0;
    if (n > height) {
        // Too few plain rows: a view of height rows among the rest. It
        // starts low, leaving out the title and the clock before the status
        // line, unless the box around the focus needs it higher.
        int focus = -1, box_first = -1, box_last = -1;
        for (int i = 0; i < n; i++)
            if (rest[i] == focus_row) focus = i;
        if (focus >= 0) {
            int column = focus_column >= 1 && focus_column <= COLUMNS
                             ? focus_column - 1
                             : 0;
            int top = focus_row, bottom = focus_row;
            for (int r = focus_row - 1; r >= 1; r--)
                if (EdgeGlyph(page[(r - 1) * ROW_BYTES + column * 2])) {
                    top = r;
                    break;
                }
            for (int r = focus_row + 1; r <= ALL; r++)
                if (EdgeGlyph(page[(r - 1) * ROW_BYTES + column * 2])) {
                    bottom = r;
                    break;
                }
            for (int i = 0; i < n; i++) {
                if (box_first < 0 && rest[i] >= top) box_first = i;
                if (rest[i] <= bottom) box_last = i;
            }
            // A box taller than the view: the focus itself must show.
            if (box_last - box_first + 1 > height) box_first = box_last = focus;
        }
        bool kept = rest_set == view_set_ && view_start_ >= 0 &&
                    view_start_ <= n - height;
        start = kept ? view_start_ : n - height;
        if (focus >= 0) {
            if (box_first < start) start = box_first;
            if (box_last > start + height - 1) start = box_last - height + 1;
        }
        view_set_ = rest_set;
        view_start_ = start;
        n = height;
    } else {
        view_set_ = 0;
        view_start_ = -1;
    }
    count_ = n;
    for (int i = 0; i < n; i++)
        shown_[i] = rest[start + i];
    return count_ != before_count ||
           memcmp(before, shown_, size_t(count_)) != 0;
}

int PictureRows::TerminalRow(int row) const {
    for (int i = 0; i < count_; i++)
        if (shown_[i] == row) return i;
    return -1;
}

int PictureRows::PictureRow(int terminal_row) const {
    if (terminal_row < 1) return terminal_row;
    if (terminal_row > count_) return ALL + terminal_row - count_;
    return shown_[terminal_row - 1];
}
