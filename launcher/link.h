// The link between tv and the children it starts: the descriptors each child
// has besides the terminal, and every byte and word that goes over them. tv
// (launcher/) and the menu program's platform (platform/pc.cpp) both include
// it, so that nothing is spelled out twice.
//
// A launch, as the link sees it (a menu and a shell are started ahead of
// their turn and wait on their LINK_IN_FD; the menu has Tarvik's folder on
// MENU_FOLDER_FD):
//   tv -> menu   MENU_GO_BYTE                the terminal is the menu's
//   menu -> tv   "launch N\n" and N bytes    z.bat is written: its text
//   tv -> shell  SCRIPT_VARIABLE='<script>'  the commands; the pipe closed
//   tv -x menu   the go pipe closed          the menu may end (once the
//                                            commands have run a while, or
//                                            the next menu has started)
//   shell -> tv  SHELL_BACK_BYTE             the batch's tv line is reached
//   shell -> tv  SHELL_DONE_BYTE             its exit trap has run
// and the next menu is given its go. A menu the user leaves says "left\n".
#pragma once

#include <stddef.h>
#include <string.h>

#include <string>

// ---------------------------------------------------------------------------
// The descriptors (both children)
// ---------------------------------------------------------------------------

// What tv sends the child: the menu's go pipe, the shell's script. The child
// waits on it before it does anything.
constexpr int LINK_IN_FD = 3;
// What the child tells tv: the menu's report, the shell's way back. tv reads
// it without blocking.
constexpr int LINK_OUT_FD = 4;

// ---------------------------------------------------------------------------
// The menu program
// ---------------------------------------------------------------------------

// The environment variables that name the menu's two pipes (LINK_IN_FD and
// LINK_OUT_FD, in decimal). A menu started without them (not by tv) waits
// for no go and reports nothing.
constexpr char MENU_GO_VARIABLE[] = "TARVIK_GO_FD";
constexpr char MENU_REPORT_VARIABLE[] = "TARVIK_LEAVE_FD";

// The menu's descriptor of Tarvik's folder, c:\tarvik, as tv opened and
// checked it, and the environment variable that names it (in decimal): the
// menu runs in that very folder and reads and writes its files there, and
// tv reads the z.bat it wrote from there too, whatever the folder's name
// leads to by then. A menu started without it opens the folder itself.
constexpr int MENU_FOLDER_FD = 5;
constexpr char MENU_FOLDER_VARIABLE[] = "TARVIK_FOLDER_FD";

// Set to "1" for each menu tv starts to come back after a launch: that menu
// takes no click whose press comes as it comes up, which is the second click
// of a double-click that launched the item before it.
constexpr char MENU_RETURNS_VARIABLE[] = "TARVIK_RETURNS";

// The byte that lets a menu started ahead of its turn go on: the terminal is
// its own now. Anything else (the pipe closed) ends the menu at once.
constexpr char MENU_GO_BYTE = 'g';

// The words of the menu's one report, the last thing it does before it ends:
// REPORT_LAUNCH with the text of the z.bat it wrote, after which it waits
// until tv closes the go pipe; REPORT_LEFT when the user left, so that the
// exit code 1 that follows is not taken for an error.
constexpr char REPORT_LAUNCH[] = "launch";
constexpr char REPORT_LEFT[] = "left";

// The longest text a launch report carries: its length has at most this
// many digits.
constexpr size_t REPORT_LENGTH_DIGITS = 6;

// The bytes of a report: the word and, with a text, a space, the text's
// length in bytes in decimal, a line end and the text; without one, a line
// end. "launch 3\nabc", "left\n".
inline std::string MenuReport(const char *word, const char *text = nullptr) {
    std::string report = word;
    if (text) report += " " + std::to_string(strlen(text));
    report += "\n";
    if (text) report += text;
    return report;
}

// What the bytes a menu has said so far make.
enum class MenuSaid {
    UNFINISHED, // the start of a report: more is to come
    LAUNCH,     // a whole launch report
    LEFT,       // the report of a menu the user left
    NO_REPORT,  // bytes that no report begins with
};

// Reads the report at the start of said (launcher/link.cpp). On LAUNCH,
// *batch holds its text; bytes after a whole report are not looked at.
MenuSaid ReadMenuReport(const std::string &said, std::string *batch);

// ---------------------------------------------------------------------------
// The commands' shell
// ---------------------------------------------------------------------------

// The shell is started as sh -c with a command that sources one assignment
// to SCRIPT_VARIABLE from its LINK_IN_FD, closes it, and evaluates the
// variable: a pipe closed with nothing in it ends the shell with status 0.
constexpr char SCRIPT_VARIABLE[] = "tarvik_script";

// Written to LINK_OUT_FD by the batch's tv line, which then ends the shell.
constexpr char SHELL_BACK_BYTE = 'm';
// Written by the shell's exit trap (tv's own, unless a command set another):
// after the way back, the shell has nothing left to do but end.
constexpr char SHELL_DONE_BYTE = 'e';
