// The main screen and its calendar block as drawn into text memory: cell
// positions, characters and attributes on colour and monochrome displays,
// the month layouts, today's mark, and the date and time line.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/menu_database.h"
#include "mainmenu/mainmenu.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/scripted/scripted_frontend.h"
#include "screen/screen.h"
#include "tests/scenario/main_screen_fixture.h"

namespace {

using scenario_test::Aliases;
using scenario_test::StartUp;

// The attributes the fixture's colours give, all told apart.
constexpr uint8_t GENERAL = 0x17; // blank: light grey on General Background
// The high four bits are the background and the low four the foreground: 0x1E is colour 14 on
// background 1, the background GENERAL also has.
constexpr uint8_t TITLE = 0x1E;
constexpr uint8_t DATE = 0x3F; // Date on Calendar Background
// Shares background 3 with DATE and differs only in the foreground, so a check of the high four
// bits accepts both. The foreground 0 matches DrawAt's default calendar_foreground; passing
// another value there makes this constant wrong for the run.
constexpr uint8_t CALENDAR = 0x30;
constexpr uint8_t TODAY = 0x07;
constexpr uint8_t HOTKEY = 0x7C;
constexpr uint8_t PLAIN = 0x70;
constexpr uint8_t BAR = 0x4F;
constexpr uint8_t BORDER = 0x71;
constexpr uint8_t STATUS = 0x2E;

// 26 capitals and 14 small letters, each different, so the last letter on screen tells where the
// alias was cut: the 39th is 'm', the 40th 'n'.
const char ALIAS_40[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";

// Values the body hands to the parent, in the unused monochrome memory of a
// colour run.
void Mail(int slot, uint8_t value) {
    // The scenario body runs in a forked child, so variables it sets never reach the test; text
    // memory does. One slot holds one byte, so callers must first reduce larger values. A
    // monochrome run draws its screen in this memory and can't use it.
    PokeByte(MONO_SEGMENT, uint16_t(slot), value);
}
uint8_t Mailed(const ScenarioResult &r, int slot) {
    return r.text_memory[MONO_PAGE0 + slot];
}

// The items of the fixture: A0 stays empty and A1 has a 40-character alias.
const Aliases A1_A12 = {{1, ALIAS_40}, {12, "Twelve"}};

// Draws the whole main screen once and lets the body return without DosExit, which is why callers
// check r.returned and not an exit code.
ScenarioResult DrawAt(ClockStart clock, ScenarioOptions options = {},
                      const char *calendar_foreground = "0") {
    // The clock argument replaces whatever clock the options carried; options is a copy, so the
    // caller's own stays as it was.
    options.clock = clock;
    return RunScenario(options, {}, [&] {
        StartUp(
            {.aliases = A1_A12, .calendar_foreground = calendar_foreground});
    });
}

// Rows and columns count from 1, while offsets into RowText's string count from 0: column 47 is
// substr offset 46.
struct CellCase {
    int row, column;
    uint8_t character, attribute;
};

// Uses EXPECT, not ASSERT, so one run reports every wrong cell with its position.
void ExpectCells(const ScenarioResult &r, const std::vector<CellCase> &cells) {
    for (const CellCase &c : cells) {
        EXPECT_EQ(r.Char(c.row, c.column), c.character)
            << "row " << c.row << ", column " << c.column;
        EXPECT_EQ(r.Attr(c.row, c.column), c.attribute)
            << "row " << c.row << ", column " << c.column;
    }
}

TEST(MainMenuScreen, LayoutOnAColourDisplay) {
    // The default clock is used, and the cell at row 1, column 48 is the first digit of the day,
    // so the table below depends on that day starting with 2.
    ScenarioResult r = DrawAt({});
    ASSERT_TRUE(r.returned) << r.Screen();
    ExpectCells(r, {
                       // Version line and the General Background around it.
                       {1, 1, 'T', TITLE},
                       {1, 18, '8', TITLE},
                       {1, 19, ' ', GENERAL},
                       {1, 46, ' ', GENERAL},
                       {1, 76, ' ', GENERAL},
                       {10, 47, ' ', GENERAL},
                       {11, 1, ' ', GENERAL},
                       {24, 80, ' ', GENERAL},
                       {13, 4, ' ', GENERAL},
                       {13, 76, ' ', GENERAL},
                       // Frames.
                       {12, 5, 0xC9, BORDER},
                       {12, 6, 0xCD, BORDER},
                       {12, 28, 0xCB, BORDER},
                       {12, 75, 0xBB, BORDER},
                       {13, 5, 0xBA, BORDER},
                       {17, 28, 0xBA, BORDER},
                       {22, 75, 0xBA, BORDER},
                       {23, 5, 0xC8, BORDER},
                       {23, 28, 0xCA, BORDER},
                       {23, 75, 0xBC, BORDER},
                       {13, 6, ' ', BORDER},
                       {13, 9, ' ', BORDER},
                       {13, 27, ' ', BORDER},
                       {13, 32, ' ', BORDER},
                       {14, 73, ' ', BORDER},
                       {22, 74, ' ', BORDER},
                       // Letters and digits.
                       {13, 8, 'A', HOTKEY},
                       {22, 8, 'J', HOTKEY},
                       {13, 31, '0', HOTKEY},
                       {22, 31, '9', HOTKEY},
                       // Group A current, the others plain.
                       {13, 10, ' ', BAR},
                       {13, 11, 'M', BAR},
                       {13, 26, ' ', BAR},
                       {14, 10, ' ', PLAIN},
                       {14, 16, 'B', PLAIN},
                       {22, 16, 'J', PLAIN},
                       // A0 is empty and current: a plain bar.
                       {13, 33, ' ', BAR},
                       {13, 50, ' ', BAR},
                       {13, 72, ' ', BAR},
                       // A 40-character alias shows its first 39.
                       {14, 33, ' ', PLAIN},
                       {14, 34, 'A', PLAIN},
                       {14, 72, 'm', PLAIN},
                       // Status line: shade in every cell around the labels.
                       {25, 1, 0xB1, STATUS},
                       {25, 4, 0xB1, STATUS},
                       {25, 5, ' ', STATUS},
                       {25, 15, 0xB1, STATUS},
                       {25, 75, ' ', STATUS},
                       {25, 76, 0xB1, STATUS},
                       {25, 80, 0xB1, STATUS},
                       // Calendar block.
                       {1, 47, ' ', CALENDAR},
                       {1, 48, '2', DATE},
                       {2, 47, 0xCD, CALENDAR},
                       {2, 75, 0xCD, CALENDAR},
                       {3, 47, ' ', CALENDAR},
                       {3, 75, ' ', CALENDAR},
                   });
    EXPECT_EQ(r.RowText(1).substr(0, 18), "Tarvik Version 2.8");
    // Offset 46 and length 29 are the calendar block's full width, columns 47 to 75.
    EXPECT_EQ(r.RowText(3).substr(46, 29), " Sun Mon Tue Wed Thu Fri Sat ");
    // Offset 33 is column 34, after the item's leading blank. 39 letters end in column 72; a 40th
    // would land in column 73, which the table above expects to be a blank in the border colours.
    EXPECT_EQ(r.RowText(14).substr(33, 39), std::string(ALIAS_40, 39));
    EXPECT_EQ(r.RowText(25).substr(4, 10), " <F1>Help ");
    EXPECT_EQ(r.RowText(25).substr(21, 10), " <F2>Edit ");
    EXPECT_EQ(r.RowText(25).substr(39, 10), " <F3>Exit ");
    EXPECT_EQ(r.RowText(25).substr(57, 18), " <F4> Calculator  ");
    // Group g sits in row 13 + g, from A in row 13 to J in row 22, just above the bottom frame in
    // row 23. The expected text is 6 + 1 + 10 = 17 characters, columns 10 to 26, the width of the
    // bar.
    for (int g = 0; g < GROUP_COUNT; g++)
        EXPECT_EQ(r.RowText(13 + g).substr(9, 17),
                  std::string(" Menu ") + char('A' + g) + "          ");
}

TEST(MainMenuScreen, AColourScreenIsBuiltOnPage1AndCopied) {
    ScenarioResult r = RunScenario({}, {}, [] {
        StartUp({.aliases = A1_A12});
        // A slot takes one byte, so the high byte is sent: page 1 of an 80 by 25 text mode starts
        // at 0x1000, whose low byte is zero and would look like page 0.
        Mail(0, uint8_t(page_offset >> 8));
        // The returned value is checked as the page that was active before this call.
        Mail(1, uint8_t(SelectActivePage(0)));
    });
    ASSERT_TRUE(r.returned);
    EXPECT_EQ(Mailed(r, 0), 0) << "page_offset back at 0";
    EXPECT_EQ(Mailed(r, 1), 0) << "page 0 active again";
    // 4000 bytes are 80 x 25 cells of a character and an attribute each.
    EXPECT_TRUE(std::equal(r.text_memory.begin() + COLOUR_PAGE0,
                           r.text_memory.begin() + COLOUR_PAGE0 + 4000,
                           r.text_memory.begin() + COLOUR_PAGE1))
        << r.Screen(1);
    // Two blank pages would also compare equal; the frame corner on page 1 proves that the screen
    // was really built there.
    EXPECT_EQ(r.Char(12, 5, 1), 0xC9);
}

TEST(MainMenuScreen, AMonochromeScreenIsDrawnInPlaceInMonochromeColours) {
    ScenarioOptions mono;
    mono.adapter = ADAPTER_HERCULES;
    mono.monitor = MONITOR_MONOCHROME;
    ScenarioResult r = DrawAt({}, mono);
    ASSERT_TRUE(r.returned);
    // Mode 7 is the monochrome text mode. Checked first, since the cell expectations below make
    // sense only in it.
    ASSERT_EQ(r.video_mode, 7);
    ExpectCells(r, {
                       {1, 1, 'T', 0x07},
                       {11, 1, ' ', 0x07},
                       {1, 48, '2', 0x7F},
                       {2, 47, 0xCD, 0x70},
                       {12, 5, 0xC9, 0x70},
                       {13, 8, 'A', 0x7F},
                       {13, 11, 'M', 0x0F},
                       {14, 11, 'M', 0x70},
                       {25, 1, 0xB1, 0x0F},
                       {25, 6, '<', 0x0F},
                   });
    // The colour pages are never touched.
    for (uint32_t i = COLOUR_PAGE0; i < COLOUR_PAGE1 + 4000; i += 2) {
        // Even offsets hold characters and odd ones attributes. The range runs from the start of
        // page 0 to the end of page 1's cells, so bytes between the pages are covered too. ASSERT
        // stops at the first bad cell instead of reporting thousands.
        ASSERT_EQ(r.text_memory[i], ' ') << i;
        ASSERT_EQ(r.text_memory[i + 1], 0x07) << i;
    }
}

TEST(MainMenuScreen, ListDrawingLeavesThePointerOnTheCurrentRow) {
    ScenarioResult r = RunScenario({}, {}, [] {
        StartUp({.aliases = A1_A12});
        // The mouse driver counts 8 units per text cell in both directions, so x = 272 to 279
        // gives 272 / 8 + 1 = column 35.
        Mail(0, uint8_t(Pc().mouse.state.x() / 8 + 1));
        Mail(1, uint8_t(Pc().mouse.state.y() / 8 + 1));
        current_group = 3;
        // The index of the group's first item, ten items to a group: group 3 starts at 30.
        group_base = 30;
        DrawGroupList();
        Mail(2, uint8_t(Pc().mouse.state.x() / 8 + 1));
        Mail(3, uint8_t(Pc().mouse.state.y() / 8 + 1));
        // Base 10 plus item 2 is item 12, the fixture's "Twelve", drawn in row 13 + 2 = 15.
        // current_group is still 3, so the expected text also shows that the item list goes by
        // group_base.
        group_base = 10;
        current_item = 2;
        DrawItemList();
        Mail(4, uint8_t(Pc().mouse.state.x() / 8 + 1));
        Mail(5, uint8_t(Pc().mouse.state.y() / 8 + 1));
    });
    ASSERT_TRUE(r.returned);
    EXPECT_EQ(Mailed(r, 0), 35) << "DrawLists: item row";
    EXPECT_EQ(Mailed(r, 1), 13);
    EXPECT_EQ(Mailed(r, 2), 12) << "DrawGroupList: group D";
    EXPECT_EQ(Mailed(r, 3), 16);
    EXPECT_EQ(Mailed(r, 4), 35) << "DrawItemList: item 2";
    EXPECT_EQ(Mailed(r, 5), 15);
    EXPECT_EQ(r.RowText(15).substr(32, 7), " Twelve");
    EXPECT_EQ(r.Attr(15, 34), BAR);
}

// ---------------------------------------------------------------------------
// Calendar and clock
// ---------------------------------------------------------------------------

TEST(MainMenuCalendar, FebruaryFollowsTheLeapYearRule) {
    struct {
        int year;
        int february;
    } cases[] = {{1996, 29}, {2000, 29}, {1993, 28}, {2001, 28}, {2024, 29}};
    // 2000 is a leap year because it divides by 400; 1993 and 2001 don't divide by 4.
    for (const auto &c : cases) {
        ScenarioOptions options;
        options.clock = {c.year, 2, 10, 12, 0, 0};
        ScenarioResult r = RunScenario(options, {}, [] {
            // No StartUp is needed: ReadDate alone sets February's length, kept at index 1 because
            // the table starts with January at 0.
            ReadDate();
            Mail(0, uint8_t(days_in_month[1]));
        });
        EXPECT_EQ(Mailed(r, 0), c.february) << c.year;
    }
}

TEST(MainMenuCalendar, FebruaryGoesBackTo28WhenTheYearChanges) {
    ScenarioOptions options;
    options.clock = {1996, 12, 31, 23, 59, 59};
    // The scripted wait gives the polling loop virtual time to cross midnight before the script
    // runs out.
    ScenarioResult r = RunScenario(options, {WaitMs(2000)}, [] {
        ReadDate();
        Mail(0, uint8_t(days_in_month[1]));
        int16_t second = ReadTime();
        // Starting at 23:59:59, the first change of the second is also the step into 1 January
        // 1997.
        while (ReadTime() == second) {
        }
        // The table still holds 29 from the first call, so this call must write 28 and not merely
        // leave a common year alone.
        ReadDate();
        Mail(1, uint8_t(days_in_month[1]));
        // 1997 doesn't fit in a byte; 97 does.
        Mail(2, uint8_t(current_year - 1900));
    });
    EXPECT_EQ(Mailed(r, 0), 29);
    EXPECT_EQ(Mailed(r, 1), 28);
    EXPECT_EQ(Mailed(r, 2), 97);
}

// count must not be negative: the cast would make it a huge size and std::string would throw.
std::string Blanks(int count) {
    return std::string(size_t(count), ' ');
}

TEST(MainMenuCalendar, WeeksFillTheRowsTheMonthNeeds) {
    struct {
        const char *name;
        ClockStart clock;
        // Each day takes four columns, right-aligned, and one blank closes the row: 7 x 4 + 1 =
        // 29. A month starting on a Friday skips five days, 20 columns, and pads the "1" with
        // three more, hence Blanks(23).
        std::vector<std::string> rows; // rows 4-9, columns 47-75
    } cases[] = {
        {"February 2015 starts on a Sunday and fills four rows",
         {2015, 2, 10},
         {"   1   2   3   4   5   6   7 ", "   8   9  10  11  12  13  14 ",
          "  15  16  17  18  19  20  21 ", "  22  23  24  25  26  27  28 ",
          Blanks(29), Blanks(29)}},
        {"January 2021 starts on a Friday and needs six rows",
         {2021, 1, 10},
         {Blanks(23) + "1   2 ", "   3   4   5   6   7   8   9 ",
          "  10  11  12  13  14  15  16 ", "  17  18  19  20  21  22  23 ",
          "  24  25  26  27  28  29  30 ", "  31" + Blanks(25)}},
        {"August 2020 starts on a Saturday and needs six rows",
         {2020, 8, 10},
         {Blanks(27) + "1 ", "   2   3   4   5   6   7   8 ",
          "   9  10  11  12  13  14  15 ", "  16  17  18  19  20  21  22 ",
          "  23  24  25  26  27  28  29 ", "  30  31" + Blanks(21)}},
    };
    for (const auto &c : cases) {
        ScenarioResult r = DrawAt(c.clock);
        // All six rows are compared even for a four-row month, so leftover text in the unused rows
        // fails the test.
        for (int k = 0; k < 6; k++)
            EXPECT_EQ(r.RowText(4 + k).substr(46, 29), c.rows[size_t(k)])
                << c.name << ", row " << 4 + k;
    }
}

// Whatever the month's shape, the whole block is in the calendar colours:
// no cell keeps the General Background around it. Today is the month's last
// day, so its mark sits in the month's last row. The months are those whose
// last row ends on a Saturday (the 29th column of that row follows no day)
// or that need all six rows.
TEST(MainMenuCalendar, EveryMonthsBlockIsWholeInTheCalendarColours) {
    const struct {
        const char *name;
        ClockStart clock;
        // With Sunday as 0, the column is 48 + 4 x weekday and the row 4 + (weekday of the 1st +
        // day - 1) / 7. For 31 May 2026, a Sunday in a month starting on Friday: column 48, row 4
        // + 35 / 7 = 9.
        int mark_row, mark_column; // first cell of today's mark
    } cases[] = {
        {"February 2026: common, from a Sunday", {2026, 2, 28}, 7, 72},
        {"February 2004: leap, from a Sunday", {2004, 2, 29}, 8, 48},
        {"February 2025: common, from a Saturday", {2025, 2, 28}, 8, 68},
        {"February 2020: leap, from a Saturday", {2020, 2, 29}, 8, 72},
        {"August 2020: six rows, from a Saturday", {2020, 8, 31}, 9, 52},
        {"May 2026: six rows, from a Friday", {2026, 5, 31}, 9, 48},
    };
    for (const auto &c : cases) {
        ScenarioResult r = DrawAt(c.clock);
        ASSERT_TRUE(r.returned) << c.name;
        // The date and the time are in the Date colour on the calendar's
        // background; so are the blanks around them.
        for (int column = 47; column <= 75; column++)
            EXPECT_EQ(r.Attr(1, column) >> 4, CALENDAR >> 4)
                << c.name << ": row 1, column " << column;
        for (int row = 2; row <= 9; row++)
            for (int column = 47; column <= 75; column++) {
                // The mark covers three cells, a blank and two digits, not the day's full four
                // columns. On a Saturday it spans columns 72 to 74, and column 75 must keep the
                // calendar colours.
                bool marked = row == c.mark_row && column >= c.mark_column &&
                              column < c.mark_column + 3;
                EXPECT_EQ(r.Attr(row, column), marked ? TODAY : CALENDAR)
                    << c.name << ": row " << row << ", column " << column
                    << "\n"
                    << r.Screen();
            }
        // The General Background starts right beside the block.
        for (int row = 1; row <= 9; row++) {
            EXPECT_EQ(r.Attr(row, 46), GENERAL) << c.name << ", row " << row;
            EXPECT_EQ(r.Attr(row, 76), GENERAL) << c.name << ", row " << row;
        }
    }
}

TEST(MainMenuCalendar, TodayIsMarkedInItsWeekRowAndDayColumn) {
    struct {
        ClockStart clock;
        // 18 February 2015 is 17 days after a Sunday the 1st: 17 / 7 = 2 gives row 6, and 17 % 7 =
        // 3 gives column 48 + 12 = 60.
        int row, first_column;
        const char *mark;
    } cases[] = {
        {{2015, 2, 1}, 4, 48, "  1"},  // the 1st, a Sunday
        {{2015, 2, 18}, 6, 60, " 18"}, // a Wednesday
        {{2020, 8, 31}, 9, 52, " 31"}, // a Monday in the sixth row
    };
    for (const auto &c : cases) {
        ScenarioResult r = DrawAt(c.clock);
        EXPECT_EQ(r.RowText(c.row).substr(size_t(c.first_column - 1), 3),
                  c.mark);
        for (int row = 4; row <= 9; row++)
            for (int column = 47; column <= 75; column++) {
                bool marked = row == c.row && column >= c.first_column &&
                              column < c.first_column + 3;
                // Compares two truth values, so a missing mark fails and so does a stray one
                // anywhere else in the six rows.
                EXPECT_EQ(r.Attr(row, column) == TODAY, marked)
                    << c.mark << ": row " << row << ", column " << column;
            }
    }
}

TEST(MainMenuCalendar, EqualCalendarColoursHideTheMark) {
    // Calendar Foreground 3 on Calendar Background 3.
    ScenarioResult r = DrawAt({2015, 2, 18}, {}, "3");
    // These rows include today's cells, row 6, columns 60 to 62, which must also come out as 0x33
    // and not as TODAY.
    for (int row = 2; row <= 9; row++) {
        for (int column = 47; column <= 75; column++)
            EXPECT_EQ(r.Attr(row, column), 0x33)
                << "row " << row << ", column " << column;
    }
    // Row 1 has its own foreground, so equal calendar colours don't blank it out; columns 48 and
    // 67 are where the date and the time begin.
    EXPECT_EQ(r.Attr(1, 48), DATE) << "the date stays readable";
    EXPECT_EQ(r.Attr(1, 67), DATE);
}

TEST(MainMenuCalendar, DateWithoutAndTimeWithLeadingZeros) {
    ScenarioResult r = DrawAt({1992, 3, 5, 9, 5, 3});
    EXPECT_EQ(r.RowText(1).substr(46, 29),
              " 5 Mar 1992" + Blanks(9) + "09:05:03 ");
    // With a one-digit day the date is ten characters, columns 48 to 57; a two-digit day would
    // reach column 58.
    for (int column = 48; column <= 57; column++)
        EXPECT_EQ(r.Attr(1, column), DATE) << column;
    // The time is always eight characters, so it keeps columns 67 to 74 whatever the hour.
    for (int column = 67; column <= 74; column++)
        EXPECT_EQ(r.Attr(1, column), DATE) << column;
    // The blanks at both ends of the row belong to the block, not to the date or time, and have
    // the calendar's foreground as well as its background.
    EXPECT_EQ(r.Attr(1, 47), CALENDAR);
    EXPECT_EQ(r.Attr(1, 75), CALENDAR);
}

} // namespace
