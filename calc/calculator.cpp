// The adding machine: its box and keys, the entry of one number from the
// keyboard, the keypad or clicks, and the calculation loop that writes every
// number, operator and total to the scrolling paper tape.
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "calc/calc.h"
#include "core/menu_database.h"
#include "platform/pc.h"
#include "screen/screen.h"

double accumulator = 0;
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
constexpr int NUMBER_TEXT_BYTES = 32; // "%15.2f" of anything that fits, and
                                      // room to see that it does not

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

void CalculatorArea() {
    SetTextWindow(10, 40, 20, 65);
}
void TapeArea() {
    SetTextWindow(10, 40, 17, 65);
}

// The marks of an operator; anything out of range gets the blank ones.
int16_t MarkIndex(int16_t op) {
    return op >= OP_NONE && op <= OP_DIVIDE ? op : OP_NONE;
}

// Formats number as the display and the tape show it; answers 1 when the
// text fits the display field (and so any tape line), 0 when it does not or
// the number is not finite.
int16_t FormatNumber(double number, char *text) {
    int length = snprintf(text, NUMBER_TEXT_BYTES, "%15.2f", number);
    return isfinite(number) && length <= DISPLAY_CHARS;
}

int16_t NumberFits(double number) {
    char text[NUMBER_TEXT_BYTES];
    return FormatNumber(number, text);
}

// The text of a result: its figures, or a word in their place when it
// cannot be shown. Answers 1 for figures, 0 for a word.
int16_t ResultText(double result, char *text) {
    if (FormatNumber(result, text)) return 1;
    snprintf(text, NUMBER_TEXT_BYTES, "%15s",
             isnan(result) ? ERROR_WORD : OVERFLOW_WORD);
    return 0;
}

// Copies text into a tape line, cut to what a tape line holds.
void SetTapeLine(int16_t line, const char *text) {
    int i = 0;
    for (; i < TAPE_LINE_BYTES - 1 && text[i]; i++)
        tape_lines[line][i] = text[i];
    tape_lines[line][i] = '\0';
}

void ShowEntry(double number) {
    WindowPrint(DISPLAY_ROW, FIGURES_COLUMN, LIGHT_GREY, BLACK, "%15.2f",
                number);
}

// Blanks the black band of the display, columns 42-60.
void ClearDisplay() {
    WindowPrint(DISPLAY_ROW, BAND_COLUMN, BLACK, BLACK, "%19s", "");
}

// Reads one key as every step of an entry does: the keyboard without
// waiting, then a click on the box, the keypad and the operators.
int16_t ReadEntryKey() {
    int16_t key = GetKey(GET_KEY_POLL);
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

// Writes a number on the tape's bottom row and into the current tape line.
void RecordNumber(double number) {
    char text[NUMBER_TEXT_BYTES];
    FormatNumber(number, text);
    WindowPrint(TAPE_BOTTOM_ROW, FIGURES_COLUMN, BLACK, LIGHT_GREY, "%s", text);
    SetTapeLine(tape_pos, text);
}

void ApplyOperator(double x) {
    switch (pending_op) {
    case OP_ADD:
        accumulator += x;
        break;
    case OP_SUBTRACT:
        accumulator -= x;
        break;
    case OP_MULTIPLY:
        accumulator *= x;
        break;
    case OP_DIVIDE:
        // Division by zero is skipped without a word: the zero stands on
        // the tape, and the accumulator keeps its value.
        if (x != 0) accumulator /= x;
        break;
    default:
        break;
    }
}

// Writes the closing line of a calculation, the result and "=", in white on
// the tape's bottom row and into the line after the current one, and
// scrolls it up into the tape.
void WriteTotal(const char *result) {
    char line[NUMBER_TEXT_BYTES + 2];
    snprintf(line, sizeof line, "%s %s", result, "=");
    WindowPrint(TAPE_BOTTOM_ROW, FIGURES_COLUMN, WHITE, LIGHT_GREY, "%s", line);
    SetTapeLine(int16_t(tape_pos + 1), line);
    HideMouse();
    TapeArea();
    ScrollTextWindow(1);
    CalculatorArea();
    ShowMouse();
}

void ShowResult(const char *result) {
    WindowPrint(DISPLAY_ROW, BAND_COLUMN, BLACK, BLACK, "%17s", "");
    WindowPrint(DISPLAY_ROW, FIGURES_COLUMN, WHITE, BLACK, "%s", result);
}

// Moves on to the next tape line; the tape starts afresh when it is full.
void AdvanceTape() {
    if (++tape_pos == TAPE_FULL) {
        AllocTape();
        tape_pos = 0;
    }
}

// Calculations until a number ends with Esc. The first number of each
// loads the accumulator; each later one is combined with it by the
// operator that ended it, and Enter totals.
void RunCalculations() {
    for (;;) {
        int16_t status = 0;
        accumulator = GetNumber(status);
        if (equals_flag) pending_op = OP_NONE;
        if (status == NUMBER_CLEAR_ALL) {
            accumulator = 0;
            tape_pos = 0;
        }
        if (exit_flag) return;

        TapeArea();
        if (status == NUMBER_CLEAR_ALL) {
            WindowPrint(TAPE_BOTTOM_ROW, FIGURES_COLUMN, BLACK, LIGHT_GREY,
                        "    ");
        } else {
            RecordNumber(accumulator);
            int16_t mark = MarkIndex(pending_op);
            TapeOperator(SCREEN_MARKS[mark], TAPE_MARKS[mark], tape_pos);
        }
        CalculatorArea();
        ClearDisplay();
        if (status == NUMBER_CLEAR_ALL) continue;

        // A result that cannot be shown ends its calculation as a total
        // does, with the word in place of the figures, so the next
        // calculation starts from nothing instead of from a value the
        // display cannot hold.
        int16_t ended = equals_flag;
        for (;;) {
            AdvanceTape();
            if (ended) break;

            double x = GetNumber(status);
            if (status == NUMBER_CLEAR_ALL) {
                x = 0;
                tape_pos = 0;
            }
            if (exit_flag) return;

            TapeArea();
            RecordNumber(x);
            int16_t mark = equals_flag ? OP_NONE : MarkIndex(pending_op);
            TapeOperator(SCREEN_MARKS[mark], TAPE_MARKS[mark], tape_pos);
            ApplyOperator(x);
            CalculatorArea();

            char result[NUMBER_TEXT_BYTES];
            int16_t shown = ResultText(accumulator, result);
            ended = equals_flag || !shown;
            if (ended) WriteTotal(result);
            ShowResult(result);
            if (ended) accumulator = 0;
        }
    }
}

} // namespace

