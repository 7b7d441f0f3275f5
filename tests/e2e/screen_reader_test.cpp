// For screen readers and braille displays, which follow the terminal's
// cursor: with the keyboard alone, the hidden cursor stands on the
// highlight of every screen and stays there while the clock is redrawn;
// TARVIK_CLOCK=off keeps the date and time still until the screen changes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/e2e/idle_watch.h"
#include "tests/e2e/installed_drive.h"
#include "tests/e2e/pty_session.h"

using tarvik::e2e::CellPos;
using tarvik::e2e::PtyOptions;
using tarvik::e2e::PtySession;

namespace {

const std::string BIN = TARVIK_BIN_DIR;
const char STATUS_LINE[] = "<F1>Help"; // the main screen's row 25
constexpr int MENU_MS = 8000; // a day that changes meanwhile brings the
                              // title screen back for a few seconds
constexpr int STEP_MS = 3000;

class ScreenReader : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(installed.Make("tvreader")); }

    // tarvik with the mouse off, as a keyboard user's terminal has it.
    void Start(PtySession &s, PtySession::Env extra = {}) {
        PtySession::Env env = {{"TARVIK_DRIVE_C", installed.Drive().string()},
                               {"TARVIK_MOUSE", "off"}};
        env.insert(env.end(), extra.begin(), extra.end());
        PtyOptions options;
        options.cwd = installed.Folder().string();
        ASSERT_TRUE(s.Start({BIN + "/tarvik"}, env, options)) << s.Error();
        ASSERT_TRUE(s.WaitForText(STATUS_LINE, MENU_MS)) << s.Dump();
        s.WaitQuiet(100, STEP_MS);
    }

    tarvik::e2e::InstalledDrive installed;
};

// The running clock: row 1, columns 67 to 74.
std::string Clock(const PtySession &s) {
    return s.RowText(1).substr(66, 8);
}

std::string Where(const CellPos &p) {
    return std::to_string(p.row) + "," + std::to_string(p.col);
}

// Each screen, reached from the one before by keys, with its highlight:
// the first letter of the item's alias, of a pop-up entry.
TEST_F(ScreenReader, TheHiddenCursorStandsOnTheHighlightThroughClockTicks) {
    PtySession s;
    ASSERT_NO_FATAL_FAILURE(Start(s));
    const struct {
        const char *name;
        std::vector<const char *> keys;
        const char *shows;
        CellPos highlight;
    } steps[] = {
        {"main menu", {}, STATUS_LINE, {13, 34}},
        {"main menu after Down", {"Down"}, STATUS_LINE, {14, 34}},
        {"setup menu", {"F2"}, " Menu Items ", {3, 3}},
        {"setup menu after Down", {"Down"}, " Menu Items ", {4, 3}},
        {"item picker", {"i"}, "Select Item to Edit", {14, 34}},
        {"item picker after Down", {"Down"}, "Select Item to Edit", {15, 34}},
        {"help menu", {"Esc", "F1"}, " Program Use ", {11, 25}},
        {"help menu after Down", {"Down"}, " Program Use ", {12, 25}},
        {"back at the main menu", {"Esc"}, STATUS_LINE, {15, 34}},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        for (const char *key : step.keys) {
            ASSERT_TRUE(s.SendKey(key)) << key;
            s.WaitQuiet(50, STEP_MS);
        }
        ASSERT_TRUE(s.WaitForText(step.shows, STEP_MS)) << s.Dump();
        EXPECT_FALSE(s.Modes().cursor_visible);
        // Through a redraw of the clock on the main menu, and a whole
        // second elsewhere (the clock runs on the main menu only), the
        // cursor is found on the highlight after every read of the
        // terminal.
        std::string away;
        std::string clock = Clock(s);
        bool main_menu = std::string(step.shows) == STATUS_LINE;
        auto end = PtySession::Clock::now() +
                   std::chrono::milliseconds(main_menu ? STEP_MS : 1100);
        while (PtySession::Clock::now() < end) {
            s.Pump(50);
            if (s.Cursor() != step.highlight && away.empty())
                away = Where(s.Cursor());
            if (main_menu && Clock(s) != clock) break;
        }
        EXPECT_EQ(away, "") << "the cursor stood elsewhere\n" << s.Dump();
        if (main_menu) {
            EXPECT_NE(Clock(s), clock) << "no tick\n" << s.Dump();
        }
        EXPECT_EQ(Where(s.Cursor()), Where(step.highlight)) << s.Dump();
    }
}

// TARVIK_CLOCK=off: the date and time stay as the screen drew them, nothing
// is written to the terminal while nobody types, and the next change of the
// screen draws them again.
TEST_F(ScreenReader, AStillClockIsDrawnOnlyWithAChangeOfTheScreen) {
    PtySession s;
    ASSERT_NO_FATAL_FAILURE(Start(s, {{"TARVIK_CLOCK", "off"}}));
    std::string clock = Clock(s);
    size_t bytes = s.BytesReceived();
    tarvik::e2e::IdleReport idle = tarvik::e2e::WatchIdle(s, 2.5);
    EXPECT_EQ(s.BytesReceived(), bytes) << s.Dump();
    EXPECT_EQ(Clock(s), clock);
    ASSERT_TRUE(idle.readable);
    // Asleep in poll all the while, not once a second.
    EXPECT_TRUE(tarvik::e2e::IdlesInPoll(idle));
    EXPECT_LE(idle.wakeups, 1u);
    ASSERT_TRUE(s.SendKey("Down"));
    EXPECT_TRUE(s.WaitFor(
        [&](const PtySession &t) { return Clock(t) != clock; }, STEP_MS))
        << s.Dump();
    EXPECT_EQ(Where(s.Cursor()), Where({14, 34})) << s.Dump();
}

} // namespace
