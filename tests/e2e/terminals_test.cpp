// Tarvik under the terminal types it meets. For each TERM, and for a locale
// that is not UTF-8, the real tarvik runs in a pseudo-terminal on a drive C
// made by tvinstall; keys arrive in that terminal's own encoding, and the
// main screen, a move by key and by click, the help menu, the calculator and
// the way out are read back cell by cell. Then the same round inside a real
// tmux server, read back through capture-pane.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "launcher/launcher.h"
#include "tests/e2e/installed_drive.h"
#include "tests/e2e/pty_session.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;
using tarvik::e2e::HomeFolder;
using tarvik::e2e::InstalledDrive;
using tarvik::e2e::MouseAction;
using tarvik::e2e::MouseButton;
using tarvik::e2e::PtyOptions;
using tarvik::e2e::PtySession;
using tarvik::e2e::ScreenCell;
using tarvik::e2e::Title;

namespace {

using tarvik::test::Slurp;

const std::string BIN_DIR = TARVIK_BIN_DIR;
const char STATUS_LINE[] = "<F1>Help";    // only the main menu shows it
const char HELP_MENU[] = " Program Use "; // an entry of the help menu
const char CALCULATOR[] = " ESC (exit) "; // the calculator's bottom edge
constexpr int MENU_MS = 6000; // a day that changes meanwhile brings the
                              // title screen back for a few seconds
constexpr int STEP_MS = 3000;

// Where the main screen puts things (1-based rows and columns).
constexpr int FRAME_TOP = 12, FRAME_BOTTOM = 23, FRAME_LEFT = 5;
constexpr int FRAME_DIVIDER = 28, FRAME_RIGHT = 75;
constexpr int FIRST_ROW = 13, LAST_ROW = 22; // groups A-J, items 0-9
constexpr int GROUP_LETTER = 8, GROUP_NAME = 11;
constexpr int GROUP_BAR_LEFT = 10, GROUP_BAR_RIGHT = 26;
constexpr int ITEM_DIGIT = 31, ITEM_ALIAS = 34;
constexpr int ITEM_BAR_LEFT = 33, ITEM_BAR_RIGHT = 72;
constexpr int STATUS_ROW = 25;

// How a cell looks: palette indices (-1: the terminal's default colour),
// bold and reverse video.
struct Look {
    int fg, bg;
    bool bold = false, reverse = false;
};

// The looks of the main screen's parts on one kind of display: the frame
// (blue on light grey), the hotkey letters (red on light grey), the
// selection bars (white on blue), the other menu rows (black on light grey)
// and the status line (black on light grey).
struct Palette {
    Look frame, hotkey, bar, menu, status;
    Look pointer; // the mouse pointer on a menu row, which inverts its
                  // attribute: bright white on black
};

// 256 colours: the fixed palette entries nearest the VGA colours.
const Palette PALETTE_256 = {{19, 248}, {124, 248}, {231, 19},
                             {16, 248}, {16, 248},  {231, 16}};
// 8 colours, as the Linux console entry has: ANSI 0-7, and white is light
// grey with bold. libvterm keeps bold and colour apart, while the console
// draws a bold foreground in the bright half of its VGA palette, so "7 and
// bold" is the bright white a console user sees.
const Palette PALETTE_8 = {{4, 7}, {1, 7}, {7, 4, true},
                           {0, 7}, {0, 7}, {7, 0, true}};
// 16 colours: ANSI 0-15, white as bright white.
const Palette PALETTE_16 = {{4, 7}, {1, 7}, {15, 4}, {0, 7}, {0, 7}, {15, 0}};
// No colours: a monochrome display. The program then keeps to the
// attributes a monochrome adapter shows (07, 0F, 70, 7F): the menu is
// reverse video, its hotkeys reverse and bright, and the selection bar and
// the status line bright on black, so the selection stands out of the
// reversed menu.
const Palette PALETTE_MONO = {{-1, -1, false, true}, {-1, -1, true, true},
                              {-1, -1, true, false}, {-1, -1, false, true},
                              {-1, -1, true, false}, {-1, -1, true, false}};

// What a terminal's keyboard sends for the keys the round uses.
struct Keys {
    const char *f1, *f3, *f4, *up, *down;
    bool app_cursor; // the arrows above assume the program set DECCKM
};
// xterm and the terminals that follow it, with the cursor keys in
// application mode (smkx): F1-F4 as SS3 P-S, arrows as SS3 A/B.
const Keys XTERM_KEYS = {"\033OP", "\033OR", "\033OS",
                         "\033OA", "\033OB", true};
// The Linux console: F1-F5 as CSI [A to [E; its entry has no smkx, so the
// arrows stay CSI A/B.
const Keys LINUX_KEYS = {"\033[[A", "\033[[C", "\033[[D",
                         "\033[A",  "\033[B",  false};

// The frame and shade glyphs: CP437 as Unicode, or near-ASCII when the
// locale cannot show it.
struct Glyphs {
    char32_t top_left, top_tee, top_right, bottom_left, vertical, horizontal,
        shade;
};
const Glyphs UNICODE_GLYPHS = {U'╔', U'╦', U'╗', U'╚', U'║', U'═', U'▒'};
const Glyphs ASCII_GLYPHS = {'+', '+', '+', '+', '|', '-', ':'};

struct TerminalCase {
    const char *name; // the test's name
    const char *term;
    bool utf8; // LANG=C.UTF-8; otherwise LANG=C and LC_ALL=C
    const Palette *palette;
    const Keys *keys;
    bool mouse;               // whether the program turns mouse reporting on
    PtySession::Env env = {}; // on top of the drive and the locale
};

void PrintTo(const TerminalCase &c, std::ostream *out) {
    *out << c.name;
}

const TerminalCase CASES[] = {
    {"xterm_256color", "xterm-256color", true, &PALETTE_256, &XTERM_KEYS, true},
    {"tmux_256color", "tmux-256color", true, &PALETTE_256, &XTERM_KEYS, true},
    {"screen_256color", "screen-256color", true, &PALETTE_256, &XTERM_KEYS,
     true},
    {"vte_256color", "vte-256color", true, &PALETTE_256, &XTERM_KEYS, true},
    {"xterm_kitty", "xterm-kitty", true, &PALETTE_256, &XTERM_KEYS, true},
    // The console's mouse goes through gpm, not through the terminal.
    {"linux", "linux", true, &PALETTE_8, &LINUX_KEYS, false},
    // No colours and no kmous: monochrome, and no mouse modes sent. Its
    // PF1-PF4 keys send what xterm's F1-F4 do.
    {"vt100", "vt100", true, &PALETTE_MONO, &XTERM_KEYS, false},
    // A locale that is not UTF-8: the near-ASCII glyphs.
    {"xterm_256color_C_locale", "xterm-256color", false, &PALETTE_256,
     &XTERM_KEYS, true},
    // The entry says 8 colours, and nothing says more: 8 it is.
    {"xterm", "xterm", true, &PALETTE_8, &XTERM_KEYS, true},
    // The entry says 8, and the environment shows the terminal has more.
    {"xterm_COLORTERM",
     "xterm",
     true,
     &PALETTE_256,
     &XTERM_KEYS,
     true,
     {{"COLORTERM", "truecolor"}}},
    {"xterm_XTERM_VERSION",
     "xterm",
     true,
     &PALETTE_256,
     &XTERM_KEYS,
     true,
     {{"XTERM_VERSION", "XTerm(379)"}}},
    {"screen_STY",
     "screen",
     true,
     &PALETTE_256,
     &XTERM_KEYS,
     true,
     {{"STY", "1234.pts-0.host"}}},
    // Asked for, whatever terminfo says.
    {"xterm_TARVIK_COLORS_16",
     "xterm",
     true,
     &PALETTE_16,
     &XTERM_KEYS,
     true,
     {{"TARVIK_COLORS", "16"}}},
    {"linux_TARVIK_COLORS_256",
     "linux",
     true,
     &PALETTE_256,
     &LINUX_KEYS,
     false,
     {{"TARVIK_COLORS", "256"}}},
};

bool LooksLike(const ScreenCell &c, const Look &look) {
    return c.fg_index == look.fg && c.bg_index == look.bg &&
           c.bold == look.bold && c.reverse == look.reverse;
}

std::string Describe(char32_t ch, int fg, int bg, bool bold, bool reverse) {
    std::ostringstream out;
    out << "U+" << std::hex << uint32_t(ch) << std::dec << " fg " << fg
        << " bg " << bg << (bold ? " bold" : "") << (reverse ? " reverse" : "");
    return out.str();
}

// ch 0: any character.
::testing::AssertionResult CellIs(const PtySession &s, int row, int col,
                                  char32_t ch, const Look &look) {
    ScreenCell c = s.Cell(row, col);
    if ((ch == 0 || c.ch == ch) && LooksLike(c, look))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "cell " << row << "," << col << " is "
           << Describe(c.ch, c.fg_index, c.bg_index, c.bold, c.reverse)
           << ", want "
           << Describe(ch, look.fg, look.bg, look.bold, look.reverse);
}

// The row whose cell in column col shows the selection bar, or 0.
int BarRow(const PtySession &s, int col, const Look &bar) {
    for (int row = FIRST_ROW; row <= LAST_ROW; row++)
        if (LooksLike(s.Cell(row, col), bar)) return row;
    return 0;
}

// count cells from (row, col) as text, each beyond ASCII as "?", trimmed.
std::string Text(const PtySession &s, int row, int col, int count) {
    std::string text;
    for (int c = col; c < col + count; c++) {
        char32_t ch = s.Cell(row, c).ch;
        text += ch < 0x80 ? char(ch) : '?';
    }
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The calculator's display: row 18, columns 44-58.
std::string Display(const PtySession &s) {
    return Text(s, 18, 44, 15);
}

// Every cell but the running clock (row 1, columns 67-74): character,
// colours and attributes, one string a cell.
using Picture = std::vector<std::string>;
Picture PictureOf(const PtySession &s) {
    Picture cells;
    for (int row = 1; row <= 25; row++)
        for (int col = 1; col <= 80; col++) {
            ScreenCell c = s.Cell(row, col);
            std::string cell = std::to_string(row) + "," + std::to_string(col);
            if (row == 1 && col >= 67 && col <= 74) {
                cells.push_back(cell);
                continue;
            }
            cells.push_back(
                cell + " " +
                Describe(c.ch, c.fg_index, c.bg_index, c.bold, c.reverse) +
                (c.underline ? " underline" : ""));
        }
    return cells;
}

// Where the screen differs from before.
std::vector<tarvik::e2e::CellPos> Changes(const Picture &before,
                                          const PtySession &s) {
    Picture now = PictureOf(s);
    std::vector<tarvik::e2e::CellPos> changed;
    for (size_t i = 0; i < now.size(); i++)
        if (now[i] != before[i])
            changed.push_back({int(i / 80) + 1, int(i % 80) + 1});
    return changed;
}

// The cells that differ from before, up to a few, or "".
std::string Differences(const Picture &before, const PtySession &s) {
    Picture now = PictureOf(s);
    std::string out;
    int shown = 0;
    for (size_t i = 0; i < now.size() && shown < 4; i++)
        if (now[i] != before[i]) {
            out += "\n  was " + before[i] + ", now " + now[i];
            shown++;
        }
    return out;
}

// The main screen's key cells, with the selection bars on the rows given.
void ExpectMainScreen(const PtySession &s, const TerminalCase &c, int group_row,
                      int item_row) {
    const Palette &p = *c.palette;
    const Glyphs &g = c.utf8 ? UNICODE_GLYPHS : ASCII_GLYPHS;
    EXPECT_TRUE(CellIs(s, FRAME_TOP, FRAME_LEFT, g.top_left, p.frame));
    EXPECT_TRUE(CellIs(s, FRAME_TOP, FRAME_LEFT + 1, g.horizontal, p.frame));
    EXPECT_TRUE(CellIs(s, FRAME_TOP, FRAME_DIVIDER, g.top_tee, p.frame));
    EXPECT_TRUE(CellIs(s, FRAME_TOP, FRAME_RIGHT, g.top_right, p.frame));
    EXPECT_TRUE(CellIs(s, FIRST_ROW, FRAME_LEFT, g.vertical, p.frame));
    EXPECT_TRUE(CellIs(s, FRAME_BOTTOM, FRAME_LEFT, g.bottom_left, p.frame));
    for (int row = FIRST_ROW; row <= LAST_ROW; row++) {
        EXPECT_TRUE(CellIs(s, row, GROUP_LETTER,
                           char32_t('A' + row - FIRST_ROW), p.hotkey));
        const Look &group = row == group_row ? p.bar : p.menu;
        EXPECT_TRUE(CellIs(s, row, GROUP_BAR_LEFT, ' ', group));
        EXPECT_TRUE(CellIs(s, row, GROUP_BAR_RIGHT, 0, group));
        EXPECT_TRUE(CellIs(s, row, ITEM_DIGIT, char32_t('0' + row - FIRST_ROW),
                           p.hotkey));
        const Look &item = row == item_row ? p.bar : p.menu;
        EXPECT_TRUE(CellIs(s, row, ITEM_BAR_LEFT, ' ', item));
        EXPECT_TRUE(CellIs(s, row, ITEM_BAR_RIGHT, 0, item));
    }
    const char32_t names[] = {'E', 'S', 'T'}; // Everyday, System, Tarvik
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(CellIs(s, FIRST_ROW + i, GROUP_NAME, names[i],
                           FIRST_ROW + i == group_row ? p.bar : p.menu));
    EXPECT_TRUE(CellIs(s, STATUS_ROW, 1, g.shade, p.status));
    EXPECT_TRUE(CellIs(s, STATUS_ROW, 6, '<', p.status));
    EXPECT_EQ(Text(s, STATUS_ROW, 5, 10), "<F1>Help");
    EXPECT_EQ(Text(s, STATUS_ROW, 40, 10), "<F3>Exit");
}

// Has tvinstall make the tests' drive C, with a home folder beside it and
// (unless told to keep the title screen) today's month and day in option
// slots 126 and 127 so that the menu comes up without the title screen.
void MakeDrive(InstalledDrive &drive, Title title = Title::Skip) {
    ASSERT_TRUE(drive.Make("tarvik-terms", "c", title, HomeFolder::Made));
}

// Whether terminfo knows the entry; make test installs ncurses-term and
// kitty-terminfo for the ones ncurses-base lacks.
bool TerminfoHas(const std::string &term) {
    std::string command = "infocmp '" + term + "' >/dev/null 2>&1";
    return system(command.c_str()) == 0;
}

class Terminal : public ::testing::TestWithParam<TerminalCase> {};

} // namespace

TEST_P(Terminal, MainScreenKeysClickHelpCalculatorAndExit) {
    const TerminalCase &c = GetParam();
    const Keys &keys = *c.keys;
    const Palette &p = *c.palette;
    ASSERT_TRUE(TerminfoHas(c.term))
        << "terminfo has no entry for " << c.term << " (make test installs it)";
    InstalledDrive drive;
    ASSERT_NO_FATAL_FAILURE(MakeDrive(drive));

    PtySession s;
    PtyOptions options;
    options.term = c.term;
    options.cwd = drive.Folder().string();
    PtySession::Env env = {{"TARVIK_DRIVE_C", drive.Drive().string()},
                           {"HOME", drive.Home().string()}};
    if (c.utf8) {
        env.push_back({"LANG", "C.UTF-8"});
    } else {
        env.push_back({"LANG", "C"});
        env.push_back({"LC_ALL", "C"});
    }
    env.insert(env.end(), c.env.begin(), c.env.end());
    ASSERT_TRUE(s.Start({BIN_DIR + "/tarvik"}, env, options)) << s.Error();
    ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();
    ASSERT_TRUE(s.WaitQuiet(200)) << s.Dump();

    // Mouse reporting only where the entry says the terminal has a mouse;
    // the cursor-key mode the arrows below are sent in.
    EXPECT_EQ(s.Modes().mouse != 0, c.mouse) << s.Dump();
    EXPECT_EQ(s.Modes().sgr_mouse, c.mouse);
    EXPECT_EQ(s.Modes().app_cursor_keys, keys.app_cursor);
    {
        SCOPED_TRACE("the main screen as it comes up");
        ExpectMainScreen(s, c, FIRST_ROW, FIRST_ROW);
    }
    const Picture main_screen = PictureOf(s);

    auto item_bar = [&](int row) {
        return [&p, row](const PtySession &t) {
            return BarRow(t, ITEM_ALIAS, p.bar) == row;
        };
    };
    auto group_bar = [&](int row) {
        return [&p, row](const PtySession &t) {
            return BarRow(t, GROUP_NAME, p.bar) == row;
        };
    };
    ASSERT_TRUE(s.Send(keys.down));
    ASSERT_TRUE(s.WaitFor(item_bar(FIRST_ROW + 1), STEP_MS)) << s.Dump();
    {
        SCOPED_TRACE("after Down");
        ExpectMainScreen(s, c, FIRST_ROW, FIRST_ROW + 1);
    }
    ASSERT_TRUE(s.Send(keys.up));
    ASSERT_TRUE(s.WaitFor(item_bar(FIRST_ROW), STEP_MS)) << s.Dump();

    // Up puts back every cell Down changed, and so does each screen below
    // when it closes.
    auto as_it_was = [&](const PtySession &t) {
        return Differences(main_screen, t).empty();
    };
    ASSERT_TRUE(s.WaitFor(as_it_was, STEP_MS))
        << Differences(main_screen, s) << "\n"
        << s.Dump();

    // Help: F1 opens its menu over the main screen, Esc closes it.
    ASSERT_TRUE(s.Send(keys.f1));
    ASSERT_TRUE(s.WaitForText(HELP_MENU, STEP_MS)) << s.Dump();
    ASSERT_TRUE(s.Send("\033"));
    ASSERT_TRUE(s.WaitFor(as_it_was, STEP_MS))
        << Differences(main_screen, s) << "\n"
        << s.Dump();

    // The calculator: each key waits for its effect, since a new number
    // drops the keys typed ahead of it.
    ASSERT_TRUE(s.Send(keys.f4));
    ASSERT_TRUE(s.WaitForText(CALCULATOR, STEP_MS)) << s.Dump();
    const struct {
        const char *bytes, *display;
    } typing[] = {{"2", "2.00"}, {"*", ""}, {"3", "3.00"}, {"\r", "6.00"}};
    for (const auto &step : typing) {
        ASSERT_TRUE(s.Send(step.bytes));
        ASSERT_TRUE(s.WaitFor(
            [&](const PtySession &t) { return Display(t) == step.display; },
            STEP_MS))
            << "after " << step.bytes << "\n"
            << s.Dump();
    }
    ASSERT_TRUE(s.Send("\033"));
    ASSERT_TRUE(s.WaitFor(as_it_was, STEP_MS))
        << Differences(main_screen, s) << "\n"
        << s.Dump();

    // Group B by a click on its row where there is a mouse, by its letter
    // where there is none; then back to A by its letter.
    if (c.mouse) {
        ASSERT_TRUE(s.SendMouse(MouseButton::Left, GROUP_NAME + 1,
                                FIRST_ROW + 1, MouseAction::Press));
        ASSERT_TRUE(s.SendMouse(MouseButton::Left, GROUP_NAME + 1,
                                FIRST_ROW + 1, MouseAction::Release));
    } else {
        ASSERT_TRUE(s.Send("b"));
    }
    ASSERT_TRUE(s.WaitFor(
        [&](const PtySession &t) {
            return group_bar(FIRST_ROW + 1)(t) &&
                   Text(t, FIRST_ROW, ITEM_ALIAS, 14) == "System summary";
        },
        STEP_MS))
        << s.Dump();
    {
        SCOPED_TRACE("group B chosen");
        ExpectMainScreen(s, c, FIRST_ROW + 1, FIRST_ROW);
    }
    ASSERT_TRUE(s.Send("a"));
    ASSERT_TRUE(s.WaitFor(
        [&](const PtySession &t) {
            return group_bar(FIRST_ROW)(t) &&
                   Text(t, FIRST_ROW, ITEM_ALIAS, 5) == "Shell";
        },
        STEP_MS))
        << s.Dump();
    ASSERT_TRUE(s.WaitQuiet(100));
    // Once clicked, the driver's pointer shows where the mouse is, on group
    // B's row, the one cell that differs from the first picture; the screen
    // has moved the driver's pointer onto the bar, and the hidden cursor
    // with it, but not the pointer drawn, which stays with the mouse.
    auto changed = Changes(main_screen, s);
    ASSERT_EQ(changed.size(), c.mouse ? 1u : 0u) << Differences(main_screen, s);
    if (c.mouse) {
        EXPECT_EQ(changed[0].row, FIRST_ROW + 1);
        EXPECT_EQ(changed[0].col, GROUP_NAME + 1);
        EXPECT_TRUE(CellIs(s, changed[0].row, changed[0].col, 'y', p.pointer));
        EXPECT_EQ(s.Cursor().row, FIRST_ROW) << s.Dump();
    }

    // F3 leaves with exit status 1 and the terminal put back.
    ASSERT_TRUE(s.Send(keys.f3));
    auto status = s.WaitForExit(STEP_MS);
    ASSERT_TRUE(status.has_value()) << s.Dump();
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(s.UnrestoredModes(), "");
    EXPECT_FALSE(s.Modes().app_cursor_keys);
    EXPECT_FALSE(s.Modes().sgr_mouse);
    // Nothing is left on the screen the user gets back: the normal screen
    // where there is an alternate one, a cleared one where there is none
    // (linux, vt100), and no terminfo padding such as "$<2>" shown as text.
    EXPECT_EQ(s.ScreenText().find_first_not_of('\n'), std::string::npos)
        << s.Dump();
    EXPECT_TRUE(s.Cell(FRAME_TOP, FRAME_LEFT).default_bg);
}

INSTANTIATE_TEST_SUITE_P(Terminals, Terminal, ::testing::ValuesIn(CASES),
                         [](const auto &info) {
                             return std::string(info.param.name);
                         });

namespace {

// One cell of a tmux pane as capture-pane -e reports it.
struct PaneCell {
    char32_t ch = U' ';
    Look look{-1, -1};
};
using Pane = std::vector<std::vector<PaneCell>>; // rows of cells

// Applies one SGR parameter list ("38;5;19", "0", "") to look.
void ApplySgr(const std::string &list, Look &look) {
    std::vector<int> values;
    std::stringstream in(list);
    for (std::string value; std::getline(in, value, ';');)
        values.push_back(value.empty() ? 0 : std::stoi(value));
    if (values.empty()) values.push_back(0);
    for (size_t i = 0; i < values.size(); i++) {
        const int v = values[i];
        if (v == 0) look = Look{-1, -1};
        if (v == 1 || v == 22) look.bold = v == 1;
        if (v == 7 || v == 27) look.reverse = v == 7;
        if (v >= 30 && v <= 37) look.fg = v - 30;
        if (v >= 40 && v <= 47) look.bg = v - 40;
        if (v >= 90 && v <= 97) look.fg = v - 90 + 8;
        if (v >= 100 && v <= 107) look.bg = v - 100 + 8;
        if (v == 39) look.fg = -1;
        if (v == 49) look.bg = -1;
        if ((v == 38 || v == 48) && i + 1 < values.size()) {
            int &colour = v == 38 ? look.fg : look.bg;
            if (values[i + 1] == 5 && i + 2 < values.size()) {
                colour = values[i + 2];
                i += 2;
            } else if (values[i + 1] == 2) {
                colour = -2; // direct colour, which we never send
                i += 4;
            }
        }
    }
}

// Splits capture-pane -p -e output into cells. The SGR state runs on from
// one line into the next, as tmux writes only the changes.
Pane ParsePane(const std::string &text) {
    Pane rows(1);
    Look look{-1, -1};
    for (size_t i = 0; i < text.size();) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b == '\n') {
            rows.emplace_back();
            i++;
        } else if (b == 0x1B && i + 1 < text.size() && text[i + 1] == '[') {
            size_t end = i + 2;
            while (end < text.size() && (text[end] < 0x40 || text[end] > 0x7E))
                end++;
            if (end < text.size() && text[end] == 'm')
                ApplySgr(text.substr(i + 2, end - i - 2), look);
            i = end + 1;
        } else {
            int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
            char32_t c = extra == 0 ? b : b & (0x3F >> extra);
            for (int k = 1; k <= extra && i + k < text.size(); k++)
                c = c << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            rows.back().push_back({c, look});
            i += size_t(1 + extra);
        }
    }
    return rows;
}

