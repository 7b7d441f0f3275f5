// The text screen and input layer: direct output to text memory, frames,
// message boxes and saved screens, and the keyboard and mouse. Every screen
// of the program draws and reads its input through the operations here.
//
// Rows run from 1 (top) to 25 and columns from 1 (left) to 80 everywhere in
// this layer. An attribute is background * 16 + foreground, 0-15 each.
#pragma once

#include <stdint.h>

// ---------------------------------------------------------------------------
// Video setup and direct output (screen/video.cpp)
// ---------------------------------------------------------------------------

// One text cell: the character in the low byte, the attribute in the high.
using ScreenCell = uint16_t;

constexpr int SCREEN_CELLS = 2000;          // 80 x 25 cells of a whole screen
constexpr uint16_t COLOUR_SEGMENT = 0xB800; // colour text memory
constexpr uint16_t MONO_SEGMENT = 0xB000;   // monochrome text memory
constexpr uint16_t PAGE1_OFFSET = 4096;     // byte offset of colour page 1

// The display flags, set from the hardware by InitVideo (snow_wait by
// ApplySettings too).
extern int16_t colour_display; // 1 colour, 0 monochrome
extern int16_t cga_adapter;    // 1 when the adapter is a CGA
extern int16_t snow_wait;      // 1: every screen access waits for retrace

extern uint16_t video_segment;     // 0xB800 colour or 0xB000 monochrome
extern uint16_t page_offset;       // bytes: 0 page 0, 4096 while the main
                                   // screen is built on page 1
extern uint8_t columns_per_row;    // cells per row, always 80
extern uint8_t message_foreground; // 0-15: foreground of message boxes; 4,
                                   // or 15 on a monochrome display
extern uint8_t entry_background;   // 0-15: background of entry screens; 3,
                                   // or 7 on a monochrome display
extern uint8_t highlight_row;      // 1-25: where the screen on show has its
extern uint8_t highlight_column;   // highlight (1-80); row 0: none

// Sets up the display once at start-up: works out adapter and monitor, sets
// colour_display, cga_adapter, snow_wait and the display state, switches a
// colour display to 80 x 25 colour text, turns blinking into bright
// backgrounds, hides the cursor and sets the whole-screen text window.
void InitVideo();
// Recomputes the settings the option strings give (core/menu_database.h):
// the thirteen colours, the monochrome ones instead on a monochrome
// display, the title screen's day, and snow_wait from the screen speed on
// a CGA. Never changes the option strings.
void ApplySettings();
// Sets colour_display and video_segment from the CRT controller port the
// BIOS data area names (0x3D4: colour). InitVideo and the calculator call it.
void DetectDisplay();
// Writes text from (row, column) on, one cell per character, all in
// attribute; stops at the terminator or after max_cells cells. Cells run on
// past column 80 into the next row; nothing clips or scrolls, and the
// hardware cursor does not move.
void WriteText(const char *text, uint8_t row, uint8_t column, uint8_t attribute,
               uint16_t max_cells);
// Writes one cell. Argument order: character first, attribute last.
void WriteCell(uint8_t character, uint8_t row, uint8_t column,
               uint8_t attribute);
// Answers the cell at (row, column) of the current page.
ScreenCell ReadCell(uint8_t row, uint8_t column);
// Fills the current page with blanks in light grey on the General
// Background colour. The blank run of scratch_buffer must be filled first.
void ClearScreen();
// Formats like printf and writes at most 79 cells at (row, column) in
// background * 16 + foreground; answers the number of characters formatted.
// Argument order: foreground before background. Ends the program with
// "Insufficient memory." and exit code 1 when its buffer cannot be had.
int PrintAt(uint8_t row, uint8_t column, uint8_t foreground, uint8_t background,
            const char *format, ...) __attribute__((format(printf, 5, 6)));
// On a CGA, writes the mode-control port again so that attribute bit 7
// gives bright backgrounds, after screens that may have let the BIOS set the
// port back to blinking; does nothing on other adapters.
void DisableCgaBlink();
// Marks (row, column) as the highlight of the screen on show: the entry
// Enter would choose, the button a key presses, the line a message asks
// the user to read, or where typing goes in a field whose cursor is
// hidden. The terminal's hidden cursor stands there, for screen readers
// and braille displays. Row 0 marks none. Argument order: row first.
void MarkHighlight(uint8_t row, uint8_t column);
// Byte offset of (row, column) within video_segment on the current page.
// row - 1 and column - 1 are taken as 8-bit values.
uint16_t CellOffset(uint8_t row, uint8_t column);
// Stores one cell at offset of video_segment inside a display retrace, with
// interrupts off, so that a CGA shows no snow.
void SnowFreeStore(ScreenCell cell, uint16_t offset);

