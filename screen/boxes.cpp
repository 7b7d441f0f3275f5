// Frames with two-tone edges and drop shadows, message boxes, rectangles
// saved to and restored from buffers, and the stack of saved whole screens.
#include <string.h>

#include "core/menu_database.h"
#include "platform/pc.h"
#include "screen/screen.h"

namespace {

// Code page 437 line-drawing sets, in frame_chars order: top-left,
// top-right, bottom-right, bottom-left, vertical, horizontal.
constexpr uint8_t SINGLE_LINES[6] = {0xDA, 0xBF, 0xD9, 0xC0, 0xB3, 0xC4};
constexpr uint8_t DOUBLE_LINES[6] = {0xC9, 0xBB, 0xBC, 0xC8, 0xBA, 0xCD};
// These index both line sets and window_style.frame_chars, so the order here and in the arrays has
// to change together.
enum { TOP_LEFT, TOP_RIGHT, BOTTOM_RIGHT, BOTTOM_LEFT, VERTICAL, HORIZONTAL };

// 77 interior columns plus the two edges make 79 cells, the same limit that FRAME_MAX_CELLS passes
// to WriteText.
constexpr int FRAME_ROW_CHARS = 80; // a frame row: W is at most 77
// The widest bottom strip, for width 77, takes 79 cells; a right strip takes two cells for each of
// its height + 2 rows.
constexpr int SHADOW_CELLS = 100;   // cells of one shadow strip
constexpr uint16_t FRAME_MAX_CELLS = 79;

constexpr uint16_t CGA_STATUS_PORT = 0x3DA;
constexpr uint8_t STATUS_RETRACE = 0x01;  // horizontal or vertical
constexpr uint8_t STATUS_VERTICAL = 0x08; // vertical retrace only
constexpr int CELLS_PER_VERTICAL = 240;   // block copy in a vertical retrace
// 94 cells are 188 bytes, so 188 horizontal retraces, which fit into the 200 visible lines of a
// CGA frame.
constexpr int CELLS_PER_HORIZONTALS = 94; // then one byte per horizontal

// The background goes into the high four bits: background 7 with foreground 15 gives 0x7F.
uint8_t Attribute(uint8_t background, uint8_t foreground) {
    return uint8_t(background << 4 | foreground);
}

constexpr int NO_CHAR = -1;

// Builds first (unless NO_CHAR), count copies of middle, then last into row,
// zero-terminated and cut to the row's capacity.
void BuildFrameRow(char *row, int first, uint8_t middle, int count,
                   uint8_t last) {
    int at = 0;
    if (first != NO_CHAR) row[at++] = char(first);
    // Stops one short of the capacity so that last still fits; the zero then lands at index 80 at
    // the latest, which is why callers pass a buffer of FRAME_ROW_CHARS + 1.
    for (int i = 0; i < count && at < FRAME_ROW_CHARS - 1; ++i)
        row[at++] = char(middle);
    if (at < FRAME_ROW_CHARS) row[at++] = char(last);
    row[at] = 0;
}

// The highlight as it was when a rectangle was saved, by the buffer it was
// saved into: the few buffers in use at a time each keep their own.
struct SavedHighlight {
    const ScreenCell *buffer = nullptr;
    uint8_t row = 0, column = 0;
};
constexpr int SAVED_HIGHLIGHTS = 8;
SavedHighlight saved_highlights[SAVED_HIGHLIGHTS];
int next_highlight_slot = 0;

SavedHighlight *HighlightSlot(const ScreenCell *buffer) {
    for (SavedHighlight &slot : saved_highlights)
        if (slot.buffer == buffer) return &slot;
    return nullptr;
}

void CopyRectOut(int8_t top, int8_t left, int8_t bottom, int8_t right,
                 ScreenCell *buffer) {
    HideMouse();
    for (int row = top; row <= bottom; ++row)
        for (int column = left; column <= right; ++column)
            *buffer++ = ReadCell(uint8_t(row), uint8_t(column));
    ShowMouse();
}

void CopyRectIn(int8_t top, int8_t left, int8_t bottom, int8_t right,
                const ScreenCell *buffer) {
    HideMouse();
    for (int row = top; row <= bottom; ++row) {
        for (int column = left; column <= right; ++column) {
            ScreenCell cell = *buffer++;
            uint8_t attribute = window_style.shadow_on == 1
                                    ? window_style.shadow_attribute
                                    : uint8_t(cell >> 8);
            WriteCell(uint8_t(cell & 0xFF), uint8_t(row), uint8_t(column),
                      attribute);
        }
    }
    ShowMouse();
}

// Re-colours a rectangle in place in shadow_attribute, keeping its
// characters: CopyRectIn does the colouring while shadow_on is 1. The
// highlight is not touched.
void ShadeRect(int top, int left, int bottom, int right) {
    ScreenCell strip[SHADOW_CELLS];
    CopyRectOut(int8_t(top), int8_t(left), int8_t(bottom), int8_t(right),
                strip);
    CopyRectIn(int8_t(top), int8_t(left), int8_t(bottom), int8_t(right), strip);
}

// The text memory of a page as SaveScreen and RestoreScreen address it.
ScreenCell *PageCells(int16_t page) {
    uint16_t segment = colour_display == 1 ? COLOUR_SEGMENT : MONO_SEGMENT;
    uint16_t offset = 0;
    // Page 1 lies in colour memory whatever colour_display says, so a caller on a monochrome
    // display has to ask for page 0.
    if (page == 1) {
        segment = COLOUR_SEGMENT;
        offset = PAGE1_OFFSET;
    }
    return reinterpret_cast<ScreenCell *>(FarPointer(segment, offset));
}

void WaitStatusClear(uint8_t bit) {
    while (PortIn(CGA_STATUS_PORT) & bit) {
    }
}

void WaitStatusSet(uint8_t bit) {
    while (!(PortIn(CGA_STATUS_PORT) & bit)) {
    }
}

} // namespace

