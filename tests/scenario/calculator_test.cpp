// The calculator on the scripted front end: its arithmetic against exact
// decimal results (a table, and random sums checked against a reference of
// the test's own), the entry of a number (sign, clear entry, the twelfth
// digit, the keypad, clicks), the paper tape on the screen and in
// tvcalc.tmp (totals, a full tape, a stop request), NumLock, and the screen
// put back on closing.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "calc/calc.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/scripted/scripted_frontend.h"
#include "screen/screen.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

using tarvik::test::Slurp;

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

// The figures of the display, row 18 columns 43-58.
std::string Display(const ScenarioResult &r) {
    return Trim(r.RowText(18).substr(42, 16));
}

// Tape row text, columns 43-65, blanks trimmed: rows 10-17.
std::string TapeRow(const ScenarioResult &r, int row) {
    return Trim(r.RowText(row).substr(42, 23));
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
        ASSERT_FALSE(temp_.Path().empty());
        dir_ = temp_.Path();
    }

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
    std::string Get() { return Slurp(dir_ / "tvcalc.tmp"); }
    std::string GetLines(const std::vector<std::string> &lines) {
        std::string bytes;
        for (const std::string &line : lines)
            bytes += line + "\r\n";
        return bytes;
    }

    tarvik::test::TempFolder temp_{"tarvik-calc"};
    fs::path dir_;
};

struct ResultCase {
    const char *name;
    std::vector<ScriptStep> script;
    const char *display;
};

// The figures of the display as the program shows them, row 18 columns
// 43-58 (43 holds the minus sign of a twelve-digit number).
std::string DisplayNow() {
    const uint8_t *page = DisplayedPage();
    std::string text;
    for (int column = 43; column <= 58; column++)
        text += char(page[((18 - 1) * 80 + column - 1) * 2]);
    return Trim(text);
}

// Types each key sequence into one open calculator, each after a Clear all
// when clear_first is set, and answers what the display shows once the
// calculator has taken all of its keys. The keys go into the keyboard
// buffer as fast as the calculator empties it.
std::vector<std::string> DisplaysAfter(const fs::path &dir,
                                       const std::vector<std::string> &keys,
                                       bool clear_first) {
    const fs::path out = dir / "displays.txt";
    ScenarioOptions options;
    options.work_dir = dir.string();
    options.timeout_s = 600;
    ScenarioResult r = RunScenario(options, {}, [&] {
        FillBlankRun();
        InitVideo();
        auto *frontend = static_cast<ScriptedFrontend *>(Pc().frontend);
        std::deque<char> queue;
        size_t next = 0;
        bool typing = false;
        std::string shown;
        frontend->on_exhausted = [&] {
            if (queue.empty()) {
                if (typing) shown += DisplayNow() + "\n";
                if (next == keys.size()) {
                    std::ofstream(out) << shown;
                    _exit(0);
                }
                if (clear_first) queue.push_back('C');
                queue.insert(queue.end(), keys[next].begin(), keys[next].end());
                next++;
                typing = true;
            }
            while (!queue.empty() && Pc().keys.count < KEY_BUFFER_SIZE) {
                PushKey(uint8_t(queue.front()), 0);
                queue.pop_front();
            }
        };
        Calculator();
    });
    EXPECT_EQ(r.signal, 0);
    std::vector<std::string> displays;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);)
        displays.push_back(line);
    EXPECT_EQ(displays.size(), keys.size()) << "the calculator stopped early";
    displays.resize(keys.size());
    return displays;
}

} // namespace

