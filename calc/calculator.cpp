// The adding machine: its box and keys, the entry of one number from the
// keyboard, the keypad or clicks, and the calculation loop that writes every
// number, operator and total to the scrolling paper tape.
#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "calc/calc.h"
#include "core/menu_database.h"
#include "platform/pc.h"
#include "screen/screen.h"

mpq_t accumulator;
int16_t pending_op = OP_NONE;
int16_t equals_flag = 0;
int16_t exit_flag = 0;
int16_t tape_pos = 0;
int16_t calc_click_latch = 0;
char tape_lines[TAPE_LINE_COUNT][TAPE_LINE_BYTES];

namespace {

constexpr uint16_t BIOS_DATA_SEGMENT = 0x40;
constexpr uint16_t KEYBOARD_FLAGS = 0x17;

constexpr int WINDOW_PRINT_BYTES = 500;
constexpr int NUMBER_TEXT_BYTES = 32; // the figures of anything that fits
// Figures shown are hundredths below this: twelve whole digits.
constexpr unsigned long SHOWN_HUNDREDTHS_LIMIT = 100000000000000UL;

// Window rows and columns of the calculator and tape areas.
constexpr uint8_t TAPE_BOTTOM_ROW = 8; // screen row 17
constexpr uint8_t DISPLAY_ROW = 9;     // screen row 18
constexpr uint8_t FIGURES_COLUMN = 5;  // screen column 44
constexpr uint8_t MARK_COLUMN = 21;    // screen column 60
constexpr uint8_t BAND_COLUMN = 3;     // screen column 42
constexpr uint8_t TAPE_AREA_COLUMNS = 26;
constexpr uint8_t TAPE_SHOWN_ROWS = 7; // rows 1-7 hold earlier lines

// A number of up to eleven digits is typed without comment.
constexpr int16_t QUIET_DIGITS = 11;

constexpr uint8_t KEY_ATTRIBUTE = 0x7F;   // white on light grey
constexpr uint8_t LABEL_ATTRIBUTE = 0x70; // black on light grey
constexpr uint8_t BLACK = 0, WHITE = 15, LIGHT_GREY = 7;

// Operator marks by pending_op: on the screen at column 60, and in a tape
// line after the fifteen figures.
const char *const SCREEN_MARKS[] = {"   ", "+  ", "-  ", "*  ", "/  "};
const char *const TAPE_MARKS[] = {"    ", " +  ", " -  ", " *  ", " /  "};

const char OVERFLOW_WORD[] = "Overflow";
const char ERROR_WORD[] = "Error";

// The drawn keys that a click types, in the order they are tested; each
// digit and operator answers over its own cell, Clear all and Klear entry
// over their whole labels, Sign over its S only.
struct ClickArea {
    int8_t row, left, right; // screen row and inclusive columns
    int16_t key;             // the key a click stands for
};
const ClickArea CLICK_AREAS[] = {
    {21, 48, 59, K_ESC}, {7, 60, 60, 's'}, {8, 42, 50, 'c'}, {8, 53, 63, 'k'},
    {7, 42, 42, '+'},    {7, 44, 44, '-'}, {7, 46, 46, '*'}, {7, 48, 48, '/'},
    {7, 50, 50, '.'},    {7, 52, 52, '='}, {6, 43, 43, '1'}, {6, 45, 45, '2'},
    {6, 47, 47, '3'},    {6, 49, 49, '4'}, {6, 51, 51, '5'}, {6, 53, 53, '6'},
    {6, 55, 55, '7'},    {6, 57, 57, '8'}, {6, 59, 59, '9'}, {6, 62, 62, '0'},
};

// What the keypad keys 327 (7, Home) to 339 (point, Del) type.
constexpr int16_t FIRST_KEYPAD_KEY = K_HOME;
constexpr int16_t LAST_KEYPAD_KEY = K_DEL;
const char KEYPAD_CHARACTERS[] = "789-456+1230.";

constexpr uint8_t AREA_TOP = 10, AREA_LEFT = 40; // screen row and column

void CalculatorArea() {
    SetTextWindow(AREA_TOP, AREA_LEFT, 20, 65);
}
void TapeArea() {
    SetTextWindow(AREA_TOP, AREA_LEFT, 17, 65);
}

// The marks of an operator; anything out of range gets the blank ones.
int16_t MarkIndex(int16_t op) {
    return op >= OP_NONE && op <= OP_DIVIDE ? op : OP_NONE;
}

// Working numbers, set up once for the run: the number being typed and its
// place value, the number that follows the first, and scratch space for
// formatting.
struct Numbers {
    bool ready;
    mpq_t typed, place, signed_typed, next, candidate, operand;
    mpz_t scaled, hundredths, remainder;
};
Numbers numbers;

void SetUpNumbers() {
    if (numbers.ready) return;
    mpq_init(accumulator);
    mpq_inits(numbers.typed, numbers.place, numbers.signed_typed, numbers.next,
              numbers.candidate, numbers.operand, nullptr);
    mpz_inits(numbers.scaled, numbers.hundredths, numbers.remainder, nullptr);
    numbers.ready = true;
}

// The figures of number to two places, rounded half away from zero, right-
// aligned in the display field; a figure of twelve whole digits with its
// minus sign takes one place more. Answers 1, or 0 (text empty) when the
// figures do not fit the field.
int16_t FormatNumber(mpq_srcptr number, char *text) {
    text[0] = '\0';
    // |number| * 100 = hundredths + remainder / denominator
    mpz_abs(numbers.scaled, mpq_numref(number));
    mpz_mul_ui(numbers.scaled, numbers.scaled, 100);
    mpz_tdiv_qr(numbers.hundredths, numbers.remainder, numbers.scaled,
                mpq_denref(number));
    mpz_mul_2exp(numbers.remainder, numbers.remainder, 1);
    if (mpz_cmp(numbers.remainder, mpq_denref(number)) >= 0)
        mpz_add_ui(numbers.hundredths, numbers.hundredths, 1);
    if (mpz_cmp_ui(numbers.hundredths, SHOWN_HUNDREDTHS_LIMIT) >= 0) return 0;
    unsigned long hundredths = mpz_get_ui(numbers.hundredths);
    // A number that rounds to nothing shows no sign: never "-0.00".
    bool negative = mpq_sgn(number) < 0 && hundredths != 0;
    char figures[NUMBER_TEXT_BYTES];
    snprintf(figures, sizeof figures, "%s%lu.%02lu", negative ? "-" : "",
             hundredths / 100, hundredths % 100);
    snprintf(text, NUMBER_TEXT_BYTES, "%*s", DISPLAY_CHARS, figures);
    return 1;
}

int16_t NumberFits(mpq_srcptr number) {
    char text[NUMBER_TEXT_BYTES];
    return FormatNumber(number, text);
}

// The window column for figures at window column FIGURES_COLUMN that may
// run one place further left for a minus sign.
uint8_t FiguresColumn(const char *text) {
    size_t length = strlen(text);
    return length > size_t(DISPLAY_CHARS) ? uint8_t(FIGURES_COLUMN - 1)
                                          : FIGURES_COLUMN;
}

// The text of a result: its figures, or a word in their place when it
// cannot be shown. Answers 1 for figures, 0 for a word.
int16_t ResultText(mpq_srcptr result, bool defined, char *text) {
    if (defined && FormatNumber(result, text)) return 1;
    snprintf(text, NUMBER_TEXT_BYTES, "%*s", DISPLAY_CHARS,
             defined ? OVERFLOW_WORD : ERROR_WORD);
    return 0;
}

// Copies text into a tape line, cut to what a tape line holds.
void SetTapeLine(int16_t line, const char *text) {
    int i = 0;
    for (; i < TAPE_LINE_BYTES - 1 && text[i]; i++)
        tape_lines[line][i] = text[i];
    tape_lines[line][i] = '\0';
}

// Puts text into the next tape line and answers that line. When every line
// is in use the oldest one goes, so a calculation loses nothing of itself
// unless it is longer than the whole tape.
int16_t NewTapeLine(const char *text) {
    if (tape_pos >= TAPE_LINE_COUNT) {
        memmove(tape_lines[0], tape_lines[1],
                sizeof tape_lines - sizeof tape_lines[0]);
        tape_pos = TAPE_LINE_COUNT - 1;
    }
    SetTapeLine(tape_pos, text);
    return tape_pos++;
}

// Shows sign * value as it is being typed, light grey on black. The place
// before the field is written too, so no minus sign of a longer number
// stays behind.
void ShowEntry(mpq_srcptr value, int16_t sign) {
    mpq_set(numbers.signed_typed, value);
    if (sign < 0) mpq_neg(numbers.signed_typed, numbers.signed_typed);
    char text[NUMBER_TEXT_BYTES];
    FormatNumber(numbers.signed_typed, text);
    WindowPrint(DISPLAY_ROW, FIGURES_COLUMN - 1, LIGHT_GREY, BLACK, "%*s",
                DISPLAY_CHARS + 1, text);
}

// Blanks the black band of the display, columns 42-60.
void ClearDisplay() {
    WindowPrint(DISPLAY_ROW, BAND_COLUMN, BLACK, BLACK, "%19s", "");
}

// Reads one key as every step of an entry does: the keyboard without
// waiting, then a click on the box, the keypad and the operators. The entry
// takes pasted figures and operators ("1,234.56" or "12+30="); a pasted
// letter is dropped, since Sign, Clear all and Klear entry are letters and a
// paste must not clear the tape.
int16_t ReadEntryKey() {
    text_entry = 1;
    int16_t key = GetKey(GET_KEY_POLL);
    text_entry = 0;
    if (key_pasted != 0 && key > 0 && key < 128 && isalpha(key)) key = 0;
    MouseKey(key);
    KeypadKey(key);
    SetOperator(key);
    return key;
}

bool IsOperator(int16_t key) {
    return key == '+' || key == '-' || key == '*' || key == '/';
}

bool IsDigit(int16_t key) {
    return key >= '0' && key <= '9';
}

// Where an entry stands: before its first key, in the whole digits, or in
// the fraction digits after a point.
enum EntryStage { FIRST_KEY, WHOLE_DIGITS, FRACTION_DIGITS };

// Writes a number on the tape's bottom row and into the next tape line;
// answers that line.
int16_t RecordNumber(mpq_srcptr number) {
    char text[NUMBER_TEXT_BYTES];
    FormatNumber(number, text);
    WindowPrint(TAPE_BOTTOM_ROW, FiguresColumn(text), BLACK, LIGHT_GREY, "%s",
                text);
    return NewTapeLine(text);
}

// Gives the tape's last line, the number before the one being typed, the
// marks of op: in its tape line, and on the screen, where it stands on the
// tape's row above the bottom one.
void RemarkLastNumber(int16_t op) {
    if (tape_pos <= 0) return;
    char *line = tape_lines[tape_pos - 1];
    int16_t mark = MarkIndex(op);
    size_t length = strlen(line), mark_length = strlen(TAPE_MARKS[mark]);
    if (length < mark_length) return;
    memcpy(line + length - mark_length, TAPE_MARKS[mark], mark_length);
    WindowPrint(uint8_t(TAPE_BOTTOM_ROW - 1), MARK_COLUMN, BLACK, LIGHT_GREY,
                "%s", SCREEN_MARKS[mark]);
}

// Combines the accumulator with x by op. Answers false when the result has
// no value (a division by zero).
bool ApplyOperator(int16_t op, mpq_srcptr x) {
    switch (op) {
    case OP_ADD:
        mpq_add(accumulator, accumulator, x);
        break;
    case OP_SUBTRACT:
        mpq_sub(accumulator, accumulator, x);
        break;
    case OP_MULTIPLY:
        mpq_mul(accumulator, accumulator, x);
        break;
    case OP_DIVIDE:
        if (mpq_sgn(x) == 0) return false;
        mpq_div(accumulator, accumulator, x);
        break;
    default:
        break;
    }
    return true;
}

// Writes the closing line of a calculation, the result and "=", in white on
// the tape's bottom row and into the next tape line, and scrolls it up into
// the tape, where it stays as the tape file keeps it.
void WriteTotal(const char *result) {
    char line[NUMBER_TEXT_BYTES + 2];
    snprintf(line, sizeof line, "%s %s", result, "=");
    WindowPrint(TAPE_BOTTOM_ROW, FiguresColumn(result), WHITE, LIGHT_GREY, "%s",
                line);
    NewTapeLine(line);
    HideMouse();
    TapeArea();
    ScrollTextWindow(1);
    CalculatorArea();
    ShowMouse();
}

void ShowResult(const char *result) {
    WindowPrint(DISPLAY_ROW, BAND_COLUMN, BLACK, BLACK, "%17s", "");
    WindowPrint(DISPLAY_ROW, FiguresColumn(result), WHITE, BLACK, "%s", result);
}

// Clear all: the tape is empty (ClearAll has blanked it) and nothing is
// left of the calculation on the tape's bottom row or in the display.
void ClearCalculation() {
    mpq_set_ui(accumulator, 0, 1);
    tape_pos = 0;
    TapeArea();
    WindowPrint(TAPE_BOTTOM_ROW, 1, BLACK, LIGHT_GREY, "%*s", TAPE_AREA_COLUMNS,
                "");
    CalculatorArea();
    ClearDisplay();
}

// Calculations until a number ends with Esc. The first number of each
// loads the accumulator; each operator joins the result so far to the
// number after it, left to right, as the tape reads from the top down, and
// Enter totals.
void RunCalculations() {
    for (;;) {
        int16_t status = 0;
        int16_t joining_op = OP_NONE;
        GetNumber(accumulator, status, joining_op, false);
        if (equals_flag) pending_op = OP_NONE;
        if (status == NUMBER_CLEAR_ALL) {
            ClearCalculation();
            continue;
        }
        if (exit_flag) return;

        TapeArea();
        int16_t line = RecordNumber(accumulator);
        int16_t mark = MarkIndex(pending_op);
        TapeOperator(SCREEN_MARKS[mark], TAPE_MARKS[mark], line);
        CalculatorArea();
        ClearDisplay();
        // A first number ended by Enter stands on its own.
        if (equals_flag) continue;

        // After Clear all the next number loads the accumulator again, as
        // the first number of a calculation does, whatever operator was in
        // force before.
        bool load = false;
        for (;;) {
            GetNumber(numbers.operand, status, joining_op, !load);
            if (status == NUMBER_CLEAR_ALL) {
                ClearCalculation();
                load = true;
                continue;
            }
            if (exit_flag) return;

            TapeArea();
            line = RecordNumber(numbers.operand);
            mark = equals_flag ? OP_NONE : MarkIndex(pending_op);
            TapeOperator(SCREEN_MARKS[mark], TAPE_MARKS[mark], line);
            bool defined = true;
            if (load)
                mpq_set(accumulator, numbers.operand);
            else
                defined = ApplyOperator(joining_op, numbers.operand);
            load = false;
            CalculatorArea();

            // A result that cannot be shown (too long, or a division by
            // zero) ends its calculation as a total does, with the word in
            // place of the figures, so the next calculation starts from
            // nothing instead of from a value the display cannot hold.
            char result[NUMBER_TEXT_BYTES];
            int16_t shown = ResultText(accumulator, defined, result);
            bool ended = equals_flag || !shown;
            if (ended) WriteTotal(result);
            ShowResult(result);
            if (ended) {
                mpq_set_ui(accumulator, 0, 1);
                break;
            }
        }
    }
}

// The stop handler in force outside the calculator, run after the tape is
// saved.
StopHandler outer_stop_handler = nullptr;

// A stop request while the calculator is open: the tape is kept as Esc
// keeps it, then the program ends as it would have outside.
void SaveTapeAndStop() {
    SaveTape();
    if (outer_stop_handler) outer_stop_handler();
}

} // namespace

