// The main menu loop on the scripted front end: the searches over empty
// items, the two-row redraw, mouse targets, the function keys, the running
// clock and the screen blanker.
#include <gtest/gtest.h>

#include <string.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/menu_database.h"
#include "mainmenu/mainmenu.h"
#include "platform/pc.h"
#include "platform/scripted/scripted_frontend.h"
#include "screen/screen.h"
#include "tests/scenario/main_screen_fixture.h"

namespace {

using scenario_test::Aliases;
using scenario_test::Page0;
using scenario_test::StartUp;
using scenario_test::Steps;

const ScriptStep ENTER = Bytes("\r");
const ScriptStep ESC = Bytes("\x1b");
const ScriptStep UP = Bytes("\x1b[A");
const ScriptStep DOWN = Bytes("\x1b[B");
const ScriptStep F1 = Bytes("\x1bOP");
const ScriptStep F2 = Bytes("\x1bOQ");
const ScriptStep F3 = Bytes("\x1bOR");
const ScriptStep F4 = Bytes("\x1bOS");

// The loop returns item i as exit code CHOSEN + i.
constexpr int CHOSEN = 100;
constexpr int HELP_EXIT = 71;
constexpr int SETUP_EXIT = 72;

// The attributes the fixture's colours give.
constexpr uint8_t PLAIN = 0x70; // Menu Foreground on Menu Background
constexpr uint8_t BAR = 0x4F;   // Menu Bar colours

const Aliases C4_E2 = {{24, "Compiler"}, {42, "Editor"}};

// Runs the menu over the aliases and script; the chosen item comes back as
// CHOSEN + its index.
ScenarioResult RunMenu(const Aliases &aliases, std::vector<ScriptStep> script,
                       void (*before_loop)() = nullptr,
                       bool still_clock = false) {
    ScenarioOptions options;
    options.timeout_s = 10;
    options.still_clock = still_clock;
    script.insert(script.begin(), WaitMs(10));
    return RunScenario(options, script, [&] {
        StartUp({.aliases = aliases});
        if (before_loop) before_loop();
        MainMenuLoop();
        DosExit(CHOSEN + selected_index);
    });
}

// Whether the whole screen is black blanks, as the blanker leaves it.
bool Blank(const ScenarioResult &r) {
    for (int row = 1; row <= 25; row++)
        for (int column = 1; column <= 80; column++)
            if (r.Char(row, column) != ' ' || r.Attr(row, column) >> 4 != 0)
                return false;
    return true;
}

struct MenuCase {
    const char *name;
    Aliases aliases;
    std::vector<ScriptStep> script;
    int exit_code;
};

TEST(MainMenuLoop, KeysAndClicksChooseTheDocumentedItem) {
    const Aliases A3_J5 = {{3, "Three"}, {95, "Ninety-five"}};
    const MenuCase cases[] = {
        {"c selects C4", C4_E2, Steps({Type("c"), {ENTER}}), CHOSEN + 24},
        {"upper-case C too", C4_E2, Steps({Type("C"), {ENTER}}), CHOSEN + 24},
        {"d hands over to E2", C4_E2, Steps({Type("d"), {ENTER}}), CHOSEN + 42},
        {"Down from E2 wraps to C4", C4_E2, Steps({Type("d"), {DOWN, ENTER}}),
         CHOSEN + 24},
        {"Up from C4 finds nothing", C4_E2, Steps({Type("c"), {UP, ENTER}}),
         CHOSEN + 24},
        {"Up from E2 goes back to C4", C4_E2, Steps({Type("d"), {UP, ENTER}}),
         CHOSEN + 24},
        {"Up never wraps from A", A3_J5, Steps({Type("a"), {UP, ENTER}}),
         CHOSEN + 3},
        {"Up reaches A0",
         {{0, "Zero"}, {1, "One"}},
         {DOWN, UP, ENTER},
         CHOSEN + 0},
        {"Down wraps from J to A", A3_J5, Steps({Type("j"), {DOWN, ENTER}}),
         CHOSEN + 3},
        {"Enter at start returns empty A0", A3_J5, {ENTER}, CHOSEN + 0},
        {"digit of an empty item returns it", C4_E2, Steps({Type("d7")}),
         CHOSEN + 47},
        {"other keys do nothing", C4_E2, Steps({Type("kZ~"), {ENTER}}),
         CHOSEN + 0},
        {"click on group D acts like d", C4_E2, Steps({Click(26, 16), {ENTER}}),
         CHOSEN + 42},
        {"click on item 5 at column 67 returns it", C4_E2,
         Steps({Click(67, 18)}), CHOSEN + 5},
        {"click at column 70 of an item row does nothing", C4_E2,
         Steps({Click(70, 18), {ENTER}}), CHOSEN + 0},
        {"press on Help, release on Exit is F3",
         C4_E2,
         {MouseAt(8, 25), MouseAt(8, 25, 1, true), MouseAt(44, 25, 1),
          MouseAt(44, 25, 0, true)},
         1},
        {"press on Exit, release on Help is F1",
         C4_E2,
         {MouseAt(44, 25), MouseAt(44, 25, 1, true), MouseAt(8, 25, 1),
          MouseAt(8, 25, 0, true)},
         HELP_EXIT},
    };
    for (const MenuCase &c : cases) {
        ScenarioResult r = RunMenu(c.aliases, c.script, [] {
            help_menu_screen = [] { DosExit(HELP_EXIT); };
        });
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name << "\n" << r.Screen();
    }
}

// Every mouse target of the main screen, clicked on each of its edges and
// one cell beyond each edge. Each group holds item 5, and the selection
// stands on C5 when the click comes, so that every outcome tells itself
// apart: a group row selects that group's item 5 (chosen by the Enter that
// follows), an item row chooses that item of group C at once, a label runs
// its service, and a click that hits nothing leaves C5 for the Enter.
TEST(MainMenuLoop, EveryTargetTakesClicksUpToItsEdgesAndNoFurther) {
    constexpr int CALCULATOR_EXIT = 73;
    constexpr int NOTHING = CHOSEN + 25; // C5, still selected
    Aliases fives;
    for (int g = 0; g < GROUP_COUNT; g++)
        fives.push_back({g * 10 + 5, "Five"});
    struct Target {
        const char *name;
        int top, bottom, left, right;
        int first, last; // the outcome at the top and bottom rows
    };
    const Target targets[] = {
        {"group rows", 13, 22, 8, 26, CHOSEN + 5, CHOSEN + 95},
        {"item rows", 13, 22, 31, 67, CHOSEN + 20, CHOSEN + 29},
        {"<F1>Help", 25, 25, 5, 14, HELP_EXIT, HELP_EXIT},
        {"<F2>Edit", 25, 25, 22, 31, SETUP_EXIT, SETUP_EXIT},
        {"<F3>Exit", 25, 25, 40, 49, 1, 1},
        {"<F4> Calculator", 25, 25, 58, 75, CALCULATOR_EXIT, CALCULATOR_EXIT},
    };
    struct Case {
        std::string where;
        int column, row, exit_code;
    };
    std::vector<Case> clicks;
    for (const Target &t : targets) {
        for (int row : {t.top, t.bottom}) {
            int inside = row == t.top ? t.first : t.last;
            std::string at = std::string(t.name) + ", row " +
                             std::to_string(row) + ", column ";
            clicks.push_back(
                {at + std::to_string(t.left), t.left, row, inside});
            clicks.push_back(
                {at + std::to_string(t.right), t.right, row, inside});
            clicks.push_back(
                {at + std::to_string(t.left - 1), t.left - 1, row, NOTHING});
            clicks.push_back(
                {at + std::to_string(t.right + 1), t.right + 1, row, NOTHING});
        }
        // Above the top row and below the bottom row (row 25 is the last).
        for (int row : {t.top - 1, t.bottom + 1}) {
            if (row > 25) continue;
            for (int column : {t.left, t.right})
                clicks.push_back({std::string(t.name) + ", row " +
                                      std::to_string(row) + ", column " +
                                      std::to_string(column),
                                  column, row, NOTHING});
        }
    }
    for (const Case &c : clicks) {
        ScenarioResult r = RunMenu(
            fives, Steps({Type("c"), Click(c.column, c.row), {ENTER}}), [] {
                help_menu_screen = [] { DosExit(HELP_EXIT); };
                setup_menu_screen = [] { DosExit(SETUP_EXIT); };
                calculator_screen = [] { DosExit(CALCULATOR_EXIT); };
            });
        EXPECT_EQ(r.exit_code, c.exit_code) << c.where << "\n" << r.Screen();
    }
}

TEST(MainMenuLoop, AnEmptyDatabaseNeverHangs) {
    const MenuCase cases[] = {
        // The search gives up on item 0 of the group after the chosen one.
        {"c", {}, Steps({Type("c"), {ENTER}}), CHOSEN + 30},
        {"j", {}, Steps({Type("j"), {ENTER}}), CHOSEN + 0},
        {"Down", {}, {DOWN, ENTER}, CHOSEN + 10},
        {"Up", {}, {UP, ENTER}, CHOSEN + 0},
    };
    for (const MenuCase &c : cases) {
        ScenarioResult r = RunMenu(c.aliases, c.script);
        EXPECT_EQ(r.signal, 0) << c.name;
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
    }
}

TEST(MainMenuLoop, AnEmptyGroupShowsTheGroupOfTheItemFound) {
    ScenarioResult r = RunMenu(C4_E2, Steps({Type("d"), {ENTER}}));
    ASSERT_EQ(r.exit_code, CHOSEN + 42);
    EXPECT_EQ(r.Attr(17, 12), BAR) << "group E highlighted";
    EXPECT_EQ(r.Attr(16, 12), PLAIN);
    EXPECT_EQ(r.RowText(15).substr(32, 7), " Editor");
    EXPECT_EQ(r.Attr(15, 34), BAR);
    EXPECT_EQ(r.Attr(13, 34), PLAIN);
}

// Marks every row of both lists with '#' after the main screen is drawn and
// keeps a copy of page 0 on page 1, so that the parent sees which rows the
// loop redrew: a redrawn row has lost its mark.
constexpr int GROUP_MARK_COLUMN = 20;
constexpr int ITEM_MARK_COLUMN = 60;

void MarkListRows() {
    for (int row = 13; row <= 22; row++) {
        PokeByte(COLOUR_SEGMENT, CellOffset(uint8_t(row), GROUP_MARK_COLUMN),
                 '#');
        PokeByte(COLOUR_SEGMENT, CellOffset(uint8_t(row), ITEM_MARK_COLUMN),
                 '#');
    }
    memcpy(FarPointer(COLOUR_SEGMENT, PAGE1_OFFSET),
           FarPointer(COLOUR_SEGMENT, 0), SCREEN_CELLS * 2);
}

// The rows in which page 0 differs from the copy on page 1.
std::set<int> RowsChanged(const ScenarioResult &r) {
    std::set<int> rows;
    for (int row = 1; row <= 25; row++)
        for (int column = 1; column <= 80; column++)
            if (r.Char(row, column, 0) != r.Char(row, column, 1) ||
                r.Attr(row, column, 0) != r.Attr(row, column, 1))
                rows.insert(row);
    return rows;
}

TEST(MainMenuLoop, UpAndDownWithinAGroupRedrawOnlyTheTwoRows) {
    const Aliases a1_a2_a5 = {{1, "One"}, {2, "Two"}, {5, "Five"}};
    struct {
        std::vector<ScriptStep> script;
        std::set<int> redrawn;
        int chosen;
    } cases[] = {
        {{DOWN, ENTER}, {13, 14}, 1},
        {{DOWN, DOWN, DOWN, UP, ENTER}, {13, 14, 15, 18}, 2},
    };
    for (const auto &c : cases) {
        ScenarioResult r = RunMenu(a1_a2_a5, c.script, MarkListRows);
        ASSERT_EQ(r.exit_code, CHOSEN + c.chosen);
        EXPECT_EQ(RowsChanged(r), c.redrawn) << r.Screen();
        for (int row = 13; row <= 22; row++) {
            EXPECT_EQ(r.Char(row, GROUP_MARK_COLUMN), '#') << row;
            bool redrawn = c.redrawn.count(row) != 0;
            EXPECT_EQ(r.Char(row, ITEM_MARK_COLUMN) == '#', !redrawn) << row;
        }
        EXPECT_EQ(r.Attr(13 + c.chosen, 34), BAR);
        EXPECT_EQ(r.Attr(13, 34), PLAIN);
    }
}

TEST(MainMenuLoop, DownAcrossGroupsRedrawsBothLists) {
    ScenarioResult r =
        RunMenu(C4_E2, Steps({Type("d"), {DOWN, ENTER}}), MarkListRows);
    ASSERT_EQ(r.exit_code, CHOSEN + 24);
    for (int row = 13; row <= 22; row++) {
        EXPECT_NE(r.Char(row, GROUP_MARK_COLUMN), '#') << row;
        EXPECT_NE(r.Char(row, ITEM_MARK_COLUMN), '#') << row;
    }
    EXPECT_EQ(r.Attr(15, 12), BAR) << "group C";
    EXPECT_EQ(r.RowText(17).substr(32, 9), " Compiler");
    EXPECT_EQ(r.Attr(17, 34), BAR);
}

TEST(MainMenuLoop, UpWithNothingAboveLeavesTheScreenAsItWas) {
    ScenarioResult before = RunMenu(C4_E2, Steps({Type("c"), {ENTER}}));
    ScenarioResult after = RunMenu(C4_E2, Steps({Type("c"), {UP, ENTER}}));
    ASSERT_EQ(after.exit_code, CHOSEN + 24);
    EXPECT_TRUE(Page0(after) == Page0(before)) << after.Screen();
    EXPECT_EQ(after.Attr(17, 34), BAR);
}

TEST(MainMenuLoop, FunctionKeysWithoutAnEditPassword) {
    const MenuCase cases[] = {
        {"F1 opens help", C4_E2, {F1}, HELP_EXIT},
        {"F2 opens setup at once", C4_E2, {F2}, SETUP_EXIT},
        {"F3 leaves with code 1", C4_E2, {F3}, 1},
        {"Exit label click", C4_E2, Click(45, 25), 1},
        {"Edit label click", C4_E2, Click(31, 25), SETUP_EXIT},
    };
    for (const MenuCase &c : cases) {
        ScenarioResult r = RunMenu(c.aliases, c.script, [] {
            help_menu_screen = [] { DosExit(HELP_EXIT); };
            setup_menu_screen = [] { DosExit(SETUP_EXIT); };
        });
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
    }
}

TEST(MainMenuLoop, TheCalculatorRunsOverASavedScreen) {
    ScenarioResult plain = RunMenu(C4_E2, {ENTER});
    ScenarioResult r = RunMenu(C4_E2, {F4, ENTER}, [] {
        calculator_screen = [] {
            colour.general_background = 5;
            ClearScreen();
            PrintAt(5, 5, 15, 5, "calculator");
            colour.general_background = 1;
        };
    });
    ASSERT_EQ(r.exit_code, CHOSEN + 0);
    EXPECT_TRUE(Page0(r) == Page0(plain)) << r.Screen();
}

void SetEditPassword() {
    if (StorePassword(SLOT_EDIT_PASSWORD, "ok") != 0) DosExit(99);
    help_menu_screen = [] { DosExit(HELP_EXIT); };
    setup_menu_screen = [] { DosExit(SETUP_EXIT); };
}

TEST(MainMenuLoop, TheEditPasswordGuardsSetupAndLeaving) {
    const MenuCase cases[] = {
        {"F3, right password", C4_E2, Steps({{F3}, Type("ok"), {ENTER}}), 1},
        {"F3, wrong password", C4_E2,
         Steps({{F3}, Type("no"), {ENTER}, Type("c"), {ENTER}}), CHOSEN + 24},
        {"F3, Esc", C4_E2, {F3, ESC, ENTER}, CHOSEN + 0},
        {"F2, right password", C4_E2, Steps({{F2}, Type("ok"), {ENTER}}),
         SETUP_EXIT},
        {"F2, wrong password", C4_E2,
         Steps({{F2}, Type("ok!"), {ENTER}, {ENTER}}), CHOSEN + 0},
    };
    for (const MenuCase &c : cases) {
        ScenarioResult r = RunMenu(c.aliases, c.script, SetEditPassword);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name << "\n" << r.Screen();
    }
}

TEST(MainMenuLoop, AWrongEditPasswordPutsTheScreenBack) {
    ScenarioResult plain = RunMenu(C4_E2, {ENTER}, SetEditPassword);
    ScenarioResult r =
        RunMenu(C4_E2, Steps({{F3}, Type("x"), {ENTER, F2, ESC, ENTER}}),
                SetEditPassword);
    ASSERT_EQ(r.exit_code, CHOSEN + 0);
    EXPECT_TRUE(Page0(r) == Page0(plain)) << r.Screen();
}

TEST(MainMenuLoop, PasswordBoxesSayWhyTheyAsk) {
    // The script ends while the prompt waits, so the boxes are on show.
    ScenarioResult exit_box = RunMenu(C4_E2, {F3}, SetEditPassword);
    ASSERT_TRUE(exit_box.exhausted);
    EXPECT_EQ(exit_box.RowText(4).substr(1, 28),
              "  DOS is Password-Protected.");
    EXPECT_EQ(exit_box.RowText(5).substr(1, 28),
              "  Enter password to proceed.");
    EXPECT_EQ(exit_box.Attr(4, 2), 0x34);  // message foreground on cyan
    EXPECT_EQ(exit_box.Char(2, 43), 0xBF); // inner width 41
    EXPECT_EQ(exit_box.Char(8, 1), 0xC0);  // last inner row 7
    EXPECT_EQ(exit_box.RowText(16).substr(20, 20), " Password : ________");

    ScenarioResult edit_box = RunMenu(C4_E2, {F2}, SetEditPassword);
    ASSERT_TRUE(edit_box.exhausted);
    EXPECT_EQ(edit_box.RowText(4).substr(1, 34),
              " Password is Required for Editing.");
    EXPECT_EQ(edit_box.Attr(4, 2), 0x74);  // light grey on every display
    EXPECT_EQ(edit_box.Char(7, 1), 0xC0);  // last inner row 6
    EXPECT_EQ(edit_box.Char(2, 40), 0xBF); // inner width 38
}

TEST(MainMenuLoop, TheClockLineFollowsEverySecond) {
    ScenarioOptions options;
    options.clock = {2026, 1, 31, 23, 59, 58};
    ScenarioResult r = RunScenario(options, {WaitMs(2500)}, [] {
        StartUp({.aliases = C4_E2});
        MainMenuLoop();
    });
    ASSERT_TRUE(r.exhausted);
    // The date line follows at once, blanks where the longer date stood;
    // the calendar stays as drawn, today still marked on the 31st.
    EXPECT_EQ(r.RowText(1).substr(47, 11), "1 Feb 2026 ");
    EXPECT_EQ(r.RowText(1).substr(66, 8), "00:00:00");
    EXPECT_EQ(r.RowText(8).substr(70, 4), "  31");
    EXPECT_EQ(r.Attr(8, 72), 0x07);
}

// A still clock (TARVIK_CLOCK=off) keeps the date and time as the screen
// drew them; a change of the screen draws them again, a key that changes
// nothing does not.
TEST(MainMenuLoop, AStillClockIsDrawnAgainOnlyWhenTheScreenChanges) {
    const struct {
        const char *name;
        bool still;
        std::vector<ScriptStep> script;
        const char *time;
    } cases[] = {
        {"running", false, {WaitMs(5000)}, "10:00:05"},
        {"still", true, {WaitMs(5000)}, "10:00:00"},
        {"still, then Down",
         true,
         {WaitMs(5000), DOWN, WaitMs(10)},
         "10:00:05"},
        {"still, then a group", true, Steps({{WaitMs(5000)}, Type("e")}),
         "10:00:05"},
        {"still, then a key that does nothing", true,
         Steps({{WaitMs(5000)}, Type("x")}), "10:00:00"},
    };
    for (const auto &c : cases) {
        ScenarioResult r = RunMenu(C4_E2, c.script, nullptr, c.still);
        ASSERT_TRUE(r.exhausted) << c.name;
        EXPECT_EQ(r.RowText(1).substr(66, 8), c.time) << c.name;
    }
}

// Beside a still clock the loop sleeps until the blanker is due, and the
// blanker still counts two minutes from the last key.
TEST(MainMenuLoop, BesideAStillClockTheBlankerCountsTheTimeAsItSleeps) {
    ScenarioResult awake = RunMenu(C4_E2, {WaitMs(120500)}, nullptr, true);
    ASSERT_TRUE(awake.exhausted);
    EXPECT_FALSE(Blank(awake)) << awake.Screen();
    EXPECT_LT(awake.presents, 10) << "a wait for every second";

    ScenarioResult blank = RunMenu(C4_E2, {WaitMs(121500)}, nullptr, true);
    ASSERT_TRUE(blank.exhausted);
    EXPECT_TRUE(Blank(blank)) << blank.Screen();

    ScenarioResult later =
        RunMenu(C4_E2, Steps({{WaitMs(90000)}, Type("k"), {WaitMs(119500)}}),
                nullptr, true);
    ASSERT_TRUE(later.exhausted);
    EXPECT_FALSE(Blank(later)) << later.Screen();
    ScenarioResult past =
        RunMenu(C4_E2, Steps({{WaitMs(90000)}, Type("k"), {WaitMs(122000)}}),
                nullptr, true);
    ASSERT_TRUE(past.exhausted);
    EXPECT_TRUE(Blank(past)) << past.Screen();
}

// The blanker: the screen goes black on the 121st change of the seconds
// value after the loop starts, and a key or click brings it back.
TEST(MainMenuLoop, TheScreenBlanksOnThe121stSecondChange) {
    ScenarioResult awake = RunMenu(C4_E2, {WaitMs(120500)});
    ASSERT_TRUE(awake.exhausted);
    EXPECT_EQ(awake.RowText(1).substr(66, 8), "10:02:00");
    EXPECT_EQ(awake.Char(12, 5), 0xC9);

    ScenarioResult blank = RunMenu(C4_E2, {WaitMs(121000)});
    ASSERT_TRUE(blank.exhausted);
    for (int row = 1; row <= 25; row++)
        for (int column = 1; column <= 80; column++) {
            ASSERT_EQ(blank.Char(row, column), ' ') << row << "," << column;
            ASSERT_EQ(blank.Attr(row, column) >> 4, 0) << row << "," << column;
        }
}

TEST(MainMenuLoop, TheWakingKeyOrClickDoesNothingElse) {
    ScenarioResult awake = RunMenu(C4_E2, {WaitMs(120500)});
    ASSERT_TRUE(awake.exhausted);
    // A digit or a click on an item row would choose an item if it got
    // through to the loop.
    const std::vector<ScriptStep> wakers[] = {Type("5"), Click(40, 18)};
    for (const auto &waker : wakers) {
        ScenarioResult r = RunMenu(C4_E2, Steps({{WaitMs(121000)}, waker}));
        ASSERT_TRUE(r.exhausted) << "exit code " << r.exit_code;
        // Everything but the clock, which has moved on by a second.
        for (int row = 1; row <= 25; row++)
            for (int column = 1; column <= 80; column++) {
                if (row == 1 && column >= 67) continue;
                ASSERT_EQ(r.Char(row, column), awake.Char(row, column))
                    << row << "," << column << "\n"
                    << r.Screen();
                ASSERT_EQ(r.Attr(row, column), awake.Attr(row, column))
                    << row << "," << column;
            }
    }
}

// Nothing but a press and its release on a target makes a click: a release
// off every target ends the press, and the picture's margins in a larger
// terminal are no target at all.
TEST(MainMenuLoop, OnlyAPressAndReleaseOnATargetClick) {
    const MenuCase cases[] = {
        {"released off every target, then moved over an item row",
         C4_E2,
         {MouseAt(40, 15), MouseAt(40, 15, 1, true), MouseAt(40, 10, 1),
          MouseAt(40, 10, 0, true), MouseAt(40, 18), ENTER},
         CHOSEN + 0},
        {"released off every target, then moved over the Exit label",
         C4_E2,
         {MouseAt(8, 25), MouseAt(8, 25, 1, true), MouseAt(8, 5, 1),
          MouseAt(8, 5, 0, true), MouseAt(44, 25), ENTER},
         CHOSEN + 0},
        {"a click three rows below the Help label", C4_E2,
         Steps({Click(8, 28), {ENTER}}), CHOSEN + 0},
        {"pressed on Help, released below the picture",
         C4_E2,
         {MouseAt(8, 25), MouseAt(8, 25, 1, true), MouseAt(8, 27, 1),
          MouseAt(8, 27, 0, true), MouseAt(44, 25), ENTER},
         CHOSEN + 0},
        {"pressed below the picture, released on Help",
         C4_E2,
         {MouseAt(8, 27), MouseAt(8, 27, 1, true), MouseAt(8, 25, 1),
          MouseAt(8, 25, 0, true), ENTER},
         CHOSEN + 0},
        {"dragged out of the picture and back, released on Exit",
         C4_E2,
         {MouseAt(8, 25), MouseAt(8, 25, 1, true), MouseAt(8, 27, 1),
          MouseAt(44, 25, 1), MouseAt(44, 25, 0, true)},
         1},
    };
    for (const MenuCase &c : cases) {
        ScenarioResult r = RunMenu(c.aliases, c.script, [] {
            help_menu_screen = [] { DosExit(HELP_EXIT); };
        });
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name << "\n" << r.Screen();
    }
}

// A left press or release at a cell, as a terminal reports it.
std::string Press(int column, int row) {
    return "\x1b[<0;" + std::to_string(column) + ";" + std::to_string(row) +
           "M";
}
std::string Release(int column, int row) {
    return "\x1b[<0;" + std::to_string(column) + ";" + std::to_string(row) +
           "m";
}

// A terminal hands over keys and mouse reports together; each counts, in the
// order it came. A key typed while the button is held changes what the
// release would land on, so that press makes no click.
TEST(MainMenuLoop, KeysAndClicksInOneReadCountInTheOrderTheyCame) {
    const Aliases A_B = {{0, "Zero"}, {12, "Twelve"}};
    const MenuCase cases[] = {
        {"a press on item 5, then b and the release in one read: group B",
         A_B,
         {Bytes(Press(40, 18)), Bytes("b" + Release(40, 18)), ENTER},
         CHOSEN + 12},
        {"a press, b and the release in one read: group B",
         A_B,
         {Bytes(Press(40, 18) + "b" + Release(40, 18)), ENTER},
         CHOSEN + 12},
        {"a click on item 5, then b, in one read: A5",
         A_B,
         {Bytes(Press(40, 18) + Release(40, 18) + "b")},
         CHOSEN + 5},
        {"b, then a click on item 5, in one read: B5",
         A_B,
         {Bytes("b" + Press(40, 18) + Release(40, 18))},
         CHOSEN + 15},
    };
    for (const MenuCase &c : cases) {
        ScenarioResult r = RunMenu(c.aliases, c.script);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name << "\n" << r.Screen();
    }
}

// A paste is text for a field; the main menu has none, so the letter and
// digit in it choose nothing.
TEST(MainMenuLoop, APasteStartsNothing) {
    ScenarioResult r =
        RunMenu(C4_E2, {Bytes("\x1b[200~c4\r\x1b[201~"), Bytes("d"), ENTER});
    EXPECT_EQ(r.exit_code, CHOSEN + 42) << r.Screen();
}

// The blanker counts two minutes without a key or a button press; moving
// the mouse is not using the menu.
TEST(MainMenuLoop, KeysAndClicksStartTheBlankersCountAgain) {
    const MenuCase cases[] = {
        {"a key a minute and a half in", C4_E2,
         Steps({{WaitMs(90000)}, Type("k"), {WaitMs(90000)}, Type("5")}),
         CHOSEN + 5},
        {"a click off every target", C4_E2,
         Steps({{WaitMs(90000)}, Click(2, 2), {WaitMs(90000)}, Type("5")}),
         CHOSEN + 5},
        // The digit only wakes the screen, which went black meanwhile.
        {"motion alone", C4_E2,
         Steps({{WaitMs(90000), MouseAt(2, 2), MouseAt(3, 3), WaitMs(90000)},
                Type("5")}),
         -1},
    };
    for (const MenuCase &c : cases) {
        ScenarioResult r = RunMenu(c.aliases, c.script);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name << "\n" << r.Screen();
        EXPECT_EQ(r.exhausted, c.exit_code == -1) << c.name;
    }
}

// After waking, the screen stays until two more minutes have passed without
// a key.
TEST(MainMenuLoop, AfterWakingTheBlankerCountsTheWholeTimeAgain) {
    ScenarioResult soon =
        RunMenu(C4_E2, Steps({{WaitMs(121000)}, Type("k"), {WaitMs(5000)}}));
    ASSERT_TRUE(soon.exhausted);
    EXPECT_FALSE(Blank(soon)) << soon.Screen();
    EXPECT_EQ(soon.Char(12, 5), 0xC9) << soon.Screen();

    ScenarioResult almost =
        RunMenu(C4_E2, Steps({{WaitMs(121000)}, Type("k"), {WaitMs(119500)}}));
    ASSERT_TRUE(almost.exhausted);
    EXPECT_FALSE(Blank(almost)) << almost.Screen();

    ScenarioResult later =
        RunMenu(C4_E2, Steps({{WaitMs(121000)}, Type("k"), {WaitMs(122000)}}));
    ASSERT_TRUE(later.exhausted);
    EXPECT_TRUE(Blank(later)) << later.Screen();
}

} // namespace
