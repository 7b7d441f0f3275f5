// The terminal front end in a real pseudo-terminal: glyphs, colours, the
// monochrome display, key codes and mouse reports, resizes, and the terminal
// put back on every way out.
#include <gtest/gtest.h>

#include <signal.h>

#include <set>
#include <string>

#include "tests/e2e/pty_session.h"

using tarvik::e2e::MouseAction;
using tarvik::e2e::MouseButton;
using tarvik::e2e::PtyOptions;
using tarvik::e2e::PtySession;

namespace {

const std::string PROGRAM =
    std::string(TARVIK_BIN_DIR) + "/echo_screen_program";

// Starts the echo program and waits for its first screen.
void StartEcho(PtySession &s, PtySession::Env env = {},
               PtyOptions options = {}) {
    ASSERT_TRUE(s.Start({PROGRAM}, env, options)) << s.Error();
    ASSERT_TRUE(s.WaitForText("mouse=", 3000)) << s.Dump();
    // curses sends a frame in several writes: let the rest of it arrive.
    s.WaitQuiet(50);
}

} // namespace

TEST(TerminalFrontend, DrawsCp437AsUnicodeAndSixteenDistinctBackgrounds) {
    PtySession s;
    StartEcho(s);
    EXPECT_EQ(s.Cell(3, 2).ch, U'\u263A');   // glyph 0x01
    EXPECT_EQ(s.Cell(9, 10).ch, U'\u2554');  // glyph 0xC9: row 3 + 6, col 10
    EXPECT_EQ(s.Cell(14, 40).ch, U'\u2554'); // the frame's corner
    EXPECT_EQ(s.Cell(14, 41).ch, U'\u2550');
    std::set<std::tuple<int, int, int>> backgrounds;
    for (int col = 1; col <= 16; col++) {
        auto c = s.Cell(12, col);
        EXPECT_EQ(c.ch, char32_t('A' + col - 1));
        backgrounds.insert({c.bg.r, c.bg.g, c.bg.b});
    }
    EXPECT_EQ(backgrounds.size(), 16u);
    // Brown is the palette's brown, not the theme's yellow.
    EXPECT_EQ(s.Cell(12, 7).bg_index, 130);
    EXPECT_EQ(s.RowText(1).substr(0, 6), "colour");
}

TEST(TerminalFrontend, WithoutColoursTheDisplayIsMonochrome) {
    struct Case {
        const char *name;
        PtySession::Env env;
        std::string term;
    } cases[] = {{"NO_COLOR", {{"NO_COLOR", "1"}}, "xterm-256color"},
                 {"vt100", {}, "vt100"}};
    for (const Case &c : cases) {
        PtySession s;
        PtyOptions options;
        options.term = c.term;
        StartEcho(s, c.env, options);
        EXPECT_EQ(s.RowText(1).substr(0, 4), "mono") << c.name;
        // Light grey on red shows as reverse video, not as a colour.
        auto cell = s.Cell(12, 5);
        EXPECT_TRUE(cell.reverse) << c.name << "\n" << s.Dump();
        EXPECT_TRUE(cell.default_bg) << c.name;
    }
}

TEST(TerminalFrontend, WithoutUtf8TheGlyphsAreNearAscii) {
    PtySession s;
    StartEcho(s, {{"LANG", "C"}, {"LC_ALL", "C"}});
    EXPECT_EQ(s.Cell(14, 40).ch, U'+');
    EXPECT_EQ(s.Cell(14, 41).ch, U'-');
    EXPECT_EQ(s.Cell(15, 40).ch, U'|');
}

TEST(TerminalFrontend, KeysArriveAsTheirCodes) {
    PtySession s;
    StartEcho(s);
    struct Case {
        const char *bytes;
        const char *shown;
    } cases[] = {
        {"\033OP", "key 315"},    {"\033[Z", "key 527"},
        {"\033[1;2P", "key 596"}, {"\033[1;3P", "key 1128"},
        {"\033x", "key 1069"},    {"\033a", "key 1054"},
        {"\004", "key 4"},        {"\033OM", "key 13"},
        {"\177", "key 8"},        {"\010", "key 8"},
        {"\033Ox", "key 328"},    {"\033Om", "key 330"},
        {"\033Ok", "key 334"},    {"\033[A", "key 328"},
    };
    for (const Case &c : cases) {
        s.Send(c.bytes);
        EXPECT_TRUE(s.WaitFor(
            [&](const PtySession &p) {
                return p.RowText(20).rfind(std::string(c.shown) + " ", 0) == 0;
            },
            2000))
            << c.bytes + 1 << "\n"
            << s.Dump();
    }
    // A lone Esc is known after its short delay.
    s.Send("\033");
    EXPECT_TRUE(s.WaitForText("key 27 ", 1000)) << s.Dump();
}

