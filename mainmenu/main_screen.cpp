// The main screen: the version line, the calendar block, the group and item
// boxes with their lists, and the status line of function-key labels.
#include "core/menu_database.h"
#include "mainmenu/mainmenu.h"
#include "platform/pc.h"
#include "screen/screen.h"

namespace {

// The two frame rows enclose exactly ten list rows, 13 to 22, one for each group letter or item
// digit.
constexpr uint8_t FRAME_TOP_ROW = 12;
constexpr uint8_t FRAME_BOTTOM_ROW = 23;
constexpr uint8_t FRAME_COLUMN = 5;
constexpr int LEFT_BOX_INNER = 22;  // columns 6-27
constexpr int RIGHT_BOX_INNER = 46; // columns 29-74
// 1 + 22 + 1 + 46 + 1 = 71 characters, so a frame row that starts in column 5 ends in column 75.
constexpr int FRAME_CHARS = 1 + LEFT_BOX_INNER + 1 + RIGHT_BOX_INNER + 1;

// MOUSE_TARGETS in main_menu_loop.cpp repeats these rows and columns as plain numbers, so a list
// that moves here must be moved there too, or clicks pick the wrong row.
constexpr uint8_t FIRST_LIST_ROW = 13;
constexpr uint8_t LETTER_COLUMN = 8;
constexpr uint8_t GROUP_NAME_COLUMN = 10; // a blank and 16 name cells
constexpr uint8_t DIGIT_COLUMN = 31;
constexpr uint8_t ITEM_ALIAS_COLUMN = 33; // a blank and 39 alias cells
// Both pointer columns lie inside the click targets of their lists (8-26 and 31-67), so a click
// made without moving the mouse picks the row just highlighted.
constexpr int16_t GROUP_POINTER_COLUMN = 12;
constexpr int16_t ITEM_POINTER_COLUMN = 35;
// The highlight: the first letter of the Menu Name or the Command Alias.
constexpr uint8_t GROUP_HIGHLIGHT_COLUMN = GROUP_NAME_COLUMN + 1;
constexpr uint8_t ITEM_HIGHLIGHT_COLUMN = ITEM_ALIAS_COLUMN + 1;

constexpr int SCREEN_WIDTH = 80;
constexpr uint8_t STATUS_ROW = 25;
constexpr uint8_t STATUS_SHADE = 0xB1;

// Code page 437 double lines.
constexpr char TOP_LEFT = char(0xC9);
constexpr char TOP_TEE = char(0xCB);
constexpr char TOP_RIGHT = char(0xBB);
constexpr char BOTTOM_LEFT = char(0xC8);
constexpr char BOTTOM_TEE = char(0xCA);
constexpr char BOTTOM_RIGHT = char(0xBC);
constexpr char VERTICAL = char(0xBA);
constexpr char HORIZONTAL = char(0xCD);

// Builds a frame row of FRAME_CHARS characters: left, the left box's inner
// cells, middle, the right box's inner cells, right.
void BuildFrameRow(char *row, char left, char inner, char middle, char right) {
    // After the last character the index is FRAME_CHARS, where the terminator goes: row must hold
    // FRAME_CHARS + 1 bytes.
    int at = 0;
    row[at++] = left;
    for (int i = 0; i < LEFT_BOX_INNER; i++)
        row[at++] = inner;
    row[at++] = middle;
    for (int i = 0; i < RIGHT_BOX_INNER; i++)
        row[at++] = inner;
    row[at++] = right;
    row[at] = '\0';
}

void DrawGroupRow(int group, bool highlighted) {
    uint8_t foreground =
        highlighted ? colour.menu_bar_foreground : colour.menu_foreground;
    uint8_t background =
        highlighted ? colour.menu_bar_background : colour.menu_background;
    // The format pads a short name and cuts a long one to 16 characters, so 17 cells are written
    // whatever the name, and nothing of an earlier text or highlight is left in them.
    PrintAt(uint8_t(FIRST_LIST_ROW + group), GROUP_NAME_COLUMN, foreground,
            background, " %-16.16s", menu_names[group]);
}

// The row shows item group_base + digit: with group_base 20, digit 3 shows item 23 on row 16. The
// caller must therefore set group_base before any item row is drawn.
void DrawItemRow(int digit, bool highlighted) {
    uint8_t foreground =
        highlighted ? colour.menu_bar_foreground : colour.menu_foreground;
    uint8_t background =
        highlighted ? colour.menu_bar_background : colour.menu_background;
    PrintAt(uint8_t(FIRST_LIST_ROW + digit), ITEM_ALIAS_COLUMN, foreground,
            background, " %-39.39s", command_aliases[group_base + digit]);
}

void MarkGroup() {
    MarkHighlight(uint8_t(FIRST_LIST_ROW + current_group),
                  GROUP_HIGHLIGHT_COLUMN);
}

void MarkItem() {
    MarkHighlight(uint8_t(FIRST_LIST_ROW + current_item),
                  ITEM_HIGHLIGHT_COLUMN);
}

} // namespace