// The cell at a 1-based position; a blank one past a line's end.
PaneCell At(const Pane &pane, int row, int col) {
    if (row < 1 || row > int(pane.size()) || col < 1 ||
        col > int(pane[row - 1].size()))
        return {};
    return pane[row - 1][col - 1];
}

::testing::AssertionResult PaneCellIs(const Pane &pane, int row, int col,
                                      char32_t ch, const Look &look) {
    PaneCell c = At(pane, row, col);
    if (c.ch == ch && c.look.fg == look.fg && c.look.bg == look.bg &&
        c.look.bold == look.bold && c.look.reverse == look.reverse)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "pane cell " << row << "," << col << " is "
           << Describe(c.ch, c.look.fg, c.look.bg, c.look.bold, c.look.reverse)
           << ", want "
           << Describe(ch, look.fg, look.bg, look.bold, look.reverse);
}

// count cells from (row, col) as text, each beyond ASCII as "?", trimmed.
std::string PaneText(const Pane &pane, int row, int col, int count) {
    std::string text;
    for (int c = col; c < col + count; c++) {
        char32_t ch = At(pane, row, c).ch;
        text += ch < 0x80 ? char(ch) : '?';
    }
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A tmux server of our own: a private socket in a folder of our own, no
// configuration file. Killed when it goes.
class TmuxServer {
  public:
    explicit TmuxServer(const fs::path &folder)
        : prefix_("env -u TMUX TMUX_TMPDIR=" + ShellQuote(folder.string()) +
                  " tmux -L tarvik-test-" + std::to_string(getpid()) +
                  " -f /dev/null ") {}
    ~TmuxServer() { Run("kill-server"); }

    // Runs one tmux command line, its arguments quoted for the shell: what
    // it printed, or nullopt when it failed.
    std::optional<std::string> Run(const std::string &command) const {
        FILE *pipe = popen((prefix_ + command + " 2>/dev/null").c_str(), "r");
        if (!pipe) return std::nullopt;
        std::string out;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        int status = pclose(pipe);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
        return out;
    }
    // send-keys to the session's pane.
    bool Keys(const std::string &keys) const {
        return Run("send-keys -t tarvik " + keys).has_value();
    }
    // The pane's cells, colours and all.
    Pane Cells() const {
        return ParsePane(Run("capture-pane -p -e -N -t tarvik").value_or(""));
    }
    // The pane's text, for failure messages.
    std::string Screen() const {
        return Run("capture-pane -p -t tarvik").value_or("(no pane)");
    }
    // A format expanded for the pane, e.g. its mode flags.
    std::string Format(const std::string &format) const {
        std::string out =
            Run("display-message -p -t tarvik " + ShellQuote(format))
                .value_or("");
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }

    // A session "tarvik" at 80 x 25 whose pane runs tarvik on drive, then
    // says how it ended and stays; false when tmux did not start it.
    bool StartTarvik(const InstalledDrive &drive) const {
        std::string program =
            "env TERM=tmux-256color LANG=C.UTF-8 LC_ALL=C.UTF-8 "
            "TARVIK_DRIVE_C=" +
            ShellQuote(drive.Drive().string()) +
            " HOME=" + ShellQuote(drive.Home().string()) + " " +
            ShellQuote(BIN_DIR + "/tarvik") +
            "; echo \"tarvik exit $?\"; exec sleep 600";
        return Run("new-session -d -x 80 -y 25 -s tarvik -c " +
                   ShellQuote(drive.Folder().string()) + " " +
                   ShellQuote(program) + " \\; set -s escape-time 10")
            .has_value();
    }

  private:
    std::string prefix_;
};

// Polls done every 20 ms until it holds or timeout_ms passes.
using tarvik::test::Eventually;

// The bytes as send-keys -H wants them: two hex digits each.
std::string Hex(const std::string &bytes) {
    std::string out;
    char digits[4];
    for (unsigned char b : bytes) {
        snprintf(digits, sizeof digits, " %02x", b);
        out += digits;
    }
    return out;
}

} // namespace

