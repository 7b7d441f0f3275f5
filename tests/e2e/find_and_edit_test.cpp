// Finding an item by name and editing the menus as text, end to end: '/'
// and a part of a name in the menu that tv runs; tvinstall --edit with an
// editor script, without a terminal and with one, over menus another save
// changes meanwhile, killed while the editor runs, and started from the
// default menus' item through tv, whose menu then shows the new menus.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/menu_database.h"
#include "launcher/launcher.h"
#include "tests/e2e/installed_drive.h"
#include "tests/e2e/pty_session.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;
using tarvik::e2e::InstalledDrive;
using tarvik::e2e::PtySession;
using tarvik::test::Slurp;

namespace {

const std::string BIN_DIR = TARVIK_BIN_DIR;
const std::string TVINSTALL = BIN_DIR + "/tvinstall";
const char STATUS_LINE[] = "<F1>Help"; // only the main screen shows it
const char PAUSE_PROMPT[] = "Press Enter to return to the menu";
constexpr int MENU_MS = 6000;

const char AGAIN_QUESTION[] = "Edit the same text again (y), or give up";
const char REPLACE_QUESTION[] = "Replace them with your text (y)";

// Runs a /bin/sh command with no terminal on its standard input, its
// standard output and error in *output; answers its exit status, or 128 +
// the signal that ended it.
int Sh(const std::string &command, std::string *output) {
    FILE *pipe = popen(("(" + command + ") </dev/null 2>&1").c_str(), "r");
    if (!pipe) return -1;
    output->clear();
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output->append(buffer, n);
    int status = pclose(pipe);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// A drive that tvinstall installed, with the default menus; editor scripts
// and the temporary folder (TMPDIR) beside it, so that what an edit leaves
// behind shows.
class EditMenus : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(drive.Make("tarvik-edit"));
        root = drive.Root();
        tmp = root / "tmp";
        fs::create_directories(tmp);
        data = drive.Folder() / "tvdata.dat";
        backup = drive.Folder() / "tvdata.bak";
        before = Slurp(data);
        ASSERT_FALSE(before.empty());
    }

    // An executable /bin/sh script in root.
    std::string Script(const std::string &name, const std::string &body) {
        fs::path path = root / name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    }

    // The environment a command of the test runs in, without the
    // VISUAL or EDITOR of the test's own; what follows may set them.
    std::string Env() const {
        return "TARVIK_SYSTEM_MENUS= TARVIK_DRIVE_C=" +
               ShellQuote(drive.Drive().string()) +
               " TMPDIR=" + ShellQuote(tmp.string()) +
               " env -u VISUAL -u EDITOR ";
    }
    PtySession::Env PtyEnv(const std::string &editor) const {
        return {{"TARVIK_SYSTEM_MENUS", ""},
                {"TARVIK_DRIVE_C", drive.Drive().string()},
                {"TMPDIR", tmp.string()},
                {"EDITOR", editor}};
    }

    // The menus as text now.
    std::string Exported() {
        std::string text;
        EXPECT_EQ(Sh(Env() + ShellQuote(TVINSTALL) + " --export", &text), 0)
            << text;
        return text;
    }

    // What an edit left behind: the entries of $TMPDIR, and the edit
    // folders in Tarvik's folder; "" for nothing.
    std::string LeftBehind() const {
        std::string left;
        for (const auto &entry : fs::directory_iterator(tmp))
            left += entry.path().string() + " ";
        for (const auto &entry : fs::directory_iterator(drive.Folder()))
            if (entry.path().filename().string().rfind("edit-", 0) == 0)
                left += entry.path().string() + " ";
        return left;
    }

    // A script line that records the folder's and the file's modes.
    std::string RecordModes() const {
        return "stat -c %a \"$(dirname \"$1\")\" \"$1\" > " +
               ShellQuote((root / "modes").string());
    }

    // Gives the menus the edit password, stored as the menu stores it; the
    // menus with it are before.
    void SetEditPassword(const char *password) {
        if (!option_strings[0]) AllocateDatabase();
        ASSERT_EQ(StorePassword(SLOT_EDIT_PASSWORD, password), 0);
        fs::path text = root / "guarded.txt";
        std::ofstream(text) << Exported() << "password edit "
                            << option_strings[SLOT_EDIT_PASSWORD] << "\n";
        std::string output;
        ASSERT_EQ(Sh(Env() + ShellQuote(TVINSTALL) + " --import " +
                         ShellQuote(text.string()),
                     &output),
                  0)
            << output;
        fs::remove(backup);
        before = Slurp(data);
    }