void Calculator() {
    SetUpNumbers();
    uint8_t flags = PeekByte(BIOS_DATA_SEGMENT, KEYBOARD_FLAGS);
    bool numlock_was_on = (flags & SHIFT_NUMLOCK) != 0;
    // With NumLock off the keypad's 5 gives the BIOS no key word at all;
    // every other keypad key types its digit either way through KeypadKey.
    PokeByte(BIOS_DATA_SEGMENT, KEYBOARD_FLAGS, uint8_t(flags | SHIFT_NUMLOCK));

    DetectDisplay();
    AllocTape();
    int16_t count = LoadTape();
    DrawCalculator();
    ShowTape(count);
    CalculatorArea();

    outer_stop_handler = SetStopHandler(SaveTapeAndStop);
    RunCalculations();
    SetStopHandler(outer_stop_handler);

    SaveTape();
    SetTextWindow(1, 1, 25, 80);
    SetCursorDisplay(1);
    if (!numlock_was_on) {
        flags = PeekByte(BIOS_DATA_SEGMENT, KEYBOARD_FLAGS);
        PokeByte(BIOS_DATA_SEGMENT, KEYBOARD_FLAGS,
                 uint8_t(flags & ~SHIFT_NUMLOCK));
    }
}

void GetNumber(mpq_ptr number, int16_t &status, int16_t &joining_op,
               bool follows_operator) {
    int16_t sign = 1;
    mpq_ptr value = numbers.typed; // the digits typed, without the sign
    mpq_set_ui(value, 0, 1);
    mpq_set_ui(numbers.place, 1, 1); // place value of the last fraction
                                     // digit, 1 before the first
    int16_t digits = 0;
    int16_t fraction_digits = 0;
    EntryStage stage = FIRST_KEY;
    // Enter was the last key, with nothing typed yet after an operator: a
    // second Enter enters 0 and totals.
    bool enter_waiting = false;
    status = 0;
    exit_flag = 0;
    equals_flag = 0;
    mpq_set_ui(number, 0, 1);
    joining_op = pending_op;
    // Keys typed ahead are kept, not flushed: on a terminal a quick typist's
    // "12+30" can arrive in one read, and dropping what follows the + would
    // give a wrong total.

    // A pasted minus before the number has begun, until the key after it
    // shows whether it was an operator or the sign of a pasted figure
    // ("-12.50", "10*-2"): what was in force before it.
    bool pasted_minus = false;
    int16_t op_before_minus = OP_NONE;
    bool enter_waiting_before_minus = false;

    for (;;) {
        // An operator key sets pending_op as it is read; the one in force
        // before it is what joins this number to the one before.
        int16_t in_force = pending_op;
        int16_t key = ReadEntryKey();
        if (key == '=') key = K_ENTER;
        // A pasted figure straight after the pasted minus: the minus was its
        // sign, not an operator, and the operator before it is in force
        // again. Typed keys keep the keyboard's rule: a minus before a
        // number is the operator.
        if (pasted_minus && key_pasted != 0 && stage == FIRST_KEY &&
            (IsDigit(key) || key == '.')) {
            pending_op = op_before_minus;
            enter_waiting = enter_waiting_before_minus;
            if (follows_operator) RemarkLastNumber(pending_op);
            sign = -1;
        }
        pasted_minus = key == '-' && key_pasted != 0 && stage == FIRST_KEY;
        if (pasted_minus) {
            op_before_minus = in_force;
            enter_waiting_before_minus = enter_waiting;
        }
        if (ClearAll(key) == NUMBER_CLEAR_ALL) {
            status = NUMBER_CLEAR_ALL;
            return;
        }
        bool sign_key = key == 'S' || key == 's';
        bool clear_entry_key = key == 'K' || key == 'k';
        if (stage == FIRST_KEY && key != K_ESC) {
            // Before the number begins, only a digit, the point or Sign
            // begins it. An operator changes the operator in force, and the
            // tape shows the new one after the number before; Enter waits
            // for a second one; any other key does nothing at all, so that
            // no stray key enters a number of its own.
            bool second_enter = key == K_ENTER && enter_waiting;
            if (key == K_ENTER) enter_waiting = follows_operator;
            if (IsOperator(key)) {
                enter_waiting = false;
                if (follows_operator) RemarkLastNumber(pending_op);
            }
            if (second_enter) {
                equals_flag = 1;
                joining_op = in_force;
                return;
            }
            if (!IsDigit(key) && key != '.' && !sign_key && !clear_entry_key)
                continue;
            enter_waiting = false;
        } else if (key == K_ESC || IsOperator(key) || key == K_ENTER) {
            // An operator or Enter ends a number once it has begun; Esc
            // ends it at any key.
            if (key == K_ESC) exit_flag = 1;
            if (key == K_ENTER) equals_flag = 1;
            joining_op = in_force;
            mpq_set(number, value);
            if (sign < 0) mpq_neg(number, number);
            return;
        }
        if (key == '.') {
            stage = FRACTION_DIGITS;
            continue;
        }

        if (IsDigit(key)) {
            // value is 0 before the first digit, so the first digit needs
            // nothing of its own.
            if (stage == FIRST_KEY) stage = WHOLE_DIGITS;
            unsigned long d = unsigned(key - '0');
            bool fraction = stage == FRACTION_DIGITS;
            mpq_set_ui(numbers.next, d, 1);
            if (fraction) {
                mpq_set_ui(numbers.candidate, 1, 10);
                mpq_mul(numbers.candidate, numbers.candidate, numbers.place);
                mpq_mul(numbers.next, numbers.next, numbers.candidate);
                mpq_add(numbers.next, numbers.next, value);
            } else {
                mpq_set_ui(numbers.candidate, 10, 1);
                mpq_mul(numbers.candidate, numbers.candidate, value);
                mpq_add(numbers.next, numbers.next, numbers.candidate);
            }
            // A digit is taken only while the number still fits the
            // display field, and after the point only so many; beyond that
            // it is refused, and the warning (shown from the twelfth digit
            // on) says why.
            if (digits >= QUIET_DIGITS) MaxLengthWarning();
            bool room = !fraction || fraction_digits < FRACTION_DIGITS_MAX;
            if (room && NumberFits(numbers.next)) {
                mpq_set(value, numbers.next);
                if (fraction) {
                    mpq_set(numbers.place, numbers.candidate);
                    fraction_digits++;
                }
                ShowEntry(value, sign);
                digits++;
            }
            continue;
        }

        if (SignOrClearEntry(key, value, sign) == 0) {
            mpq_set_ui(numbers.place, 1, 1);
            digits = 0;
            fraction_digits = 0;
            stage = FIRST_KEY;
            continue;
        }
        if (sign_key && stage == FIRST_KEY) stage = WHOLE_DIGITS;
    }
}