// ---------------------------------------------------------------------------
// Boxes, message windows and saved screens (screen/boxes.cpp)
// ---------------------------------------------------------------------------

// Colours and characters of every frame and pop-up menu.
struct WindowStyle {
    uint8_t two_tone;         // 1: lit upper-left and shaded lower-right edge
    uint8_t frame_fg;         // 0-15: one-tone frame, or the shaded edge
    uint8_t entry_fg;         // 0-15: plain pop-up menu entry
    uint8_t light_fg;         // 0-15: lit edge and inside; hot-key letter
    uint8_t highlight_fg;     // 0-15: highlighted menu entry
    uint8_t frame_bg;         // 0-15: one-tone frame, or the shaded edge
    uint8_t entry_bg;         // 0-15: plain pop-up menu entry
    uint8_t light_bg;         // 0-15: lit edge and inside; hot-key letter
    uint8_t highlight_bg;     // 0-15: highlighted menu entry
    uint8_t frame_chars[6];   // code page 437: top-left, top-right,
                              // bottom-right, bottom-left, vertical, horizontal
    int16_t shadow_on;        // 1: DrawFrame casts a shadow and RestoreRect
                              // writes every cell in shadow_attribute
    uint8_t shadow_attribute; // attribute of shadow cells, 0x07 at load
};
extern WindowStyle window_style;

// Frame styles of SetFrameStyle.
constexpr int16_t FRAME_SINGLE = 1;
constexpr int16_t FRAME_DOUBLE = 2;

// The scratch buffer, 6000 bytes, as cells. Cells 0-1999 (bytes 0-3999) hold
// rectangles saved by the setup editors; cells from 1500 (byte 3000) on are
// the help menu's save area, at most 500 cells, overlapping the first; cells
// 2000-2999 (bytes 4000-5999) are the 2000 blanks ClearScreen copies.
constexpr int SCRATCH_BUFFER_BYTES = 6000;
constexpr int SCRATCH_HELP_AREA = 1500; // cell index of byte 3000
constexpr int SCRATCH_BLANK_RUN = 2000; // cell index of byte 4000
extern ScreenCell scratch_buffer[SCRATCH_BUFFER_BYTES / 2];

// A whole screen on the saved-screen stack, with the text services' state.
struct SavedScreen {
    ScreenCell cells[SCREEN_CELLS]; // the 80 x 25 screen, row by row
    SavedScreen *next;              // saved before this one, or null
    int16_t cursor_row;             // 1-25: text position when saved
    int16_t cursor_column;          // 1-80
    int16_t text_colour;            // 0-15
    int32_t background_colour;      // 0-15
    int16_t highlight_row;          // 0-25: the highlight when saved
    int16_t highlight_column;       // 0-80
};
extern SavedScreen *saved_screens; // newest saved screen, or null

// Fills the blank run of scratch_buffer that ClearScreen copies; start-up
// calls it once before the first ClearScreen.
void FillBlankRun();
// Draws a box with corners (top, left) and (top + height + 1, left + width
// + 1), the inside blanked, and a shadow one row below and two columns to
// the right when shadow_on is 1. height and width count the inner cells;
// width is at most 77.
void DrawFrame(uint8_t top, uint8_t left, uint8_t height, uint8_t width);
// Selects the frame characters: FRAME_DOUBLE double lines, anything else
// single lines.
void SetFrameStyle(int16_t style);
// Draws a single-line box in fg on bg whose inner rows are top + 1 to
// last_row, and writes lines from row top + 1, column left + 1 on. lines
// ends with an empty string; the first line with something to read is
// marked as the highlight. Argument order: last_row is a row, not a
// height; foreground before background. Leaves the frame style single.
void MessageBox(uint8_t top, uint8_t left, uint8_t last_row, uint8_t width,
                uint8_t fg, uint8_t bg, const char *const lines[]);
// Copies the cells of a rectangle (inclusive corners), row by row, into
// buffer, and keeps the highlight as it is for RestoreRect from the same
// buffer. Argument order: top, left, bottom, right.
void SaveRect(int8_t top, int8_t left, int8_t bottom, int8_t right,
              ScreenCell *buffer);
// Writes buffer's cells back into the rectangle; while shadow_on is 1 each
// keeps its character but takes shadow_attribute. Set shadow_on to 0 around
// the call to put a rectangle back unchanged. Marks the highlight kept by
// the last SaveRect into buffer, so the cursor is back on the screen
// beneath.
void RestoreRect(int8_t top, int8_t left, int8_t bottom, int8_t right,
                 const ScreenCell *buffer);
