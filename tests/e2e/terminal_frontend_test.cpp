// The terminal front end in a real pseudo-terminal: glyphs, colours, the
// monochrome display, key codes and mouse reports, resizes, and the terminal
// put back on every way out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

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

// A monochrome display, whichever way it is asked for, sends no colour at
// all: every cell is in the terminal's own colours.
TEST(TerminalFrontend, WithoutColoursTheDisplayIsMonochrome) {
    struct Case {
        const char *name;
        PtySession::Env env;
        std::string term;
    } cases[] = {
        {"NO_COLOR", {{"NO_COLOR", "1"}}, "xterm-256color"},
        {"vt100", {}, "vt100"},
        {"TARVIK_DISPLAY=mono", {{"TARVIK_DISPLAY", "mono"}}, "xterm-256color"},
        {"TARVIK_DISPLAY=MONO", {{"TARVIK_DISPLAY", "MONO"}}, "xterm-256color"},
        {"TARVIK_COLORS=Mono", {{"TARVIK_COLORS", "Mono"}}, "xterm-256color"},
        {"TARVIK_DISPLAY=hercules",
         {{"TARVIK_DISPLAY", "hercules"}, {"TARVIK_COLORS", "256"}},
         "xterm-256color"},
    };
    for (const Case &c : cases) {
        PtySession s;
        PtyOptions options;
        options.term = c.term;
        StartEcho(s, c.env, options);
        EXPECT_EQ(s.RowText(1).substr(0, 4), "mono") << c.name;
        // Light grey on red shows as reverse video, not as a colour.
        auto cell = s.Cell(12, 5);
        EXPECT_TRUE(cell.reverse) << c.name << "\n" << s.Dump();
        int coloured = 0;
        for (int row = 1; row <= s.Rows(); row++)
            for (int col = 1; col <= s.Columns(); col++) {
                auto c = s.Cell(row, col);
                coloured += !c.default_fg || !c.default_bg;
            }
        EXPECT_EQ(coloured, 0) << c.name << "\n" << s.Dump();
    }
}