int WindowPrint(uint8_t row, uint8_t column, int16_t text_colour,
                int32_t background, const char *format, ...) {
    char buffer[WINDOW_PRINT_BYTES];
    va_list arguments;
    va_start(arguments, format);
    int length = vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    if (length < 0) {
        buffer[0] = '\0';
        length = 0;
    }
    if (length >= WINDOW_PRINT_BYTES) length = WINDOW_PRINT_BYTES - 1;
    SetTextPosition(row, column);
    SetTextColour(uint8_t(text_colour));
    SetTextBackground(uint8_t(background));
    OutputText(buffer);
    return length;
}

void TextBox(uint8_t top, uint8_t left, uint8_t bottom, uint8_t width,
             int16_t text_colour, int32_t background,
             const char *const lines[]) {
    uint8_t old_colour = TextColour();
    uint8_t old_background = TextBackground();
    SetTextColour(uint8_t(text_colour));
    SetTextBackground(uint8_t(background));
    SetFrameStyle(FRAME_SINGLE);
    DrawFrame(top, left, uint8_t(bottom - top), width);
    SetTextWindow(uint8_t(top + 1), uint8_t(left + 1), uint8_t(bottom - 1),
                  uint8_t(left + width - 1));
    for (int i = 0; lines[i][0] != '\0'; i++) {
        SetTextPosition(uint8_t(i + 1), 1);
        OutputText(lines[i]);
    }
    SetTextWindow(1, 1, 25, 80);
    SetTextColour(old_colour);
    SetTextBackground(old_background);
}

