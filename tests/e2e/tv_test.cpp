// The launcher end to end: tv in a pseudo-terminal with a drive C and a home
// folder of its own, installing the defaults, showing the title and the
// menu, running chosen items in one shell and bringing the menu back; its
// exit codes, and its children's signals, stops and deaths.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/installed_drive.h"
#include "tests/e2e/pty_session.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;
using tarvik::e2e::CellPos;
using tarvik::e2e::ChildOf;
using tarvik::e2e::MouseAction;
using tarvik::e2e::MouseButton;
using tarvik::e2e::PtySession;
using tarvik::e2e::PumpUntil;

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
    return PumpUntil(
        s, [&] { return fs::exists(path); }, timeout_ms, 20);
}

// Lets a menu that came back after a launch settle: it takes no click made
// at once, which would be the second click of a double-click.
void Settle(PtySession &s) {
    for (auto until =
             std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
         std::chrono::steady_clock::now() < until;)
        s.Pump(50);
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
        ASSERT_FALSE(temp.Path().empty());
        root = temp.Path();
        drive = root / "c";
        folder = drive / "tarvik";
        home = root / "home";
        start = root / "start here";
        fs::create_directories(home);
        fs::create_directories(start);
        env = {{"TARVIK_DRIVE_C", drive.string()},
               {"HOME", (root / "home").string()}};
    }

    // Writes tvdata.dat with group A "Tests" holding items (digit, alias,
    // command; or an item code such as "F8" for an item of group F, named
    // "Group F"), the usual colours, and today as the day the title was
    // shown.
    void WriteMenus(const std::vector<std::vector<std::string>> &items) {
        constexpr int NAMES = 0, ALIASES = 10, COMMANDS = 110, OPTIONS = 210;
        std::vector<std::string> fields(340);
        fields[NAMES] = "Tests";
        for (const auto &item : items) {
            bool code = item[0].size() == 2;
            int index = code ? (item[0][0] - 'A') * 10 + (item[0][1] - '0')
                             : std::stoi(item[0]);
            if (code && index >= 10)
                fields[NAMES + index / 10] = "Group " + item[0].substr(0, 1);
            fields[ALIASES + index] = item[1];
            fields[COMMANDS + index] = item[2];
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

    // F3: tv ends with 0 and the terminal as it was.
    void LeaveWithF3(PtySession &s) {
        s.SendKey("F3");
        auto status = s.WaitForExit(3000);
        ASSERT_TRUE(status.has_value()) << s.Dump();
        EXPECT_EQ(*status, 0) << s.Dump();
        EXPECT_EQ(s.UnrestoredModes(), "");
    }

    tarvik::test::TempFolder temp{"tv"}; // short: paths go into commands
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
        {"a click on the row of A3, once the menu that came back has "
         "settled",
         [](PtySession &p) {
             Settle(p);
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

// A double-click on an item starts it once: its second click, which comes
// as the menu comes back (now on menu A), is the same gesture and starts
// nothing there; a click made once the menu has settled starts the item
// under it.
TEST_F(Tv, TheSecondClickOfADoubleClickStartsNothingOnTheMenuThatComesBack) {
    const fs::path runs = root / "runs";
    const std::string append = " >> '" + runs.string() + "'";
    WriteMenus({{"8", "Eighth of A", "echo A8" + append},
                {"F8", "Eighth of F", "echo F8" + append}});
    PtySession s;
    StartTv(s);
    s.SendKey("f");
    ASSERT_TRUE(s.WaitForText("Eighth of F")) << s.Dump();
    const CellPos item = *s.Find("Eighth of F");
    auto click = [&] {
        s.SendMouse(MouseButton::Left, item.col, item.row, MouseAction::Press);
        s.SendMouse(MouseButton::Left, item.col, item.row,
                    MouseAction::Release);
    };
    click();
    // The second click comes the moment the menu is back: A8 is where F8
    // was.
    ASSERT_TRUE(s.WaitFor([&](const PtySession &p) {
        return tarvik::test::Slurp(runs) == "F8\n" && p.Find("Eighth of A") &&
               p.Find(STATUS_LINE);
    })) << s.Dump();
    click();
    // Long enough for a launch to show, and for the menu to settle.
    Settle(s);
    EXPECT_EQ(tarvik::test::Slurp(runs), "F8\n") << s.Dump();
    click();
    EXPECT_TRUE(PumpUntil(
        s, [&] { return tarvik::test::Slurp(runs) == "F8\nA8\n"; }, 5000))
        << tarvik::test::Slurp(runs) << s.Dump();
    ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();
    LeaveWithF3(s);
}

TEST_F(Tv, CtrlCStopsTheRunningCommandNotTheLauncher) {
    // The file appears just before the command becomes the sleep, so a
    // Ctrl+C after it stops the command whichever of the two it meets.
    WriteMenus({{"0", "Wait",
                 "sh -c 'touch started; exec sleep 30',touch after,pause"}});
    PtySession s;
    StartTv(s);
    s.SendKey("0");
    ASSERT_TRUE(WaitForFile(s, start / "started", 3000)) << s.Dump();
    s.Send("\003");
    ASSERT_TRUE(s.WaitForText(PAUSE_PROMPT, 3000)) << s.Dump();
    EXPECT_TRUE(fs::exists(start / "after"));
    // The prompt starts a line of its own under the echoed "^C".
    auto echo = s.Find("^C");
    ASSERT_TRUE(echo) << s.Dump();
    EXPECT_EQ(s.Find(PAUSE_PROMPT), (CellPos{echo->row + 1, 1})) << s.Dump();
    s.SendKey("Enter");
    ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();
    LeaveWithF3(s);
}

namespace {

const std::string BIN = TARVIK_BIN_DIR;
const std::string SHELL_STAND_IN = BIN + "/foreground_job_program";

// The tarvik children of parent, and whether each is in the terminal's
// foreground process group.
std::vector<std::pair<pid_t, bool>> MenusOf(pid_t parent) {
    std::vector<std::pair<pid_t, bool>> menus;
    for (pid_t child : tarvik::e2e::Children(parent)) {
        if (tarvik::e2e::ProcessName(child) == "tarvik")
            menus.push_back({child, tarvik::e2e::HoldsTerminal(child)});
    }
    return menus;
}

// The child of parent that is the menu on the screen, once there is one
// (other than the menu before, when one is named): tv keeps a shell and
// the next menu waiting beside it, out of the terminal's foreground.
pid_t MenuOf(PtySession &s, pid_t parent, pid_t before = -1) {
    for (int tries = 0; tries < 300; tries++) {
        for (auto [menu, in_front] : MenusOf(parent))
            if (in_front && menu != before) return menu;
        s.Pump(10);
    }
    return -1;
}

// The menu answers keys: F4 opens the calculator and Esc closes it.
void ExpectTheMenuAnswersKeys(PtySession &s) {
    s.SendKey("F4");
    EXPECT_TRUE(s.WaitForText(" ESC (exit) ", 2000)) << s.Dump();
    s.SendKey("Esc");
    ASSERT_TRUE(s.WaitFor(
        [](const PtySession &p) { return !p.Find(" ESC (exit) "); }, 2000))
        << s.Dump();
}

// Whether pid has ended (gone, or not yet waited for).
bool Ended(pid_t pid) {
    char state = tarvik::e2e::ProcessState(pid);
    return state == '?' || state == 'Z' || state == 'X';
}

// Expects pid to end within two seconds; one that does not is killed, so
// that it outlives no test.
void ExpectEndsSoon(PtySession &s, pid_t pid, const char *what) {
    bool gone = PumpUntil(
        s, [&] { return Ended(pid); }, 2000);
    EXPECT_TRUE(gone) << what;
    if (!gone) kill(pid, SIGKILL);
}

} // namespace

// ---------------------------------------------------------------------------
// Errors and exit codes
// ---------------------------------------------------------------------------

// The menu's error message, written on its own screen, is there again once
// the terminal is back, with the file's full path and its fault under it
// ("tarvik: <path> is read-only; ..."); tv ends with 1,
// where F3 ends it with 0.
TEST_F(Tv, TheBatchFileErrorStaysOnTheScreenAndEndsTvWithOne) {
    WriteMenus({{"0", "Anything", "echo never"}});
    std::ofstream(folder / "z.bat") << "old\r\n";
    fs::permissions(folder / "z.bat", fs::perms::owner_read |
                                          fs::perms::group_read |
                                          fs::perms::others_read);
    PtySession s;
    StartTv(s);
    s.SendKey("0");
    auto status = s.WaitForExit(3000);
    EXPECT_EQ(status, 1) << s.Dump();
    EXPECT_EQ(s.UnrestoredModes(), "");
    auto message =
        s.Find("Error encountered in processing temporary batch file.");
    ASSERT_TRUE(message) << s.Dump();
    EXPECT_EQ(message->col, 1);
    // The line that names the file and says what is wrong with it.
    auto path = s.Find("tarvik: " + (folder / "z.bat").string());
    ASSERT_TRUE(path) << s.Dump();
    EXPECT_EQ(*path, (CellPos{message->row + 1, 1})) << s.Dump();
}

// ---------------------------------------------------------------------------
// Deaths, signals and stops
// ---------------------------------------------------------------------------

// A hang-up reaches what an earlier launch left in the background, as a
// shell's hang-up reaches its jobs.
TEST_F(Tv, AHangUpEndsWhatEarlierLaunchesLeftRunning) {
    const fs::path marker = start / "sleeper.pid";
    WriteMenus({{"0", "Behind", "sleep 60 & echo $! > sleeper.pid"}});
    PtySession s;
    StartTv(s);
    s.SendKey("0");
    ASSERT_TRUE(s.WaitFor(
        [&](const PtySession &) { return fs::exists(marker); }, MENU_MS));
    ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();
    pid_t sleeper = 0;
    for (int tries = 0; tries < 100 && sleeper <= 0; tries++) {
        std::ifstream in(marker);
        in >> sleeper;
        if (sleeper <= 0) usleep(10000);
    }
    ASSERT_GT(sleeper, 0);
    ASSERT_EQ(kill(sleeper, 0), 0) << "the background sleep is running";
    kill(s.Pid(), SIGHUP);
    auto status = s.WaitForExit(5000);
    EXPECT_EQ(status, 128 + SIGHUP) << s.Dump();
    ExpectEndsSoon(s, sleeper, "the background sleep outlived the hang-up");
}

// The commands' shell killed outright takes what it was running with it:
// nothing is left on the terminal, and tv says what ended the shell, below
// what the commands wrote.
TEST_F(Tv, AShellKilledOutrightLeavesNoCommandBehind) {
    WriteMenus({{"0", "Sleep", "echo said-first; echo said-next; sleep 30"}});
    PtySession s;
    StartTv(s);
    s.SendKey("0");
    pid_t shell = 0, sleeper = 0;
    for (int tries = 0; tries < 300 && !sleeper; tries++) {
        for (pid_t child : tarvik::e2e::Children(s.Pid()))
            for (pid_t grandchild : tarvik::e2e::Children(child)) {
                if (tarvik::e2e::ProcessName(grandchild) == "sleep") {
                    shell = child;
                    sleeper = grandchild;
                }
            }
        usleep(10000);
    }
    ASSERT_GT(sleeper, 0) << s.Dump();
    kill(shell, SIGKILL);
    auto status = s.WaitForExit(3000);
    EXPECT_EQ(status, 128 + SIGKILL) << s.Dump();
    auto said = s.Find("tv: the commands' shell was ended by signal 9");
    auto next = s.Find("said-next");
    ASSERT_TRUE(said && next) << s.Dump();
    EXPECT_GT(said->row, next->row) << s.Dump();
    EXPECT_TRUE(s.Find("said-first")) << s.Dump();
    ExpectEndsSoon(s, sleeper, "sleep 30 is still running");
}

// tv ended at a pause (SIGTERM, passed on to the commands) leaves the
// commands' output as it was, and the cursor at the start of the line below
// the prompt, where the shell above goes on.
TEST_F(Tv, EndedAtAPauseItLeavesTheOutputAndACursorBelowIt) {
    WriteMenus({{"0", "Pause", "echo said-first,pause"}});
    PtySession s;
    StartTv(s);
    s.SendKey("0");
    ASSERT_TRUE(WaitForPause(s, "said-first")) << s.Dump();
    auto prompt = s.Find(PAUSE_PROMPT);
    ASSERT_TRUE(prompt);
    kill(s.Pid(), SIGTERM);
    EXPECT_EQ(s.WaitForExit(3000), 128 + SIGTERM) << s.Dump();
    auto said = s.Find("said-first");
    ASSERT_TRUE(said) << s.Dump();
    EXPECT_EQ(said->row + 1, prompt->row) << s.Dump();
    EXPECT_EQ(s.Cursor(), (CellPos{prompt->row + 1, 1})) << s.Dump();
}

// Nothing a command does to its shell reaches the menu or the next launch:
// tv starts the menu itself, with its own variables, limits and folder, and
// puts back the terminal's settings the commands changed.
TEST_F(Tv, WhatACommandDoesToItsShellStaysThere) {
    // One line of the commands each, all in the one shell (80 characters).
    WriteMenus({{"0", "Meddle",
                 "export TARVIK_DRIVE_C=/x TERM=dumb,alias cd=true,ulimit -n "
                 "20,stty -echo"},
                {"1", "After", "pwd,pause"}});
    PtySession s;
    StartTv(s);
    pid_t launching = MenuOf(s, s.Pid());
    s.SendKey("0");
    // The commands print nothing, so the screen may never be seen without
    // the menu: the menu after them is known by its process.
    pid_t tarvik = MenuOf(s, s.Pid(), launching);
    ASSERT_GT(tarvik, 0) << s.Dump();
    ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();
    std::error_code gone;
    EXPECT_EQ(
        fs::read_symlink("/proc/" + std::to_string(tarvik) + "/cwd", gone),
        fs::canonical(folder))
        << gone.message();
    s.SendKey("1");
    ASSERT_TRUE(WaitForPause(s, start.string())) << s.Dump();
    int tty = open(("/proc/" + std::to_string(s.Pid()) + "/fd/0").c_str(),
                   O_RDONLY | O_NOCTTY);
    ASSERT_GE(tty, 0);
    struct termios modes;
    ASSERT_EQ(tcgetattr(tty, &modes), 0);
    close(tty);
    EXPECT_NE(modes.c_lflag & ECHO, 0u) << "the next command's echo is off";
    s.SendKey("Enter");
    ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();
    LeaveWithF3(s);
}

// Killed outright, the menu cannot put the terminal back: tv does, to the
// settings it had before the menu started and out of every mode the menu
// set, says what happened, and ends with 128 + 9.
TEST_F(Tv, AMenuKilledOutrightLeavesTheTerminalAsItWas) {
    WriteMenus({});
    PtySession s;
    StartTv(s);
    pid_t tarvik = MenuOf(s, s.Pid());
    ASSERT_GT(tarvik, 0);
    // Held open, the terminal can be read back after tv has ended.
    int tty = open(("/proc/" + std::to_string(s.Pid()) + "/fd/0").c_str(),
                   O_RDONLY | O_NOCTTY);
    ASSERT_GE(tty, 0);
    const tcflag_t cooked = ECHO | ICANON | ISIG;
    struct termios modes;
    ASSERT_EQ(tcgetattr(tty, &modes), 0);
    EXPECT_EQ(modes.c_lflag & cooked, 0u) << "the menu is not in raw mode";
    s.WaitQuiet(100, 2000);
    kill(tarvik, SIGKILL);
    auto status = s.WaitForExit(3000);
    EXPECT_EQ(status, 128 + SIGKILL) << s.Dump();
    EXPECT_EQ(s.UnrestoredModes(), "");
    EXPECT_FALSE(s.Modes().app_keypad);
    EXPECT_FALSE(s.Modes().app_cursor_keys);
    EXPECT_TRUE(s.Find("tv: the menu was ended by signal 9 (Killed)."))
        << s.Dump();
    ASSERT_EQ(tcgetattr(tty, &modes), 0);
    EXPECT_EQ(modes.c_lflag & cooked, cooked);
    EXPECT_TRUE(modes.c_iflag & ICRNL);
    EXPECT_TRUE(modes.c_oflag & OPOST);
    close(tty);
}

// SIGTERM and SIGHUP sent to tv reach what it runs, the menu or the command
// and all it started, and tv ends after them, of the same signal, with the
// terminal put back. tv runs under a stand-in for an interactive shell, so
// that no hang-up of the terminal's session does tv's work for it.
TEST_F(Tv, SignalsSentToTvEndWhatItRunsAndThenTv) {
    const fs::path job = root / "job";
    WriteMenus({{"0", "Wait",
                 "sh -c 'echo $$ >" + job.string() + "; exec sleep 30'"}});
    struct Case {
        const char *name;
        int signal;
        bool in_command; // else while the menu shows
    } cases[] = {
        {"SIGTERM in the menu", SIGTERM, false},
        {"SIGHUP in the menu", SIGHUP, false},
        {"SIGTERM in a command", SIGTERM, true},
        {"SIGHUP in a command", SIGHUP, true},
    };
    for (const Case &c : cases) {
        fs::remove(job);
        PtySession s;
        ASSERT_TRUE(s.Start({SHELL_STAND_IN, TV}, env)) << s.Error();
        ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << c.name << s.Dump();
        pid_t tv = ChildOf(s, s.Pid());
        pid_t target = MenuOf(s, tv);
        ASSERT_GT(target, 0) << c.name;
        if (c.in_command) {
            s.SendKey("0");
            ASSERT_TRUE(WaitForFile(s, job, 3000)) << c.name << s.Dump();
            s.Pump(50); // the pid is written whole
            std::ifstream(job) >> target;
        }
        ASSERT_FALSE(Ended(target)) << c.name;
        kill(tv, c.signal);
        auto status = s.WaitForExit(3000);
        EXPECT_EQ(status, 128 + c.signal) << c.name << s.Dump();
        // The command is reaped by whoever inherits it; the menu by tv.
        EXPECT_TRUE(PumpUntil(
            s, [&] { return Ended(target); }, 1000))
            << c.name << ": still running";
        EXPECT_EQ(s.UnrestoredModes(), "") << c.name;
        kill(target, SIGKILL); // in case it was left running
    }
}

// kill -TSTP to the menu alone, under a shell: the menu puts the terminal
// back and stops, and tv stops after it, so the shell sees its whole job
// stopped and reports it. Continued as the shell's fg continues it, the
// menu comes back whole.
TEST_F(Tv, AMenuStoppedAloneStopsTvForTheShellAbove) {
    WriteMenus({});
    PtySession s;
    ASSERT_TRUE(s.Start({SHELL_STAND_IN, TV}, env)) << s.Error();
    ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();
    pid_t tv = ChildOf(s, s.Pid());
    pid_t tarvik = MenuOf(s, tv);
    ASSERT_GT(tarvik, 0);
    s.WaitQuiet(100, 2000);
    kill(tarvik, SIGTSTP);
    EXPECT_TRUE(PumpUntil(
        s,
        [&] {
            return tarvik::e2e::ProcessState(tv) == 'T' &&
                   tarvik::e2e::ProcessState(tarvik) == 'T';
        },
        3000))
        << "tv " << tarvik::e2e::ProcessState(tv) << ", menu "
        << tarvik::e2e::ProcessState(tarvik);
    EXPECT_TRUE(s.WaitFor(
        [](const PtySession &p) { return p.UnrestoredModes().empty(); }, 1000))
        << s.UnrestoredModes();
    killpg(tv, SIGCONT);
    EXPECT_TRUE(s.WaitFor(
        [](const PtySession &p) {
            return p.Modes().alt_screen && p.Find(STATUS_LINE);
        },
        3000))
        << s.Dump();
    EXPECT_NE(tarvik::e2e::ProcessState(tarvik), 'T');
    ASSERT_NO_FATAL_FAILURE(ExpectTheMenuAnswersKeys(s));
    LeaveWithF3(s);
}

// With no shell above tv (the first program of a terminal, or a login
// shell), nothing could continue a stopped menu later: tv continues it at
// once, and the menu takes the terminal back and answers keys.
TEST_F(Tv, AMenuStoppedWithNoShellAboveGoesOn) {
    WriteMenus({});
    PtySession s;
    StartTv(s);
    pid_t tarvik = MenuOf(s, s.Pid());
    ASSERT_GT(tarvik, 0);
    s.WaitQuiet(100, 2000);
    kill(tarvik, SIGSTOP);
    s.WaitQuiet(300, 3000);
    EXPECT_NE(tarvik::e2e::ProcessState(tarvik), 'T');
    EXPECT_TRUE(s.Modes().alt_screen) << s.Dump();
    ASSERT_NO_FATAL_FAILURE(ExpectTheMenuAnswersKeys(s));
    LeaveWithF3(s);
}

// ---------------------------------------------------------------------------
// A login shell
// ---------------------------------------------------------------------------

// Started as a login shell is ("-tv", the login's bare environment, in the
// home folder), tv shows the menu and runs an item; a Ctrl+Z in the command
// cannot suspend it to a shell there is none of, so it goes on and the menu
// comes back; F3 ends the session with 0.
TEST_F(Tv, AsALoginShellItGivesTheMenuAndTheSessionEndsWithF3) {
    const fs::path home = root / "home";
    drive = home / ".local" / "share" / "tarvik" / "c";
    folder = drive / "tarvik";
    const fs::path started = root / "started";
    WriteMenus({{"0", "Wait",
                 "sh -c 'touch " + started.string() +
                     "; exec sleep 2',echo after,pause"}});
    PtySession::Env login = {{"HOME", home.string()},
                             {"USER", "tester"},
                             {"SHELL", TV},
                             {"PATH", "/usr/bin:/bin"},
                             {"TERM", "xterm-256color"}};
    tarvik::e2e::PtyOptions options;
    options.arg0 = "-tv";
    options.only_env = true;
    options.cwd = home.string();
    PtySession s;
    ASSERT_TRUE(s.Start({TV}, login, options)) << s.Error();
    ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();
    s.SendKey("0");
    ASSERT_TRUE(WaitForFile(s, started, 3000)) << s.Dump();
    s.Send("\032");
    EXPECT_TRUE(s.WaitForText("there is no shell here to return to", 2000))
        << s.Dump();
    ASSERT_TRUE(WaitForPause(s, "after")) << s.Dump();
    s.SendKey("Enter");
    ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();
    LeaveWithF3(s);
}

// On a terminal that answers where its cursor is, the prompt after output
// without a line end starts a line of its own; DOS cd forms take the shell
// text after them; an error names the item's line.
TEST_F(Tv, PromptsAndErrorsStandOnLinesOfTheirOwn) {
    WriteMenus({{"0", "No line end", "printf abc,pause"},
                {"1", "No line end, fails", "printf xyz,false"},
                {"2", "A DOS cd fails", "echo one,cd \\no\\such"},
                {"3", "A DOS cd and more", "cd \\tarvik && pwd,pause"}});
    struct Launch {
        const char *digit;
        std::string said; // the line just above the prompt
        std::string above;
        std::string prompt;
    } launches[] = {
        {"0", "abc", "", PAUSE_PROMPT},
        {"1", "xyz", "",
         "The command ended with status 1. Press Enter to return to the "
         "menu."},
        {"2", "tv: 2: cd: can't cd to " + (drive / "no" / "such").string(),
         "one",
         "The command ended with status 2. Press Enter to return to the "
         "menu."},
        {"3", folder.string(), "", PAUSE_PROMPT},
    };
    PtySession s;
    StartTv(s);
    for (const Launch &launch : launches) {
        SCOPED_TRACE(launch.digit);
        s.SendKey(launch.digit);
        ASSERT_TRUE(s.WaitFor(
            [&](const PtySession &p) {
                auto line = p.Find(launch.said);
                auto prompt = p.Find(launch.prompt);
                return line && prompt && prompt->row == line->row + 1 &&
                       prompt->col == 1;
            },
            MENU_MS))
            << s.Dump();
        EXPECT_EQ(s.RowText(s.Find(launch.said)->row).find_last_not_of(' ') + 1,
                  launch.said.size() + s.Find(launch.said)->col - 1)
            << "the line holds more than it said:\n"
            << s.Dump();
        if (!launch.above.empty()) {
            auto above = s.Find(launch.above);
            ASSERT_TRUE(above) << s.Dump();
            EXPECT_EQ(above->row, s.Find(launch.said)->row - 1) << s.Dump();
        }
        s.SendKey("Enter");
        ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();
    }
    LeaveWithF3(s);
}

// Commands that end before the way back to the menu, after output that did
// not end its line: tv's own line about it starts a line of its own, and tv
// ends with their status.
TEST_F(Tv, ItsLineAboutCommandsThatEndedStandsOnALineOfItsOwn) {
    WriteMenus({{"0", "Ends early", "printf 'no newline',exit 3"}});
    PtySession s;
    StartTv(s);
    s.SendKey("0");
    auto status = s.WaitForExit(MENU_MS);
    ASSERT_TRUE(status.has_value()) << s.Dump();
    EXPECT_EQ(*status, 3);
    auto output = s.Find("no newline");
    auto told = s.Find("tv: the commands ended (status 3) before the line "
                       "that returns to the menu.");
    ASSERT_TRUE(output && told) << s.Dump();
    EXPECT_EQ(*told, (CellPos{output->row + 1, 1})) << s.Dump();
    EXPECT_EQ(s.RowText(output->row).find_last_not_of(' ') + 1,
              output->col - 1 + strlen("no newline"))
        << s.Dump();
}

// A terminal that answers where its cursor is only after the pause stopped
// waiting for it (over a slow link): the answer, coming late, never shows
// after the prompt, Enter still returns, and the terminal's echo is back
// afterwards, also when Ctrl+C ends the pause.
TEST(Pause, ALateCursorReplyIsNotEchoedAfterThePrompt) {
    const std::string modes = "stty -a | grep -o 'iexten [-a-z]* '";
    for (bool interrupt : {false, true}) {
        SCOPED_TRACE(interrupt ? "Ctrl+C" : "Enter");
        PtySession s;
        ASSERT_TRUE(s.HoldReplies(true));
        ASSERT_TRUE(s.Start({"sh", "-c",
                             "trap : INT; printf abc; " + TV + " --pause; " +
                                 modes + "; sleep 5"}))
            << s.Error();
        ASSERT_TRUE(s.WaitForText(PAUSE_PROMPT, 3000)) << s.Dump();
        // The prompt is out: the pause has given up on the answer.
        ASSERT_TRUE(s.HoldReplies(false));
        s.WaitQuiet(300, 2000);
        auto prompt = s.Find(PAUSE_PROMPT);
        ASSERT_TRUE(prompt) << s.Dump();
        EXPECT_EQ(s.RowText(prompt->row).find_last_not_of(' ') + 1,
                  prompt->col - 1 + strlen(PAUSE_PROMPT))
            << "the late answer was echoed:\n"
            << s.Dump();
        s.Send(interrupt ? "typed\003" : "typed\r");
        ASSERT_TRUE(s.WaitForText("iexten ", 3000)) << s.Dump();
        EXPECT_TRUE(s.Find("iexten echo ")) << s.Dump();
    }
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
    EXPECT_NE(tarvik::test::Slurp(folder / "tvdata.dat")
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

// Each menu is loaded while the one before it runs, but what it shows is
// read when its turn comes: the menus as a command left them, on the
// terminal at the size the command left it. The menu that launched is gone
// once the commands are under way, and only the next one waits.
TEST_F(Tv, TheMenuAfterACommandShowsWhatTheCommandLeft) {
    WriteMenus({{"0", "Rename",
                 "sleep 1; sed -i s/^Tests/Renamed/ " +
                     (folder / "tvdata.dat").string()}});
    PtySession s;
    StartTv(s);
    pid_t launching = MenuOf(s, s.Pid());
    ASSERT_GT(launching, 0);
    s.SendKey("0");
    ASSERT_TRUE(s.WaitFor(
        [](const PtySession &p) { return !p.Find(STATUS_LINE); }, MENU_MS))
        << s.Dump();
    s.Resize(100, 30);
    ASSERT_TRUE(PumpUntil(
        s,
        [&] {
            auto menus = MenusOf(s.Pid());
            return menus.size() == 1 && menus[0].first != launching &&
                   !menus[0].second;
        },
        700))
        << "tarvik processes of tv: " << MenusOf(s.Pid()).size();
    ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();
    EXPECT_TRUE(s.Find("Renamed")) << s.Dump();
    auto status = s.Find(STATUS_LINE);
    ASSERT_TRUE(status);
    // Centred in 100 x 30: the picture's last row is the terminal's 27th.
    EXPECT_EQ(status->row, 27) << s.Dump();
    LeaveWithF3(s);
}

// An exit trap a command sets runs before the menu comes back: its output
// goes to the screen the commands had, never over the menu, and a slow one
// holds the menu back rather than letting it start beside it.
TEST_F(Tv, ACommandsExitTrapRunsBeforeTheMenuComesBack) {
    WriteMenus(
        {{"0", "Trap", "trap 'sleep 0.3; echo late trap' EXIT; echo hi"}});
    PtySession s;
    StartTv(s);
    s.SendKey("0");
    // Written, and the screen may be the menu's by the next read.
    ASSERT_TRUE(s.WaitForOutput("late trap", MENU_MS)) << s.Dump();
    ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();
    s.WaitQuiet(300, 2000);
    EXPECT_FALSE(s.Find("late trap")) << s.Dump();
    EXPECT_EQ(s.Find(STATUS_LINE)->row, 25) << s.Dump();
    LeaveWithF3(s);
}

// tv stopped while the commands end, and continued after, still sees that
// they took their way back: the menu comes back.
TEST_F(Tv, ATvStoppedWhileTheCommandsEndBringsTheMenuBack) {
    WriteMenus({{"0", "Short", "echo started; sleep 0.5"}});
    PtySession s;
    StartTv(s);
    s.SendKey("0");
    ASSERT_TRUE(s.WaitForOutput("started", MENU_MS)) << s.Dump();
    // Past the launched menu's end: tv is waiting on the commands.
    s.WaitQuiet(150, 300);
    ASSERT_EQ(kill(s.Pid(), SIGSTOP), 0);
    s.WaitQuiet(1000, 1500);
    ASSERT_EQ(kill(s.Pid(), SIGCONT), 0);
    ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();
    LeaveWithF3(s);
}

// tv stopped from outside during a command and continued in the background
// (bg) never takes the terminal from the shell above: when the commands end
// it stops again, as a job that needs the terminal does, and brought to the
// foreground (fg) it brings the menu back.
TEST_F(Tv, ATvContinuedInTheBackgroundLeavesTheTerminalToTheShell) {
    WriteMenus({{"0", "Short", "echo started; sleep 0.5"}});
    PtySession s;
    PtySession::Env with_jobs = env;
    with_jobs.push_back({"STAND_IN_JOB_CONTROL", "1"});
    ASSERT_TRUE(s.Start({SHELL_STAND_IN, TV}, with_jobs)) << s.Error();
    ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();
    pid_t tv = ChildOf(s, s.Pid());
    ASSERT_GT(tv, 0);
    s.SendKey("0");
    ASSERT_TRUE(s.WaitForOutput("started", MENU_MS)) << s.Dump();
    ASSERT_EQ(kill(tv, SIGSTOP), 0);
    ASSERT_TRUE(PumpUntil(
        s, [&] { return tarvik::e2e::ProcessState(tv) == 'T'; }, 2000));
    ASSERT_EQ(kill(s.Pid(), SIGUSR1), 0); // bg
    // The commands end meanwhile; tv, wanting the terminal, stops again.
    s.WaitQuiet(1200, 1500);
    EXPECT_EQ(tarvik::e2e::ProcessState(tv), 'T');
    EXPECT_TRUE(tarvik::e2e::HoldsTerminal(s.Pid()))
        << "the shell above lost the terminal";
    ASSERT_EQ(kill(s.Pid(), SIGUSR2), 0); // fg
    ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();
    LeaveWithF3(s);
}

// ---------------------------------------------------------------------------
// At the edges: tv's end, limits, a menu or tv started where it should not be
// ---------------------------------------------------------------------------

namespace {

// Every process under pid, children first, then theirs.
std::vector<pid_t> Descendants(pid_t pid) {
    std::vector<pid_t> all = tarvik::e2e::Children(pid);
    for (size_t at = 0; at < all.size(); at++)
        for (pid_t child : tarvik::e2e::Children(all[at]))
            all.push_back(child);
    return all;
}

// A menu that a tv started by the commands runs: a tarvik under tv that is
// not one of tv's own; -1 while there is none.
pid_t InnerMenu(pid_t tv) {
    // Below tv's own children only: a menu that tv starts ahead between two
    // reads of its children is tv's own, not an inner one.
    for (pid_t child : tarvik::e2e::Children(tv))
        for (pid_t pid : Descendants(child))
            if (tarvik::e2e::ProcessName(pid) == "tarvik") return pid;
    return -1;
}

// Makes every file under root, root too, belong to uid.
void GiveTree(const fs::path &root, uid_t uid) {
    ASSERT_EQ(lchown(root.c_str(), uid, uid), 0) << root;
    for (const auto &entry : fs::recursive_directory_iterator(root))
        ASSERT_EQ(lchown(entry.path().c_str(), uid, uid), 0) << entry.path();
}

} // namespace

// tv ended by a signal it cannot pass on (SIGKILL) or does not handle
// (SIGUSR1), under an interactive shell that goes on: the menu on the screen
// learns of it from its closed link and leaves as on a hang-up, its edit
// saved and the terminal put back for the shell; the menu that waited for
// its turn ends too.
TEST_F(Tv, TheMenuEndsWhenItsTvIsGone) {
    for (int sig : {SIGKILL, SIGUSR1}) {
        SCOPED_TRACE(strsignal(sig));
        WriteMenus({{"0", "To edit", "true"}});
        PtySession::Env shell_env = env;
        shell_env.push_back({"PS1", "shell$ "});
        PtySession s;
        ASSERT_TRUE(
            s.Start({"/bin/bash", "--norc", "--noprofile", "-i"}, shell_env))
            << s.Error();
        ASSERT_TRUE(s.WaitForText("shell$ ", 3000)) << s.Dump();
        s.Send(TV + "\r");
        ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();
        pid_t tv = ChildOf(s, s.Pid());
        ASSERT_EQ(tarvik::e2e::ProcessName(tv), "tv");
        std::vector<std::pair<pid_t, bool>> menus;
        ASSERT_TRUE(PumpUntil(
            s,
            [&] {
                menus = MenusOf(tv);
                return menus.size() == 2;
            },
            3000))
            << "tarvik processes of tv: " << menus.size();
        // An edit, in memory until the menu leaves: A0's command.
        for (const char *key :
             {"F2", "i", "a", "0", "Enter", "Enter", "Ctrl+D"}) {
            ASSERT_TRUE(s.SendKey(key)) << key;
            s.WaitQuiet(30, 1000);
        }
        for (char c : std::string("echo kept")) {
            ASSERT_TRUE(s.Send(std::string(1, c)));
            s.WaitQuiet(20, 1000);
        }
        for (const char *key : {"F2", "q"}) {
            ASSERT_TRUE(s.SendKey(key)) << key;
            s.WaitQuiet(30, 1000);
        }
        ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();

        ASSERT_EQ(kill(tv, sig), 0);
        for (auto [menu, in_front] : menus)
            ExpectEndsSoon(s, menu,
                           in_front ? "the menu outlived its tv"
                                    : "the waiting menu outlived its tv");
        EXPECT_TRUE(s.WaitFor(
            [](const PtySession &p) { return p.UnrestoredModes().empty(); },
            2000))
            << s.UnrestoredModes();
        EXPECT_TRUE(s.Running()) << "the shell above tv ended";
        EXPECT_NE(tarvik::test::Slurp(folder / "tvdata.dat")
                      .find("\r\necho kept\r\n"),
                  std::string::npos)
            << "the edit was lost";
        // The shell has the terminal, and no clock is drawn over it.
        s.Send("echo back-in-the-shell\r");
        EXPECT_TRUE(s.WaitForText("back-in-the-shell", 3000)) << s.Dump();
        EXPECT_TRUE(s.WaitQuiet(1500, 4000)) << s.Dump();
        s.Kill(SIGKILL);
    }
}

// Under a limit of processes (ulimit -u) or open files (ulimit -n) that
// leaves the commands no room, a launch says what is short, waits for
// Enter and brings the menu back; under one that leaves room once the
// menus that wait are gone, it runs. The process limit holds only for a
// user other than root: such a user runs tv then.
TEST_F(Tv, ALaunchUnderTightLimitsRunsOrSaysWhyAndGoesBack) {
    WriteMenus({{"0", "Say", "echo ran,pause"}});
    const uid_t user = 3000000 + uid_t(getpid() % 100000);
    struct Case {
        const char *name;
        const char *limit; // prlimit's option
        bool other_user;
        std::string says; // "": the commands run
    } cases[] = {
        {"ulimit -n 10", "--nofile=10:10", false,
         "tv: the item's commands cannot start: their shell needs 12 open "
         "files, and ulimit -n allows 10."},
        {"ulimit -u 2", "--nproc=2:2", true,
         "tv: the item's commands cannot start: no more processes may be "
         "started (ulimit -u allows 2)."},
        {"ulimit -u 3", "--nproc=3:3", true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv;
        PtySession::Env limited = env;
        if (c.other_user) {
            if (getuid() != 0) GTEST_SKIP() << "needs root to change user";
            GiveTree(root, user);
            argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(user),
                    "--regid=" + std::to_string(user), "--clear-groups"};
            // The leak check at the end starts a thread, which the process
            // limit counts.
            limited.push_back({"ASAN_OPTIONS", "detect_leaks=0"});
        }
        for (const std::string &word :
             {std::string("/usr/bin/prlimit"), std::string(c.limit),
              std::string("--"), TV})
            argv.push_back(word);
        PtySession s;
        PtySession::Options options;
        options.cwd = start.string();
        options.columns = 120; // the messages whole on one row
        ASSERT_TRUE(s.Start(argv, limited, options)) << s.Error();
        ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();
        // Twice: the way back leaves room for the next launch. The first
        // one's lines stay on the normal screen, so only what comes after
        // the key counts.
        for (int round = 0; round < 2; round++) {
            s.SendKey("0");
            ASSERT_TRUE(s.WaitForOutput(c.says.empty() ? "ran" : c.says))
                << s.Dump();
            ASSERT_TRUE(s.WaitForOutput(PAUSE_PROMPT)) << s.Dump();
            EXPECT_TRUE(c.says.empty() || !s.Find("ran")) << s.Dump();
            s.SendKey("Enter");
            ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();
        }
        LeaveWithF3(s);
    }
}

// tarvik started by hand, not by tv, says after a launch, once the terminal
// is back, where the commands are and that tv runs them; z.bat is written
// as ever. Under tv it says nothing of the kind.
TEST_F(Tv, TarvikStartedByHandSaysThatTvRunsTheCommands) {
    WriteMenus({{"0", "Say", "echo said,pause"}});
    const std::string line = "tarvik: wrote the item's commands to " +
                             (folder / "z.bat").string() +
                             ". Start Tarvik with tv; it runs the commands "
                             "the menu chose.";
    for (bool by_hand : {true, false}) {
        SCOPED_TRACE(by_hand ? "by hand" : "by tv");
        fs::remove(folder / "z.bat");
        PtySession s;
        PtySession::Options options;
        options.cwd = folder.string();
        options.columns = 140; // the line whole on one row
        ASSERT_TRUE(s.Start({by_hand ? BIN + "/tarvik" : TV}, env, options))
            << s.Error();
        ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();
        s.SendKey("0");
        if (by_hand) {
            EXPECT_EQ(s.WaitForExit(3000), 0) << s.Dump();
            EXPECT_EQ(s.UnrestoredModes(), "");
            EXPECT_TRUE(s.Find(line)) << s.Dump();
        } else {
            ASSERT_TRUE(WaitForPause(s, "said")) << s.Dump();
            EXPECT_FALSE(s.Find("Start Tarvik with tv")) << s.Dump();
            s.SendKey("Enter");
            ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();
            LeaveWithF3(s);
        }
        EXPECT_EQ(tarvik::test::Slurp(folder / "z.bat"),
                  "cls\r\necho said\r\npause\r\nc:\r\ncd\\tarvik\r\ntv\r\n");
    }
}

// A tv typed in the commands of another tv, in its terminal, starts no
// second menu: it says so and ends with 1. TARVIK_NESTED=1 lets it start
// one; so does another terminal (script opens one), where the mark the
// first tv left in the environment is no sign of a menu, and a mark whose
// tv has ended.
TEST_F(Tv, ATvInsideATvStartsNoSecondMenuInTheSameTerminal) {
    WriteMenus(
        {{"0", "Nested", "$TV; echo nested $?,pause"},
         {"1", "Allowed", "TARVIK_NESTED=1 $TV; echo nested $?,pause"},
         {"2", "Elsewhere",
          "script -qec \"$TV\" /dev/null; echo nested $?,pause"},
         {"3", "Stale mark", "sh -c \"$STALE_TV\"; echo nested $?,pause"}});
    env.push_back({"TV", TV});
    // The mark as it stands, but for a process of this session that has
    // ended.
    env.push_back({"STALE_TV", "sh -c : & wait; TARVIK_TV_RUNNING=\"$! "
                               "${TARVIK_TV_RUNNING#* }\" exec \"$TV\""});
    PtySession s;
    PtySession::Options options;
    options.cwd = start.string();
    options.columns = 100; // the message whole on one row
    ASSERT_TRUE(s.Start({TV}, env, options)) << s.Error();
    ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();

    s.SendKey("0");
    ASSERT_TRUE(WaitForPause(s, "nested 1")) << s.Dump();
    EXPECT_TRUE(s.Find("tv: Tarvik is already running in this terminal; type "
                       "exit to go back to its menu."))
        << s.Dump();
    EXPECT_EQ(InnerMenu(s.Pid()), -1);
    s.SendKey("Enter");
    ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();

    for (const char *key : {"1", "2", "3"}) {
        SCOPED_TRACE(key);
        s.SendKey(key);
        pid_t inner = -1;
        ASSERT_TRUE(PumpUntil(
            s, [&] { return (inner = InnerMenu(s.Pid())) > 0; }, MENU_MS))
            << "no second menu\n"
            << s.Dump();
        ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();
        s.WaitQuiet(200, 2000);
        s.SendKey("F3");
        ASSERT_TRUE(WaitForPause(s, "nested 0")) << s.Dump();
        s.SendKey("Enter");
        ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();
    }
    LeaveWithF3(s);
}

// tv as a login shell asked to run a command (ssh host id runs "tv -c id")
// runs none and says why in one line.
TEST_F(Tv, ACommandGivenToTheLoginShellIsRefusedInOneLine) {
    for (const char *arg0 : {"tv", "-tv"}) {
        SCOPED_TRACE(arg0);
        PtySession s;
        PtySession::Options options;
        options.arg0 = arg0;
        ASSERT_TRUE(s.Start({TV, "-c", "id"}, env, options)) << s.Error();
        EXPECT_EQ(s.WaitForExit(3000), 1) << s.Dump();
        std::string shown = s.ScreenText();
        shown.erase(shown.find_last_not_of('\n') + 1);
        EXPECT_EQ(shown, "tv: this account's shell is the Tarvik menu, which "
                         "runs no command given to it.")
            << s.Dump();
        EXPECT_FALSE(fs::exists(folder)) << "tv installed the menus";
    }
}
