// The colour editor on the scripted front end: stepping and wrapping the
// settings, the live redraw, Save to Disk and Quit, the instruction boxes,
// the entry it reopens on, and the monochrome message.
#include <gtest/gtest.h>

#include "tests/scenario/setup_fixture.h"

namespace {

using namespace setup_test;

// The colour pop-up: entry i on row 3 + i from column 36.
constexpr int ENTRY_ROW = 3;
constexpr int ENTRY_COLUMN = 45; // a blank of the text, never a hot key
// Looks at the first and the last row of the pop-up, rows 3 and 17, 24 cells from column 36. Both
// must match, so a pop-up that is partly erased or partly covered does not count as shown.
bool ColourPopupShown(const ScenarioResult &r) {
    return Text(r, ENTRY_ROW, 36, 24) == " General Background     " &&
           Text(r, ENTRY_ROW + 14, 36, 24) == " Quit                   ";
}

// The third of the colour slots 111-123: it starts as COLOURS[2], "15", and hot key d steps it.
constexpr int DATE_SLOT = 113;

// The closure keeps the pointer, not the text, so value must live until the child runs it; the
// callers pass string literals. StartUp runs it after filling in COLOURS and before ApplySettings,
// so the value is in force on the first screen.
std::function<void()> WithSlot(int slot, const char *value) {
    return [=] { strcpy(option_strings[slot], value); };
}

// Opens the colour editor from the setup menu, runs keys, and leaves both.
Outcome Colours(const std::function<void()> &prepare, Script keys,
                Script leave = Type("q")) {
    // The first c opens the editor, leave ends its pop-up and the last q ends the setup menu, so
    // the snapshot gets taken. keys must finish any adjusting with Enter, or leave would reach the
    // adjusting loop instead of the pop-up.
    return RunSetup(prepare, Steps({Type("c"), keys, leave, Type("q")}));
}

// Up goes to 0 from 15 and from anything above it, while Down wraps only at 0 and otherwise
// subtracts one: 20 becomes 0 going up but 19 going down. From 7, Up twice and Down once gives 9,
// then 8.
TEST(ColourEditor, UpAndDownWrapAtBothEnds) {
    const struct Case {
        const char *before;
        Script keys;
        const char *after;
        uint8_t shown; // the Date colour ApplySettings makes of it
    } cases[] = {
        {"15", {UP}, "0", 0},
        {"0", {DOWN}, "15", 15},
        {"20", {UP}, "0", 0},
        {"20", {DOWN}, "19", 19},
        {"7", {UP, UP, DOWN}, "8", 8},
        {" 3", {DOWN}, "2", 2},
        // A slot that holds no number counts as 0; Enter rewrites it too.
        {"x", {}, "0", 0},
        {"x", {DOWN}, "15", 15},
    };
    for (const Case &c : cases) {
        Outcome o = Colours(WithSlot(DATE_SLOT, c.before),
                            Steps({Type("d"), c.keys, {ENTER}}));
        ASSERT_TRUE(o.state.taken) << c.before;
        EXPECT_STREQ(o.state.options[DATE_SLOT], c.after) << c.before;
        // The case without an arrow key checks the rewritten slot text alone; the others also
        // check the colour in force.
        if (!c.keys.empty()) {
            EXPECT_EQ(o.state.colour.date, c.shown) << c.before;
        }
        // Stepping and Enter change the slot in memory only. Colours leaves through Quit here, so
        // nothing is marked for saving.
        EXPECT_EQ(o.state.data_dirty, 0) << c.before;
    }
}

// A letter's place in keys is both its entry in the pop-up and its offset from SLOT_FIRST_COLOUR,
// so the string needs COLOUR_COUNT letters in slot order. All the slots are compared after each
// key, which also catches a key that steps a neighbour.
TEST(ColourEditor, EachHotKeyStepsItsOwnSetting) {
    const char *const keys = "gtdcahmenublI"; // entries 0-12
    for (int entry = 0; entry < COLOUR_COUNT; entry++) {
        std::string key(1, keys[entry]);
        Outcome o = Colours(nullptr, Steps({Type(key), {UP, ENTER}}));
        ASSERT_TRUE(o.state.taken) << key;
        for (int k = 0; k < COLOUR_COUNT; k++) {
            int value = atoi(COLOURS[k]);
            // Only the chosen entry moves: for g, 1 becomes 2; for d, 15 wraps to 0. Numbers are
            // compared, so the spelling of a slot's text does not matter.
            if (k == entry) value = value == 15 ? 0 : value + 1;
            EXPECT_EQ(atoi(o.state.options[SLOT_FIRST_COLOUR + k]), value)
                << "key " << key << ", slot " << SLOT_FIRST_COLOUR + k;
        }
    }
}

// These scripts mostly end while a setting is still being adjusted, so the last screen is the one
// drawn after the last arrow key.
TEST(ColourEditor, TheMainScreenIsRedrawnAfterEveryKey) {
    // General Background 1 becomes 2, then 3; the pop-up stays away.
    Outcome once = RunSetup(nullptr, Steps({Type("cg"), {UP}}));
    // The program was still waiting for a key when the script ran out. The body never finished, so
    // only run can be examined, not state.
    ASSERT_TRUE(once.run.exhausted);
    EXPECT_FALSE(ColourPopupShown(once.run));
    // The high four bits of an attribute are the background. The three cells lie far apart, so a
    // redraw of just one part of the screen would fail.
    for (auto [row, column] : {std::pair{2, 1}, {11, 40}, {4, 3}})
        EXPECT_EQ(once.run.Attr(row, column) >> 4, 2)
            << row << "," << column << "\n"
            << once.run.Screen();
    Outcome twice = RunSetup(nullptr, Steps({Type("cg"), {UP, UP}}));
    EXPECT_EQ(twice.run.Attr(11, 40) >> 4, 3);

    // Menu Background 7 becomes 6 in the plain rows of both lists.
    Outcome menu = RunSetup(nullptr, Steps({Type("cm"), {DOWN}}));
    // 0x60 is the new background 6 over the fixture's Menu Foreground 0. Column 12 lies in the
    // left list, column 40 in the right one.
    EXPECT_EQ(menu.run.Attr(14, 12), 0x60) << menu.run.Screen();
    EXPECT_EQ(menu.run.Attr(14, 40), 0x60);

    // Esc rewrites the value unchanged, redraws, and adjusting goes on.
    Outcome esc = RunSetup(nullptr, Steps({Type("cg"), {UP, ESC}}));
    ASSERT_TRUE(esc.run.exhausted);
    EXPECT_FALSE(ColourPopupShown(esc.run)) << esc.run.Screen();
    EXPECT_EQ(esc.run.Attr(11, 40) >> 4, 2);
    // Date goes from 15 to 0, stays 0 through Esc, then goes to 1. Had Esc put back the old 15,
    // the second Up would have given 0.
    Outcome more = Colours(WithSlot(DATE_SLOT, "15"),
                           Steps({Type("d"), {UP, ESC, UP, ENTER}}));
    ASSERT_TRUE(more.state.taken);
    EXPECT_STREQ(more.state.options[DATE_SLOT], "1");
}

// Both ways out keep the new colour for the run; they differ in data_dirty and in the entry
// remembered in colour_selection. Esc counts as Quit.
TEST(ColourEditor, SaveToDiskSetsDataDirtyAndQuitDoesNot) {
    const struct {
        Script leave;
        int16_t dirty, selection;
    } cases[] = {{Type("s"), 1, COLOUR_SAVE},
                 {Type("q"), 0, COLOUR_QUIT},
                 {{ESC}, 0, COLOUR_QUIT}};
    for (const auto &c : cases) {
        Outcome o = Colours(nullptr, Steps({Type("g"), {UP, ENTER}}), c.leave);
        ASSERT_TRUE(o.state.taken);
        EXPECT_EQ(o.state.data_dirty, c.dirty);
        EXPECT_EQ(o.state.colour_selection, c.selection);
        // The new colour stays in force either way.
        EXPECT_STREQ(o.state.options[SLOT_FIRST_COLOUR], "2");
        // The slot text, the applied settings and the drawn screen must agree on colour 2 after
        // the pop-up has closed.
        EXPECT_EQ(o.state.colour.general_background, 2);
        EXPECT_EQ(o.run.Attr(11, 40) >> 4, 2) << o.run.Screen();
    }
}

TEST(ColourEditor, TheOpeningBoxShowsOnlyUntilTheFirstChoice) {
    Outcome opened = RunSetup(nullptr, Type("c"));
    ASSERT_TRUE(opened.run.exhausted);
    ASSERT_TRUE(ColourPopupShown(opened.run)) << opened.run.Screen();
    EXPECT_EQ(Text(opened.run, 4, 3, 18), " Select color with");
    EXPECT_EQ(Text(opened.run, 6, 3, 23), " Press ENTER when done.");

    // Choosing an entry and pressing Enter at once brings the pop-up back without the opening box.
    Outcome chosen = RunSetup(nullptr, Steps({Type("cg"), {ENTER}}));
    ASSERT_TRUE(chosen.run.exhausted);
    ASSERT_TRUE(ColourPopupShown(chosen.run)) << chosen.run.Screen();
    // The area of the box must be empty main screen again: blanks with attribute 0x11, where
    // foreground and background are both the fixture's General Background 1.
    for (int row = 3; row <= 10; row++) {
        EXPECT_EQ(Text(chosen.run, row, 2, 28), std::string(28, ' ')) << row;
        EXPECT_EQ(chosen.run.Attr(row, 2), 0x11) << row;
    }
}

TEST(ColourEditor, F1ShowsTheInstructionBoxUntilAKeyOrAClick) {
    Outcome box = RunSetup(nullptr, Steps({Type("c"), {DOWN, DOWN, F1}}));
    ASSERT_TRUE(box.run.exhausted);
    EXPECT_EQ(Text(box.run, 8, 16, 24), "   Select color to edit.")
        << box.run.Screen();
    EXPECT_EQ(Text(box.run, 14, 16, 27), "   click mouse to continue.");

    // The key or click that closes the box does nothing else. Enter does not choose an entry,
    // since the pop-up is still shown afterwards, and the clicks land in opposite corners of the
    // screen, outside the box.
    const Script closers[] = {Type("x"), {ENTER}, Click(78, 24), Click(1, 1)};
    for (const Script &closer : closers) {
        Outcome o =
            RunSetup(nullptr, Steps({Type("c"), {DOWN, DOWN, F1}, closer}));
        ASSERT_TRUE(o.run.exhausted);
        ASSERT_TRUE(ColourPopupShown(o.run)) << o.run.Screen();
        EXPECT_EQ(o.run.Screen().find("Select color to edit."),
                  std::string::npos);
        // F1 was pressed with the highlight two entries down. When the pop-up returns the
        // highlight is on the first entry again, and the third is plain.
        EXPECT_EQ(o.run.Attr(ENTRY_ROW, ENTRY_COLUMN), POPUP_HIGHLIGHT);
        EXPECT_EQ(o.run.Attr(ENTRY_ROW + 2, ENTRY_COLUMN), POPUP_PLAIN);
    }
}

// The first c opens the editor, q or s leaves it, and the second c opens it again, where the
// script ends. Quit is then looked for on row 3 + 14 = 17, and the first entry must be plain so
// that only the remembered one stands out.
TEST(ColourEditor, ReopensOnTheEntryChosenLast) {
    const struct {
        const char *keys;
        int entry;
    } cases[] = {{"cqc", COLOUR_QUIT}, {"csc", COLOUR_SAVE}};
    for (const auto &c : cases) {
        Outcome o = RunSetup(nullptr, Type(c.keys));
        ASSERT_TRUE(o.run.exhausted);
        ASSERT_TRUE(ColourPopupShown(o.run)) << c.keys;
        EXPECT_EQ(o.run.Attr(ENTRY_ROW + c.entry, ENTRY_COLUMN),
                  POPUP_HIGHLIGHT)
            << c.keys;
        EXPECT_EQ(o.run.Attr(ENTRY_ROW, ENTRY_COLUMN), POPUP_PLAIN) << c.keys;
    }
}

TEST(ColourEditor, AMonochromeDisplayOnlyShowsAMessage) {
    ScenarioOptions mono;
    mono.monitor = MONITOR_MONOCHROME;
    Outcome shown = RunSetup(nullptr, Type("c"), mono);
    ASSERT_TRUE(shown.run.exhausted);
    EXPECT_EQ(Text(shown.run, 3, 1, 43),
              "Colors are not adjustable on Mono monitors.")
        << shown.run.Screen();
    EXPECT_EQ(Text(shown.run, 4, 1, 26), "Press any key to continue.");
    EXPECT_EQ(shown.run.Attr(3, 1), 0x0F);

    // A key erases it and the setup menu comes back; nothing has changed.
    Outcome gone = RunSetup(nullptr, Type("cx"), mono);
    // The x is used up by the message and does not reach the setup menu. The cells checked from
    // column 20 on held the end of each message line.
    ASSERT_TRUE(gone.run.exhausted);
    EXPECT_EQ(Text(gone.run, 3, 20, 25), std::string(25, ' '))
        << gone.run.Screen();
    EXPECT_EQ(Text(gone.run, 4, 20, 7), std::string(7, ' '));
    EXPECT_EQ(gone.run.Attr(3, 40), 0x00);

    // The g only dismisses the message and q then leaves the setup menu, so no adjusting starts
    // and each slot still holds its fixture text.
    Outcome left = RunSetup(nullptr, Type("cgq"), mono);
    ASSERT_TRUE(left.state.taken);
    EXPECT_EQ(left.state.data_dirty, 0);
    for (int k = 0; k < COLOUR_COUNT; k++)
        EXPECT_STREQ(left.state.options[SLOT_FIRST_COLOUR + k], COLOURS[k]);
}

} // namespace