void DrawCalculator() {
    SetCursorDisplay(0);
    static const char *const LINES[] = {" ", " ", ""};
    TextBox(5, 39, 20, 26, BLACK, LIGHT_GREY, LINES);

    WriteText("1 2 3 4 5 6 7 8 9  0", 6, 43, KEY_ATTRIBUTE, 20);
    WriteText("+ - * / . =", 7, 42, KEY_ATTRIBUTE, 11);
    WriteCell('S', 7, 60, KEY_ATTRIBUTE);
    WriteText("ign", 7, 61, LABEL_ATTRIBUTE, 3);
    WriteCell('C', 8, 42, KEY_ATTRIBUTE);
    WriteText("lear all", 8, 43, LABEL_ATTRIBUTE, 8);
    WriteCell('K', 8, 53, KEY_ATTRIBUTE);
    WriteText("lear entry", 8, 54, LABEL_ATTRIBUTE, 10);
    WriteText(" ESC (exit) ", 21, 48, LABEL_ATTRIBUTE, 12);

    // The divider under the keys, its left end lit like the box's edge.
    char divider[TAPE_AREA_COLUMNS + 3];
    divider[0] = char(0xB3);
    memset(divider + 1, 0xC4, TAPE_AREA_COLUMNS);
    divider[TAPE_AREA_COLUMNS + 1] = char(0xB3);
    divider[TAPE_AREA_COLUMNS + 2] = '\0';
    SetTextWindow(1, 1, 25, 80);
    WindowPrint(9, 39, BLACK, LIGHT_GREY, "%s", divider);
    WriteCell(0xB3, 9, 39, KEY_ATTRIBUTE);

    CalculatorArea();
    SetTextBackground(LIGHT_GREY);
    ClearText(2);
    DisableCgaBlink();
    ClearDisplay();
    // The display is the calculator's highlight: what is typed and every
    // total show there.
    MarkHighlight(uint8_t(AREA_TOP + DISPLAY_ROW - 1),
                  uint8_t(AREA_LEFT + BAND_COLUMN - 1));
}

