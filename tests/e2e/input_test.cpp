// Keys and the mouse end to end, as a terminal delivers them: a paste into
// a field and into the menu, a burst longer than the keyboard buffer, Esc
// with mouse motion right behind it, a pointer that only moves, clicks in
// the margin of a terminal larger than the picture, the strings a terminal
// sends in reply to queries (in pieces, in 8-bit form, with an Esc pressed
// into one), and a sequence whose rest waits while the program is stopped.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/installed_drive.h"
#include "tests/e2e/pty_session.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;
using tarvik::e2e::MouseAction;
using tarvik::e2e::MouseButton;
using tarvik::e2e::PtyOptions;
using tarvik::e2e::PtySession;
using tarvik::test::Slurp;

namespace {

const std::string TARVIK = std::string(TARVIK_BIN_DIR) + "/tarvik";
const char STATUS_LINE[] = "<F1>Help";    // only the main menu shows it
const char HELP_MENU[] = " Program Use "; // an entry of the help menu
const char VIEWER[] = "<CANCEL>";         // the help viewer's button row
constexpr int MENU_MS = 6000;
constexpr int STEP_MS = 3000;
// Long enough for anything a stray report started to show on the screen.
constexpr int SETTLE_MS = 400;

// Every cell, characters and colours, but the running clock (row 1,
// columns 67-74).
std::string Picture(const PtySession &s) {
    std::ostringstream out;
    for (int row = 1; row <= 25; row++)
        for (int column = 1; column <= 80; column++) {
            if (row == 1 && column >= 67 && column <= 74) continue;
            auto cell = s.Cell(row, column);
            for (char32_t c : cell.chars.empty() ? U" " : cell.chars)
                out << uint32_t(c) << ',';
            out << cell.fg_index << '/' << cell.bg_index << ';';
        }
    return out.str();
}

// 200 characters the Command String field takes, none the same as its
// neighbours.
std::string TwoHundredCharacters() {
    std::string text;
    for (int i = 0; text.size() < 200; i++)
        text += char('a' + i % 26);
    return text;
}

class InputEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(installed.Make("tvinput")); }

    // Starts tarvik on the drive and waits for the main menu.
    void Start(PtySession &s, const PtyOptions &options = {}) {
        ASSERT_TRUE(s.Start({TARVIK},
                            {{"TARVIK_DRIVE_C", installed.Drive().string()},
                             {"HOME", installed.Root().string()}},
                            options))
            << s.Error();
        ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();
    }
    // Sends a key and waits for the screen to take it.
    void Key(PtySession &s, const char *name) {
        ASSERT_TRUE(s.SendKey(name)) << name;
        s.WaitQuiet(30, 1000);
    }
    // The main menu is on the screen and tarvik still runs: nothing was
    // launched and nothing left it.
    ::testing::AssertionResult StillInTheMenu(PtySession &s) {
        s.WaitQuiet(SETTLE_MS, STEP_MS);
        if (!s.Running())
            return ::testing::AssertionFailure() << "tarvik ended\n"
                                                 << s.Dump();
        if (!s.Find(STATUS_LINE) || s.Find(HELP_MENU))
            return ::testing::AssertionFailure() << "not the main menu\n"
                                                 << s.Dump();
        return ::testing::AssertionSuccess();
    }

    tarvik::e2e::InstalledDrive installed;
};

TEST_F(InputEndToEnd, APasteGoesIntoAFieldUpToItsLimitAndStartsNothingElse) {
    PtySession s;
    Start(s);
    ASSERT_TRUE(s.Modes().bracketed_paste);
    // In the main menu a pasted group letter, digit and line end start
    // nothing.
    ASSERT_TRUE(s.Send("\x1b[200~b0\r\x1b[201~"));
    ASSERT_TRUE(StillInTheMenu(s));

    Key(s, "F2");
    ASSERT_TRUE(s.WaitForText("Menu Items")) << s.Dump();
    Key(s, "i");
    ASSERT_TRUE(s.WaitForText("Select Item to Edit")) << s.Dump();
    Key(s, "a");
    Key(s, "3");
    ASSERT_TRUE(s.WaitForText("Command String:")) << s.Dump();
    Key(s, "Enter");
    Key(s, "Enter");
    Key(s, "Ctrl+D");
    const std::string text = TwoHundredCharacters();
    ASSERT_TRUE(s.Send("\x1b[200~" + text + "\x1b[201~"));
    ASSERT_TRUE(s.WaitForText(text.substr(0, 79))) << s.Dump();
    Key(s, "F2");
    ASSERT_TRUE(s.WaitForText("Menu Items")) << s.Dump();
    Key(s, "q");
    ASSERT_TRUE(s.WaitForText(STATUS_LINE)) << s.Dump();
    Key(s, "F3");
    auto status = s.WaitForExit(STEP_MS);
    ASSERT_TRUE(status.has_value()) << s.Dump();
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(s.UnrestoredModes(), "");

    const std::string data = Slurp(installed.Folder() / "tvdata.dat");
    EXPECT_NE(data.find("\r\n" + text.substr(0, 79) + "\r\n"),
              std::string::npos);
}

