// The calculator on the scripted front end: its arithmetic, the entry of a
// number (sign, clear entry, the twelfth digit, the keypad, clicks), the
// paper tape on the screen and in tvcalc.tmp, NumLock, and the screen put
// back on closing.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "calc/calc.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/scripted/scripted_frontend.h"
#include "screen/screen.h"

namespace fs = std::filesystem;

namespace {

const ScriptStep ESC = Bytes("\x1b");

std::vector<ScriptStep>
Steps(std::initializer_list<std::vector<ScriptStep>> parts) {
    std::vector<ScriptStep> all;
    for (const auto &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A screen for the calculator to open over: every cell told apart.
uint8_t BackdropChar(int row, int column) {
    return uint8_t('!' + (row * 7 + column) % 90);
}
uint8_t BackdropAttr(int row, int column) {
    return uint8_t(0x10 + (row * 3 + column) % 0x6F);
}
void DrawBackdrop() {
    for (int row = 1; row <= 25; row++)
        for (int column = 1; column <= 80; column++)
            WriteCell(BackdropChar(row, column), uint8_t(row), uint8_t(column),
                      BackdropAttr(row, column));
}

std::string Trim(const std::string &text) {
    size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos) return "";
    return text.substr(start, text.find_last_not_of(' ') - start + 1);
}

// The figures of the display, row 18 columns 44-58.
std::string Display(const ScenarioResult &r) {
    return Trim(r.RowText(18).substr(43, 15));
}

// Tape row text, columns 44-65, blanks trimmed: rows 10-17.
std::string TapeRow(const ScenarioResult &r, int row) {
    return Trim(r.RowText(row).substr(43, 22));
}

// Tape rows 10-17 from the first non-blank one down, for comparisons.
std::vector<std::string> TapeShown(const ScenarioResult &r) {
    std::vector<std::string> rows;
    for (int row = 10; row <= 17; row++) {
        std::string text = TapeRow(r, row);
        if (rows.empty() && text.empty()) continue;
        rows.push_back(text);
    }
    while (!rows.empty() && rows.back().empty())
        rows.pop_back();
    return rows;
}

// The warning's three lines over the tape, rows 11-13 from column 41.
bool WarningShown(const ScenarioResult &r) {
    return r.RowText(11).substr(40, 19) == "Max length reached." &&
           r.RowText(12).substr(40, 16) == "Press + - * / or" &&
           r.RowText(13).substr(40, 18) == "ENTER to continue.";
}

std::string TapeLine(const char *figures, const char *mark = "    ") {
    char line[40];
    snprintf(line, sizeof line, "%15s%s", figures, mark);
    return line;
}
std::string TotalLine(const char *figures) {
    return TapeLine(figures, "") + " =";
}

class CalculatorScenario : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tarvik-calc-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs the calculator over the backdrop with the keyboard flags given;
    // once it has closed, the exit code is the keyboard flag byte. With
    // restore, the screen is saved before and put back after, as the
    // main menu does; otherwise the calculator's last screen stays.
    ScenarioResult Run(std::vector<ScriptStep> script, uint8_t flags = 0,
                       bool restore = false, uint8_t adapter = ADAPTER_VGA) {
        ScenarioOptions options;
        options.adapter = adapter;
        options.work_dir = dir_.string();
        options.timeout_s = 20;
        script.insert(script.begin(), WaitMs(10));
        return RunScenario(options, script, [&] {
            FillBlankRun();
            InitVideo();
            DrawBackdrop();
            Pc().bios_data[0x17] = flags;
            if (restore) SaveScreen(0);
            Calculator();
            if (restore) RestoreScreen(0);
            DosExit(Pc().bios_data[0x17]);
        });
    }

    void Put(const std::string &bytes) {
        std::ofstream(dir_ / "tvcalc.tmp", std::ios::binary) << bytes;
    }
    std::string Get() {
        std::ifstream in(dir_ / "tvcalc.tmp", std::ios::binary);
        return {std::istreambuf_iterator<char>(in),
                std::istreambuf_iterator<char>()};
    }
    std::string GetLines(const std::vector<std::string> &lines) {
        std::string bytes;
        for (const std::string &line : lines)
            bytes += line + "\r\n";
        return bytes;
    }

    fs::path dir_;
};

struct ResultCase {
    const char *name;
    std::vector<ScriptStep> script;
    const char *display;
};

} // namespace

