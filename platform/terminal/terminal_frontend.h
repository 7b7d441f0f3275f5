// The terminal front end: ncursesw output of the 80 x 25 text screen, raw
// input decoded by the key decoder, mouse modes, resizes, and the terminal
// put back on every way out. The only code that includes curses.
#pragma once

#include <stddef.h>

#include <string>

// Runs program on the terminal: sets the terminal up, powers on the machine
// with the adapter the terminal and TARVIK_DISPLAY give, and ends through
// DosExit (code 0 if program returns). Answers 1 without running program when
// the terminal cannot be used; the reason is on the error output.
int RunOnTerminal(void (*program)());

// Whether the environment and a terminfo entry of entry_colours colours
// make the display monochrome, so that the terminal shows its own colours:
// TARVIK_DISPLAY=mono or hercules, TARVIK_COLORS=mono, or (unless
// TARVIK_COLORS names colours) an entry with fewer than 8 colours or
// NO_COLOR set and not empty.
bool MonochromeAsked(int entry_colours);

// The string that takes back every mode the front end sets on the terminal
// TERM names (mouse reports, keypad mode, a hidden cursor, colours, the
// alternate screen; a clear screen where there is none), for a parent
// whose child died without putting the terminal back. With keep_cursor, for
// a child that was not the menu (what it wrote is on the screen), the
// cursor stays where the child left it and nothing is cleared. "" when
// terminfo does not know the terminal.
std::string TerminalResetString(bool keep_cursor = false);

// Writes length bytes to fd whole, as the write that gives the terminal back
// must be: a write cut short by a signal is made again, the rest after a
// short write is written, and while the descriptor takes nothing (EAGAIN,
// or ENOSPC for the moment) it is waited for with poll, a bounded number of
// times. Async-signal-safe; errno is kept. Answers whether all was written.
bool WriteToTerminal(int fd, const char *data, size_t length);
