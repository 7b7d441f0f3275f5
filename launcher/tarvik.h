// tarvik, the menu program (launcher/tarvik.cpp): the top of the system,
// which launcher/tarvik_main.cpp runs on the terminal and the scenario
// tests run on the scripted front end.
#pragma once

// The program: start-up, the title screen on a day's first run, the main
// menu and the launch loop. Ends through DosExit: 0 after a hand-off, 1 on
// F3 and on every fatal error.
[[noreturn]] void TarvikMain();