// Exact decimal results, each the exact value of what was typed rounded to
// the cent, half away from zero. Among them the figures that binary floating
// point gets wrong.
TEST_F(CalculatorScenario, ResultsAreExactToTheCent) {
    struct Case {
        const char *keys;
        const char *display;
    } cases[] = {
        // Typed decimals are exactly what their digits say.
        {".05*200000000=", "10000000.00"},
        {"100000000*.07=", "7000000.00"},
        {"1000000000*.001=", "1000000.00"},
        {"9157702.3/.16=", "57235639.38"},
        {"895435935049.565*.899=", "804996905609.56"},
        {".1+.2=", "0.30"},
        {".1*3=", "0.30"},
        {"1.1*1.1=", "1.21"},
        {"4.35*100=", "435.00"},
        {"1234567.89+7654321.01=", "8888888.90"},
        {"9999999.99+.01=", "10000000.00"},
        {"123456789012*.000000000001=", "0.12"},
        // Halves round away from zero, whether typed or computed.
        {"1/8=", "0.13"},
        {"5/8=", "0.63"},
        {".125", "0.13"},
        {".125+0=", "0.13"},
        {"1.005*1=", "1.01"},
        {"1.015+0=", "1.02"},
        {".285+0=", "0.29"},
        {"8.675+0=", "8.68"},
        {"2.345+0=", "2.35"},
        {"2.344+0=", "2.34"},
        {"S1/8=", "-0.13"},
        {"S5/8=", "-0.63"},
        {"S.125+0=", "-0.13"},
        {"0-2.345=", "-2.35"},
        {"0-.005=", "-0.01"},
        // Quotients are exact: a third times three is one again.
        {"2/3=", "0.67"},
        {"1/6=", "0.17"},
        {"100/7=", "14.29"},
        {"1/3*.375=", "0.13"},
        {"1/3*3=", "1.00"},
        {"10/7*7=", "10.00"},
        {"1/7*.035=", "0.01"},
        // No negative zero.
        {"S", "0.00"},
        {"S0", "0.00"},
        {"0*5S=", "0.00"},
        {"0-.004=", "0.00"},
        {"S.004", "0.00"},
        {"S.005", "-0.01"},
        {"5-5=", "0.00"},
        // A negative number has the same twelve digits.
        {"999999999999S", "-999999999999.00"},
        {"0-999999999999=", "-999999999999.00"},
        {"S999999999999*1=", "-999999999999.00"},
        {"999999999999.99S+0=", "-999999999999.99"},
        {"0-999999999999-1=", "Overflow"},
        {"999999999999.99+.01+", "Overflow"},
        {"999999*1000001=", "999999999999.00"},
        {"1000000*1000000=", "Overflow"},
        {"999999999999.994+0=", "999999999999.99"},
        // Division by zero is an error, and the next calculation is clean.
        {"7/0=", "Error"},
        {"7/0+", "Error"},
        {"7+0/", "7.00"},
        {"7/0=5+1=", "6.00"},
        {"7/0=2*3=", "6.00"},
        {"0/0=", "Error"},
        // Clear all clears the total too.
        {"7+C3=", "3.00"},
        {"7*C3=", "3.00"},
        {"7-C3=", "3.00"},
        {"7/C2=", "2.00"},
        {"7+C3*2=", "6.00"},
        {"5+3=C4+2=", "6.00"},
        // Each operator joins the result so far to the number after it,
        // left to right, without precedence; Enter totals.
        {"5+3=", "8.00"},
        {"5+3-2=", "6.00"},
        {"10-3+1=", "8.00"},
        {"10-4-3=", "3.00"},
        {"2*3+4=", "10.00"},
        {"2+3*4=", "20.00"},
        {"1/3*3=", "1.00"},
        {"8/2/2=", "2.00"},
        {"20-5*2/3+1=", "11.00"},
        {"S2-3*4=", "-20.00"},
        {"6*7\r", "42.00"},
        {"12+30=", "42.00"},
        {"5\r3+4\r", "7.00"},
        {"5+3-2=10-3*2=", "14.00"},
        // An operator before the number only changes the one in force.
        {"+5*2\r", "10.00"},
        {"-5+3=", "8.00"},
        {"5+*3=", "15.00"},
        {"5*-/+3=", "8.00"},
        // Enter or "=" with nothing typed does nothing, but twice running
        // after an operator it enters 0 and totals.
        {"\r5+2*3\r", "21.00"},
        {"==5+1=", "6.00"},
        {"5+\r3+2=", "10.00"},
        {"5+=3-1=", "7.00"},
        {"5*\r-3=", "2.00"},
        {"5+\r\r", "5.00"},
        {"5*==", "0.00"},
        {"5+3-==", "8.00"},
        {"5+\r\r2+1=", "3.00"},
        // Other keys do nothing before a number begins.
        {"5*x3=", "15.00"},
        {"5*\b3+1=", "16.00"},
        {"5*%3=", "15.00"},
        {"5*x+3=", "8.00"},
        {"x\b%5+1=", "6.00"},
        {"5+x\r\r", "5.00"},
        {"2.5*4\r", "10.00"},
        {".5+.25\r", "0.75"},
        {"1.2.3+0\r", "1.23"},
        {"S5+3\r", "-2.00"},
        {"1S2+0\r", "-12.00"},
        {"12S+0\r", "-12.00"},
        {"12SS+0\r", "12.00"},
        {"1.5K.25+1\r", "1.25"},
        {"S4K3+0\r", "3.00"},
        {"5+3K4=", "9.00"},
    };
    std::vector<std::string> keys;
    for (const Case &c : cases)
        keys.push_back(c.keys);
    std::vector<std::string> shown = DisplaysAfter(dir_, keys, true);
    for (size_t i = 0; i < std::size(cases); i++)
        EXPECT_EQ(shown[i], cases[i].display) << "keys " << cases[i].keys;
}

