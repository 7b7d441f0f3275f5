// Setup: the setup menu behind F2, the item picker its editors share, and
// the editors themselves: menu names, aliases and commands, colours, screen
// speed, item passwords, the edit password and moving items. The editors
// change the menu database in memory and set data_dirty; the way out of the
// program writes it to disk.
#pragma once

#include <stdint.h>

// ---------------------------------------------------------------------------
// Setup menu and item picker (setup/setup_menu.cpp)
// ---------------------------------------------------------------------------

// Entries of the setup pop-up, in display order.
constexpr int16_t SETUP_MENU_ITEMS = 0;
constexpr int16_t SETUP_COLOURS = 1;
constexpr int16_t SETUP_SCREEN_SPEED = 2;
constexpr int16_t SETUP_SET_PASSWORD = 3;
constexpr int16_t SETUP_EDIT_PROTECTION = 4;
constexpr int16_t SETUP_MOVE_ITEM = 5;
constexpr int16_t SETUP_QUIT = 6;
constexpr int16_t SETUP_ENTRY_COUNT = 7;

extern int16_t setup_selection; // 0-6, or POPUP_HELP and up: the entry the
                                // setup pop-up opens on and its last answer;
                                // 0 each time the setup menu is left

// The setup menu over the main screen; F2 of the main menu runs it. Runs
// the chosen editors until Quit or Esc (or Esc in the item editor's
// picker), then answers nothing; the main screen is left as the editors
// last drew it.
void SetupMenu();
// Lets the user walk the hundred items on the main screen's two lists with
// the main menu's keys and clicks. Answers 1 when an item was chosen (Enter,
// a digit, a click on an item row), selected_index then being group_base +
// current_item; 0 on Esc. Empty items are not skipped. The caller draws its
// instruction box first; the lists must already be on the screen.
int16_t PickItem();

// ---------------------------------------------------------------------------
// Item editor (setup/item_editor.cpp)
// ---------------------------------------------------------------------------

// Typing limits of the three fields: as much as the screen shows of each
// (the item list shows 39 characters of an alias, a row 79 of a command
// string), one less than the field holds for those two.
constexpr int16_t NAME_TYPING_LIMIT = 16;
constexpr int16_t ALIAS_TYPING_LIMIT = 39;
constexpr int16_t COMMAND_TYPING_LIMIT = 79;

// EditField results.
constexpr int16_t EDIT_PREVIOUS_FIELD = 0; // Up
constexpr int16_t EDIT_NEXT_FIELD = 1;     // Down
constexpr int16_t EDIT_NEXT_LINE = 2;      // Enter or Tab
constexpr int16_t EDIT_SAVE = 3;           // F2: store and leave
constexpr int16_t EDIT_QUIT = 4;           // Esc: leave without storing

constexpr uint8_t SHADE_CHAR = 0xB1; // code page 437 light shade

extern int16_t insert_mode; // 1 insert, 0 overwrite; Ins toggles it, and it
                            // holds for the whole run

// The form for one item's Menu Name, Command Alias and Command String,
// after PickItem has chosen the item. F2 stores all three (the Menu Name
// into the picked item's group) and sets data_dirty; Esc stores nothing.
// Either way the main screen is drawn again. When the picker is cancelled,
// sets setup_selection to SETUP_QUIT, so that the setup menu ends too.
void ItemEditor();
// Edits text in place on one screen row until a key leaves the field, and
// answers that key's EDIT_* code. Argument order: column before row, unlike
// PrintAt. max_length is the longest text typing may produce; a longer text
// is kept until it is shortened. colour is colour_display: it picks the
// field background (cyan, or light grey on a monochrome display).
int16_t EditField(char *text, uint8_t column, uint8_t row, int16_t max_length,
                  int16_t colour);
// Puts character into text at position, held to 0..length, moving the rest
// (the terminator included) one place right. The caller makes sure text has
// room for one more character. Argument order: the character comes first.
void InsertChar(char character, char *text, int16_t position);
// Removes the character at position when 0 <= position < length, moving the
// rest (the terminator included) one place left; otherwise does nothing.
void DeleteChar(char *text, int16_t position);
// Writes shade characters in the text colours from the text position up to
// column last_column (max_length for a field starting in column 1) and puts
// the text position back; writes nothing when that is left of the position.
void ShadeToFieldEnd(int16_t last_column);

// ---------------------------------------------------------------------------
// Colour editor (setup/colour_editor.cpp)
// ---------------------------------------------------------------------------

constexpr int16_t COLOUR_SAVE = 13; // " Save to Disk           "
constexpr int16_t COLOUR_QUIT = 14; // " Quit                   "
constexpr int16_t COLOUR_ENTRY_COUNT = 15;

extern int16_t colour_selection; // 0-14, or POPUP_HELP and up: the entry
                                 // the colour pop-up opens on; kept between
                                 // openings, 0 after the instruction box

// Lets the user step the thirteen colour settings with Up and Down while the
// main screen is redrawn in them after every key. Save to Disk sets
// data_dirty, Quit does not; changed colours stay in force either way. On a
// monochrome display it shows why it cannot and returns.
void ColourEditor();
// Waits for a key (typed-ahead keys dropped) and steps the setting of
// option slot 111 + entry (entry 0-12): Up adds one, 15 wrapping to 0; Down
// takes one, 0 wrapping to 15. Writes the value back for every key, changed
// or not, and answers the key.
int16_t AdjustColour(int16_t entry);

// ---------------------------------------------------------------------------
// Screen speed (setup/screen_speed.cpp)
// ---------------------------------------------------------------------------

// The fast / no-snow / cancel dialog. On a CGA a choice of fast or no snow
// is stored in option slot 110, applied at once and sets data_dirty; on
// every other adapter nothing changes.
void ScreenSpeed();

// ---------------------------------------------------------------------------
// Move item (setup/move_item.cpp)
// ---------------------------------------------------------------------------

// Picks an item and then an empty place, and moves the item's Command
// Alias, Command String and stored password there, emptying the old place;
// sets data_dirty. A place that is not empty, or the item itself, is
// refused with a message and nothing changes. Leaves selected_index at 0.
void MoveItem();

// ---------------------------------------------------------------------------
// Setting passwords and edit protection (setup/passwords.cpp)
// ---------------------------------------------------------------------------

// Sets, changes or removes the password of option slot slot (an item index
// 0-99, or SLOT_EDIT_PASSWORD): a first password into an empty slot, or the
// old one checked and then replaced (an empty entry removes it). Sets
// data_dirty after every completed entry of a new password, even an empty
// one; not after a wrong password or Esc.
void SetPassword(int16_t slot);
// Setup entry Set Password: picks an item (its alias is not looked at) and
// runs SetPassword on it; Esc in the picker changes nothing.
void SetPasswordBranch();
// Setup entry Edit Protection: SetPassword for the edit password.
void EditProtectionBranch();
