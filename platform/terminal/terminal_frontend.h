// The terminal front end: ncursesw output of the 80 x 25 text screen, raw
// input decoded by the key decoder, mouse modes, resizes, and the terminal
// put back on every way out. The only code that includes curses.
#pragma once

// Runs program on the terminal: sets the terminal up, powers on the machine
// with the adapter the terminal and TARVIK_DISPLAY give, and ends through
// DosExit (code 0 if program returns). Answers 1 without running program when
// the terminal cannot be used; the reason is on the error output.
int RunOnTerminal(void (*program)());
