// Pop-up hot-key menus on the scripted front end, with the entry tables of
// the setup menu, the colour menu and the help menu: hot keys in either
// case, Esc, Up and Down with wrap, keys that do nothing, F1 and the status
// line's help field, and the mouse with its shared click latch.
#include <gtest/gtest.h>

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/pc.h"
#include "platform/scripted/scripted_frontend.h"
#include "screen/screen.h"

namespace {

struct Menu {
    const char *name;
    uint8_t top, left;
    int16_t width;
    const char *hotkeys;
    std::vector<MenuEntry> entries;
};

const Menu SETUP = {"setup",
                    2,
                    1,
                    17,
                    "ICSPEMQ",
                    {{6, " Menu Items      "},
                     {1, " Colors          "},
                     {1, " Screen Speed    "},
                     {5, " Set Password    "},
                     {1, " Edit Protection "},
                     {1, " Move Item       "},
                     {1, " Quit            "}}};

const Menu COLOUR = {"colour",
                     2,
                     35,
                     24,
                     "GTDCaHMenuBLiSQ",
                     {{1, " General Background     "},
                      {1, " Title                  "},
                      {1, " Date                   "},
                      {1, " Calendar Background    "},
                      {2, " Calendar Foreground    "},
                      {1, " Hotkey                 "},
                      {1, " Menu Background        "},
                      {2, " Menu Foreground        "},
                      {3, " Menu Bar Background    "},
                      {4, " Menu Bar Foreground    "},
                      {6, " Menu Border            "},
                      {8, " Status Line Background "},
                      {9, " Status Line Foreground "},
                      {1, " Save to Disk           "},
                      {1, " Quit                   "}}};

const Menu HELP = {"help",
                   10,
                   23,
                   25,
                   "PEdQ",
                   {{1, " Program Use             "},
                    {1, " Editing (General info)  "},
                    {2, " Editing (Detailed info) "},
                    {1, " Quit                    "}}};

const Menu ONE_ENTRY = {"one entry", 5, 5, 8, "q", {{1, " Quit   "}}};

constexpr uint8_t ENTRY = 0x70;     // black on light grey
constexpr uint8_t LIGHT = 0x7F;     // bright white on light grey
constexpr uint8_t HIGHLIGHT = 0x0F; // bright white on black

// The body's exit code: the menu's answer, plus LOWERED when the hot-key
// string came back in lower case.
constexpr int LOWERED = 100;

const ScriptStep ENTER = Bytes("\r");
const ScriptStep ESC = Bytes("\x1b");
const ScriptStep UP = Bytes("\x1b[A");
const ScriptStep DOWN = Bytes("\x1b[B");
const ScriptStep F1 = Bytes("\x1bOP");

// Runs the menu with entry selected highlighted at the start.
ScenarioResult RunMenu(const Menu &menu, int16_t selected,
                       std::vector<ScriptStep> script) {
    script.insert(script.begin(), WaitMs(10));
    ScenarioOptions options;
    options.timeout_s = 10;
    return RunScenario(options, script, [&] {
        FillBlankRun();
        InitVideo();
        ClearScreen();
        char hotkeys[32];
        strcpy(hotkeys, menu.hotkeys);
        int16_t answer =
            PopupMenu(menu.top, menu.left, menu.entries.data(), selected,
                      int16_t(menu.entries.size()), menu.width, hotkeys);
        std::string lowered = menu.hotkeys;
        for (char &c : lowered)
            c = char(tolower(c));
        DosExit(answer + (lowered == hotkeys ? LOWERED : 0));
    });
}

// The entry drawn highlighted, or -1 when none is (or more than one).
int Highlighted(const ScenarioResult &r, const Menu &menu) {
    int found = -1;
    for (size_t i = 0; i < menu.entries.size(); ++i) {
        if (r.Attr(menu.top + 1 + int(i), menu.left + 2) != HIGHLIGHT) continue;
        if (found >= 0) return -1;
        found = int(i);
    }
    return found;
}

// The middle of an entry's row, where a click lands.
int EntryColumn(const Menu &menu) {
    return menu.left + 1 + menu.width / 2;
}
int EntryRow(const Menu &menu, int entry) {
    return menu.top + 1 + entry;
}

} // namespace

