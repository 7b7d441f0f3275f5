// Move Item on the scripted front end: what moves, what counts as an empty
// place, the refusals (an occupied place, the item itself), Esc at either
// pick, and the lists drawn for the selection the pickers leave.
#include <gtest/gtest.h>

#include "tests/scenario/setup_fixture.h"

namespace {

using namespace setup_test;

constexpr int A3 = 3, A5 = 5, B1 = 11, C7 = 27;

// A3 a protected item; A5 an empty alias over a command string and a
// password; B1 an ordinary item; C7 empty.
void Items() {
    strcpy(command_aliases[A3], "Three");
    strcpy(command_strings[A3], "cmd3");
    Protect(A3, "pw3");
    strcpy(command_strings[A5], "cmd5");
    Protect(A5, "pw5");
    strcpy(command_aliases[B1], "Eleven");
    strcpy(command_strings[B1], "cmd11");
}

Outcome Move(Script script, const std::function<void()> &more = nullptr) {
    return RunBody(
        [=] {
            Items();
            if (more) more();
        },
        std::move(script),
        [] {
            MoveItem();
            return 0;
        });
}

// Option slot i of the snapshot holds exactly what it held before.
void ExpectUnchanged(const Snapshot &s, int i) {
    EXPECT_STREQ(s.options[i], s.options_before[i]) << "slot " << i;
}

TEST(MoveItem, MovesAliasCommandAndStoredPasswordAndEmptiesTheSource) {
    Outcome o = Move(Type("a3c7"));
    ASSERT_TRUE(o.state.taken) << o.run.Screen();
    const Snapshot &s = o.state;
    EXPECT_STREQ(s.aliases[C7], "Three");
    EXPECT_STREQ(s.commands[C7], "cmd3");
    // The stored form moves byte for byte and still works.
    EXPECT_STREQ(s.options[C7], s.options_before[A3]);
    EXPECT_TRUE(Matches(s.options[C7], "pw3"));
    EXPECT_STREQ(s.aliases[A3], "");
    EXPECT_STREQ(s.commands[A3], "");
    EXPECT_STREQ(s.options[A3], "");
    EXPECT_EQ(s.data_dirty, 1);
    EXPECT_EQ(s.selected_index, 0);
    // The second pick left the selection on C7, and the lists show it.
    EXPECT_EQ(s.current_group, 2);
    EXPECT_EQ(s.current_item, 7);
    EXPECT_EQ(Text(o.run, 20, 33, 6), " Three") << o.run.Screen();
    EXPECT_EQ(o.run.Attr(15, 12), 0x4F); // group C highlighted
    EXPECT_EQ(o.run.Attr(13, 12), 0x70);
    EXPECT_EQ(Text(o.run, 3, 2, 20), std::string(20, ' ')); // boxes gone
}

TEST(MoveItem, AnEmptyAliasMakesAnEmptyPlace) {
    // The destination's command string and password are overwritten.
    Outcome onto = Move(Type("b1a5"));
    ASSERT_TRUE(onto.state.taken);
    EXPECT_STREQ(onto.state.aliases[A5], "Eleven");
    EXPECT_STREQ(onto.state.commands[A5], "cmd11");
    EXPECT_STREQ(onto.state.options[A5], "");
    EXPECT_FALSE(Matches(onto.state.options[A5], "pw5"));
    EXPECT_EQ(onto.state.data_dirty, 1);

    // An empty source moves its command string and password all the same.
    Outcome from = Move(Type("a5c7"));
    ASSERT_TRUE(from.state.taken);
    EXPECT_STREQ(from.state.aliases[C7], "");
    EXPECT_STREQ(from.state.commands[C7], "cmd5");
    EXPECT_TRUE(Matches(from.state.options[C7], "pw5"));
    EXPECT_STREQ(from.state.commands[A5], "");
    EXPECT_STREQ(from.state.options[A5], "");
    EXPECT_EQ(from.state.data_dirty, 1);
}

TEST(MoveItem, RefusedOrCancelledMovesChangeNothing) {
    const struct Case {
        const char *name;
        Script script;
        bool refused;
    } cases[] = {
        {"Esc at the first pick", Steps({Type("c"), {ESC}}), false},
        {"Esc at the second pick", Steps({Type("a3d"), {ESC}}), false},
        {"an occupied place", Type("a3b1x"), true},
        {"the item onto itself", Type("a3a3x"), true},
        // Its alias is empty, but moving it onto itself would lose its
        // command string and password.
        {"an empty item onto itself", Type("a5a5x"), true},
    };
    for (const Case &c : cases) {
        Outcome o = Move(c.script);
        ASSERT_TRUE(o.state.taken) << c.name << "\n" << o.run.Screen();
        const Snapshot &s = o.state;
        EXPECT_STREQ(s.aliases[A3], "Three") << c.name;
        EXPECT_STREQ(s.commands[A3], "cmd3") << c.name;
        EXPECT_STREQ(s.commands[A5], "cmd5") << c.name;
        EXPECT_STREQ(s.aliases[B1], "Eleven") << c.name;
        EXPECT_STREQ(s.commands[B1], "cmd11") << c.name;
        for (int slot : {A3, A5, B1, C7})
            ExpectUnchanged(s, slot);
        EXPECT_TRUE(Matches(s.options[A5], "pw5")) << c.name;
        EXPECT_EQ(s.data_dirty, 0) << c.name;
        EXPECT_EQ(s.selected_index, 0) << c.name;
        // The lists follow the selection the pickers left, the boxes gone.
        int row = 13 + s.current_group;
        EXPECT_EQ(o.run.Attr(row, 12), 0x4F) << c.name << "\n"
                                             << o.run.Screen();
        EXPECT_EQ(Text(o.run, 3, 2, 30), std::string(30, ' ')) << c.name;
    }

    // Before its key, the refusal box says why: an occupied place, the
    // item itself among them, is not empty; an empty item cannot go onto
    // itself.
    const struct {
        const char *keys;
        std::string why;
    } refusals[] = {
        {"a3b1", " Selected location not empty.  "},
        {"a3a3", " Selected location not empty.  "},
        {"a5a5", " Selected location is the item itself."},
    };
    for (const auto &c : refusals) {
        Outcome shown = Move(Type(c.keys));
        ASSERT_TRUE(shown.run.exhausted) << c.keys;
        EXPECT_EQ(Text(shown.run, 4, 2, int(c.why.size())), c.why)
            << c.keys << "\n"
            << shown.run.Screen();
        EXPECT_EQ(Text(shown.run, 5, 2, 20), "       Move Aborted.") << c.keys;
        EXPECT_EQ(Text(shown.run, 6, 2, 27), " Press any key to continue.")
            << c.keys;
        EXPECT_EQ(shown.run.Attr(4, 3), 0x74); // message foreground on grey
    }
}

TEST(MoveItem, ThePickBoxesSayWhatToPick) {
    Outcome first = Move({});
    ASSERT_TRUE(first.run.exhausted);
    EXPECT_EQ(Text(first.run, 4, 2, 28), "         Select Item to Move")
        << first.run.Screen();
    EXPECT_EQ(first.run.Attr(4, 12), 0x70);
    EXPECT_EQ(first.run.Char(2, 42), 0xBF); // inner width 40
    EXPECT_EQ(first.run.Char(10, 1), 0xC0); // last inner row 9

    Outcome second = Move(Type("a3"));
    ASSERT_TRUE(second.run.exhausted);
    EXPECT_EQ(Text(second.run, 4, 2, 23), "  Select Where to Move,")
        << second.run.Screen();
    EXPECT_EQ(second.run.Attr(4, 4), 0x74);
}

TEST(MoveItem, APasswordSetOnTheVacatedPlaceHoldsOnlyTheNewPassword) {
    // Through the setup menu: move A3 to C7, then protect A3 with a password
    // shorter than the one that moved away.
    Outcome o = RunSetup(
        Items,
        Steps({Type("ma3c7"), Type("pa3"), Type("x"), {ENTER}, Type("q")}));
    ASSERT_TRUE(o.state.taken) << o.run.Screen();
    const Snapshot &s = o.state;
    EXPECT_TRUE(Matches(s.options[A3], "x"));
    EXPECT_FALSE(Matches(s.options[A3], "pw3"));
    EXPECT_STRNE(s.options[A3], s.options_before[A3]);
    EXPECT_TRUE(Matches(s.options[C7], "pw3"));
    EXPECT_FALSE(Matches(s.options[C7], "x"));
    EXPECT_EQ(s.data_dirty, 1);
}

} // namespace