    // Changes A6 in the data file by another import, as another save would
    // while the editor runs.
    std::string OtherSave() const {
        std::string other = ShellQuote((root / "other.txt").string());
        std::string tvinstall = ShellQuote(TVINSTALL);
        return tvinstall + " --export " + other + " && sed -i " +
               "'s/^item A6 Memory /item A6 Memory in use /' " + other +
               " && " + tvinstall + " --import " + other + " >/dev/null";
    }

    InstalledDrive drive;
    fs::path root, tmp, data, backup;
    std::string before;
};

const char FREE_SPACE[] =
    "sed -i 's/^item A5 Disk space /item A5 Free space /' \"$1\"";

} // namespace

// Without a terminal: each way an edit can end, what it says, the status,
// and what becomes of the menus and the temporary file.
TEST_F(EditMenus, WithoutATerminalEachEndChangesTheMenusOrNothing) {
    struct Case {
        const char *name;
        std::string env; // VISUAL and EDITOR
        int status;
        std::vector<std::string> says;
        bool changed;
    };
    std::string record = RecordModes();
    const Case cases[] = {
        {"unchanged",
         "EDITOR=" + ShellQuote(Script("same.sh", record)),
         0,
         {"no changes\n"},
         false},
        {"a comment alone changes no menu",
         "EDITOR=" +
             ShellQuote(Script("note.sh", record + "\necho '# a note' >> "
                                                   "\"$1\"")),
         0,
         {"no changes\n"},
         false},
        {"a good change is imported",
         "EDITOR=" + ShellQuote(Script("good.sh", record + "\n" + FREE_SPACE)),
         0,
         {"Tarvik's files are in ", "(the edited text)"},
         true},
        {"a bad line is named and changes nothing",
         "EDITOR=" +
             ShellQuote(Script("bad.sh", record + "\necho 'group K Extra' "
                                                  ">> \"$1\"")),
         1,
         {"tvinstall: the edited text, line ", ": no menu \"K\"",
          "tvinstall: the menus were not changed"},
         false},
        {"an editor that fails changes nothing",
         "EDITOR=" + ShellQuote(Script("fails.sh", record + "\n" + FREE_SPACE +
                                                       "\nexit 3")),
         1,
         {"tvinstall: the editor ", " ended with status 3; the menus were "
                                    "not changed"},
         false},
        {"an editor that cannot be started",
         "EDITOR=" + ShellQuote((root / "no-such-editor").string()),
         1,
         {"could not be started; the menus were not changed"},
         false},
        // As an empty message ends a commit, a text with no entries left
        // changes nothing.
        {"an emptied text",
         "EDITOR=" + ShellQuote(Script("empty.sh", record + "\n: > \"$1\"")),
         1,
         {"tvinstall: the edited text is empty; the menus were not changed\n"},
         false},
        {"comments and blank lines alone",
         "EDITOR=" + ShellQuote(Script("comments.sh",
                                       record + "\nprintf '# gone\\n\\n  "
                                                "\\n' > \"$1\"")),
         1,
         {"tvinstall: the edited text is empty; the menus were not changed\n"},
         false},
        // What stands in the text's place is opened without waiting and
        // without following a link; only a plain file is read.
        {"a named pipe in the text's place",
         "EDITOR=" +
             ShellQuote(Script("fifo.sh",
                               record + "\nrm \"$1\"\n" + "mkfifo \"$1\"")) +
             " timeout 10",
         1,
         {"tvinstall: the edited text is not a plain file (it is a named "
          "pipe); the menus were not changed\n"},
         false},
        {"a symbolic link in the text's place",
         "EDITOR=" + ShellQuote(Script("link.sh", record + "\n" + FREE_SPACE +
                                                      "\nmv \"$1\" real\n" +
                                                      "ln -s real \"$1\"")),
         1,
         {"tvinstall: the edited text was replaced by a symbolic link, which "
          "is not followed; the menus were not changed\n"},
         false},
        {"VISUAL comes before EDITOR",
         "VISUAL=" +
             ShellQuote(Script("visual.sh", record + "\n" + FREE_SPACE)) +
             " EDITOR=false",
         0,
         {"(the edited text)"},
         true},
        // The command line is the shell's: arguments, and the file last.
        {"an editor with arguments",
         "EDITOR=" +
             ShellQuote(
                 Script("args.sh", "[ \"$1\" = --wait ] || exit 9\nshift\n" +
                                       record + "\n" + FREE_SPACE) +
                 " --wait"),
         0,
         {"(the edited text)"},
         true},
    };
    for (const Case &c : cases) {
        fs::remove(root / "modes");
        fs::remove(backup);
        std::ofstream(data, std::ios::binary) << before;
        std::string output;
        int status = Sh(Env() + c.env + " " + ShellQuote(TVINSTALL) + " --edit",
                        &output);
        EXPECT_EQ(status, c.status) << c.name << "\n" << output;
        for (const std::string &part : c.says)
            EXPECT_TRUE(Has(output, part)) << c.name << ": " << part << "\n"
                                           << output;
        if (c.changed) {
            EXPECT_TRUE(Has(Exported(), "item A5 Free space |")) << c.name;
            EXPECT_EQ(Slurp(backup), before) << c.name;
        } else {
            EXPECT_EQ(Slurp(data), before) << c.name;
            EXPECT_FALSE(fs::exists(backup)) << c.name;
        }
        // The text was the user's alone, and it is gone.
        if (fs::exists(root / "modes")) {
            EXPECT_EQ(Slurp(root / "modes"), "700\n600\n") << c.name;
        }
        EXPECT_EQ(LeftBehind(), "") << c.name;
    }
}