// Blanks of light grey on black and the margins of a larger terminal are
// drawn in those colours, not left to the terminal's default (dark on white
// in a light theme), before and after a resize; on terminals that clear in
// the current colours (xterm) and on those that clear to their default
// (tmux).
TEST(TerminalFrontend, BlanksAndMarginsAreLightGreyOnBlack) {
    const struct {
        const char *term;
        int grey, black; // palette indices
    } terms[] = {{"xterm-256color", 248, 16},
                 {"tmux-256color", 248, 16},
                 {"xterm", 7, 0},
                 {"linux", 7, 0}};
    for (const auto &t : terms) {
        SCOPED_TRACE(t.term);
        PtySession s;
        PtyOptions options;
        options.columns = 90;
        options.rows = 27;
        options.term = t.term;
        StartEcho(s, {}, options);
        auto grey_on_black = [&t](const PtySession &p, int row, int col) {
            auto c = p.Cell(row, col);
            return c.fg_index == t.grey && c.bg_index == t.black &&
                   !c.default_fg && !c.default_bg;
        };
        // The picture starts at row 2, column 6.
        const struct {
            int row, col;
        } cells[] = {{1, 1}, {27, 90}, {14, 3}, {14, 88}, {4, 6}, {2, 80}};
        for (const auto &cell : cells)
            EXPECT_TRUE(grey_on_black(s, cell.row, cell.col))
                << cell.row << "," << cell.col << "\n"
                << s.Dump();
        s.Resize(100, 30);
        ASSERT_TRUE(s.WaitFor(
            [](const PtySession &p) { return p.Cell(16, 50).ch == U'\u2554'; },
            3000))
            << s.Dump();
        s.WaitQuiet(50);
        // Now the picture takes rows 3-27 and columns 11-90.
        for (int row = 1; row <= 30; row++)
            for (int col : {1, 10, 91, 100})
                EXPECT_TRUE(grey_on_black(s, row, col)) << row << "," << col;
        EXPECT_TRUE(grey_on_black(s, 5, 11)); // a blank of the picture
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

// A command may leave the terminal sending 8-bit controls: the start asks
// for 7-bit ones again (but on the Linux console, which has no such mode
// and would print the request), and 8-bit keys work all the same.
TEST(TerminalFrontend, TheStartAsksForSevenBitControls) {
    PtySession s;
    StartEcho(s);
    EXPECT_TRUE(s.WaitForOutput("\033 F", 1000));
    struct Case {
        const char *bytes;
        const char *shown;
    } cases[] = {{"\x8fS", "key 318"},
                 {"\xc2\x9b"
                  "5~",
                  "key 329"}};
    for (const Case &c : cases) {
        s.Send(c.bytes);
        EXPECT_TRUE(s.WaitFor(
            [&](const PtySession &p) {
                return p.RowText(20).rfind(std::string(c.shown) + " ", 0) == 0;
            },
            2000))
            << c.shown << "\n"
            << s.Dump();
    }
    PtySession console;
    PtyOptions options;
    options.term = "linux";
    StartEcho(console, {}, options);
    EXPECT_FALSE(console.WaitForOutput("\033 F", 200));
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
    EXPECT_TRUE(s.WaitForText("needs 80x22, have 60x20", 3000)) << s.Dump();
    s.Resize(100, 30);
    // Centred in the larger terminal: two columns and two rows of margin.
    EXPECT_TRUE(s.WaitFor(
        [](const PtySession &p) { return p.Cell(16, 50).ch == U'\u2554'; },
        3000))
        << s.Dump();
    EXPECT_FALSE(s.Find("needs 80x22"));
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
        // A screen of the user's, down to its last row, to come back to.
        ASSERT_TRUE(s.Start(
            {"/bin/sh", "-c", "seq 1 24; printf 25; exec \"$0\"", PROGRAM}))
            << s.Error();
        ASSERT_TRUE(s.WaitForText("mouse=", 3000)) << s.Dump();
        s.WaitQuiet(50);
        ASSERT_TRUE(s.Modes().alt_screen) << c.name;
        if (c.key) s.Send(c.key);
        if (c.signal) s.Kill(c.signal);
        auto status = s.WaitForExit(3000);
        ASSERT_TRUE(status.has_value()) << c.name;
        EXPECT_EQ(*status, c.status) << c.name;
        EXPECT_EQ(s.UnrestoredModes(), "") << c.name;
        EXPECT_EQ(s.RowText(1).substr(0, 2), "1 ") << c.name << "\n"
                                                   << s.Dump();
        EXPECT_EQ(s.RowText(25).substr(0, 3), "25 ") << c.name << "\n"
                                                     << s.Dump();
    }
}

// A terminal type that terminfo does not know, or one that cannot place the
// cursor, is refused with the same message, before anything is drawn.
TEST(TerminalFrontend, ATerminalThatCannotPlaceTheCursorIsRefused) {
    for (const char *term : {"dumb", "no-such-terminal"}) {
        PtySession s;
        PtyOptions options;
        options.term = term;
        ASSERT_TRUE(s.Start({PROGRAM}, {}, options)) << s.Error();
        auto status = s.WaitForExit(3000);
        ASSERT_TRUE(status.has_value()) << term;
        EXPECT_EQ(*status, 1) << term;
        std::string shown = s.ScreenText();
        EXPECT_NE(shown.find(std::string("The terminal type \"") + term +
                             "\" is unknown here or cannot place the cursor"),
                  std::string::npos)
            << term << "\n"
            << s.Dump();
        EXPECT_EQ(shown.find("mouse="), std::string::npos) << term;
    }
}

// Settings the program does not understand are named, with what each
// takes, in one line on the error output once the terminal is back; the
// defaults stand in for them meanwhile.
TEST(TerminalFrontend, UnknownSettingsAreNamedInOneWarningAfterwards) {
    struct Case {
        PtySession::Env env;
        std::vector<std::string> named;
    } cases[] = {
        {{{"TARVIK_COLORS", "12"},
          {"TARVIK_DISPLAY", "vga2"},
          {"TARVIK_MOUSE", "maybe"},
          {"ESCDELAY", "0"}},
         {"TARVIK_COLORS=\"12\" (it takes mono, 8, 16 or 256)",
          "TARVIK_DISPLAY=\"vga2\" (it takes vga, ega, cga, mcga, mono or "
          "hercules)",
          "TARVIK_MOUSE=\"maybe\" (it takes on or off)",
          "ESCDELAY=\"0\" (it takes milliseconds from 1 to 4999)"}},
        {{{"ESCDELAY", "5000"}}, {"ESCDELAY=\"5000\""}},
        {{{"ESCDELAY", "25ms"}}, {"ESCDELAY=\"25ms\""}},
        {{{"ESCDELAY", "40"}, {"TARVIK_MOUSE", "on"}}, {}},
        {{{"TARVIK_CLOCK", "stopped"}},
         {"TARVIK_CLOCK=\"stopped\" (it takes on or off)"}},
        {{{"TARVIK_CLOCK", "Off"}}, {}},
        // The values are understood in any letter case.
        {{{"TARVIK_MOUSE", "OFF"},
          {"TARVIK_COLORS", "MONO"},
          {"TARVIK_DISPLAY", "VGA"}},
         {}},
    };
    for (const Case &c : cases) {
        PtySession s;
        PtyOptions options;
        options.columns = 300; // the warning on one row of the terminal
        StartEcho(s, c.env, options);
        EXPECT_EQ(s.Find("ignored"), std::nullopt) << s.Dump();
        // Esc still works after its default delay.
        s.Send("\033");
        EXPECT_TRUE(s.WaitForText("key 27 ", 1000)) << s.Dump();
        s.Send("q");
        auto status = s.WaitForExit(3000);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, 0);
        std::string shown = s.ScreenText();
        size_t at = shown.find("Tarvik ignored ");
        if (c.named.empty()) {
            EXPECT_EQ(at, std::string::npos) << s.Dump();
            continue;
        }
        ASSERT_NE(at, std::string::npos) << s.Dump();
        std::string line = shown.substr(at, shown.find('\n', at) - at);
        for (const std::string &name : c.named)
            EXPECT_NE(line.find(name), std::string::npos)
                << name << " not in: " << line;
        EXPECT_EQ(shown.find("Tarvik ignored", at + 1), std::string::npos);
    }
}