TEST_F(InputEndToEnd, ABurstLongerThanTheKeyboardBufferLosesNothing) {
    PtySession s;
    Start(s);
    Key(s, "F4");
    ASSERT_TRUE(s.WaitForText(" ESC (exit) ")) << s.Dump();
    // 21 keys in one write.
    ASSERT_TRUE(s.Send("1+2+3+4+5+6+7+8+9+10\r"));
    // The display, row 18, shows the total.
    EXPECT_TRUE(s.WaitFor(
        [](const PtySession &p) {
            return p.RowText(18).find(" 55.00 ") != std::string::npos;
        },
        STEP_MS))
        << s.Dump();
}

// Under any-motion tracking the mouse can report right behind an Esc.
TEST_F(InputEndToEnd, EscWithTheMouseMovingRightAfterItCountsAsEsc) {
    PtySession s;
    Start(s);
    Key(s, "F1");
    ASSERT_TRUE(s.WaitForText(HELP_MENU)) << s.Dump();
    Key(s, "p");
    ASSERT_TRUE(s.WaitForText(VIEWER)) << s.Dump();
    ASSERT_EQ(s.Modes().mouse, 3) << "any-motion tracking";
    ASSERT_TRUE(s.Send("\x1b"));
    ASSERT_TRUE(s.SendMouse(MouseButton::None, 30, 10, MouseAction::Motion));
    EXPECT_TRUE(s.WaitFor(
        [](const PtySession &p) {
            return !p.Find(VIEWER) && p.Find(HELP_MENU);
        },
        STEP_MS))
        << s.Dump();
}

// Only a press and a release on a target make a click: a pointer that
// moves with no button down launches nothing and leaves nothing, whatever
// was pressed and released before.
TEST_F(InputEndToEnd, APointerThatOnlyMovesStartsNothing) {
    PtySession s;
    Start(s);
    struct Gesture {
        int press_col, press_row;     // the press, on a target
        int release_col, release_row; // the release, off every target
    } gestures[] = {{40, 15, 40, 5}, {8, 25, 8, 7}};
    for (const Gesture &g : gestures) {
        s.SendMouse(MouseButton::Left, g.press_col, g.press_row,
                    MouseAction::Press);
        s.SendMouse(MouseButton::Left, g.release_col, g.release_row,
                    MouseAction::Motion);
        s.SendMouse(MouseButton::Left, g.release_col, g.release_row,
                    MouseAction::Release);
        // Over an item row, then over the Exit label, with no button down.
        s.SendMouse(MouseButton::None, 40, 18, MouseAction::Motion);
        s.SendMouse(MouseButton::None, 44, 25, MouseAction::Motion);
        EXPECT_TRUE(StillInTheMenu(s))
            << "pressed at " << g.press_col << "," << g.press_row;
    }
}

// In a terminal larger than 80 x 25 the picture is centred; a click in the
// margin below it is on no target, not on the status line's edge.
TEST_F(InputEndToEnd, ClicksOutsideThePictureDoNothing) {
    PtySession s;
    PtyOptions tall;
    tall.rows = 31; // the picture on terminal rows 4-28
    Start(s, tall);
    auto help = s.Find("<F1>Help");
    ASSERT_TRUE(help.has_value());
    ASSERT_EQ(help->row, 28) << s.Dump();
    for (int row : {29, 31}) {
        s.SendMouse(MouseButton::Left, 8, row, MouseAction::Press);
        s.SendMouse(MouseButton::Left, 8, row, MouseAction::Release);
        EXPECT_TRUE(StillInTheMenu(s)) << "row " << row;
    }
    // The label itself still answers.
    s.SendMouse(MouseButton::Left, 8, 28, MouseAction::Press);
    s.SendMouse(MouseButton::Left, 8, 28, MouseAction::Release);
    EXPECT_TRUE(s.WaitForText(HELP_MENU, STEP_MS)) << s.Dump();
}

// Replies to queries (this program's, or late ones to a query another
// program made) are strings the terminal sends, not keys: their digits start
// nothing, whether they come whole, byte by byte or in pieces with pauses
// between, and the screen stays as it was.
TEST_F(InputEndToEnd, TerminalStringsStartNothingAndChangeNothing) {
    PtySession s;
    Start(s);
    s.WaitQuiet(SETTLE_MS, STEP_MS);
    const std::string before = Picture(s);
    const std::string replies[] = {
        "\x1b]11;rgb:0000/0000/0000\x1b\\",
        "\x1b]0;title 1\a",
        "\x1bP1$r0m\x1b\\",
        "\x1b_Gi=31;OK\x1b\\",
    };
    for (const std::string &reply : replies)
        ASSERT_TRUE(s.Send(reply));
    for (const std::string &reply : replies)
        for (char c : reply)
            ASSERT_TRUE(s.Send(std::string(1, c)));
    // Cut after the opening, and before the terminator, with a pause that
    // is longer than the Esc delay.
    for (const std::string &reply : replies) {
        ASSERT_TRUE(s.Send(reply.substr(0, 2)));
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        ASSERT_TRUE(s.Send(reply.substr(2, reply.size() - 3)));
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        ASSERT_TRUE(s.Send(reply.substr(reply.size() - 1)));
    }
    ASSERT_TRUE(StillInTheMenu(s));
    EXPECT_TRUE(Picture(s) == before) << s.Dump();
    EXPECT_FALSE(fs::exists(installed.Folder() / "z.bat"));
    // Keys still work after them.
    Key(s, "F1");
    EXPECT_TRUE(s.WaitForText(HELP_MENU, STEP_MS)) << s.Dump();
}

