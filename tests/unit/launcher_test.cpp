// The launcher: hand-off batch files turned into /bin/sh scripts and run, the
// default menus it ships, and installing them into c:\tarvik.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/menu_database.h"
#include "launcher/launcher.h"
#include "tests/e2e/pty_session.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;
using tarvik::e2e::PtyOptions;
using tarvik::e2e::PtySession;

namespace {

using tarvik::test::Slurp;

void Put(const fs::path &path, const std::string &data) {
    std::ofstream(path, std::ios::binary) << data;
}

void ReplaceAll(std::string &text, const std::string &from,
                const std::string &to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos;
         at += to.size())
        text.replace(at, from.size(), to);
}

// What a script did: its exit status and what it wrote to each output.
struct ScriptRun {
    int status = -1;
    std::string output, errors;
};

// Runs a script as tv does, /bin/sh -c, in folder cwd, with stdin empty.
ScriptRun RunScript(const std::string &script, const fs::path &cwd) {
    fs::path out = cwd / ".script-output", err = cwd / ".script-errors";
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        int in = open("/dev/null", O_RDONLY);
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int efd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || fd < 0 || efd < 0) _exit(126);
        dup2(in, 0);
        dup2(fd, 1);
        dup2(efd, 2);
        execl("/bin/sh", "sh", "-c", script.c_str(), "tv", (char *)nullptr);
        _exit(127);
    }
    ScriptRun run;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    run.output = Slurp(out);
    run.errors = Slurp(err);
    fs::remove(out);
    fs::remove(err);
    return run;
}

// The lines of z.bat as the menu writes them for a Command String.
std::string MenuBatch(const std::string &command) {
    char lines[COMMAND_STRING_BYTES] = {};
    strncpy(lines, command.c_str(), sizeof lines - 1);
    BreakCommandLines(lines);
    std::string batch = "cls\r\n";
    for (const char *p = lines; *p; p++)
        batch += *p == '\n' ? std::string("\r\n") : std::string(1, *p);
    return batch + "\r\nc:\r\ncd\\tarvik\r\ntv\r\n";
}

// The Command Strings of the default menus, item by item ("" for an empty
// one).
std::vector<std::string> DefaultCommands() {
    std::string why;
    std::string data = DefaultDataFile(&why);
    EXPECT_FALSE(data.empty()) << why;
    std::stringstream in(data);
    std::string line;
    std::vector<std::string> commands;
    for (int number = 0; std::getline(in, line); number++) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (number >= GROUP_COUNT + ITEM_COUNT &&
            number < GROUP_COUNT + 2 * ITEM_COUNT)
            commands.push_back(line);
    }
    return commands;
}

// A drive C and a starting folder of their own for every test.
class Launcher : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(temp.Path().empty());
        root = temp.Path();
        drive = root / "c";
        start = root / "start";
        fs::create_directories(drive / "tarvik");
        fs::create_directories(start);
        setenv("TARVIK_DRIVE_C", drive.c_str(), 1);
        unsetenv("TARVIK_DRIVE_D");
        // No system menus file, whatever this machine has in /etc.
        setenv("TARVIK_SYSTEM_MENUS", "", 1);
    }
    void TearDown() override {
        unsetenv("TARVIK_DRIVE_C");
        unsetenv("TARVIK_SYSTEM_MENUS");
    }
    tarvik::test::TempFolder temp{"tarvik-launcher"};
    fs::path root, drive, start;
};

// A script run by /bin/sh on a pseudo-terminal (a PtySession with the
// test's environment), as tv runs it on the user's terminal: what it wrote
// is read back, and keys can be typed into it.
class PtyScript {
  public:
    PtyScript(const std::string &script, const fs::path &cwd) {
        // Answers to the terminal's queries come from the test alone, as
        // from a terminal that answers nothing by itself.
        session_.HoldReplies(true);
        PtyOptions options;
        options.cwd = cwd.string();
        options.pass_env = true;
        started_ = session_.Start({"/bin/sh", "-c", script, "tv"}, {}, options);
    }
    bool Started() const { return started_; }
    void Type(const std::string &keys) { ASSERT_TRUE(session_.Send(keys)); }
    // Reads output until it holds text; false when ms pass first.
    bool WaitForOutput(const std::string &text, int ms) {
        return session_.WaitFor(
            [&](const PtySession &s) {
                return s.Output().find(text) != std::string::npos;
            },
            ms);
    }
    // Reads output for ms, or until the script ends; answers whether it is
    // still running then.
    bool RunningAfter(int ms) {
        auto end =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            if (!session_.Running()) return false;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0) return true;
            session_.Pump(int(std::min<long>(left, 20)));
        }
    }
    // The exit status once the script has ended within ms, else -1.
    int ExitStatus(int ms) {
        RunningAfter(ms);
        std::optional<int> status = session_.WaitStatus();
        return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    }
    const std::string &Output() const { return session_.Output(); }

  private:
    PtySession session_;
    bool started_ = false;
};

} // namespace