namespace {

// Peak resident memory of a process in KiB, from /proc.
std::optional<long> PeakKib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return std::nullopt;
}

// Sets the size of the child's terminal behind the screen model's back (a
// model of that size would not fit in memory); the kernel sends SIGWINCH.
bool SetChildTerminalSize(pid_t pid, int columns, int rows) {
    std::string tty = "/proc/" + std::to_string(pid) + "/fd/0";
    int fd = open(tty.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return false;
    struct winsize ws = {};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(columns);
    bool done = ioctl(fd, TIOCSWINSZ, &ws) == 0;
    close(fd);
    return done;
}

} // namespace

// An absurd terminal size, at start-up or by a resize, is drawn on as the
// largest size the program takes: no crash, no misleading TERM message, and
// memory stays small.
TEST(TerminalFrontend, AnAbsurdTerminalSizeIsTakenAsTheLargestOne) {
    // 16 MiB; or, in a build whose runtime takes more of its own and keeps
    // freed blocks aside (the sanitizers), 16 MiB over the program's own
    // peak at 80 x 25.
    long limit_kib = 16 * 1024;
    {
        PtySession s;
        StartEcho(s);
        auto peak = PeakKib(s.Pid());
        ASSERT_TRUE(peak.has_value());
        limit_kib = std::max(limit_kib, *peak + 16 * 1024);
    }
    const struct {
        int columns, rows;
    } sizes[] = {{65535, 65535}, {5000, 5000}, {65535, 30}, {90, 65535}};
    for (const auto &size : sizes) {
        std::string stty = "stty cols " + std::to_string(size.columns) +
                           " rows " + std::to_string(size.rows) + " && exec " +
                           PROGRAM;
        SCOPED_TRACE(stty);
        {
            // From the start.
            PtySession s;
            ASSERT_TRUE(s.Start({"/bin/sh", "-c", stty})) << s.Error();
            s.WaitQuiet(300, 3000);
            ASSERT_TRUE(s.Running()) << s.Dump();
            EXPECT_EQ(s.Find("unknown"), std::nullopt) << s.Dump();
            auto peak = PeakKib(s.Pid());
            ASSERT_TRUE(peak.has_value());
            EXPECT_LT(*peak, limit_kib);
            s.Send("x");
            auto status = s.WaitForExit(3000);
            ASSERT_TRUE(status.has_value()) << s.Dump();
            EXPECT_EQ(*status, 3);
            EXPECT_EQ(s.UnrestoredModes(), "");
        }
        {
            // By a resize, and back.
            PtySession s;
            StartEcho(s);
            ASSERT_TRUE(SetChildTerminalSize(s.Pid(), size.columns, size.rows));
            s.WaitQuiet(300, 3000);
            ASSERT_TRUE(s.Running()) << s.Dump();
            auto peak = PeakKib(s.Pid());
            ASSERT_TRUE(peak.has_value());
            EXPECT_LT(*peak, limit_kib);
            s.Resize(80, 25);
            EXPECT_TRUE(s.WaitFor(
                [](const PtySession &p) {
                    return p.Cell(14, 40).ch == U'\u2554' &&
                           p.RowText(1).rfind("colour", 0) == 0;
                },
                3000))
                << s.Dump();
            s.Send("x");
            auto status = s.WaitForExit(3000);
            ASSERT_TRUE(status.has_value()) << s.Dump();
            EXPECT_EQ(*status, 3);
        }
    }
}