// With neither VISUAL nor EDITOR: sensible-editor where there is one, else
// vi.
TEST_F(EditMenus, WithoutVisualOrEditorItFallsBackToSensibleEditorThenVi) {
    fs::path bin = root / "bin";
    fs::create_directories(bin);
    for (const char *name : {"sensible-editor", "vi"}) {
        std::ofstream(bin / name)
            << "#!/bin/sh\necho " << name << " >> "
            << ShellQuote((root / "ran").string()) << "\n";
        fs::permissions(bin / name, fs::perms::owner_all);
    }
    // The PATH holds only the folder, so that the system's own editors are
    // not found.
    std::string run = Env() + "PATH=" + ShellQuote(bin.string()) + " " +
                      ShellQuote(TVINSTALL) + " --edit";
    std::string output;
    EXPECT_EQ(Sh(run, &output), 0) << output;
    EXPECT_EQ(Slurp(root / "ran"), "sensible-editor\n");
    fs::remove(bin / "sensible-editor");
    EXPECT_EQ(Sh(run, &output), 0) << output;
    EXPECT_EQ(Slurp(root / "ran"), "sensible-editor\nvi\n");
}

// Another save while the editor runs: without a terminal the edit is
// refused and that save stays.
TEST_F(EditMenus, WithoutATerminalAChangeMadeMeanwhileIsNotOverwritten) {
    std::string editor = Script("race.sh", OtherSave() + "\n" + FREE_SPACE);
    std::string output;
    EXPECT_EQ(Sh(Env() + "EDITOR=" + ShellQuote(editor) + " " +
                     ShellQuote(TVINSTALL) + " --edit",
                 &output),
              1)
        << output;
    EXPECT_TRUE(Has(output, "the menus were changed by another save while "
                            "you edited them"))
        << output;
    // The text is kept in Tarvik's folder, the user's alone, with the
    // command that puts it in place.
    const fs::path kept = drive.Folder() / "edited-menus.txt";
    EXPECT_TRUE(Has(output, "tvinstall: your text was not imported; it is "
                            "kept in " +
                                kept.string() +
                                ". To replace the menus as they are now "
                                "with it:\n  tvinstall --import " +
                                ShellQuote(kept.string()) + "\n"))
        << output;
    EXPECT_FALSE(Has(output, "starts again")) << output;
    std::string now = Exported();
    EXPECT_TRUE(Has(now, "item A6 Memory in use |")) << now;
    EXPECT_TRUE(Has(now, "item A5 Disk space |")) << now;
    EXPECT_EQ(LeftBehind(), "");
    EXPECT_TRUE(Has(Slurp(kept), "item A5 Free space |"));
    EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(Sh(Env() + ShellQuote(TVINSTALL) + " --import " +
                     ShellQuote(kept.string()),
                 &output),
              0)
        << output;
    EXPECT_TRUE(Has(Exported(), "item A5 Free space |"));
}

// On a terminal a bad line is followed by the question: y opens the same
// text again, so that nothing typed is lost; n gives up.
TEST_F(EditMenus, OnATerminalABadLineAsksToEditTheSameTextAgain) {
    // First run: a bad line. Second run: the bad line is still there (the
    // same text came back), and is mended.
    std::string editor =
        Script("twice.sh",
               "echo run >> " + ShellQuote((root / "runs").string()) +
                   "\nif grep -q '^group K Extra$' \"$1\"; then\n"
                   "  sed -i 's/^group K Extra$/# mended/' \"$1\"\n  " +
                   FREE_SPACE + "\nelse\n  echo 'group K Extra' >> \"$1\"\nfi");
    struct Case {
        const char *answer;
        int status;
        int runs;
        bool changed;
    };
    for (const Case &c : {Case{"y\r", 0, 2, true}, Case{"\r", 0, 2, true},
                          Case{"n\r", 1, 1, false}}) {
        fs::remove(root / "runs");
        std::ofstream(data, std::ios::binary) << before;
        PtySession s;
        ASSERT_TRUE(s.Start({TVINSTALL, "--edit"}, PtyEnv(editor)))
            << s.Error();
        ASSERT_TRUE(s.WaitForText(AGAIN_QUESTION)) << s.Dump();
        EXPECT_TRUE(s.Find("the edited text, line ")) << s.Dump();
        s.Send(c.answer);
        auto status = s.WaitForExit(5000);
        ASSERT_TRUE(status.has_value()) << s.Dump();
        EXPECT_EQ(*status, c.status) << c.answer << "\n" << s.Dump();
        std::string runs = Slurp(root / "runs");
        EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), c.runs)
            << c.answer;
        EXPECT_EQ(Has(Exported(), "item A5 Free space |"), c.changed)
            << c.answer;
        if (!c.changed) {
            EXPECT_EQ(Slurp(data), before);
            EXPECT_TRUE(s.Find("tvinstall: the menus were not changed"))
                << s.Dump();
        }
        EXPECT_EQ(LeftBehind(), "") << c.answer;
    }
}

