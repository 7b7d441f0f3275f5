// What tv and tvinstall share: installing the default menus, and turning
// the hand-off batch file into a script for /bin/sh.
#pragma once

#include <string>

// ---------------------------------------------------------------------------
// Installing (launcher/install.cpp)
// ---------------------------------------------------------------------------

// The default data file: 340 lines and the byte 255, built from the menus
// that ship with Tarvik. Answers "" and a reason in why when a shipped
// entry does not fit its field.
std::string DefaultDataFile(std::string *why);

// Creates c:\tarvik and writes the default tvdata.dat when there is none;
// with reset, replaces it after copying the old one to tvdata.bak. Answers
// false with a reason in why. report gets a line per file written or kept.
bool InstallDefaults(bool reset, std::string *report, std::string *why);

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
