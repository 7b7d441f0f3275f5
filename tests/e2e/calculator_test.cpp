// The calculator end to end: tarvik in a pseudo-terminal on a drive C made
// by tvinstall, F4 over the main menu, a calculation typed in, the screen
// put back by Esc, the tape again at the next F4 and in tvcalc.tmp, the
// open calculator asleep in poll while it waits, and the tape kept when a
// signal ends the program.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/idle_watch.h"
#include "tests/e2e/installed_drive.h"
#include "tests/e2e/pty_session.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;
using tarvik::e2e::PtySession;

namespace {

const std::string BIN_DIR = TARVIK_BIN_DIR;
const char STATUS_LINE[] = "<F1>Help";  // only the main menu shows it
const char EXIT_KEY[] = " ESC (exit) "; // the calculator's bottom edge
constexpr int MENU_MS = 6000;

std::string Trim(const std::string &text) {
    size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos) return "";
    return text.substr(start, text.find_last_not_of(' ') - start + 1);
}

// The text of count cells from (row, column), each beyond ASCII as "?".
std::string Cells(const PtySession &s, int row, int column, int count) {
    std::string text;
    for (int c = column; c < column + count; c++) {
        char32_t ch = s.Cell(row, c).ch;
        text += ch < 0x80 ? char(ch) : '?';
    }
    return text;
}

// The calculator's display, row 18 columns 44-58, and a tape row from
// column 44 to the box's inner edge.
std::string Display(const PtySession &s) {
    return Trim(Cells(s, 18, 44, 15));
}
std::string TapeRow(const PtySession &s, int row) {
    return Trim(Cells(s, row, 44, 22));
}

// 12 * 3 + 6, left to right.
bool ShowsTape(const PtySession &s) {
    return TapeRow(s, 13) == "12.00 *" && TapeRow(s, 14) == "3.00 +" &&
           TapeRow(s, 15) == "6.00" && TapeRow(s, 16) == "42.00 =";
}

// Every cell but the running clock (row 1, columns 67-74).
struct Cell {
    char32_t ch;
    tarvik::e2e::Rgb fg, bg;
    bool operator==(const Cell &) const = default;
};
std::vector<Cell> ScreenWithoutClock(const PtySession &s) {
    std::vector<Cell> cells;
    for (int row = 1; row <= 25; row++)
        for (int column = 1; column <= 80; column++) {
            if (row == 1 && column >= 67 && column <= 74) continue;
            auto c = s.Cell(row, column);
            cells.push_back({c.ch, c.fg, c.bg});
        }
    return cells;
}

class CalculatorEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(installed.Make("tarvik-calc-e2e"));
        drive = installed.Drive();
        folder = installed.Folder();
    }

    void StartTarvik(PtySession &s) {
        PtySession::Options options;
        options.cwd = folder.string();
        ASSERT_TRUE(s.Start({BIN_DIR + "/tarvik"},
                            {{"TARVIK_DRIVE_C", drive.string()}}, options))
            << s.Error();
        ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();
        ASSERT_TRUE(s.WaitQuiet(300)) << s.Dump();
    }

    // Sends one key and waits until the screen shows what it did: a new
    // number drops the keys typed ahead of it, so keys sent faster than the
    // screen follows would be lost.
    static bool Press(PtySession &s, const char *key,
                      const std::function<bool(const PtySession &)> &done) {
        return s.SendKey(key) && s.WaitFor(done, 3000);
    }

    tarvik::e2e::InstalledDrive installed;
    fs::path drive, folder;
};

} // namespace

TEST_F(CalculatorEndToEnd, F4CalculatesAndEscPutsTheMenuBack) {
    PtySession s;
    StartTarvik(s);
    const std::vector<Cell> menu = ScreenWithoutClock(s);
    auto open = [](const PtySession &p) { return bool(p.Find(EXIT_KEY)); };
    auto closed = [](const PtySession &p) { return !p.Find(EXIT_KEY); };
    auto display = [](const char *text) {
        return [text](const PtySession &p) { return Display(p) == text; };
    };

    ASSERT_TRUE(Press(s, "F4", open)) << s.Dump();
    EXPECT_EQ(s.Find(EXIT_KEY)->row, 21);
    const struct {
        const char *key;
        std::function<bool(const PtySession &)> done;
    } typing[] = {
        {"1", display("1.00")},
        {"2", display("12.00")},
        {"*",
         [](const PtySession &p) {
             return TapeRow(p, 16) == "12.00 *" && Display(p).empty();
         }},
        {"3", display("3.00")},
        {"+", display("36.00")},
        {"6", display("6.00")},
        {"Enter", display("42.00")},
    };
    for (const auto &step : typing)
        ASSERT_TRUE(Press(s, step.key, step.done))
            << "after " << step.key << "\n"
            << s.Dump();
    EXPECT_TRUE(ShowsTape(s)) << s.Dump();

    // Esc: the main screen exactly as it was, the clock going on.
    ASSERT_TRUE(Press(s, "Esc", closed)) << s.Dump();
    ASSERT_TRUE(s.WaitQuiet(200));
    EXPECT_TRUE(ScreenWithoutClock(s) == menu) << s.Dump();

    // The tape is back at the next opening.
    ASSERT_TRUE(Press(s, "F4", open)) << s.Dump();
    EXPECT_TRUE(ShowsTape(s)) << s.Dump();
    EXPECT_EQ(Display(s), "");

    // Waiting for a key, it sleeps in poll between whole seconds.
    ASSERT_TRUE(s.WaitQuiet(300));
    EXPECT_TRUE(tarvik::e2e::IdlesInPoll(tarvik::e2e::WatchIdle(s, 3)));

    ASSERT_TRUE(Press(s, "Esc", closed)) << s.Dump();
    s.SendKey("F3");
    auto status = s.WaitForExit(3000);
    ASSERT_TRUE(status.has_value()) << s.Dump();
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(s.UnrestoredModes(), "");

    std::string tape = tarvik::test::Slurp(folder / "tvcalc.tmp");
    EXPECT_EQ(tape, "          12.00 *  \r\n"
                    "           3.00 +  \r\n"
                    "           6.00    \r\n"
                    "          42.00 =\r\n");
}

// Closing the terminal window (SIGHUP) or SIGTERM with the calculator open:
// the tape is written as Esc writes it, and the program ends as it does
// outside the calculator, with exit code 1 and the terminal put back.
TEST_F(CalculatorEndToEnd, ASignalWithTheCalculatorOpenKeepsTheTape) {
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        fs::remove(folder / "tvcalc.tmp");
        PtySession s;
        StartTarvik(s);
        ASSERT_TRUE(Press(s, "F4", [](const PtySession &p) {
            return bool(p.Find(EXIT_KEY));
        })) << s.Dump();
        for (const char *key : {"7", "+", "5", "Enter", "2"})
            ASSERT_TRUE(s.SendKey(key));
        ASSERT_TRUE(s.WaitFor(
            [](const PtySession &p) { return Display(p) == "2.00"; }, 3000))
            << s.Dump();
        s.Kill(sig);
        auto status = s.WaitForExit(3000);
        ASSERT_TRUE(status.has_value()) << s.Dump();
        EXPECT_EQ(*status, 1);
        EXPECT_EQ(s.UnrestoredModes(), "");
        // The number being typed was not on the tape, and is not saved.
        EXPECT_EQ(tarvik::test::Slurp(folder / "tvcalc.tmp"),
                  "           7.00 +  \r\n"
                  "           5.00    \r\n"
                  "          12.00 =\r\n");
    }
}