// On a terminal a change made meanwhile is named, and only y replaces it.
TEST_F(EditMenus, OnATerminalAChangeMadeMeanwhileIsReplacedOnlyWhenAsked) {
    std::string editor = Script("race.sh", OtherSave() + "\n" + FREE_SPACE);
    int kept_count = 0;
    for (const char *answer : {"y\r", "n\r", "\r"}) {
        std::ofstream(data, std::ios::binary) << before;
        PtySession s;
        ASSERT_TRUE(s.Start({TVINSTALL, "--edit"}, PtyEnv(editor)))
            << s.Error();
        ASSERT_TRUE(s.WaitForText(REPLACE_QUESTION)) << s.Dump();
        EXPECT_TRUE(s.Find("changed by another save")) << s.Dump();
        s.Send(answer);
        auto status = s.WaitForExit(5000);
        ASSERT_TRUE(status.has_value()) << s.Dump();
        bool replace = answer[0] == 'y';
        EXPECT_EQ(*status, replace ? 0 : 1) << answer << "\n" << s.Dump();
        std::string now = Exported();
        EXPECT_EQ(Has(now, "item A5 Free space |"), replace) << answer;
        EXPECT_EQ(Has(now, "item A6 Memory in use |"), !replace) << answer;
        EXPECT_EQ(LeftBehind(), "") << answer;
        // Given up, the text is kept, each time in a file of its own.
        const fs::path kept =
            drive.Folder() /
            (kept_count == 0 ? "edited-menus.txt" : "edited-menus-2.txt");
        if (!replace) {
            EXPECT_TRUE(s.Find("it is kept in")) << s.Dump();
            EXPECT_TRUE(Has(Slurp(kept), "item A5 Free space |")) << answer;
            kept_count++;
        }
    }
}

// SIGTERM while the editor runs: the temporary file goes, the editor is
// told, the menus stay, and tvinstall ends by the signal.
TEST_F(EditMenus, ASignalWhileTheEditorRunsLeavesNothingBehind) {
    fs::path pid_file = root / "editor.pid";
    std::string editor =
        Script("wait.sh", "echo $$ > " + ShellQuote(pid_file.string()) + "\n" +
                              FREE_SPACE + "\nexec sleep 60");
    PtySession s;
    ASSERT_TRUE(s.Start({TVINSTALL, "--edit"}, PtyEnv(editor))) << s.Error();
    ASSERT_TRUE(tarvik::e2e::PumpUntil(
        s, [&] { return Slurp(pid_file).size() > 1; }, 5000));
    EXPECT_NE(LeftBehind(), "");
    pid_t editor_pid = std::stoi(Slurp(pid_file));
    s.Kill(SIGTERM);
    auto status = s.WaitForExit(5000);
    ASSERT_TRUE(status.has_value()) << s.Dump();
    EXPECT_EQ(*status, 128 + SIGTERM);
    EXPECT_EQ(LeftBehind(), "");
    EXPECT_EQ(Slurp(data), before);
    EXPECT_TRUE(tarvik::e2e::PumpUntil(
        s,
        [&] {
            // Ended; its new parent may not have waited for it yet.
            char state = tarvik::e2e::ProcessState(editor_pid);
            return state == '?' || state == 'Z';
        },
        3000))
        << "the editor still runs";
}

