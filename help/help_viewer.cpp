// The help viewer: loading the help pages once per run, the framed window
// that pages through a section with PgUp, PgDn, Esc and three mouse
// buttons, and the help menu that F1 opens over page 0.
#include <string.h>

#include "core/menu_database.h"
#include "help/help.h"
#include "platform/pc.h"
#include "screen/screen.h"

char *help_pages[HELP_PAGE_COUNT] = {};
int16_t help_loaded = 0;

namespace {

const char HELP_FILE[] = "c:\\tarvik\\tvhelp.hlp";

const char MEMORY_MESSAGE[] = "Could not allocate memory for Help displays.";
const char OPEN_MESSAGE[] =
    "Unable to load help file tvhelp.hlp.\n"
    "Use tvinstall again to recover the file or use a previous disk backup.";

// The window: a double frame over rows 4-23 and columns 9-66, and inside it
// the text window of 18 rows of 55 columns, rows 5-22 and columns 10-64.
constexpr uint8_t FRAME_TOP = 4;
constexpr uint8_t FRAME_LEFT = 9;
constexpr uint8_t FRAME_HEIGHT = 18;
constexpr uint8_t FRAME_WIDTH = 56;
constexpr uint8_t WINDOW_TOP = 5;
constexpr uint8_t WINDOW_LEFT = 10;
constexpr uint8_t WINDOW_BOTTOM = 22;
constexpr uint8_t WINDOW_RIGHT = 64;

// Window rows and columns of the page text and the button row.
constexpr uint8_t TEXT_ROW = 2;
constexpr uint8_t BUTTON_ROW = 18;
constexpr uint8_t BUTTON_ROW_BLANKS_COLUMN = 2; // 53 blanks from here
constexpr uint8_t CANCEL_COLUMN = 3;
constexpr uint8_t PGUP_COLUMN = 37;
constexpr uint8_t PGDN_COLUMN = 48;

// The click areas on screen row 22. Each is one column wider than its label,
// and those of PgUp and PgDn start one column to the right of theirs
// (labels at 46-51 and 57-62).
constexpr int8_t BUTTON_SCREEN_ROW = 22;
constexpr int8_t PGUP_AREA_LEFT = 47, PGUP_AREA_RIGHT = 53;
constexpr int8_t PGDN_AREA_LEFT = 58, PGDN_AREA_RIGHT = 64;
constexpr int8_t CANCEL_AREA_LEFT = 12, CANCEL_AREA_RIGHT = 20;

constexpr uint8_t LIGHT_GREY = 7;
constexpr uint8_t BRIGHT_WHITE = 15;
constexpr uint8_t BLACK = 0;

const char BUTTON_ROW_BLANKS[] =
    "                                                     "; // 53

int16_t help_latch = 0; // 0-1: shared by the three button areas
MouseRecord help_mouse; // the pointer as MouseStatus last reported it

// The help menu's pop-up: its box covers rows 10-15 and columns 23-49, and
// with its shadow rows 10-16 and columns 23-51.
constexpr uint8_t MENU_TOP = 10;
constexpr uint8_t MENU_LEFT = 23;
constexpr int8_t MENU_SAVE_BOTTOM = 16;
constexpr int8_t MENU_SAVE_RIGHT = 51;
constexpr int16_t MENU_ENTRIES = 4;
constexpr int16_t MENU_WIDTH = 25;
enum { PROGRAM_USE, EDITING_GENERAL, EDITING_DETAILED, QUIT };

// Clears the screen and writes a failure message from the top-left corner
// in light grey on black, then waits; the text colours and position are put
// back afterwards.
void FailureMessage(const char *text, bool click_too) {
    uint8_t row = TextRow(), column = TextColumn();
    uint8_t colour = TextColour(), background = TextBackground();
    SetTextWindow(1, 1, 25, 80);
    SetTextColour(LIGHT_GREY);
    SetTextBackground(BLACK);
    ClearText(0);
    OutputText(text);
    MarkHighlight(1, 1);
    if (click_too)
        WaitKeyOrClick();
    else
        GetKey(GET_KEY_WAIT);
    SetTextColour(colour);
    SetTextBackground(background);
    SetTextPosition(row, column);
}

// Reads and unscrambles the help file into help_pages; answers 1, or 0 after
// showing why it could not. On a failure the viewer goes back to its caller
// without help: it has nothing to show, and it neither reads, unscrambles
// nor closes what it does not have. Page buffers already allocated are kept
// for the next attempt.
int LoadHelpPages() {
    FlushKeys();
    for (char *&page : help_pages) {
        if (page != nullptr) continue;
        page = static_cast<char *>(DosAllocate(HELP_PAGE_BYTES));
        if (page == nullptr) {
            FailureMessage(MEMORY_MESSAGE, false);
            return 0;
        }
        page[0] = '\0';
    }
    uint8_t *buffer = static_cast<uint8_t *>(DosAllocate(HELP_READ_BYTES + 1));
    if (buffer == nullptr) {
        FailureMessage(MEMORY_MESSAGE, false);
        return 0;
    }
    // The file is opened for reading only. Opening it for writing as well
    // would make a read-only help file unusable for no gain, since the
    // viewer never writes it; a file that cannot be read (no permission, a
    // folder of that name) is what fails to open here.
    DosFile *file = DosOpen(HELP_FILE, "rb");
    if (file == nullptr) {
        DosFree(buffer);
        // A click ends this message as well as a key: whoever opened help
        // with the mouse is not left looking for the keyboard.
        FailureMessage(OPEN_MESSAGE, true);
        return 0;
    }
    // One block read; a file shorter than the block is not an error.
    int got = DosRead(file, buffer, HELP_READ_BYTES);
    if (got < 0) got = 0;
    UnscrambleHelp(buffer, size_t(got), help_pages);
    DosFree(buffer);
    help_loaded = 1;
    DosClose(file);
    return 1;
}

void WriteAt(uint8_t row, uint8_t column, const char *text) {
    SetTextPosition(row, column);
    OutputText(text);
}

// Marks a place of the text window, in window rows and columns, as the
// highlight.
void MarkAt(uint8_t row, uint8_t column) {
    MarkHighlight(uint8_t(WINDOW_TOP + row - 1),
                  uint8_t(WINDOW_LEFT + column - 1));
}

// Draws page index of a section of count pages, with the buttons that apply:
// <CANCEL> and <PGDN> on every page but the last, <PGUP> on every page but
// the first, none at all in a section of one page.
void DrawPage(int16_t page, int16_t index, int16_t count) {
    // The window is blanked first: the pages are not padded to its width,
    // and a shorter page must not leave the end of a longer one behind.
    SetTextColour(LIGHT_GREY);
    ClearText(2);
    WriteAt(TEXT_ROW, 1, help_pages[page]);
    WriteAt(BUTTON_ROW, BUTTON_ROW_BLANKS_COLUMN, BUTTON_ROW_BLANKS);
    bool last = index == count - 1;
    // The highlight is the button that reads on (PgDn), on the last page
    // the one that closes; a page without buttons has its first line.
    if (!last) {
        SetTextColour(BRIGHT_WHITE);
        if (index > 0) WriteAt(BUTTON_ROW, PGUP_COLUMN, "<PGUP>");
        WriteAt(BUTTON_ROW, CANCEL_COLUMN, "<CANCEL>");
        WriteAt(BUTTON_ROW, PGDN_COLUMN, "<PGDN>");
        MarkAt(BUTTON_ROW, PGDN_COLUMN);
    } else if (index > 0) {
        SetTextColour(BRIGHT_WHITE);
        WriteAt(BUTTON_ROW, CANCEL_COLUMN, "<CANCEL>");
        WriteAt(BUTTON_ROW, PGUP_COLUMN, "<PGUP>");
        MarkAt(BUTTON_ROW, CANCEL_COLUMN);
    } else {
        MarkAt(TEXT_ROW, 1);
    }
}

// Waits for a key, or a click on a button area, which counts as its key.
// The areas stay live whether or not their buttons are drawn.
int16_t WaitForCommand() {
    for (;;) {
        int16_t key = GetKey(GET_KEY_POLL);
        if (key != K_NONE) return key;
        if (MouseStatus(&help_mouse) == 0) continue;
        if (MouseInRegion(&help_mouse, &help_latch, BUTTON_SCREEN_ROW,
                          BUTTON_SCREEN_ROW, PGUP_AREA_LEFT, PGUP_AREA_RIGHT))
            return K_PGUP;
        if (MouseInRegion(&help_mouse, &help_latch, BUTTON_SCREEN_ROW,
                          BUTTON_SCREEN_ROW, PGDN_AREA_LEFT, PGDN_AREA_RIGHT))
            return K_PGDN;
        if (MouseInRegion(&help_mouse, &help_latch, BUTTON_SCREEN_ROW,
                          BUTTON_SCREEN_ROW, CANCEL_AREA_LEFT,
                          CANCEL_AREA_RIGHT))
            return K_ESC;
        ReleaseLatch(&help_mouse, &help_latch);
    }
}

} // namespace

