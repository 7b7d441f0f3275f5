// Faults end to end, on the real tarvik in a pseudo-terminal: signals from
// another process in every screen (a stop request keeps the edits already
// made, SIGQUIT and a crash leave the data file as it was, a suspend gives
// the terminal back and a continue takes it again and redraws all of it),
// and floods of keys and mouse reports.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/installed_drive.h"
#include "tests/e2e/pty_session.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;
using tarvik::e2e::ChildOf;
using tarvik::e2e::MouseAction;
using tarvik::e2e::MouseButton;
using tarvik::e2e::MouseEncoding;
using tarvik::e2e::ProcessState;
using tarvik::e2e::PtyOptions;
using tarvik::e2e::PtySession;
using tarvik::e2e::PumpUntil;
using tarvik::test::Slurp;

namespace {

const std::string BIN = TARVIK_BIN_DIR;
const char STATUS_LINE[] = "<F1>Help"; // the main screen's row 25
constexpr int WAIT_MS = 5000;

// A drive C that tvinstall made once, with today as the day the title was
// last shown, so that the menu comes up at once; each session gets a copy.
class InstalledTemplate {
  public:
    InstalledTemplate() {
        ok_ = bool(installed_.Make("tarvik-faults", "template"));
    }

    bool ok() const { return ok_; }
    // A fresh copy of the installed drive; answers its root.
    fs::path Copy(const std::string &name) const {
        fs::path drive = installed_.Root() / name;
        fs::copy(installed_.Drive(), drive, fs::copy_options::recursive);
        return drive;
    }
    std::string DataFile() const {
        return Slurp(installed_.Folder() / "tvdata.dat");
    }