TEST(PopupMenu, DrawsTheFrameTheEntriesAndTheHotKeyLetters) {
    ScenarioResult r = RunMenu(COLOUR, 7, {});
    ASSERT_TRUE(r.exhausted) << r.Screen();
    // Frame rows 2 to 18, columns 35 to 60.
    EXPECT_EQ(r.Char(2, 35), 0xDA);
    EXPECT_EQ(r.Char(2, 60), 0xBF);
    EXPECT_EQ(r.Char(18, 35), 0xC0);
    EXPECT_EQ(r.Char(18, 60), 0xD9);
    EXPECT_EQ(r.RowText(3).substr(35, 24), " General Background     ");
    EXPECT_EQ(r.RowText(17).substr(35, 24), " Quit                   ");
    // Plain entry: text in the entry colours, its hot key in the light ones.
    EXPECT_EQ(r.Attr(7, 36), ENTRY); // Calendar Foreground, 'C'
    EXPECT_EQ(r.Attr(7, 38), LIGHT); // its 'a'
    EXPECT_EQ(r.Char(7, 38), 'a');
    EXPECT_EQ(r.Attr(13, 42), LIGHT); // Menu Border, 'B'
    // The highlighted entry, hot key included, all in the highlight colours.
    for (int column = 36; column <= 59; ++column)
        EXPECT_EQ(r.Attr(10, column), HIGHLIGHT) << column;
    EXPECT_EQ(Highlighted(r, COLOUR), 7);
}

TEST(PopupMenu, TheMousePointerStartsOnTheMiddleOfTheHighlightedEntry) {
    ScenarioOptions options;
    ScenarioResult r = RunScenario(options, {WaitMs(10), ENTER}, [] {
        FillBlankRun();
        InitVideo();
        char hotkeys[] = "ICSPEMQ";
        PopupMenu(SETUP.top, SETUP.left, SETUP.entries.data(), 3, 7,
                  SETUP.width, hotkeys);
        int16_t x, y, buttons;
        MouseDriverRead(&x, &y, &buttons);
        char where[32];
        snprintf(where, sizeof where, "column %d row %d", x / 8 + 1, y / 8 + 1);
        DosStandardOutput(where);
        DosExit(0);
    });
    // Column 1 + 1 + 17 / 2, row 2 + 1 + 3.
    EXPECT_EQ(r.standard_output, "column 10 row 6");
}

TEST(PopupMenu, HotKeysInEitherCaseAnswerTheirEntryAndEscAnswersQuit) {
    struct Case {
        const Menu *menu;
        const char *typed;
        int answer;
    } cases[] = {
        {&COLOUR, "e", 7},  {&COLOUR, "E", 7},   {&COLOUR, "a", 4},
        {&COLOUR, "n", 8},  {&COLOUR, "u", 9},   {&COLOUR, "i", 12},
        {&COLOUR, "L", 11}, {&COLOUR, "q", 14},  {&COLOUR, "\x1b", 14},
        {&SETUP, "i", 0},   {&SETUP, "C", 1},    {&SETUP, "s", 2},
        {&SETUP, "P", 3},   {&SETUP, "e", 4},    {&SETUP, "M", 5},
        {&SETUP, "Q", 6},   {&SETUP, "\x1b", 6}, {&HELP, "p", 0},
        {&HELP, "P", 0},    {&HELP, "e", 1},     {&HELP, "d", 2},
        {&HELP, "D", 2},    {&HELP, "q", 3},     {&HELP, "\x1b", 3},
    };
    for (const Case &c : cases) {
        ScenarioResult r = RunMenu(*c.menu, 0, {Bytes(c.typed)});
        EXPECT_EQ(r.exit_code, LOWERED + c.answer)
            << c.menu->name << " menu, key " << int(c.typed[0]) << "\n"
            << r.Screen();
        // Answered at once: the highlight never left entry 0.
        EXPECT_EQ(Highlighted(r, *c.menu), 0) << c.menu->name << " " << c.typed;
    }
}

