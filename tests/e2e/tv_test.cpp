// The launcher end to end: tv in a pseudo-terminal with a drive C and a home
// folder of its own, installing the defaults, showing the title and the
// menu, running chosen items in one shell and bringing the menu back.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/installed_drive.h"
#include "tests/e2e/pty_session.h"

namespace fs = std::filesystem;
using tarvik::e2e::CellPos;
using tarvik::e2e::MouseAction;
using tarvik::e2e::MouseButton;
using tarvik::e2e::PtySession;

namespace {

const std::string TV = std::string(TARVIK_BIN_DIR) + "/tv";
const char PAUSE_PROMPT[] = "Press Enter to return to the menu";
const char STATUS_LINE[] = "<F1>Help"; // only the menu shows it
// The menu starts within this; a day that changes meanwhile brings the
// title screen back for up to four seconds.
constexpr int MENU_MS = 6000;

// The clock's time, row 1 columns 67-74.
std::string ClockText(const PtySession &s) {
    return s.RowText(1).substr(66, 8);
}

// Pumps the screen until path exists.
bool WaitForFile(PtySession &s, const fs::path &path, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(timeout_ms);
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        s.Pump(20);
    }
    return true;
}

// Waits for the pause prompt under the line said, so that neither the prompt
// nor the output of an earlier launch, still on the normal screen until the
// next cls arrives, is taken for this one.
bool WaitForPause(PtySession &s, const std::string &said,
                  int timeout_ms = MENU_MS) {
    return s.WaitFor(
        [&](const PtySession &p) {
            auto line = p.Find(said);
            auto prompt = p.Find(PAUSE_PROMPT);
            return line && prompt && prompt->row == line->row + 1;
        },
        timeout_ms);
}

class Tv : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tv-XXXXXX"; // short: paths go into commands
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        drive = root / "c";
        folder = drive / "tarvik";
        home = root / "home";
        start = root / "start here";
        fs::create_directories(home);
        fs::create_directories(start);
        env = {{"TARVIK_DRIVE_C", drive.string()},
               {"HOME", (root / "home").string()}};
    }
    void TearDown() override { fs::remove_all(root); }

    // Writes tvdata.dat with group A "Tests" holding items (digit, alias,
    // command), the usual colours, and today as the day the title was shown.
    void WriteMenus(const std::vector<std::vector<std::string>> &items) {
        constexpr int NAMES = 0, ALIASES = 10, COMMANDS = 110, OPTIONS = 210;
        std::vector<std::string> fields(340);
        fields[NAMES] = "Tests";
        for (const auto &item : items) {
            int digit = std::stoi(item[0]);
            fields[ALIASES + digit] = item[1];
            fields[COMMANDS + digit] = item[2];
        }
        const char *colours[] = {"1", "15", "14", "3", "0", "4", "7",
                                 "0", "1",  "15", "1", "7", "0"};
        for (int i = 0; i < 13; i++)
            fields[OPTIONS + 111 + i] = colours[i];
        fields[OPTIONS + 110] = "f";
        time_t now = time(nullptr);
        struct tm today;
        localtime_r(&now, &today);
        fields[OPTIONS + 126] = std::to_string(today.tm_mon + 1);
        fields[OPTIONS + 127] = std::to_string(today.tm_mday);
        fs::create_directories(folder);
        std::ofstream out(folder / "tvdata.dat", std::ios::binary);
        for (const std::string &field : fields)
            out << field << "\r\n";
        out << '\xff';
    }

    // Starts tv in the folder start and waits for the menu.
    void StartTv(PtySession &s) {
        PtySession::Options options;
        options.cwd = start.string();
        ASSERT_TRUE(s.Start({TV}, env, options)) << s.Error();
        ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();
    }

    // F3: tv ends with the menu's status 1 and the terminal as it was.
    void LeaveWithF3(PtySession &s) {
        s.SendKey("F3");
        auto status = s.WaitForExit(3000);
        ASSERT_TRUE(status.has_value()) << s.Dump();
        EXPECT_EQ(*status, 1);
        EXPECT_EQ(s.UnrestoredModes(), "");
    }

    fs::path root, drive, folder, home, start;
    PtySession::Env env;
};

} // namespace