  private:
    tarvik::e2e::InstalledDrive installed_;
    bool ok_ = false;
};

// Starts argv (tarvik itself, or a program that runs it) on drive with the
// tarvik folder as the current directory; false with the reason in *why.
bool StartOn(PtySession &s, const fs::path &drive,
             const std::vector<std::string> &argv, std::string *why) {
    PtyOptions options;
    options.cwd = (drive / "tarvik").string();
    PtySession::Env env = {{"TARVIK_DRIVE_C", drive.string()},
                           {"HOME", drive.string()}};
    if (!s.Start(argv, env, options)) {
        *why = s.Error();
        return false;
    }
    if (!s.WaitForText(STATUS_LINE, WAIT_MS)) {
        *why = "no main menu\n" + s.Dump();
        return false;
    }
    return true;
}

// One step through the screens: keys sent one at a time, then what the
// screen shows (and no longer shows) once it has taken them.
struct Step {
    std::vector<std::string> keys;
    std::string shows;
    std::string hides; // "" for nothing
};

bool Walk(PtySession &s, const std::vector<Step> &steps, std::string *why) {
    for (const Step &step : steps) {
        for (const std::string &key : step.keys)
            if (!s.SendKey(key)) {
                *why = "could not send " + key;
                return false;
            }
        bool shown = s.WaitFor(
            [&](const PtySession &p) {
                return p.Find(step.shows) &&
                       (step.hides.empty() || !p.Find(step.hides));
            },
            WAIT_MS);
        if (!shown) {
            *why =
                "after " + step.keys.back() + ", no \"" + step.shows + "\"" +
                (step.hides.empty() ? "" : " without \"" + step.hides + "\"") +
                "\n" + s.Dump();
            return false;
        }
    }
    return true;
}

// The edit made before each signal: menu A renamed "Stopped" in the item
// editor and stored with F2, then back to the main menu.
const std::vector<Step> EDIT = {
    {{"F2"}, "Menu Items", ""},
    {{"i"}, "Select Item to Edit", ""},
    {{"Enter"}, "Command String:", ""},
    {{"Ctrl+D", "S", "t", "o", "p", "p", "e", "d"}, "Stopped", ""},
    {{"F2"}, "Menu Items", ""},
    {{"q"}, "Stopped", "Menu Items"},
};

// The screens, each reached from the main menu, and a key that shows that
// the screen still answers.
struct Screen {
    const char *name;
    std::vector<Step> reach;
    Step answer;
};
const Screen SCREENS[] = {
    {"main menu", {}, {{"F4"}, " ESC (exit) ", ""}},
    {"help viewer",
     {{{"F1"}, " Program Use ", ""}, {{"p"}, "1 of 3", ""}},
     {{"PgDn"}, "2 of 3", ""}},
    {"setup menu",
     {{{"F2"}, "Menu Items", ""}},
     {{"i"}, "Select Item to Edit", ""}},
    {"item editor",
     {{{"F2"}, "Menu Items", ""},
      {{"i"}, "Select Item to Edit", ""},
      {{"Enter"}, "Command String:", ""}},
     {{"Esc"}, "Menu Items", ""}},
    {"colour editor",
     {{{"F2"}, "Menu Items", ""}, {{"c"}, "General Background", ""}},
     {{"Esc"}, STATUS_LINE, "General Background"}},
    {"calculator",
     {{{"F4"}, " ESC (exit) ", ""}},
     {{"Esc"}, STATUS_LINE, " ESC (exit) "}},
    {"password box",
     {{{"F2"}, "Menu Items", ""},
      {{"p"}, "Select Item to Password-Protect", ""},
      {{"Enter"}, "Password can be 8 characters long.", ""}},
     {{"Esc"}, "Menu Items", "Password can be"}},
};

// Runs body for every screen at once, each on its own copy of the drive,
// and reports each screen's failure, if any.
void ForEveryScreen(
    const InstalledTemplate &installed,
    const std::function<std::string(const Screen &, const fs::path &)> &body) {
    std::vector<std::future<std::string>> runs;
    int n = 0;
    for (const Screen &screen : SCREENS) {
        fs::path drive = installed.Copy("drive" + std::to_string(n++));
        runs.push_back(std::async(std::launch::async, [&body, &screen, drive] {
            return body(screen, drive);
        }));
    }
    for (size_t i = 0; i < runs.size(); i++)
        EXPECT_EQ(runs[i].get(), "") << SCREENS[i].name;
}

// What the terminal has left switched on, keypad modes included.
std::string Unrestored(const PtySession &s) {
    std::string left = s.UnrestoredModes();
    if (s.Modes().app_keypad) left += "; keypad mode still on";
    if (s.Modes().app_cursor_keys) left += "; cursor-key mode still on";
    return left;
}

// Names of the temporary files a write in progress leaves in folder.
std::string Temporaries(const fs::path &folder) {
    std::string names;
    for (const auto &entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        // The folder's lock file is no temporary: it stays once made.
        if (name[0] == '.' && name != ".tvlock") names += name + " ";
    }
    return names;
}

std::string Describe(const std::optional<int> &status) {
    return status ? std::to_string(*status) : std::string("none (timeout)");
}

// ---------------------------------------------------------------------------
// Signals that end the program
// ---------------------------------------------------------------------------

struct Ending {
    const char *name;
    int signal;
    int status;      // exit code, or 128 + signal
    bool saves_edit; // the data file is written, as by F3
};

void PrintTo(const Ending &ending, std::ostream *out) {
    *out << ending.name;
}

class SignalInEveryScreen : public ::testing::TestWithParam<Ending> {};

TEST_P(SignalInEveryScreen, EndsAsItShouldWithTheTerminalPutBack) {
    const Ending ending = GetParam();
    InstalledTemplate installed;
    ASSERT_TRUE(installed.ok());
    const std::string old_data = installed.DataFile();
    // Menu A's name is the file's first line.
    const std::string edited_data =
        "Stopped" + old_data.substr(old_data.find("\r\n"));
    ForEveryScreen(
        installed,
        [&](const Screen &screen, const fs::path &drive) -> std::string {
            PtySession s;
            std::string why;
            if (!StartOn(s, drive, {BIN + "/tarvik"}, &why) ||
                !Walk(s, EDIT, &why) || !Walk(s, screen.reach, &why))
                return why;
            s.WaitQuiet(50, 1000);
            s.Kill(ending.signal);
            std::optional<int> status = s.WaitForExit(WAIT_MS);
            if (status != ending.status)
                return "exit status " + Describe(status) + "\n" + s.Dump();
            if (!Unrestored(s).empty()) return Unrestored(s);
            const fs::path folder = drive / "tarvik";
            std::string data = Slurp(folder / "tvdata.dat");
            if (ending.saves_edit && data != edited_data)
                return "the edit is not in tvdata.dat";
            if (!ending.saves_edit && data != old_data)
                return "tvdata.dat is not the old file";
            if (ending.saves_edit && Slurp(folder / "tvdata.bak") != old_data)
                return "tvdata.bak is not the old file";
            if (!ending.saves_edit && fs::exists(folder / "tvdata.bak"))
                return "a backup was made";
            if (!Temporaries(folder).empty())
                return "temporary files left: " + Temporaries(folder);
            return "";
        });
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalInEveryScreen,
    ::testing::Values(Ending{"SIGTERM", SIGTERM, 1, true},
                      Ending{"SIGHUP", SIGHUP, 1, true},
                      Ending{"SIGINT", SIGINT, 1, true},
                      Ending{"SIGQUIT", SIGQUIT, 128 + SIGQUIT, false},
                      Ending{"SIGSEGV", SIGSEGV, 128 + SIGSEGV, false},
                      // Signals of limits, timers and other programs,
                      // whose default is to end the program.
                      Ending{"SIGUSR1", SIGUSR1, 128 + SIGUSR1, false},
                      Ending{"SIGUSR2", SIGUSR2, 128 + SIGUSR2, false},
                      Ending{"SIGALRM", SIGALRM, 128 + SIGALRM, false},
                      Ending{"SIGXCPU", SIGXCPU, 128 + SIGXCPU, false},
                      Ending{"SIGVTALRM", SIGVTALRM, 128 + SIGVTALRM, false},
                      Ending{"SIGPROF", SIGPROF, 128 + SIGPROF, false}),
    [](const ::testing::TestParamInfo<Ending> &info) {
        return std::string(info.param.name);
    });

// Past the file size limit (ulimit -f) the save on the way out fails like
// any other failed write: the data-file message, exit 1, the old file whole;
// the limit's signal does not end the program.
TEST(FileSizeLimit, ASaveThatMeetsItReportsTheWriteError) {
    InstalledTemplate installed;
    ASSERT_TRUE(installed.ok());
    const std::string old_data = installed.DataFile();
    ASSERT_GT(old_data.size(), 512u);
    fs::path drive = installed.Copy("drive");
    PtySession s;
    std::string why;
    // One block of 512 bytes, less than the data file.
    ASSERT_TRUE(StartOn(
        s, drive, {"/bin/sh", "-c", "ulimit -f 1; exec " + BIN + "/tarvik"},
        &why))
        << why;
    ASSERT_TRUE(Walk(s, EDIT, &why)) << why;
    s.SendKey("F3");
    std::optional<int> status = s.WaitForExit(WAIT_MS);
    EXPECT_EQ(status, 1) << Describe(status) << "\n" << s.Dump();
    EXPECT_TRUE(s.Find("Unable to open to the file tvdata.dat.")) << s.Dump();
    EXPECT_EQ(Unrestored(s), "");
    const fs::path folder = drive / "tarvik";
    EXPECT_EQ(Slurp(folder / "tvdata.dat"), old_data);
    EXPECT_EQ(Temporaries(folder), "");
}

// ---------------------------------------------------------------------------
// Suspend and continue
// ---------------------------------------------------------------------------

// Every cell but the running clock (row 1, columns 67-74), as text and
// colours, for comparing whole pictures.
std::string Picture(const PtySession &s) {
    std::ostringstream out;
    for (int row = 1; row <= 25; row++)
        for (int column = 1; column <= 80; column++) {
            if (row == 1 && column >= 67 && column <= 74) continue;
            auto cell = s.Cell(row, column);
            std::u32string chars = cell.chars.empty() ? U" " : cell.chars;
            for (char32_t c : chars)
                out << uint32_t(c) << ',';
            out << cell.fg_index << '/' << cell.bg_index << '/' << cell.bold
                << cell.reverse << ';';
        }
    return out.str();
}

// Writes to the terminal as another program would while tarvik is
// stopped: into the alternate screen and out again, wiping both screens, so
// that only a whole redraw brings the picture back.
bool ScribbleOnTheTerminal(pid_t pid) {
    std::string tty = "/proc/" + std::to_string(pid) + "/fd/0";
    int fd = open(tty.c_str(), O_WRONLY | O_NOCTTY);
    if (fd < 0) return false;
    const char wipe[] = "\033[?1049h\033[2J\033[?1049l\033[H\033[2J$ ";
    bool ok = write(fd, wipe, sizeof wipe - 1) == ssize_t(sizeof wipe - 1);
    close(fd);
    return ok;
}

TEST(Suspend, InEveryScreenTheTerminalIsGivenBackAndTakenAgainWhole) {
    InstalledTemplate installed;
    ASSERT_TRUE(installed.ok());
    ForEveryScreen(
        installed,
        [&](const Screen &screen, const fs::path &drive) -> std::string {
            PtySession s;
            std::string why;
            if (!StartOn(s, drive,
                         {BIN + "/foreground_job_program", BIN + "/tarvik"},
                         &why) ||
                !Walk(s, screen.reach, &why))
                return why;
            pid_t tarvik = ChildOf(s, s.Pid()); // the stand-in shell's job
            if (tarvik <= 0) return "no job started";
            s.WaitQuiet(100, 2000);
            const std::string before = Picture(s);
            const bool cursor_shown = s.Modes().cursor_visible;

            kill(tarvik, SIGTSTP);
            if (!PumpUntil(
                    s, [&] { return ProcessState(tarvik) == 'T'; }, 2000))
                return "not stopped by SIGTSTP";
            if (!s.WaitFor(
                    [](const PtySession &p) { return Unrestored(p).empty(); },
                    1000))
                return "stopped with " + Unrestored(s);
            if (!ScribbleOnTheTerminal(tarvik) ||
                !s.WaitFor(
                    [](const PtySession &p) {
                        return p.Find("$ ") && !p.Find(STATUS_LINE);
                    },
                    2000))
                return "the terminal could not be written\n" + s.Dump();

            kill(tarvik, SIGCONT);
            if (!s.WaitFor(
                    [&](const PtySession &p) {
                        return p.Modes().alt_screen && p.Modes().mouse == 3 &&
                               Picture(p) == before;
                    },
                    3000))
                return "not redrawn whole after SIGCONT\n" + s.Dump();
            if (s.Modes().cursor_visible != cursor_shown)
                return "the cursor changed";
            if (!Walk(s, {screen.answer}, &why)) return "after SIGCONT: " + why;
            kill(tarvik, SIGTERM);
            std::optional<int> status = s.WaitForExit(WAIT_MS);
            if (status != 1) return "exit status " + Describe(status);
            return "";
        });
}

// Started straight in the terminal, with no shell above it, tarvik's process
// group is orphaned and the system throws a stop away: tarvik runs on, and
// must take the terminal back at once.
TEST(Suspend, AStopTheSystemRefusesLeavesTheScreenAsItWas) {
    InstalledTemplate installed;
    ASSERT_TRUE(installed.ok());
    fs::path drive = installed.Copy("drive");
    PtySession s;
    std::string why;
    ASSERT_TRUE(StartOn(s, drive, {BIN + "/tarvik"}, &why)) << why;
    s.WaitQuiet(100, 2000);
    const std::string before = Picture(s);
    ASSERT_FALSE(s.Modes().cursor_visible);
    s.Kill(SIGTSTP);
    EXPECT_TRUE(s.WaitQuiet(200, 3000));
    EXPECT_NE(ProcessState(s.Pid()), 'T');
    EXPECT_TRUE(s.Modes().alt_screen) << s.Dump();
    EXPECT_EQ(s.Modes().mouse, 3);
    EXPECT_TRUE(s.Modes().app_keypad);
    EXPECT_FALSE(s.Modes().cursor_visible);
    EXPECT_TRUE(Picture(s) == before) << s.Dump();
    EXPECT_TRUE(Walk(s, {{{"F1"}, " Program Use ", ""}}, &why)) << why;
}

// ---------------------------------------------------------------------------
// Floods of input
// ---------------------------------------------------------------------------

// 10,000 motion reports sweeping the screen in both mouse encodings with
// 5,000 keys from keys[] between them, then 2,000 clicks in a row at
// (click_column, click_row), more button changes than the driver queues,
// then one last motion report to (33, 17).
std::string Flood(const std::vector<std::string> &keys, int click_column,
                  int click_row) {
    std::string bytes;
    for (int i = 0; i < 10000; i++) {
        MouseEncoding encoding =
            i % 7 ? MouseEncoding::Sgr : MouseEncoding::X10;
        bytes += PtySession::MouseBytes(MouseButton::None, 1 + i % 80,
                                        1 + (i / 80) % 25, MouseAction::Motion,
                                        encoding);
        if (i % 2) bytes += keys[size_t(i / 2) % keys.size()];
    }
    for (int i = 0; i < 2000; i++)
        for (MouseAction action : {MouseAction::Press, MouseAction::Release})
            bytes +=
                PtySession::MouseBytes(MouseButton::Left, click_column,
                                       click_row, action, MouseEncoding::Sgr);
    return bytes + PtySession::MouseBytes(MouseButton::None, 33, 17,
                                          MouseAction::Motion,
                                          MouseEncoding::Sgr);
}

// Sends the flood at once and waits until it has all been taken in.
void SendFlood(PtySession &s, const std::string &flood) {
    ASSERT_TRUE(s.Send(flood, 20000)) << "the flood was not read";
    ASSERT_TRUE(s.WaitQuiet(200, 10000)) << "still busy after the flood";
    ASSERT_TRUE(s.Running()) << s.Dump();
}

// The echo program shows every key and mouse report it reads: after the
// flood the pointer is where the last report put it with no button down,
// and the next key and click come through at once.
TEST(Flood, TheEchoProgramEndsWhereTheLastReportSaidWithTheButtonsUp) {
    PtySession s;
    ASSERT_TRUE(s.Start({BIN + "/echo_screen_program"})) << s.Error();
    ASSERT_TRUE(s.WaitForText("mouse=1", WAIT_MS)) << s.Dump();
    SendFlood(s, Flood({"\033[A", "\033[B", "1", "2", "3", "\033OP"}, 40, 12));
    EXPECT_TRUE(s.WaitForText("mouse 33 17 0 ", 1000)) << s.Dump();
    s.SendKey("z");
    EXPECT_TRUE(s.WaitForText("key 122 ", 1000)) << s.Dump();
    s.SendMouse(MouseButton::Left, 12, 5, MouseAction::Press);
    EXPECT_TRUE(s.WaitForText("mouse 12 5 1 ", 1000)) << s.Dump();
    s.SendMouse(MouseButton::Left, 12, 5, MouseAction::Release);
    EXPECT_TRUE(s.WaitForText("mouse 12 5 0 ", 1000)) << s.Dump();
}

// The menu through the same flood (keys that move the selection and pick
// menus, clicks where nothing is): a click on <F1>Help opens the help at
// once, and a burst of as many keys as the keyboard buffer holds arrives
// whole.
TEST(Flood, TarvikAnswersTheNextClickAndKeepsAFullBufferOfKeys) {
    InstalledTemplate installed;
    ASSERT_TRUE(installed.ok());
    fs::path drive = installed.Copy("drive");
    PtySession s;
    std::string why;
    ASSERT_TRUE(StartOn(s, drive, {BIN + "/tarvik"}, &why)) << why;
    std::vector<std::string> keys = {"\033[A", "\033[B", "\033[B"};
    for (char group = 'a'; group <= 'j'; group++)
        keys.push_back(std::string(1, group));
    SendFlood(s, Flood(keys, 75, 3));

    s.SendMouse(MouseButton::Left, 8, 25, MouseAction::Press);
    s.SendMouse(MouseButton::Left, 8, 25, MouseAction::Release);
    EXPECT_TRUE(s.WaitForText(" Program Use ", 1000)) << s.Dump();
    ASSERT_TRUE(Walk(s,
                     {{{"q"}, STATUS_LINE, " Program Use "},
                      {{"F2"}, "Menu Items", ""},
                      {{"i"}, "Select Item to Edit", ""},
                      {{"Enter"}, "Command String:", ""}},
                     &why))
        << why;
    s.SendKey("Ctrl+D");
    s.WaitQuiet(50, 1000);
    const std::string fifteen = "ABCDEFGHIJKLMNO";
    s.Send(fifteen);
    EXPECT_TRUE(s.WaitForText(fifteen + "\u2592", 1000)) << s.Dump();
    s.Kill(SIGTERM);
    EXPECT_EQ(s.WaitForExit(WAIT_MS), 1);
}

} // namespace