TEST_F(Launcher, BatchLinesRunInOrderInOneShell) {
    // {C} stands for the root of drive C, {S} for the folder tv was started
    // in, where the commands start; the script itself is started in
    // c:\tarvik, as tv starts it. pause runs the command tv passes, here an
    // echo, which a line that failed with no pause after it runs with the
    // line's status.
    struct Case {
        const char *name;
        const char *batch;
        const char *output;
        int status;
    } cases[] = {
        {"cls clears the screen", "cls\r\ntv\r\n", "\033[H\033[2J", 0},
        {"commands start where tv started", "pwd\r\ntv\r\n", "{S}\n", 0},
        {"a drive letter changes to its root", "c:\r\npwd\r\ntv\r\n", "{C}\n",
         0},
        {"cd\\path changes to the mapped folder", "cd\\tarvik\r\npwd\r\ntv\r\n",
         "{C}/tarvik\n", 0},
        {"cd \\path too, lower-cased", "cd \\TARVIK\npwd\ntv\n", "{C}/tarvik\n",
         0},
        {"a drive with no root stays put, and fails", "d:\npwd\ntv\n",
         "{S}\npaused 1\n", 0},
        {"pause runs the pause command", "pause\r\ntv\r\n", "paused\n", 0},
        {"DOS words in any case", "CLS\r\nC:\r\nCD\\Tarvik\r\npwd\r\nTv\r\n",
         "\033[H\033[2J{C}/tarvik\n", 0},
        {"tv ends the script", "echo one\r\ntv\r\necho two\r\n", "one\n", 0},
        {"a cd holds for the lines after it",
         "cd {C}/tarvik\r\npwd\r\ncd ..\r\npwd\r\ntv\r\n", "{C}/tarvik\n{C}\n",
         0},
        {"shell lines run as they stand",
         "x=$((6*7)) && echo \"$x\" | sed 's/4/four/'\nfalse || echo 'it''s'\n"
         "tv\n",
         "four2\nits\n", 0},
        {"a broken line does not swallow the rest",
         "echo \"unterminated\necho after |\necho reached\ntv\n",
         "reached\npaused 2\n", 0},
        {"no tv line: the menu does not come back", "echo one\r\necho two\r\n",
         "one\ntwo\n", 90},
        {"a failed line waits with its status", "sh -c 'exit 3'\r\ntv\r\n",
         "paused 3\n", 0},
        {"the last failure counts, later lines still run",
         "sh -c 'exit 3'\nsh -c 'exit 4'\necho on\ntrue\ntv\n",
         "on\npaused 4\n", 0},
        {"a pause after the failure is the only wait",
         "false\necho shown\npause\ntv\n", "shown\npaused\n", 0},
        {"a failure after a pause waits again", "pause\nfalse\ntv\n",
         "paused\npaused 1\n", 0},
        {"a command that is not there", "no-such-command-here\ntv\n",
         "paused 127\n", 0},
        {"a failed cd\\path", "cd\\no\\such\\folder\npwd\ntv\n",
         "{S}\npaused 2\n", 0},
    };
    for (const Case &c : cases) {
        std::string expected = c.output;
        ReplaceAll(expected, "{C}", drive.string());
        ReplaceAll(expected, "{S}", start.string());
        std::string batch = c.batch;
        ReplaceAll(batch, "{C}", drive.string());
        ScriptRun run = RunScript(BatchToScript(batch, start, "echo paused"),
                                  drive / "tarvik");
        EXPECT_EQ(run.output, expected) << c.name << "\n" << run.errors;
        EXPECT_EQ(run.status, c.status) << c.name;
    }
}

TEST_F(Launcher, DosCdFormsAreTranslatedAndTheRestRunsAsItStands) {
    // {C} the root of drive C, {S} the start folder, {R} the folder both
    // are in; the script starts in c:\tarvik.
    fs::create_directories(drive / "tarvik" / "sub");
    fs::create_directories(drive / "tarvik" / "my sub");
    fs::create_directories(drive / "it's $home");
    struct Case {
        const char *name;
        const char *batch;
        const char *output;
    } cases[] = {
        {"shell text after cd \\path", "cd \\tarvik && pwd\ntv\n",
         "{C}/tarvik\n"},
        {"after cd\\path, and after a ;", "cd\\TARVIK; pwd\ntv\n",
         "{C}/tarvik\n"},
        {"after cd d:\\path", "cd c:\\tarvik\\sub || echo no\npwd\ntv\n",
         "{C}/tarvik/sub\n"},
        {"a failed cd keeps what follows it from running",
         "cd \\no\\such && echo ran\npwd\ntv\n", "{S}\npaused 2\n"},
        {"cd.. goes up", "cd\\tarvik\\sub\ncd..\npwd\ntv\n", "{C}/tarvik\n"},
        {"cd .. too", "cd\\tarvik\\sub\ncd ..\npwd\ntv\n", "{C}/tarvik\n"},
        {"cd..\\name", "cd..\\C\npwd\ntv\n", "{C}\n"},
        {"cd..\\..\\name\\name", "cd\\tarvik\\sub\ncd..\\..\\tarvik\npwd\ntv\n",
         "{C}/tarvik\n"},
        {"cd\\ goes to the drive's root", "cd\\tarvik\ncd\\\npwd\ntv\n",
         "{C}\n"},
        {"cd. stays", "cd.\npwd\ntv\n", "{S}\n"},
        {"at the root, .. stays at the root",
         "c:\ncd..\npwd\ncd ..\\..\npwd\ntv\n", "{C}\n{C}\n"},
        {"and in a path from the root", "cd \\..\\..\npwd\ntv\n", "{C}\n"},
        {"climbing and coming down again",
         "cd \\tarvik\\..\\..\\tarvik\\.\\sub\npwd\ntv\n", "{C}/tarvik/sub\n"},
        {"with the drive", "cd c:\\..\\tarvik\npwd\ntv\n", "{C}/tarvik\n"},
        {"outside the drives .. goes up", "cd..\npwd\ntv\n", "{R}\n"},
        {"a drive with no root", "cd d:\\x && echo ran\npwd\ntv\n",
         "{S}\npaused 1\n"},
        {"a Unix path is the shell's", "cd ../start/.\npwd\ntv\n", "{S}\n"},
        {"a path quoted whole", "cd \"\\tarvik\"\npwd\ntv\n", "{C}/tarvik\n"},
        {"in single quotes, with its drive and shell text after it",
         "cd 'c:\\TARVIK\\sub' && pwd\ntv\n", "{C}/tarvik/sub\n"},
        {"a blank in a quoted path", "cd \"\\tarvik\\My Sub\"\npwd\ntv\n",
         "{C}/tarvik/my sub\n"},
        {"a quoted way up", "cd\\tarvik\\sub\ncd \"..\"\npwd\ntv\n",
         "{C}/tarvik\n"},
        {"quotes and $ inside are the folder's name, never shell text",
         "cd \"\\it's $HOME\" && pwd\ntv\n", "{C}/it's $home\n"},
        {"a quoted path with more glued to it is the shell's",
         "cd \"\\tarvik\"x\npwd\ntv\n", "{S}\npaused 2\n"},
        {"a quoted Unix path is the shell's", "cd \"../start\"\npwd\ntv\n",
         "{S}\n"},
        {"a command that begins with cd",
         "cdfake() { echo own; }; cdfake\ntv\n", "own\n"},
    };
    for (const Case &c : cases) {
        std::string expected = c.output;
        ReplaceAll(expected, "{C}", drive.string());
        ReplaceAll(expected, "{S}", start.string());
        ReplaceAll(expected, "{R}", root.string());
        ScriptRun run = RunScript(BatchToScript(c.batch, start, "echo paused"),
                                  drive / "tarvik");
        EXPECT_EQ(run.output, expected) << c.name << "\n" << run.errors;
        EXPECT_EQ(run.status, SCRIPT_REACHED_TV) << c.name;
    }
    // No drive D: the words a bare "d:" gives.
    for (const char *batch : {"d:\ntv\n", "cd d:\\x\ntv\n", "CD D:\\X\ntv\n"}) {
        ScriptRun run = RunScript(BatchToScript(batch, start, "echo paused"),
                                  drive / "tarvik");
        std::string drive_name = batch[0] == 'C' ? "D:" : "d:";
        EXPECT_EQ(run.errors, "No drive " + drive_name + "\n") << batch;
    }
}

