// Set Password and Edit Protection on the scripted front end: every outcome
// of setting, changing and removing a password for an item and for the edit
// password, the boxes, and the edit password guarding F2 and F3 afterwards.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

#include "tests/scenario/setup_fixture.h"
#include "tests/test_support.h"

namespace {

using namespace setup_test;

constexpr int B2 = 12; // an item with an empty alias: the pick ignores it

// The two ways to a slot: Set Password on B2, and Edit Protection.
struct Branch {
    const char *name;
    Script open;
    int slot;
};
const Branch BRANCHES[] = {{"Set Password", Type("pb2"), B2},
                           {"Edit Protection", Type("e"), SLOT_EDIT_PASSWORD}};

TEST(SetPassword, EveryOutcomeForAnItemAndForTheEditPassword) {
    const struct Case {
        const char *name;
        const char *old_password; // "" for an empty slot
        Script keys;
        const char *works; // the password in force after, or ""
        int16_t dirty;
    } cases[] = {
        {"empty, new password", "", Steps({Type("new1"), {ENTER}}), "new1", 1},
        {"empty, Enter at once", "", {ENTER}, "", 1},
        {"empty, Esc", "", Steps({Type("ne"), {ESC}}), "", 0},
        {"wrong password", "old", Steps({Type("olb"), {ENTER}, Type("x")}),
         "old", 0},
        {"Esc at the check", "old", {ESC}, "old", 0},
        {"right, then a new one", "old",
         Steps({Type("old"), {ENTER}, Type("new2"), {ENTER}}), "new2", 1},
        {"right, then Enter at once", "old",
         Steps({Type("old"), {ENTER, ENTER}}), "", 1},
        {"right, then Esc", "old", Steps({Type("old"), {ENTER, ESC}}), "old",
         0},
        {"a ninth character is ignored", "",
         Steps({Type("password1"), {ENTER}}), "password", 1},
        {"eight characters, then Esc", "", Steps({Type("12345678"), {ESC}}), "",
         0},
        {"right, nine new characters, then Esc", "old",
         Steps({Type("old"), {ENTER}, Type("password1"), {ESC}}), "old", 0},
        // The PC's letters typed in UTF-8 count as their code page bytes.
        {"accented letters", "", Steps({{Bytes("p\xc3\xa4\xc3\x9f"), ENTER}}),
         "p\x84\xe1", 1},
        {"accented letters give the old one", "\x82t\x82",
         Steps({{Bytes("\xc3\xa9t\xc3\xa9"), ENTER}, Type("n"), {ENTER}}), "n",
         1},
        {"a character the PC lacks types nothing",
         "",
         {Bytes("a\xe2\x82\xac"
                "b"),
          ENTER},
         "ab",
         1},
    };
    for (const Branch &branch : BRANCHES)
        for (const Case &c : cases) {
            std::string what = std::string(branch.name) + ": " + c.name;
            const char *old_password = c.old_password;
            int slot = branch.slot;
            Outcome o = RunSetup(
                [=] {
                    if (*old_password) Protect(slot, old_password);
                },
                Steps({branch.open, c.keys, Type("q")}));
            ASSERT_TRUE(o.state.taken) << what << "\n" << o.run.Screen();
            const char *stored = o.state.options[slot];
            if (*c.works) {
                EXPECT_TRUE(Matches(stored, c.works)) << what;
            } else {
                EXPECT_STREQ(stored, "") << what;
            }
            bool kept = strcmp(c.works, c.old_password) == 0;
            if (*c.old_password && kept) {
                EXPECT_STREQ(stored, o.state.options_before[slot]) << what;
            } else if (*c.old_password) {
                EXPECT_FALSE(Matches(stored, c.old_password)) << what;
            }
            EXPECT_EQ(o.state.data_dirty, c.dirty) << what;
            // Only the one slot is touched.
            for (int other = 0; other < OPTION_COUNT; other++) {
                if (other == slot) continue;
                EXPECT_STREQ(o.state.options[other],
                             o.state.options_before[other])
                    << what << ", slot " << other;
            }
        }
}

TEST(SetPassword, TheBoxesSayWhatIsAsked) {
    const struct Case {
        const char *name;
        const char *old_password;
        Script keys;
        int row;
        const char *line;
        uint8_t attribute; // at the line's third cell
    } cases[] = {
        {"pick prompt", "", Type("p"), 4, "    Select Item to Password-Protect",
         0x30},
        {"first password", "", Type("pb2"), 4,
         "  Password can be 8 characters long.", 0x70},
        {"password exists", "old", Type("pb2"), 4,
         "     Password already exists.", 0x74},
        {"wrong password", "old", Steps({Type("pb2bad"), {ENTER}}), 4,
         "     Wrong Password Entered.", 0x74},
        {"new password", "old", Steps({Type("pb2old"), {ENTER}}), 5,
         " Enter new password.", 0x70},
    };
    for (const Case &c : cases) {
        const char *old_password = c.old_password;
        Outcome o = RunSetup(
            [=] {
                if (*old_password) Protect(B2, old_password);
            },
            c.keys);
        ASSERT_TRUE(o.run.exhausted) << c.name;
        EXPECT_EQ(Text(o.run, c.row, 2, int(strlen(c.line))), c.line)
            << c.name << "\n"
            << o.run.Screen();
        EXPECT_EQ(o.run.Attr(c.row, 4), c.attribute) << c.name;
        EXPECT_EQ(o.run.Char(2, 43), 0xBF) << c.name; // inner width 41
    }
    // The password box stands below the others.
    Outcome o = RunSetup(nullptr, Type("e"));
    EXPECT_EQ(Text(o.run, 16, 21, 20), " Password : ________")
        << o.run.Screen();
}

// A character the PC lacks is named on the box's last line until the entry
// ends, however many keys follow it (a paste, fast typing); the latest one
// is the one named.
TEST(SetPassword, TheBoxNamesACharacterThePcLacks) {
    const std::string euro = "\xe2\x82\xac", face = "\xf0\x9f\x98\x80";
    const std::string said = " No PC character U+20AC.";
    const struct Case {
        const char *name;
        const char *old_password; // "" for none: the first password's box
        Script keys;
        std::string note;
        const char *entry; // the box's first two entry cells
    } cases[] = {
        {"the first one", "", {Bytes("a" + euro)}, said, "*_"},
        {"a paste goes on past it",
         "",
         {Bytes("\x1b[200~Prix 5" + euro + " net\x1b[201~")},
         said,
         "**"},
        {"keys typed after it",
         "",
         {Bytes(euro + "ab"), BACKSPACE},
         said,
         "*_"},
        {"a second one is named in its place",
         "",
         {Bytes(euro + "a" + face)},
         " No PC character U+1F600.",
         "*_"},
        {"gone when the entry ends",
         "pw",
         {Bytes(euro + "a"), ENTER},
         "",
         "*_"},
    };
    for (const Case &c : cases) {
        const char *old_password = c.old_password;
        Outcome o = RunSetup(
            [=] {
                if (*old_password) Protect(SLOT_EDIT_PASSWORD, old_password);
            },
            Steps({Type("e"), c.keys}));
        ASSERT_TRUE(o.run.exhausted) << c.name;
        std::string note = Text(o.run, 18, 21, 30);
        note.erase(note.find_last_not_of(' ') + 1);
        EXPECT_EQ(note, c.note) << c.name << "\n" << o.run.Screen();
        for (int column = 21; column <= 50; column++)
            EXPECT_EQ(o.run.Attr(18, column), 0x30) << c.name << column;
        EXPECT_EQ(Text(o.run, 16, 33, 2), c.entry) << c.name;
    }
}

TEST(SetPassword, EscInTheItemPickerChangesNothing) {
    Outcome o = RunSetup(nullptr, Steps({Type("pb"), {ESC}, Type("q")}));
    ASSERT_TRUE(o.state.taken);
    EXPECT_EQ(o.state.data_dirty, 0);
    for (int slot = 0; slot < OPTION_COUNT; slot++)
        EXPECT_STREQ(o.state.options[slot], o.state.options_before[slot]);
}

TEST(SetPassword, ANewEditPasswordGuardsF2AndF3AtOnce) {
    // From the main menu: F2, Edit Protection, a password, Quit; then the
    // next F2 or F3 asks for it.
    const struct {
        ScriptStep key;
        const char *line;
    } cases[] = {{F2, " Password is Required for Editing."},
                 {F3, "  DOS is Password-Protected."}};
    for (const auto &c : cases) {
        Outcome o = RunBody(
            nullptr,
            Steps({{F2}, Type("e"), Type("ed"), {ENTER}, Type("q"), {c.key}}),
            [] {
                setup_menu_screen = SetupMenu;
                MainMenuLoop();
                return 0;
            });
        ASSERT_TRUE(o.run.exhausted) << o.run.Screen();
        EXPECT_EQ(Text(o.run, 4, 2, int(strlen(c.line))), c.line)
            << o.run.Screen();
        EXPECT_EQ(Text(o.run, 16, 21, 20), " Password : ________");
    }
}

// A password of nine characters, typed the same way when it is set and when
// it is checked, opens what it guards: the ninth is ignored both times, and
// the Enter after it ends the entry and reaches nothing after the box.
TEST(SetPassword, ANinthCharacterIsIgnoredWhenSetAndWhenChecked) {
    tarvik::test::TempFolder folder("tarvik-ninth");
    ASSERT_FALSE(folder.Path().empty());
    ScenarioOptions options;
    options.drive_c = folder.Path().string();
    const Script set =
        Steps({{F2}, Type("e"), Type("password1"), {ENTER}, Type("q")});
    auto menu = [] {
        setup_menu_screen = SetupMenu;
        MainMenuLoop();
        return 0;
    };
    // Set, the setup menu is back: the Enter opened nothing.
    Outcome o =
        RunBody(nullptr, Steps({{F2}, Type("e"), Type("password1"), {ENTER}}),
                menu, options);
    ASSERT_TRUE(o.run.exhausted) << o.run.Screen();
    EXPECT_EQ(o.run.Screen().find("Password already exists."),
              std::string::npos)
        << o.run.Screen();
    EXPECT_NE(o.run.Screen().find(" Edit Protection "), std::string::npos)
        << o.run.Screen();
    EXPECT_EQ(o.run.Screen().find("Password :"), std::string::npos)
        << o.run.Screen();
    // F3 with the same nine characters leaves.
    o = RunBody(nullptr, Steps({set, {F3}, Type("password1"), {ENTER}}), menu,
                options);
    EXPECT_EQ(o.run.exit_code, 1) << o.run.Screen();
    EXPECT_FALSE(o.run.exhausted) << o.run.Screen();
    // F2 with them opens the setup menu again.
    o = RunBody(nullptr,
                Steps({set, {F2}, Type("password1"), {ENTER}, Type("e")}), menu,
                options);
    ASSERT_TRUE(o.run.exhausted) << o.run.Screen();
    EXPECT_EQ(Text(o.run, 4, 2, 29), "     Password already exists.")
        << o.run.Screen();
}

} // namespace