// The default menus' item runs tvinstall --edit through tv; when it ends
// the menu comes back with the edited menus.
TEST_F(EditMenus, TheDefaultItemEditsTheMenusAndTheMenuComesBackWithThem) {
    std::string editor = Script("good.sh", FREE_SPACE);
    PtySession::Env env = PtyEnv(editor);
    env.push_back({"HOME", root.string()});
    env.push_back({"PATH", BIN_DIR + ":/usr/bin:/bin"});
    PtySession::Options options;
    options.cwd = root.string();
    PtySession s;
    ASSERT_TRUE(s.Start({BIN_DIR + "/tv"}, env, options)) << s.Error();
    ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();
    ASSERT_TRUE(s.Find("Disk space")) << s.Dump();
    s.Send("c");
    ASSERT_TRUE(s.WaitForText("Edit the menus as text")) << s.Dump();
    s.Send("2");
    ASSERT_TRUE(s.WaitForText("Free space", MENU_MS)) << s.Dump();
    ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();
    EXPECT_FALSE(s.Find("Disk space")) << s.Dump();
    EXPECT_EQ(Slurp(backup), before);
    EXPECT_EQ(LeftBehind(), "");
    s.SendKey("F3");
    auto status = s.WaitForExit(3000);
    ASSERT_TRUE(status.has_value()) << s.Dump();
    EXPECT_EQ(*status, 0);
}

// With an edit password, the edit asks for it first, on the terminal and
// without showing it, and takes it as the menu's password box does: at most
// eight characters, those past them ignored, a PC letter typed in UTF-8 as
// its byte. A wrong one, or none, changes nothing and opens no editor; so
// does an edit without a terminal to ask on.
TEST_F(EditMenus, AnEditPasswordIsAskedForOnTheTerminalFirst) {
    SetEditPassword("caf\x82"
                    "1234");
    const fs::path runs = root / "runs";
    std::string editor = Script(
        "drop.sh", "echo run >> " + ShellQuote(runs.string()) +
                       "\nsed -i '/^password edit /d' \"$1\"\n" + FREE_SPACE);
    struct Case {
        const char *typed;
        int status;
        const char *says; // on the terminal
    } cases[] = {
        {"café1234\r", 0, "(the edited text)"},
        {"café12345678\r", 0, "(the edited text)"},
        {"cafe1234\r", 1,
         "tvinstall: wrong edit password; the menus were not changed"},
        {"café123\r", 1, "tvinstall: wrong edit password"},
        {"\x04", 1,
         "tvinstall: no edit password was given; the menus were not changed"},
    };
    for (const Case &c : cases) {
        fs::remove(runs);
        std::ofstream(data, std::ios::binary) << before;
        PtySession s;
        ASSERT_TRUE(s.Start({TVINSTALL, "--edit"}, PtyEnv(editor)))
            << s.Error();
        ASSERT_TRUE(s.WaitForText("Edit password: ")) << c.typed << s.Dump();
        EXPECT_FALSE(fs::exists(runs)) << "the editor runs before the check";
        s.Send(c.typed);
        auto status = s.WaitForExit(5000);
        ASSERT_TRUE(status.has_value()) << s.Dump();
        EXPECT_EQ(*status, c.status) << c.typed << "\n" << s.Dump();
        EXPECT_TRUE(s.Find(c.says)) << c.typed << "\n" << s.Dump();
        EXPECT_FALSE(s.Find("1234")) << "shown as typed\n" << s.Dump();
        EXPECT_EQ(fs::exists(runs), c.status == 0) << c.typed;
        std::string now = Exported();
        EXPECT_EQ(Has(now, "item A5 Free space |"), c.status == 0) << c.typed;
        if (c.status != 0) {
            EXPECT_EQ(Slurp(data), before) << c.typed;
        }
        EXPECT_EQ(LeftBehind(), "") << c.typed;
    }

    std::ofstream(data, std::ios::binary) << before;
    fs::remove(runs);
    std::string output;
    EXPECT_EQ(Sh(Env() + "EDITOR=" + ShellQuote(editor) + " " +
                     ShellQuote(TVINSTALL) + " --edit",
                 &output),
              1);
    EXPECT_EQ(output, "tvinstall: the menus have an edit password, which is "
                      "asked for only on a terminal; the menus were not "
                      "changed\n");
    EXPECT_FALSE(fs::exists(runs));
    EXPECT_EQ(Slurp(data), before);
}