// A drive's root written in another form than the one $PWD takes (a slash
// at the end, "/./", "//", a ".." step) is still the root: cd.. stops
// there, and a path from the root climbs no higher.
TEST_F(Launcher, CdUpStopsAtTheRootHoweverTheDriveIsWritten) {
    fs::create_directories(drive / "sub" / "deep");
    const std::string c = drive.string(), parent = root.string();
    const std::string forms[] = {
        c + "/",
        c + "//",
        parent + "/./c",
        parent + "//c/",
        parent + "/start/../c",
        "/" + c,
    };
    const std::string batch =
        "cd \\sub\\deep\ncd..\npwd\ncd..\npwd\ncd..\npwd\n"
        "cd \\..\\sub\npwd\ncd ..\\..\\..\npwd\ntv\n";
    for (const std::string &form : forms) {
        setenv("TARVIK_DRIVE_C", form.c_str(), 1);
        ScriptRun run = RunScript(BatchToScript(batch, start, "echo paused"),
                                  drive / "tarvik");
        EXPECT_EQ(run.output,
                  c + "/sub\n" + c + "\n" + c + "\n" + c + "/sub\n" + c + "\n")
            << form << "\n"
            << run.errors;
    }
}

// The shell's own errors name the line of the item's Command String, after
// the cls the menu writes first, not a line of the script made of it.
TEST_F(Launcher, ErrorsNameTheLineOfTheItem) {
    if (fs::read_symlink("/bin/sh").filename() != "dash")
        GTEST_SKIP() << "the line numbers are those of dash";
    struct Case {
        const char *name;
        std::string batch;
        const char *error;
    } cases[] = {
        {"a DOS cd", "cls\r\necho one\r\ncd \\no\\such\r\ntv\r\n",
         "tv: 2: cd: can't cd to {C}/no/such\n"},
        {"a shell cd, with shell text after it",
         "cls\r\ncd /no/such && echo ran\r\ntv\r\n",
         "tv: 1: cd: can't cd to /no/such\n"},
        {"a command that is not there",
         "cls\r\ntrue\r\ntrue\r\nno-such-command-x\r\ntv\r\n",
         "tv: 3: eval: no-such-command-x: not found\n"},
        {"a broken line", "cls\r\ntrue\r\necho \"x\r\ntv\r\n",
         "tv: 2: eval: Syntax error: Unterminated quoted string\n"},
        {"without a cls, from the first line", "true\ncd \\no\ntv\n",
         "tv: 2: cd: can't cd to {C}/no\n"},
    };
    for (const Case &c : cases) {
        std::string expected = c.error;
        ReplaceAll(expected, "{C}", drive.string());
        ScriptRun run =
            RunScript(BatchToScript(c.batch, start, "true"), drive / "tarvik");
        EXPECT_EQ(run.errors, expected) << c.name;
    }
}

// The menu stores code page 437; the commands' shell gets the locale's
// encoding: UTF-8 under a UTF-8 locale, the stored bytes under C. A cd to
// a folder with an accented name finds it too.
TEST_F(Launcher, CommandsReachTheShellInTheLocalesEncoding) {
    fs::create_directories(start / "Caf\xC3\xA9");
    const std::string batch =
        "echo Gr\x81\xE1"
        "e \x9C \xC9\xCD | od -An -tx1 | tr -d ' \\n'; echo\r\n"
        "cd Caf\x82 && pwd\r\ntv\r\n";
    const struct Case {
        const char *locale;
        std::string output;
    } cases[] = {
        {"C.UTF-8", "4772c3bcc39f6520c2a320e29594e295900a\n" +
                        (start / "Caf\xC3\xA9").string() + "\n"},
        {"C", "477281e165209c20c9cd0a\n"},
    };
    const char *saved = getenv("LC_ALL");
    std::string kept = saved ? saved : "";
    for (const Case &c : cases) {
        setenv("LC_ALL", c.locale, 1);
        ScriptRun run =
            RunScript(BatchToScript(batch, start, "echo paused"), start);
        EXPECT_EQ(run.output.substr(0, c.output.size()), c.output)
            << c.locale << "\n"
            << run.output << run.errors;
    }
    if (saved)
        setenv("LC_ALL", kept.c_str(), 1);
    else
        unsetenv("LC_ALL");
}

// LC_ALL, and LOCPATH for a locale built here, for one scope.
class LocaleScope {
  public:
    LocaleScope(const char *locale, const std::string &locale_path = "") {
        Keep("LC_ALL", &all_);
        Keep("LOCPATH", &path_);
        setenv("LC_ALL", locale, 1);
        if (locale_path.empty())
            unsetenv("LOCPATH");
        else
            setenv("LOCPATH", locale_path.c_str(), 1);
    }
    ~LocaleScope() {
        Restore("LC_ALL", all_);
        Restore("LOCPATH", path_);
    }

  private:
    struct Saved {
        bool set = false;
        std::string value;
    };
    static void Keep(const char *name, Saved *saved) {
        const char *value = getenv(name);
        saved->set = value != nullptr;
        saved->value = value ? value : "";
    }
    static void Restore(const char *name, const Saved &saved) {
        if (saved.set)
            setenv(name, saved.value.c_str(), 1);
        else
            unsetenv(name);
    }
    Saved all_, path_;
};

// The folder of a German locale in ISO-8859-1, built once with localedef
// (the locales package has its sources): a terminal encoding that holds
// ä and ß but not Σ or €.
const std::string &Latin1LocalePath() {
    static const std::string LATIN1_PATH = [] {
        static std::string folder =
            tarvik::test::MakeTempFolder("tarvik-locale").string();
        if (folder.empty()) return std::string();
        atexit([] { fs::remove_all(folder); });
        std::string command = "localedef -i de_DE -f ISO-8859-1 " + folder +
                              "/de_DE.ISO-8859-1 2>/dev/null";
        if (system(command.c_str()) != 0) return std::string();
        return folder;
    }();
    return LATIN1_PATH;
}
constexpr char LATIN1[] = "de_DE.ISO-8859-1";

// The bytes a line's echo gave, as od writes them, and the line end.
std::string EchoBytes(const std::string &stored) {
    return "echo " + stored + " | od -An -tx1 | tr -d ' \\n'; echo\r\ntv\r\n";
}