TEST_F(Tv, FirstRunInstallsTheDefaultsAndShowsTheTitleThenTheTickingClock) {
    PtySession s;
    ASSERT_TRUE(s.Start({TV}, env)) << s.Error();
    ASSERT_TRUE(s.WaitForText("Tarvik Version 2.8", 3000)) << s.Dump();
    // curses sends a frame in several writes: let the rest of the box come.
    s.WaitQuiet(100);
    EXPECT_TRUE(fs::exists(folder / "tvdata.dat"));
    // The grey box over rows 9-16, columns 10-70, the version centred in it.
    EXPECT_EQ(s.Find("Tarvik Version 2.8"), (CellPos{10, 31})) << s.Dump();
    EXPECT_NE(s.Cell(9, 10).ch, U' ') << s.Dump();
    EXPECT_NE(s.Cell(16, 70).ch, U' ') << s.Dump();
    EXPECT_NE(s.Cell(12, 40).bg, s.Cell(5, 5).bg);

    // Then the main screen. How long the title stays is held to the clock's
    // seconds on the virtual clock of the scenarios; the benchmarks print
    // it as a busy or a quiet machine makes it.
    ASSERT_TRUE(s.WaitForText(STATUS_LINE, 8000)) << s.Dump();
    // The default menus, and the clock running.
    EXPECT_EQ(s.Find("Everyday"), (CellPos{13, 11})) << s.Dump();
    std::string time_shown = ClockText(s);
    EXPECT_TRUE(
        std::regex_match(time_shown, std::regex("\\d\\d:\\d\\d:\\d\\d")))
        << s.Dump();
    EXPECT_TRUE(s.WaitFor(
        [&](const PtySession &p) { return ClockText(p) != time_shown; }, 2500))
        << s.Dump();
    LeaveWithF3(s);
}

TEST_F(Tv, ItemsChosenByKeysOrMouseRunInOneShellAndTheMenuComesBack) {
    fs::path elsewhere = root / "x";
    fs::create_directories(elsewhere);
    WriteMenus(
        {{"0", "Make a file elsewhere",
          "cd " + elsewhere.string() + ",touch made-here,echo ran 0,pause"},
         {"1", "One", "touch one,echo ran 1,pause"},
         {"2", "Two", "touch two,echo ran 2,pause"},
         {"3", "Three", "touch three,echo ran 3,pause"}});
    // Each launch makes one file, in the folder tv was started in unless a
    // cd moved it, and says which item ran; the menu starts again on A0.
    struct Launch {
        const char *how;
        std::function<void(PtySession &)> choose;
        const char *said;
        fs::path made;
    } launches[] = {
        {"Enter on A0, whose cd holds for the next line",
         [](PtySession &p) { p.SendKey("Enter"); }, "ran 0",
         elsewhere / "made-here"},
        {"Down, Down, Up, Enter",
         [](PtySession &p) {
             for (const char *key : {"Down", "Down", "Up", "Enter"})
                 p.SendKey(key);
         },
         "ran 1", start / "one"},
        {"the digit 2", [](PtySession &p) { p.SendKey("2"); }, "ran 2",
         start / "two"},
        {"a click on the row of A3",
         [](PtySession &p) {
             p.SendMouse(MouseButton::Left, 40, 16, MouseAction::Press);
             p.SendMouse(MouseButton::Left, 40, 16, MouseAction::Release);
         },
         "ran 3", start / "three"},
    };
    PtySession s;
    StartTv(s);
    EXPECT_TRUE(s.Modes().sgr_mouse);
    for (size_t n = 0; n < std::size(launches); n++) {
        const Launch &launch = launches[n];
        launch.choose(s);
        ASSERT_TRUE(WaitForPause(s, launch.said)) << launch.how << "\n"
                                                  << s.Dump();
        for (size_t m = 0; m < std::size(launches); m++)
            EXPECT_EQ(fs::exists(launches[m].made), m <= n)
                << launch.how << ": " << launches[m].made;
        s.SendKey("Enter");
        ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << launch.how << "\n"
                                                         << s.Dump();
        EXPECT_TRUE(s.Find("Three")) << s.Dump();
    }
    LeaveWithF3(s);
}

TEST_F(Tv, CtrlCStopsTheRunningCommandNotTheLauncher) {
    // The file appears just before the command becomes the sleep, so a
    // Ctrl+C after it stops the command whichever of the two it meets.
    WriteMenus({{"0", "Wait",
                 "sh -c 'touch started; exec sleep 30',touch after,echo after,"
                 "pause"}});
    PtySession s;
    StartTv(s);
    s.SendKey("0");
    ASSERT_TRUE(WaitForFile(s, start / "started", 3000)) << s.Dump();
    s.Send("\003");
    ASSERT_TRUE(WaitForPause(s, "after", 3000)) << s.Dump();
    EXPECT_TRUE(fs::exists(start / "after"));
    s.SendKey("Enter");
    ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();
    LeaveWithF3(s);
}

