// The help viewer: the help menu behind F1, the paging viewer, and the help
// file c:\tarvik\tvhelp.hlp with its eleven scrambled pages.
#pragma once

#include <stddef.h>
#include <stdint.h>

// ---------------------------------------------------------------------------
// Help file (help/help_file.cpp)
//
// Every byte of the file is the plain byte XOR-ed with password_scramble.
// Plain, the file is the texts of pages 0 to 10 back to back; each page ends
// with the marker 0xD9, which stays in the page as its last character, and
// the one byte after the marker belongs to no page. A marker that is the
// first byte of a page does not end it. There is no header or count.
// ---------------------------------------------------------------------------

// The one-byte key that scrambles the help file. No character from 0x20 to
// 0x7D combined with it gives a byte below 0x20.
constexpr uint8_t password_scramble = 0xB5;

constexpr int HELP_PAGE_COUNT = 11;
constexpr int HELP_PAGE_CHARS = 900;  // longest page, marker included
constexpr int HELP_PAGE_BYTES = 901;  // a page buffer: text and terminator
constexpr int HELP_READ_BYTES = 9900; // only this much of the file is read
constexpr uint8_t HELP_PAGE_END = 0xD9;

// Unscrambles size bytes of help-file data into the eleven buffers of
// pages, each HELP_PAGE_BYTES long, and answers how many pages were ended by
// their marker (0-11). Every page comes back zero-terminated, whatever the
// data: a page that runs past HELP_PAGE_CHARS keeps its first
// HELP_PAGE_CHARS bytes (the rest, up to its marker and the byte after it, is
// skipped, so the next page still starts in its place); the page the data
// ends in keeps what it got; the pages after it are empty.
int UnscrambleHelp(const uint8_t *data, size_t size,
                   char *const pages[HELP_PAGE_COUNT]);

// ---------------------------------------------------------------------------
// Help viewer and help menu (help/help_viewer.cpp)
// ---------------------------------------------------------------------------

extern char *help_pages[HELP_PAGE_COUNT]; // HELP_PAGE_BYTES each, allocated
                                          // at the first load, never freed
extern int16_t help_loaded; // 0 until the pages are loaded, then 1 for good

// Shows pages first_page to first_page + page_count - 1 (all within 0-10) in
// the help window, rows 4-23 and columns 9-66. Loads the help file first
// while help_loaded is 0; callers pass help_loaded as loaded. interactive 1
// pages with PgUp and PgDn and the buttons until Esc, or PgDn on the last
// page; any other value draws the first page and returns at once. Leaves the
// window on the screen: restoring what it covers is the caller's task. When
// the file cannot be loaded it shows why, waits for a key and returns
// without drawing the window.
void ShowHelp(int16_t first_page, int16_t page_count, int16_t loaded,
              int16_t interactive);

// The help menu that F1 opens: page 0 behind a four-entry pop-up menu whose
// entries open the sections Program Use (pages 1-3), Editing (General info)
// (4-5) and Editing (Detailed info) (6-8), or leave. Puts the screen back as
// it found it.
void HelpMenu();