// Keys that the terminal hands over in one read all count, even more of
// them than the keyboard buffer holds.
TEST_F(CalculatorScenario, KeysThatArriveInOneReadAllCount) {
    const ResultCase cases[] = {
        {"a sum", {Bytes("12+30\r")}, "42.00"},
        {"keys typed ahead of a clear entry", {Bytes("12+9K30\r")}, "42.00"},
        {"a burst longer than the keyboard buffer",
         {Bytes("1+2+3+4+5+6+7+8+9+10\r")},
         "55.00"},
    };
    for (const ResultCase &c : cases) {
        ScenarioResult r = Run(c.script);
        ASSERT_TRUE(r.exhausted) << c.name << "\n" << r.Screen();
        EXPECT_EQ(Display(r), c.display) << c.name << "\n" << r.Screen();
    }
}

// A paste goes into the entry as figures and operators; the letters of a
// paste (Sign, Clear all, Klear entry) do nothing, so it never clears the tape.
TEST_F(CalculatorScenario, APasteEntersItsFiguresAndNothingElse) {
    const ResultCase cases[] = {
        {"an amount with thousands commas",
         {Bytes("\x1b[200~1,234.56\x1b[201~+1\r")},
         "1235.56"},
        {"a whole sum", {Bytes("\x1b[200~12+30=\x1b[201~")}, "42.00"},
        {"letters in a paste",
         {Bytes("5+\x1b[200~Clear 3 Sign\x1b[201~\r")},
         "8.00"},
    };
    for (const ResultCase &c : cases) {
        ScenarioResult r = Run(c.script);
        ASSERT_TRUE(r.exhausted) << c.name << "\n" << r.Screen();
        EXPECT_EQ(Display(r), c.display) << c.name << "\n" << r.Screen();
    }
}