TEST_F(CalculatorScenario, ArithmeticAsAnAddingMachineDoesIt) {
    const ResultCase cases[] = {
        {"5 + 3 Enter", Type("5+3\r"), "8.00"},
        {"each operator applies to the number it ends", Type("5+3-2\r"),
         "0.00"},
        {"6 * 7 Enter", Type("6*7\r"), "42.00"},
        {"= totals as Enter does", Type("12+30="), "42.00"},
        {"division by zero leaves the total", Type("8/0\r"), "8.00"},
        {"Enter twice after an operator adds a 0", Type("5+\r\r"), "5.00"},
        {"an operator as the first key only sets the operator", Type("+5*2\r"),
         "10.00"},
        {"Enter first and an operator end a first number: a new calculation",
         Type("\r5+2*3\r"), "6.00"},
        {"a first number ended by Enter starts a new calculation",
         Type("5\r3+4\r"), "7.00"},
        {"fraction digits", Type("2.5*4\r"), "10.00"},
        {"a point first", Type(".5+.25\r"), "0.75"},
        {"a second point does nothing", Type("1.2.3+0\r"), "1.23"},
        {"Sign before the digits", Type("S5+3\r"), "-2.00"},
        {"Sign between the digits", Type("1S2+0\r"), "-12.00"},
        {"Sign after the digits", Type("12S+0\r"), "-12.00"},
        {"Sign twice", Type("12SS+0\r"), "12.00"},
        {"K then a point starts the fraction again", Type("1.5K.25+1\r"),
         "1.25"},
        {"K clears the sign too", Type("S4K3+0\r"), "3.00"},
        {"C as a first number starts afresh", Type("5+3\rC4+2\r"), "6.00"},
        {"C as a later number with +: the total stays", Type("7+C3\r"),
         "10.00"},
        {"C with -", Type("7-C3\r"), "4.00"},
        {"C with *: the total becomes 0", Type("7*C3\r"), "0.00"},
        {"C with /: the division is skipped", Type("7/C2\r"), "3.50"},
        {"keys that arrive in one read all count", Steps({{Bytes("12+30\r")}}),
         "42.00"},
        {"and so do keys typed ahead of a clear entry",
         Steps({{Bytes("12+9K30\r")}}), "42.00"},
        {"a burst longer than the keyboard buffer loses nothing",
         Steps({{Bytes("1+2+3+4+5+6+7+8+9+10\r")}}), "55.00"},
    };
    for (const ResultCase &c : cases) {
        SCOPED_TRACE(c.name);
        ScenarioResult r = Run(c.script);
        ASSERT_TRUE(r.exhausted) << r.Screen();
        EXPECT_EQ(Display(r), c.display) << r.Screen();
    }
}

