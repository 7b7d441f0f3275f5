// What tv and tvinstall share: installing the menus, menus as text, and
// turning the hand-off batch file into a script for /bin/sh.
#pragma once

#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "core/menu_database.h"
#include "launcher/link.h"

// ---------------------------------------------------------------------------
// Installing (launcher/install.cpp)
// ---------------------------------------------------------------------------

// The system menus file that new users get instead of the built-in menus:
// $TARVIK_SYSTEM_MENUS, or /etc/tarvik/menus.txt when that is unset; ""
// when the variable is set but empty (no system menus file).
std::string SystemMenusPath();

// Creates c:\tarvik, writes tvhelp.hlp, and writes tvdata.dat when there is
// none; with reset, replaces it after copying the old one to tvdata.bak (to
// tvdata.bad when it is damaged, leaving tvdata.bak alone). The menus
// written are those of the system menus file when it exists, else the
// built-in ones; a system menus file that cannot be read or holds a bad
// line is named in warnings (a line per problem) and the built-in menus are
// written instead. Answers false with a reason in why, with the commands
// that put it right when the data file is something Tarvik cannot read.
// report gets a line per file written or kept, and the way back when a kept
// file is damaged.
bool InstallDefaults(bool reset, std::string *report, std::string *warnings,
                     std::string *why);

// The menus of tvdata.dat, read as the menu program reads it, as text (see
// MenusToText). Answers false with a reason in why when there is no data
// file or it cannot be read; warnings gets the damage of a file that was
// not read whole, and a line for each field an import would not give back
// as it is, with what it would give.
bool ExportMenus(std::string *text, std::string *warnings, std::string *why);

// A check that an import makes under the folder's lock, just before the old
// menus are replaced: false, with a reason in why, stops it there.
using ImportCheck = std::function<bool(std::string *why)>;

// Replaces tvdata.dat with the menus in the text file at host path, after
// copying the old one as InstallDefaults does, and installs the rest as it
// does. The whole file is checked first: when a line is wrong nothing is
// written, and why names every bad line. still_current, when given, is
// asked under the lock, so that no other save comes between it and the
// write; when it answers false nothing is written. warnings gets a line for
// what was done in a way the user should know of (the menus written without
// the folder's lock, which another program held too long).
bool ImportMenus(const std::string &path, std::string *report,
                 std::string *warnings, std::string *why,
                 const ImportCheck &still_current = nullptr);
// ImportMenus for menus already read (MenusFromText); what names them in the
// report ("the edited text").
bool ImportMenuFields(const std::vector<std::string> &fields,
                      const std::string &what, std::string *report,
                      std::string *warnings, std::string *why,
                      const ImportCheck &still_current = nullptr);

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
// Editing the menus as text (launcher/edit_menus.cpp)
// ---------------------------------------------------------------------------

// tvinstall --edit: when the menus have an edit password, asks for it on
// the terminal (standard input) without echo and checks it as the menu's
// password box does; wrong, not given, or no terminal: nothing changes.
// Then writes the menus as text (as ExportMenus gives them) to menus.txt in
// a new private folder of Tarvik's folder (edit-PID-XXXXXX, made through
// the folder's checked descriptor; the folders of edits that were killed are
// removed first), runs $VISUAL, else $EDITOR, else sensible-editor where
// there is one, else vi in that folder on "menus.txt" (a shell command
// line: it may hold arguments), puts the terminal's settings back when it
// ends, reads the text back through the folder (a link or anything but a
// plain file in its place is refused), and when the editor ended with 0
// imports it as ImportMenus does. Unchanged menus: "no changes" and nothing
// written; a text with no entries: nothing written, status 1. A bad line:
// every bad line named with its number; with a terminal on the standard
// input it asks whether to edit the same text again. Menus that another
// save changed while the editor ran are not replaced unless the user,
// asked on the terminal, says so; otherwise the text is kept in Tarvik's
// folder (edited-menus.txt) and the command that imports it named. The
// temporary folder is removed on every way out, SIGTERM, SIGHUP, SIGINT,
// SIGQUIT and SIGPIPE included (tvinstall then ends by that signal).
// Answers the exit status: 0 imported or no changes, 1 nothing changed (a
// bad or empty text given up, a wrong edit password, the editor failed,
// the menus changed meanwhile, a file that could not be read or written).
int EditMenus();

// ---------------------------------------------------------------------------
// Menus as text (launcher/menus_text.cpp)
//
// One entry a line, a field that no entry names is empty:
//   group A <Menu Name>
//   item A0 <Command Alias> | <Command String>   (" | <Command String>" may
//                                                  be left out)
//   alias A0 <Command Alias>      command A0 <Command String>
//   password A0 <stored hash>     password edit <stored hash>
//   speed f|n                     colour <label> <0-15>
//   option <slot 0-129> <text>    (any option slot, kept as it stands,
//                                  whatever the named entries would take)
// A value is the rest of the line after one blank. Names, aliases and
// commands are UTF-8, each character a byte of code page 437 in the data
// file; option values are bytes as they stand. An
// item line whose value begins with "| ", or whose alias is empty or blanks
// alone, has no alias and is refused; an alias that begins with '|', or is
// blanks alone, goes out on an alias line. A speed or colour
// entry with no value leaves its slot empty; one that no line names gets the
// built-in setting.
// Blank lines and lines starting with '#' are skipped; a line may end with
// CR LF (carriage returns at the end of a line are dropped).
// ---------------------------------------------------------------------------

// The fields of a data file in file order (see core/menu_database.h).
using MenuFields = std::vector<std::string>;

