// The desk calculator behind F4: an adding machine in a box at rows 5-21,
// columns 39-66, with a paper tape that scrolls inside the box and is kept
// in the tape file tvcalc.tmp between openings.
#pragma once

#include <stdint.h>

// ---------------------------------------------------------------------------
// Calculator (calc/calculator.cpp)
//
// Two text windows share their top-left corner (row 10, column 40), so a
// window row means the same screen row in both: the calculator area, rows
// 10-20, and the tape area, rows 10-17, both columns 40-65. Window row 8 is
// screen row 17 (the tape's bottom row), window row 9 screen row 18 (the
// display), window column 5 screen column 44.
// ---------------------------------------------------------------------------

// Operators of pending_op.
constexpr int16_t OP_NONE = 0;
constexpr int16_t OP_ADD = 1;
constexpr int16_t OP_SUBTRACT = 2;
constexpr int16_t OP_MULTIPLY = 3;
constexpr int16_t OP_DIVIDE = 4;

// GetNumber's status: the number was ended by Clear all.
constexpr int16_t NUMBER_CLEAR_ALL = -1;

constexpr int TAPE_LINE_COUNT = 50; // lines of the tape
constexpr int TAPE_LINE_CHARS = 24; // characters a tape line holds
constexpr int TAPE_LINE_BYTES = TAPE_LINE_CHARS + 1;
constexpr int DISPLAY_CHARS = 15; // the display field, columns 44-58; a
                                  // minus sign may stand before it, at 43
constexpr int16_t FRACTION_DIGITS_MAX = 20; // digits a number takes after
                                            // its point

extern int16_t pending_op;       // OP_NONE-OP_DIVIDE: the operator in force;
                                 // kept from one opening to the next
extern int16_t equals_flag;      // 1: the last number ended with Enter or "="
extern int16_t exit_flag;        // 1: the last number ended with Esc
extern int16_t tape_pos;         // 0-50: the tape lines in use, and so the
                                 // line the next one goes to
extern int16_t calc_click_latch; // 0-1: the latch of every calculator area
// The tape, line 0 (the oldest) first, each line up to 24 characters; an
// empty string marks a free line. When all 50 are in use, a new line drops
// the oldest.
extern char tape_lines[TAPE_LINE_COUNT][TAPE_LINE_BYTES]; // 50 lines

// Runs the calculator until Esc: remembers NumLock and switches it on, draws
// the box over whatever is on the screen, loads and shows the tape, takes
// calculations, saves the tape, and puts NumLock back as it was. A stop
// request (SIGTERM, SIGHUP) while it is open saves the tape as Esc does
// before the program ends. The caller saves the screen before and puts it
// back after.
void Calculator();
// Sets the text position and colours in the current text window, formats
// into a 500-byte buffer and writes it with the text services; answers the
// number of characters written. Argument order: row, column, text colour,
// background, then the format.
int WindowPrint(uint8_t row, uint8_t column, int16_t text_colour,
                int32_t background, const char *format, ...)
    __attribute__((format(printf, 5, 6)));
// Draws a single-line box in the window style with corners (top, left) and
// (bottom + 1, left + width + 1) and writes lines (ended by an empty string)
// from its first inner row, column left + 1, in text_colour on background.
// Leaves the whole screen as the text window and the text colours as they
// were. Argument order: bottom is a row, width the inner width.
void TextBox(uint8_t top, uint8_t left, uint8_t bottom, uint8_t width,
             int16_t text_colour, int32_t background,
             const char *const lines[]);
// Draws the box, its keys, the divider, the grey calculator area and the
// empty display; hides the cursor.
void DrawCalculator();
// Empties every tape line. One set of lines serves the whole run; it is
// emptied at each opening and whenever the tape starts afresh.
void AllocTape();
// Writes "Max length reached." and its two lines over the tape.
void MaxLengthWarning();
// When the mouse report completes a click on one of the drawn keys, replaces
// key with that key's character (Esc for " ESC (exit) "); otherwise leaves
// it as it is.
void MouseKey(int16_t &key);
// Turns the keypad's extended codes (327-339) into the digits, "+", "-" and
// "." printed on those keys; leaves other codes as they are.
void KeypadKey(int16_t &key);
// Sets pending_op for "+", "-", "*" and "/"; never changes key.
void SetOperator(int16_t &key);
// C or c empties the tape and blanks its rows on screen; answers -1 for C,
// else 0.
int16_t ClearAll(int16_t key);
// Writes screen_mark at the tape's bottom row, column 60, scrolls the tape up
// a row and appends tape_mark to tape line line. Expects the tape area as the
// text window.
void TapeOperator(const char *screen_mark, const char *tape_mark, int16_t line);

// ---------------------------------------------------------------------------
// Tape file (calc/tape_file.cpp)
//
// tvcalc.tmp in the current directory: one tape line per text line, oldest
// first, each ended by CR LF.
// ---------------------------------------------------------------------------

// Reads tvcalc.tmp into the (empty) tape lines and answers how many lines
// were loaded, 0-50: a file of more lines than the tape holds gives its
// newest 50, a last line without a line end counts like any other, and a
// blank line (or one that a NUL byte ends at once) is left out, as the tape
// has no blank lines. A missing or unreadable file answers 0.
int16_t LoadTape();
// Shows the newest of the count loaded lines, at most seven, on tape rows
// 1-7 (the newest on row 7), and sets tape_pos to count.
void ShowTape(int16_t count);
// Writes every tape line in use, line 0 first, to tvcalc.tmp (an empty line
// is a free one and is passed over), whole or not at all; when the file cannot
// be written, writes "Error writing to TVCALC.TMP: " and the reason to the
// error output.
void SaveTape();
