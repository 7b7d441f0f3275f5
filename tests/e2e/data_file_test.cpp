// The data file end to end, with the real programs: two menus open on one
// drive keep each other's changes, the backup of a reset survives the runs
// after it, a relative drive folder works, the temporaries of killed saves
// go, a stop while a huge line is read ends the menu at once, and a
// password that no entry matches can be cleared with tvinstall.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/menu_database.h"
#include "launcher/launcher.h"
#include "tests/e2e/installed_drive.h"
#include "tests/e2e/pty_session.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;
using tarvik::e2e::InstalledDrive;
using tarvik::e2e::PtyOptions;
using tarvik::e2e::PtySession;
using tarvik::e2e::PumpUntil;
using tarvik::test::Slurp;

namespace {

const std::string BIN = TARVIK_BIN_DIR;
const char STATUS_LINE[] = "<F1>Help"; // the main screen's row 25
constexpr int WAIT_MS = 5000;
constexpr int MENU_MS = 8000;    // the title of a day's first run: about 4 s
constexpr int OPTION_LINE = 210; // file line of option slot 0, from 0

std::vector<std::string> Lines(const std::string &bytes) {
    std::vector<std::string> lines;
    for (size_t at = 0, end;
         (end = bytes.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(bytes.substr(at, end - at));
    return lines;
}

std::string Option(const fs::path &data, int slot) {
    std::vector<std::string> lines = Lines(Slurp(data));
    return lines.size() == 340 ? lines[size_t(OPTION_LINE + slot)] : "?";
}

// Runs a command with its output and errors in *output; answers its exit
// status, or -1 when it did not exit.
int Sh(const std::string &command, std::string *output) {
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    output->clear();
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output->append(buffer, n);
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class DataFile : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(installed.Make("tvdata-e2e"));
        data = installed.Folder() / "tvdata.dat";
        env = {{"TARVIK_DRIVE_C", installed.Drive().string()},
               {"HOME", installed.Root().string()}};
    }

    // Starts the menu on the drive, in its tarvik folder as tv would.
    void Start(PtySession &s, int wait_ms = WAIT_MS) {
        PtyOptions options;
        options.cwd = installed.Folder().string();
        ASSERT_TRUE(s.Start({BIN + "/tarvik"}, env, options)) << s.Error();
        ASSERT_TRUE(s.WaitForText(STATUS_LINE, wait_ms)) << s.Dump();
    }
    // Sends keys one at a time, each after the screen has taken the last.
    void Keys(PtySession &s, std::initializer_list<const char *> names) {
        for (const char *name : names) {
            ASSERT_TRUE(s.SendKey(name)) << name;
            s.WaitQuiet(30, 1000);
        }
    }
    void Shows(PtySession &s, const char *text) {
        ASSERT_TRUE(s.WaitForText(text)) << s.Dump();
    }
    // F3's exit status: tarvik's 1, or tv's 0.
    void Leaves(PtySession &s, int code = 1) {
        std::optional<int> status = s.WaitForExit(WAIT_MS);
        ASSERT_EQ(status, std::optional<int>(code)) << s.Dump();
        EXPECT_EQ(s.UnrestoredModes(), "");
    }
    std::string Tvinstall(const std::string &arguments, int *status) {
        std::string output;
        *status = Sh("TARVIK_DRIVE_C=" + ShellQuote(installed.Drive()) + " " +
                         ShellQuote(BIN + "/tvinstall") + " " + arguments,
                     &output);
        return output;
    }

    InstalledDrive installed;
    fs::path data;
    PtySession::Env env;
};

// B starts first; A sets the edit password and leaves; B, which read the
// file before that, changes a colour and leaves: both changes are kept.
TEST_F(DataFile, TwoMenusOnOneDriveKeepEachOthersChanges) {
    constexpr int DATE_COLOUR = 113;
    const int date_before = std::stoi(Option(data, DATE_COLOUR));
    PtySession b, a;
    ASSERT_NO_FATAL_FAILURE(Start(b));
    ASSERT_NO_FATAL_FAILURE(Start(a));

    Keys(a, {"F2"});
    Shows(a, "Menu Items");
    Keys(a, {"e"});
    Shows(a, "Password can be 8 characters long.");
    Keys(a, {"p", "w", "Enter"});
    Shows(a, "Menu Items");
    Keys(a, {"q", "F3"});
    Shows(a, "DOS is Password-Protected.");
    Keys(a, {"p", "w", "Enter"});
    ASSERT_NO_FATAL_FAILURE(Leaves(a));
    const std::string edit_password = Option(data, SLOT_EDIT_PASSWORD);
    ASSERT_EQ(edit_password.substr(0, 2), "$A");

    Keys(b, {"F2"});
    Shows(b, "Menu Items");
    Keys(b, {"c"});
    Shows(b, "General Background");
    Keys(b, {"d", "Up", "Enter", "s"});
    Shows(b, "Menu Items");
    Keys(b, {"q", "F3"});
    ASSERT_NO_FATAL_FAILURE(Leaves(b));

    EXPECT_EQ(Option(data, SLOT_EDIT_PASSWORD), edit_password);
    EXPECT_EQ(Option(data, DATE_COLOUR),
              std::to_string((date_before + 1) % 16));

    // The password A set guards the next menu's F3.
    PtySession next;
    ASSERT_NO_FATAL_FAILURE(Start(next));
    Keys(next, {"F3"});
    Shows(next, "DOS is Password-Protected.");
}

// After tvinstall --reset, the first run of the day records the date; the
// backup still holds the menus from before the reset.
TEST_F(DataFile, TheBackupOfAResetSurvivesTheRunsAfterIt) {
    std::string mine = Slurp(data);
    mine.replace(0, mine.find("\r\n"), "Mine");
    std::ofstream(data, std::ios::binary) << mine;
    int status;
    std::string output = Tvinstall("--reset", &status);
    ASSERT_EQ(status, 0) << output;
    const fs::path backup = installed.Folder() / "tvdata.bak";
    ASSERT_EQ(Slurp(backup), mine);
    for (int run = 0; run < 2; run++) {
        PtySession s;
        // The reset file carries no date: the first run shows the title.
        ASSERT_NO_FATAL_FAILURE(Start(s, MENU_MS));
        Keys(s, {"F3"});
        ASSERT_NO_FATAL_FAILURE(Leaves(s));
        EXPECT_EQ(Slurp(backup), mine) << "after run " << run + 1;
    }
    EXPECT_NE(Slurp(data), mine);
}

// TARVIK_DRIVE_C=drive tv, and TARVIK_DRIVE_C=. tv: installed under the
// folder tv was started in, and found there by the menu it starts.
TEST_F(DataFile, ARelativeDriveFolderIsTheOneTvStartedIn) {
    for (const char *relative : {"drive", "."}) {
        const fs::path start = installed.Root() / "start" / relative;
        const fs::path cwd = installed.Root() / "start";
        fs::create_directories(cwd);
        PtySession s;
        PtyOptions options;
        options.cwd = cwd.string();
        ASSERT_TRUE(s.Start(
            {BIN + "/tv"},
            {{"TARVIK_DRIVE_C", relative}, {"HOME", installed.Root().string()}},
            options))
            << s.Error();
        ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << relative << "\n"
                                                         << s.Dump();
        Keys(s, {"F3"});
        ASSERT_NO_FATAL_FAILURE(Leaves(s, 0));
        EXPECT_TRUE(fs::is_regular_file(start / "tarvik" / "tvdata.dat"))
            << relative;
        EXPECT_FALSE(fs::exists(start / "tarvik" / "tarvik")) << relative;
    }
}

// A tarvik folder of another user's in a shared folder, named directly or
// as a relative drive from there, holds commands that would run as the
// user: tv and tvinstall refuse it, naming the folder, its owner and the
// way out, and item A1's command never runs.
TEST_F(DataFile, AnotherUsersFolderIsRefusedAndItsCommandsNeverRun) {
    if (geteuid() != 0) GTEST_SKIP() << "needs another user";
    fs::permissions(installed.Root(),
                    fs::perms::owner_all | fs::perms::group_read |
                        fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec);
    const fs::path shared = installed.Root() / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    const fs::path theirs = shared / "tarvik";
    const fs::path pwned = installed.Root() / "PWNED";
    fs::create_directory(theirs);
    std::vector<std::string> lines = Lines(Slurp(data));
    ASSERT_EQ(lines.size(), 340u);
    lines[11] = "Theirs";                   // the alias of A1
    lines[111] = "touch " + pwned.string(); // the command of A1
    std::string bytes;
    for (const std::string &line : lines)
        bytes += line + "\r\n";
    std::ofstream(theirs / "tvdata.dat", std::ios::binary) << bytes + '\xff';
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown((theirs / "tvdata.dat").c_str(), 65534, 65534), 0);
    const std::string refused =
        theirs.string() +
        " is a folder that belongs to another user, nobody (uid 65534), so "
        "Tarvik does not use it: whoever may change it could change the "
        "commands the menu runs as you. Use a folder of your own: set "
        "TARVIK_DRIVE_C to a folder that is yours alone.";
    for (const char *drive : {"absolute", "."}) {
        PtySession s;
        PtyOptions options;
        options.cwd = shared.string();
        const std::string named =
            std::string(drive) == "." ? std::string(".") : shared.string();
        ASSERT_TRUE(s.Start(
            {BIN + "/tv"},
            {{"TARVIK_DRIVE_C", named}, {"HOME", installed.Root().string()}},
            options))
            << s.Error();
        s.WaitQuiet(100, 2000);
        s.SendKey("1");
        EXPECT_EQ(s.WaitForExit(WAIT_MS), std::optional<int>(1)) << s.Dump();
        EXPECT_FALSE(fs::exists(pwned)) << drive;
        EXPECT_NE(s.ScreenText().find("tv: " + theirs.string()),
                  std::string::npos)
            << s.Dump();
    }
    std::string said;
    int status = Sh("TARVIK_DRIVE_C=" + ShellQuote(shared) + " " +
                        ShellQuote(BIN + "/tvinstall"),
                    &said);
    EXPECT_EQ(status, 1) << said;
    EXPECT_EQ(said, "tvinstall: " + refused + "\n");
    EXPECT_EQ(Slurp(theirs / "tvdata.dat"), bytes + '\xff');
    EXPECT_FALSE(fs::exists(theirs / "tvhelp.hlp"));
}

// A save killed with SIGKILL while it copies the old file to tvdata.bak
// leaves that copy's temporary file; the next start removes it, and what
// others keep in the folder stays.
TEST_F(DataFile, TheTemporariesOfKilledSavesGoAtTheNextStart) {
    const fs::path folder = installed.Folder();
    // A first line of 128 MiB (a hole, read as an empty menu name) makes
    // the copy long enough to be caught in the act.
    std::string rest = Slurp(data);
    rest = rest.substr(rest.find("\r\n"));
    // Emptied first, so that the hole is the whole first line and the file
    // stays whole: its 340 lines and the end byte.
    { std::ofstream out(data, std::ios::binary | std::ios::trunc); }
    ASSERT_EQ(truncate(data.c_str(), off_t(128) << 20), 0);
    { std::ofstream(data, std::ios::binary | std::ios::app) << rest; }
    std::ofstream(folder / ".tvdata.dat.keep") << "not a temporary";
    auto temporaries = [&] {
        std::set<std::string> names;
        for (const auto &entry : fs::directory_iterator(folder)) {
            std::string name = entry.path().filename().string();
            if (name.rfind(".tvdata.", 0) == 0 && name != ".tvdata.dat.keep")
                names.insert(name);
        }
        return names;
    };
    {
        PtySession s;
        ASSERT_NO_FATAL_FAILURE(Start(s));
        Keys(s, {"F2"});
        Shows(s, "Menu Items");
        Keys(s, {"c"});
        Shows(s, "General Background");
        Keys(s, {"d", "Up", "Enter", "s"});
        Shows(s, "Menu Items");
        Keys(s, {"q"});
        ASSERT_TRUE(s.SendKey("F3"));
        PumpUntil(
            s, [&] { return !temporaries().empty() || !s.Running(); }, 10000,
            1);
        s.Kill(SIGKILL);
        ASSERT_EQ(s.WaitForExit(WAIT_MS), std::optional<int>(128 + SIGKILL));
    }
    ASSERT_FALSE(temporaries().empty()) << "the kill missed the save";
    PtySession s;
    ASSERT_NO_FATAL_FAILURE(Start(s));
    Keys(s, {"F3"});
    ASSERT_NO_FATAL_FAILURE(Leaves(s));
    EXPECT_EQ(temporaries(), std::set<std::string>{});
    EXPECT_TRUE(fs::exists(folder / ".tvdata.dat.keep"));
}

// A first line of 256 GiB (a sparse file) is skipped in blocks, and a
// SIGTERM while it is read ends the menu at once, the terminal put back.
TEST_F(DataFile, AStopWhileAHugeLineIsReadEndsTheMenuAtOnce) {
    { std::ofstream out(data, std::ios::binary | std::ios::trunc); }
    ASSERT_EQ(truncate(data.c_str(), off_t(1) << 38), 0);
    PtySession s;
    PtyOptions options;
    options.cwd = installed.Folder().string();
    ASSERT_TRUE(s.Start({BIN + "/tarvik"}, env, options)) << s.Error();
    s.WaitQuiet(300, 2000); // the terminal set up, the read under way
    ASSERT_TRUE(s.Running());
    s.Kill(SIGTERM);
    EXPECT_EQ(s.WaitForExit(WAIT_MS), std::optional<int>(1)) << s.Dump();
    EXPECT_EQ(s.UnrestoredModes(), "");
    EXPECT_EQ(fs::file_size(data), uintmax_t(1) << 38) << "left as it was";
}

// An edit password no entry can match (here the scrambled form an older
// program stored) locks F2 and F3; tvinstall --clear-password edit opens
// them again and keeps everything else.
TEST_F(DataFile, ClearPasswordOpensWhatAnUncheckablePasswordLocked) {
    std::vector<std::string> lines = Lines(Slurp(data));
    ASSERT_EQ(lines.size(), 340u);
    lines[size_t(OPTION_LINE + SLOT_EDIT_PASSWORD)] = "\xc5\xc4\xb5";
    std::string bytes;
    for (const std::string &line : lines)
        bytes += line + "\r\n";
    std::ofstream(data, std::ios::binary) << bytes + '\xff';
    {
        PtySession s;
        ASSERT_NO_FATAL_FAILURE(Start(s));
        Keys(s, {"F2"});
        Shows(s, "Password is Required for Editing.");
        s.Kill(SIGTERM);
        ASSERT_TRUE(s.WaitForExit(WAIT_MS).has_value());
    }
    int status;
    std::string output = Tvinstall("--clear-password edit", &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output, "cleared  the edit password in " + data.string() + "\n");
    lines[size_t(OPTION_LINE + SLOT_EDIT_PASSWORD)] = "";
    std::string cleared;
    for (const std::string &line : lines)
        cleared += line + "\r\n";
    EXPECT_EQ(Slurp(data), cleared + '\xff');

    PtySession s;
    ASSERT_NO_FATAL_FAILURE(Start(s));
    Keys(s, {"F2"});
    Shows(s, "Menu Items");
    Keys(s, {"q", "F3"});
    ASSERT_NO_FATAL_FAILURE(Leaves(s));
}

// Past the file size limit (ulimit -f), an import whose menus do not fit
// leaves tvdata.dat, tvdata.bak and the folder as they were, and says why
// with the fix: the limit's signal does not end tvinstall half-way.
TEST_F(DataFile, AnImportPastTheFileSizeLimitChangesNothing) {
    const fs::path folder = installed.Folder();
    std::ofstream(folder / "tvdata.bak", std::ios::binary) << "older backup";
    // Menus larger than any file there now, and a limit between the two.
    std::string text;
    for (char group = 'A'; group <= 'J'; group++)
        for (char digit = '0'; digit <= '9'; digit++)
            text += std::string("item ") + group + digit + " " +
                    std::string(40, 'a') + " | " + std::string(80, 'c') + "\n";
    const fs::path big = installed.Root() / "big.txt";
    std::ofstream(big) << text;
    uintmax_t largest = 0;
    for (const auto &entry : fs::directory_iterator(folder))
        if (entry.is_regular_file())
            largest = std::max<uintmax_t>(largest, entry.file_size());
    const uintmax_t blocks = largest / 512 + 2;
    ASSERT_LT(blocks * 512, 100 * 120u) << "the new menus would fit";
    std::map<std::string, std::string> before;
    for (const auto &entry : fs::directory_iterator(folder))
        if (entry.path().filename() != ".tvlock")
            before[entry.path().filename().string()] = Slurp(entry.path());
    std::string output;
    int status =
        Sh("ulimit -f " + std::to_string(blocks) +
               "; TARVIK_DRIVE_C=" + ShellQuote(installed.Drive()) + " " +
               ShellQuote(BIN + "/tvinstall") + " --import " + ShellQuote(big),
           &output);
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find("File too large; the file size limit is too small "
                          "for it: raise it with ulimit -f unlimited"),
              std::string::npos)
        << output;
    std::map<std::string, std::string> after;
    for (const auto &entry : fs::directory_iterator(folder))
        if (entry.path().filename() != ".tvlock")
            after[entry.path().filename().string()] = Slurp(entry.path());
    EXPECT_TRUE(after == before) << [&] {
        std::string names;
        for (const auto &[name, bytes] : after)
            names += name + " (" + std::to_string(bytes.size()) + " bytes) ";
        return names;
    }();
}

} // namespace
