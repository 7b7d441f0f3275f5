// The menu database: ten menus of ten items, their passwords and settings,
// the display flags, the selection state and the dirty flag. Every directory
// of the system includes this header.
#pragma once

#include <stdint.h>

// ---------------------------------------------------------------------------
// Tables (core/menu_database.cpp)
// ---------------------------------------------------------------------------

constexpr int GROUP_COUNT = 10;   // menus A to J
constexpr int ITEM_COUNT = 100;   // item index = group * 10 + digit
constexpr int OPTION_COUNT = 130; // option slots

constexpr int MENU_NAME_CHARS = 16;
constexpr int COMMAND_ALIAS_CHARS = 40;
constexpr int COMMAND_STRING_CHARS = 80;
constexpr int OPTION_CHARS = 40;

// Each buffer holds the characters, one spare place for an appended line end
// and the terminator.
constexpr int MENU_NAME_BYTES = MENU_NAME_CHARS + 2;
constexpr int COMMAND_ALIAS_BYTES = COMMAND_ALIAS_CHARS + 2;
constexpr int COMMAND_STRING_BYTES = COMMAND_STRING_CHARS + 2;
constexpr int OPTION_BYTES = OPTION_CHARS + 2;

extern char *menu_names[GROUP_COUNT];      // "Menu Name", 16 chars
extern char *command_aliases[ITEM_COUNT];  // "Command Alias", 40 chars;
                                           // empty: the item is empty
extern char *command_strings[ITEM_COUNT];  // "Command String", 80 chars;
                                           // a comma stands for a line end
extern char *option_strings[OPTION_COUNT]; // option slots, 40 chars

// Option slots.
constexpr int SLOT_EDIT_PASSWORD = 109; // guards F2 and F3
constexpr int SLOT_SCREEN_SPEED = 110;  // "f" fast, "n" snow-free
constexpr int SLOT_FIRST_COLOUR = 111;  // 111-123, in ColourSettings order
constexpr int SLOT_TITLE_MONTH = 126;   // month of the last title screen
constexpr int SLOT_TITLE_DAY = 127;     // day of the last title screen

// ---------------------------------------------------------------------------
// Derived settings (core/menu_database.cpp)
// ---------------------------------------------------------------------------

// The thirteen colours, 0-15 each, in slot order 111-123.
struct ColourSettings {
    uint8_t general_background;
    uint8_t title;
    uint8_t date;
    uint8_t calendar_background;
    uint8_t calendar_foreground;
    uint8_t hotkey;
    uint8_t menu_background;
    uint8_t menu_foreground;
    uint8_t menu_bar_background;
    uint8_t menu_bar_foreground;
    uint8_t menu_border;
    uint8_t status_line_background;
    uint8_t status_line_foreground;
};
constexpr int COLOUR_COUNT = 13;

extern ColourSettings colour; // from slots 111-123 by ApplySettings
extern int16_t title_month;   // slot 126, 1-12
extern int16_t title_day;     // slot 127, 1-31

// ---------------------------------------------------------------------------
// Display flags, set by the video layer from the hardware
// ---------------------------------------------------------------------------

extern int16_t colour_display; // 1 colour, 0 monochrome
extern int16_t cga_adapter;    // 1 when the adapter is a CGA
extern int16_t snow_wait;      // 1: every screen access waits for retrace

// ---------------------------------------------------------------------------
// Selection state, shared by the main menu and the setup item picker
// ---------------------------------------------------------------------------

extern int16_t current_group;  // 0-9
extern int16_t group_base;     // current_group * 10
extern int16_t current_item;   // 0-9, the highlighted row
extern int16_t previous_item;  // 0-9, the row highlighted before Up/Down
extern int16_t selected_index; // 0-99, the chosen item

extern int16_t data_dirty; // 1: the data file is written on the way out

// ---------------------------------------------------------------------------
// Operations (core/menu_database.cpp)
// ---------------------------------------------------------------------------

// Allocates the 340 string buffers; calls OutOfMemory when one fails.
void AllocateDatabase();
// Recomputes the derived settings from the option strings; never changes the
// option strings.
void ApplySettings();
// Clears the screen, writes "Insufficient memory." and ends with code 1.
[[noreturn]] void OutOfMemory();
// The decimal value at the start of a setting: blanks and tabs skipped, one
// sign allowed, digits up to the first non-digit; 0 when there are none.
int SettingValue(const char *text);
// The small letter of a code page 437 capital that has one beside it in the
// page: A-Z, and Ç Ü É Ä Å Æ Ö Ñ (bytes 0x80 0x9A 0x90 0x8E 0x8F 0x92 0x99
// 0xA5); every other byte as it is. An accent is never dropped.
uint8_t LowerCaseLetter(uint8_t character);

// ---------------------------------------------------------------------------
// Data file (core/data_file.cpp)
// ---------------------------------------------------------------------------

// What the data file held when it was read at start-up.
extern int16_t data_file_lines; // lines read, 0-340
extern int16_t data_file_whole; // 1: all 340 lines and the end byte after them