// The frame starts as 0x70 for the shaded edges and 0x7F for the lit ones, with the single-line
// set.
WindowStyle window_style = {
    .two_tone = 1,
    .frame_fg = 0,
    .entry_fg = 0,
    .light_fg = 15,
    .highlight_fg = 15,
    .frame_bg = 7,
    .entry_bg = 7,
    .light_bg = 7,
    .highlight_bg = 0,
    .frame_chars = {0xDA, 0xBF, 0xD9, 0xC0, 0xB3, 0xC4},
    .shadow_on = 1,
    .shadow_attribute = 0x07,
};

ScreenCell scratch_buffer[SCRATCH_BUFFER_BYTES / 2];
// Top of the stack of saved screens, linked through next; SaveScreen pushes and RestoreScreen
// pops.
SavedScreen *saved_screens = nullptr;

// The offset into scratch_buffer counts two-byte cells, while the length counts bytes: one blank
// per screen position, without attributes.
void FillBlankRun() {
    memset(scratch_buffer + SCRATCH_BLANK_RUN, ' ', SCREEN_CELLS);
}

// Any value other than FRAME_DOUBLE selects single lines. The choice lasts until the next call.
void SetFrameStyle(int16_t style) {
    memcpy(window_style.frame_chars,
           style == FRAME_DOUBLE ? DOUBLE_LINES : SINGLE_LINES,
           sizeof window_style.frame_chars);
}