// A command stored in UTF-8, as an older tvinstall --import stored one,
// reaches the shell as it ran then; code page 437 text is never taken for
// UTF-8, even where some of its bytes could begin a UTF-8 character.
TEST_F(Launcher, CommandsStoredInUtf8RunAsTheyDidBefore) {
    ASSERT_FALSE(Latin1LocalePath().empty())
        << "localedef could not build " << LATIN1
        << " (the locales package has its sources)";
    const struct Case {
        const char *what;
        const char *locale;
        std::string stored;
        std::string bytes; // as od writes them
    } cases[] = {
        {"Grüße in UTF-8", "C.UTF-8",
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         "4772c3bcc39f650a\n"},
        {"Grüße in code page 437", "C.UTF-8",
         "Gr\x81\xE1"
         "e",
         "4772c3bcc39f650a\n"},
        {"€, which code page 437 lacks, in UTF-8", "C.UTF-8", "\xE2\x82\xAC",
         "e282ac0a\n"},
        {"ßé in code page 437: a UTF-8 lead and one continuation", "C.UTF-8",
         "\xE1\x82", "c39fc3a90a\n"},
        {"╔═ in code page 437: a lead and no continuation", "C.UTF-8",
         "\xC9\xCD", "e29594e295900a\n"},
        {"Grüße in UTF-8, to ISO-8859-1", LATIN1,
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         "4772fcdf650a\n"},
        {"Grüße in code page 437, to ISO-8859-1", LATIN1,
         "Gr\x81\xE1"
         "e",
         "4772fcdf650a\n"},
        {"UTF-8 under C: as stored", "C", "Gr\xC3\xBC", "4772c3bc0a\n"},
    };
    for (const Case &c : cases) {
        LocaleScope locale(c.locale, Latin1LocalePath());
        ScriptRun run = RunScript(
            BatchToScript(EchoBytes(c.stored), start, "echo paused"), start);
        EXPECT_EQ(run.output, c.bytes) << c.what << "\n" << run.errors;
        EXPECT_EQ(run.status, SCRIPT_REACHED_TV) << c.what;
    }
}

// A command never runs with other characters than the user wrote: with one
// the locale's encoding lacks, no line of it runs, the line and the
// character are named, and the pause comes before the way back.
TEST_F(Launcher, ACharacterTheLocaleLacksRunsNothing) {
    ASSERT_FALSE(Latin1LocalePath().empty())
        << "localedef could not build " << LATIN1;
    const struct Case {
        const char *what;
        std::string batch;
        const char *error;
    } cases[] = {
        {"Σ in code page 437",
         "cls\r\necho a\xE4"
         "b\r\ntv\r\n",
         "tv: line 1 holds U+03A3, which ISO-8859-1 lacks, so nothing was "
         "run.\n"},
        {"€ in UTF-8 on the second line, after one that would run",
         "cls\r\necho ran > ran\r\necho \xE2\x82\xAC\r\ntv\r\n",
         "tv: line 2 holds U+20AC, which ISO-8859-1 lacks, so nothing was "
         "run.\n"},
        {"in the path of a DOS cd", "cd \\\xE4\r\necho ran > ran\r\ntv\r\n",
         "tv: line 1 holds U+03A3, which ISO-8859-1 lacks, so nothing was "
         "run.\n"},
    };
    LocaleScope locale(LATIN1, Latin1LocalePath());
    for (const Case &c : cases) {
        ScriptRun run =
            RunScript(BatchToScript(c.batch, start, "echo paused"), start);
        EXPECT_EQ(run.output, "paused\n") << c.what;
        EXPECT_EQ(run.errors, c.error) << c.what;
        EXPECT_EQ(run.status, SCRIPT_REACHED_TV) << c.what;
        EXPECT_FALSE(fs::exists(start / "ran")) << c.what;
    }
}

// A DOS cd lower-cases the path as the drive's folders are named: the
// capitals of code page 437 that have a small letter become it, the other
// characters stay as they are, and the drive letter is the user's.
TEST_F(Launcher, ADosCdLowersTheAccentedCapitalsToo) {
    ASSERT_FALSE(Latin1LocalePath().empty())
        << "localedef could not build " << LATIN1;
    const struct Case {
        const char *what;
        const char *locale;
        std::string batch;
        std::string folder; // under drive C, in the locale's encoding
    } cases[] = {
        {"É in code page 437", "C.UTF-8",
         "cd \\\x90"
         "COLE && pwd\r\ntv\r\n",
         "\xC3\xA9"
         "cole"},
        {"É in UTF-8", "C.UTF-8",
         "cd \\\xC3\x89"
         "COLE && pwd\r\ntv\r\n",
         "\xC3\xA9"
         "cole"},
        {"every capital with a small letter", "C.UTF-8",
         "cd c:\\\x80\x9A\x90\x8E\x8F\x92\x99\xA5 && pwd\r\ntv\r\n",
         "\xC3\xA7\xC3\xBC\xC3\xA9\xC3\xA4\xC3\xA5\xC3\xA6\xC3\xB6\xC3\xB1"},
        {"a Greek capital stays", "C.UTF-8", "cd \\\xE4 && pwd\r\ntv\r\n",
         "\xCE\xA3"},
        {"cd..\\ with a capital", "C.UTF-8",
         "cd \\\x90"
         "COLE\r\ncd..\\\x99L && pwd\r\ntv\r\n",
         "\xC3\xB6l"},
        {"É to ISO-8859-1", LATIN1,
         "cd \\\x90"
         "COLE && pwd\r\ntv\r\n",
         "\xE9"
         "cole"},
    };
    for (const Case &c : cases) {
        fs::create_directories(drive / "\xC3\xA9"
                                       "cole");
        fs::create_directories(drive / c.folder);
        LocaleScope locale(c.locale, Latin1LocalePath());
        ScriptRun run =
            RunScript(BatchToScript(c.batch, start, "echo paused"), start);
        EXPECT_EQ(run.output, (drive / c.folder).string() + "\n")
            << c.what << "\n"
            << run.errors;
    }
}

TEST_F(Launcher, TheStartFolderSurvivesTheShell) {
    // A folder name that a shell would take apart, and one that looks like
    // an option to cd.
    for (const char *name : {"it's $HOME `id` a b", "-P"}) {
        fs::path folder = start / name;
        fs::create_directories(folder);
        ScriptRun run =
            RunScript(BatchToScript("pwd\r\ntv\r\n", folder, "echo paused"),
                      drive / "tarvik");
        EXPECT_EQ(run.output, folder.string() + "\n") << name << run.errors;
        EXPECT_EQ(run.status, SCRIPT_REACHED_TV) << name;
    }
    // A start folder that is gone: the commands are not run anywhere else,
    // the user is told, and the way back follows the wait.
    ScriptRun run = RunScript(
        BatchToScript("echo ran\r\ntv\r\n", root / "gone", "echo paused"),
        drive / "tarvik");
    EXPECT_EQ(run.output, "paused\n") << run.errors;
    EXPECT_NE(run.errors.find("tv: the folder tv was started in, " +
                              (root / "gone").string() +
                              ", is gone, so the commands were not run."),
              std::string::npos)
        << run.errors;
    EXPECT_EQ(run.status, SCRIPT_REACHED_TV);
}

