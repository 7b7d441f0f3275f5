// floor_program: the least a plain ncursesw program does for a screen like
// Tarvik's main menu, and what bench_all holds Tarvik against. It uses
// nothing of Tarvik's and nothing of the C++ library, only curses and the C
// library: curses draws and reads everything, as a stock curses menu does.
//
// - The whole 80x25 screen (title, date and clock, calendar, the two framed
//   lists, the status line) in the same colours Tarvik's default menus use,
//   sent in one refresh.
// - getch() with a timeout that ends at the next whole second; the clock on
//   row 1 is redrawn once a second.
// - Down and Up move the highlight within the item list, repainting the two
//   rows that change.
// - m opens a small pop-up menu; Esc closes it. keypad() is on, so a lone Esc
//   waits out ESCDELAY as curses has it (1000 ms unless the environment sets
//   it), the way a stock curses menu reads keys.
// - Enter ends the program with 0, as choosing an item ends Tarvik's menu, so
//   that a shell loop can run a command and start it again; q ends it with 1,
//   as F3 does.
#include <locale.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <curses.h>

namespace {

// PC colours 0-15 as the terminal shows them: with 256 colours the palette
// entries nearest the VGA colours, otherwise the ANSI colours (PC blue and
// red are ANSI red and blue).
int TerminalColour(int pc) {
    static const int VGA_256[16] = {16,  19, 34, 37, 124, 127, 130, 248,
                                    240, 63, 83, 87, 203, 207, 227, 231};
    if (COLORS >= 256) return VGA_256[pc & 15];
    int ansi = (pc & 0x0A) | (pc & 1) << 2 | (pc & 4) >> 2;
    return COLORS >= 16 ? ansi : ansi & 7;
}

// One colour pair per foreground/background combination, made on first use.
short pairs[16][16];
short next_pair = 1;

attr_t Colour(int foreground, int background) {
    if (!has_colors()) return background == 7 ? A_REVERSE : A_NORMAL;
    short &pair = pairs[foreground & 15][background & 15];
    if (pair == 0) {
        pair = next_pair++;
        init_pair(pair, short(TerminalColour(foreground)),
                  short(TerminalColour(background)));
    }
    return COLOR_PAIR(pair);
}

// The colours of Tarvik's default menus.
constexpr int GENERAL_BACKGROUND = 1, TITLE = 15, DATE = 14;
constexpr int CALENDAR_BACKGROUND = 3, CALENDAR_FOREGROUND = 0;
constexpr int HOTKEY = 4, MENU_BACKGROUND = 7, MENU_FOREGROUND = 0;
constexpr int BAR_BACKGROUND = 1, BAR_FOREGROUND = 15, BORDER = 1;
constexpr int STATUS_BACKGROUND = 7, STATUS_FOREGROUND = 0;

const char *const GROUPS[10] = {"Everyday", "System", "Tarvik"};
const char *const ITEMS[10] = {"Shell in your home folder",
                               "Edit your notes",
                               "Files in your home folder",
                               "Calendar: this month and its neighbours",
                               "Process monitor",
                               "Disk space",
                               "Memory",
                               "Manual pages: how to read them",
                               "Date and time"};

constexpr int FIRST_LIST_ROW = 12; // curses rows count from 0
int current_item = 0;

void Put(int row, int column, attr_t colour, const char *text) {
    attrset(colour);
    mvaddstr(row, column, text);
}

// Appends count copies of glyph to line, which must have room for them.
char *Repeat(char *line, const char *glyph, int count) {
    size_t n = strlen(glyph);
    for (int i = 0; i < count; i++, line += n)
        memcpy(line, glyph, n);
    *line = '\0';
    return line;
}

void DrawClock() {
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    char text[16];
    strftime(text, sizeof text, "%H:%M:%S", &tm);
    Put(0, 66, Colour(DATE, GENERAL_BACKGROUND), text);
}

void DrawItem(int digit, bool highlighted) {
    char text[48];
    snprintf(text, sizeof text, " %-39.39s", ITEMS[digit] ? ITEMS[digit] : "");
    Put(FIRST_LIST_ROW + digit, 32,
        highlighted ? Colour(BAR_FOREGROUND, BAR_BACKGROUND)
                    : Colour(MENU_FOREGROUND, MENU_BACKGROUND),
        text);
}

void DrawScreen() {
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    attr_t general = Colour(TITLE, GENERAL_BACKGROUND);
    bkgdset(' ' | general);
    erase();
    Put(0, 0, general, "Tarvik Version " TARVIK_RELEASE);
    char date[32];
    strftime(date, sizeof date, "%e %b %Y", &tm);
    Put(0, 47, Colour(DATE, GENERAL_BACKGROUND), date);
    DrawClock();

    // The calendar of this month.
    attr_t calendar = Colour(CALENDAR_FOREGROUND, CALENDAR_BACKGROUND);
    char line[512];
    Repeat(line, "\u2550", 29);
    Put(1, 46, calendar, line);
    Put(2, 46, calendar, " Sun Mon Tue Wed Thu Fri Sat ");
    struct tm first = tm;
    first.tm_mday = 1;
    mktime(&first);
    int days = 31;
    for (; days > 28; days--) {
        struct tm probe = tm;
        probe.tm_mday = days;
        mktime(&probe);
        if (probe.tm_mon == tm.tm_mon) break;
    }
    for (int week = 0; week < 6; week++) {
        char *at = line;
        *at++ = ' ';
        for (int weekday = 0; weekday < 7; weekday++, at += 4) {
            int day = week * 7 + weekday - first.tm_wday + 1;
            snprintf(at, 5, day >= 1 && day <= days ? "%3d " : "    ", day);
        }
        Put(3 + week, 46, calendar, line);
    }

    // The two framed lists.
    attr_t border = Colour(BORDER, MENU_BACKGROUND);
    char *at = Repeat(line, "\u2554", 1);
    at = Repeat(at, "\u2550", 22);
    at = Repeat(at, "\u2566", 1);
    at = Repeat(at, "\u2550", 46);
    Repeat(at, "\u2557", 1);
    Put(FIRST_LIST_ROW - 1, 4, border, line);
    at = Repeat(line, "\u255a", 1);
    at = Repeat(at, "\u2550", 22);
    at = Repeat(at, "\u2569", 1);
    at = Repeat(at, "\u2550", 46);
    Repeat(at, "\u255d", 1);
    Put(FIRST_LIST_ROW + 10, 4, border, line);
    at = Repeat(line, "\u2551", 1);
    at = Repeat(at, " ", 22);
    at = Repeat(at, "\u2551", 1);
    at = Repeat(at, " ", 46);
    Repeat(at, "\u2551", 1);
    for (int row = 0; row < 10; row++) {
        Put(FIRST_LIST_ROW + row, 4, border, line);
        char key[2] = {char('A' + row), 0};
        Put(FIRST_LIST_ROW + row, 7, Colour(HOTKEY, MENU_BACKGROUND), key);
        key[0] = char('0' + row);
        Put(FIRST_LIST_ROW + row, 30, Colour(HOTKEY, MENU_BACKGROUND), key);
        char name[24];
        snprintf(name, sizeof name, " %-16.16s",
                 GROUPS[row] ? GROUPS[row] : "");
        Put(FIRST_LIST_ROW + row, 9,
            row == 0 ? Colour(BAR_FOREGROUND, BAR_BACKGROUND)
                     : Colour(MENU_FOREGROUND, MENU_BACKGROUND),
            name);
        DrawItem(row, row == current_item);
    }

    // The status line, shade under the labels.
    attr_t status = Colour(STATUS_FOREGROUND, STATUS_BACKGROUND);
    Repeat(line, "\u2592", 79);
    Put(24, 0, status, line);
    // The last cell goes in without moving the cursor past the corner.
    cchar_t shade;
    wchar_t glyph[2] = {L'\u2592', 0};
    setcchar(&shade, glyph, status & ~A_COLOR, PAIR_NUMBER(status), nullptr);
    mvins_wch(24, 79, &shade);
    Put(24, 4, status, " <F1>Help ");
    Put(24, 21, status, " <F2>Edit ");
    Put(24, 39, status, " <F3>Exit ");
    Put(24, 57, status, " <F4> Calculator  ");
}

WINDOW *popup = nullptr;

void OpenPopup() {
    static const char *const ENTRIES[] = {
        " Menu Items      ", " Colors          ", " Screen Speed    ",
        " Set Password    ", " Edit Protection ", " Move Item       ",
        " Quit            "};
    popup = newwin(9, 19, 1, 0);
    wbkgdset(popup, ' ' | Colour(0, 7));
    werase(popup);
    box(popup, 0, 0);
    for (int i = 0; i < 7; i++) {
        wattrset(popup, i == 0 ? Colour(15, 0) : Colour(0, 7));
        mvwaddstr(popup, 1 + i, 1, ENTRIES[i]);
    }
    wnoutrefresh(stdscr);
    wnoutrefresh(popup);
    doupdate();
}

void ClosePopup() {
    delwin(popup);
    popup = nullptr;
    touchwin(stdscr);
}

} // namespace

int main() {
    setlocale(LC_ALL, "");
    initscr();
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    curs_set(0);
    if (has_colors()) start_color();
    DrawScreen();
    refresh();

    time_t shown = time(nullptr);
    for (;;) {
        // Until the next whole second, when the clock changes.
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        timeout(int(1000 - ts.tv_nsec / 1000000) + 1);
        int key = getch(); // refreshes stdscr first
        time_t now = time(nullptr);
        if (now != shown) {
            shown = now;
            DrawClock();
        }
        if (key == 'q' || key == '\r' || key == '\n' || key == KEY_ENTER) {
            endwin();
            return key == 'q' ? 1 : 0;
        }
        if (key == KEY_DOWN || key == KEY_UP) {
            int next = key == KEY_DOWN ? current_item + 1 : current_item - 1;
            if (next >= 0 && next < 9) {
                DrawItem(current_item, false);
                current_item = next;
                DrawItem(current_item, true);
            }
        } else if (key == 'm' && !popup) {
            OpenPopup();
        } else if (key == 27 && popup) {
            ClosePopup();
        }
    }
}