void ShowHelp(int16_t first_page, int16_t page_count, int16_t loaded,
              int16_t interactive) {
    // The pages are read while help_loaded is 0, whatever the caller passed:
    // a stale 0 cannot make the file be read twice, nor a stale 1 draw from
    // pages that were never read.
    (void)loaded;
    if (help_loaded == 0 && LoadHelpPages() == 0) return;
    if (first_page < 0 || first_page >= HELP_PAGE_COUNT || page_count < 1)
        return;
    if (page_count > HELP_PAGE_COUNT - first_page)
        page_count = int16_t(HELP_PAGE_COUNT - first_page);

    uint8_t old_row = TextRow(), old_column = TextColumn();
    uint8_t old_background = TextBackground();
    SetTextBackground(BLACK);
    uint8_t old_colour = TextColour();
    SetTextColour(LIGHT_GREY);

    // The whole frame in one colour, light grey on black, without a shadow.
    WindowStyle &style = window_style;
    style.shadow_on = 0;
    SetFrameStyle(FRAME_DOUBLE);
    uint8_t old_frame_fg = style.frame_fg, old_frame_bg = style.frame_bg;
    uint8_t old_two_tone = style.two_tone;
    style.frame_fg = LIGHT_GREY;
    style.frame_bg = BLACK;
    style.two_tone = 0;
    DrawFrame(FRAME_TOP, FRAME_LEFT, FRAME_HEIGHT, FRAME_WIDTH);
    style.frame_fg = old_frame_fg;
    style.frame_bg = old_frame_bg;
    style.shadow_on = 1;
    SetTextWindow(WINDOW_TOP, WINDOW_LEFT, WINDOW_BOTTOM, WINDOW_RIGHT);

    int16_t index = 0;
    while (index < page_count) {
        DrawPage(int16_t(first_page + index), index, page_count);
        ShowMouse();
        if (interactive != 1) break;
        int16_t key = WaitForCommand();
        if (key == K_PGUP) {
            if (index > 0) --index;
        } else if (key == K_PGDN) {
            ++index; // past the last page: the viewer closes
        } else if (key == K_ESC) {
            break;
        }
    }

    SetFrameStyle(FRAME_SINGLE);
    style.two_tone = old_two_tone;
    SetTextWindow(1, 1, 25, 80);
    SetTextPosition(old_row, old_column);
    SetTextColour(old_colour);
    SetTextBackground(old_background);
}