TEST_F(CalculatorScenario, TheTapeRecordsNumbersOperatorsAndTotals) {
    struct Case {
        const char *name;
        std::string keys;
        std::vector<std::string> tape; // rows shown, top first
    } cases[] = {
        {"a calculation and its total",
         "5+3-2\r",
         {"5.00 +", "3.00 -", "2.00", "0.00 ="}},
        {"a first number ended by Enter has no total", "5\r", {"5.00"}},
        {"Enter twice after an operator",
         "5+\r\r",
         {"5.00 +", "0.00", "5.00 ="}},
        {"C as a first number records nothing", "C", {}},
        {"C as a later number empties the tape and records 0",
         "7+8+C",
         {"0.00 +"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScenarioResult r = Run(Type(c.keys));
        ASSERT_TRUE(r.exhausted) << r.Screen();
        EXPECT_EQ(TapeShown(r), c.tape) << r.Screen();
    }
    // The total stands out in white; the numbers are black on light grey.
    ScenarioResult r = Run(Type("5+3\r"));
    EXPECT_EQ(r.Attr(16, 57), 0x7F);
    EXPECT_EQ(r.Attr(15, 57), 0x70);
    EXPECT_EQ(r.Attr(15, 60), 0x70);
}

TEST_F(CalculatorScenario,
       AResultTooLongToShowIsOverflowAndEndsTheCalculation) {
    // 999999999999 * 10 has 13 whole digits: more than the display holds.
    ScenarioResult r = Run(Type("999999999999+10*"));
    ASSERT_TRUE(r.exhausted) << r.Screen();
    EXPECT_EQ(Display(r), "Overflow");
    EXPECT_EQ(TapeRow(r, 14), "999999999999.00 +");
    EXPECT_EQ(TapeRow(r, 15), "10.00 *");
    EXPECT_EQ(TapeRow(r, 16), "Overflow =");
    for (int row = 10; row <= 18; row++)
        EXPECT_EQ(r.Char(row, 66), 0xB3);
    EXPECT_EQ(r.Char(18, 59), ' ');
    // The next calculation starts from nothing.
    r = Run(Type("999999999999+10*2+3\r"));
    EXPECT_EQ(Display(r), "5.00") << r.Screen();
}

TEST_F(CalculatorScenario,
       DigitsFromTheTwelfthOnWarnAndThoseThatDoNotFitAreRefused) {
    struct Case {
        const char *keys;
        bool warning;
        const char *display;
    } cases[] = {
        {"12345678901", false, "12345678901.00"},
        {"123456789012", true, "123456789012.00"},
        {"1234567890123", true, "123456789012.00"},
        {"1234567890.1", false, "1234567890.10"},
        {"1234567890.12", true, "1234567890.12"},
        {"123456789.1234", true, "123456789.12"},
        // The minus sign takes a place of the field.
        {"S123456789012", true, "-12345678901.00"},
        {"123456789012S", true, "123456789012.00"},
        // Rounding may need a place as well.
        {"999999999999.99", true, "999999999999.99"},
        {"999999999999.999", true, "999999999999.99"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        ScenarioResult r = Run(Type(c.keys));
        ASSERT_TRUE(r.exhausted);
        EXPECT_EQ(WarningShown(r), c.warning) << r.Screen();
        EXPECT_EQ(Display(r), c.display) << r.Screen();
        EXPECT_EQ(r.Attr(18, 44), 0x07); // still being typed
    }
    // A refused digit leaves the number as it was: the total proves it.
    ScenarioResult r = Run(Type("1234567890123+0\r"));
    EXPECT_EQ(Display(r), "123456789012.00");
    // Clear all leaves nothing of the warning on the emptied tape.
    r = Run(Type("123456789012C"));
    for (int row = 10; row <= 16; row++)
        EXPECT_EQ(Trim(r.RowText(row).substr(39, 26)), "") << r.Screen();
}

TEST_F(CalculatorScenario, TheKeypadAndTheCursorKeysTypeDigits) {
    // Home Up Del End: 7 8 . 1; keypad +; Ins PgDn: 0 3; keypad -;
    // Left Right Down, keypad 5 and PgUp: 4 6 2 5 9; keypad Enter.
    ScenarioResult r =
        Run({Bytes("\x1b[H"), Bytes("\x1b[A"), Bytes("\x1b[3~"),
             Bytes("\x1b[F"), Key(0x4E2B), Bytes("\x1b[2~"), Bytes("\x1b[6~"),
             Key(0x4A2D), Bytes("\x1b[D"), Bytes("\x1b[C"), Bytes("\x1b[B"),
             Key(0x4C35), Bytes("\x1b[5~"), Bytes("\x1bOM")});
    ASSERT_TRUE(r.exhausted);
    // 78.1, then 3 and 46259 both taken away by the minus that ended 3.
    EXPECT_EQ(Display(r), "-46183.90") << r.Screen();
    // Keypad digits as a terminal in keypad mode sends them.
    r = Run({Bytes("\x1bOq"), Bytes("\x1bOr"), Bytes("\x1bOk"), Bytes("\x1bOs"),
             Bytes("\x1bOM")});
    EXPECT_EQ(Display(r), "15.00") << r.Screen(); // 12 + 3
}

TEST_F(CalculatorScenario, NumLockIsOnWhileOpenAndAfterwardsOnlyIfItWasBefore) {
    for (uint8_t flags : {0x00, 0x20}) {
        SCOPED_TRACE(flags);
        ScenarioResult r = Run({ESC}, flags);
        EXPECT_EQ(r.exit_code, flags);
    }
    // The keypad's 5 gives a key only while NumLock is on.
    ScenarioResult r = Run(Steps({{Bytes("\x1b[E")}, Type("+0\r")}), 0x00);
    EXPECT_EQ(Display(r), "5.00") << r.Screen();
}

TEST_F(CalculatorScenario, ClicksOnTheDrawnKeysTypeThem) {
    auto clicks = [](std::initializer_list<std::pair<int, int>> cells) {
        std::vector<ScriptStep> steps;
        for (auto [column, row] : cells) {
            auto click = Click(column, row);
            steps.insert(steps.end(), click.begin(), click.end());
        }
        return steps;
    };
    const std::pair<int, int> ONE{43, 6}, TWO{45, 6}, THREE{47, 6}, FOUR{49, 6},
        FIVE{51, 6}, EIGHT{57, 6}, NINE{59, 6}, ZERO{62, 6}, PLUS{42, 7},
        MINUS{44, 7}, TIMES{46, 7}, DIVIDE{48, 7}, POINT{50, 7}, EQUALS{52, 7},
        S{60, 7}, IGN{61, 7}, CLEAR_ALL_END{50, 8}, KLEAR_ENTRY_END{63, 8},
        BETWEEN_KEYS{44, 6};
    const ResultCase cases[] = {
        {"digits and operators", clicks({ONE, TWO, PLUS, THREE, ZERO, EQUALS}),
         "42.00"},
        {"the point, times, minus and divide",
         clicks({TWO, POINT, FIVE, MINUS, EIGHT, TIMES, TWO, DIVIDE, FOUR,
                 MINUS, ONE, EQUALS}),
         "5.00"}, // 2.5 * 8 / 2 - 4 - 1: each operator on the number it ends
        {"the S of Sign", clicks({FIVE, S, PLUS, ONE, EQUALS}), "-4.00"},
        {"the rest of Sign does nothing",
         clicks({FIVE, IGN, PLUS, ONE, EQUALS}), "6.00"},
        {"Klear entry over its whole label",
         clicks({FIVE, KLEAR_ENTRY_END, THREE, PLUS, ONE, EQUALS}), "4.00"},
        {"Clear all over its whole label",
         clicks({NINE, PLUS, CLEAR_ALL_END, ONE, EQUALS}), "10.00"},
        {"between the keys nothing",
         clicks({FIVE, BETWEEN_KEYS, PLUS, ONE, EQUALS}), "6.00"},
        // Pressed on 5, released away from every key, then only passing
        // over the 5 again: no click.
        {"a press released elsewhere",
         Steps({Type("7"),
                {MouseAt(51, 6), MouseAt(51, 6, 1, true), MouseAt(51, 12, 1),
                 MouseAt(51, 12, 0, true), MouseAt(51, 6)},
                Type("+1\r")}),
         "8.00"},
    };
    for (const ResultCase &c : cases) {
        SCOPED_TRACE(c.name);
        ScenarioResult r = Run(c.script);
        ASSERT_TRUE(r.exhausted) << r.Screen();
        EXPECT_EQ(Display(r), c.display) << r.Screen();
    }
    // The exit key on the bottom edge closes the calculator.
    ScenarioResult r = Run(clicks({{55, 21}}));
    EXPECT_FALSE(r.exhausted);
    EXPECT_EQ(r.exit_code, 0);
}

TEST_F(CalculatorScenario, DrawsTheBoxAndItsKeys) {
    ScenarioResult r = Run({});
    ASSERT_TRUE(r.exhausted);
    struct Text {
        int row, column;
        const char *text;
        uint8_t attribute;
    } texts[] = {
        {6, 43, "1 2 3 4 5 6 7 8 9  0", 0x7F},
        {7, 42, "+ - * / . =", 0x7F},
        {7, 60, "S", 0x7F},
        {7, 61, "ign", 0x70},
        {8, 42, "C", 0x7F},
        {8, 43, "lear all", 0x70},
        {8, 53, "K", 0x7F},
        {8, 54, "lear entry", 0x70},
        {21, 48, " ESC (exit) ", 0x70},
    };
    for (const Text &t : texts) {
        SCOPED_TRACE(t.text);
        size_t length = strlen(t.text);
        EXPECT_EQ(r.RowText(t.row).substr(size_t(t.column - 1), length),
                  t.text);
        for (size_t i = 0; i < length; i++)
            EXPECT_EQ(r.Attr(t.row, t.column + int(i)), t.attribute);
    }
    // The box's corners, the divider and its lit left end.
    EXPECT_EQ(r.Char(5, 39), 0xDA);
    EXPECT_EQ(r.Char(21, 66), 0xD9);
    EXPECT_EQ(r.RowText(9).substr(38, 28),
              "\xB3" + std::string(26, '\xC4') + "\xB3");
    EXPECT_EQ(r.Attr(9, 39), 0x7F);
    EXPECT_EQ(r.Attr(9, 40), 0x70);
    // Grey tape and free rows, the black display band, the screen around.
    EXPECT_EQ(r.Attr(10, 40), 0x70);
    EXPECT_EQ(r.Attr(20, 65), 0x70);
    EXPECT_EQ(r.Attr(18, 41), 0x70);
    EXPECT_EQ(r.Attr(18, 42), 0x00);
    EXPECT_EQ(r.Attr(18, 60), 0x00);
    EXPECT_EQ(r.Attr(18, 61), 0x70);
    EXPECT_EQ(r.Char(4, 50), BackdropChar(4, 50));
    EXPECT_EQ(r.Char(12, 38), BackdropChar(12, 38));
}

TEST_F(CalculatorScenario, WorksOnAMonochromeDisplay) {
    ScenarioResult r = Run(Type("5+3\r"), 0, false, ADAPTER_HERCULES);
    ASSERT_TRUE(r.exhausted);
    ASSERT_EQ(r.video_mode, 7);
    EXPECT_EQ(r.RowText(6).substr(42, 20), "1 2 3 4 5 6 7 8 9  0");
    EXPECT_EQ(TapeShown(r),
              (std::vector<std::string>{"5.00 +", "3.00", "8.00 ="}));
    EXPECT_EQ(Display(r), "8.00");
}

TEST_F(CalculatorScenario, EscPutsTheScreenBackAndKeepsTheTape) {
    ScenarioResult r = Run(Steps({Type("12+30\r"), {ESC}}), 0, true);
    ASSERT_EQ(r.exit_code, 0) << r.Screen();
    for (int row = 1; row <= 25; row++)
        for (int column = 1; column <= 80; column++) {
            ASSERT_EQ(r.Char(row, column), BackdropChar(row, column))
                << row << "," << column;
            ASSERT_EQ(r.Attr(row, column), BackdropAttr(row, column))
                << row << "," << column;
        }
    EXPECT_EQ(Get(), GetLines({TapeLine("12.00", " +  "), TapeLine("30.00"),
                               TotalLine("42.00")}));
    // Opened again, the tape is back where it was.
    r = Run({});
    EXPECT_EQ(TapeShown(r),
              (std::vector<std::string>{"12.00 +", "30.00", "42.00 ="}));
}

TEST_F(CalculatorScenario, TheTapeFileComesBackOnTheScreen) {
    auto numbered = [](int count) {
        std::vector<std::string> lines;
        for (int i = 1; i <= count; i++)
            lines.push_back("L" + std::to_string(i));
        return lines;
    };
    const std::string line24 = "ABCDEFGHIJKLMNOPQRSTUVWX";
    struct Case {
        const char *name;
        std::string file;
        std::vector<std::string> shown; // tape rows, top first
        std::string keys;               // typed before Esc
        std::string saved;              // the file afterwards
    } cases[] = {
        {"one line",
         GetLines({TapeLine("1.00", " +  ")}),
         {"1.00 +"},
         "2\r",
         GetLines({TapeLine("1.00", " +  "), TapeLine("2.00")})},
        {"nine lines: the last seven",
         GetLines(numbered(9)),
         {"L3", "L4", "L5", "L6", "L7", "L8", "L9"},
         "",
         GetLines(numbered(9))},
        {"48 lines load fully",
         GetLines(numbered(48)),
         {"L42", "L43", "L44", "L45", "L46", "L47", "L48"},
         "",
         GetLines(numbered(48))},
        {"49 lines: an empty tape",
         GetLines(numbered(49)),
         {},
         "5\r",
         GetLines({TapeLine("5.00")})},
        {"a last line without a line end is not shown",
         "a\r\nb",
         {"a"},
         "",
         "a\r\nb\r\n"},
        {"and the first new number takes its place",
         "a\r\nb",
         {"a"},
         "3\r",
         GetLines({"a", TapeLine("3.00")})},
        {"a line over 24 characters",
         line24 + "YZ0123\r\n",
         {line24.substr(0, 22), "YZ0123"},
         "",
         GetLines({line24, "YZ0123"})},
        {"an empty line in the middle ends the saved tape",
         "a\r\n\r\nb\r\n",
         {"a", "", "b"},
         "",
         "a\r\n"},
        {"a total is saved when closing right after it",
         "",
         {},
         "5+3\r",
         GetLines(
             {TapeLine("5.00", " +  "), TapeLine("3.00"), TotalLine("8.00")})},
        {"and not once the next number has taken its place",
         "",
         {},
         "5+3\r2\r",
         GetLines(
             {TapeLine("5.00", " +  "), TapeLine("3.00"), TapeLine("2.00")})},
        {"C empties the loaded tape",
         GetLines(numbered(3)),
         {"L1", "L2", "L3"},
         "C4+2\r",
         GetLines(
             {TapeLine("4.00", " +  "), TapeLine("2.00"), TotalLine("6.00")})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Put(c.file);
        ScenarioResult r = Run({});
        ASSERT_TRUE(r.exhausted);
        std::vector<std::string> shown = TapeShown(r);
        // Rows 10-16 hold the loaded lines, newest on row 16.
        EXPECT_EQ(shown, c.shown) << r.Screen();
        if (!c.shown.empty()) {
            EXPECT_EQ(TapeRow(r, 16), c.shown.back());
        }
        EXPECT_EQ(TapeRow(r, 17), "");

        r = Run(Steps({Type(c.keys), {ESC}}));
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(Get(), c.saved);
    }
}

TEST_F(CalculatorScenario, ADamagedTapeFileNeverRunsPastTheTape) {
    std::string binary;
    uint32_t seed = 12345;
    for (int i = 0; i < 600; i++) {
        seed = seed * 1103515245 + 12345;
        binary += char(seed >> 16);
    }
    struct Case {
        const char *name;
        std::string file;
    } cases[] = {
        {"binary bytes", binary},
        {"NUL bytes", std::string("\0\0\0\r\n12\0 34\r\n\0", 14)},
        {"CR without LF", "1.00\r2.00\r3.00\r\n\r\r\r\r\r\r\r\n"},
        {"control characters", "\b\b\b\b\b\b\a\t\x1b[2J\r\n\x0c\x7f\r\n"},
        {"a huge file", std::string(4 << 20, '7')},
    };
    // The screen as the calculator draws it over an empty tape.
    Put("");
    ScenarioResult plain = Run({});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Put(c.file);
        ScenarioResult r = Run({});
        ASSERT_TRUE(r.exhausted) << "signal " << r.signal;
        for (int row = 1; row <= 25; row++)
            for (int column = 1; column <= 80; column++) {
                bool tape_field =
                    row >= 10 && row <= 16 && column >= 44 && column <= 65;
                if (tape_field) continue;
                ASSERT_EQ(r.Char(row, column), plain.Char(row, column))
                    << row << "," << column << "\n"
                    << r.Screen();
                ASSERT_EQ(r.Attr(row, column), plain.Attr(row, column))
                    << row << "," << column;
            }
        // Closing writes lines that load back within a tape line each.
        r = Run(Steps({Type("5\r"), {ESC}}));
        EXPECT_EQ(r.exit_code, 0) << "signal " << r.signal;
        std::string saved = Get();
        size_t start = 0, end;
        while ((end = saved.find("\r\n", start)) != std::string::npos) {
            EXPECT_LE(end - start, size_t(TAPE_LINE_CHARS));
            start = end + 2;
        }
        EXPECT_EQ(start, saved.size()) << "every line ends with CR LF";
    }
}
