// The clock state read from DOS, and the calendar block at the top right of
// the main screen: the date and time line and the current month, today
// marked.
#include <stdio.h>

#include "core/menu_database.h"
#include "mainmenu/mainmenu.h"
#include "platform/pc.h"
#include "screen/screen.h"

int16_t current_day = 1;
int16_t current_month = 1;
int16_t current_year = 1980;
int16_t current_weekday = 0;
int16_t current_hour = 0;
int16_t current_minute = 0;
int16_t current_second = 0;

int16_t days_in_month[MONTH_COUNT] = {31, 28, 31, 30, 31, 30,
                                      31, 31, 30, 31, 30, 31};
const char *const month_names[MONTH_COUNT] = {"Jan", "Feb", "Mar", "Apr",
                                              "May", "Jun", "Jul", "Aug",
                                              "Sep", "Oct", "Nov", "Dec"};

namespace {

constexpr uint8_t CALENDAR_ROW = 1;     // first row of the block
constexpr uint8_t CALENDAR_COLUMN = 47; // first column of the block
constexpr uint16_t CALENDAR_WIDTH = 29; // columns 47-75
constexpr int WEEK_CHARS = 28;          // seven day cells of four
constexpr int WEEK_ROWS = 6;            // rows 4-9
constexpr uint8_t FIRST_WEEK_ROW = 4;
constexpr uint8_t DATE_COLUMN = 48;
constexpr uint8_t TIME_COLUMN = 67;
constexpr uint8_t TODAY_ATTRIBUTE = 0x07; // light grey on black

constexpr char BLANK_ROW[] = "                             ";
constexpr char DAY_NAMES[] = " Sun Mon Tue Wed Thu Fri Sat ";
static_assert(sizeof BLANK_ROW - 1 == CALENDAR_WIDTH, "29 blanks");
static_assert(sizeof DAY_NAMES - 1 == CALENDAR_WIDTH, "29 columns");

// Up to six leading cells of four blanks and 31 days of four characters.
constexpr int MONTH_TEXT_BYTES = 6 * 4 + 31 * 4 + 1;

// The widest date, "31 Dec 2099". A shorter date is followed by blanks up
// to this width in the calendar colours, as a fresh calendar has them, so
// that a date that shrinks at midnight (31 Jan to 1 Feb) leaves no digit
// behind.
constexpr int DATE_CELLS = 11;

bool LeapYear(int year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

uint8_t CalendarAttribute() {
    return uint8_t(colour.calendar_background << 4 |
                   colour.calendar_foreground);
}

} // namespace

void ReadDate() {
    uint16_t year = 0;
    uint8_t month = 0, day = 0, weekday = 0;
    DosGetDate(&year, &month, &day, &weekday);
    current_year = int16_t(year);
    current_month = month;
    current_day = day;
    current_weekday = weekday;
    days_in_month[1] = LeapYear(current_year) ? 29 : 28;
}

int16_t ReadTime() {
    uint8_t hour = 0, minute = 0, second = 0, hundredths = 0;
    DosGetTime(&hour, &minute, &second, &hundredths);
    current_hour = hour;
    current_minute = minute;
    current_second = second;
    return current_second;
}

void DrawCalendar() {
    // Walk back from today to the 1st: w ends as the 1st's weekday and week
    // as the row (from 1) of the week that holds today.
    int w = current_weekday;
    int week = 1;
    for (int step = 1; step < current_day; step++) {
        if (--w < 0) {
            w = 6;
            week++;
        }
    }

    char month_text[MONTH_TEXT_BYTES];
    int length = 0;
    for (int i = 0; i < 4 * w; i++)
        month_text[length++] = ' ';
    int days = days_in_month[current_month - 1];
    for (int day = 1; day <= days; day++)
        length += snprintf(month_text + length,
                           size_t(MONTH_TEXT_BYTES - length), "%4d", day);
    month_text[length] = '\0';

    uint8_t attribute = CalendarAttribute();
    // Every row but the rule and the header is blanked first: the month
    // text covers only the cells up to its last day, and a month that ends
    // on a Saturday leaves the 29th column of its last row unwritten.
    WriteText(BLANK_ROW, CALENDAR_ROW, CALENDAR_COLUMN, attribute,
              CALENDAR_WIDTH);
    for (int k = 0; k < WEEK_ROWS; k++)
        WriteText(BLANK_ROW, uint8_t(FIRST_WEEK_ROW + k), CALENDAR_COLUMN,
                  attribute, CALENDAR_WIDTH);
    char double_line[CALENDAR_WIDTH + 1];
    for (int i = 0; i < CALENDAR_WIDTH; i++)
        double_line[i] = char(0xCD);
    double_line[CALENDAR_WIDTH] = '\0';
    WriteText(double_line, 2, CALENDAR_COLUMN, attribute, CALENDAR_WIDTH);
    WriteText(DAY_NAMES, 3, CALENDAR_COLUMN, attribute, CALENDAR_WIDTH);

    // Each row takes 29 characters from the start of its week, so the 29th
    // column of a full week shows the leading blank of the next; the text
    // ends after the last day, and the rest keeps the blanks above.
    for (int k = 0; k < WEEK_ROWS; k++) {
        if (WEEK_CHARS * k >= length) break;
        WriteText(month_text + WEEK_CHARS * k, uint8_t(FIRST_WEEK_ROW + k),
                  CALENDAR_COLUMN, attribute, CALENDAR_WIDTH);
    }

    char today[8];
    snprintf(today, sizeof today, "%3d", current_day);
    uint8_t today_attribute =
        colour.calendar_foreground == colour.calendar_background
            ? attribute
            : TODAY_ATTRIBUTE;
    WriteText(today, uint8_t(week + 3),
              uint8_t(DATE_COLUMN + 4 * current_weekday), today_attribute, 3);

    SetTextWindow(1, 1, 25, 80);
    DrawDateTime();
}

void DrawDateTime() {
    int length = PrintAt(CALENDAR_ROW, DATE_COLUMN, colour.date,
                         colour.calendar_background, "%d %s %d", current_day,
                         month_names[current_month - 1], current_year);
    if (length < DATE_CELLS)
        WriteText(BLANK_ROW, CALENDAR_ROW, uint8_t(DATE_COLUMN + length),
                  CalendarAttribute(), uint16_t(DATE_CELLS - length));
    PrintAt(CALENDAR_ROW, TIME_COLUMN, colour.date, colour.calendar_background,
            "%02d:%02d:%02d", current_hour, current_minute, current_second);
}