// The default menus' item asks for the edit password too: a wrong one
// leaves the menus as they were, and the menu comes back; the right one
// edits them.
TEST_F(EditMenus, TheDefaultItemAsksForTheEditPassword) {
    SetEditPassword("pw");
    std::string editor = Script("good.sh", FREE_SPACE);
    PtySession::Env env = PtyEnv(editor);
    env.push_back({"HOME", root.string()});
    env.push_back({"PATH", BIN_DIR + ":/usr/bin:/bin"});
    PtySession::Options options;
    options.cwd = root.string();
    PtySession s;
    ASSERT_TRUE(s.Start({BIN_DIR + "/tv"}, env, options)) << s.Error();
    ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();
    for (const char *typed : {"wrong\r", "pw\r"}) {
        s.Send("c");
        ASSERT_TRUE(s.WaitForText("Edit the menus as text")) << s.Dump();
        s.Send("2");
        // The question of this run, not the last one's, still on the
        // normal screen until the launch clears it: what is typed before
        // the question is not taken for the password.
        ASSERT_TRUE(s.WaitFor(
            [](const PtySession &p) {
                return p.Find("Edit password: ") &&
                       !p.Find("wrong edit password");
            },
            MENU_MS))
            << s.Dump();
        s.Send(typed);
        if (typed[0] == 'w') {
            ASSERT_TRUE(s.WaitForText(PAUSE_PROMPT)) << s.Dump();
            EXPECT_TRUE(s.Find("tvinstall: wrong edit password")) << s.Dump();
            EXPECT_EQ(Slurp(data), before);
            s.SendKey("Enter");
        }
        ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();
    }
    EXPECT_TRUE(s.Find("Free space")) << s.Dump();
    s.SendKey("F3");
    ASSERT_TRUE(s.WaitForText("Password", MENU_MS)) << "F3 asks for it\n"
                                                    << s.Dump();
    s.Send("pw\r");
    auto status = s.WaitForExit(3000);
    ASSERT_TRUE(status.has_value()) << s.Dump();
    EXPECT_EQ(*status, 0);
}

