// The screen speed dialog on an emulated CGA, where it sets slot 110 and
// snow_wait, and on VGA and monochrome adapters, where it changes nothing.
#include <gtest/gtest.h>

#include "tests/scenario/setup_fixture.h"

namespace {

using namespace setup_test;

// Only the adapter and monitor differ between the runs below; the other options keep their
// defaults.
ScenarioOptions Adapter(uint8_t adapter, uint8_t monitor) {
    ScenarioOptions options;
    options.adapter = adapter;
    options.monitor = monitor;
    return options;
}
const ScenarioOptions CGA = Adapter(ADAPTER_CGA, MONITOR_COLOUR);
const ScenarioOptions VGA = Adapter(ADAPTER_VGA, MONITOR_ANALOG_COLOUR);
const ScenarioOptions MONO = Adapter(ADAPTER_HERCULES, MONITOR_MONOCHROME);

// The dialog on its own, over a database whose slot 110 holds speed.
Outcome Speed(const char *speed, Script script,
              const ScenarioOptions &options) {
    return RunBody([=] { strcpy(option_strings[SLOT_SCREEN_SPEED], speed); },
                   std::move(script),
                   [] {
                       // Called directly, not through the setup menu, so the script's first key or
                       // click already goes to the dialog.
                       ScreenSpeed();
                       return 0;
                   },
                   options);
}

// Choosing a speed marks the data dirty even when it equals the stored one; cancelling leaves the
// flag at 0. In the cancel rows snow_wait still matches the starting slot, 1 for "n" and 0 for
// "f". Clicks give column, then row: each mark fills columns 9 to 11, so Click(11, 4) hits the end
// of <F> and Click(12, 4) just misses it. The rows of ignored input start from "f" and finish with
// "n", so an early cancel or choice of fast would leave "f" and fail.
TEST(ScreenSpeed, OnACgaTheChoiceIsStoredAndAppliedAtOnce) {
    const struct Case {
        const char *name;
        const char *before;
        Script script;
        const char *after;
        int16_t snow_wait, dirty;
    } cases[] = {
        {"n", "f", Type("n"), "n", 1, 1},
        {"f", "n", Type("f"), "f", 0, 1},
        {"F with Caps Lock", "n", Type("F"), "f", 0, 1},
        {"N", "f", Type("N"), "n", 1, 1},
        {"the speed in force again", "n", Type("n"), "n", 1, 1},
        {"click on the no-snow mark", "f", Click(10, 5), "n", 1, 1},
        {"click on the fast mark", "n", Click(11, 4), "f", 0, 1},
        {"c", "n", Type("c"), "n", 1, 0},
        {"Esc", "f", {ESC}, "f", 0, 0},
        {"click on the cancel mark", "f", Click(9, 7), "f", 0, 0},
        {"Enter and other keys do nothing", "f",
         Steps({{ENTER}, Type("x"), {F1}, Type("n")}), "n", 1, 1},
        {"clicks beside the marks do nothing", "f",
         Steps({Click(14, 7), Click(20, 5), Click(12, 4), Type("n")}), "n", 1,
         1},
    };
    for (const Case &c : cases) {
        Outcome o = Speed(c.before, c.script, CGA);
        ASSERT_TRUE(o.state.taken) << c.name << "\n" << o.run.Screen();
        EXPECT_STREQ(o.state.options[SLOT_SCREEN_SPEED], c.after) << c.name;
        EXPECT_EQ(o.state.snow_wait, c.snow_wait) << c.name;
        EXPECT_EQ(o.state.data_dirty, c.dirty) << c.name;
    }
}

// The slot starts as "n", so an "f" that got stored would show in it, while a stored "n" would
// show only in data_dirty. snow_wait stays 0 here although the slot says "n".
TEST(ScreenSpeed, OnOtherAdaptersNothingChanges) {
    const ScenarioOptions *adapters[] = {&VGA, &MONO};
    for (const ScenarioOptions *adapter : adapters)
        for (const char *key : {"f", "n", "c"}) {
            Outcome o = Speed("n", Type(key), *adapter);
            ASSERT_TRUE(o.state.taken) << key;
            EXPECT_STREQ(o.state.options[SLOT_SCREEN_SPEED], "n") << key;
            EXPECT_EQ(o.state.snow_wait, 0) << key;
            EXPECT_EQ(o.state.data_dirty, 0) << key;
        }
}

TEST(ScreenSpeed, TheDialogShowsItsMarksAndPutsTheScreenBack) {
    // With an empty script the dialog is still waiting when the run ends, so its boxes can be read
    // from the screen.
    Outcome shown = Speed("f", {}, CGA);
    ASSERT_TRUE(shown.run.exhausted);
    const ScenarioResult &r = shown.run;
    EXPECT_EQ(Text(r, 4, 2, 27), " Enter <F> for FAST screens") << r.Screen();
    EXPECT_EQ(Text(r, 5, 2, 22), "       <N> for No Snow");
    EXPECT_EQ(Text(r, 7, 2, 17), "       <C> Cancel");
    for (int row : {4, 5, 7}) {
        // Columns 9 and 11 hold the angle brackets of the mark in all three rows.
        EXPECT_EQ(r.Attr(row, 9), 0xF7) << row;
        EXPECT_EQ(r.Attr(row, 11), 0xF7) << row;
        EXPECT_EQ(r.Attr(row, 13), 0x70) << row; // the words beside it
    }

    // One baseline, drawn without opening the dialog or naming an adapter, serves both
    // comparisons, so the main screen has to match it on CGA and VGA alike.
    Outcome plain = RunBody(nullptr, {}, [] { return 0; });
    for (const ScenarioOptions *adapter : {&CGA, &VGA}) {
        Outcome o = Speed("f", Type("c"), *adapter);
        ASSERT_TRUE(o.state.taken);
        EXPECT_TRUE(Page0(o.run) == Page0(plain.run)) << o.run.Screen();
    }
}

} // namespace
