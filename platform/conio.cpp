// The text services: a text window with a text position per page, text
// colours, string output with wrap and scroll, clearing, scrolling, the
// active page and the cursor switch. They write the same text memory as the
// system's direct stores.
#include "platform/machine.h"
#include "platform/pc.h"

namespace {

TextServices &Text() {
    return Pc().text;
}

// The page the services write to: a monochrome adapter has page 0 only.
int Page() {
    return Pc().video_mode == 7 ? 0 : Text().active_page;
}

// Takes 1-based screen coordinates, not window ones, and checks no range, so callers must stay on
// the screen. A cell is two bytes, character then attribute: with 80 columns, row 2, column 3 lies
// (1 * 80 + 2) * 2 = 164 bytes into the page.
uint8_t *Cell(int screen_row, int screen_column) {
    Machine &m = Pc();
    uint32_t base = m.video_mode == 7
                        ? MONO_PAGE0
                        : COLOUR_PAGE0 + uint32_t(Page()) * 0x1000;
    return m.text_memory + base +
           ((screen_row - 1) * SCREEN_COLUMNS + (screen_column - 1)) * 2;
}

// Background goes in the high four bits: background 1 with foreground 7 gives 0x17.
uint8_t Attribute() {
    return uint8_t((Text().background & 0x0F) << 4 |
                   (Text().foreground & 0x0F));
}

int WindowHeight() {
    return Text().window_bottom - Text().window_top + 1;
}
int WindowWidth() {
    return Text().window_right - Text().window_left + 1;
}

// Lets the hardware cursor follow the text position when it should.
void SyncCursor() {
    TextServices &t = Text();
    if (!t.cursor_display) return;
    int page = Page();
    // The window edge and the text position both count from 1 while the BIOS counts from 0, hence
    // the 2 taken off: window top 5 with text row 1 gives BIOS row 4.
    BiosSetCursorPosition(uint8_t(page),
                          uint8_t(t.window_top + t.row[page] - 2),
                          uint8_t(t.window_left + t.column[page] - 2));
}

// Bounds are screen coordinates, both ends included, and the blanks take the current text colours.
void BlankRows(int top, int bottom, int left, int right) {
    uint8_t attribute = Attribute();
    for (int row = top; row <= bottom; row++)
        for (int col = left; col <= right; col++) {
            uint8_t *cell = Cell(row, col);
            cell[0] = ' ';
            cell[1] = attribute;
        }
}

} // namespace

void SetTextWindow(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right) {
    // A window that does not fit the screen is refused, as the PC's own text
    // library does.
    if (top < 1 || left < 1 || bottom > SCREEN_ROWS || right > SCREEN_COLUMNS ||
        top > bottom || left > right)
        return;
    TextServices &t = Text();
    t.window_top = top;
    t.window_left = left;
    t.window_bottom = bottom;
    t.window_right = right;
    // Positions are relative to the window, so the old one could lie outside the new window.
    t.row[Page()] = 1;
    t.column[Page()] = 1;
    SyncCursor();
}

uint8_t TextRow() {
    return Text().row[Page()];
}
uint8_t TextColumn() {
    return Text().column[Page()];
}

void SetTextPosition(uint8_t row, uint8_t column) {
    // A position outside the window is ignored and the old one stays.
    if (row < 1 || column < 1 || row > WindowHeight() || column > WindowWidth())
        return;
    Text().row[Page()] = row;
    Text().column[Page()] = column;
    SyncCursor();
}

void SetTextColour(uint8_t foreground) {
    Text().foreground = foreground & 0x0F;
}
void SetTextBackground(uint8_t background) {
    Text().background = background & 0x0F;
}
uint8_t TextColour() {
    return Text().foreground;
}
uint8_t TextBackground() {
    return Text().background;
}

void ScrollTextWindow(int rows) {
    TextServices &t = Text();
    if (rows <= 0) return;
    if (rows > WindowHeight()) rows = WindowHeight();
    // Rows are copied from the top down, so each is read before it is overwritten. In a window of
    // rows 5 to 10 scrolled by 2, rows 5 to 8 take rows 7 to 10, then 9 and 10 are blanked.
    // Scrolling by the full height copies nothing and blanks it all.
    for (int row = t.window_top; row + rows <= t.window_bottom; row++)
        for (int col = t.window_left; col <= t.window_right; col++) {
            uint8_t *dst = Cell(row, col);
            uint8_t *src = Cell(row + rows, col);
            dst[0] = src[0];
            dst[1] = src[1];
        }
    BlankRows(t.window_bottom - rows + 1, t.window_bottom, t.window_left,
              t.window_right);
}

void OutputText(const char *text) {
    TextServices &t = Text();
    int page = Page();
    // The position is kept in locals and stored once after the loop; the scroll below does not
    // touch it.
    int row = t.row[page];
    int col = t.column[page];
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        switch (*p) {
        case '\r':
            col = 1;
            continue;
        case '\n':
            col = 1;
            row++;
            // Leaves only the switch, so the scroll check below still runs; the other control
            // characters skip it with continue.
            break;
        case '\a':
            continue;
        case '\b':
            if (col > 1) col--;
            continue;
        default: {
            uint8_t *cell =
                Cell(t.window_top + row - 1, t.window_left + col - 1);
            cell[0] = *p;
            cell[1] = Attribute();
            // The wrap comes as soon as the last column is filled, so a character in the window's
            // bottom right cell scrolls the window at once.
            if (++col > WindowWidth()) {
                col = 1;
                row++;
            }
        }
        }
        if (row > WindowHeight()) {
            ScrollTextWindow(1);
            row = WindowHeight();
        }
    }
    t.row[page] = uint8_t(row);
    t.column[page] = uint8_t(col);
    SyncCursor();
}

// Zero blanks the whole screen, even outside the window, yet the position still goes to the
// window's first cell.
void ClearText(int what) {
    TextServices &t = Text();
    if (what == 0)
        BlankRows(1, SCREEN_ROWS, 1, SCREEN_COLUMNS);
    else
        BlankRows(t.window_top, t.window_bottom, t.window_left, t.window_right);
    t.row[Page()] = 1;
    t.column[Page()] = 1;
    SyncCursor();
}

int SelectActivePage(int page) {
    int old = Text().active_page;
    // Any value but 1 selects page 0. The hardware cursor is not moved here.
    Text().active_page = page == 1 ? 1 : 0;
    return old;
}

void SetCursorDisplay(int on) {
    Text().cursor_display = on ? 1 : 0;
    // Switching on moves the cursor to the text position at once; when switching off, this call
    // returns early and the cursor stays where it was.
    SyncCursor();
}

void SetColourTextMode() {
    BiosSetVideoMode(3);
}

void RestoreStartupVideoMode() {
    // The mode set also clears text memory, but leaves the window, text positions and colours as
    // they were.
    BiosSetVideoMode(Pc().startup_video_mode);
}

void SetHighlightPosition(uint8_t row, uint8_t column) {
    // Anything off the screen is stored as row 0, column 0.
    if (row > SCREEN_ROWS || column < 1 || column > SCREEN_COLUMNS) row = 0;
    Pc().highlight_row = row;
    Pc().highlight_column = row == 0 ? 0 : column;
}
