// Finding an item by name and editing the menus as text, end to end: '/'
// and a part of a name in the menu that tv runs; tvinstall --edit with an
// editor script, without a terminal and with one, over menus another save
// changes meanwhile, killed while the editor runs, and started from the
// default menus' item through tv, whose menu then shows the new menus.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

    bool TmpIsEmpty() const { return fs::is_empty(tmp); }

    // A script line that records the folder's and the file's modes.
    std::string RecordModes() const {
        return "stat -c %a \"$(dirname \"$1\")\" \"$1\" > " +
               ShellQuote((root / "modes").string());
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
        EXPECT_TRUE(TmpIsEmpty()) << c.name;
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
    EXPECT_TRUE(Has(output, "your text was not imported")) << output;
    std::string now = Exported();
    EXPECT_TRUE(Has(now, "item A6 Memory in use |")) << now;
    EXPECT_TRUE(Has(now, "item A5 Disk space |")) << now;
    EXPECT_TRUE(TmpIsEmpty());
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
        EXPECT_TRUE(TmpIsEmpty()) << c.answer;
    }
}

// On a terminal a change made meanwhile is named, and only y replaces it.
TEST_F(EditMenus, OnATerminalAChangeMadeMeanwhileIsReplacedOnlyWhenAsked) {
    std::string editor = Script("race.sh", OtherSave() + "\n" + FREE_SPACE);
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
        EXPECT_TRUE(TmpIsEmpty()) << answer;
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
    EXPECT_FALSE(TmpIsEmpty());
    pid_t editor_pid = std::stoi(Slurp(pid_file));
    s.Kill(SIGTERM);
    auto status = s.WaitForExit(5000);
    ASSERT_TRUE(status.has_value()) << s.Dump();
    EXPECT_EQ(*status, 128 + SIGTERM);
    EXPECT_TRUE(TmpIsEmpty());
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
    EXPECT_TRUE(TmpIsEmpty());
    s.SendKey("F3");
    auto status = s.WaitForExit(3000);
    ASSERT_TRUE(status.has_value()) << s.Dump();
    EXPECT_EQ(*status, 0);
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
