// Text beyond ASCII and colours on small terminals, end to end: accented
// letters typed in the item editor, shown in the menu, run by the shell and
// written and read back as menus text; a full field that says so; and the
// hot-key letters that stay apart from their labels with 8 colours.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

#include "launcher/launcher.h"
#include "tests/e2e/installed_drive.h"
#include "tests/e2e/pty_session.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;
using tarvik::e2e::PtySession;
using tarvik::e2e::PumpUntil;
using tarvik::test::Slurp;

namespace {

const std::string BIN = TARVIK_BIN_DIR;
const char STATUS_LINE[] = "<F1>Help";
constexpr int MENU_MS = 8000;

// Runs a /bin/sh command with its output and errors in *output; answers
// its exit status, or -1 when it did not exit.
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

class Letters : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(installed.Make("tvletters"));
        root = installed.Root();
        env = {{"TARVIK_DRIVE_C", installed.Drive().string()},
               {"TARVIK_SYSTEM_MENUS", ""},
               {"HOME", root.string()}};
    }

    // Sends keys one at a time, each after the screen has taken the last.
    void Keys(PtySession &s, std::initializer_list<const char *> names) {
        for (const char *name : names) {
            ASSERT_TRUE(s.SendKey(name)) << name;
            s.WaitQuiet(30, 1000);
        }
    }
    // Text as a terminal sends it, one character (of one to four bytes of
    // UTF-8) at a time: the keyboard buffer holds 15 keys.
    void Typed(PtySession &s, const std::string &text) {
        for (size_t at = 0; at < text.size();) {
            size_t length = 1;
            while (at + length < text.size() &&
                   (uint8_t(text[at + length]) & 0xC0) == 0x80)
                length++;
            ASSERT_TRUE(s.Send(text.substr(at, length)));
            s.WaitQuiet(20, 1000);
            at += length;
        }
    }
    // Opens the item editor on A3 from the main menu.
    void EditA3(PtySession &s) {
        Keys(s, {"F2"});
        ASSERT_TRUE(s.WaitForText("Menu Items")) << s.Dump();
        Keys(s, {"i"});
        ASSERT_TRUE(s.WaitForText("Select Item to Edit")) << s.Dump();
        Keys(s, {"a", "3"});
        ASSERT_TRUE(s.WaitForText("Command String:")) << s.Dump();
    }

    tarvik::e2e::InstalledDrive installed;
    fs::path root;
    PtySession::Env env;
};

// "Café" typed into an alias is stored as its code page byte, shown as
// typed, exported as UTF-8 and read back the same; "echo Grüße > f" writes
// UTF-8 under a UTF-8 locale.
TEST_F(Letters, AccentedLettersGoFromTheEditorToTheShellAndBack) {
    const fs::path out = root / "f";
    const std::string command = "echo Gr\xC3\xBC\xC3\x9F"
                                "e > " +
                                out.string();
    PtySession s;
    ASSERT_TRUE(s.Start({BIN + "/tv"}, env)) << s.Error();
    ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();
    EditA3(s);
    Keys(s, {"Enter", "Ctrl+D"});
    Typed(s, "Caf\xC3\xA9");
    Keys(s, {"Enter", "Ctrl+D"});
    Typed(s, command);
    ASSERT_TRUE(s.WaitForText(command)) << s.Dump();
    Keys(s, {"F2"});
    ASSERT_TRUE(s.WaitForText("Menu Items")) << s.Dump();
    Keys(s, {"q"});
    ASSERT_TRUE(s.WaitForText("3  Caf\xC3\xA9")) << s.Dump();

    // The picker left the selection on A3: Enter launches it.
    Keys(s, {"Enter"});
    PumpUntil(
        s, [&] { return fs::exists(out); }, 5000, 20);
    ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();
    EXPECT_EQ(Slurp(out), "Gr\xC3\xBC\xC3\x9F"
                          "e\n");
    Keys(s, {"F3"});
    ASSERT_TRUE(s.WaitForExit(3000).has_value()) << s.Dump();

    const fs::path data = installed.Folder() / "tvdata.dat";
    const std::string saved = Slurp(data);
    EXPECT_NE(saved.find("\r\nCaf\x82\r\n"), std::string::npos);
    EXPECT_NE(saved.find("\r\necho Gr\x81\xE1"
                         "e > "),
              std::string::npos);

    const std::string tvinstall = "TARVIK_SYSTEM_MENUS= TARVIK_DRIVE_C=" +
                                  ShellQuote(installed.Drive().string()) + " " +
                                  ShellQuote(BIN + "/tvinstall");
    const fs::path text = root / "menus.txt";
    std::string output;
    ASSERT_EQ(Sh(tvinstall + " --export " + ShellQuote(text.string()), &output),
              0)
        << output;
    EXPECT_NE(Slurp(text).find("\nitem A3 Caf\xC3\xA9 | " + command + "\n"),
              std::string::npos)
        << Slurp(text);
    ASSERT_EQ(Sh(tvinstall + " --import " + ShellQuote(text.string()), &output),
              0)
        << output;
    EXPECT_EQ(Slurp(data), saved);

    // A character the menu cannot hold is refused by line, and nothing is
    // changed.
    std::ofstream(text, std::ios::app) << "alias J9 Price \xE2\x82\xAC\n";
    EXPECT_EQ(Sh(tvinstall + " --import " + ShellQuote(text.string()), &output),
              1);
    EXPECT_NE(output.find("line "), std::string::npos) << output;
    EXPECT_NE(output.find("holds \"\xE2\x82\xAC\" (U+20AC)"), std::string::npos)
        << output;
    EXPECT_EQ(Slurp(data), saved);
}