// The same round inside a real tmux: keys from tmux's send-keys, the
// screen as tmux holds it (capture-pane with its SGR escapes), the exit
// status from the shell that started tarvik, and the pane's modes after.
TEST(TerminalsInTmux, MainScreenKeysClickHelpCalculatorAndExit) {
    ASSERT_EQ(system("command -v tmux >/dev/null"), 0)
        << "tmux is missing (make test installs it)";
    InstalledDrive drive;
    ASSERT_NO_FATAL_FAILURE(MakeDrive(drive));
    const Palette &p = PALETTE_256;
    TmuxServer tmux(drive.Root());
    ASSERT_TRUE(tmux.StartTarvik(drive)) << "tmux did not start";

    Pane pane;
    auto shows = [&](const std::function<bool(const Pane &)> &what) {
        return [&, what] { return what(pane = tmux.Cells()); };
    };
    auto has_text = [](const char *text) {
        return [text](const Pane &cells) {
            for (int row = 1; row <= int(cells.size()); row++)
                if (PaneText(cells, row, 1, 80).find(text) != std::string::npos)
                    return true;
            return false;
        };
    };
    auto item_bar = [&](int row) {
        return [&, row](const Pane &cells) {
            PaneCell c = At(cells, row, ITEM_ALIAS);
            return c.look.fg == p.bar.fg && c.look.bg == p.bar.bg;
        };
    };
    ASSERT_TRUE(Eventually(shows([&](const Pane &cells) {
                               return has_text(STATUS_LINE)(cells) &&
                                      item_bar(FIRST_ROW)(cells);
                           }),
                           MENU_MS))
        << tmux.Screen();
    // The modes tmux saw the program set: alternate screen, any-motion
    // mouse in SGR form, cursor keys in application mode.
    EXPECT_EQ(tmux.Format("#{alternate_on}#{mouse_any_flag}#{mouse_sgr_flag}"
                          "#{keypad_cursor_flag}"),
              "1111");
    EXPECT_TRUE(PaneCellIs(pane, FRAME_TOP, FRAME_LEFT, U'╔', p.frame));
    EXPECT_TRUE(PaneCellIs(pane, FRAME_TOP, FRAME_DIVIDER, U'╦', p.frame));
    EXPECT_TRUE(PaneCellIs(pane, FRAME_BOTTOM, FRAME_LEFT, U'╚', p.frame));
    EXPECT_TRUE(PaneCellIs(pane, FIRST_ROW, GROUP_LETTER, 'A', p.hotkey));
    EXPECT_TRUE(PaneCellIs(pane, LAST_ROW, GROUP_LETTER, 'J', p.hotkey));
    EXPECT_TRUE(PaneCellIs(pane, FIRST_ROW, GROUP_NAME, 'E', p.bar));
    EXPECT_TRUE(PaneCellIs(pane, FIRST_ROW + 1, GROUP_NAME, 'S', p.menu));
    EXPECT_TRUE(PaneCellIs(pane, FIRST_ROW, ITEM_ALIAS, 'S', p.bar));
    EXPECT_TRUE(PaneCellIs(pane, STATUS_ROW, 1, U'▒', p.status));
    EXPECT_TRUE(PaneCellIs(pane, STATUS_ROW, 6, '<', p.status));

    ASSERT_TRUE(tmux.Keys("Down"));
    ASSERT_TRUE(Eventually(shows(item_bar(FIRST_ROW + 1)), STEP_MS))
        << tmux.Screen();
    EXPECT_TRUE(PaneCellIs(pane, FIRST_ROW, ITEM_ALIAS, 'S', p.menu));
    ASSERT_TRUE(tmux.Keys("Up"));
    ASSERT_TRUE(Eventually(shows(item_bar(FIRST_ROW)), STEP_MS))
        << tmux.Screen();

    ASSERT_TRUE(tmux.Keys("F1"));
    ASSERT_TRUE(Eventually(shows(has_text(HELP_MENU)), STEP_MS))
        << tmux.Screen();
    ASSERT_TRUE(tmux.Keys("Escape"));
    ASSERT_TRUE(Eventually(shows([&](const Pane &cells) {
                               return !has_text(HELP_MENU)(cells) &&
                                      has_text(STATUS_LINE)(cells);
                           }),
                           STEP_MS))
        << tmux.Screen();

    ASSERT_TRUE(tmux.Keys("F4"));
    ASSERT_TRUE(Eventually(shows(has_text(CALCULATOR)), STEP_MS))
        << tmux.Screen();
    const struct {
        const char *key, *display;
    } typing[] = {{"2", "2.00"}, {"'*'", ""}, {"3", "3.00"}, {"Enter", "6.00"}};
    for (const auto &step : typing) {
        ASSERT_TRUE(tmux.Keys(step.key));
        ASSERT_TRUE(Eventually(shows([&](const Pane &cells) {
                                   return PaneText(cells, 18, 44, 15) ==
                                          step.display;
                               }),
                               STEP_MS))
            << "after " << step.key << "\n"
            << tmux.Screen();
    }
    ASSERT_TRUE(tmux.Keys("Escape"));
    ASSERT_TRUE(Eventually(shows([&](const Pane &cells) {
                               return !has_text(CALCULATOR)(cells) &&
                                      has_text(STATUS_LINE)(cells);
                           }),
                           STEP_MS))
        << tmux.Screen();

    // A click on group B, as tmux passes a click on to a pane that asked
    // for SGR reports.
    std::string click = "\033[<0;12;14M\033[<0;12;14m";
    ASSERT_TRUE(tmux.Keys("-H" + Hex(click)));
    ASSERT_TRUE(Eventually(shows([&](const Pane &cells) {
                               return PaneText(cells, FIRST_ROW, ITEM_ALIAS,
                                               14) == "System summary";
                           }),
                           STEP_MS))
        << tmux.Screen();
    EXPECT_TRUE(PaneCellIs(pane, FIRST_ROW + 1, GROUP_NAME, 'S', p.bar));
    EXPECT_TRUE(PaneCellIs(pane, FIRST_ROW, GROUP_NAME, 'E', p.menu));

    ASSERT_TRUE(tmux.Keys("F3"));
    ASSERT_TRUE(Eventually(shows(has_text("tarvik exit 1")), STEP_MS))
        << tmux.Screen();
    // Put back: the normal screen, the cursor shown, no mouse reports,
    // normal cursor keys.
    EXPECT_EQ(tmux.Format("#{alternate_on}#{cursor_flag}#{mouse_any_flag}"
                          "#{mouse_sgr_flag}#{keypad_cursor_flag}"),
              "01000");
}