void DrawMainScreen() {
    // Built off-screen on page 1 and shown in one copy, so that the screen
    // never appears half drawn. A monochrome adapter has one page only and
    // is drawn in place.
    if (colour_display == 1) {
        // The active page and page_offset change as a pair, here and again once the finished page
        // has been saved.
        SelectActivePage(1);
        page_offset = PAGE1_OFFSET;
    }
    ClearScreen();
    DrawTitle();
    DrawCalendar();
    DrawMenuFrames();
    DrawStatusLine();
    // The lists come after the frames, because DrawMenuFrames fills the inside of both boxes with
    // blanks and would wipe them.
    DrawLists();
    if (colour_display == 1) {
        SaveScreen(1);
        SelectActivePage(0);
        page_offset = 0;
        RestoreScreen(0);
    }
    if (cga_adapter == 1) DisableCgaBlink();
}

void DrawTitle() {
    PrintAt(1, 1, colour.title, colour.general_background, "%s", PROGRAM_TITLE);
}

void DrawMenuFrames() {
    char row[FRAME_CHARS + 1];
    BuildFrameRow(row, TOP_LEFT, HORIZONTAL, TOP_TEE, TOP_RIGHT);
    PrintAt(FRAME_TOP_ROW, FRAME_COLUMN, colour.menu_border,
            colour.menu_background, "%s", row);
    BuildFrameRow(row, BOTTOM_LEFT, HORIZONTAL, BOTTOM_TEE, BOTTOM_RIGHT);
    PrintAt(FRAME_BOTTOM_ROW, FRAME_COLUMN, colour.menu_border,
            colour.menu_background, "%s", row);
    // The blank inner cells clear both boxes, so the letters and digits can only be written after
    // this row has been drawn ten times.
    BuildFrameRow(row, VERTICAL, ' ', VERTICAL, VERTICAL);
    for (int g = 0; g < GROUP_COUNT; g++)
        PrintAt(uint8_t(FIRST_LIST_ROW + g), FRAME_COLUMN, colour.menu_border,
                colour.menu_background, "%s", row);

    // The background goes in the high four bits and the foreground in the low four: background 1
    // with hotkey 14 gives 0x1E.
    uint8_t hotkey = uint8_t(colour.menu_background << 4 | colour.hotkey);
    for (int g = 0; g < GROUP_COUNT; g++) {
        WriteCell(uint8_t('A' + g), uint8_t(FIRST_LIST_ROW + g), LETTER_COLUMN,
                  hotkey);
        WriteCell(uint8_t('0' + g), uint8_t(FIRST_LIST_ROW + g), DIGIT_COLUMN,
                  hotkey);
    }
}

// Leaves the pointer and the mark on the group. The menu loop calls DrawItemList straight after
// it, which moves both on to the current item.
void DrawGroupList() {
    DrawGroupRow(current_group, true);
    for (int g = 0; g < GROUP_COUNT; g++)
        if (g != current_group) DrawGroupRow(g, false);
    MoveMouse(GROUP_POINTER_COLUMN, int16_t(FIRST_LIST_ROW + current_group));
    ShowMouse();
    MarkGroup();
}

void DrawItemList() {
    DrawItemRow(current_item, true);
    // The current item is skipped, since drawing it again here would take away its highlight.
    for (int d = 0; d < 10; d++)
        if (d != current_item) DrawItemRow(d, false);
    MoveMouse(ITEM_POINTER_COLUMN, int16_t(FIRST_LIST_ROW + current_item));
    ShowMouse();
    MarkItem();
}

// The caller copies current_item to previous_item before it moves the selection, and group_base
// must not have changed, as both rows are read from the same group.
void DrawItemChange() {
    HideMouse();
    // The plain row is drawn first. When the move found no other item, as with Up on A0, both are
    // the same row and it must end up highlighted.
    DrawItemRow(previous_item, false);
    DrawItemRow(current_item, true);
    MoveMouse(ITEM_POINTER_COLUMN, int16_t(FIRST_LIST_ROW + current_item));
    ShowMouse();
    MarkItem();
}

void DrawLists() {
    DrawGroupRow(current_group, true);
    DrawItemRow(current_item, true);
    // One counter serves both lists, as each has ten rows; the two selected rows are already drawn
    // and are passed over.
    for (int row = 0; row < 10; row++) {
        if (row != current_group) DrawGroupRow(row, false);
        if (row != current_item) DrawItemRow(row, false);
    }
    MoveMouse(ITEM_POINTER_COLUMN, int16_t(FIRST_LIST_ROW + current_item));
    ShowMouse();
    MarkItem();
}

// Gives other files access to MarkItem, which is local to this one.
void MarkCurrentItem() {
    MarkItem();
}

// The shade is written first and the labels over it, so it shows only between and beside them.
void DrawStatusLine() {
    char shade[SCREEN_WIDTH + 1];
    for (int i = 0; i < SCREEN_WIDTH; i++)
        shade[i] = char(STATUS_SHADE);
    shade[SCREEN_WIDTH] = '\0';
    uint8_t foreground = colour.status_line_foreground;
    uint8_t background = colour.status_line_background;
    // PrintAt stops at 79 cells; the shade covers all 80.
    WriteText(shade, STATUS_ROW, 1, uint8_t(background << 4 | foreground),
              SCREEN_WIDTH);
    PrintAt(STATUS_ROW, 5, foreground, background, " <F1>Help ");
    PrintAt(STATUS_ROW, 22, foreground, background, " <F2>Edit ");
    PrintAt(STATUS_ROW, 40, foreground, background, " <F3>Exit ");
    // These 18 characters fill columns 58 to 75, the F4 click target in MOUSE_TARGETS. A label
    // that changes its place or length needs its target changed as well.
    PrintAt(STATUS_ROW, 58, foreground, background, " <F4> Calculator  ");
}