void AllocTape() {
    // One set of tape lines serves the whole run; each opening, and every
    // fresh start of the tape, empties it again instead of allocating a
    // new set that would never be freed.
    memset(tape_lines, 0, sizeof tape_lines);
}

void MaxLengthWarning() {
    WindowPrint(2, 2, WHITE, LIGHT_GREY, "Max length reached.");
    WindowPrint(3, 2, WHITE, LIGHT_GREY, "Press + - * / or");
    WindowPrint(4, 2, WHITE, LIGHT_GREY, "ENTER to continue.");
}

void MouseKey(int16_t &key) {
    MouseRecord record;
    if (MouseStatus(&record) == 0) return;
    for (const ClickArea &area : CLICK_AREAS) {
        if (MouseInRegion(&record, &calc_click_latch, area.row, area.row,
                          area.left, area.right)) {
            key = area.key;
            return;
        }
    }
    // A release away from every key ends the press that set the latch, so
    // that the pointer merely passing over a key later types nothing.
    ReleaseLatch(&record, &calc_click_latch);
}

void KeypadKey(int16_t &key) {
    if (key >= FIRST_KEYPAD_KEY && key <= LAST_KEYPAD_KEY)
        key = KEYPAD_CHARACTERS[key - FIRST_KEYPAD_KEY];
}