TEST(TerminalFrontend, MouseReportsInBothEncodings) {
    PtySession s;
    StartEcho(s);
    EXPECT_EQ(s.Modes().mouse, 3);
    EXPECT_TRUE(s.Modes().sgr_mouse);
    s.SendMouse(MouseButton::Left, 12, 5, MouseAction::Press,
                tarvik::e2e::MouseEncoding::Sgr);
    EXPECT_TRUE(s.WaitForText("mouse 12 5 1", 2000)) << s.Dump();
    s.SendMouse(MouseButton::Left, 12, 5, MouseAction::Release,
                tarvik::e2e::MouseEncoding::Sgr);
    EXPECT_TRUE(s.WaitForText("mouse 12 5 0", 2000)) << s.Dump();
    // Right is bit 1 and middle bit 2 in the driver's order.
    s.SendMouse(MouseButton::Right, 30, 7, MouseAction::Press,
                tarvik::e2e::MouseEncoding::X10);
    EXPECT_TRUE(s.WaitForText("mouse 30 7 2", 2000)) << s.Dump();
    s.SendMouse(MouseButton::Right, 30, 7, MouseAction::Release,
                tarvik::e2e::MouseEncoding::X10);
    s.SendMouse(MouseButton::Middle, 31, 7, MouseAction::Press,
                tarvik::e2e::MouseEncoding::Sgr);
    EXPECT_TRUE(s.WaitForText("mouse 31 7 4", 2000)) << s.Dump();
}

TEST(TerminalFrontend, WithTheMouseOffEveryScreenIsKeyboardOnly) {
    PtySession s;
    StartEcho(s, {{"TARVIK_MOUSE", "off"}});
    EXPECT_EQ(s.RowText(1).substr(0, 14), "colour mouse=0");
    EXPECT_EQ(s.Modes().mouse, 0);
    s.Send("\033[<0;12;5M");
    s.Send("k");
    EXPECT_TRUE(s.WaitForText("key 107", 2000));
    EXPECT_EQ(s.RowText(21).find("mouse"), std::string::npos);
}

TEST(TerminalFrontend, ASmallTerminalShowsANoticeUntilResized) {
    PtySession s;
    PtyOptions options;
    options.columns = 60;
    options.rows = 20;
    ASSERT_TRUE(s.Start({PROGRAM}, {}, options)) << s.Error();
    EXPECT_TRUE(s.WaitForText("needs 80x25, have 60x20", 3000)) << s.Dump();
    s.Resize(100, 30);
    // Centred in the larger terminal: two columns and two rows of margin.
    EXPECT_TRUE(s.WaitFor(
        [](const PtySession &p) { return p.Cell(16, 50).ch == U'\u2554'; },
        3000))
        << s.Dump();
    EXPECT_FALSE(s.Find("needs 80x25"));
    s.Resize(80, 25);
    EXPECT_TRUE(s.WaitFor(
        [](const PtySession &p) { return p.Cell(14, 40).ch == U'\u2554'; },
        3000))
        << s.Dump();
}

TEST(TerminalFrontend, TheTerminalIsPutBackOnEveryWayOut) {
    struct Case {
        const char *name;
        const char *key; // sent to the program, or nullptr
        int signal;      // sent from outside, or 0
        int status;      // exit code, or 128 + signal
    } cases[] = {
        {"DosExit", "x", 0, 3},
        {"SIGTERM", nullptr, SIGTERM, 1},
        {"SIGHUP", nullptr, SIGHUP, 1},
        {"SIGINT", nullptr, SIGINT, 1},
        {"SIGQUIT", nullptr, SIGQUIT, 128 + SIGQUIT},
        {"crash", "c", 0, 128 + SIGSEGV},
    };
    for (const Case &c : cases) {
        PtySession s;
        StartEcho(s);
        ASSERT_TRUE(s.Modes().alt_screen) << c.name;
        if (c.key) s.Send(c.key);
        if (c.signal) s.Kill(c.signal);
        auto status = s.WaitForExit(3000);
        ASSERT_TRUE(status.has_value()) << c.name;
        EXPECT_EQ(*status, c.status) << c.name;
        EXPECT_EQ(s.UnrestoredModes(), "") << c.name;
    }
}
