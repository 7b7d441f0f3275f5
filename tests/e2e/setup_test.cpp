// The setup menu end to end: tv in a pseudo-terminal over the installed
// defaults, an item edited through F2 and then launched with its new
// command; and tarvik itself idling in poll on every setup screen.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/e2e/idle_watch.h"
#include "tests/e2e/installed_drive.h"
#include "tests/e2e/pty_session.h"

namespace fs = std::filesystem;
using tarvik::e2e::PtySession;
using tarvik::e2e::Slurp;

namespace {

const std::string BIN = TARVIK_BIN_DIR;
const char STATUS_LINE[] = "<F1>Help"; // the main screen's row 25
// The menu is up within this; the title box of a day's first run takes
// about four seconds.
constexpr int MENU_MS = 8000;

class SetupEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        // Short: the folder goes into a command. The title screen stays.
        ASSERT_TRUE(installed.Make("tvsetup", "c", tarvik::e2e::Title::Keep));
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
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline)
        s.Pump(20);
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

TEST_F(SetupEndToEnd, EverySetupScreenSleepsInPollBetweenSeconds) {
    PtySession s;
    ASSERT_TRUE(s.Start({BIN + "/tarvik"}, env)) << s.Error();
    ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();

    // Each screen: the keys that open it from the one before, and text it
    // shows once it waits.
    const struct {
        std::initializer_list<const char *> keys;
        const char *shows;
    } screens[] = {
        {{"F2"}, "Menu Items"},
        {{"i"}, "Select Item to Edit"},
        {{"Enter"}, "Command String:"},
        {{"Esc", "c"}, "General Background"},
        {{"g"}, "<F4>"}, // adjusting: the main screen alone
        {{"Enter", "F1"}, "Select color to edit."},
        {{"x", "q", "s"}, "for FAST screens"},
        {{"c", "p"}, "Select Item to Password-Protect"},
        {{"Enter"}, "Password can be 8 characters long."},
        {{"Esc", "m"}, "Select Item to Move"},
    };
    for (const auto &screen : screens) {
        for (const char *key : screen.keys) {
            ASSERT_TRUE(s.SendKey(key));
            s.WaitQuiet(50, 2000);
        }
        ASSERT_TRUE(s.WaitForText(screen.shows)) << screen.shows << s.Dump();
        s.WaitQuiet(100, 2000);
        EXPECT_TRUE(tarvik::e2e::IdlesInPoll(tarvik::e2e::WatchIdle(s, 2.5)))
            << screen.shows;
    }
    s.Kill(SIGTERM);
    s.WaitForExit(3000);
}

} // namespace