void HelpMenu() {
    MenuEntry entries[MENU_ENTRIES + 1] = {
        {1, " Program Use             "},
        {1, " Editing (General info)  "},
        {2, " Editing (Detailed info) "},
        {1, " Quit                    "},
        {0, ""},
    };
    char hotkeys[] = "PEdQ";
    ScreenCell *save_area = scratch_buffer + SCRATCH_HELP_AREA;

    SaveScreen(0);
    int16_t selection = 0;
    for (;;) {
        window_style.shadow_on = 0;
        ShowHelp(0, 1, help_loaded, 0);
        if (help_loaded == 0) break; // the failure has been shown
        SaveRect(int8_t(MENU_TOP), int8_t(MENU_LEFT), MENU_SAVE_BOTTOM,
                 MENU_SAVE_RIGHT, save_area);
        int16_t answer = PopupMenu(MENU_TOP, MENU_LEFT, entries, selection,
                                   MENU_ENTRIES, MENU_WIDTH, hotkeys);
        RestoreRect(int8_t(MENU_TOP), int8_t(MENU_LEFT), MENU_SAVE_BOTTOM,
                    MENU_SAVE_RIGHT, save_area);
        if (answer >= POPUP_HELP) {
            // F1, or a click on the status line's help field, inside the
            // help menu: help is already on show, so the menu opens again
            // on the entry that was highlighted.
            selection = int16_t(answer - POPUP_HELP);
            continue;
        }
        selection = answer;
        if (answer == PROGRAM_USE) {
            ShowHelp(1, 3, help_loaded, 1);
        } else if (answer == EDITING_GENERAL) {
            ShowHelp(4, 2, help_loaded, 1);
        } else if (answer == EDITING_DETAILED) {
            ShowHelp(6, 3, help_loaded, 1);
        } else if (answer == QUIT) {
            break;
        }
    }
    RestoreScreen(0);
    window_style.shadow_on = 1;
    DisableCgaBlink();
}
