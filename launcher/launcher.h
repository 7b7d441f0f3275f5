// What tv and tvinstall share: installing the default menus, and turning
// the hand-off batch file into a script for /bin/sh.
#pragma once

#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Installing (launcher/install.cpp)
// ---------------------------------------------------------------------------

// The default data file: 340 lines and the byte 255, built from the menus
// that ship with Tarvik. Answers "" and a reason in why when a shipped
// entry does not fit its field.
std::string DefaultDataFile(std::string *why);

// Creates c:\tarvik, writes tvhelp.hlp, and writes the default tvdata.dat
// when there is none; with reset, replaces it after copying the old one to
// tvdata.bak (to tvdata.bad when it is damaged, leaving tvdata.bak alone).
// Answers false with a reason in why, with the commands that put it right
// when the data file is something Tarvik cannot read. report gets a line
// per file written or kept, and the way back when a kept file is damaged.
bool InstallDefaults(bool reset, std::string *report, std::string *why);

// The option slot of a password: "A0" to "J9" (either case) for an item's,
// "edit" for the edit password; -1 for anything else.
int PasswordSlot(const std::string &which);
// Empties the password slot in tvdata.dat, saved as tarvik saves (merged
// into the file as it is, the old file kept as tvdata.bak), so that a
// password that cannot be given, or is forgotten, no longer locks anything.
// Refuses a damaged file. Answers false with a reason in why; report gets
// what was done.
bool ClearPassword(int slot, std::string *report, std::string *why);

// The host folder of c:\tarvik.
std::string TarvikFolder();

// ---------------------------------------------------------------------------
// The hand-off batch file (launcher/batch.cpp)
// ---------------------------------------------------------------------------

// Exit status of the script when its tv line was reached: the menu starts
// again. Any other status is the status of the commands.
constexpr int SCRIPT_REACHED_TV = 0;

// Translates batch text (lines ended by CR LF or LF) into a script for
// /bin/sh: cls clears the screen; "c:" changes to that drive's root;
// "cd\path" and "cd \path" change to the mapped folder; pause runs
// pause_command; a line that is exactly tv ends the script with
// SCRIPT_REACHED_TV; every other line runs as it stands.
std::string BatchToScript(const std::string &batch,
                          const std::string &pause_command);

// Quotes text for /bin/sh.
std::string ShellQuote(const std::string &text);

// ---------------------------------------------------------------------------
// The help file (launcher/help_file.cpp)
// ---------------------------------------------------------------------------

constexpr int HELP_FILE_PAGES = 11; // pages 0-10

// The bytes of tvhelp.hlp from eleven pages of UTF-8 text (LF or CR LF line
// ends, one final line end allowed), each character as its code page 437
// byte. Answers "" and a reason in why when a page is empty, holds a
// character the viewer cannot show (or the page-end mark 0xD9 itself), or
// does not fit the viewer's window: 16 lines on page 0 and 15 on the others,
// each of at most 54 columns, the last counting its end mark; 900 bytes a
// page with line ends and end mark, 9900 in all.
std::string HelpFileFromPages(const std::vector<std::string> &pages,
                              std::string *why);
// The help file built from the pages that ship with Tarvik.
std::string BuildHelpFile(std::string *why);
// Writes c:\tarvik\tvhelp.hlp (the folder must exist), replacing what was
// there. Answers false with a reason in why; report gets a line.
bool InstallHelpFile(std::string *report, std::string *why);