// A key that would add a character to a full field says so on the editor's
// help line until the next key; a character the PC lacks is named there.
TEST_F(Letters, AFullFieldAndACharacterThePcLacksAreSaidOnTheHelpLine) {
    PtySession s;
    ASSERT_TRUE(s.Start({BIN + "/tarvik"}, env)) << s.Error();
    ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();
    EditA3(s);
    const std::string full = "This field is full: it takes 79 characters.";
    Keys(s, {"Enter", "Enter", "Ctrl+D"});
    // 79 characters in one paste, then one more typed.
    ASSERT_TRUE(s.Send("\033[200~" + std::string(79, 'c') + "\033[201~"));
    ASSERT_TRUE(s.WaitForText(std::string(79, 'c'))) << s.Dump();
    EXPECT_FALSE(s.Find(full)) << s.Dump();
    Keys(s, {"x"});
    ASSERT_TRUE(s.WaitForText(full)) << s.Dump();
    EXPECT_EQ(s.Find(full)->row, 16) << s.Dump();
    Keys(s, {"Left"});
    ASSERT_TRUE(s.WaitFor([&](const PtySession &p) { return !p.Find(full); }))
        << s.Dump();
    Keys(s, {"Home", "Ctrl+D"});
    Typed(s, "\xE2\x82\xAC");
    ASSERT_TRUE(s.WaitForText("Not typed: the PC has no character U+20AC."))
        << s.Dump();
    Keys(s, {"Esc", "q"});
    ASSERT_TRUE(s.WaitForText(STATUS_LINE)) << s.Dump();
    s.Kill(SIGTERM);
    s.WaitForExit(3000);
}

// With 8 colours (the Linux console, or asked for) the hot-key letters of a
// pop-up menu and the calculator's keys are drawn apart from their black
// labels, in a colour that is not their background's.
TEST_F(Letters, EightColoursKeepHotKeysApartFromTheirLabels) {
    const struct Case {
        const char *name;
        const char *term;
        PtySession::Env env;
        const char *f2, *f4; // as the terminal's keyboard sends them
    } cases[] = {
        {"the Linux console", "linux", {}, "\033[[B", "\033[[D"},
        {"TARVIK_COLORS=8",
         "xterm-256color",
         {{"TARVIK_COLORS", "8"}},
         "\033OQ",
         "\033OS"},
    };
    for (const Case &c : cases) {
        PtySession::Env run_env = env;
        run_env.insert(run_env.end(), c.env.begin(), c.env.end());
        tarvik::e2e::PtyOptions options;
        options.term = c.term;
        PtySession s;
        ASSERT_TRUE(s.Start({BIN + "/tarvik"}, run_env, options)) << s.Error();
        ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << c.name << s.Dump();
        // The hot-key letter at offset within label, and the letter after
        // it, which is the label's.
        auto apart = [&](const char *label, int offset, const char *where) {
            auto at = s.Find(label);
            ASSERT_TRUE(at) << c.name << ": " << label << s.Dump();
            tarvik::e2e::ScreenCell key = s.Cell(at->row, at->col + offset);
            tarvik::e2e::ScreenCell next =
                s.Cell(at->row, at->col + offset + 1);
            EXPECT_NE(key.fg_index, key.bg_index) << c.name << ": " << label;
            EXPECT_EQ(key.bg_index, next.bg_index) << c.name << ": " << label;
            EXPECT_TRUE(key.fg_index != next.fg_index || key.bold != next.bold)
                << c.name << ": " << label << " in " << where << ", fg "
                << key.fg_index << " bg " << key.bg_index << s.Dump();
        };
        ASSERT_TRUE(s.Send(c.f2));
        ASSERT_TRUE(s.WaitForText("Menu Items")) << c.name << s.Dump();
        s.WaitQuiet(50, 1000);
        apart("Colors", 0, "the setup menu");
        apart("Quit", 0, "the setup menu");
        ASSERT_TRUE(s.SendKey("q"));
        ASSERT_TRUE(s.WaitFor([](const PtySession &p) {
            return !p.Find("Menu Items");
        })) << s.Dump();
        ASSERT_TRUE(s.Send(c.f4));
        ASSERT_TRUE(s.WaitForText("lear entry")) << c.name << s.Dump();
        s.WaitQuiet(50, 1000);
        apart("Sign", 0, "the calculator");
        apart("Klear entry", 0, "the calculator");
        s.Kill(SIGTERM);
        s.WaitForExit(3000);
    }
}

} // namespace
