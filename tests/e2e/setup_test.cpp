// The setup menu end to end: tv in a pseudo-terminal over the installed
// defaults, an item edited through F2 and then launched with its new
// command; and tarvik itself idling in poll on every setup screen.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>

#include "tests/e2e/idle_watch.h"
#include "tests/e2e/installed_drive.h"
#include "tests/e2e/pty_session.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;
using tarvik::e2e::PtySession;
using tarvik::e2e::PumpUntil;
using tarvik::test::Slurp;

namespace {

const std::string BIN = TARVIK_BIN_DIR;
const char STATUS_LINE[] = "<F1>Help"; // the main screen's row 25
// The menu is up within this; the title box of a day's first run takes
// about four seconds.
constexpr int MENU_MS = 8000;

class SetupEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        // Short: the folder goes into a command.
        ASSERT_TRUE(installed.Make("tvsetup", "c", title));
        root = installed.Root();
        drive = installed.Drive();
        fs::create_directories(root / "home");
        env = {{"TARVIK_DRIVE_C", drive.string()},
               {"HOME", (root / "home").string()}};
    }

    // Sends keys one at a time, each after the screen has taken the last.
    void Keys(PtySession &s, std::initializer_list<const char *> names) {
        for (const char *name : names) {
            ASSERT_TRUE(s.SendKey(name)) << name;
            s.WaitQuiet(30, 1000);
        }
    }
    // One character at a time: the keyboard buffer holds 15 keys.
    void Typed(PtySession &s, const std::string &text) {
        for (char c : text) {
            ASSERT_TRUE(s.Send(std::string(1, c)));
            s.WaitQuiet(20, 1000);
        }
    }

    // The title screen of the day's first run stays, unless a test needs
    // only the menu.
    tarvik::e2e::Title title = tarvik::e2e::Title::Keep;
    tarvik::e2e::InstalledDrive installed;
    fs::path root, drive;
    PtySession::Env env;
};

TEST_F(SetupEndToEnd, AnItemEditedThroughF2RunsItsNewCommand) {
    PtySession s;
    ASSERT_TRUE(s.Start({BIN + "/tv"}, env)) << s.Error();
    ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();

    const fs::path marker = root / "ran";
    Keys(s, {"F2"});
    ASSERT_TRUE(s.WaitForText("Menu Items")) << s.Dump();
    Keys(s, {"i"});
    ASSERT_TRUE(s.WaitForText("Select Item to Edit")) << s.Dump();
    Keys(s, {"a", "3"});
    ASSERT_TRUE(s.WaitForText("Command String:")) << s.Dump();
    Keys(s, {"Ctrl+D"});
    Typed(s, "Edited menu");
    Keys(s, {"Enter", "Ctrl+D"});
    Typed(s, "Edited item");
    Keys(s, {"Enter", "Ctrl+D"});
    Typed(s, "echo edited >" + marker.string());
    Keys(s, {"F2"});
    ASSERT_TRUE(s.WaitForText("Menu Items")) << s.Dump();
    Keys(s, {"q"});
    ASSERT_TRUE(s.WaitFor([](const PtySession &p) {
        return p.Find("Edited item") && p.Find("Edited menu") &&
               !p.Find("Menu Items");
    })) << s.Dump();

    // The picker left the selection on A3: Enter launches it.
    Keys(s, {"Enter"});
    PumpUntil(
        s, [&] { return fs::exists(marker); }, 5000, 20);
    ASSERT_TRUE(fs::exists(marker)) << s.Dump();
    EXPECT_EQ(Slurp(marker), "edited\n");
    ASSERT_TRUE(s.WaitForText("Edited item", MENU_MS)) << s.Dump();

    std::string data = Slurp(drive / "tarvik" / "tvdata.dat");
    EXPECT_NE(data.find("\r\nEdited item\r\n"), std::string::npos);
    EXPECT_EQ(data.find("Calendar: this month"), std::string::npos);
    // The backup holds the file as it was before the edit.
    EXPECT_NE(Slurp(drive / "tarvik" / "tvdata.bak").find("Calendar: this"),
              std::string::npos);

    Keys(s, {"F3"});
    auto status = s.WaitForExit(3000);
    ASSERT_TRUE(status.has_value()) << s.Dump();
    EXPECT_EQ(*status, 0); // tv's, for F3
    EXPECT_EQ(s.UnrestoredModes(), "");
}

// The setup screens in the order a walk through them meets them: the keys
// that open each from the one before, and text it shows once it waits.
struct SetupScreen {
    const char *name; // the case's name
    std::initializer_list<const char *> keys;
    const char *shows;
};
const SetupScreen SETUP_SCREENS[] = {
    {"SetupMenu", {"F2"}, "Menu Items"},
    {"ItemPicker", {"i"}, "Select Item to Edit"},
    {"ItemEditor", {"Enter"}, "Command String:"},
    {"ColourEditor", {"Esc", "c"}, "General Background"},
    {"ColourAdjusting", {"g"}, "<F4>"}, // the main screen alone
    {"ColourHelp", {"Enter", "F1"}, "Select color to edit."},
    {"ScreenSpeed", {"x", "q", "s"}, "for FAST screens"},
    {"PasswordPicker", {"c", "p"}, "Select Item to Password-Protect"},
    {"PasswordEntry", {"Enter"}, "Password can be 8 characters long."},
    {"MoveItem", {"Esc", "m"}, "Select Item to Move"},
};

// One setup screen a case, so that they are watched side by side: the walk
// from the main screen to it, then the watch.
class SetupScreenIdle : public SetupEndToEnd,
                        public ::testing::WithParamInterface<size_t> {
  protected:
    SetupScreenIdle() { title = tarvik::e2e::Title::Skip; }
};

TEST_P(SetupScreenIdle, SleepsInPollBetweenSeconds) {
    PtySession s;
    ASSERT_TRUE(s.Start({BIN + "/tarvik"}, env)) << s.Error();
    ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();
    for (size_t k = 0; k <= GetParam(); k++) {
        const SetupScreen &screen = SETUP_SCREENS[k];
        for (const char *key : screen.keys) {
            ASSERT_TRUE(s.SendKey(key));
            s.WaitQuiet(50, 2000);
        }
        ASSERT_TRUE(s.WaitForText(screen.shows)) << screen.shows << s.Dump();
    }
    const SetupScreen &screen = SETUP_SCREENS[GetParam()];
    s.WaitQuiet(100, 2000);
    EXPECT_TRUE(tarvik::e2e::IdlesInPoll(tarvik::e2e::WatchIdle(s, 2.5)))
        << screen.shows;
    s.Kill(SIGTERM);
    s.WaitForExit(3000);
}

INSTANTIATE_TEST_SUITE_P(EverySetupScreen, SetupScreenIdle,
                         ::testing::Range(size_t(0), std::size(SETUP_SCREENS)),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                             return std::string(SETUP_SCREENS[info.param].name);
                         });

} // namespace
