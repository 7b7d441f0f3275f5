// The main menu screen: the clock and the month calendar, the layout of the
// main screen, the password box and prompt, the find box, and the navigation
// loop that is the program's resting state.
#pragma once

#include <stdint.h>

#include "core/menu_database.h"

// ---------------------------------------------------------------------------
// Calendar and clock (mainmenu/calendar.cpp)
//
// The calendar block covers rows 1-9, columns 47-75: the date and time on
// row 1, a double line on row 2, the day names on row 3 and the weeks of the
// month on rows 4-9, Sunday first.
// ---------------------------------------------------------------------------

extern int16_t current_day;     // 1-31, from DOS Get Date
extern int16_t current_month;   // 1-12
extern int16_t current_year;    // 1980-2099
extern int16_t current_weekday; // 0-6, 0 = Sunday
extern int16_t current_hour;    // 0-23, from DOS Get Time
extern int16_t current_minute;  // 0-59
extern int16_t current_second;  // 0-59

constexpr int MONTH_COUNT = 12;
// Days of each month, January first; ReadDate sets February to 29 in a leap
// year and to 28 otherwise.
extern int16_t days_in_month[MONTH_COUNT];
// "Jan" to "Dec": index current_month - 1.
extern const char *const month_names[MONTH_COUNT];

// Reads the DOS date into current_day, current_month, current_year and
// current_weekday, and sets February's day count for that year.
void ReadDate();
// Reads the DOS time into current_hour, current_minute and current_second
// (hundredths are dropped); answers current_second.
int16_t ReadTime();
// Draws the whole calendar block from the clock state, today marked, then
// the date and time line. Only DrawMainScreen calls it, so the calendar
// changes only when the whole main screen is drawn. Leaves the text window
// at the whole screen.
void DrawCalendar();
// Rewrites the date (row 1 from column 48, as "5 Mar 1992") and the time
// (row 1 from column 67, as "09:05:03") in Date on Calendar Background.
// The main menu loop calls it on every change of the seconds value.
void DrawDateTime();

// ---------------------------------------------------------------------------
// Main screen layout (mainmenu/main_screen.cpp)
//
// Rows 13-22 of both boxes belong to group row - 13 on the left and to item
// digit row - 13 of the current group on the right.
// ---------------------------------------------------------------------------

// The version line on row 1 and the title box of the day's first run.
constexpr const char *PROGRAM_TITLE = "Tarvik Version " TARVIK_RELEASE;

// Draws the whole main screen from the menu database and the selection
// state. On a colour display it is built on the hidden page 1 and then
// copied to page 0 in one step. Called at start-up and by the editors that
// change data or colours.
void DrawMainScreen();
// Writes the version line at row 1, column 1.
void DrawTitle();
// Draws both box frames (rows 12-23, columns 5-75), the group letters in
// column 8 and the item digits in column 31.
void DrawMenuFrames();
// Draws the ten group rows, the current group highlighted, and puts the
// mouse pointer on column 12 of the current group's row; the Menu Name is
// marked as the screen's highlight.
void DrawGroupList();
// Draws the ten item rows of the current group, the current item
// highlighted, and puts the mouse pointer on column 35 of its row; its
// Command Alias is marked as the screen's highlight. So do the two below.
void DrawItemList();
// Redraws only two item rows: previous_item plain and current_item
// highlighted; for an Up or Down move that stays within the group.
void DrawItemChange();
// Draws both lists, the highlighted rows first, and leaves the mouse
// pointer on column 35 of the current item's row.
void DrawLists();
// Marks the current item's Command Alias as the highlight, as the list
// drawings do, for a screen that takes the lists over as they stand.
void MarkCurrentItem();
// Draws row 25: the shade character and the four function-key labels.
void DrawStatusLine();

// ---------------------------------------------------------------------------
// Password box and prompt (mainmenu/password_prompt.cpp)
//
// Callers save page 0 with SaveScreen, draw a message box that says why a
// password is asked for, DrawPasswordBox, PasswordPrompt, and then
// ClosePasswordBox, which puts page 0 back.
// ---------------------------------------------------------------------------