// The highlight is marked for the hidden cursor wherever it moves.
TEST(PopupMenu, UpAndDownMoveTheHighlightAndWrapAtBothEnds) {
    struct Case {
        const Menu *menu;
        int16_t selected;
        std::vector<ScriptStep> keys;
        int highlighted;
    } cases[] = {
        {&SETUP, 0, {UP}, 6},
        {&SETUP, 6, {DOWN}, 0},
        {&SETUP, 2, {DOWN, DOWN, UP}, 3},
        {&COLOUR, 14, {DOWN, DOWN}, 1},
        {&ONE_ENTRY, 0, {UP}, 0},
        {&ONE_ENTRY, 0, {DOWN, DOWN}, 0},
    };
    for (const Case &c : cases) {
        ScenarioResult moved = RunMenu(*c.menu, c.selected, c.keys);
        ASSERT_TRUE(moved.exhausted) << c.menu->name;
        EXPECT_EQ(Highlighted(moved, *c.menu), c.highlighted)
            << c.menu->name << " from " << c.selected << "\n"
            << moved.Screen();
        // The hidden cursor's place: the highlighted entry's first letter.
        EXPECT_EQ(moved.highlight_row, EntryRow(*c.menu, c.highlighted))
            << c.menu->name << " from " << c.selected;
        EXPECT_EQ(moved.highlight_column, c.menu->left + 2) << c.menu->name;
        std::vector<ScriptStep> then_enter = c.keys;
        then_enter.push_back(ENTER);
        EXPECT_EQ(RunMenu(*c.menu, c.selected, then_enter).exit_code,
                  LOWERED + c.highlighted)
            << c.menu->name << " from " << c.selected;
    }
}

TEST(PopupMenu, KeysOutsideTheHotKeysAndOtherExtendedKeysDoNothing) {
    // Digits, a letter that is no hot key, PgUp, PgDn, Home, End, Left,
    // Right, F2, Shift+Tab and Alt+X: none answers or moves the highlight.
    std::vector<ScriptStep> keys = {
        Bytes("5"),       Bytes("0"),      Bytes("z"),      Bytes("\x1b[5~"),
        Bytes("\x1b[6~"), Bytes("\x1b[H"), Bytes("\x1b[F"), Bytes("\x1b[D"),
        Bytes("\x1b[C"),  Bytes("\x1bOQ"), Bytes("\x1b[Z"), Bytes("\x1bx")};
    ScenarioResult idle = RunMenu(SETUP, 2, keys);
    EXPECT_TRUE(idle.exhausted) << idle.Screen();
    EXPECT_EQ(Highlighted(idle, SETUP), 2);
    keys.push_back(ENTER);
    EXPECT_EQ(RunMenu(SETUP, 2, keys).exit_code, LOWERED + 2);
}

TEST(PopupMenu, HelpIsTheHighlightedEntryPlusNinety) {
    EXPECT_EQ(RunMenu(SETUP, 3, {F1}).exit_code, LOWERED + 93);
    EXPECT_EQ(RunMenu(HELP, 0, {DOWN, F1}).exit_code, LOWERED + 91);
    // The status line's " <F1>Help ", row 25, columns 5 to 14.
    EXPECT_EQ(RunMenu(SETUP, 3, Click(5, 25)).exit_code, LOWERED + 93);
    EXPECT_EQ(RunMenu(COLOUR, 12, Click(14, 25)).exit_code, LOWERED + 102);
    for (int column : {4, 15}) {
        ScenarioResult r = RunMenu(SETUP, 3, Click(column, 25));
        EXPECT_TRUE(r.exhausted) << "column " << column;
    }
}

