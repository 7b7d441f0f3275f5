// Checks the pseudo-terminal harness against small shell programs, so the
// harness is known good before it is pointed at the real front end.
#include "tests/e2e/pty_session.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>

namespace tarvik::e2e {
namespace {

// Starts `/bin/sh -c script` and fails the test if that does not work.
void StartShell(PtySession &s, const std::string &script,
                const PtySession::Env &env = {},
                const PtySession::Options &options = {}) {
    // A fatal assertion returns only from the function it stands in, so after a failed start the
    // calling test runs on to its own next check.
    ASSERT_TRUE(s.Start({"/bin/sh", "-c", script}, env, options)) << s.Error();
}

// A script that reads `count` raw bytes of input and prints them in hex.
std::string EchoInputHex(int count) {
    // Without -icanon input would reach head only at a newline, and without -echo the sent bytes
    // would show on the screen too. "ready" is printed after stty, so a test that waits for it
    // knows the mode is set. The count must match the bytes sent exactly, since head waits for
    // that many; -w64 puts up to 64 of them on one output line.
    return "stty -icanon -echo min 1; printf ready; head -c " +
           std::to_string(count) + " | od -An -tx1 -w64";
}

TEST(PtySession, ReadsCellColoursAndAttributes) {
    PtySession s;
    // Attributes add up until a reset: B keeps the bold and red set for A and gains a blue
    // background. C follows a plain reset, D takes a direct RGB foreground and palette background
    // 200, and E resets before turning on underline, blink and reverse.
    StartShell(s, "printf '\\033[1;31mA\\033[44mB\\033[0mC"
                  "\\033[38;2;10;20;30;48;5;200mD\\033[0;4;5;7mE\\033[0m'");
    ASSERT_TRUE(s.WaitForText("ABCDE")) << s.Dump();

    struct Case {
        int col;
        char32_t ch;
        int fg_index, bg_index;
        bool default_fg, default_bg, bold, underline, blink, reverse;
    };
    // An index of -1 stands for both direct RGB and the default colour, so the default flags must
    // tell them apart: C and D both have fg_index -1, but only C has default_fg.
    const Case cases[] = {
        {1, U'A', 1, -1, false, true, true, false, false, false},
        {2, U'B', 1, 4, false, false, true, false, false, false},
        {3, U'C', -1, -1, true, true, false, false, false, false},
        {4, U'D', -1, 200, false, false, false, false, false, false},
        {5, U'E', -1, -1, true, true, false, true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("column " + std::to_string(c.col));
        ScreenCell cell = s.Cell(1, c.col);
        EXPECT_EQ(cell.ch, c.ch);
        EXPECT_EQ(cell.fg_index, c.fg_index);
        EXPECT_EQ(cell.bg_index, c.bg_index);
        EXPECT_EQ(cell.default_fg, c.default_fg);
        EXPECT_EQ(cell.default_bg, c.default_bg);
        EXPECT_EQ(cell.bold, c.bold);
        EXPECT_EQ(cell.underline, c.underline);
        EXPECT_EQ(cell.blink, c.blink);
        EXPECT_EQ(cell.reverse, c.reverse);
    }
    EXPECT_EQ(s.Cell(1, 4).fg, (Rgb{10, 20, 30}));
    // Palette colours are only compared for being different from the default, so the exact RGB
    // values of the palette are not pinned here.
    EXPECT_NE(s.Cell(1, 1).fg, s.Cell(1, 3).fg);
    EXPECT_NE(s.Cell(1, 2).bg, s.Cell(1, 3).bg);
}

TEST(PtySession, DecodesUtf8IncludingWideCharacters) {
    PtySession s;
    // U+250C box corner, U+4E2D (double width), then a marker.
    StartShell(s, "printf '\\342\\224\\214\\344\\270\\255Z'");
    ASSERT_TRUE(s.WaitForText("Z")) << s.Dump();

    EXPECT_EQ(s.Cell(1, 1).ch, U'\u250C');
    EXPECT_EQ(s.Cell(1, 2).ch, U'\u4E2D');
    EXPECT_EQ(s.Cell(1, 2).width, 2);
    EXPECT_EQ(s.Cell(1, 3).width, 0);
    EXPECT_EQ(s.Cell(1, 4).ch, U'Z');
    // Eight bytes cover three for the corner, three for the wide character, one for Z and one
    // blank. The tail cell in column 3 adds nothing to the text.
    EXPECT_EQ(s.RowText(1).substr(0, 8), "\u250C\u4E2DZ ");
    EXPECT_EQ(s.Find("\u4E2DZ"), (CellPos{1, 2}));
    // Find answers in screen columns, not bytes or characters: Z is the third character but sits
    // in column 4, because the wide one fills columns 2 and 3.
    EXPECT_EQ(s.Find("Z"), (CellPos{1, 4}));
    EXPECT_EQ(s.ScreenText().substr(0, 8), "\u250C\u4E2DZ\n");
}

TEST(PtySession, ChildSeesOnlyTheGivenEnvironment) {
    PtySession s;
    // ${HOME-none} gives "none" only when the variable is unset, so a HOME or DISPLAY leaking in
    // from the test's own environment would show, even if empty.
    StartShell(s, "echo \"[$TERM|$FOO|${HOME-none}|${DISPLAY-none}]\"",
               {{"FOO", "bar"}}, {.term = "vt100"});
    EXPECT_TRUE(s.WaitForText("[vt100|bar|none|none]")) << s.Dump();
}

TEST(PtySession, StartReportsAMissingProgram) {
    PtySession s;
    EXPECT_FALSE(s.Start({"no-such-program-here"}));
    EXPECT_NE(s.Error().find("no-such-program-here"), std::string::npos);
    EXPECT_FALSE(s.Start({"/nonexistent/prog"}));
    EXPECT_NE(s.Error().find("/nonexistent/prog"), std::string::npos);
    // The same session must be able to start a program after two failed starts; the bare name also
    // exercises the PATH lookup.
    EXPECT_TRUE(s.Start({"true"})) << s.Error();
    EXPECT_EQ(s.WaitForExit(), 0);
}

TEST(PtySession, ResizeReachesThePtyAndTheScreen) {
    PtySession s;
    StartShell(s, "stty size; read x; stty size", {},
               {.columns = 40, .rows = 10});
    // stty size prints rows before columns, so 40 columns by 10 rows reads "10 40".
    ASSERT_TRUE(s.WaitForText("10 40")) << s.Dump();
    s.Resize(100, 30);
    // The shell is held in read until this key, so the second stty runs only after the resize.
    ASSERT_TRUE(s.SendKey("Enter"));
    ASSERT_TRUE(s.WaitForText("30 100")) << s.Dump();
    // Cell throws outside the screen, so reading the last corner shows that the model grew along
    // with the pty.
    EXPECT_EQ(s.Cell(30, 100).ch, U' ');
}

TEST(PtySession, KeysArriveAtTheChild) {
    PtySession line;
    StartShell(line, "read x; echo got:$x");
    ASSERT_TRUE(line.Send("hello"));
    ASSERT_TRUE(line.SendKey("Enter"));
    EXPECT_TRUE(line.WaitForText("got:hello")) << line.Dump();

    // In application cursor-key mode arrows go out as SS3, like an xterm.
    PtySession raw;
    // Nine bytes are five for F5, one for Backspace and three for Up in application mode. The mode
    // switch is printed ahead of "ready", so it has been taken in before any key is encoded.
    StartShell(raw, "printf '\\033[?1h'; " + EchoInputHex(9));
    ASSERT_TRUE(raw.WaitForText("ready")) << raw.Dump();
    EXPECT_TRUE(raw.Modes().app_cursor_keys);
    for (const char *key : {"F5", "Backspace", "Up"})
        ASSERT_TRUE(raw.SendKey(key));
    EXPECT_TRUE(raw.WaitForText("1b 5b 31 35 7e 7f 1b 4f 41")) << raw.Dump();
}

TEST(PtySession, KeyBytesFollowXterm) {
    struct Case {
        const char *name;
        bool app_cursor;
        std::string bytes;
    };
    // The modifier number is 1 plus 1 for Shift, 2 for Alt and 4 for Ctrl, so Ctrl+F5 carries 5
    // and Alt+Down carries 3. A modified arrow keeps the bracket form even in application mode.
    const Case cases[] = {
        {"F1", false, "\x1bOP"},          {"F4", false, "\x1bOS"},
        {"F5", false, "\x1b[15~"},        {"F10", false, "\x1b[21~"},
        {"F12", false, "\x1b[24~"},       {"Shift+F1", false, "\x1b[1;2P"},
        {"Ctrl+F5", false, "\x1b[15;5~"}, {"Up", false, "\x1b[A"},
        {"Up", true, "\x1bOA"},           {"Left", true, "\x1bOD"},
        {"Alt+Down", true, "\x1b[1;3B"},  {"Home", false, "\x1b[H"},
        {"End", true, "\x1bOF"},          {"PgDn", false, "\x1b[6~"},
        {"Delete", false, "\x1b[3~"},     {"Enter", false, "\r"},
        {"Esc", false, "\x1b"},           {"Tab", false, "\t"},
        {"Shift+Tab", false, "\x1b[Z"},   {"Backspace", false, "\x7f"},
        {"Ctrl+c", false, "\x03"},        {"Alt+x", false, "\x1bx"},
        {"Shift+a", false, "A"},          {"\u00e9", false, "\u00e9"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PtySession::KeyBytes(c.name, c.app_cursor), c.bytes)
            << c.name;
    EXPECT_THROW(PtySession::KeyBytes("NoSuchKey", false),
                 std::invalid_argument);
}

TEST(PtySession, MouseBytesInSgrAndX10Forms) {
    using B = MouseButton;
    using A = MouseAction;
    struct Case {
        B button;
        int col, row;
        A action;
        MouseEncoding encoding;
        std::string bytes;
    };
    // Motion adds 32 to the button. SGR marks a release with a final m and keeps the button, while
    // X10 sends code 3 for any release. X10 then adds 32 to each value: column 5 becomes 37 (%),
    // row 3 becomes 35 (#), and motion without a button is 3 + 32 + 32 = 67 (C).
    const Case cases[] = {
        {B::Left, 5, 3, A::Press, MouseEncoding::Sgr, "\x1b[<0;5;3M"},
        {B::Right, 80, 25, A::Release, MouseEncoding::Sgr, "\x1b[<2;80;25m"},
        {B::Left, 7, 2, A::Motion, MouseEncoding::Sgr, "\x1b[<32;7;2M"},
        {B::WheelUp, 1, 1, A::Press, MouseEncoding::Sgr, "\x1b[<64;1;1M"},
        {B::Left, 5, 3, A::Press, MouseEncoding::X10, "\x1b[M %#"},
        {B::Middle, 5, 3, A::Release, MouseEncoding::X10, "\x1b[M#%#"},
        {B::None, 1, 1, A::Motion, MouseEncoding::X10, "\x1b[MC!!"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PtySession::MouseBytes(c.button, c.col, c.row, c.action,
                                         c.encoding),
                  c.bytes);
}

TEST(PtySession, TracksMouseModeAndSendsMatchingReports) {
    PtySession s;
    // Each of the two reports is nine bytes long, hence 18; the modes are switched off only after
    // both have been read.
    StartShell(s, "printf '\\033[?1002h\\033[?1006h'; " + EchoInputHex(18) +
                      "; printf '\\033[?1002l\\033[?1006l'");
    ASSERT_TRUE(s.WaitForText("ready")) << s.Dump();
    EXPECT_EQ(s.Modes().mouse, 2); // button-event (drag) tracking
    EXPECT_TRUE(s.Modes().sgr_mouse);
    EXPECT_NE(s.UnrestoredModes(), "");

    ASSERT_TRUE(s.SendMouse(MouseButton::Left, 5, 3, MouseAction::Press));
    ASSERT_TRUE(s.SendMouse(MouseButton::Left, 5, 3, MouseAction::Release));
    EXPECT_TRUE(s.WaitForText("1b 5b 3c 30 3b 35 3b 33 4d "
                              "1b 5b 3c 30 3b 35 3b 33 6d"))
        << s.Dump();
    // Waiting for the exit also takes in the child's last output, which holds the sequences that
    // the next two checks depend on.
    EXPECT_EQ(s.WaitForExit(), 0);
    EXPECT_EQ(s.Modes().mouse, 0);
    EXPECT_FALSE(s.Modes().sgr_mouse);
}

TEST(PtySession, DetectsAlternateScreenAndItsRestore) {
    PtySession s;
    StartShell(s, "printf 'MAIN\\033[?1049h\\033[?25l\\033[3;7HALT'; read x; "
                  "printf '\\033[?25h\\033[?1049l'");
    ASSERT_TRUE(s.WaitForText("ALT")) << s.Dump();
    EXPECT_TRUE(s.Modes().alt_screen);
    EXPECT_FALSE(s.Modes().cursor_visible);
    // ALT starts at row 3, column 7 and is three cells wide, which leaves the cursor in column 10.
    EXPECT_EQ(s.Cursor(), (CellPos{3, 10}));
    EXPECT_FALSE(s.Find("MAIN"));
    EXPECT_EQ(s.UnrestoredModes(),
              "alternate screen still on; cursor still hidden");

    ASSERT_TRUE(s.SendKey("Enter"));
    EXPECT_EQ(s.WaitForExit(), 0);
    EXPECT_EQ(s.UnrestoredModes(), "") << s.Dump();
    EXPECT_TRUE(s.Find("MAIN")) << s.Dump();
    EXPECT_FALSE(s.Find("ALT")) << s.Dump();
}

TEST(PtySession, AnswersTerminalQueries) {
    PtySession s;
    // The cursor is put at row 2, column 3 before the position query, so the reply is ESC [ 2 ; 3
    // R, six bytes. It ends without a newline, so head can only get it with -icanon.
    StartShell(s, "stty -icanon -echo min 1; printf '\\033[2;3H\\033[6n'; "
                  "head -c 6 | od -An -tx1");
    EXPECT_TRUE(s.WaitForText("1b 5b 32 3b 33 52")) << s.Dump();
}

TEST(PtySession, CountsBytesAndTimesTheReply) {
    PtySession s;
    // With echo off, the Enter key adds nothing to the output and exactly the five digits are
    // counted. The last read keeps the shell alive during the checks.
    StartShell(s, "stty -echo; printf ready; read x; printf 12345; read x");
    ASSERT_TRUE(s.WaitForText("ready")) << s.Dump();
    ASSERT_TRUE(s.WaitQuiet(50));
    std::size_t before = s.BytesReceived();

    ASSERT_TRUE(s.SendKey("Enter"));
    ASSERT_TRUE(s.WaitForText("12345")) << s.Dump();
    ASSERT_TRUE(s.WaitQuiet(50));
    EXPECT_EQ(s.BytesSinceSend(), 5u);
    EXPECT_EQ(s.BytesReceived(), before + 5);
    ASSERT_TRUE(s.LastSendTime() && s.FirstOutputAfterSend() &&
                s.FirstScreenChangeAfterSend() && s.LastMatchTime());
    EXPECT_LE(*s.LastSendTime(), *s.FirstOutputAfterSend());
    EXPECT_LE(*s.FirstOutputAfterSend(), *s.FirstScreenChangeAfterSend());
    EXPECT_LE(*s.FirstScreenChangeAfterSend(), *s.LastMatchTime());
}

// The waits end at their timeouts while the child runs on, and at the end
// of the child's output whatever their timeout. A wait that missed either
// would last the shell's minute of sleep or its own hour, past the test's
// time limit, and the child would be gone or the test killed.
TEST(PtySession, WaitsEndAtTheirTimeoutOrAtEndOfOutput) {
    PtySession sleeping;
    StartShell(sleeping, "printf 'a'; sleep 60");
    EXPECT_FALSE(sleeping.WaitForText("never", 200));
    EXPECT_FALSE(sleeping.WaitForExit(100));
    EXPECT_TRUE(sleeping.WaitQuiet(50, 1000));
    EXPECT_TRUE(sleeping.Running()) << "the waits outlasted their timeouts";

    PtySession done;
    StartShell(done, "echo finished");
    // The hour is never used up: the wait returns false once the child's output has ended.
    EXPECT_FALSE(done.WaitForText("never", 3600 * 1000));
    EXPECT_TRUE(done.Find("finished")) << done.Dump();
}

TEST(PtySession, ReportsExitStatusAndSignals) {
    PtySession exits;
    StartShell(exits, "exit 3");
    // A timeout gives nullopt, which never equals a number, so this check also fails if the shell
    // does not exit in time.
    EXPECT_EQ(exits.WaitForExit(), 3);
    EXPECT_FALSE(exits.Running());

    PtySession killed;
    StartShell(killed, "sleep 30");
    EXPECT_TRUE(killed.Running());
    killed.Kill(SIGTERM);
    EXPECT_EQ(killed.WaitForExit(), 128 + SIGTERM);
}

TEST(PtySession, DestructorKillsAndReapsTheChild) {
    pid_t pid;
    {
        PtySession s;
        StartShell(s, "sleep 30");
        pid = s.Pid();
        // kill treats zero and negative ids as process groups or everything reachable, so the
        // probe below needs a positive one.
        ASSERT_GT(pid, 0);
    }
    // Reaped, so not even a zombie is left.
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

} // namespace
} // namespace tarvik::e2e