// What a terminal sends that is not a key, cut by pauses longer than the
// sequence timeout or in 8-bit form, starts nothing and leaves the screen
// as it was: a cursor-position report for row 1 (what a command that asked
// where the cursor is gets, late, after its cls), a DCS cut after its
// opening, 8-bit replies and keys, and a mouse report whose tail comes late.
TEST_F(InputEndToEnd, RepliesInPiecesOrIn8BitFormStartNothing) {
    PtySession s;
    Start(s);
    s.WaitQuiet(SETTLE_MS, STEP_MS);
    const std::string before = Picture(s);
    const auto pause = std::chrono::milliseconds(300);
    for (const char *report : {"\x1b[1;1R", "\x1b[1;9R", "\x1b[1;17R"})
        ASSERT_TRUE(s.Send(report));
    const std::vector<std::vector<std::string>> pieces = {
        {"\x1bP", "1$r0m\x1b\\"},
        {"\x9d"
         "11;rgb:0000/0000/0000\x9c",
         "\xc2\x9d"
         "0;title 2\xc2\x9c"},
        {"\x1b[<0;", "40;18M"},
        {"\x1b[", "3~"},
    };
    for (const auto &reply : pieces)
        for (const std::string &piece : reply) {
            ASSERT_TRUE(s.Send(piece));
            std::this_thread::sleep_for(pause);
        }
    ASSERT_TRUE(StillInTheMenu(s));
    EXPECT_TRUE(Picture(s) == before) << s.Dump();
    EXPECT_FALSE(fs::exists(installed.Folder() / "z.bat"));
    // F1 in 8-bit form.
    ASSERT_TRUE(s.Send("\x8fP"));
    EXPECT_TRUE(s.WaitForText(HELP_MENU, STEP_MS)) << s.Dump();
}

// An Esc pressed while a string is open (one whose end was lost) is the Esc
// key: it closes the pop-up menu.
TEST_F(InputEndToEnd, AnEscWhileAStringIsOpenClosesThePopUp) {
    PtySession s;
    Start(s);
    Key(s, "F2");
    ASSERT_TRUE(s.WaitForText("Quit", STEP_MS)) << s.Dump();
    ASSERT_TRUE(s.Send("\x1b]0;abc"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(s.Send("\x1b"));
    EXPECT_TRUE(
        s.WaitFor([](const PtySession &p) { return !p.Find("Quit"); }, STEP_MS))
        << s.Dump();
    EXPECT_TRUE(StillInTheMenu(s));
}

// Held up after the first bytes of a sequence (stopped here; a busy machine
// or a slow link does the same), the program finds the rest waiting when it
// runs again: it takes the sequence's key, not Esc and stray characters. In
// the calculator Down is the keypad's 2.
TEST_F(InputEndToEnd, ASequenceWhoseRestWaitedWhileStoppedGivesItsKey) {
    PtySession s;
    Start(s);
    auto display = [](const PtySession &p, const char *figures) {
        return p.RowText(18).find(figures) != std::string::npos;
    };
    // The stop must come before the sequence's 150 ms are up; on a machine
    // too loaded to stop the program that soon the attempt proves nothing,
    // and is made again.
    constexpr auto SOON = std::chrono::milliseconds(100);
    for (int attempt = 0; attempt < 5; attempt++) {
        Key(s, "F4");
        ASSERT_TRUE(s.WaitForText(" ESC (exit) ")) << s.Dump();
        auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(s.Send("1\x1b["));
        ASSERT_TRUE(s.WaitFor(
            [&](const PtySession &p) { return display(p, " 1.00 "); }, STEP_MS))
            << s.Dump();
        kill(s.Pid(), SIGSTOP);
        bool soon = std::chrono::steady_clock::now() - sent < SOON;
        ASSERT_TRUE(s.Send("B"));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(s.Pid(), SIGCONT);
        s.WaitQuiet(SETTLE_MS, STEP_MS);
        ASSERT_TRUE(s.Running()) << s.Dump();
        if (soon) {
            EXPECT_TRUE(s.Find(" ESC (exit) ")) << s.Dump();
            EXPECT_TRUE(display(s, " 12.00 ")) << s.Dump();
            return;
        }
        Key(s, "Esc");
        ASSERT_TRUE(s.WaitForText(STATUS_LINE)) << s.Dump();
    }
    FAIL() << "the program was never stopped within 100 ms of a send";
}

} // namespace