TEST_F(Tv, CommandsStartWhereTvStartedAndTheirErrorsStayOnScreen) {
    WriteMenus(
        {{"0", "Where", "pwd,pause"},
         {"1", "Quoted comma", "echo 'one, two',echo \"three, four\",pause"},
         {"2", "Fails", "echo before,no-such-command-tv-e2e"},
         {"3", "Fails, then pauses", "false,echo after,pause"},
         {"4", "Typed ahead", "echo sleeping,sleep 1,echo slept,pause"}});
    struct Launch {
        const char *digit;
        std::string said;  // the line just above the prompt
        std::string above; // a line further up, "" for none
        std::string prompt;
    } launches[] = {
        {"0", start.string(), "", PAUSE_PROMPT},
        {"1", "three, four", "one, two", PAUSE_PROMPT},
        {"2", "no-such-command-tv-e2e: not found", "before",
         "The command ended with status 127. Press Enter to return to the "
         "menu."},
        {"3", "after", "", PAUSE_PROMPT},
    };
    PtySession s;
    StartTv(s);
    for (const Launch &launch : launches) {
        s.SendKey(launch.digit);
        ASSERT_TRUE(s.WaitFor(
            [&](const PtySession &p) {
                auto line = p.Find(launch.said);
                auto prompt = p.Find(launch.prompt);
                return line && prompt && prompt->row == line->row + 1;
            },
            MENU_MS))
            << launch.said << "\n"
            << s.Dump();
        if (!launch.above.empty()) {
            auto above = s.Find(launch.above);
            ASSERT_TRUE(above) << s.Dump();
            EXPECT_EQ(above->row, s.Find(launch.said)->row - 1) << s.Dump();
        }
        // The wait after a failure comes only when no pause follows it.
        EXPECT_FALSE(s.Find("status 1.")) << s.Dump();
        // It waits: the menu comes back only after Enter.
        s.WaitQuiet(300, 2000);
        EXPECT_FALSE(s.Find(STATUS_LINE)) << launch.said << "\n" << s.Dump();
        s.SendKey("Enter");
        ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << launch.said << "\n"
                                                         << s.Dump();
    }
    // An Enter typed while a command runs does not answer the pause after
    // it: the output stays until the next Enter.
    s.SendKey("4");
    ASSERT_TRUE(s.WaitForText("sleeping", MENU_MS)) << s.Dump();
    s.SendKey("Enter");
    ASSERT_TRUE(WaitForPause(s, "slept")) << s.Dump();
    s.WaitQuiet(500, 2000);
    EXPECT_TRUE(WaitForPause(s, "slept", 0)) << s.Dump();
    EXPECT_FALSE(s.Find(STATUS_LINE)) << s.Dump();
    s.SendKey("Enter");
    ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();
    // The menu itself still runs in its own folder: the calculator's tape
    // and the data file are there, nothing of Tarvik's in the start folder.
    EXPECT_FALSE(fs::exists(start / "tvcalc.tmp"));
    EXPECT_FALSE(fs::exists(start / "junk.zxc"));
    LeaveWithF3(s);
}

TEST_F(Tv, ATildeTypedIntoACommandReachesTheShell) {
    WriteMenus({{"0", "To edit", "true"}});
    PtySession s;
    StartTv(s);
    // F2, Menu Items, A0, then the Command String field, emptied and typed
    // one key at a time: the keyboard buffer holds 15 keys.
    for (const char *key : {"F2", "i", "a", "0", "Enter", "Enter", "Ctrl+D"}) {
        ASSERT_TRUE(s.SendKey(key)) << key;
        s.WaitQuiet(30, 1000);
    }
    ASSERT_TRUE(s.Find("Command String:")) << s.Dump();
    const std::string command = "echo ~/todo.txt,pause";
    for (char c : command) {
        ASSERT_TRUE(s.Send(std::string(1, c)));
        s.WaitQuiet(20, 1000);
    }
    ASSERT_TRUE(s.WaitForText(command)) << s.Dump();
    for (const char *key : {"F2", "q"}) {
        ASSERT_TRUE(s.SendKey(key)) << key;
        s.WaitQuiet(30, 1000);
    }
    ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();
    s.SendKey("0");
    ASSERT_TRUE(WaitForPause(s, (home / "todo.txt").string())) << s.Dump();
    s.SendKey("Enter");
    ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();
    LeaveWithF3(s);
    EXPECT_NE(tarvik::e2e::Slurp(folder / "tvdata.dat")
                  .find("\r\n" + command + "\r\n"),
              std::string::npos);
}

// What is typed while a command runs, and an Enter too many at the pause,
// are thrown away when the menu comes back: they never start an item.
TEST_F(Tv, KeysTypedWhileTheCommandsRanStartNothing) {
    const fs::path marker = folder / "started-by-a-stray-key";
    WriteMenus({{"0", "Touch", "touch " + marker.string()},
                {"4", "Sleep", "sleep 2"},
                {"5", "Say", "echo said,pause"}});
    PtySession s;
    StartTv(s);
    struct Launch {
        const char *how;
        std::function<void(PtySession &)> run;
    } launches[] = {
        {"0 and Enter typed during the sleep",
         [](PtySession &p) {
             p.SendKey("4");
             ASSERT_TRUE(p.WaitFor(
                 [](const PtySession &q) { return !q.Find(STATUS_LINE); },
                 3000))
                 << p.Dump();
             p.Send("0\r");
         }},
        {"Enter twice at the pause",
         [](PtySession &p) {
             p.SendKey("5");
             ASSERT_TRUE(WaitForPause(p, "said")) << p.Dump();
             p.Send("\r\r");
         }},
    };
    for (const Launch &launch : launches) {
        launch.run(s);
        ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << launch.how << "\n"
                                                         << s.Dump();
        // Long enough for a launch of A0 to have shown.
        s.WaitQuiet(700, 3000);
        EXPECT_FALSE(fs::exists(marker)) << launch.how;
        EXPECT_TRUE(s.Find(STATUS_LINE)) << launch.how << "\n" << s.Dump();
    }
    LeaveWithF3(s);
}