void Calculator() {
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

    RunCalculations();

    SaveTape();
    SetTextWindow(1, 1, 25, 80);
    SetCursorDisplay(1);
    if (!numlock_was_on) {
        flags = PeekByte(BIOS_DATA_SEGMENT, KEYBOARD_FLAGS);
        PokeByte(BIOS_DATA_SEGMENT, KEYBOARD_FLAGS,
                 uint8_t(flags & ~SHIFT_NUMLOCK));
    }
}

double GetNumber(int16_t &status) {
    int16_t sign = 1;
    double value = 0;
    float factor = 1; // place value of the last fraction digit, 1 before
                      // the first; single precision, so each digit's place
                      // is a tenth of the rounded one before it
    int16_t digits = 0;
    EntryStage stage = FIRST_KEY;
    status = 0;
    // Keys typed ahead are kept, not flushed: on a terminal a quick typist's
    // "12+30" can arrive in one read, and dropping what follows the + would
    // give a wrong total.

    for (;;) {
        int16_t key = ReadEntryKey();
        if (stage == FIRST_KEY) {
            exit_flag = 0;
            equals_flag = 0;
        }
        if (key == '=') key = K_ENTER;
        if (ClearAll(key) == NUMBER_CLEAR_ALL) {
            status = NUMBER_CLEAR_ALL;
            return 0;
        }
        if (key == K_ESC) {
            exit_flag = 1;
            return sign * value;
        }
        // An operator or Enter ends a number once it has begun; as the
        // first key, an operator only sets pending_op and Enter only
        // equals_flag.
        if (stage != FIRST_KEY && IsOperator(key)) return sign * value;
        if (stage != FIRST_KEY && key == K_ENTER) {
            equals_flag = 1;
            return sign * value;
        }
        if (key == '.') {
            stage = FRACTION_DIGITS;
            continue;
        }

        if (IsDigit(key)) {
            // value is 0 before the first digit, so the first digit needs
            // nothing of its own.
            if (stage == FIRST_KEY) stage = WHOLE_DIGITS;
            int d = key - '0';
            double next = value * 10 + d;
            float next_factor = factor;
            if (stage == FRACTION_DIGITS) {
                double place = double(factor) * 0.1;
                next = value + d * place;
                next_factor = float(place);
            }
            // A digit is taken only while the number still fits the
            // display field; beyond that it is refused, and the warning
            // (shown from the twelfth digit on) says why.
            if (digits >= QUIET_DIGITS) MaxLengthWarning();
            if (NumberFits(sign * next)) {
                value = next;
                factor = next_factor;
                ShowEntry(sign * value);
                digits++;
            }
            continue;
        }

        if (SignOrClearEntry(key, value, sign) == 0) {
            factor = 1;
            digits = 0;
            stage = FIRST_KEY;
            continue;
        }
        if (key == K_ENTER) equals_flag = 1;
        if (stage == FIRST_KEY && key != K_NONE) stage = WHOLE_DIGITS;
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
    static const char *const lines[] = {" ", " ", ""};
    TextBox(5, 39, 20, 26, BLACK, LIGHT_GREY, lines);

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

int16_t SignOrClearEntry(int16_t key, double &value, int16_t &sign) {
    if (key == 'S' || key == 's') {
        // The minus sign takes a place in the display field: a number that
        // fills the field keeps its sign.
        if (!NumberFits(-sign * value)) {
            MaxLengthWarning();
            return 1;
        }
        sign = int16_t(-sign);
        ShowEntry(sign * value);
        return 1;
    }
    if (key == 'K' || key == 'k') {
        value = 0;
        ShowEntry(0);
        sign = 1;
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