// Puts a rectangle back unchanged from the start of scratch_buffer; leaves
// shadow_on at 1.
void RestoreSavedRect(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right);
// Pushes page 0 or 1 with the text position, colours and highlight onto
// the saved-screen stack. Ends the program with "Ran out of memory" and exit
// code 1 when no record can be had.
void SaveScreen(int16_t page);
// Pops the newest saved screen onto page 0 or 1 (page 0 on a monochrome
// display) and puts back its text position, colours and highlight, with
// the text window set to the whole screen. Does nothing when the stack is
// empty.
void RestoreScreen(int16_t page);
// Copies a whole screen of cells, waiting for retraces when snow_wait is 1.
void CopyScreenCells(const ScreenCell *source, ScreenCell *destination);

// ---------------------------------------------------------------------------
// Keyboard and mouse (screen/input.cpp)
// ---------------------------------------------------------------------------

// Key codes of GetKey. Characters of the main keyboard come as themselves
// (1-255); every other key is a modifier base plus the BIOS scan code.
constexpr int16_t K_NONE = 0; // mode 0: nothing waiting
constexpr int16_t K_BACKSPACE = 8;
constexpr int16_t K_TAB = 9;
constexpr int16_t K_ENTER = 13; // the keypad Enter too
constexpr int16_t K_ESC = 27;
constexpr int16_t K_SPACE = 32;

constexpr int16_t K_BASE_PLAIN = 256;       // no modifier
constexpr int16_t K_BASE_SHIFT = 512;       // either Shift
constexpr int16_t K_BASE_BOTH_SHIFTS = 768; // both Shifts
constexpr int16_t K_BASE_ALT = 1024;        // Alt alone
constexpr int16_t K_BASE_CTRL = 1280;       // Ctrl with anything
constexpr int16_t K_BASE_ALT_SHIFT = 1536;  // Alt with a Shift

constexpr int16_t K_F1 = 315;
constexpr int16_t K_F2 = 316;
constexpr int16_t K_F3 = 317;
constexpr int16_t K_F4 = 318;
constexpr int16_t K_F5 = 319;
constexpr int16_t K_F6 = 320;
constexpr int16_t K_F7 = 321;
constexpr int16_t K_F8 = 322;
constexpr int16_t K_F9 = 323;
constexpr int16_t K_F10 = 324;
constexpr int16_t K_HOME = 327; // keypad 7, Num Lock on or off
constexpr int16_t K_UP = 328;   // keypad 8
constexpr int16_t K_PGUP = 329; // keypad 9
constexpr int16_t K_PAD_MINUS = 330;
constexpr int16_t K_LEFT = 331; // keypad 4
constexpr int16_t K_PAD_5 = 332;
constexpr int16_t K_RIGHT = 333; // keypad 6
constexpr int16_t K_PAD_PLUS = 334;
constexpr int16_t K_END = 335;  // keypad 1
constexpr int16_t K_DOWN = 336; // keypad 2
constexpr int16_t K_PGDN = 337; // keypad 3
constexpr int16_t K_INS = 338;  // keypad 0
constexpr int16_t K_DEL = 339;  // keypad point
constexpr int16_t K_SHIFT_TAB = 527;
constexpr int16_t K_SHIFT_F1 = 596;
constexpr int16_t K_ALT_F1 = 1128;
constexpr int16_t K_ALT_X = 1069;

// GetKey modes.
constexpr int16_t GET_KEY_POLL = 0;  // answers 0 at once when nothing waits
constexpr int16_t GET_KEY_WAIT = 1;  // waits for a key
constexpr int16_t GET_KEY_FLUSH = 2; // drops keys typed ahead, then waits

// Mouse buttons of MouseRecord.buttons.
constexpr int16_t MOUSE_LEFT = 0x01;
constexpr int16_t MOUSE_RIGHT = 0x02;
constexpr int16_t MOUSE_MIDDLE = 0x04;

// The mouse as MouseStatus last reported it.
struct MouseRecord {
    int16_t column;  // 1-80; 0 or 81 with the pointer off the screen
    int16_t row;     // 1-25; 0 or 26 with the pointer off the screen
    int16_t buttons; // MOUSE_LEFT | MOUSE_RIGHT | MOUSE_MIDDLE
};

extern int16_t mouse_initialised;  // 1 once InitMouse has run
extern int16_t mouse_present;      // driver reset status: 0 no mouse
extern int16_t mouse_button_count; // buttons reported by the reset
extern int16_t last_mouse_x;       // pixels, 0-639: last driver reading
extern int16_t last_mouse_y;       // pixels, 0-199
extern int16_t last_mouse_buttons; // button bits of the last reading
extern int16_t mouse_left_pressed; // 1 when the last report pressed the
                                   // left button (it was up before)
extern int16_t press_on_target;    // 1 while the left button is held after
                                   // a press inside a caller's rectangle
extern int16_t text_entry;         // TEXT_ENTRY_*: what the screen waiting
                                   // for a key takes besides keys
extern int16_t key_pasted;      // 1 when the key GetKey read last came from a
                                // paste