TEST(PopupMenu, PressHighlightsAndReleaseChoosesTheEntryUnderThePointer) {
    const Menu &m = SETUP;
    int column = EntryColumn(m);
    // A press alone highlights the entry and chooses nothing.
    ScenarioResult pressed =
        RunMenu(m, 0,
                {MouseAt(column, EntryRow(m, 4)),
                 MouseAt(column, EntryRow(m, 4), 1, true)});
    EXPECT_TRUE(pressed.exhausted);
    EXPECT_EQ(Highlighted(pressed, m), 4) << pressed.Screen();

    EXPECT_EQ(RunMenu(m, 0, Click(column, EntryRow(m, 4))).exit_code,
              LOWERED + 4);
    // Pressed on entry 1, dragged to entry 5 and released there.
    EXPECT_EQ(RunMenu(m, 0,
                      {MouseAt(column, EntryRow(m, 1)),
                       MouseAt(column, EntryRow(m, 1), 1, true),
                       MouseAt(column, EntryRow(m, 5), 1),
                       MouseAt(column, EntryRow(m, 5), 0, true)})
                  .exit_code,
              LOWERED + 5);
    // The entries end at the frame: its right edge (column 19) is no entry.
    ScenarioResult edge = RunMenu(m, 0, Click(19, EntryRow(m, 2)));
    EXPECT_TRUE(edge.exhausted);
    EXPECT_EQ(Highlighted(edge, m), 0);
}

TEST(PopupMenu, AReleaseOutsideTheMenuEndsThePress) {
    const Menu &m = COLOUR;
    int column = EntryColumn(m);
    const std::vector<ScriptStep> released_outside = {
        MouseAt(column, EntryRow(m, 2)),
        MouseAt(column, EntryRow(m, 2), 1, true), MouseAt(70, 22, 1),
        MouseAt(70, 22, 0, true)};
    // Afterwards the pointer only passes over an entry and the help field:
    // nothing is chosen, and the highlight stays where the press left it.
    std::vector<ScriptStep> passing = released_outside;
    passing.push_back(MouseAt(column, EntryRow(m, 9)));
    passing.push_back(MouseAt(8, 25));
    ScenarioResult r = RunMenu(m, 0, passing);
    EXPECT_TRUE(r.exhausted) << "exit code " << r.exit_code;
    EXPECT_EQ(Highlighted(r, m), 2);
    // A new click still chooses.
    std::vector<ScriptStep> again = passing;
    for (const ScriptStep &step : Click(column, EntryRow(m, 9)))
        again.push_back(step);
    EXPECT_EQ(RunMenu(m, 0, again).exit_code, LOWERED + 9);
}

TEST(PopupMenu, APasteChoosesNothing) {
    // "m" and "q" are hot keys of the setup menu, the line end is Enter.
    ScenarioResult r = RunMenu(SETUP, 2, {Bytes("\x1b[200~mq\r\x1b[201~")});
    EXPECT_TRUE(r.exhausted) << "exit code " << r.exit_code;
    EXPECT_EQ(Highlighted(r, SETUP), 2);
}

TEST(PopupMenu, EntriesAndTheHelpFieldShareTheLatch) {
    const Menu &m = SETUP;
    int column = EntryColumn(m);
    // Pressed on entry 5 (which highlights it), released on the help field.
    EXPECT_EQ(RunMenu(m, 0,
                      {MouseAt(column, EntryRow(m, 5)),
                       MouseAt(column, EntryRow(m, 5), 1, true),
                       MouseAt(8, 25, 1), MouseAt(8, 25, 0, true)})
                  .exit_code,
              LOWERED + 95);
    // Pressed on the help field, released on entry 2.
    EXPECT_EQ(RunMenu(m, 0,
                      {MouseAt(8, 25), MouseAt(8, 25, 1, true),
                       MouseAt(column, EntryRow(m, 2), 1),
                       MouseAt(column, EntryRow(m, 2), 0, true)})
                  .exit_code,
              LOWERED + 2);
}

TEST(PopupMenu, ARightButtonClickDoesNothing) {
    const Menu &m = HELP;
    int column = EntryColumn(m);
    std::vector<ScriptStep> right = {MouseAt(column, EntryRow(m, 2)),
                                     MouseAt(column, EntryRow(m, 2), 2, true),
                                     MouseAt(column, EntryRow(m, 2), 0, true),
                                     MouseAt(8, 25, 2, true),
                                     MouseAt(8, 25, 0, true)};
    ScenarioResult r = RunMenu(m, 1, right);
    EXPECT_TRUE(r.exhausted);
    EXPECT_EQ(Highlighted(r, m), 1) << r.Screen();
}