void SetOperator(int16_t &key) {
    switch (key) {
    case '*':
        pending_op = OP_MULTIPLY;
        break;
    case '+':
        pending_op = OP_ADD;
        break;
    case '-':
        pending_op = OP_SUBTRACT;
        break;
    case '/':
        pending_op = OP_DIVIDE;
        break;
    default:
        break;
    }
}

int16_t SignOrClearEntry(int16_t key, mpq_ptr value, int16_t &sign) {
    if (key == 'S' || key == 's') {
        // A number has the same twelve whole digits either way: the minus
        // sign stands in the place before the field.
        sign = int16_t(-sign);
        ShowEntry(value, sign);
        return 1;
    }
    if (key == 'K' || key == 'k') {
        mpq_set_ui(value, 0, 1);
        sign = 1;
        ShowEntry(value, sign);
        return 0;
    }
    return 1;
}

int16_t ClearAll(int16_t key) {
    if (key != 'C' && key != 'c') return 0;
    AllocTape();
    // The whole width of tape rows 1-7 is blanked, so that neither the
    // warning's first letters nor the end of a long loaded line is left
    // on an empty tape.
    for (uint8_t row = 1; row <= TAPE_SHOWN_ROWS; row++)
        WindowPrint(row, 1, BLACK, LIGHT_GREY, "%*s", TAPE_AREA_COLUMNS, "");
    return NUMBER_CLEAR_ALL;
}

void TapeOperator(const char *screen_mark, const char *tape_mark,
                  int16_t line) {
    WindowPrint(TAPE_BOTTOM_ROW, MARK_COLUMN, BLACK, LIGHT_GREY, "%s",
                screen_mark);
    HideMouse();
    ScrollTextWindow(1);
    ShowMouse();
    size_t length = strlen(tape_lines[line]);
    snprintf(tape_lines[line] + length, TAPE_LINE_BYTES - length, "%s",
             tape_mark);
}