TEST_F(Launcher, QuotedCommasStayOnTheirLine) {
    // The command lines the menu writes, as the shell runs them.
    struct Case {
        const char *command;
        const char *output;
    } cases[] = {
        {"echo 'one, two'", "one, two\n"},
        {"echo \"a, b\",echo c", "a, b\nc\n"},
        {"printf 'b,2\\na,1\\n' | sort -t',' -k2", "a,1\nb,2\n"},
        {"bash -c 'echo {a,b}'", "a b\n"},
        {"date -u -d @0 '+%A, %e'", "Thursday,  1\n"},
        {"echo \"say \\\"hi, there\\\"\",echo x", "say \"hi, there\"\nx\n"},
        // Quotes that do not hold a comma: one escaped, one never closed.
        {"echo It\\'s,echo done", "It's\ndone\n"},
        {"echo don't,echo stop", "stop\npaused 2\n"},
        // Without quotes a comma ends the line, as it always did.
        {"echo {a,b}", "{a\npaused 127\n"},
    };
    for (const Case &c : cases) {
        ScriptRun run = RunScript(
            BatchToScript(MenuBatch(c.command), start, "echo paused"), start);
        std::string output = run.output;
        ReplaceAll(output, "\033[H\033[2J", "");
        EXPECT_EQ(output, c.output) << c.command << "\n" << run.errors;
    }
}

TEST_F(Launcher, TheDefaultItemsForTarviksFilesChangeToItsFolder) {
    std::string report, warnings, why;
    ASSERT_TRUE(InstallDefaults(false, &report, &warnings, &why)) << why;
    Put(drive / "tarvik" / "tvcalc.tmp", "12.50 +\n");
    const std::vector<std::string> commands = DefaultCommands();
    ASSERT_EQ(commands.size(), size_t(ITEM_COUNT));
    // C0 lists the folder, C1 shows the tape, run from the start folder.
    struct Case {
        int item;
        const char *shows;
    } cases[] = {{20, "tvdata.dat"}, {21, "12.50 +"}};
    for (const Case &c : cases) {
        ScriptRun run =
            RunScript(BatchToScript(MenuBatch(commands[size_t(c.item)]), start,
                                    "echo paused"),
                      drive / "tarvik");
        EXPECT_NE(run.output.find(c.shows), std::string::npos)
            << commands[size_t(c.item)] << ":\n"
            << run.output << run.errors;
        EXPECT_EQ(run.status, SCRIPT_REACHED_TV);
    }
}

TEST_F(Launcher, TheWaitForEnterThrowsAwayKeysTypedWhileTheCommandsRan) {
    // An Enter typed while the command runs must not answer the prompt that
    // comes after it: a pause, or the wait after a line that failed.
    const std::string tv = std::string(TARVIK_BIN_DIR) + "/tv";
    struct Case {
        const char *batch;
        const char *prompt;
    } cases[] = {
        {"echo started\r\nsleep 1\r\npause\r\ntv\r\n",
         "Press Enter to return to the menu"},
        {"echo started\r\nsleep 1\r\nfalse\r\ntv\r\n",
         "The command ended with status 1. Press Enter to return to the "
         "menu."},
    };
    for (const Case &c : cases) {
        PtyScript script(
            BatchToScript(c.batch, start, ShellQuote(tv) + " --pause"),
            drive / "tarvik");
        ASSERT_TRUE(script.Started());
        ASSERT_TRUE(script.WaitForOutput("started", 5000)) << script.Output();
        script.Type("\r");
        ASSERT_TRUE(script.WaitForOutput(c.prompt, 5000)) << script.Output();
        EXPECT_TRUE(script.RunningAfter(500))
            << "the Enter typed during the sleep answered the prompt:\n"
            << script.Output();
        script.Type("\r");
        EXPECT_EQ(script.ExitStatus(5000), SCRIPT_REACHED_TV)
            << script.Output();
    }
}