// height and width count the interior, so the box covers height + 2 rows and width + 2 columns.
// The interior is blanked, and what lay beneath is not kept; a caller that wants it back saves the
// rectangle first, shadow included.
void DrawFrame(uint8_t top, uint8_t left, uint8_t height, uint8_t width) {
    const WindowStyle &style = window_style;
    const uint8_t *chars = style.frame_chars;
    int t = top, l = left, h = height, w = width;
    HideMouse();

    if (style.shadow_on == 1) {
        // Both strips lie just outside the box. With top 5, left 10, height 3 and width 20, the
        // box is rows 5-9, columns 10-31; the right strip is rows 6-10, columns 32-33, and the
        // lower one row 10, columns 11-32. They share one cell, which shading twice does not
        // change.
        ShadeRect(t + 1, l + w + 2, t + h + 2, l + w + 3);
        ShadeRect(t + h + 2, l + 1, t + h + 2, l + w + 2);
    }

    uint8_t lit = Attribute(style.frame_bg, style.frame_fg);
    // Taken before lit is replaced, so shade keeps the plain frame colours; without two_tone both
    // stay equal.
    uint8_t shade = lit;
    if (style.two_tone == 1) lit = Attribute(style.light_bg, style.light_fg);
    bool two_tone = style.two_tone == 1;

    char row[FRAME_ROW_CHARS + 1];
    BuildFrameRow(row, chars[TOP_LEFT], chars[HORIZONTAL], w, chars[TOP_RIGHT]);
    WriteText(row, top, left, lit, FRAME_MAX_CELLS);
    // The row was written wholly in lit, so its right edge is written again in shade.
    if (two_tone) WriteCell(chars[TOP_RIGHT], top, uint8_t(l + w + 1), shade);

    BuildFrameRow(row, chars[VERTICAL], ' ', w, chars[VERTICAL]);
    for (int i = 1; i <= h; ++i) {
        WriteText(row, uint8_t(t + i), left, lit, FRAME_MAX_CELLS);
        if (two_tone)
            WriteCell(chars[VERTICAL], uint8_t(t + i), uint8_t(l + w + 1),
                      shade);
    }

    // The bottom edge is mostly shade, so it is built without its left corner and starts one
    // column further right; the corner follows in lit.
    BuildFrameRow(row, NO_CHAR, chars[HORIZONTAL], w, chars[BOTTOM_RIGHT]);
    WriteText(row, uint8_t(t + h + 1), uint8_t(l + 1), shade, FRAME_MAX_CELLS);
    WriteCell(chars[BOTTOM_LEFT], uint8_t(t + h + 1), left, lit);

    ShowMouse();
}

void MessageBox(uint8_t top, uint8_t left, uint8_t last_row, uint8_t width,
                uint8_t fg, uint8_t bg, const char *const lines[]) {
    uint8_t old_frame_fg = window_style.frame_fg;
    uint8_t old_frame_bg = window_style.frame_bg;
    uint8_t old_light_bg = window_style.light_bg;
    window_style.frame_fg = fg;
    window_style.frame_bg = bg;
    window_style.light_bg = bg;
    SetFrameStyle(FRAME_SINGLE);
    DrawFrame(top, left, uint8_t(last_row - top), width);
    window_style.frame_fg = old_frame_fg;
    window_style.frame_bg = old_frame_bg;
    window_style.light_bg = old_light_bg;

    bool marked = false;
    for (int i = 0; lines[i][0] != 0; ++i) {
        PrintAt(uint8_t(top + 1 + i), uint8_t(left + 1), fg, bg, "%s",
                lines[i]);
        // A message has no entry to choose: the hidden cursor stands on its
        // first words, where a screen reader starts reading.
        size_t blanks = strspn(lines[i], " ");
        if (!marked && lines[i][blanks] != 0) {
            MarkHighlight(uint8_t(top + 1 + i), uint8_t(left + 1 + blanks));
            marked = true;
        }
    }
}

void SaveRect(int8_t top, int8_t left, int8_t bottom, int8_t right,
              ScreenCell *buffer) {
    CopyRectOut(top, left, bottom, right, buffer);
    SavedHighlight *slot = HighlightSlot(buffer);
    if (slot == nullptr) {
        slot = &saved_highlights[next_highlight_slot];
        next_highlight_slot = (next_highlight_slot + 1) % SAVED_HIGHLIGHTS;
    }
    slot->buffer = buffer;
    slot->row = highlight_row;
    slot->column = highlight_column;
}

void RestoreRect(int8_t top, int8_t left, int8_t bottom, int8_t right,
                 const ScreenCell *buffer) {
    CopyRectIn(top, left, bottom, right, buffer);
    // The screen beneath comes back with its highlight, as RestoreScreen
    // brings back a whole screen's.
    if (const SavedHighlight *slot = HighlightSlot(buffer))
        MarkHighlight(slot->row, slot->column);
}