// A paste inside tmux, as paste-buffer -p hands it to a pane that asked for
// bracketed paste: 200 characters into Command String keep the first 79.
TEST(TerminalsInTmux, APasteIntoCommandStringKeepsTheFirst79) {
    ASSERT_EQ(system("command -v tmux >/dev/null"), 0)
        << "tmux is missing (make test installs it)";
    InstalledDrive drive;
    ASSERT_NO_FATAL_FAILURE(MakeDrive(drive));
    TmuxServer tmux(drive.Root());
    ASSERT_TRUE(tmux.StartTarvik(drive)) << "tmux did not start";
    auto shows = [&](const std::string &text) {
        return Eventually(
            [&] { return tmux.Screen().find(text) != std::string::npos; },
            STEP_MS);
    };
    ASSERT_TRUE(shows(STATUS_LINE)) << tmux.Screen();
    const struct {
        const char *keys, *then;
    } steps[] = {{"F2", "Menu Items"},
                 {"i", "Select Item to Edit"},
                 {"a", "Select Item to Edit"},
                 {"3", "Command String:"}};
    for (const auto &step : steps) {
        ASSERT_TRUE(tmux.Keys(step.keys));
        ASSERT_TRUE(shows(step.then)) << step.keys << "\n" << tmux.Screen();
    }
    // To Command String, emptied.
    for (const char *key : {"Enter", "Enter", "C-d"}) {
        ASSERT_TRUE(tmux.Keys(key));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::string text;
    for (int i = 0; text.size() < 200; i++)
        text += char('a' + i % 26);
    ASSERT_TRUE(tmux.Run("set-buffer -b tarvik " + ShellQuote(text)));
    ASSERT_TRUE(tmux.Run("paste-buffer -p -d -b tarvik -t tarvik"));
    ASSERT_TRUE(shows(text.substr(0, 79))) << tmux.Screen();
    ASSERT_TRUE(tmux.Keys("F2"));
    ASSERT_TRUE(shows("Menu Items")) << tmux.Screen();
    ASSERT_TRUE(tmux.Keys("q"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(tmux.Keys("F3"));
    ASSERT_TRUE(shows("tarvik exit 1")) << tmux.Screen();

    EXPECT_NE(Slurp(drive.Folder() / "tvdata.dat")
                  .find("\r\n" + text.substr(0, 79) + "\r\n"),
              std::string::npos);
}

namespace {

// A screen of the walk below: the keys (as PtySession names them) that open
// it from the screen before, a text it shows once it is up, and the rows
// of the screen in front (the rest is the screen behind it), which a short
// terminal shows whole.
struct ScreenStep {
    const char *name;
    std::vector<const char *> keys;
    const char *shows;
    int first = 1, last = 25;
};

// Every kind of screen, from the title box to the calculator's totals.
const ScreenStep SCREENS[] = {
    {"title screen", {}, "Tarvik Version 2.8  ", 9, 16},
    {"main screen", {}, STATUS_LINE},
    {"help menu", {"F1"}, HELP_MENU, 4, 23},
    {"help viewer", {"Enter"}, "1 of 3", 4, 23},
    {"setup menu", {"Esc", "Esc", "F2"}, "Menu Items", 2, 25},
    {"setup help", {"F1"}, "1 of 2", 4, 23},
    {"item picker", {"Esc", "i"}, "Select Item to Edit"},
    {"item editor", {"Enter"}, "Command String:"},
    {"item editor help", {"F1"}, "1 of 3", 4, 23},
    {"colour menu", {"Esc", "Esc", "c"}, "General Background", 2, 18},
    {"colour adjusting", {"g"}, "<F4>"},
    {"colour help", {"Enter", "F1"}, "Select color to edit.", 7, 16},
    {"screen speed", {"x", "q", "s"}, "for FAST screens"},
    {"password picker", {"c", "p"}, "Select Item to Password-Protect"},
    {"password box", {"Enter"}, "Password can be 8 characters long."},
    {"move picker", {"Esc", "m"}, "Select Item to Move", 2, 25},
    {"calculator", {"Esc", "Esc", "F4"}, CALCULATOR, 5, 21},
    {"calculator total", {"2", "*", "3", "Enter"}, "6.00", 5, 21},
    {"find box", {"Esc", "/", "e"}, " Find an item ", 3, 23},
};

// Starts tarvik at the title screen of the day on a fresh drive, in a
// terminal of the size given, and walks every screen; at each, once it
// stands still, calls check.
void WalkScreens(PtySession &s, InstalledDrive &drive, const std::string &term,
                 int rows,
                 const std::function<void(const ScreenStep &)> &check) {
    MakeDrive(drive, Title::Keep);
    PtyOptions options;
    options.term = term;
    options.rows = rows;
    options.cwd = drive.Folder().string();
    PtySession::Env env = {{"TARVIK_DRIVE_C", drive.Drive().string()},
                           {"HOME", drive.Home().string()}};
    ASSERT_TRUE(s.Start({BIN_DIR + "/tarvik"}, env, options)) << s.Error();
    for (const ScreenStep &step : SCREENS) {
        SCOPED_TRACE(step.name);
        for (const char *key : step.keys) {
            ASSERT_TRUE(s.SendKey(key)) << key;
            s.WaitQuiet(50, 2000);
        }
        ASSERT_TRUE(s.WaitForText(step.shows, MENU_MS)) << s.Dump();
        ASSERT_TRUE(s.WaitQuiet(100)) << s.Dump();
        check(step);
    }
    ASSERT_TRUE(s.SendKey("Esc"));
    ASSERT_TRUE(s.WaitFor(
        [](const PtySession &t) { return !t.Find(" Find an item "); }, STEP_MS))
        << s.Dump();
    ASSERT_TRUE(s.SendKey("F3"));
    auto status = s.WaitForExit(STEP_MS);
    ASSERT_TRUE(status.has_value()) << s.Dump();
    EXPECT_EQ(*status, 1);
}

// One row as it shows, cell by cell, the running clock left out (on the
// picture's row 1, where the terminal row shows it).
std::string RowLooks(const PtySession &s, int row, bool clock_row) {
    std::string looks;
    for (int col = 1; col <= 80; col++) {
        if (clock_row && col >= 67 && col <= 74) continue;
        ScreenCell c = s.Cell(row, col);
        looks +=
            Describe(c.ch, c.fg_index, c.bg_index, c.bold, c.reverse) + "; ";
    }
    return looks;
}
std::string RowLooks(const PtySession &s, int row) {
    return RowLooks(s, row, row == 1);
}

} // namespace

// Terminals of 24 rows (xterm's default, tmux with its status line), 23
// (tmux in a default xterm) and 22 show every screen as whole rows of the
// picture of 80 x 25, in their order: at 24 without row 24, which carries
// nothing but background and shadows on every screen; shorter, without
// more such rows or, where a screen has too few, without rows of the
// screen behind the one in front. The hidden cursor stays on the row of
// the highlight.
TEST(ShortTerminals, EveryScreenShowsWhole) {
    InstalledDrive drive;
    PtySession s;
    WalkScreens(s, drive, "xterm-256color", 25, [&](const ScreenStep &step) {
        std::vector<std::string> full;
        std::vector<bool> plain;
        for (int row = 1; row <= 25; row++) {
            full.push_back(RowLooks(s, row));
            plain.push_back(s.RowText(row).find_first_not_of(' ') ==
                            std::string::npos);
        }
        int cursor_row = s.Cursor().row;
        for (int rows : {24, 23, 22}) {
            SCOPED_TRACE(std::to_string(rows) + " rows");
            s.Resize(80, rows);
            ASSERT_TRUE(s.WaitQuiet(100)) << s.Dump();
            EXPECT_EQ(s.Find("needs"), std::nullopt) << s.Dump();
            // Each terminal row is a row of the picture, further down than
            // the one above it.
            std::vector<int> shown;
            for (int t = 1; t <= rows; t++) {
                int from = shown.empty() ? 0 : shown.back();
                int p = from;
                while (p < 25 && RowLooks(s, t, p == 0) != full[size_t(p)])
                    p++;
                ASSERT_LT(p, 25) << "terminal row " << t << " is no row "
                                 << "of the picture below row " << from << "\n"
                                 << s.Dump();
                shown.push_back(p + 1);
            }
            for (int row = 1; row <= 25; row++) {
                bool out =
                    std::find(shown.begin(), shown.end(), row) == shown.end();
                bool in_front = row >= step.first && row <= step.last;
                EXPECT_FALSE(out && in_front && !plain[size_t(row - 1)])
                    << "row " << row << " is left out\n"
                    << s.Dump();
            }
            if (rows == 24) {
                for (int t = 1; t <= 24; t++) {
                    EXPECT_EQ(RowLooks(s, t), full[t < 24 ? t - 1 : 24])
                        << "terminal row " << t << "\n"
                        << s.Dump();
                }
            }
            EXPECT_EQ(shown[size_t(s.Cursor().row - 1)], cursor_row)
                << s.Dump();
        }
        s.Resize(80, 25);
        ASSERT_TRUE(s.WaitQuiet(100)) << s.Dump();
        EXPECT_EQ(RowLooks(s, 25), full[24]) << s.Dump();
    });
}

// A terminal too small for the picture shows only the notice, on a cleared
// terminal, and nothing typed, pasted or clicked meanwhile acts on the
// screen the user cannot see: item 1 does not start, the click on group B
// and the typed and pasted letters choose nothing. Resized back, the main
// screen is as it was.
TEST(TerminalTooSmall, ShowsOnlyTheNoticeAndTakesNoInput) {
    InstalledDrive drive;
    ASSERT_NO_FATAL_FAILURE(MakeDrive(drive));
    PtySession s;
    PtyOptions options;
    options.cwd = drive.Folder().string();
    PtySession::Env env = {{"TARVIK_DRIVE_C", drive.Drive().string()},
                           {"HOME", drive.Home().string()}};
    ASSERT_TRUE(s.Start({BIN_DIR + "/tarvik"}, env, options)) << s.Error();
    ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();
    ASSERT_TRUE(s.WaitQuiet(100));
    // Row 1 holds the clock, which moves on meanwhile.
    std::vector<std::string> before;
    for (int row = 2; row <= 25; row++)
        before.push_back(s.RowText(row));

    s.Resize(79, 24);
    ASSERT_TRUE(s.WaitForText("Tarvik needs 80x22, have 79x24", STEP_MS))
        << s.Dump();
    ASSERT_TRUE(s.WaitQuiet(100));
    int notice_row = s.Find("Tarvik needs")->row;
    for (int row = 1; row <= 24; row++) {
        if (row == notice_row) continue;
        EXPECT_EQ(s.RowText(row).find_first_not_of(' '), std::string::npos)
            << "row " << row << "\n"
            << s.Dump();
    }

    ASSERT_TRUE(s.Send("1"));
    ASSERT_TRUE(s.SendMouse(MouseButton::Left, GROUP_LETTER, FIRST_ROW + 2,
                            MouseAction::Press));
    ASSERT_TRUE(s.SendMouse(MouseButton::Left, GROUP_LETTER, FIRST_ROW + 2,
                            MouseAction::Release));
    ASSERT_TRUE(s.Send("b"));
    ASSERT_TRUE(s.Send("\033[200~c\033[201~"));
    s.WaitQuiet(300);
    EXPECT_TRUE(s.Running()) << s.Dump();
    EXPECT_FALSE(fs::exists(drive.Folder() / "z.bat"));

    s.Resize(80, 25);
    ASSERT_TRUE(s.WaitForText(STATUS_LINE, STEP_MS)) << s.Dump();
    ASSERT_TRUE(s.WaitQuiet(100));
    for (int row = 2; row <= 25; row++)
        EXPECT_EQ(s.RowText(row), before[row - 2]) << "row " << row << "\n"
                                                   << s.Dump();
    // Keys act again once the screen shows: F3 leaves.
    ASSERT_TRUE(s.Send(PtySession::KeyBytes("F3", s.Modes().app_cursor_keys)));
    auto status = s.WaitForExit(STEP_MS);
    ASSERT_TRUE(status.has_value()) << s.Dump();
    EXPECT_EQ(*status, 1);
}

namespace {

// The notice of a terminal too small for the picture: the words of every
// row that shows any, in order, one blank between.
std::string Notice(const PtySession &s) {
    std::string words;
    for (int row = 1; row <= s.Rows(); row++) {
        std::istringstream line(s.RowText(row));
        std::string word;
        while (line >> word)
            words += (words.empty() ? "" : " ") + word;
    }
    return words;
}

// Starts tarvik at 80 x 25 on the drive and waits for the main screen.
void StartTarvik(PtySession &s, InstalledDrive &drive) {
    PtyOptions options;
    options.cwd = drive.Folder().string();
    PtySession::Env env = {{"TARVIK_DRIVE_C", drive.Drive().string()},
                           {"HOME", drive.Home().string()}};
    ASSERT_TRUE(s.Start({BIN_DIR + "/tarvik"}, env, options)) << s.Error();
    ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();
    ASSERT_TRUE(s.WaitQuiet(100));
}

} // namespace

// However narrow the terminal, the notice is there whole, its words wrapped
// onto the rows it needs.
TEST(TerminalTooSmall, TheNoticeFitsTheTerminalsWidth) {
    InstalledDrive drive;
    ASSERT_NO_FATAL_FAILURE(MakeDrive(drive));
    PtySession s;
    ASSERT_NO_FATAL_FAILURE(StartTarvik(s, drive));
    for (int columns : {79, 20, 12}) {
        s.Resize(columns, 10);
        std::string want =
            "Tarvik needs 80x22, have " + std::to_string(columns) + "x10";
        EXPECT_TRUE(s.WaitFor(
            [&](const PtySession &t) { return Notice(t) == want; }, STEP_MS))
            << columns << " columns\n"
            << s.Dump();
    }
    s.Resize(80, 21);
    EXPECT_TRUE(s.WaitFor(
        [&](const PtySession &t) {
            return Notice(t) == "Tarvik needs 80x22, have 80x21";
        },
        STEP_MS))
        << s.Dump();
}

// F3 leaves a terminal too small for the picture as it leaves the main
// menu: the day's title, shown at this start, is saved, and the exit code
// is 1. With an edit password, which nobody can give on a screen they
// cannot see, the notice says to make the terminal larger first, and the
// menu stays; at its full size again F3 asks for the password.
TEST(TerminalTooSmall, F3LeavesAsAtTheMainMenu) {
    {
        InstalledDrive drive;
        ASSERT_NO_FATAL_FAILURE(MakeDrive(drive, Title::Keep));
        fs::path data = drive.Folder() / "tvdata.dat";
        std::string before = tarvik::test::Slurp(data);
        PtySession s;
        ASSERT_NO_FATAL_FAILURE(StartTarvik(s, drive));
        EXPECT_EQ(tarvik::test::Slurp(data), before) << "saved too soon";
        s.Resize(60, 20);
        ASSERT_TRUE(s.WaitForText("Tarvik needs 80x22", STEP_MS)) << s.Dump();
        ASSERT_TRUE(s.SendKey("F3"));
        EXPECT_EQ(s.WaitForExit(STEP_MS), std::optional<int>(1)) << s.Dump();
        EXPECT_EQ(s.UnrestoredModes(), "");
        // Lines 337 and 338 hold the day the title was last shown: today.
        std::string after = tarvik::test::Slurp(data);
        time_t now = time(nullptr);
        struct tm today;
        localtime_r(&now, &today);
        std::string day = "\r\n" + std::to_string(today.tm_mon + 1) + "\r\n" +
                          std::to_string(today.tm_mday) + "\r\n";
        size_t at = 0;
        for (int line = 0; line < 336; line++)
            at = after.find("\r\n", at) + 2;
        EXPECT_EQ(after.compare(at - 2, day.size(), day), 0)
            << "the title's day was not saved";
    }
    InstalledDrive drive;
    ASSERT_NO_FATAL_FAILURE(MakeDrive(drive));
    fs::path data = drive.Folder() / "tvdata.dat";
    std::string bytes = tarvik::test::Slurp(data);
    // Line 320 of the file holds the edit password: any text there, a hash
    // or not, guards F2 and F3.
    size_t at = 0;
    for (int line = 0; line < 319; line++)
        at = bytes.find("\r\n", at) + 2;
    ASSERT_EQ(bytes.compare(at, 2, "\r\n"), 0) << "the slot is not empty";
    bytes.insert(at, "guarded");
    std::ofstream(data, std::ios::binary) << bytes;
    PtySession s;
    ASSERT_NO_FATAL_FAILURE(StartTarvik(s, drive));
    s.Resize(60, 20);
    ASSERT_TRUE(s.WaitForText("Tarvik needs 80x22", STEP_MS)) << s.Dump();
    ASSERT_TRUE(s.SendKey("F3"));
    const std::string refused = "Tarvik needs 80x22, have 60x20. F3 asks for "
                                "the edit password: make the terminal larger "
                                "first.";
    EXPECT_TRUE(s.WaitFor(
        [&](const PtySession &t) { return Notice(t) == refused; }, STEP_MS))
        << s.Dump();
    s.WaitQuiet(300);
    EXPECT_TRUE(s.Running());
    s.Resize(80, 25);
    ASSERT_TRUE(s.WaitForText(STATUS_LINE, STEP_MS)) << s.Dump();
    ASSERT_TRUE(s.SendKey("F3"));
    EXPECT_TRUE(s.WaitForText("DOS is Password-Protected.", STEP_MS))
        << s.Dump();
    s.Kill(SIGTERM);
    EXPECT_EQ(s.WaitForExit(STEP_MS), std::optional<int>(1)) << s.Dump();
}

// On a terminal of 24, 23 or 22 rows a click lands on the cell it shows:
// on the status line, now its last row, on a menu letter above it, on the
// help menu, and on the calculator's keys, which the shorter terminals
// show higher up.
TEST(ShortTerminals, ClicksHitWhatTheyShow) {
    for (int rows : {24, 23, 22}) {
        SCOPED_TRACE(std::to_string(rows) + " rows");
        InstalledDrive drive;
        ASSERT_NO_FATAL_FAILURE(MakeDrive(drive));
        PtySession s;
        PtyOptions options;
        options.rows = rows;
        options.cwd = drive.Folder().string();
        PtySession::Env env = {{"TARVIK_DRIVE_C", drive.Drive().string()},
                               {"HOME", drive.Home().string()}};
        ASSERT_TRUE(s.Start({BIN_DIR + "/tarvik"}, env, options)) << s.Error();
        ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();
        auto click = [&](int col, int row) {
            ASSERT_TRUE(
                s.SendMouse(MouseButton::Left, col, row, MouseAction::Press));
            ASSERT_TRUE(
                s.SendMouse(MouseButton::Left, col, row, MouseAction::Release));
        };
        EXPECT_EQ(s.Find(STATUS_LINE)->row, rows);
        // <F1>Help, then the help menu's Quit entry.
        click(8, rows);
        // The menu's last entry: the whole menu has come.
        ASSERT_TRUE(s.WaitForText(" Quit ", STEP_MS)) << s.Dump();
        auto quit = s.Find(" Quit ");
        ASSERT_TRUE(quit.has_value()) << s.Dump();
        click(quit->col + 2, quit->row);
        ASSERT_TRUE(s.WaitFor(
            [](const PtySession &t) { return !t.Find(HELP_MENU); }, STEP_MS))
            << s.Dump();
        // The letter B: its menu's first item shows on the row above.
        auto b = s.Find("B  System");
        ASSERT_TRUE(b.has_value()) << s.Dump();
        click(GROUP_LETTER, b->row);
        ASSERT_TRUE(s.WaitFor(
            [&](const PtySession &t) {
                return Text(t, b->row - 1, ITEM_ALIAS, 14) == "System summary";
            },
            STEP_MS))
            << s.Dump();
        // <F4> Calculator, and its keys 2, *, 3 and =.
        click(60, rows);
        ASSERT_TRUE(s.WaitForText(CALCULATOR, STEP_MS)) << s.Dump();
        ASSERT_TRUE(s.WaitQuiet(100));
        auto digits = s.Find("1 2 3 4 5");
        ASSERT_TRUE(digits.has_value()) << s.Dump();
        // Picture row 6; below 24 rows the view leaves out the top rows.
        int top = digits->row;
        EXPECT_EQ(top, 6 - (24 - rows));
        const struct {
            int col, row;
            const char *display;
        } keys[] = {{45, top, "2.00"},
                    {46, top + 1, ""},
                    {47, top, "3.00"},
                    {52, top + 1, "6.00"}};
        for (const auto &key : keys) {
            click(key.col, key.row);
            ASSERT_TRUE(s.WaitFor(
                [&](const PtySession &t) {
                    return Text(t, top + 12, 44, 15) == key.display;
                },
                STEP_MS))
                << key.col << "," << key.row << "\n"
                << s.Dump();
        }
        // The pointer stands on the = key just clicked, which inverts its
        // bright white on light grey to black on black: the glyph still
        // shows.
        ASSERT_TRUE(s.WaitQuiet(100));
        ScreenCell equals = s.Cell(top + 1, 52);
        EXPECT_EQ(equals.ch, U'=') << s.Dump();
        EXPECT_NE(equals.fg_index, equals.bg_index) << s.Dump();
        // And it looks unlike the keys beside it, which the pointer is not
        // on.
        ScreenCell times = s.Cell(top + 1, 46);
        EXPECT_NE(
            std::make_tuple(equals.fg_index, equals.bg_index, equals.bold),
            std::make_tuple(times.fg_index, times.bg_index, times.bold))
            << s.Dump();
        // Esc closes the calculator, and <F3>Exit leaves.
        ASSERT_TRUE(s.SendKey("Esc"));
        ASSERT_TRUE(s.WaitFor(
            [](const PtySession &t) { return !t.Find(CALCULATOR); }, STEP_MS))
            << s.Dump();
        click(44, rows);
        auto status = s.WaitForExit(STEP_MS);
        ASSERT_TRUE(status.has_value()) << s.Dump();
        EXPECT_EQ(*status, 1);
    }
}

// Under TERM=xterm, whose entry has 8 colours and nothing in the
// environment says more, no glyph on any screen is drawn in its own
// background's colour: bright white on light grey (hot keys, the
// calculator's keys and totals) takes a foreground of its own, apart from
// the black of the labels beside it.
TEST(TerminalWithEightColours, NoGlyphOnAnyScreenVanishesIntoItsBackground) {
    InstalledDrive drive;
    PtySession s;
    WalkScreens(s, drive, "xterm", 25, [&](const ScreenStep &step) {
        for (int row = 1; row <= 25; row++)
            for (int col = 1; col <= 80; col++) {
                ScreenCell c = s.Cell(row, col);
                if (c.ch == U' ' || c.ch == 0) continue;
                EXPECT_FALSE(c.fg_index == c.bg_index && !c.reverse)
                    << "cell " << row << "," << col << " is "
                    << Describe(c.ch, c.fg_index, c.bg_index, c.bold,
                                c.reverse);
            }
        // The calculator's keys and frame, bright white on light grey, take
        // blue, without bold, which xterm draws as a light blue; its labels
        // stay black, without bold, which xterm draws as grey.
        if (std::string(step.name) != "calculator") return;
        ScreenCell equals = s.Cell(7, 52);
        EXPECT_EQ(equals.ch, U'=') << s.Dump();
        EXPECT_FALSE(equals.bold);
        int black = 0;
        for (int row = 1; row <= 25; row++)
            for (int col = 1; col <= 80; col++) {
                ScreenCell c = s.Cell(row, col);
                if (c.ch == U' ' || c.fg_index != 0 || c.bg_index != 7)
                    continue;
                black++;
                EXPECT_FALSE(c.bold) << "cell " << row << "," << col;
            }
        EXPECT_GT(black, 0) << s.Dump();
        EXPECT_EQ(equals.fg_index, 4);
    });
}