// Output that did not end its line does not run into the prompt: the
// pause asks the terminal where its cursor is and starts a new line when it
// is not in the first column. A terminal that never answers gets the
// prompt all the same, once the wait for the answer is over.
TEST_F(Launcher, ThePromptStartsALineOfItsOwn) {
    const std::string tv = std::string(TARVIK_BIN_DIR) + "/tv";
    const std::string query = "\033[6n";
    struct Case {
        const char *name;
        const char *batch;
        const char *answer; // what the terminal answers; nullptr: nothing
        const char *before; // between the output and the prompt
        const char *prompt;
    } cases[] = {
        {"output without a line end", "printf abc\npause\ntv\n", "\033[3;4R",
         "abc"
         "\033[6n"
         "\r\n",
         "Press Enter to return to the menu"},
        {"a failed line's status", "printf abc\nfalse\ntv\n", "\033[3;4R",
         "abc"
         "\033[6n"
         "\r\n",
         "The command ended with status 1. Press Enter to return to the "
         "menu."},
        {"output that ended its line", "echo abc\npause\ntv\n", "\033[4;1R",
         "abc\r\n"
         "\033[6n",
         "Press Enter to return to the menu"},
        {"keys typed around the answer", "printf abc\npause\ntv\n",
         "x\r\033[3;4R",
         "abc"
         "\033[6n"
         "\r\n",
         "Press Enter to return to the menu"},
        {"a terminal that never answers", "printf abc\npause\ntv\n", nullptr,
         "abc"
         "\033[6n",
         "Press Enter to return to the menu"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PtyScript script(
            "TERM=xterm; export TERM\n" +
                BatchToScript(c.batch, start, ShellQuote(tv) + " --pause"),
            drive / "tarvik");
        ASSERT_TRUE(script.Started());
        ASSERT_TRUE(script.WaitForOutput(query, 5000)) << script.Output();
        if (c.answer) script.Type(c.answer);
        ASSERT_TRUE(script.WaitForOutput(c.prompt, 5000)) << script.Output();
        EXPECT_NE(script.Output().find(std::string(c.before) + c.prompt),
                  std::string::npos)
            << script.Output();
        // The answer and the keys typed with it never show, and none of
        // them answered the prompt.
        EXPECT_EQ(script.Output().find("3;4R"), std::string::npos)
            << script.Output();
        EXPECT_TRUE(script.RunningAfter(300)) << script.Output();
        script.Type("\r");
        EXPECT_EQ(script.ExitStatus(5000), SCRIPT_REACHED_TV)
            << script.Output();
    }
}

TEST_F(Launcher, TheBatchTheMenuWritesRunsTheItemAndStopsAtTv) {
    // As the menu writes it for "cd <folder>,touch made-here,echo 1 >> log":
    // the touch happens in the folder the cd changed to, and nothing after
    // the tv line runs.
    fs::path folder = root / "x";
    fs::create_directories(folder);
    std::string batch = "cls\r\ncd " + folder.string() +
                        "\r\ntouch made-here\r\necho 1 >> log\r\n"
                        "echo 2 >> log\r\nc:\r\ncd\\tarvik\r\ntouch back-home"
                        "\r\ntv\r\ntouch too-far\r\n";
    ScriptRun run =
        RunScript(BatchToScript(batch, start, "echo paused"), drive / "tarvik");
    EXPECT_EQ(run.status, SCRIPT_REACHED_TV);
    EXPECT_TRUE(fs::exists(folder / "made-here"));
    EXPECT_FALSE(fs::exists(start / "made-here"));
    EXPECT_EQ(Slurp(folder / "log"), "1\n2\n");
    EXPECT_TRUE(fs::exists(drive / "tarvik" / "back-home"));
    EXPECT_FALSE(fs::exists(drive / "tarvik" / "too-far"));
    EXPECT_FALSE(fs::exists(start / "too-far"));
}

TEST_F(Launcher, ShellQuoteSurvivesTheShell) {
    struct Case {
        const char *text, *quoted;
    } cases[] = {{"plain", "'plain'"}, {"", "''"}, {"it's", "'it'\\''s'"}};
    for (const Case &c : cases)
        EXPECT_EQ(ShellQuote(c.text), c.quoted);
    const std::string nasty = "a'b\"c $HOME `id` \\n ''; *";
    EXPECT_EQ(RunScript("printf '%s' " + ShellQuote(nasty), start).output,
              nasty);
}

TEST_F(Launcher, TheDefaultMenusFitTheDataFile) {
    std::string why;
    std::string data = DefaultDataFile(&why);
    ASSERT_FALSE(data.empty()) << why;
    ASSERT_EQ(data.back(), char(0xFF));
    std::vector<std::string> lines;
    std::string body = data.substr(0, data.size() - 1);
    for (size_t at = 0; at < body.size();) {
        size_t end = body.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "a line without CR LF at " << at;
        lines.push_back(body.substr(at, end - at));
        at = end + 2;
    }
    constexpr int FIELDS = GROUP_COUNT + 2 * ITEM_COUNT + OPTION_COUNT;
    ASSERT_EQ(lines.size(), size_t(FIELDS));
    for (const std::string &line : lines)
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    EXPECT_EQ(lines[0], "Everyday");
    for (int item = 0; item < ITEM_COUNT; item++) {
        const std::string &alias = lines[GROUP_COUNT + item];
        const std::string &command = lines[GROUP_COUNT + ITEM_COUNT + item];
        EXPECT_EQ(alias.empty(), command.empty()) << "item " << item;
    }
    const int options = GROUP_COUNT + 2 * ITEM_COUNT;
    EXPECT_EQ(lines[options + SLOT_SCREEN_SPEED], "f");
    for (int slot = SLOT_FIRST_COLOUR; slot < SLOT_FIRST_COLOUR + COLOUR_COUNT;
         slot++) {
        const std::string &value = lines[options + slot];
        ASSERT_FALSE(value.empty()) << "slot " << slot;
        EXPECT_EQ(value.find_first_not_of("0123456789"), std::string::npos);
        EXPECT_LE(std::stoi(value), 15) << "slot " << slot;
    }
    // The title has not been shown yet.
    EXPECT_EQ(lines[options + SLOT_TITLE_MONTH], "");
}

TEST_F(Launcher, EveryDefaultCommandIsOnThisMachine) {
    // Each program a default item starts, found by a plain /bin/sh with the
    // PATH a user logs in with: every line of every command string, split as
    // the menu splits it, every stage of a pipe or a list.
    std::vector<std::string> commands;
    for (const std::string &command : DefaultCommands())
        if (!command.empty()) commands.push_back(command);
    ASSERT_GE(commands.size(), 10u);
    std::vector<std::string> programs;
    for (const std::string &command : commands) {
        std::string lines = MenuBatch(command);
        for (const char *separator : {"\r\n", "||", "&&", "|", ";"})
            ReplaceAll(lines, separator, "\n");
        std::stringstream stages(lines);
        std::string stage;
        while (std::getline(stages, stage)) {
            std::string word;
            std::stringstream(stage) >> word;
            // Tarvik's own programs (tv, tvinstall) are installed with it.
            if (!word.empty() && word != "pause" && word != "cls" &&
                word != "tv" && word != "tvinstall" && word != "c:" &&
                word.rfind("cd\\", 0) != 0)
                programs.push_back(word);
        }
    }
    std::string missing;
    for (const std::string &program : programs) {
        std::string probe =
            "env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=" + root.string() +
            " /bin/sh -c " + ShellQuote("command -v " + program) +
            " >/dev/null 2>&1";
        if (system(probe.c_str()) != 0) missing += " " + program;
    }
    EXPECT_EQ(missing, "") << "programs the default menus need";
}

TEST_F(Launcher, InstallCreatesTheFolderKeepsMenusAndResetsWithABackup) {
    fs::path deep = root / "new" / "drive";
    setenv("TARVIK_DRIVE_C", deep.c_str(), 1);
    fs::path data_path = deep / "tarvik" / "tvdata.dat";
    fs::path backup_path = deep / "tarvik" / "tvdata.bak";
    std::string why;
    const std::string defaults = DefaultDataFile(&why);

    std::string report, warnings;
    ASSERT_TRUE(InstallDefaults(false, &report, &warnings, &why)) << why;
    EXPECT_EQ(Slurp(data_path), defaults);
    EXPECT_NE(report.find(data_path.string()), std::string::npos) << report;

    // The user's own menus stay, with or without an earlier install.
    std::string mine = defaults;
    mine.replace(0, mine.find("\r\n"), "My menus");
    Put(data_path, mine);
    ASSERT_TRUE(InstallDefaults(false, &report, &warnings, &why)) << why;
    EXPECT_EQ(Slurp(data_path), mine);
    EXPECT_FALSE(fs::exists(backup_path));

    ASSERT_TRUE(InstallDefaults(true, &report, &warnings, &why)) << why;
    EXPECT_EQ(Slurp(data_path), defaults);
    EXPECT_EQ(Slurp(backup_path), mine);
    EXPECT_EQ(warnings, "");
    // Readable by their owner only: they hold password hashes.
    EXPECT_EQ(fs::status(data_path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // A damaged file is kept, with the way back; reset keeps it as
    // tvdata.bad, never in the place of the good backup.
    const std::string damaged = mine.substr(0, 200);
    // Its lines, the last one cut short among them.
    const size_t lines = std::count(damaged.begin(), damaged.end(), '\n') +
                         (damaged.back() == '\n' ? 0 : 1);
    Put(data_path, damaged);
    report.clear();
    ASSERT_TRUE(InstallDefaults(false, &report, &warnings, &why)) << why;
    EXPECT_EQ(Slurp(data_path), damaged);
    EXPECT_NE(
        report.find(data_path.string() + " is damaged: it ends after line " +
                    std::to_string(lines) +
                    " of 340.\n"
                    "To go back to the menus in tvdata.bak:\n  cp " +
                    ShellQuote(backup_path) + " " + ShellQuote(data_path)),
        std::string::npos)
        << report;
    ASSERT_TRUE(InstallDefaults(true, &report, &warnings, &why)) << why;
    EXPECT_EQ(Slurp(data_path), defaults);
    EXPECT_EQ(Slurp(backup_path), mine);
    EXPECT_EQ(Slurp(deep / "tarvik" / "tvdata.bad"), damaged);
}

// What tarvik cannot read, tvinstall names, with the command that puts it
// right, and without claiming to have kept "your menus".
TEST_F(Launcher, InstallNamesADataFileThatCannotBeReadAndTheFix) {
    const fs::path data = drive / "tarvik" / "tvdata.dat";
    const std::string move = "mv " + ShellQuote(data) + " ";
    struct Case {
        const char *name;
        void (*arrange)(const fs::path &);
        std::string says;
        bool needs_a_user; // root reads every file
    };
    const Case cases[] = {
        {"a folder", [](const fs::path &p) { fs::create_directory(p); },
         data.string() +
             " is a folder, not a data file, so Tarvik cannot "
             "read its menus. Move it out of the way and install "
             "the default menus:\n  " +
             move + ShellQuote(data.string() + ".folder") + " && tvinstall\n",
         false},
        {"a named pipe",
         [](const fs::path &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         data.string() + " is not a regular file", false},
        {"unreadable",
         [](const fs::path &p) {
             Put(p, "x");
             fs::permissions(p, fs::perms::none);
         },
         data.string() +
             " cannot be read (Permission denied). Give yourself back the "
             "right to read and write it:\n  chmod u+rw " +
             ShellQuote(data) + "\n",
         true},
    };
    for (const Case &c : cases) {
        if (c.needs_a_user && geteuid() == 0) continue;
        fs::remove_all(data);
        c.arrange(data);
        for (bool reset : {false, true}) {
            std::string report, warnings, why;
            EXPECT_FALSE(InstallDefaults(reset, &report, &warnings, &why))
                << c.name;
            EXPECT_EQ(why.rfind(c.says, 0), 0u) << c.name << ":\n" << why;
            EXPECT_EQ(report.find("your menus"), std::string::npos) << c.name;
        }
    }
    // With a backup that reads whole, the way back to it too.
    fs::remove_all(data);
    fs::create_directory(data);
    std::string report, warnings, why;
    Put(drive / "tarvik" / "tvdata.bak", DefaultDataFile(&why));
    EXPECT_FALSE(InstallDefaults(false, &report, &warnings, &why));
    EXPECT_NE(why.find("or, for the menus in tvdata.bak:\n  " + move +
                       ShellQuote(data.string() + ".folder") + " && cp " +
                       ShellQuote(drive / "tarvik" / "tvdata.bak") + " " +
                       ShellQuote(data) + "\n"),
              std::string::npos)
        << why;
}

// The backup is named as the way back from a damaged data file only when
// it would read whole itself; otherwise a reset is the way.
TEST_F(Launcher, OnlyAWholeBackupIsNamedAsTheWayBack) {
    const fs::path data = drive / "tarvik" / "tvdata.dat";
    const fs::path backup = drive / "tarvik" / "tvdata.bak";
    std::string why;
    const std::string whole = DefaultDataFile(&why);
    const std::string cp = "To go back to the menus in tvdata.bak:\n  cp " +
                           ShellQuote(backup) + " " + ShellQuote(data);
    const std::string reset = "There is no whole tvdata.bak; to start again "
                              "from the default menus:\n  tvinstall --reset";
    struct Case {
        const char *name;
        int backup; // 0 none, 1 whole, 2 cut short, 3 a folder
        const std::string &says;
    } cases[] = {
        {"a whole backup", 1, cp},
        {"no backup", 0, reset},
        {"a backup cut short", 2, reset},
        {"a folder in the backup's place", 3, reset},
    };
    for (const Case &c : cases) {
        fs::remove_all(backup);
        if (c.backup == 1) Put(backup, whole);
        if (c.backup == 2) Put(backup, whole.substr(0, whole.size() - 40));
        if (c.backup == 3) fs::create_directory(backup);
        Put(data, whole.substr(0, 300));
        std::string report, warnings;
        ASSERT_TRUE(InstallDefaults(false, &report, &warnings, &why))
            << c.name << ": " << why;
        EXPECT_NE(report.find(c.says), std::string::npos) << c.name << ":\n"
                                                          << report;
        if (&c.says != &cp) {
            EXPECT_EQ(report.find("cp "), std::string::npos) << c.name << ":\n"
                                                             << report;
        }
    }
}

// tvinstall refuses a folder or data file that someone else could change,
// and menus the menu could not save, or a file in the folder's place:
// each with the place, why, and the command that puts it right.
TEST_F(Launcher, InstallRefusesAFolderItCannotTrustOrWrite) {
    const fs::path folder = drive / "tarvik";
    const fs::path data = folder / "tvdata.dat";
    std::string why;
    const std::string whole = DefaultDataFile(&why);
    struct Case {
        const char *name;
        void (*arrange)(const fs::path &folder);
        std::string says;
        bool needs_root; // chown to another user
    } cases[] = {
        {"another user's folder",
         [](const fs::path &f) { ASSERT_EQ(chown(f.c_str(), 65534, 0), 0); },
         folder.string() + " is a folder that belongs to another user, " +
             "nobody (uid 65534), so Tarvik does not use it",
         true},
        {"a folder others may write",
         [](const fs::path &f) { chmod(f.c_str(), 0777); },
         "Make it yours alone with: chmod go-w " + folder.string(), false},
        {"a shared sticky folder",
         [](const fs::path &f) { chmod(f.c_str(), 01777); },
         "mode 1777), so Tarvik does not use it: whoever may change it could "
         "change the commands the menu runs as you. Use a folder of your "
         "own: set TARVIK_DRIVE_C to a folder that is yours alone.",
         false},
        {"another user's data file",
         [](const fs::path &f) {
             ASSERT_EQ(chown((f / "tvdata.dat").c_str(), 65534, 0), 0);
         },
         data.string() + " belongs to another user, nobody (uid 65534), so " +
             "Tarvik does not use it",
         true},
        {"a read-only data file",
         [](const fs::path &f) { chmod((f / "tvdata.dat").c_str(), 0400); },
         "your menus in " + data.string() +
             " cannot be saved by the menu: " + data.string() +
             " is read-only; make it writable with: chmod u+w " + data.string(),
         false},
        {"a read-only folder",
         [](const fs::path &f) { chmod(f.c_str(), 0555); },
         "cannot write " + (folder / "tvhelp.hlp").string() + ": the folder " +
             folder.string() +
             " may not be written; make it writable with: chmod u+w " +
             folder.string(),
         false},
        {"a file in the folder's place",
         [](const fs::path &f) {
             fs::remove_all(f);
             Put(f, "x");
         },
         folder.string() + " is a file where Tarvik's folder should be; " +
             "move it out of the way, then install again:\n  mv " +
             ShellQuote(folder) + " " + ShellQuote(folder.string() + ".old") +
             " && tvinstall",
         false},
    };
    for (const Case &c : cases) {
        if (c.needs_root && geteuid() != 0) continue;
        fs::remove_all(folder);
        fs::create_directory(folder);
        chmod(folder.c_str(), 0755);
        Put(data, whole);
        c.arrange(folder);
        std::string report, warnings;
        EXPECT_FALSE(InstallDefaults(false, &report, &warnings, &why))
            << c.name;
        EXPECT_NE(why.find(c.says), std::string::npos) << c.name << ":\n"
                                                       << why;
        EXPECT_EQ(report.find("kept"), std::string::npos) << c.name;
        // Nor are menus that someone else could change exported or
        // written back.
        if (c.says.find("Tarvik does not use it") != std::string::npos) {
            std::string text, why_export, why_clear;
            EXPECT_FALSE(ExportMenus(&text, &warnings, &why_export)) << c.name;
            EXPECT_NE(why_export.find(c.says), std::string::npos)
                << c.name << ":\n"
                << why_export;
            EXPECT_FALSE(ClearPassword(SLOT_EDIT_PASSWORD, &report, &why_clear))
                << c.name;
            EXPECT_NE(why_clear.find(c.says), std::string::npos)
                << c.name << ":\n"
                << why_clear;
        }
        fs::remove_all(folder);
    }
}

TEST_F(Launcher, PasswordSlotsByItemOrEdit) {
    const std::pair<const char *, int> cases[] = {
        {"A0", 0},     {"a0", 0},     {"J9", 99}, {"c5", 25},  {"edit", 109},
        {"EDIT", 109}, {"K0", -1},    {"A", -1},  {"A10", -1}, {"AA", -1},
        {"", -1},      {"edits", -1}, {"9A", -1}};
    for (const auto &[which, slot] : cases)
        EXPECT_EQ(PasswordSlot(which), slot) << which;
}

// A password slot that no entry can match (damaged, edited by hand, from an
// older program) locks its item or F2 and F3 for good; tvinstall empties it
// and keeps everything else, the backup included.
TEST_F(Launcher, ClearPasswordEmptiesOnlyThatSlot) {
    std::string why;
    std::string defaults = DefaultDataFile(&why);
    ASSERT_FALSE(defaults.empty()) << why;
    std::vector<std::string> lines;
    for (size_t at = 0, end;
         (end = defaults.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(defaults.substr(at, end - at));
    ASSERT_EQ(lines.size(), 340u);
    auto file = [](const std::vector<std::string> &fields) {
        std::string bytes;
        for (const std::string &f : fields)
            bytes += f + "\r\n";
        return bytes + '\xff';
    };
    constexpr int OPTIONS = 210;
    lines[OPTIONS + 109] = "\xb5\xc4\xb5"; // a scrambled password of old
    lines[OPTIONS + 23] = "$Ahand-edited";
    lines[OPTIONS + 24] = "$Aanother-items-password-stays-as-it-is1";
    const fs::path data = drive / "tarvik" / "tvdata.dat";
    Put(data, file(lines));

    std::string report;
    ASSERT_TRUE(ClearPassword(PasswordSlot("edit"), &report, &why)) << why;
    EXPECT_EQ(report, "cleared  the edit password in " + data.string() + "\n");
    ASSERT_TRUE(ClearPassword(PasswordSlot("C3"), &report, &why)) << why;
    std::vector<std::string> expected = lines;
    expected[OPTIONS + 109] = "";
    expected[OPTIONS + 23] = "";
    EXPECT_EQ(Slurp(data), file(expected));
    EXPECT_EQ(Slurp(drive / "tarvik" / "tvdata.bak"), file([&] {
                  std::vector<std::string> before = lines;
                  before[OPTIONS + 109] = "";
                  return before;
              }()))
        << "the file before the last clear";

    report.clear();
    ASSERT_TRUE(ClearPassword(PasswordSlot("C3"), &report, &why)) << why;
    EXPECT_EQ(report, "Item C3 has no password in " + data.string() +
                          "; nothing was changed.\n");

    // A file that lacks only its end byte holds every field: the password
    // is cleared and the file written whole, the old one kept as
    // tvdata.bad and the backup left as it was.
    std::vector<std::string> forgotten = expected;
    forgotten[OPTIONS + 109] = "$Aa-password-nobody-remembers-any-more12";
    const std::string no_end =
        file(forgotten).substr(0, file(forgotten).size() - 1);
    Put(data, no_end);
    const std::string backup = Slurp(drive / "tarvik" / "tvdata.bak");
    ASSERT_TRUE(ClearPassword(PasswordSlot("edit"), &report, &why)) << why;
    EXPECT_EQ(Slurp(data), file(expected));
    EXPECT_EQ(Slurp(drive / "tarvik" / "tvdata.bad"), no_end);
    EXPECT_EQ(Slurp(drive / "tarvik" / "tvdata.bak"), backup);
    // Its menus are all there: tvinstall says so, and names no way back.
    Put(data, no_end);
    std::string warnings, text;
    ASSERT_TRUE(ExportMenus(&text, &warnings, &why)) << why;
    EXPECT_EQ(warnings.rfind(data.string() +
                                 " is damaged: the end byte after line 340 "
                                 "is missing.\nAll 340 lines were read, so "
                                 "the menus are all there; the first change "
                                 "saved (in the menu, or with tvinstall "
                                 "--edit) writes the file whole again.\n",
                             0),
              0u)
        << warnings;
    EXPECT_EQ(warnings.find("tvinstall --reset"), std::string::npos);

    // A damaged file is not written back as if it were whole.
    const std::string damaged = file(lines).substr(0, 100);
    Put(data, damaged);
    EXPECT_FALSE(ClearPassword(PasswordSlot("edit"), &report, &why));
    EXPECT_NE(why.find("is damaged"), std::string::npos) << why;
    EXPECT_EQ(Slurp(data), damaged);
    fs::remove(data);
    EXPECT_FALSE(ClearPassword(PasswordSlot("edit"), &report, &why));
    EXPECT_NE(why.find("there is no data file"), std::string::npos) << why;
}
