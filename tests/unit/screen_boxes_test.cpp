// Frames, shadows, message boxes, saved rectangles and the saved-screen
// stack, checked cell by cell in the emulated text memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/menu_database.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/scripted/scripted_frontend.h"
#include "screen/screen.h"
#include "tests/unit/screen_state.h"

namespace {

// Copied before main runs, so that ResetBoxState can undo the colours, frame characters and shadow
// flag that a test leaves behind in the global window_style.
const WindowStyle STYLE_AT_LOAD = window_style;

void ResetBoxState() {
    ResetDisplayState();
    window_style = STYLE_AT_LOAD;
}

// InitVideo comes last, so that whatever it sets for the chosen adapter and monitor outlives the
// reset of the globals. PageBase and Cell depend on that order, as they read colour_display.
void Boot(uint8_t adapter = ADAPTER_VGA,
          uint8_t monitor = MONITOR_ANALOG_COLOUR, bool mouse = false) {
    ResetMachine(adapter, monitor, mouse);
    ResetBoxState();
    InitVideo();
}

// A monochrome display has one page here, so the page number is ignored and page 1 lands on page
// 0. On a colour display any number but 1 means page 0.
uint32_t PageBase(int page) {
    if (colour_display == 0) return MONO_PAGE0;
    return page == 1 ? COLOUR_PAGE1 : COLOUR_PAGE0;
}

// Rows and columns count from 1, and a cell takes two bytes, the character and then its attribute.
// Row 2, column 3 is (80 + 2) * 2 = 164 bytes past the start of the page. The pointer leads into
// live memory, so a write through it changes the screen.
uint8_t *Cell(int row, int column, int page = 0) {
    return Pc().text_memory + PageBase(page) +
           ((row - 1) * 80 + (column - 1)) * 2;
}
uint8_t Char(int row, int column, int page = 0) {
    return Cell(row, column, page)[0];
}
uint8_t Attr(int row, int column, int page = 0) {
    return Cell(row, column, page)[1];
}

// A copy of the 80 * 25 * 2 = 4000 bytes of a page, which later drawing cannot change.
std::vector<uint8_t> Snapshot(int page = 0) {
    return std::vector<uint8_t>(Cell(1, 1, page), Cell(1, 1, page) + 4000);
}

// Fills a page with a pattern of distinct characters in attribute 0x1E, so
// that a shadow's kept characters and any stray write both show.
void FillPattern(int page = 0, uint8_t attribute = 0x1E) {
    for (int row = 1; row <= 25; ++row)
        for (int column = 1; column <= 80; ++column) {
            // Neighbours in a row or a column differ by one letter, so text shifted by one cell
            // shows. Row 1, column 1 gets 'C', as (1 + 1) % 26 is 2.
            Cell(row, column, page)[0] = uint8_t('A' + (row + column) % 26);
            Cell(row, column, page)[1] = attribute;
        }
}

// Checks every cell of page 0 against a picture: expected(row, column)
// answers the cell as character | attribute << 8.
template <typename Expected>
void ExpectScreen(const std::vector<uint8_t> &before, Expected expected) {
    // The callback also gets the cell as it was in before, so a picture can answer "unchanged" by
    // returning old. An ASSERT leaves only this helper, at the first wrong cell, and spares the
    // log up to 2000 failures for one shifted frame.
    for (int row = 1; row <= 25; ++row)
        for (int column = 1; column <= 80; ++column) {
            size_t at = size_t(((row - 1) * 80 + (column - 1)) * 2);
            uint16_t old = uint16_t(before[at] | before[at + 1] << 8);
            uint16_t want = expected(row, column, old);
            uint16_t got = uint16_t(Char(row, column) | Attr(row, column) << 8);
            ASSERT_EQ(got, want) << "row " << row << " column " << column;
        }
}

// A shadow keeps the character and replaces the attribute with 0x07: 0x1E41 becomes 0x0741.
uint16_t Shaded(uint16_t old) {
    return uint16_t((old & 0xFF) | 0x0700);
}

TEST(ScreenBoxesTest, DrawFrameTwoToneWithShadow) {
    Boot();
    FillPattern();
    std::vector<uint8_t> before = Snapshot();
    // The 7 and the 17 are the inner height and width. The border adds two to both, so the frame
    // covers rows 2-10 and columns 1-19.
    DrawFrame(2, 1, 7, 17);
    ExpectScreen(before, [](int r, int c, uint16_t old) -> uint16_t {
        // Light falls from the top left: the top edge, the left edge and the inside are lit, the
        // right and bottom edges are in shade. The corners are tested before the edges below,
        // because a condition such as c <= 18 also takes in column 1.
        const int lit = 0x7F00, shade = 0x7000;
        if (r == 2 && c == 1) return lit | 0xDA;
        if (r == 2 && c == 19) return shade | 0xBF;
        if (r == 2 && c <= 18) return lit | 0xC4;
        if (r >= 3 && r <= 9 && c == 1) return lit | 0xB3;
        if (r >= 3 && r <= 9 && c == 19) return shade | 0xB3;
        if (r >= 3 && r <= 9 && c <= 18) return lit | ' ';
        if (r == 10 && c == 1) return lit | 0xC0;
        if (r == 10 && c == 19) return shade | 0xD9;
        if (r == 10 && c <= 18) return shade | 0xC4;
        // The shadow is two columns wide and one row high, and starts one row below and one column
        // right of the frame's own corner. That is why row 2 has none at its right and row 11 has
        // none in column 1.
        if (r >= 3 && r <= 11 && (c == 20 || c == 21)) return Shaded(old);
        if (r == 11 && c >= 2 && c <= 20) return Shaded(old);
        return old;
    });
}

TEST(ScreenBoxesTest, DrawFrameOfHeightZeroHasNoInnerRows) {
    Boot();
    FillPattern();
    std::vector<uint8_t> before = Snapshot();
    window_style.shadow_on = 0;
    DrawFrame(5, 10, 0, 4);
    ExpectScreen(before, [](int r, int c, uint16_t old) -> uint16_t {
        // This also keeps the lookup in ROWS in range: past it, r - 5 is 0 or 1 and c - 10 is 0 to
        // 5.
        if (c < 10 || c > 15 || r < 5 || r > 6) return old;
        static const char *const ROWS[] = {"\xDA\xC4\xC4\xC4\xC4\xBF",
                                           "\xC0\xC4\xC4\xC4\xC4\xD9"};
        // Without the cast to uint8_t a signed char such as 0xDA would widen to 0xFFDA and spoil
        // the attribute byte.
        uint16_t ch = uint8_t(ROWS[r - 5][c - 10]);
        bool lit = r == 5 ? c < 15 : c == 10;
        return uint16_t(ch | (lit ? 0x7F00 : 0x7000));
    });
}

// With two_tone off the right and bottom edges take the same colour as the rest: background 2 and
// foreground 4 give 0x24. The frame covers rows 3-6 and columns 3-7, so row 7, column 4 is where a
// shadow would have begun.
TEST(ScreenBoxesTest, OneToneFrameIsAllInFrameAttribute) {
    Boot();
    FillPattern();
    window_style.two_tone = 0;
    window_style.shadow_on = 0;
    window_style.frame_fg = 4;
    window_style.frame_bg = 2;
    DrawFrame(3, 3, 2, 3);
    for (int r = 3; r <= 6; ++r)
        for (int c = 3; c <= 7; ++c)
            EXPECT_EQ(Attr(r, c), 0x24) << "row " << r << " column " << c;
    EXPECT_EQ(Char(3, 7), 0xBF);
    EXPECT_EQ(Char(4, 7), 0xB3);
    EXPECT_EQ(Char(4, 5), ' ');
    EXPECT_EQ(Attr(7, 4), 0x1E) << "no shadow";
}

TEST(ScreenBoxesTest, SetFrameStyleChoosesDoubleOnlyForTwo) {
    Boot();
    // The order is top left, top right, bottom right, bottom left, side, then top and bottom edge,
    // and DrawFrame picks its characters by that position.
    const std::vector<uint8_t> single = {0xDA, 0xBF, 0xD9, 0xC0, 0xB3, 0xC4};
    const std::vector<uint8_t> twin = {0xC9, 0xBB, 0xBC, 0xC8, 0xBA, 0xCD};
    // Style 2 goes first, so that the styles after it have to bring the single line back and
    // cannot pass on characters left from the start.
    for (int16_t style : {2, 1, 0, 3, -1}) {
        SetFrameStyle(style);
        std::vector<uint8_t> chars(window_style.frame_chars,
                                   window_style.frame_chars + 6);
        EXPECT_EQ(chars, style == 2 ? twin : single) << "style " << style;
    }
    SetFrameStyle(2);
    window_style.shadow_on = 0;
    DrawFrame(1, 1, 1, 1);
    EXPECT_EQ(Char(1, 1), 0xC9);
    EXPECT_EQ(Char(2, 3), 0xBA);
    EXPECT_EQ(Char(3, 2), 0xCD);
}

TEST(ScreenBoxesTest, MessageBoxDrawsLinesUntilEmptyString) {
    Boot();
    FillPattern();
    // The double frame and the odd colours are set so that the checks below can tell the box's own
    // look from the caller's, and see which of the two is left afterwards.
    SetFrameStyle(2);
    window_style.frame_fg = 9;
    window_style.frame_bg = 5;
    window_style.light_bg = 6;
    const char *lines[] = {" ", "  Item is Password-Protected.",
                           "  Enter Password to Proceed.", ""};
    // The height of 7 counts the border, rows 2 to 8, while the width of 41 does not, columns 1 to
    // 43. The 4 is the text colour and the 3 the background, which gives 0x34.
    MessageBox(2, 1, 7, 41, 4, 3, lines);

    // The box spans rows 2-8 and columns 1-43 in the message colours.
    EXPECT_EQ(Char(2, 1), 0xDA);
    EXPECT_EQ(Attr(2, 1), 0x3F);
    EXPECT_EQ(Char(2, 43), 0xBF);
    EXPECT_EQ(Attr(2, 43), 0x34);
    EXPECT_EQ(Char(8, 1), 0xC0);
    EXPECT_EQ(Char(8, 43), 0xD9);
    EXPECT_EQ(Attr(8, 20), 0x34);
    EXPECT_EQ(Attr(9, 44), 0x07) << "shadow";

    // Three lines from row 3, column 2, in foreground on background; the
    // rest of each inner row stays the lit inside.
    EXPECT_EQ(Char(3, 2), ' ');
    EXPECT_EQ(Attr(3, 2), 0x34);
    // The first line is a single space, so only column 2 is written and column 3 keeps the lit
    // attribute of the inside.
    EXPECT_EQ(Attr(3, 3), 0x3F);
    std::string row4, row5;
    for (int c = 2; c <= 30; ++c) {
        row4 += char(Char(4, c));
        row5 += char(Char(5, c));
        EXPECT_EQ(Attr(4, c), 0x34);
    }
    EXPECT_EQ(row4, "  Item is Password-Protected.");
    // This line is 28 characters long, one less than the row above, so column 30 is left out of
    // the comparison.
    EXPECT_EQ(row5.substr(0, 28), "  Enter Password to Proceed.");
    EXPECT_EQ(Attr(6, 2), 0x3F) << "the empty string is not written";
    // A message's highlight is its first words, past the blank line.
    EXPECT_EQ(Pc().highlight_row, 4);
    // The text starts in column 2 and its two leading spaces are skipped, which gives column 4.
    EXPECT_EQ(Pc().highlight_column, 4);

    // Colours come back; the frame style stays single.
    EXPECT_EQ(window_style.frame_fg, 9);
    EXPECT_EQ(window_style.frame_bg, 5);
    EXPECT_EQ(window_style.light_bg, 6);
    EXPECT_EQ(window_style.frame_chars[0], 0xDA);
}

TEST(ScreenBoxesTest, SaveRectAndRestoreRectWithAndWithoutShadow) {
    Boot();
    FillPattern();
    std::vector<uint8_t> before = Snapshot();
    // Rows 4-7 by columns 10-19 make 4 * 10 = 40 cells, stored row by row, so saved[39] is the
    // cell at row 7, column 19.
    ScreenCell saved[40];
    SaveRect(4, 10, 7, 19, saved);
    EXPECT_EQ(saved[0], uint16_t(Char(4, 10) | 0x1E00));
    EXPECT_EQ(saved[39], uint16_t(Char(7, 19) | 0x1E00));

    colour.general_background = 0;
    ClearScreen();
    // With the shadow on, RestoreRect puts back the characters but gives them the shadow attribute
    // 0x07 in place of the saved 0x1E.
    window_style.shadow_on = 1;
    RestoreRect(4, 10, 7, 19, saved);
    for (int r = 4; r <= 7; ++r)
        for (int c = 10; c <= 19; ++c) {
            size_t at = size_t(((r - 1) * 80 + (c - 1)) * 2);
            ASSERT_EQ(Char(r, c), before[at]);
            ASSERT_EQ(Attr(r, c), 0x07);
        }
    EXPECT_EQ(Char(4, 9), ' ');

    // A new attribute over the whole page shows that 0x1E comes from the saved cells, and that
    // column 20, just outside, is left alone.
    FillPattern(0, 0x4F);
    window_style.shadow_on = 0;
    RestoreRect(4, 10, 7, 19, saved);
    EXPECT_EQ(Attr(4, 10), 0x1E);
    EXPECT_EQ(Attr(7, 19), 0x1E);
    EXPECT_EQ(Attr(7, 20), 0x4F);

    // An empty rectangle reads and writes nothing.
    saved[0] = 0xBEEF;
    // First the bottom row lies above the top one, then the right column lies left of the left
    // one. The marker in saved[0] shows that neither call stores a cell.
    SaveRect(5, 5, 4, 9, saved);
    SaveRect(5, 9, 6, 5, saved);
    EXPECT_EQ(saved[0], 0xBEEF);
}

TEST(ScreenBoxesTest, RestoreSavedRectPutsScratchBackUnchanged) {
    Boot();
    FillPattern();
    std::vector<uint8_t> before = Snapshot();
    // Column 80 is not saved. The whole page can still be compared, because the frame and its
    // shadow end at column 46.
    SaveRect(1, 1, 25, 79, scratch_buffer);
    DrawFrame(3, 3, 10, 40);
    RestoreSavedRect(1, 1, 25, 79);
    EXPECT_EQ(Snapshot(), before);
    // The attributes came back unshaded although the shadow was on, and the caller's setting must
    // still be on afterwards.
    EXPECT_EQ(window_style.shadow_on, 1);
}

// Each saved screen comes back with its text state and its highlight.
TEST(ScreenBoxesTest, NestedSavedScreensComeBackNewestFirst) {
    Boot(ADAPTER_VGA, MONITOR_ANALOG_COLOUR, true);
    InitMouse();
    FillPattern(0, 0x1E);
    SetTextPosition(3, 4);
    SetTextColour(14);
    SetTextBackground(1);
    MarkHighlight(13, 34);
    std::vector<uint8_t> first = Snapshot();
    SaveScreen(0);

    DrawFrame(5, 5, 5, 30);
    SetTextPosition(10, 20);
    SetTextColour(2);
    SetTextBackground(5);
    MarkHighlight(6, 7);
    std::vector<uint8_t> second = Snapshot();
    SaveScreen(0);

    colour.general_background = 4;
    ClearScreen();
    // A narrow window, a new position and no highlight make sure that the values checked next come
    // from the saved screen and not from what was there already.
    SetTextWindow(5, 5, 20, 60);
    SetTextPosition(2, 2);
    SetTextColour(9);
    MarkHighlight(0, 0);

    RestoreScreen(0);
    EXPECT_EQ(Snapshot(), second);
    EXPECT_EQ(TextRow(), 10);
    EXPECT_EQ(TextColumn(), 20);
    EXPECT_EQ(TextColour(), 2);
    EXPECT_EQ(TextBackground(), 5);
    EXPECT_EQ(Pc().text.window_top, 1);
    EXPECT_EQ(Pc().text.window_right, 80);
    EXPECT_EQ(Pc().highlight_row, 6);
    EXPECT_EQ(Pc().highlight_column, 7);

    RestoreScreen(0);
    EXPECT_EQ(Snapshot(), first);
    EXPECT_EQ(TextRow(), 3);
    EXPECT_EQ(TextColumn(), 4);
    EXPECT_EQ(Pc().highlight_row, 13);
    EXPECT_EQ(Pc().highlight_column, 34);
    EXPECT_EQ(TextColour(), 14);
    EXPECT_EQ(TextBackground(), 1);
    EXPECT_EQ(saved_screens, nullptr);
    // The mouse was started above, so saving and restoring hide and show its pointer. An unpaired
    // hide would leave the counter below 0.
    EXPECT_EQ(Pc().mouse.show_counter, 0) << "every hide was shown again";

    // With the stack empty nothing changes.
    SetTextWindow(2, 2, 10, 10);
    RestoreScreen(0);
    EXPECT_EQ(Snapshot(), first);
    EXPECT_EQ(Pc().text.window_top, 2);
}

TEST(ScreenBoxesTest, PageOneMovesToPageZero) {
    Boot();
    FillPattern(1, 0x2A);
    SelectActivePage(1);
    // The position is set while page 1 is active. SaveScreen(1) must take that page's cells and
    // position although page 0 is active by then, and RestoreScreen(0) brings both to page 0.
    SetTextPosition(7, 8);
    SelectActivePage(0);
    std::vector<uint8_t> built = Snapshot(1);

    SaveScreen(1);
    EXPECT_EQ(Pc().text.active_page, 0);
    RestoreScreen(0);
    EXPECT_EQ(Snapshot(0), built);
    EXPECT_EQ(Pc().text.active_page, 0);
    EXPECT_EQ(TextRow(), 7);
    EXPECT_EQ(TextColumn(), 8);
}

TEST(ScreenBoxesTest, MonochromeRestoresPageOneOntoPageZero) {
    Boot(ADAPTER_HERCULES, MONITOR_MONOCHROME);
    ASSERT_EQ(colour_display, 0);
    FillPattern(0, 0x70);
    std::vector<uint8_t> screen = Snapshot(0);
    SaveScreen(0);
    ClearScreen();
    // Asking for page 1 must not write past the only page, so the cells go back to page 0.
    RestoreScreen(1);
    EXPECT_EQ(Snapshot(0), screen);
    EXPECT_EQ(saved_screens, nullptr);
}

TEST(ScreenBoxesTest, SnowFreeCopyGivesTheSameScreen) {
    Boot(ADAPTER_CGA, MONITOR_COLOUR);
    ASSERT_EQ(snow_wait, 1);
    FillPattern(0, 0x3B);
    std::vector<uint8_t> screen = Snapshot(0);
    SaveScreen(0);
    ClearScreen();
    RestoreScreen(0);
    EXPECT_EQ(Snapshot(0), screen);

    ScreenCell from[SCREEN_CELLS], to[SCREEN_CELLS];
    for (int i = 0; i < SCREEN_CELLS; ++i) {
        // The values run 1, 8, 15 and so on, so a cell that is skipped or copied to the wrong
        // place differs from its source.
        from[i] = ScreenCell(i * 7 + 1);
        to[i] = 0;
    }
    CopyScreenCells(from, to);
    EXPECT_EQ(std::vector<ScreenCell>(to, to + SCREEN_CELLS),
              std::vector<ScreenCell>(from, from + SCREEN_CELLS));
}

TEST(ScreenBoxesTest, SaveScreenWithoutMemoryStopsWithMessage) {
    ScenarioOptions options;
    // SaveScreen ends the program here, so it runs as a scenario, whose exit code and last screen
    // can be read afterwards.
    ScenarioResult result = RunScenario(options, {}, [] {
        ResetBoxState();
        InitVideo();
        WriteText("keep me", 1, 1, 0x1E, 79);
        SetTextPosition(5, 10);
        // With 0 the very next allocation fails, which is the one SaveScreen makes.
        Pc().faults.fail_allocations_after = 0;
        SaveScreen(0);
    });
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.standard_output, "Ran out of memory");
    // The message appears at the text position set above, row 5, column 10. Index 9 of the row is
    // column 10, and the message is 17 characters long.
    EXPECT_EQ(result.RowText(5).substr(9, 17), "Ran out of memory");
    EXPECT_EQ(result.RowText(1).substr(0, 7), "keep me") << "not cleared";
}

} // namespace