// Expects the rectangle at the start of scratch_buffer, saved with the same bounds. Leaves
// shadow_on at 1 whatever it was before.
void RestoreSavedRect(uint8_t top, uint8_t left, uint8_t bottom,
                      uint8_t right) {
    window_style.shadow_on = 0;
    RestoreRect(int8_t(top), int8_t(left), int8_t(bottom), int8_t(right),
                scratch_buffer);
    window_style.shadow_on = 1;
}

void CopyScreenCells(const ScreenCell *source, ScreenCell *destination) {
    // Text memory is copied as bytes: a cell pointer into it only names the
    // place, and the bytes are what the adapter holds.
    const uint8_t *from = reinterpret_cast<const uint8_t *>(source);
    uint8_t *to = reinterpret_cast<uint8_t *>(destination);
    HideMouse();
    if (snow_wait == 0) {
        memcpy(to, from, SCREEN_CELLS * 2);
    } else {
        // A vertical retrace is long enough for a block of 240 cells; after
        // it, single bytes fit into the short horizontal retraces. Six
        // frames move a whole screen without snow.
        int done = 0;
        while (done < SCREEN_CELLS) {
            // Waiting for the bit to clear first catches the start of a retrace; otherwise the
            // block could begin near the end of one already running.
            WaitStatusClear(STATUS_VERTICAL);
            WaitStatusSet(STATUS_VERTICAL);
            int block = SCREEN_CELLS - done;
            if (block > CELLS_PER_VERTICAL) block = CELLS_PER_VERTICAL;
            memcpy(to + done * 2, from + done * 2, size_t(block) * 2);
            done += block;
            if (done >= SCREEN_CELLS) break;

            // Each round moves up to 240 + 94 = 334 cells. Of 2000 cells, five rounds move 1670,
            // and the sixth moves 240 and then the last 90.
            int singles = SCREEN_CELLS - done;
            if (singles > CELLS_PER_HORIZONTALS)
                singles = CELLS_PER_HORIZONTALS;
            for (int byte = done * 2; byte < (done + singles) * 2; ++byte) {
                WaitStatusClear(STATUS_RETRACE);
                // An interrupt between seeing the retrace and storing the byte would push the
                // store out of the short interval. They are enabled again after each byte.
                DisableInterrupts();
                WaitStatusSet(STATUS_RETRACE);
                to[byte] = from[byte];
                EnableInterrupts();
            }
            done += singles;
        }
    }
    ShowMouse();
}

void SaveScreen(int16_t page) {
    int old_page = SelectActivePage(page);
    SavedScreen *record =
        static_cast<SavedScreen *>(DosAllocate(sizeof(SavedScreen)));
    if (record == nullptr) {
        DosStandardOutput("Ran out of memory");
        DosExit(1);
    }
    record->next = saved_screens;
    saved_screens = record;
    record->cursor_row = TextRow();
    record->cursor_column = TextColumn();
    record->text_colour = TextColour();
    record->background_colour = TextBackground();
    record->highlight_row = highlight_row;
    record->highlight_column = highlight_column;
    CopyScreenCells(PageCells(page), record->cells);
    SelectActivePage(old_page);
}

void RestoreScreen(int16_t page) {
    SavedScreen *record = saved_screens;
    if (record == nullptr) return;
    SetTextWindow(1, 1, 25, 80);

    int old_page = 0;
    if (colour_display == 1) {
        old_page = SelectActivePage(page);
    } else {
        page = 0;
    }
    CopyScreenCells(record->cells, PageCells(page));
    SetTextColour(uint8_t(record->text_colour));
    SetTextBackground(uint8_t(record->background_colour));
    SetTextPosition(uint8_t(record->cursor_row),
                    uint8_t(record->cursor_column));
    MarkHighlight(uint8_t(record->highlight_row),
                  uint8_t(record->highlight_column));
    if (colour_display == 1 && page != old_page) SelectActivePage(old_page);

    saved_screens = record->next;
    DosFree(record);
}