// PasswordPrompt modes.
constexpr int16_t PASSWORD_NEW = 0;     // enter a password into an empty slot
constexpr int16_t PASSWORD_CHECK = 1;   // check an entry against the slot
constexpr int16_t PASSWORD_REPLACE = 2; // enter a replacement (empty: remove)

// PasswordPrompt results.
constexpr int16_t PASSWORD_ACCEPTED = 0;  // matches, or taken (stored or not)
constexpr int16_t PASSWORD_WRONG = 1;     // no match; also a bad mode
constexpr int16_t PASSWORD_CANCELLED = 2; // Esc: nothing has changed

// The entry's row and first column: the underscores of the password box.
constexpr uint8_t PASSWORD_ROW = 16;
constexpr uint8_t PASSWORD_COLUMN = 33;

// Draws the password box over rows 14-19, columns 20-51, with its eight
// underscores at row 16, columns 33-40.
void DrawPasswordBox();
// Reads a password at row 16 from column 33, showing an asterisk for each
// character; in every mode it takes at most PASSWORD_CHARS characters and
// ignores further ones, Enter ends it and Esc cancels it. Then it checks it
// against option slot slot (mode PASSWORD_CHECK) or stores it there
// (PASSWORD_NEW, PASSWORD_REPLACE). Argument order: mode first, then the slot
// (0-99 or 109). Answers PASSWORD_ACCEPTED, PASSWORD_WRONG or
// PASSWORD_CANCELLED. Draws nothing but the entry and does not set data_dirty:
// a caller that stored a password does.
int16_t PasswordPrompt(int16_t mode, int16_t slot);
// Puts page 0 back as the caller saved it, without shadows.
void ClosePasswordBox();

// ---------------------------------------------------------------------------
// Find box (mainmenu/find_box.cpp)
//
// A window in the pop-up menus' style over rows 3-23, columns 14-65 (its
// shadow on row 24 and columns 66-67): the find text on row 4, the items
// whose Command Alias holds it on rows 6-21, A0 to J9 in order, and the keys
// and the number found on row 22.
// ---------------------------------------------------------------------------

// The longest find text: an alias's length, since no longer text matches.
constexpr int FIND_TEXT_CHARS = COMMAND_ALIAS_CHARS;

// Saves page 0, opens the find box and lists the items as the user types a
// part of a name, letter case aside (the ASCII letters, and the accented
// capitals of code page 437 that have small letters: an accent must match),
// the first of them highlighted. Up and Down move the highlight, Backspace
// takes back a character, Enter or a click on a row chooses, Esc or a click
// outside the box closes it. Keys typed ahead are taken in order, and a
// paste goes into the find text, up to its length. Puts page 0 back as it
// was and answers the chosen item's index (0-99), or -1 when none was
// chosen.
int16_t FindBox();

// ---------------------------------------------------------------------------
// Main menu navigation loop (mainmenu/main_menu_loop.cpp)
// ---------------------------------------------------------------------------

// Seconds after which the idle main menu blanks the screen: it blanks on
// the next change of the seconds value.
constexpr int16_t BLANK_AFTER_SECONDS = 120;

extern int16_t blank_count; // 0-121: second changes since the loop was
                            // entered, the last key or button press, or
                            // the screen last woke (beside a still clock,
                            // the seconds that went by)
extern int16_t last_second; // 0-59: the seconds value last shown; start-up
                            // sets it before the loop first runs

// The screens behind F1 (help), F2 (setup, after the edit password) and F4
// (calculator, between SaveScreen and RestoreScreen of page 0): HelpMenu,
// SetupMenu and Calculator. Scenario tests of the loop alone put stand-ins
// here.
extern void (*help_menu_screen)();
extern void (*setup_menu_screen)();
extern void (*calculator_screen)();

// Runs the main menu until an item is chosen by Enter, a digit, a click on
// an item row or the find box ('/'), and answers its item index, group_base +
// current_item, also left in selected_index. F3 ends the program itself (exit
// code 1) and does not return.
int16_t MainMenuLoop();