// The text of the menus that ship with Tarvik (data/default_menus.txt).
const char *DefaultMenusText();
// Reads menus text. Answers true with all DATA_FIELD_COUNT fields in
// *fields, the screen speed and colours that no line gives taken from the
// built-in menus; otherwise false, *fields untouched, and in why a line
// "<name>, line <n>: <what is wrong>" for each bad line, the bytes of the
// file in it shown as Printable shows them.
bool MenusFromText(const std::string &text, const std::string &name,
                   MenuFields *fields, std::string *why);
// The lines of text, each without its line end (LF): a last line without
// one counts as well, and an empty text has none.
std::vector<std::string> SplitLines(const std::string &text);
// text with the bytes that could act on a terminal shown as \xNN: the
// control bytes 0x00-0x1F and 0x7F, the C1 controls, and every byte that is
// not part of well-formed UTF-8. Messages that quote a file use it.
std::string Printable(const std::string &text);
// The text of fields: every group, then the items, the edit password, the
// screen speed, the colours and the other option slots that are not empty,
// always in that order; a setting or password that its named entry would
// refuse goes out on its option line, which an import takes as it stands.
// warnings gets a line for each field that an import of the text would not
// give back as it is (a value ending in a carriage return), with what the
// import gives instead.
std::string MenusToText(const MenuFields &fields, std::string *warnings);
// Code page 437 bytes as UTF-8: the bytes from 0x80 on as the characters
// the menu shows for them, the others (ASCII and control bytes) as they
// are.
std::string Utf8FromCp437(const std::string &bytes);
// UTF-8 text as code page 437 bytes, ASCII and control bytes as they are.
// Answers false, *bytes untouched, when the text holds a byte that is not
// UTF-8 or a character code page 437 has no byte of 0x80 or more for;
// *problem then names it: "€" (U+20AC), a character that ...
bool Cp437FromUtf8(const std::string &text, std::string *bytes,
                   std::string *problem);
// The code point of the well-formed UTF-8 sequence at text[*at], moving
// *at past it; -1, *at untouched, when the bytes there are not UTF-8 (a
// stray continuation byte, a sequence cut short, an overlong form, a
// surrogate, past U+10FFFF).
long NextUtf8(const std::string &text, size_t *at);
// The data file of fields: each field and CR LF, then the byte 255.
std::string DataFileBytes(const MenuFields &fields);
// The fields the menu database holds now (after LoadDataFile), in file
// order.
MenuFields DatabaseFields();

// ---------------------------------------------------------------------------
// The hand-off batch file (launcher/batch.cpp)
// ---------------------------------------------------------------------------

// Exit status of the script when its tv line was reached: the menu starts
// again. Any other status is the status of the commands.
constexpr int SCRIPT_REACHED_TV = 0;

// The script's descriptor for tv's way back to the menu (the shell's
// LINK_OUT_FD); the commands run without it.
constexpr int SCRIPT_BACK_FD = LINK_OUT_FD;

// Translates batch text (lines ended by CR LF or LF) into a script for
// /bin/sh that first changes to start_folder (unless it is empty), where the
// commands start: cls clears the screen; "c:" changes to that drive's root
// ("No drive d:" on the error output, and a failure, for a drive with none);
// "cd\path", "cd \path" and "cd d:\path" change to the mapped folder, and
// "cd..", "cd..\name" and "cd .." go up from the current one, ".." at a
// drive's root staying there, as DOS has it; the path ends at a blank or a
// shell operator, is lower-cased as LowerCaseLetter has it (É too), and the
// shell text after it ("&& pwd", "; ls") runs as it stands; pause runs
// pause_command; a line that is exactly tv runs menu_command, or ends the
// script with SCRIPT_REACHED_TV when menu_command is empty; every other line
// runs as it stands. The shell's own errors name the line's number in the
// item's Command String (lines counted after a first cls line): "tv: 2: cd:
// can't cd to ...". When a line has failed since the last pause, the tv line
// first runs pause_command with that line's exit status as its argument.
//
// Each line goes in the encoding of the locale that the environment names
// (LC_ALL, LC_CTYPE, LANG), so that the shell gets "Grüße" as the user's
// terminal types it. A line's bytes are code page 437, as the menu stores
// them, unless those above ASCII form well-formed UTF-8, as an older
// tvinstall --import stored them; then they are UTF-8. Under a UTF-8 locale
// the line goes as UTF-8; under C (and a locale that is not installed) the
// bytes go as they are stored; under another encoding each character goes as
// that encoding has it. When a character has no place in the locale's
// encoding, nothing of the batch runs: the script says "tv: line N holds
// U+XXXX, which CODESET lacks, so nothing was run." on the error output,
// runs pause_command and goes back as the tv line does.
std::string BatchToScript(const std::string &batch,
                          const std::string &start_folder,
                          const std::string &pause_command,
                          const std::string &menu_command = "");

// Makes what is written next start a line of its own, after output that
// did not end its line ("printf abc"): asks the terminal on standard input
// and output where its cursor is, as shells that mark a missing line end
// do, and writes a line end to stream when it is not in the first column
// (a terminal that does not answer within a quarter of a second gets
// none). Answers false when the terminal was asked and did not answer in
// time: its answer may still come, later, as input.
bool StartOwnLine(FILE *stream);

// What pause runs (tv --pause [STATUS]): throws away the keys typed ahead,
// shows "Press Enter to return to the menu", after "The command ended with
// status STATUS. " when status is not null, and waits for Enter (or the end
// of the input). On a terminal the prompt starts a line of its own
// (StartOwnLine); when the terminal's answer did not come in time, the wait
// reads with echo off, so that the answer, coming late, never shows after
// the prompt. Answers 0.
int WaitForEnter(const char *status);

// Quotes text for /bin/sh.
std::string ShellQuote(const std::string &text);

// ---------------------------------------------------------------------------
// The help file (launcher/help_file.cpp)
// ---------------------------------------------------------------------------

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
