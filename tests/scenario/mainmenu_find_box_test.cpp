// The find box on the scripted front end: what '/' and a part of a name
// start, letter case and accents, the keys and clicks of the box, pastes,
// the list that scrolls, how it looks over the main screen and that the
// screen comes back whole; and through the whole program, the password of
// an item it starts.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "core/menu_database.h"
#include "mainmenu/mainmenu.h"
#include "platform/pc.h"
#include "platform/scripted/scripted_frontend.h"
#include "screen/screen.h"
#include "tests/scenario/core_drive.h"
#include "tests/scenario/main_screen_fixture.h"

namespace {

using scenario_test::Aliases;
using scenario_test::COLOURS;
using scenario_test::Page0;
using scenario_test::Page0Cells;
using scenario_test::StartUp;
using scenario_test::Steps;

const ScriptStep ENTER = Bytes("\r");
const ScriptStep ESC = Bytes("\x1b");
const ScriptStep UP = Bytes("\x1b[A");
const ScriptStep DOWN = Bytes("\x1b[B");
const ScriptStep BACKSPACE = Bytes("\x7f");

// The loop returns item i as exit code CHOSEN + i.
constexpr int CHOSEN = 100;

// "Caf\x82" is Café in code page 437.
const Aliases MENUS = {{0, "Shell in your home folder"},
                       {1, "Disk space"},
                       {2, "Space invaders"},
                       {23, "Caf\x82 menu"},
                       {34, "Backup the photos"},
                       {99, "Last of all"}};

// Runs the menu over the aliases and script; the chosen item comes back as
// CHOSEN + its index, and a run that waits past the script as exhausted.
ScenarioResult RunMenu(const Aliases &aliases, std::vector<ScriptStep> script) {
    ScenarioOptions options;
    options.timeout_s = 10;
    script.insert(script.begin(), WaitMs(10));
    return RunScenario(options, script, [&] {
        StartUp({.aliases = aliases});
        MainMenuLoop();
        DosExit(CHOSEN + selected_index);
    });
}

// The box's rows and columns, and the cells of its list.
constexpr int FIELD_ROW = 4;
constexpr int FIELD_COLUMN = 23;
constexpr int LIST_TOP = 6;
constexpr int LIST_LEFT = 15;
constexpr int HINT_ROW = 22;

std::string ListRow(const ScenarioResult &r, int row) {
    return r.RowText(LIST_TOP + row).substr(LIST_LEFT - 1, 50);
}

std::string Padded(const std::string &text, size_t width = 50) {
    return text + std::string(width - text.size(), ' ');
}

struct FindCase {
    const char *name;
    std::vector<ScriptStep> script;
    int exit_code; // -1: nothing started, the program waits for more
};

TEST(FindBox, TypedTextStartsTheMatchingItem) {
    const FindCase cases[] = {
        {"photo starts D4", {Bytes("/photo\r")}, CHOSEN + 34},
        {"space starts A1, the first match", {Bytes("/space\r")}, CHOSEN + 1},
        {"letter case aside", {Bytes("/SpAcE\r")}, CHOSEN + 1},
        {"a part inside a word", {Bytes("/ackup\r")}, CHOSEN + 34},
        {"Down to the second match",
         {Bytes("/space"), DOWN, ENTER},
         CHOSEN + 2},
        {"Up from the first wraps to the last",
         {Bytes("/space"), UP, ENTER},
         CHOSEN + 2},
        {"Down from the last wraps to the first",
         {Bytes("/space"), DOWN, DOWN, ENTER},
         CHOSEN + 1},
        {"Backspace takes back a letter",
         {Bytes("/photx"), BACKSPACE, Bytes("o\r")},
         CHOSEN + 34},
        {"Backspace on an empty text does nothing",
         {Bytes("/"), BACKSPACE, Bytes("last\r")},
         CHOSEN + 99},
        {"the empty text lists every item in use", {Bytes("/\r")}, CHOSEN + 0},
        {"text nothing matches starts nothing", {Bytes("/qqqq\r")}, -1},
        {"nor do Up and Down there", {Bytes("/qqqq"), DOWN, UP, ENTER}, -1},
        {"Esc closes and starts nothing", {Bytes("/photo"), ESC}, -1},
        {"the main menu's keys work again after Esc",
         {Bytes("/photo"), ESC, WaitMs(50), Bytes("d4")},
         CHOSEN + 34},
        {"letters and digits are text in the box", {Bytes("/d4\r")}, -1},
        // A capital accented letter typed in UTF-8 finds its small form,
        // and the accent must match.
        {"CAFÉ finds Café", {Bytes("/CAF\xc3\x89\r")}, CHOSEN + 23},
        {"café finds Café", {Bytes("/caf\xc3\xa9\r")}, CHOSEN + 23},
        {"cafe does not", {Bytes("/cafe\r")}, -1},
        // A paste goes into the text and starts nothing, its line end
        // included; Enter typed after it does.
        {"a paste is find text", {Bytes("/\x1b[200~photo\r\n\x1b[201~")}, -1},
        {"Enter after a paste starts",
         {Bytes("/\x1b[200~photo\r\n\x1b[201~"), ENTER},
         CHOSEN + 34},
        // A paste into the main menu opens no box.
        {"a pasted / opens nothing",
         {Bytes("\x1b[200~/photo\x1b[201~\r")},
         CHOSEN + 0},
    };
    for (const FindCase &c : cases) {
        ScenarioResult r = RunMenu(MENUS, c.script);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name << "\n" << r.Screen();
        if (c.exit_code == -1) {
            EXPECT_TRUE(r.exhausted) << c.name << "\n" << r.Screen();
        }
    }
}

TEST(FindBox, TheChosenItemIsSelectedInTheLists) {
    ScenarioResult r = RunMenu(MENUS, {Bytes("/photo\r")});
    ASSERT_EQ(r.exit_code, CHOSEN + 34);
    // The box is gone; group D and item 4 are highlighted.
    EXPECT_EQ(r.RowText(16).substr(9, 7), " Menu D") << r.Screen();
    EXPECT_EQ(r.Attr(16, 12), 0x4F);
    EXPECT_EQ(r.RowText(17).substr(32, 18), " Backup the photos");
    EXPECT_EQ(r.Attr(17, 34), 0x4F);
    EXPECT_EQ(r.Attr(13, 34), 0x70);
}

TEST(FindBox, ClicksChooseARowOrCloseTheBox) {
    const FindCase cases[] = {
        // A1 and A2 are listed on rows 6 and 7.
        {"a click on the second row starts it",
         Steps({{Bytes("/space")}, Click(30, 7)}), CHOSEN + 2},
        {"a click on the row's last column",
         Steps({{Bytes("/space")}, Click(64, 6)}), CHOSEN + 1},
        {"a click on an empty row starts nothing",
         Steps({{Bytes("/space")}, Click(30, 8)}), -1},
        {"a click on the field starts nothing",
         Steps({{Bytes("/space")}, Click(30, FIELD_ROW)}), -1},
        // Closed, the main menu has A0 selected: Enter starts it.
        {"a click outside closes the box",
         Steps({{Bytes("/space")}, Click(5, 5), {ENTER}}), CHOSEN + 0},
        {"a click on the shadow is outside",
         Steps({{Bytes("/space")}, Click(66, 10), {ENTER}}), CHOSEN + 0},
        {"a press outside released on a row starts nothing",
         {Bytes("/space"), MouseAt(5, 5), MouseAt(5, 5, 1, true),
          MouseAt(30, 7, 1), MouseAt(30, 7, 0, true)},
         -1},
        {"a press on a row released outside starts nothing",
         {Bytes("/space"), MouseAt(30, 7), MouseAt(30, 7, 1, true),
          MouseAt(5, 5, 1), MouseAt(5, 5, 0, true)},
         -1},
    };
    for (const FindCase &c : cases) {
        ScenarioResult r = RunMenu(MENUS, c.script);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name << "\n" << r.Screen();
        if (c.exit_code == -1) {
            EXPECT_TRUE(r.exhausted) << c.name << "\n" << r.Screen();
        }
    }
}

// The window of the pop-up menus, over the main screen: the frame lit on
// its upper left and shaded on its lower right, black-on-grey entries with
// the matching part bright, the first match highlighted, and a shadow.
TEST(FindBox, TheBoxShowsTheMatchesInThePopUpStyle) {
    ScenarioResult r = RunMenu(MENUS, {Bytes("/space")});
    ASSERT_TRUE(r.exhausted);
    EXPECT_EQ(r.Char(3, 14), 0xDA) << r.Screen();
    EXPECT_EQ(r.Attr(3, 14), 0x7F);
    EXPECT_EQ(r.Char(3, 65), 0xBF);
    EXPECT_EQ(r.Attr(3, 65), 0x70);
    EXPECT_EQ(r.Char(23, 65), 0xD9);
    EXPECT_EQ(r.RowText(3).substr(15, 14), " Find an item ");
    EXPECT_EQ(r.RowText(FIELD_ROW).substr(14, 48),
              " Find : space" + std::string(35, '_'));
    EXPECT_EQ(r.Attr(FIELD_ROW, FIELD_COLUMN), 0x30);
    EXPECT_EQ(ListRow(r, 0), Padded(" A1  Disk space"));
    EXPECT_EQ(ListRow(r, 1), Padded(" A2  Space invaders"));
    EXPECT_EQ(ListRow(r, 2), Padded(""));
    for (int column = LIST_LEFT; column < LIST_LEFT + 50; column++)
        EXPECT_EQ(r.Attr(LIST_TOP, column), 0x0F) << "column " << column;
    // "Space" in " A2  Space invaders" at columns 20-24, bright.
    EXPECT_EQ(r.Attr(LIST_TOP + 1, 19), 0x70);
    for (int column = 20; column <= 24; column++)
        EXPECT_EQ(r.Attr(LIST_TOP + 1, column), 0x7F) << "column " << column;
    EXPECT_EQ(r.Attr(LIST_TOP + 1, 25), 0x70);
    EXPECT_NE(r.RowText(HINT_ROW).find("2 found"), std::string::npos)
        << r.RowText(HINT_ROW);
    // The shadow: two columns to the right, one row below, characters kept.
    EXPECT_EQ(r.Attr(10, 66), 0x07);
    EXPECT_EQ(r.Attr(10, 67), 0x07);
    EXPECT_EQ(r.Attr(24, 16), 0x07);
    EXPECT_EQ(r.Attr(10, 68), 0x17) << "beyond the shadow";
    // The status line stays in sight.
    EXPECT_EQ(r.RowText(25).substr(4, 10), " <F1>Help ");

    // A character the PC lacks is not typed, and the row under the field
    // names it until the box closes, whatever follows it (a paste, more
    // keys); the latest one is named, and the hint row keeps the count.
    const std::string note_e = " Not typed: the PC has no character U+00C8.";
    const struct {
        const char *name;
        std::string keys, note, field;
    } lacking[] = {
        {"the first one", "/caf\xc3\x88", note_e, "caf_"},
        {"a paste goes on past it",
         "/\x1b[200~sp\xc3\x88"
         "ace\x1b[201~",
         note_e, "space_"},
        {"keys typed after it", "/caf\xc3\x88\x7f", note_e, "ca_"},
        {"a second one is named in its place", "/\xc3\x88s\xe2\x82\xac",
         " Not typed: the PC has no character U+20AC.", "s_"},
    };
    for (const auto &c : lacking) {
        ScenarioResult after = RunMenu(MENUS, {Bytes(c.keys)});
        EXPECT_EQ(after.RowText(FIELD_ROW + 1).substr(LIST_LEFT - 1, 50),
                  Padded(c.note))
            << c.name << "\n"
            << after.Screen();
        EXPECT_EQ(
            after.RowText(FIELD_ROW).substr(FIELD_COLUMN - 1, c.field.size()),
            c.field)
            << c.name;
        EXPECT_NE(after.RowText(HINT_ROW).find("Esc closes"), std::string::npos)
            << c.name;
        EXPECT_NE(after.RowText(HINT_ROW).find("found"), std::string::npos)
            << c.name;
    }

    ScenarioResult none = RunMenu(MENUS, {Bytes("/qqqq")});
    EXPECT_EQ(ListRow(none, 0), Padded(" No item matches this text."))
        << none.Screen();
    EXPECT_NE(none.RowText(HINT_ROW).find("0 found"), std::string::npos);
}

// The highlight, where the terminal's hidden cursor stands for screen
// readers: the highlighted row's item code, or where typing goes when
// nothing matches; the main screen's comes back when the box closes.
TEST(FindBox, TheHighlightIsTheChosenRowOrWhereTypingGoes) {
    const struct {
        const char *name;
        std::vector<ScriptStep> script;
        int row, column;
    } cases[] = {
        {"the first match", {Bytes("/space")}, LIST_TOP, LIST_LEFT + 1},
        {"Down", {Bytes("/space"), DOWN}, LIST_TOP + 1, LIST_LEFT + 1},
        {"a press on a row",
         {Bytes("/space"), MouseAt(30, LIST_TOP + 1),
          MouseAt(30, LIST_TOP + 1, 1, true)},
         LIST_TOP + 1,
         LIST_LEFT + 1},
        {"nothing matches", {Bytes("/qqqq")}, FIELD_ROW, FIELD_COLUMN + 4},
        {"closed", {Bytes("/space"), DOWN, ESC}, 13, 34},
    };
    for (const auto &c : cases) {
        ScenarioResult r = RunMenu(MENUS, c.script);
        ASSERT_TRUE(r.exhausted) << c.name;
        EXPECT_EQ(r.highlight_row, c.row) << c.name;
        EXPECT_EQ(r.highlight_column, c.column) << c.name;
    }
}

TEST(FindBox, EscAndAClickOutsideLeaveTheMainScreenWhole) {
    ScenarioResult before = RunMenu(MENUS, {Bytes("d")});
    for (const auto &script :
         {std::vector<ScriptStep>{Bytes("d/s"), ESC},
          Steps({{Bytes("d/space"), DOWN}, Click(5, 5)})}) {
        ScenarioResult after = RunMenu(MENUS, script);
        ASSERT_TRUE(after.exhausted);
        EXPECT_TRUE(Page0(after, Page0Cells::BUT_CLOCK) ==
                    Page0(before, Page0Cells::BUT_CLOCK))
            << after.Screen();
    }
}

// A find text takes 40 characters, a paste as well as typing, and the
// rest is dropped.
TEST(FindBox, TheFindTextTakesFortyCharacters) {
    const std::string fifty(50, 'x');
    for (const auto &script :
         {std::vector<ScriptStep>{Bytes("/" + fifty)},
          std::vector<ScriptStep>{Bytes("/\x1b[200~" + fifty + "\x1b[201~")}}) {
        ScenarioResult r = RunMenu(MENUS, script);
        ASSERT_TRUE(r.exhausted);
        EXPECT_EQ(r.RowText(FIELD_ROW).substr(FIELD_COLUMN - 1, 42),
                  std::string(40, 'x') + "  ")
            << r.Screen();
    }
}

// Thirty matches: sixteen rows show, and the list follows the highlight.
TEST(FindBox, TheListScrollsWithTheHighlight) {
    Aliases many;
    static char names[30][16];
    for (int i = 0; i < 30; i++) {
        snprintf(names[i], sizeof names[i], "Item %02d", i);
        many.push_back({i * 3, names[i]});
    }
    std::vector<ScriptStep> script = {Bytes("/item")};
    for (int i = 0; i < 20; i++)
        script.push_back(DOWN);
    ScenarioResult r = RunMenu(many, script);
    ASSERT_TRUE(r.exhausted);
    // Match 20 (item 60, G0) on the last row; matches 5 to 20 shown.
    EXPECT_EQ(ListRow(r, 0), Padded(" B5  Item 05")) << r.Screen();
    EXPECT_EQ(ListRow(r, 15), Padded(" G0  Item 20"));
    EXPECT_EQ(r.Attr(LIST_TOP + 15, 30), 0x0F);
    EXPECT_NE(r.RowText(HINT_ROW).find("30 found"), std::string::npos);

    script.push_back(ENTER);
    EXPECT_EQ(RunMenu(many, script).exit_code, CHOSEN + 60);
    // Up from the first match goes to the last, shown on the last row.
    ScenarioResult last = RunMenu(many, {Bytes("/item"), UP});
    EXPECT_EQ(ListRow(last, 15), Padded(" I7  Item 29")) << last.Screen();
    EXPECT_EQ(last.Attr(LIST_TOP + 15, 30), 0x0F);
}

// ---------------------------------------------------------------------------
// The whole program: what the find box starts goes the way of a launch
// ---------------------------------------------------------------------------

using namespace core_test;

// Menus with D4 behind the password "pw", written by the program's own
// writer, today as the title's day.
void PutProtectedMenus(const TempDrive &drive) {
    ScenarioResult r = RunScenario(drive.Options(), {}, [] {
        AllocateDatabase();
        Fields f = BlankFields();
        f[AliasLine(1)] = "Disk space";
        f[CommandLine(1)] = "df -h";
        f[AliasLine(34)] = "Backup the photos";
        f[CommandLine(34)] = "backup photos";
        for (int k = 0; k < COLOUR_COUNT; k++)
            f[OptionLine(SLOT_FIRST_COLOUR + k)] = COLOURS[k];
        f[OptionLine(SLOT_TITLE_MONTH)] = "12";
        f[OptionLine(SLOT_TITLE_DAY)] = "20";
        SetFields(f);
        StorePassword(34, "pw");
        data_dirty = 1;
        WriteDataFile();
        DosExit(0);
    });
    ASSERT_EQ(r.exit_code, 0);
}

TEST(FindBox, AnItemItStartsAsksForItsPasswordFirst) {
    struct Case {
        const char *name;
        std::vector<ScriptStep> script;
        const char *batch; // z.bat's command line, or nullptr for none
    };
    const Case cases[] = {
        {"no password: launched", {Bytes("/space\r")}, "df -h"},
        {"the right password",
         {Bytes("/photo\r"), Bytes("pw\r")},
         "backup photos"},
        {"a wrong one: back to the menu",
         {Bytes("/photo\r"), Bytes("px\r")},
         nullptr},
        {"Esc at the password", {Bytes("/photo\r"), ESC}, nullptr},
    };
    for (const Case &c : cases) {
        TempDrive drive;
        PutProtectedMenus(drive);
        ScenarioOptions options = drive.Options();
        std::vector<ScriptStep> script = c.script;
        script.insert(script.begin(), WaitMs(10));
        ScenarioResult r = RunScenario(options, script, [] { TarvikMain(); });
        if (c.batch) {
            EXPECT_EQ(r.exit_code, 0) << c.name << "\n" << r.Screen();
            EXPECT_NE(
                drive.Get("z.bat").find(std::string("\r\n") + c.batch + "\r\n"),
                std::string::npos)
                << c.name << ": " << drive.Get("z.bat");
        } else {
            EXPECT_TRUE(r.exhausted) << c.name << "\n" << r.Screen();
            EXPECT_FALSE(drive.Has("z.bat")) << c.name;
            EXPECT_EQ(r.RowText(25).substr(4, 10), " <F1>Help ") << c.name;
        }
    }
    // The password box, as a digit shows it.
    TempDrive drive;
    PutProtectedMenus(drive);
    ScenarioResult r = RunScenario(
        drive.Options(), {WaitMs(10), Bytes("/photo\r")}, [] { TarvikMain(); });
    EXPECT_NE(r.RowText(4).find("Item is Password-Protected."),
              std::string::npos)
        << r.Screen();
}

} // namespace