// In a paste a minus straight before a figure, where the number has not
// begun, is the figure's sign, and the tape shows it; typed, the minus
// before a number stays the operator.
TEST_F(CalculatorScenario, APastedMinusBeforeAFigureIsItsSign) {
    const struct Case {
        const char *name;
        std::vector<ScriptStep> script;
        std::vector<std::string> tape;
    } cases[] = {
        {"a signed amount",
         {Bytes("\x1b[200~-12.50\x1b[201~+1\r")},
         {"-12.50 +", "1.00", "-11.50 ="}},
        {"a sign after an operator",
         {Bytes("\x1b[200~10*-2=\x1b[201~")},
         {"10.00 *", "-2.00", "-20.00 ="}},
        {"a sign before the point",
         {Bytes("\x1b[200~4*-.5=\x1b[201~")},
         {"4.00 *", "-0.50", "-2.00 ="}},
        {"the operator, then the sign",
         {Bytes("\x1b[200~10--5=\x1b[201~")},
         {"10.00 -", "-5.00", "15.00 ="}},
        {"at the start of a paste, after a typed operator",
         {Bytes("5*"), Bytes("\x1b[200~-3\x1b[201~"), Bytes("\r")},
         {"5.00 *", "-3.00", "-15.00 ="}},
        {"a minus after a figure is the operator",
         {Bytes("\x1b[200~5-3=\x1b[201~")},
         {"5.00 -", "3.00", "2.00 ="}},
        {"a minus after a typed figure is the operator",
         {Bytes("5"), Bytes("\x1b[200~-3\x1b[201~"), Bytes("\r")},
         {"5.00 -", "3.00", "2.00 ="}},
        {"a pasted minus before a typed figure is the operator",
         {Bytes("10*"), Bytes("\x1b[200~-\x1b[201~"), Bytes("2\r")},
         {"10.00 -", "2.00", "8.00 ="}},
        {"typed, the minus is the operator",
         Type("10*-2\r"),
         {"10.00 -", "2.00", "8.00 ="}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScenarioResult r = Run(c.script);
        ASSERT_TRUE(r.exhausted) << r.Screen();
        EXPECT_EQ(TapeShown(r), c.tape) << r.Screen();
        EXPECT_EQ(Display(r), c.tape.back().substr(0, c.tape.back().size() - 2))
            << r.Screen();
    }
}

namespace {

// The reference for random sums: unsigned integers of any size, base 2^32,
// least significant word first, and signed fractions of them, never
// reduced. Nothing of the calculator's own arithmetic is used.
using Big = std::vector<uint32_t>;

void Normalise(Big &a) {
    while (!a.empty() && a.back() == 0)
        a.pop_back();
}
Big FromU64(uint64_t v) {
    Big a;
    for (; v; v >>= 32)
        a.push_back(uint32_t(v));
    return a;
}
int Compare(const Big &a, const Big &b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (size_t i = a.size(); i-- > 0;)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}
Big Add(const Big &a, const Big &b) {
    Big r;
    uint64_t carry = 0;
    for (size_t i = 0; i < std::max(a.size(), b.size()) || carry; i++) {
        uint64_t sum =
            carry + (i < a.size() ? a[i] : 0) + (i < b.size() ? b[i] : 0);
        r.push_back(uint32_t(sum));
        carry = sum >> 32;
    }
    Normalise(r);
    return r;
}
Big Subtract(const Big &a, const Big &b) { // a >= b
    Big r = a;
    int64_t borrow = 0;
    for (size_t i = 0; i < r.size(); i++) {
        int64_t d = int64_t(r[i]) - (i < b.size() ? b[i] : 0) - borrow;
        borrow = d < 0;
        r[i] = uint32_t(d + (borrow << 32));
    }
    Normalise(r);
    return r;
}
Big Multiply(const Big &a, const Big &b) {
    Big r(a.size() + b.size() + 1, 0);
    for (size_t i = 0; i < a.size(); i++) {
        uint64_t carry = 0;
        for (size_t j = 0; j < b.size() || carry; j++) {
            uint64_t cur =
                r[i + j] + carry + (j < b.size() ? uint64_t(a[i]) * b[j] : 0);
            r[i + j] = uint32_t(cur);
            carry = cur >> 32;
        }
    }
    Normalise(r);
    return r;
}

struct Fraction {
    bool negative = false;
    Big num, den = FromU64(1); // den > 0
};

Fraction Combine(const Fraction &a, const Fraction &b, char op) {
    Fraction r;
    if (op == '*' || op == '/') {
        r.num = Multiply(a.num, op == '*' ? b.num : b.den);
        r.den = Multiply(a.den, op == '*' ? b.den : b.num);
        r.negative = a.negative != b.negative;
        return r;
    }
    Big x = Multiply(a.num, b.den), y = Multiply(b.num, a.den);
    bool y_negative = b.negative != (op == '-');
    r.den = Multiply(a.den, b.den);
    if (a.negative == y_negative) {
        r.num = Add(x, y);
        r.negative = a.negative;
    } else if (Compare(x, y) >= 0) {
        r.num = Subtract(x, y);
        r.negative = a.negative;
    } else {
        r.num = Subtract(y, x);
        r.negative = y_negative;
    }
    return r;
}

// The figures of f to the cent, half away from zero, or "Overflow" past
// twelve whole digits: cents = floor((200 |num| + den) / (2 den)), found by
// halving the range it lies in.
std::string Figures(const Fraction &f) {
    const uint64_t limit = 100000000000000ULL; // 10^14 cents
    Big top = Add(Multiply(f.num, FromU64(200)), f.den);
    Big bottom = Multiply(f.den, FromU64(2));
    if (Compare(Multiply(bottom, FromU64(limit)), top) <= 0) return "Overflow";
    uint64_t low = 0, high = limit; // low * bottom <= top < high * bottom
    while (high - low > 1) {
        uint64_t mid = low + (high - low) / 2;
        if (Compare(Multiply(bottom, FromU64(mid)), top) <= 0)
            low = mid;
        else
            high = mid;
    }
    std::string text = std::to_string(low / 100) + ".";
    text += char('0' + low % 100 / 10);
    text += char('0' + low % 10);
    return f.negative && low != 0 ? "-" + text : text;
}

struct RandomSum {
    std::string keys;    // as typed, up to the key that ends it
    std::string display; // what the reference shows after them
};

// A sum of two to four numbers of up to seven whole digits and zero to four
// decimals, some negative, some zero, joined by random operators and ended
// by "=", or earlier by a result that cannot be shown. Numbers combine left
// to right without precedence: the first loads, and each operator joins the
// result so far to the number after it. Now and then a key that does
// nothing before a number comes first: Enter at the start of a sum, an
// Enter after an operator, or a key the calculator has no use for.
RandomSum MakeSum(std::mt19937_64 &random) {
    auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    const char OPERATORS[] = "+-*/";
    int count = pick(2, 4);
    RandomSum sum;
    Fraction total;
    char op = 0; // the operator typed after the number before
    for (int i = 0; i < count; i++) {
        if (pick(0, 9) == 0) sum.keys += "\rx%\b"[pick(0, 3)];
        int whole_digits = pick(0, 7), decimals = pick(0, 4);
        if (whole_digits + decimals == 0) whole_digits = 1;
        bool zero = pick(0, 19) == 0;
        std::string digits;
        uint64_t value = 0, scale = 1;
        for (int d = 0; d < whole_digits + decimals; d++) {
            int digit = zero ? 0 : pick(0, 9);
            digits += char('0' + digit);
            value = value * 10 + uint64_t(digit);
            if (d >= whole_digits) scale *= 10;
        }
        if (decimals) digits.insert(size_t(whole_digits), ".");
        Fraction number;
        number.num = FromU64(value);
        number.den = FromU64(scale);
        number.negative = value != 0 && pick(0, 4) == 0;
        sum.keys += digits + (number.negative ? "S" : "");
        bool last = i == count - 1;
        char next_op = last ? '=' : OPERATORS[pick(0, 3)];
        sum.keys += next_op;
        if (i > 0) {
            if (op == '/' && number.num.empty()) {
                sum.display = "Error";
                return sum;
            }
            total = Combine(total, number, op);
            sum.display = Figures(total);
            if (sum.display == "Overflow") return sum;
        } else {
            total = number;
        }
        op = next_op;
    }
    return sum;
}

} // namespace

TEST_F(CalculatorScenario, RandomSumsMatchAnExactReference) {
    std::mt19937_64 random(20261221);
    std::vector<std::string> keys;
    std::vector<RandomSum> sums;
    for (int i = 0; i < 100000; i++) {
        sums.push_back(MakeSum(random));
        keys.push_back(sums.back().keys);
    }
    std::vector<std::string> shown = DisplaysAfter(dir_, keys, false);
    int mismatches = 0;
    for (size_t i = 0; i < sums.size(); i++) {
        if (shown[i] == sums[i].display) continue;
        if (++mismatches <= 20)
            ADD_FAILURE() << sums[i].keys << " shows " << shown[i]
                          << ", exactly " << sums[i].display;
    }
    EXPECT_EQ(mismatches, 0) << "of " << sums.size() << " sums";
}

TEST_F(CalculatorScenario, TheTapeRecordsNumbersOperatorsAndTotals) {
    struct Case {
        const char *name;
        std::string keys;
        std::vector<std::string> tape; // rows shown, top first
    } cases[] = {
        {"a calculation and its total",
         "5+3-2\r",
         {"5.00 +", "3.00 -", "2.00", "6.00 ="}},
        {"each line shows the operator typed after it",
         "10-3+1=",
         {"10.00 -", "3.00 +", "1.00", "8.00 ="}},
        {"a first number ended by Enter has no total", "5\r", {"5.00"}},
        {"Enter twice after an operator",
         "5+\r\r",
         {"5.00 +", "0.00", "5.00 ="}},
        {"an operator before the next number changes the mark before it",
         "5+*3=",
         {"5.00 *", "3.00", "15.00 ="}},
        {"and so after a stray key", "5*x+3=", {"5.00 +", "3.00", "8.00 ="}},
        {"one Enter after an operator leaves nothing on the tape",
         "5+\r3+2=",
         {"5.00 +", "3.00 +", "2.00", "10.00 ="}},
        {"keys that begin no number leave nothing on the tape",
         "\rx\b%=5\r",
         {"5.00"}},
        {"C as a first number records nothing", "C", {}},
        {"C as a later number empties the tape, its bottom row too",
         "7+8+C",
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScenarioResult r = Run(Type(c.keys));
        ASSERT_TRUE(r.exhausted) << r.Screen();
        EXPECT_EQ(TapeShown(r), c.tape) << r.Screen();
    }
    // A changed mark is written over the old one, black on light grey.
    ScenarioResult r = Run(Type("7+-"));
    EXPECT_EQ(r.RowText(16).substr(43, 19), TapeLine("7.00", " -  "))
        << r.Screen();
    EXPECT_EQ(r.Attr(16, 60), 0x70);
    // The total stands out in white; the numbers are black on light grey.
    r = Run(Type("5+3\r"));
    EXPECT_EQ(r.Attr(16, 57), 0x7F);
    EXPECT_EQ(r.Attr(15, 57), 0x70);
    EXPECT_EQ(r.Attr(15, 60), 0x70);
}

TEST_F(CalculatorScenario,
       AResultTooLongToShowIsOverflowAndEndsTheCalculation) {
    // 999999999999 + 10 has 13 whole digits: more than the display holds.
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
        // The minus sign stands before the field.
        {"S123456789012", true, "-123456789012.00"},
        {"S1234567890123", true, "-123456789012.00"},
        {"123456789012S", true, "-123456789012.00"},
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
    // 78.1 + 3 - 46259.
    EXPECT_EQ(Display(r), "-46177.90") << r.Screen();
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

// Keys and clicks that the terminal hands over in one read each count, in
// the order they came: a click no longer takes a key's place.
TEST_F(CalculatorScenario, KeysAndClicksInOneReadAllCount) {
    const std::string CLICK_5 = "\x1b[<0;51;6M\x1b[<0;51;6m";
    const ResultCase cases[] = {
        {"4 +, a click on 5, Enter", {Bytes("4+" + CLICK_5 + "\r")}, "9.00"},
        {"a click on 5, + 4 Enter", {Bytes(CLICK_5 + "+4\r")}, "9.00"},
        {"4 +, a click on 5, then + 1 =",
         {Bytes("4+" + CLICK_5 + "+1=")},
         "10.00"},
    };
    for (const ResultCase &c : cases) {
        ScenarioResult r = Run(c.script);
        ASSERT_TRUE(r.exhausted) << c.name << "\n" << r.Screen();
        EXPECT_EQ(Display(r), c.display) << c.name << "\n" << r.Screen();
    }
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
         "-3.75"}, // 2.5 - 8 * 2 / 4 - 1, left to right
        {"the S of Sign", clicks({FIVE, S, PLUS, ONE, EQUALS}), "-4.00"},
        {"the rest of Sign does nothing",
         clicks({FIVE, IGN, PLUS, ONE, EQUALS}), "6.00"},
        {"Klear entry over its whole label",
         clicks({FIVE, KLEAR_ENTRY_END, THREE, PLUS, ONE, EQUALS}), "4.00"},
        {"Clear all over its whole label",
         clicks({NINE, PLUS, CLEAR_ALL_END, ONE, EQUALS}), "1.00"},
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
    // The display band is the calculator's highlight, where the hidden
    // cursor stands for screen readers.
    EXPECT_EQ(r.highlight_row, 18);
    EXPECT_EQ(r.highlight_column, 42);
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
        {"49 lines load fully too",
         GetLines(numbered(49)),
         {"L43", "L44", "L45", "L46", "L47", "L48", "L49"},
         "5\r",
         GetLines(numbered(49)) + GetLines({TapeLine("5.00")})},
        {"a last line without a line end is shown and kept",
         "a\r\nb",
         {"a", "b"},
         "",
         "a\r\nb\r\n"},
        {"and the first new number comes after it",
         "a\r\nb",
         {"a", "b"},
         "3\r",
         GetLines({"a", "b", TapeLine("3.00")})},
        {"a line over 24 characters",
         line24 + "YZ0123\r\n",
         {line24.substr(0, 22), "YZ0123"},
         "",
         GetLines({line24, "YZ0123"})},
        {"an empty line is left out, on the screen and in the file",
         "a\r\n\r\nb\r\n",
         {"a", "b"},
         "",
         "a\r\nb\r\n"},
        {"and what is typed after it is kept",
         "   1.00 +\r\n   2.00 +\r\n\r\n   3.00 +\r\n   4.00 =\r\n",
         {"1.00 +", "2.00 +", "3.00 +", "4.00 ="},
         "5+6=",
         GetLines({"   1.00 +", "   2.00 +", "   3.00 +",
                   "   4.00 =", TapeLine("5.00", " +  "), TapeLine("6.00"),
                   TotalLine("11.00")})},
        {"a line that a NUL byte begins is left out too",
         std::string("a\r\n\0b\r\nc\r\n", 10),
         {"a", "c"},
         "7\r",
         GetLines({"a", "c", TapeLine("7.00")})},
        {"a total is saved when closing right after it",
         "",
         {},
         "5+3\r",
         GetLines(
             {TapeLine("5.00", " +  "), TapeLine("3.00"), TotalLine("8.00")})},
        {"and so it is after the next number",
         "",
         {},
         "5+3\r2\r",
         GetLines({TapeLine("5.00", " +  "), TapeLine("3.00"),
                   TotalLine("8.00"), TapeLine("2.00")})},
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

// What the tape showed is what the file keeps: every number, operator and
// total; a full tape drops its oldest lines, and the file the calculator
// wrote loads back whole.
TEST_F(CalculatorScenario, TheFileKeepsWhatTheTapeShowed) {
    auto numbered = [](int first, int last) {
        std::vector<std::string> lines;
        for (int i = first; i <= last; i++)
            lines.push_back("L" + std::to_string(i));
        return lines;
    };
    auto join = [](std::vector<std::string> a,
                   const std::vector<std::string> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<std::string> one_and_one = {
        TapeLine("1.00", " +  "), TapeLine("1.00"), TotalLine("2.00")};
    struct Case {
        const char *name;
        std::vector<std::string> file; // lines before
        std::string keys;
        std::vector<std::string> saved; // lines after
    } cases[] = {
        {"two totals",
         {},
         "5+3=4+1=",
         {TapeLine("5.00", " +  "), TapeLine("3.00"), TotalLine("8.00"),
          TapeLine("4.00", " +  "), TapeLine("1.00"), TotalLine("5.00")}},
        {"46 lines and 1+1=", numbered(1, 46),
         "1+1=", join(numbered(1, 46), one_and_one)},
        {"47 lines fill the tape", numbered(1, 47),
         "1+1=", join(numbered(1, 47), one_and_one)},
        {"48 lines: the oldest goes", numbered(1, 48),
         "1+1=", join(numbered(2, 48), one_and_one)},
        {"49 lines: the two oldest go", numbered(1, 49),
         "1+1=", join(numbered(3, 49), one_and_one)},
        {"48 lines and 9+1=", numbered(1, 48), "9+1=",
         join(numbered(2, 48), {TapeLine("9.00", " +  "), TapeLine("1.00"),
                                TotalLine("10.00")})},
        {"a negative number of twelve digits",
         {},
         "999999999999S+0=",
         {"-999999999999.00 +  ", TapeLine("0.00"), "-999999999999.00 ="}},
        {"mixed operators, and one changed before the next number",
         {},
         "10-3+1=2+*4=",
         {TapeLine("10.00", " -  "), TapeLine("3.00", " +  "), TapeLine("1.00"),
          TotalLine("8.00"), TapeLine("2.00", " *  "), TapeLine("4.00"),
          TotalLine("8.00")}},
        {"a division by zero",
         {},
         "7/0=",
         {TapeLine("7.00", " /  "), TapeLine("0.00"), TotalLine("Error")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Put(GetLines(c.file));
        ScenarioResult r = Run(Steps({Type(c.keys), {ESC}}));
        ASSERT_EQ(r.exit_code, 0) << "signal " << r.signal;
        EXPECT_EQ(Get(), GetLines(c.saved));
        // The next opening shows the newest lines, in their places, and
        // the next Esc writes the same bytes again.
        r = Run({ESC});
        std::vector<std::string> newest;
        for (size_t i = c.saved.size() > 7 ? c.saved.size() - 7 : 0;
             i < c.saved.size(); i++)
            newest.push_back(Trim(c.saved[i]));
        EXPECT_EQ(TapeShown(r), newest) << r.Screen();
        EXPECT_EQ(Get(), GetLines(c.saved));
    }
    // The sign of a twelve-digit number stands before the field, on the
    // tape as in the display, and the marks stay in their column.
    Put("");
    ScenarioResult r = Run(Steps({Type("999999999999S+"), {ESC}}));
    EXPECT_EQ(r.RowText(16).substr(42, 20), "-999999999999.00 +  ")
        << r.Screen();
    r = Run({});
    EXPECT_EQ(r.RowText(16).substr(42, 20), "-999999999999.00 +  ");
}

// One calculation longer than the whole tape: every line goes in, the total
// of the fiftieth number too, the oldest lines making room for them.
TEST_F(CalculatorScenario, ACalculationLongerThanTheTapeKeepsItsNewestLines) {
    std::string keys;
    for (int i = 0; i < 49; i++)
        keys += "1+";
    keys += "1\r";
    ScenarioResult r = Run(Steps({Type(keys), {ESC}}));
    ASSERT_EQ(r.signal, 0);
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(Display(r), "50.00");
    std::vector<std::string> saved(48, TapeLine("1.00", " +  "));
    saved.push_back(TapeLine("1.00"));
    saved.push_back(TotalLine("50.00"));
    EXPECT_EQ(Get(), GetLines(saved));
}

// SIGTERM and SIGHUP only raise the stop flag. With the calculator open the
// tape is saved as Esc saves it, before the program ends the way it ends
// outside the calculator.
TEST_F(CalculatorScenario, AStopRequestSavesTheTapeFirst) {
    struct Case {
        const char *name;
        std::string file;
        std::string keys;
        std::string saved;
    } cases[] = {
        {"a total, and a number being typed", "", "5+3=4",
         GetLines(
             {TapeLine("5.00", " +  "), TapeLine("3.00"), TotalLine("8.00")})},
        {"in the middle of a calculation", GetLines({"old"}), "12+30-",
         GetLines(
             {"old", TapeLine("12.00", " +  "), TapeLine("30.00", " -  ")})},
        {"nothing typed", GetLines({"old"}), "", GetLines({"old"})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Put(c.file);
        ScenarioOptions options;
        options.work_dir = dir_.string();
        ScenarioResult r = RunScenario(options, Type(c.keys), [] {
            FillBlankRun();
            InitVideo();
            // Stands for the program's own handler; it sees what is on
            // the disk when it runs.
            SetStopHandler([] {
                std::string bytes = Slurp("tvcalc.tmp");
                DosStandardOutput(("outer:" + bytes).c_str());
            });
            // Stands for the signal: once every key has been taken.
            static_cast<ScriptedFrontend *>(Pc().frontend)->on_exhausted = [] {
                Pc().stop_requested = 1;
            };
            Calculator();
            DosExit(0);
        });
        EXPECT_EQ(r.exit_code, 1) << "signal " << r.signal;
        EXPECT_EQ(Get(), c.saved);
        EXPECT_EQ(r.standard_output, "outer:" + c.saved);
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