// Reads c:\tarvik\tvdata.dat into the 340 fields and remembers them as read;
// a field past the end of a short file is empty, and the end byte is never
// field text. Refuses a folder or file that is not the user's alone (the
// error output says so once the program ends). First removes the temporary
// files that killed writes left in the folder. Answers 0, or -1 when the
// file cannot be read.
int LoadDataFile();
// Whether the data file at path (tvdata.bak, say) reads whole: all 340
// lines and the end byte. Answers 1 or 0.
int DataFileIsWhole(const char *path);
// Saves this run's changes: under the folder's lock, reads tvdata.dat as it
// is now, takes from it every field this run left as it read it (so another
// menu's changes stay; of two changes to one field the later save wins), and
// writes the result whole or not at all, readable by its owner only when
// new. Before the write the old file becomes tvdata.bak, when it was whole
// and differs in more than the title day; a file that was not whole is kept
// as tvdata.bad instead, tvdata.bak is left alone, and the error output
// says so. Answers 0, or -1 when the file could not be written.
int SaveDataFile();
// Why the last LoadDataFile or SaveDataFile failed, in words with the fix,
// or "".
const char *DataFileFailure();
// For a way out that ends on an error of its own (z.bat could not be
// written): saves this run's changes, if any, as WriteDataFile does (a
// file not read whole only for a change of the user's), and says on the
// error output why when they could not be. Answers 1 when changes of the
// user's were saved, 0 when there were none (or only the day of the title
// screen, or the built-in settings taken at start), -1 when they could not
// be saved.
int SaveBeforeError();
// LoadDataFile at start-up; ends the program with the data-file message and
// exit code 1 when the file cannot be read.
void ReadDataFile();
// Whether the data file read at start-up was not whole: 1 with found saying
// what the read found ("it ended after line 339 of 340") and meaning what
// that means for the menus, each at most capacity bytes, and advice the
// lines (up to two, of at most 60 characters, then nullptr) that say how to
// go on, as the error output says it on the way out; 0 with found and
// meaning empty and no advice when it was whole.
int16_t DataFileDamage(char *found, char *meaning, int capacity,
                       const char *advice[3]);
// Whether the data file read last had all 340 lines and lacked only the end
// byte after them, so that its menus are all there. Answers 1 or 0.
int16_t DataFileLacksOnlyEndByte();
// Keeps the data file read at start-up, when it was not whole, as
// tvdata.bad, before anything can be saved over it. Answers 1 when it was
// kept, 0 when it was whole or could not be copied.
int16_t KeepDamagedDataFile();
// Gives the screen speed and colour slots (110-123) that are empty the
// values of the menus that ship with Tarvik, and all of them when the data
// file read at start-up ended before line 340 (they were cut off or moved),
// so that the screen is readable whatever the file lacks. Other slots are
// left as they are.
void TakeBuiltInSettings();
// On the way out: when data_dirty is 1, SaveDataFile (the data-file message
// and exit code 1 when that fails), except that a file read at start-up
// that was not whole is left as it is unless the user changed something
// (the day of the title screen and the built-in settings taken at start are
// no change of theirs); when nothing is saved, a note on the error output
// if that file was not whole. Then, in every case, puts the cursor and the
// start-up video mode back.
void WriteDataFile();

// ---------------------------------------------------------------------------
// Stored passwords (core/password_store.cpp)
//
// A password slot holds a salted Argon2id hash in at most 40 printable
// characters; an empty slot means no password.
// ---------------------------------------------------------------------------

constexpr int PASSWORD_CHARS = 8; // longest password that can be set
// Answers 1 when entry is the password stored in slot (0-99 or 109), else 0.
// An empty slot matches nothing.
int PasswordMatches(int slot, const char *entry);
// Stores entry as the password of slot; an empty entry empties the slot.
// Answers 0, or -1 when no hash could be made (the slot is left unchanged).
int StorePassword(int slot, const char *entry);
// Answers 1 when text is a password in the stored form (what StorePassword
// writes, whatever the password), else 0. The empty string is not one.
int IsStoredPassword(const char *text);

// ---------------------------------------------------------------------------
// Start-up, main flow and hand-off (core/startup.cpp)
// ---------------------------------------------------------------------------

// The program: start-up, the title screen on a day's first run, the main
// menu and the launch loop. Ends through DosExit: 0 after a hand-off, 1 on
// F3 and on every fatal error.
[[noreturn]] void TarvikMain();
// Turns a Command String into the command lines of z.bat, in place: each
// comma becomes a line end, except one inside single or double quotes,
// which belongs to the command ("echo 'one, two'" stays one line). A quote
// counts only when it is closed further on, and a backslash before a quote
// keeps it from opening one; a comma after a backslash still ends a line.
void BreakCommandLines(char *command);
// Writes c:\tarvik\z.bat for selected_index, then WriteDataFile. Answers 0,
// or -1 when z.bat could not be written whole (WriteDataFile is not called).
int WriteHandOffBatch();
// The way out that F3 takes: WriteDataFile, then exit code 1.
[[noreturn]] void LeaveToDos();

// The one-byte key that scrambles the help file. No character from 0x20 to
// 0x7D combined with it gives a byte below 0x20.
constexpr uint8_t password_scramble = 0xB5;
