// The setup menu and the item picker on the scripted front end: the hot
// keys, Esc, help, the entry the pop-up reopens on, which pickers' Esc ends
// the setup menu, and the picker's keys and clicks.
#include <gtest/gtest.h>

#include "tests/scenario/core_drive.h"
#include "tests/scenario/setup_fixture.h"

namespace {

using namespace setup_test;

// The setup pop-up: frame at rows 2-10, columns 1-19; entry i on row 3 + i
// from column 2.
constexpr int ENTRY_ROW = 3;
bool Highlighted(const ScenarioResult &r, int entry) {
    return r.Attr(ENTRY_ROW + entry, 3) == POPUP_HIGHLIGHT;
}
bool PopupShown(const ScenarioResult &r) {
    return Text(r, ENTRY_ROW, 2, 17) == " Menu Items      " &&
           Text(r, ENTRY_ROW + 6, 2, 17) == " Quit            ";
}

TEST(SetupMenu, EachHotKeyOpensItsEntryInEitherCase) {
    struct Case {
        const char *keys;
        int row, column;
        const char *shows;
    } cases[] = {
        {"i", 4, 2, "  Select Item to Edit"},
        {"C", 3, 36, " General Background"},
        {"s", 4, 2, " Enter <F> for FAST screens"},
        {"P", 4, 2, "    Select Item to Password-Protect"},
        {"e", 4, 2, "  Password can be 8 characters long."},
        {"M", 4, 2, "         Select Item to Move"},
    };
    for (const Case &c : cases) {
        for (bool upper : {false, true}) {
            std::string key(1, upper ? char(toupper(c.keys[0]))
                                     : char(tolower(c.keys[0])));
            Outcome o = RunSetup(nullptr, Type(key));
            ASSERT_TRUE(o.run.exhausted) << key;
            EXPECT_EQ(Text(o.run, c.row, c.column, int(strlen(c.shows))),
                      c.shows)
                << key << "\n"
                << o.run.Screen();
        }
    }
}

TEST(SetupMenu, QuitAndEscLeaveWithTheMainScreenAsItWas) {
    Outcome plain = RunBody(nullptr, {}, [] { return 0; });
    const Script leaving[] = {Type("q"), Type("Q"), {ESC}};
    for (const Script &script : leaving) {
        Outcome o = RunSetup(nullptr, script);
        ASSERT_TRUE(o.state.taken) << o.run.Screen();
        EXPECT_EQ(o.state.setup_selection, 0);
        EXPECT_EQ(o.state.data_dirty, 0);
        EXPECT_TRUE(Page0(o.run) == Page0(plain.run)) << o.run.Screen();
    }
}

// After the colour list or the screen speed box closes, the cursor stands
// on the highlight of the screen beneath: the setup menu's entry while it
// is open again, the main screen's item once it is left, and the main
// screen's item while a colour is stepped. After an item picker it is the
// main screen's current item where the walk left it.
TEST(SetupMenu, TheHighlightIsTheScreenBeneathsWhenABoxCloses) {
    Outcome plain = RunBody(nullptr, {}, [] {
        return int(highlight_row) * 256 + int(highlight_column);
    });
    ASSERT_TRUE(plain.state.taken);
    const int main_row = plain.state.result / 256;
    const int main_column = plain.state.result % 256;
    ASSERT_NE(main_row, 0);

    const struct Case {
        const char *name;
        Script script;
        bool left;     // the setup menu was left; otherwise the script ran out
        int moved = 0; // rows the item pickers moved the current item down
    } cases[] = {
        {"colours, Esc, Esc", Steps({Type("c"), {ESC}, {ESC}}), true},
        {"colours, Quit, Quit", Steps({Type("c"), Type("q"), Type("q")}), true},
        {"speed, Cancel, Esc", Steps({Type("s"), Type("c"), {ESC}}), true},
        {"colours, Date picked", Steps({Type("c"), Type("d")}), false},
        {"colours, Date stepped", Steps({Type("c"), Type("d"), {UP}, {DOWN}}),
         false},
        {"colours, Date stepped, Enter, Quit, Esc",
         Steps({Type("c"), Type("d"), {UP}, {ENTER}, Type("q"), {ESC}}), true},
        // The item pickers move the main screen's current item.
        {"item picker, Down, Esc", Steps({Type("i"), {DOWN}, {ESC}}), true, 1},
        {"password picker, Down, Esc, Esc",
         Steps({Type("p"), {DOWN}, {ESC}, {ESC}}), true, 1},
    };
    for (const Case &c : cases) {
        Outcome o = RunSetup(nullptr, c.script);
        if (c.left) {
            ASSERT_TRUE(o.state.taken) << c.name << "\n" << o.run.Screen();
        } else {
            ASSERT_TRUE(o.run.exhausted) << c.name;
        }
        EXPECT_EQ(o.run.highlight_row, main_row + c.moved) << c.name;
        EXPECT_EQ(o.run.highlight_column, main_column) << c.name;
    }

    // Back on the setup menu after either, the cursor is on its entry.
    const struct Reopened {
        Script script;
        int entry;
    } reopened[] = {{Steps({Type("c"), {ESC}}), SETUP_COLOURS},
                    {Steps({Type("s"), Type("c")}), SETUP_SCREEN_SPEED}};
    for (const Reopened &r : reopened) {
        Outcome o = RunSetup(nullptr, r.script);
        ASSERT_TRUE(o.run.exhausted);
        EXPECT_TRUE(Highlighted(o.run, r.entry)) << o.run.Screen();
        EXPECT_EQ(o.run.highlight_row, ENTRY_ROW + r.entry);
        EXPECT_EQ(o.run.highlight_column, 3);
    }
}

TEST(SetupMenu, ReopensOnTheEntryChosenLastButOnMenuItemsNextTime) {
    // Screen Speed, then Cancel: the pop-up comes back on Screen Speed.
    Outcome again = RunSetup(nullptr, Type("sc"));
    ASSERT_TRUE(again.run.exhausted);
    ASSERT_TRUE(PopupShown(again.run)) << again.run.Screen();
    EXPECT_TRUE(Highlighted(again.run, SETUP_SCREEN_SPEED));
    EXPECT_FALSE(Highlighted(again.run, SETUP_MENU_ITEMS));

    // Leaving and opening the setup menu again starts on Menu Items.
    Outcome reopened = RunBody(nullptr, Type("scq"), [] {
        SetupMenu();
        SetupMenu();
        return 0;
    });
    ASSERT_TRUE(reopened.run.exhausted);
    EXPECT_TRUE(Highlighted(reopened.run, SETUP_MENU_ITEMS));
    EXPECT_FALSE(Highlighted(reopened.run, SETUP_SCREEN_SPEED));
}

TEST(SetupMenu, F1ShowsPagesNineAndTenThenReopensOnMenuItems) {
    core_test::TempDrive drive;
    drive.Put("tvhelp.hlp", HelpFileBytes());
    ScenarioOptions options = drive.Options();

    Outcome page9 = RunSetup(nullptr, {DOWN, DOWN, F1}, options);
    ASSERT_TRUE(page9.run.exhausted);
    EXPECT_NE(page9.run.Screen().find("Help page 9"), std::string::npos)
        << page9.run.Screen();

    Outcome page10 = RunSetup(nullptr, {F1, PGDN}, options);
    EXPECT_NE(page10.run.Screen().find("Help page 10"), std::string::npos)
        << page10.run.Screen();

    // A click on the status line's help field asks for help as F1 does.
    Outcome clicked =
        RunSetup(nullptr, Steps({{DOWN, DOWN}, Click(8, 25), {ESC}}), options);
    ASSERT_TRUE(clicked.run.exhausted);
    ASSERT_TRUE(PopupShown(clicked.run)) << clicked.run.Screen();
    EXPECT_TRUE(Highlighted(clicked.run, SETUP_MENU_ITEMS));
    EXPECT_FALSE(Highlighted(clicked.run, SETUP_SCREEN_SPEED));
    EXPECT_EQ(clicked.run.Screen().find("Help page"), std::string::npos);
}

TEST(SetupMenu, EscInTheItemEditorsPickerEndsTheSetupMenuOnly) {
    Outcome plain = RunBody(nullptr, {}, [] { return 0; });
    Outcome editor = RunSetup(nullptr, Steps({Type("i"), {ESC}}));
    ASSERT_TRUE(editor.state.taken) << editor.run.Screen();
    EXPECT_EQ(editor.state.setup_selection, 0);
    EXPECT_EQ(editor.state.shadow_on, 1);
    EXPECT_TRUE(Page0(editor.run) == Page0(plain.run)) << editor.run.Screen();

    // The pickers of Set Password and Move Item go back to the setup menu.
    const struct {
        const char *key;
        int16_t entry;
    } back[] = {{"p", SETUP_SET_PASSWORD}, {"m", SETUP_MOVE_ITEM}};
    for (const auto &c : back) {
        Outcome o = RunSetup(nullptr, Steps({Type(c.key), {ESC}}));
        ASSERT_TRUE(o.run.exhausted) << c.key;
        ASSERT_TRUE(PopupShown(o.run)) << c.key << "\n" << o.run.Screen();
        EXPECT_TRUE(Highlighted(o.run, c.entry)) << c.key;
    }
}

// The item editor's form and the colour being adjusted read only keys: a
// click made there is read by no screen, not by the pop-up that comes back
// (Move Item and Save to Disk lie under it).
TEST(SetupMenu, AClickOnAScreenThatReadsOnlyKeysIsDropped) {
    const int MOVE_ITEM_ROW = ENTRY_ROW + SETUP_MOVE_ITEM;
    const int SAVE_TO_DISK_ROW = 3 + COLOUR_SAVE; // of the colour pop-up
    Outcome form = RunSetup(
        nullptr, Steps({Type("ia1"), Click(10, MOVE_ITEM_ROW), {ESC}}));
    ASSERT_TRUE(form.run.exhausted) << form.run.Screen();
    EXPECT_TRUE(PopupShown(form.run)) << form.run.Screen();
    EXPECT_TRUE(Highlighted(form.run, SETUP_MENU_ITEMS)) << form.run.Screen();

    // Left with Quit twice, so that the state comes back.
    Outcome colour = RunSetup(nullptr, Steps({Type("cg"),
                                              {UP},
                                              Click(45, SAVE_TO_DISK_ROW),
                                              {ENTER},
                                              Type("qq")}));
    ASSERT_TRUE(colour.state.taken) << colour.run.Screen();
    EXPECT_EQ(colour.state.data_dirty, 0);
    EXPECT_EQ(colour.state.colour_selection, COLOUR_QUIT);
}

// PickItem on its own, from a given selection; the body answers its result.
Outcome Pick(int group, int item, Script script) {
    return RunBody(
        [=] {
            current_group = int16_t(group);
            group_base = int16_t(group * 10);
            current_item = int16_t(item);
            strcpy(command_aliases[31], "Thirty-one");
        },
        std::move(script), [] { return int(PickItem()); });
}

TEST(PickItem, KeysAndClicksChooseTheItem) {
    constexpr int A = 0, B = 1, C = 2, D = 3, J = 9;
    const struct Case {
        const char *name;
        int group, item;
        Script script;
        int result;
        int chosen; // selected_index when result is 1
    } cases[] = {
        {"Up on A0 stays on A0", A, 0, {UP, ENTER}, 1, 0},
        {"Down on J9 wraps to A0", J, 9, {DOWN, ENTER}, 1, 0},
        {"Down on C9 goes to D0", C, 9, {DOWN, ENTER}, 1, 30},
        {"Up on D0 goes to C9", D, 0, {UP, ENTER}, 1, 29},
        {"Down passes empty items", D, 0, {DOWN, DOWN, ENTER}, 1, 32},
        {"C then 4", A, 5, Type("C4"), 1, 24},
        {"a digit alone chooses at once", B, 0, Type("4"), 1, 14},
        {"a group letter chooses item 0", B, 6, Steps({Type("d"), {ENTER}}), 1,
         30},
        {"other keys do nothing", B, 2, Steps({Type("kz~"), {F1, F5, ENTER}}),
         1, 12},
        {"click on group D only switches", A, 3,
         Steps({Click(20, 16), {ENTER}}), 1, 30},
        {"click on item row 5 chooses it", C, 0, Click(60, 18), 1, 25},
        {"click on the help field does nothing", B, 1,
         Steps({Click(8, 25), {ENTER}}), 1, 11},
        {"a press released off the lists, then motion over an item row",
         B,
         1,
         {MouseAt(60, 15), MouseAt(60, 15, 1, true), MouseAt(60, 5, 1),
          MouseAt(60, 5, 0, true), MouseAt(60, 18), ENTER},
         1,
         11},
        // The drag arms the group list's latch too; the release there
        // switches the group and leaves no latch armed.
        {"pressed on an item row, released on group D, then motion",
         A,
         0,
         {MouseAt(60, 18), MouseAt(60, 18, 1, true), MouseAt(20, 16, 1),
          MouseAt(20, 16, 0, true), MouseAt(60, 15), ENTER},
         1,
         30},
        {"Esc", C, 4, Steps({Type("e"), {ESC}}), 0, -1},
    };
    for (const Case &c : cases) {
        Outcome o = Pick(c.group, c.item, c.script);
        ASSERT_TRUE(o.state.taken) << c.name << "\n" << o.run.Screen();
        EXPECT_EQ(o.state.result, c.result) << c.name;
        if (c.result == 1) {
            EXPECT_EQ(o.state.selected_index, c.chosen) << c.name;
            EXPECT_EQ(o.state.group_base + o.state.current_item, c.chosen)
                << c.name;
            EXPECT_EQ(o.state.current_group * 10, o.state.group_base) << c.name;
        }
    }
}

TEST(PickItem, RedrawsTheListsAsTheSelectionMoves) {
    // Up from D0 to C9: group C highlighted, its item 9 too.
    constexpr uint8_t BAR = 0x4F, PLAIN = 0x70; // fixture's colours
    Outcome o = Pick(3, 0, {UP});
    ASSERT_TRUE(o.run.exhausted);
    EXPECT_EQ(o.run.Attr(15, 12), BAR) << o.run.Screen();
    EXPECT_EQ(o.run.Attr(16, 12), PLAIN);
    EXPECT_EQ(o.run.Attr(22, 34), BAR);
    EXPECT_EQ(o.run.Attr(13, 34), PLAIN);

    // Group D shows its own items.
    Outcome d = Pick(0, 0, Type("d"));
    ASSERT_TRUE(d.run.exhausted);
    EXPECT_EQ(Text(d.run, 14, 33, 11), " Thirty-one") << d.run.Screen();
    EXPECT_EQ(d.run.Attr(16, 12), BAR);
}

} // namespace