extern int16_t key_since_press; // 1 when GetKey answered a key after the
                                // left button last went down: that press
                                // makes no click
extern int16_t mouse_read_since_key; // 0 once GetKey held a key back for a
                                     // click before it; 1 again when
                                     // MouseStatus runs
extern uint32_t untypable_character; // Unicode code point of the character
                                     // K_UNTYPABLE stood for last

// Values of text_entry.
constexpr int16_t TEXT_ENTRY_OFF = 0;   // keys only: a paste is dropped
constexpr int16_t TEXT_ENTRY_PASTE = 1; // pasted text too (the calculator)
constexpr int16_t TEXT_ENTRY_FIELD = 2; // a text field: pasted text, and
                                        // K_UNTYPABLE for a character typed
                                        // on the terminal that the PC lacks

// GetKey's answer, for a text field only, when the terminal typed a
// character the PC's character set has no place for: nothing can be stored,
// and untypable_character says which it was. Above every key code.
constexpr int16_t K_UNTYPABLE = 2048;

// Answers the next key code, or 0 in mode GET_KEY_POLL when no key is
// waiting. Modes: GET_KEY_POLL, GET_KEY_WAIT, GET_KEY_FLUSH. Keys of a
// paste are dropped while text_entry is TEXT_ENTRY_OFF, and characters the
// PC lacks unless it is TEXT_ENTRY_FIELD. In GET_KEY_POLL a key that came
// after a click answers 0 until MouseStatus has read the click, so that the
// two count in the order they came.
int16_t GetKey(int16_t mode);
// Reads and drops every key waiting in the BIOS buffer, and the clicks
// waiting in the mouse driver.
void FlushKeys();
// Waits until a key is pressed (and drops it), or any mouse button has been
// pressed and all buttons released again.
void WaitKeyOrClick();
// Resets the mouse driver, limits the pointer to rows 1-25, shows it and
// takes the first reading; answers the button count. The mouse operations
// run it on first use.
int16_t InitMouse();
// 1 with record filled when the position or buttons changed since the last
// reading; 0 with record untouched otherwise, or without a mouse.
int16_t MouseStatus(MouseRecord *record);
// Show and hide the pointer through the driver's counter; 1 with a mouse,
// else 0.
int16_t ShowMouse();
int16_t HideMouse();
// Puts the pointer on a cell; 1 with a mouse, else 0. Argument order: column
// first, then row.
int16_t MoveMouse(int16_t column, int16_t row);
// 1 when the report in record completes a left-button click inside the
// inclusive rectangle, judged with the caller's click latch: the left button
// down inside arms it (a press there, or a drag there from a press on some
// target, never from one on empty screen), a release inside fires it,
// unless GetKey answered a key while the button was held.
// Argument order:
// the two rows (top, bottom) before the two columns (left, right).
int16_t MouseInRegion(const MouseRecord *record, int16_t *latch, int8_t top,
                      int8_t bottom, int8_t left, int8_t right);
// Clears the latch when the report has the left button up. A screen calls
// it after testing every rectangle it judges with the latch, so that a
// release outside all of them ends the press, and the pointer only passing
// over a target afterwards clicks nothing.
void ReleaseLatch(const MouseRecord *record, int16_t *latch);

// ---------------------------------------------------------------------------
// Pop-up hot-key menus (screen/popup_menu.cpp)
// ---------------------------------------------------------------------------

// One entry of a pop-up menu, 32 bytes.
struct MenuEntry {
    int16_t hotkey_pos; // index within text of the letter drawn as the hot
                        // key; 0 is the first character
    char text[30];      // zero-terminated, padded with blanks to the menu
                        // width; starts with a blank
};

// Added to the highlighted entry when a pop-up menu is asked for help.
constexpr int16_t POPUP_HELP = 90;

extern int16_t popup_latch; // 0-1: the click latch all pop-up menus share

// Draws a framed menu at (top, left) of count entries, width cells wide
// inside, with entry selected highlighted, and waits for a choice. Answers
// the chosen entry: Enter the highlighted one, a hot key (either case) its
// position in hotkeys at once, Esc the position of q, a left click the entry
// under the pointer at release; or the highlighted entry + POPUP_HELP for F1
// and for a click on the status line's " <F1>Help " (row 25, columns 5-14).
// hotkeys holds one letter per entry and is left in lower case. The menu
// stays on the screen; the caller saves and restores what it covers.
int16_t PopupMenu(uint8_t top, uint8_t left, const MenuEntry *entries,
                  int16_t selected, int16_t count, int16_t width,
                  char *hotkeys);
// Draws one entry at (row, column): its text in the entry colours and its
// hot-key letter in the light colours, or all of it in the highlight colours
// when highlighted is non-zero. The entry comes by value.
void DrawMenuEntry(uint8_t row, uint8_t column, int16_t highlighted,
                   MenuEntry entry);
