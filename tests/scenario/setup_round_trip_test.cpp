// The whole program on a drive C in a temporary folder: a setup session
// that edits an item, recolours, sets an item password and the edit
// password and moves an item, left with F3, writes a data file that fresh
// runs read back with all of it in force, and a backup of the file before.
#include <gtest/gtest.h>

#include "launcher/tarvik.h"
#include "tests/scenario/core_drive.h"
#include "tests/scenario/setup_fixture.h"

namespace {

using namespace core_test;
using namespace setup_test;

constexpr int A1 = 1, B3 = 13, J9 = 99;

// The stored form of a password, made in the parent.
std::string StoredForm(const char *password) {
    static char slot[OPTION_BYTES];
    char *kept = option_strings[0];
    option_strings[0] = slot;
    int result = StorePassword(0, password);
    option_strings[0] = kept;
    return result == 0 ? std::string(slot) : std::string();
}

Fields Database() {
    Fields f = BlankFields();
    for (int g = 0; g < GROUP_COUNT; g++)
        f[MenuLine(g)] = std::string("Menu ") + char('A' + g);
    f[AliasLine(A1)] = "Listing";
    f[CommandLine(A1)] = "ls";
    f[OptionLine(A1)] = StoredForm("a1pw");
    f[AliasLine(B3)] = "Old alias";
    f[CommandLine(B3)] = "old command";
    f[OptionLine(SLOT_SCREEN_SPEED)] = "n";
    for (int k = 0; k < COLOUR_COUNT; k++)
        f[OptionLine(SLOT_FIRST_COLOUR + k)] = COLOURS[k];
    // Today, so that no title box holds up the keys.
    f[OptionLine(SLOT_TITLE_MONTH)] = "12";
    f[OptionLine(SLOT_TITLE_DAY)] = "20";
    f[OptionLine(105)] = "kept as it is";
    return f;
}

// The data file's fields, or nothing when it is not 340 CR LF lines and
// the byte 255.
Fields ReadBack(const std::string &bytes) {
    Fields fields;
    size_t at = 0;
    while (fields.size() < size_t(FIELD_COUNT)) {
        size_t end = bytes.find("\r\n", at);
        if (end == std::string::npos) return {};
        fields.push_back(bytes.substr(at, end - at));
        at = end + 2;
    }
    if (bytes.substr(at) != "\xff") return {};
    return fields;
}

ScenarioResult Tarvik(const TempDrive &drive, Script script) {
    script.insert(script.begin(), WaitMs(10));
    return RunScenario(drive.Options(), std::move(script), [] {
        setup_menu_screen = SetupMenu;
        TarvikMain();
    });
}

TEST(SetupRoundTrip, EverySetupChangeReachesTheDataFileAndHoldsNextRun) {
    TempDrive drive;
    const Fields fields = Database();
    const std::string before = DataFileBytes(fields);
    drive.Put("tvdata.dat", before);

    ScenarioResult session =
        Tarvik(drive, Steps({{F2},
                             // The item editor: all three fields of B3.
                             Type("ib3"),
                             {CTRL_D},
                             Type("Tools"),
                             {ENTER, CTRL_D},
                             Type("Editor"),
                             {ENTER, CTRL_D},
                             Type("vi notes"),
                             {F2},
                             // General Background 1 to 3, saved.
                             Type("cg"),
                             {UP, UP, ENTER},
                             Type("s"),
                             // An item password on B3 and the edit password.
                             Type("pb3it"),
                             {ENTER},
                             Type("eedit"),
                             {ENTER},
                             // A1, with its password, to J9.
                             Type("ma1j9"),
                             // Out of setup and out of the program.
                             Type("q"),
                             {F3},
                             Type("edit"),
                             {ENTER}}));
    ASSERT_EQ(session.exit_code, 1) << session.Screen();

    EXPECT_EQ(drive.Get("tvdata.bak"), before);
    Fields after = ReadBack(drive.Get("tvdata.dat"));
    ASSERT_EQ(after.size(), size_t(FIELD_COUNT));
    EXPECT_EQ(after[MenuLine(1)], "Tools");
    EXPECT_EQ(after[AliasLine(B3)], "Editor");
    EXPECT_EQ(after[CommandLine(B3)], "vi notes");
    EXPECT_EQ(after[OptionLine(SLOT_FIRST_COLOUR)], "3");
    EXPECT_TRUE(Matches(after[OptionLine(B3)].c_str(), "it"));
    EXPECT_TRUE(Matches(after[OptionLine(SLOT_EDIT_PASSWORD)].c_str(), "edit"));
    EXPECT_EQ(after[AliasLine(A1)], "");
    EXPECT_EQ(after[CommandLine(A1)], "");
    EXPECT_EQ(after[OptionLine(A1)], "");
    EXPECT_EQ(after[AliasLine(J9)], "Listing");
    EXPECT_EQ(after[CommandLine(J9)], "ls");
    EXPECT_EQ(after[OptionLine(J9)], fields[OptionLine(A1)]);
    EXPECT_EQ(after[OptionLine(105)], "kept as it is");

    // A fresh run shows the new names and colours.
    ScenarioResult shown = Tarvik(drive, Type("b"));
    ASSERT_TRUE(shown.exhausted);
    EXPECT_EQ(Text(shown, 14, 8, 8), "B  Tools") << shown.Screen();
    EXPECT_EQ(Text(shown, 16, 33, 7), " Editor");
    EXPECT_EQ(shown.Attr(2, 1) >> 4, 3);

    // F2 wants the edit password; B3 wants its own, and a wrong one
    // launches nothing.
    ScenarioResult wrong =
        Tarvik(drive, Steps({Type("b"), {ENTER}, Type("no"), {ENTER}}));
    EXPECT_TRUE(wrong.exhausted);
    EXPECT_FALSE(drive.Has("z.bat"));
    ScenarioResult launched = Tarvik(drive, Steps({{F2},
                                                   Type("edit"),
                                                   {ENTER},
                                                   Type("q"),
                                                   Type("b"),
                                                   {ENTER},
                                                   Type("it"),
                                                   {ENTER}}));
    ASSERT_EQ(launched.exit_code, 0) << launched.Screen();
    EXPECT_NE(drive.Get("z.bat").find("vi notes\r\n"), std::string::npos)
        << drive.Get("z.bat");

    // The moved item asks for the password it had at its old place.
    ScenarioResult moved =
        Tarvik(drive, Steps({Type("j"), {ENTER}, Type("a1pw"), {ENTER}}));
    ASSERT_EQ(moved.exit_code, 0) << moved.Screen();
    EXPECT_NE(drive.Get("z.bat").find("\r\nls\r\n"), std::string::npos)
        << drive.Get("z.bat");
}

} // namespace