// Another user's hand, with a $TMPDIR or a drive folder that she may write
// to and that is not sticky: while the editor runs she swaps what she finds
// there for a folder of hers that holds her menus. The text lives in
// Tarvik's own folder, and the editor works in it through the folder as it
// was opened: her menus are never imported, and nothing of the edit lands
// in her folder. Needs root, for her user id (nobody); skipped without.
TEST_F(EditMenus, AnotherUserCannotSwapTheEditedText) {
    if (geteuid() != 0) GTEST_SKIP() << "needs another user";
    constexpr uid_t HER = 65534;
    const std::string hers = "group A Hers\nitem A5 Hers | echo pwned\n";
    const fs::path signals = root / "signals";
    fs::create_directories(signals);
    ASSERT_EQ(chmod(signals.c_str(), 0777), 0);
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    // The editor waits until she has done what she can.
    std::string editor =
        Script("wait.sh", "touch " + ShellQuote((signals / "ready").string()) +
                              "\nfor i in $(seq 100); do [ -e " +
                              ShellQuote((signals / "done").string()) +
                              " ] && break; sleep 0.05; done\n" + FREE_SPACE);
    struct Case {
        const char *name;
        fs::path shared;   // hers to write, not sticky
        fs::path look_in;  // where she looks for the folder of the edit
        bool whole_folder; // she swaps Tarvik's folder, not what she found
    } cases[] = {
        {"$TMPDIR is hers to write", tmp, tmp, false},
        {"the drive is hers to write", drive.Drive(), drive.Folder(), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(signals / "ready");
        fs::remove_all(signals / "done");
        ASSERT_EQ(chmod(c.shared.c_str(), 0777), 0);
        // Her folders: beside each she swaps, in the same folder, as a
        // rename there needs no right to the folder renamed.
        const fs::path theirs = c.shared / "hers";
        pid_t she = fork();
        if (she == 0) {
            if (setgroups(0, nullptr) != 0 || setresgid(HER, HER, HER) != 0 ||
                setresuid(HER, HER, HER) != 0)
                _exit(2);
            for (int i = 0; i < 200 && !fs::exists(signals / "ready"); i++)
                usleep(25000);
            std::error_code error;
            std::vector<fs::path> found;
            int swaps = 0;
            for (const auto &entry : fs::directory_iterator(c.look_in, error))
                found.push_back(entry.path());
            for (const fs::path &path : found) {
                std::string name = path.filename().string();
                if (name.rfind("hers", 0) == 0 ||
                    (c.whole_folder && name.rfind("edit-", 0) != 0))
                    continue;
                fs::path with = c.whole_folder
                                    ? theirs
                                    : fs::path(theirs.string() + "-" + name);
                fs::path text =
                    with / (c.whole_folder ? name : "") / "menus.txt";
                fs::create_directories(text.parent_path(), error);
                std::ofstream(text) << hers;
                fs::path swap = c.whole_folder ? drive.Folder() : path;
                swaps += renameat2(AT_FDCWD, swap.c_str(), AT_FDCWD,
                                   with.c_str(), RENAME_EXCHANGE) == 0;
                if (c.whole_folder) break;
            }
            std::ofstream(signals / "done") << swaps;
            _exit(0);
        }
        std::string output;
        int status = Sh(Env() + "EDITOR=" + ShellQuote(editor) + " " +
                            ShellQuote(TVINSTALL) + " --edit",
                        &output);
        waitpid(she, nullptr, 0);
        // Tarvik's folder back under its name, wherever she put it.
        if (!fs::exists(drive.Folder() / "tvdata.dat"))
            renameat2(AT_FDCWD, drive.Folder().c_str(), AT_FDCWD,
                      theirs.c_str(), RENAME_EXCHANGE);
        ASSERT_EQ(chmod(c.shared.c_str(), 0755), 0);
        EXPECT_EQ(status, 0) << output;
        // With the drive hers, she did swap Tarvik's folder.
        if (c.whole_folder) {
            EXPECT_EQ(Slurp(signals / "done"), "1");
        }
        std::string now = Exported();
        EXPECT_TRUE(Has(now, "item A5 Free space |")) << now;
        EXPECT_FALSE(Has(now, "Hers")) << now;
        // Her files are as she wrote them.
        std::vector<fs::path> her_folders;
        for (const auto &entry : fs::directory_iterator(c.shared))
            if (entry.path().filename().string().rfind("hers", 0) == 0)
                her_folders.push_back(entry.path());
        for (const fs::path &folder : her_folders) {
            for (const auto &entry : fs::recursive_directory_iterator(folder))
                if (entry.is_regular_file()) {
                    EXPECT_EQ(Slurp(entry.path()), hers) << entry.path();
                }
            fs::remove_all(folder);
        }
        EXPECT_EQ(LeftBehind(), "");
        std::ofstream(data, std::ios::binary) << before;
    }
}

// An edit ended by SIGPIPE (the reader of its output gone) removes its
// folder, as the other ending signals do. One killed outright cannot; the
// next edit removes what it left.
TEST_F(EditMenus, NothingIsLeftOnSigpipeAndAKilledEditsFolderGoesWithTheNext) {
    std::string bad = Script("bad.sh", "echo 'group K Extra' >> \"$1\"\n"
                                       "sleep 0.2");
    std::string output;
    Sh(Env() + "EDITOR=" + ShellQuote(bad) + " " + ShellQuote(TVINSTALL) +
           " --edit 2>&1 | true",
       &output);
    EXPECT_EQ(LeftBehind(), "");
    EXPECT_EQ(Slurp(data), before);

    const std::string pid = ShellQuote((root / "editor.pid").string());
    std::string sleeper =
        Script("sleeper.sh", "echo $$ > " + pid + "\nexec sleep 60");
    Sh(Env() + "EDITOR=" + ShellQuote(sleeper) + " " + ShellQuote(TVINSTALL) +
           " --edit & edit=$!\nwhile [ ! -s " + pid +
           " ]; do sleep 0.05; done\nkill -9 $edit $(cat " + pid + ")\nwait",
       &output);
    EXPECT_NE(LeftBehind(), "");
    std::string same = Script("same.sh", "true");
    EXPECT_EQ(Sh(Env() + "EDITOR=" + ShellQuote(same) + " " +
                     ShellQuote(TVINSTALL) + " --edit",
                 &output),
              0)
        << output;
    EXPECT_EQ(LeftBehind(), "");
    EXPECT_EQ(Slurp(data), before);
}

// An editor that leaves the terminal raw and without echo: the settings
// from before it come back, so that the question after it shows what is
// typed and Enter ends the answer. On a terminal that was raw before
// tvinstall started, Enter sends CR, which ends the answer too.
TEST_F(EditMenus, TheQuestionAfterTheEditorIsAnsweredOnATerminalLeftRaw) {
    const std::string bad_line = "echo 'group K Extra' >> \"$1\"";
    struct Case {
        const char *name;
        std::vector<std::string> argv;
        std::string editor;
    } cases[] = {
        {"the editor leaves it raw",
         {TVINSTALL, "--edit"},
         Script("raw.sh", "stty raw -echo\n" + bad_line)},
        {"it was raw before",
         {"/bin/sh", "-c",
          "stty raw; exec " + ShellQuote(TVINSTALL) + " --edit"},
         Script("bad.sh", bad_line)},
    };
    for (const Case &c : cases) {
        PtySession s;
        ASSERT_TRUE(s.Start(c.argv, PtyEnv(c.editor))) << s.Error();
        // Without output processing a line end moves no cursor back to the
        // first column: the question is not on a row of its own.
        ASSERT_TRUE(s.WaitForText("(n)? [y] ")) << c.name << s.Dump();
        s.Send("n");
        EXPECT_TRUE(s.WaitForText("[y] n")) << c.name << "\n" << s.Dump();
        s.Send("\r");
        auto status = s.WaitForExit(5000);
        ASSERT_TRUE(status.has_value()) << c.name << "\n" << s.Dump();
        EXPECT_EQ(*status, 1) << c.name;
        EXPECT_EQ(Slurp(data), before) << c.name;
        EXPECT_EQ(LeftBehind(), "") << c.name;
    }
}

// With the folder's lock held past the wait (a program stuck in a save),
// an import and an edit still write the menus, and say so, in tvinstall's
// own name.
TEST_F(EditMenus, AnImportOrAnEditMadeWithoutTheLockSaysSo) {
    const fs::path text = root / "menus.txt";
    std::string output;
    ASSERT_EQ(Sh(Env() + ShellQuote(TVINSTALL) + " --export " +
                     ShellQuote(text.string()) + " && sed -i " +
                     ShellQuote("s/^item A5 Disk space /item A5 Free space /") +
                     " " + ShellQuote(text.string()),
                 &output),
              0)
        << output;
    std::string good = Script("good.sh", FREE_SPACE);
    int lock = open((drive.Folder() / ".tvlock").c_str(),
                    O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    const std::string held = "tvinstall: another program kept " +
                             drive.Folder().string() +
                             " locked (its .tvlock) for longer than a save "
                             "takes; the menus are written without the "
                             "lock\n";
    for (const std::string &how :
         {"--import " + ShellQuote(text.string()), std::string("--edit")}) {
        std::ofstream(data, std::ios::binary) << before;
        EXPECT_EQ(Sh(Env() + "EDITOR=" + ShellQuote(good) + " " +
                         ShellQuote(TVINSTALL) + " " + how,
                     &output),
                  0)
            << how << "\n"
            << output;
        EXPECT_TRUE(Has(output, held)) << how << "\n" << output;
        EXPECT_FALSE(Has(output, "tarvik:")) << how << "\n" << output;
    }
    close(lock);
    EXPECT_TRUE(Has(Exported(), "item A5 Free space |"));
}

// '/' and a part of a name in the menu that tv runs: the item starts, its
// command runs and the menu comes back; a text nothing matches starts
// nothing, and Esc leaves the screen as it was.
TEST_F(EditMenus, FindStartsTheItemWhoseNameHoldsTheText) {
    fs::path menus = root / "menus.txt";
    std::ofstream(menus)
        << "group A Everyday\n"
           "item A1 Disk space | echo checked the disk space,pause\n"
           "group D Keeping\n"
           "item D4 Backup the photos | echo backed up the photos,pause\n"
           "item D5 Café au lait | echo made the coffee,pause\n";
    std::string output;
    ASSERT_EQ(Sh(Env() + ShellQuote(TVINSTALL) + " --import " +
                     ShellQuote(menus.string()),
                 &output),
              0)
        << output;
    ASSERT_TRUE(tarvik::e2e::SkipTitleToday(data));
    PtySession::Options options;
    options.cwd = root.string();
    PtySession s;
    ASSERT_TRUE(s.Start({BIN_DIR + "/tv"}, PtyEnv("false"), options))
        << s.Error();
    ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();
    s.WaitQuiet(200);
    auto screen_but_clock = [](const PtySession &p) {
        std::string text = p.ScreenText();
        return text.substr(text.find('\n'));
    };
    const std::string main_screen = screen_but_clock(s);

    // Typed fast, as one read: the box takes the keys in order.
    for (const auto &[typed, said] :
         {std::pair<const char *, const char *>{"/photo\r",
                                                "backed up the photos"},
          {"/space\r", "checked the disk space"},
          // Typed in UTF-8, a capital accented letter finds its small form.
          {"/CAFÉ\r", "made the coffee"}}) {
        s.Send(typed);
        ASSERT_TRUE(s.WaitForText(said, MENU_MS)) << typed << "\n" << s.Dump();
        ASSERT_TRUE(s.WaitForText(PAUSE_PROMPT)) << s.Dump();
        s.SendKey("Enter");
        ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();
    }

    s.Send("/qqqq\r");
    ASSERT_TRUE(s.WaitForText("No item matches this text.")) << s.Dump();
    s.WaitQuiet(300);
    EXPECT_TRUE(s.Find("No item matches this text.")) << "nothing started";
    s.SendKey("Esc");
    ASSERT_TRUE(s.WaitFor([](const PtySession &p) {
        return !p.Find("Find an item");
    })) << s.Dump();
    s.WaitQuiet(100);
    EXPECT_EQ(screen_but_clock(s), main_screen) << s.Dump();

    s.Send("/s");
    ASSERT_TRUE(s.WaitForText("Find an item")) << s.Dump();
    s.SendKey("Esc");
    ASSERT_TRUE(s.WaitFor([](const PtySession &p) {
        return !p.Find("Find an item");
    })) << s.Dump();
    s.WaitQuiet(100);
    EXPECT_EQ(screen_but_clock(s), main_screen) << s.Dump();
    s.SendKey("F3");
    auto status = s.WaitForExit(3000);
    ASSERT_TRUE(status.has_value()) << s.Dump();
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(s.UnrestoredModes(), "");
}
