// Video setup and direct output: adapter handling, cell addressing, text and
// cell stores with and without CGA retrace waits, PrintAt and ClearScreen.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "core/menu_database.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/scripted/scripted_frontend.h"
#include "screen/screen.h"
#include "tests/unit/screen_state.h"

namespace {

// A machine at power-on with the video layer started as at start-up.
void Boot(uint8_t adapter, uint8_t monitor) {
    ResetMachine(adapter, monitor, false);
    ResetDisplayState();
    // InitVideo comes last because it replaces values that ResetDisplayState sets: on a colour
    // adapter colour_display goes from 0 to 1, and a reset after it would undo that.
    InitVideo();
}

// A cell of the emulated text memory, addressed independently of CellOffset.
uint16_t CellAt(int row, int column, uint32_t page = COLOUR_PAGE0) {
    // Two bytes a cell and eighty cells a row: row 3, column 10 is (2 * 80 + 9) * 2 = 338 bytes
    // into the page.
    const uint8_t *cell =
        Pc().text_memory + page + ((row - 1) * 80 + (column - 1)) * 2;
    // The character is the low byte and the attribute the high one, so 'A' (0x41) in attribute
    // 0x1E reads back as 0x1E41.
    return uint16_t(cell[0] | cell[1] << 8);
}

// Copies the 25 * 80 * 2 = 4000 bytes of one page, so later drawing or a machine reset leaves the
// snapshot unchanged.
std::vector<uint8_t> Page(uint32_t base) {
    return std::vector<uint8_t>(Pc().text_memory + base,
                                Pc().text_memory + base + 4000);
}

TEST(ScreenVideoTest, CellOffsetCountsRowsOfEightyFromOne) {
    Boot(ADAPTER_VGA, MONITOR_ANALOG_COLOUR);
    struct Case {
        uint8_t row, column;
        uint16_t page;
        uint16_t offset;
    } cases[] = {
        {1, 1, 0, 0},      {1, 2, 0, 2},       {2, 1, 0, 160},
        {1, 81, 0, 160}, // column 81 is column 1 of the next row
        {25, 80, 0, 3998}, {1, 1, 4096, 4096}, {25, 80, 4096, 8094},
        {1, 0, 0, 510}, // column - 1 taken as the 8-bit value 255
    };
    for (const Case &c : cases) {
        page_offset = c.page;
        // The page offset is added after the cell sum: row 25, column 80 at page 4096 gives (24 *
        // 80 + 79) * 2 + 4096 = 8094. With column 0 the wrapped 255 gives 255 * 2 = 510.
        EXPECT_EQ(CellOffset(c.row, c.column), c.offset)
            << "row " << int(c.row) << " column " << int(c.column)
            << " page offset " << c.page;
    }
}

TEST(ScreenVideoTest, WriteTextStopsAtTerminatorOrMaxCells) {
    Boot(ADAPTER_VGA, MONITOR_ANALOG_COLOUR);
    WriteText("ABCDEF", 3, 10, 0x1E, 0);
    // A limit of 0 stores nothing, so the cell keeps the power-on blank, a space (0x20) in
    // attribute 0x07.
    EXPECT_EQ(CellAt(3, 10), 0x0720);

    // Here the limit ends the text before its terminator; in the "AB" call below the terminator
    // comes first and the rest of the 50 cells stay untouched.
    WriteText("ABCDEF", 4, 10, 0x1E, 3);
    EXPECT_EQ(CellAt(4, 10), 0x1E41);
    EXPECT_EQ(CellAt(4, 12), 0x1E43);
    EXPECT_EQ(CellAt(4, 13), 0x0720);

    WriteText("AB", 5, 10, 0x2F, 50);
    EXPECT_EQ(CellAt(5, 11), 0x2F42);
    EXPECT_EQ(CellAt(5, 12), 0x0720);
}

TEST(ScreenVideoTest, WriteTextRunsPastColumnEightyIntoNextRow) {
    Boot(ADAPTER_VGA, MONITOR_ANALOG_COLOUR);
    // '0' to '5' fill columns 75 to 80 and '6' to '9' land in columns 1 to 4 of row 8. The limit
    // counts cells and takes no notice of the row's end.
    WriteText("0123456789", 7, 75, 0x70, 79);
    EXPECT_EQ(CellAt(7, 75), 0x7030);
    EXPECT_EQ(CellAt(7, 80), 0x7035);
    EXPECT_EQ(CellAt(8, 1), 0x7036);
    EXPECT_EQ(CellAt(8, 4), 0x7039);
    EXPECT_EQ(CellAt(8, 5), 0x0720);
}

TEST(ScreenVideoTest, WriteCellTakesCharacterFirstAndFollowsPageOffset) {
    Boot(ADAPTER_VGA, MONITOR_ANALOG_COLOUR);
    WriteCell('A', 3, 4, 0x1E);
    EXPECT_EQ(CellAt(3, 4), 0x1E41);
    EXPECT_EQ(ReadCell(3, 4), 0x1E41);

    page_offset = PAGE1_OFFSET;
    WriteCell('Z', 1, 1, 0x4F);
    // Read by segment and offset, so the check on where page 1 lies doesn't depend on ReadCell,
    // which follows page_offset too.
    EXPECT_EQ(PeekWord(0xB800, 4096), 0x4F5A);
    EXPECT_EQ(ReadCell(1, 1), 0x4F5A);
    EXPECT_EQ(CellAt(1, 1), 0x0720) << "page 0 untouched";
}

TEST(ScreenVideoTest, PrintAtFormatsInForegroundOnBackground) {
    Boot(ADAPTER_VGA, MONITOR_ANALOG_COLOUR);
    // The result is the length of "42-ok". Foreground 14 on background 1 makes attribute 1 * 16 +
    // 14 = 0x1E, and the text covers columns 3 to 7.
    EXPECT_EQ(PrintAt(2, 3, 14, 1, "%d-%s", 42, "ok"), 5);
    EXPECT_EQ(CellAt(2, 3), 0x1E34);
    EXPECT_EQ(CellAt(2, 7), 0x1E6B);
    EXPECT_EQ(CellAt(2, 8), 0x0720);
}

TEST(ScreenVideoTest, PrintAtShowsAtMostSeventyNineCells) {
    Boot(ADAPTER_VGA, MONITOR_ANALOG_COLOUR);
    char field[81];
    memset(field, 'x', 80);
    field[80] = 0;
    // The format yields exactly 80 characters. The return value counts them all although only 79
    // are shown, so column 80 stays blank and nothing wraps into row 11.
    EXPECT_EQ(PrintAt(10, 1, 7, 0, "%80.80s", field), 80);
    EXPECT_EQ(CellAt(10, 79), 0x0778);
    EXPECT_EQ(CellAt(10, 80), 0x0720);
    EXPECT_EQ(CellAt(11, 1), 0x0720);
}

TEST(ScreenVideoTest, ClearScreenUsesGeneralBackgroundOnCurrentPage) {
    Boot(ADAPTER_VGA, MONITOR_ANALOG_COLOUR);
    colour.general_background = 1;
    // Fills columns 77 to 80 of the last row, so a clear that ended short of the final cell would
    // leave a letter behind.
    WriteText("junk", 25, 77, 0x4E, 79);
    ClearScreen();
    // ASSERT ends the test at the first wrong cell instead of reporting up to 2000 of them.
    for (int row = 1; row <= 25; ++row)
        for (int column = 1; column <= 80; ++column)
            ASSERT_EQ(CellAt(row, column), 0x1720)
                << "row " << row << " column " << column;

    // While the main screen is built on page 1, only page 1 is cleared.
    std::vector<uint8_t> page0 = Page(COLOUR_PAGE0);
    // A different colour from the first clear, so a stray write to page 0 would show up against
    // the snapshot.
    colour.general_background = 2;
    page_offset = PAGE1_OFFSET;
    ClearScreen();
    EXPECT_EQ(Page(COLOUR_PAGE0), page0);
    EXPECT_EQ(CellAt(1, 1, COLOUR_PAGE1), 0x2720);
    EXPECT_EQ(CellAt(25, 80, COLOUR_PAGE1), 0x2720);
    EXPECT_EQ(CellAt(26, 1, COLOUR_PAGE1), 0x0720) << "stops after 2000";
}

TEST(ScreenVideoTest, InitVideoFollowsAdapterAndMonitor) {
    struct Case {
        const char *name;
        uint8_t adapter, monitor;
        int16_t colour, cga;  // colour_display, cga_adapter
        uint16_t segment;     // video_segment
        uint32_t blink_calls; // INT 10h AX=1003 calls
        // An int, because -1 has to stay distinct from every byte that could be written.
        int mode_port;        // value written to 0x3D8, -1 none
        uint8_t message_fg, entry_bg;
    } cases[] = {
        {"VGA colour", ADAPTER_VGA, MONITOR_ANALOG_COLOUR, 1, 0, 0xB800, 1, -1,
         4, 3},
        {"EGA colour", ADAPTER_EGA, MONITOR_COLOUR, 1, 0, 0xB800, 1, -1, 4, 3},
        {"Olivetti VGA", 0x48, MONITOR_ANALOG_COLOUR, 1, 0, 0xB800, 1, -1, 4,
         3},
        {"MCGA", ADAPTER_MCGA, MONITOR_ANALOG_COLOUR, 1, 0, 0xB800, 0, -1, 4,
         3},
        {"CGA", ADAPTER_CGA, MONITOR_COLOUR, 1, 1, 0xB800, 0, 0x09, 4, 3},
        {"Olivetti CGA", 0x42, MONITOR_COLOUR, 1, 1, 0xB800, 0, 0x09, 4, 3},
        {"VGA analog monochrome", ADAPTER_VGA, MONITOR_ANALOG_MONOCHROME, 0, 0,
         0xB000, 0, -1, 15, 7},
        {"EGA monochrome", ADAPTER_EGA, MONITOR_MONOCHROME, 0, 0, 0xB000, 0, -1,
         15, 7},
        {"Hercules", ADAPTER_HERCULES, MONITOR_MONOCHROME, 0, 0, 0xB000, 0, -1,
         15, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ResetMachine(c.adapter, c.monitor, false);
        ResetDisplayState();
        // A deliberately small window, so the bounds checked below can only come from InitVideo
        // restoring the full screen.
        SetTextWindow(5, 5, 10, 10);
        InitVideo();
        EXPECT_EQ(colour_display, c.colour);
        EXPECT_EQ(cga_adapter, c.cga);
        EXPECT_EQ(snow_wait, c.cga) << "snow-free output on a CGA";
        EXPECT_EQ(video_segment, c.segment);
        EXPECT_EQ(Pc().blink_calls, c.blink_calls);
        if (c.blink_calls) {
            EXPECT_EQ(Pc().blink, 0);
        }
        // Comparing whole lists checks the number of writes as well as the value: one on a CGA,
        // none elsewhere.
        std::vector<uint8_t> port_writes;
        if (c.mode_port >= 0) port_writes.push_back(uint8_t(c.mode_port));
        EXPECT_EQ(Pc().mode_port_writes, port_writes);
        EXPECT_EQ(message_foreground, c.message_fg);
        EXPECT_EQ(entry_background, c.entry_bg);
        // Bit 5 of the start line, the high byte, switches the hardware cursor off.
        EXPECT_EQ(Pc().cursor_shape, 0x2000);
        EXPECT_EQ(Pc().text.window_top, 1);
        EXPECT_EQ(Pc().text.window_left, 1);
        EXPECT_EQ(Pc().text.window_bottom, 25);
        EXPECT_EQ(Pc().text.window_right, 80);
        // Colour displays end in mode 3, while monochrome ones keep the mode the machine started
        // in.
        EXPECT_EQ(Pc().video_mode, c.colour ? 3 : Pc().startup_video_mode);
    }
}

TEST(ScreenVideoTest, DetectDisplayFollowsCrtControllerPort) {
    Boot(ADAPTER_VGA, MONITOR_ANALOG_MONOCHROME);
    // The BIOS data area keeps the CRT controller's base port at 40:63, 0x3D4 for colour and 0x3B4
    // for monochrome. The adapter stays the same throughout, so only this word can change the
    // outcome.
    PokeWord(0x40, 0x63, 0x3D4);
    DetectDisplay();
    EXPECT_EQ(colour_display, 1);
    EXPECT_EQ(video_segment, 0xB800);
    PokeWord(0x40, 0x63, 0x3B4);
    DetectDisplay();
    EXPECT_EQ(colour_display, 0);
    EXPECT_EQ(video_segment, 0xB000);
}

TEST(ScreenVideoTest, MonochromeWritesGoToSegmentB000) {
    Boot(ADAPTER_VGA, MONITOR_ANALOG_MONOCHROME);
    WriteCell('M', 1, 2, 0x70);
    EXPECT_EQ(CellAt(1, 2, MONO_PAGE0), 0x704D);
    EXPECT_EQ(CellAt(1, 2, COLOUR_PAGE0), 0x0720);
}

TEST(ScreenVideoTest, DisableCgaBlinkWritesModePortOnlyOnCga) {
    Boot(ADAPTER_CGA, MONITOR_COLOUR);
    DisableCgaBlink();
    // The first 0x09 comes from InitVideo inside Boot, the second from the explicit call.
    EXPECT_EQ(Pc().mode_port_writes, (std::vector<uint8_t>{0x09, 0x09}));
    EXPECT_EQ(Pc().blink, 0);

    Boot(ADAPTER_VGA, MONITOR_ANALOG_COLOUR);
    DisableCgaBlink();
    EXPECT_TRUE(Pc().mode_port_writes.empty());
}

// The same drawing with retrace waits and without must leave the same text
// memory, and the waits must end on the emulated status port.
TEST(ScreenVideoTest, SnowFreeOutputMatchesFastOutput) {
    // Draws by fill, string, single cell and formatted text, then returns the third character of
    // the string begun at column 70, the 'o' of "snow" (0x6F).
    auto draw = [] {
        colour.general_background = 3;
        ClearScreen();
        WriteText("snow-free text", 4, 70, 0x1F, 79);
        WriteCell(0xDB, 25, 80, 0x4E);
        PrintAt(12, 5, 14, 1, "%s %d", "value", 1992);
        return ReadCell(4, 72);
    };
    Boot(ADAPTER_CGA, MONITOR_COLOUR);
    // Without this the first run might also be a fast one, and the comparison would prove nothing.
    ASSERT_EQ(snow_wait, 1);
    ScreenCell snow_read = draw();
    std::vector<uint8_t> snow_page = Page(COLOUR_PAGE0);

    Boot(ADAPTER_CGA, MONITOR_COLOUR);
    // Has to follow Boot, since InitVideo turns the waits on for a CGA.
    snow_wait = 0;
    ScreenCell fast_read = draw();
    EXPECT_EQ(snow_read, fast_read);
    // A fixed value as well, so two runs that are wrong in the same way don't pass.
    EXPECT_EQ(snow_read, 0x1F6F);
    EXPECT_EQ(snow_page, Page(COLOUR_PAGE0));

    Boot(ADAPTER_CGA, MONITOR_COLOUR);
    SnowFreeStore(0x1E41, CellOffset(2, 2));
    EXPECT_EQ(CellAt(2, 2), 0x1E41);
}

TEST(ScreenVideoTest, PrintAtWithoutMemoryStopsWithMessage) {
    ScenarioOptions options;
    ScenarioResult result = RunScenario(options, {}, [] {
        ResetDisplayState();
        InitVideo();
        WriteText("old text", 5, 5, 0x1E, 79);
        // Set only after the setup and the old text are done, so the failing allocation is the one
        // PrintAt makes.
        Pc().faults.fail_allocations_after = 0;
        PrintAt(5, 5, 15, 1, "never shown");
    });
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.standard_output, "Insufficient memory.\n");
    // InitVideo left the cursor at 0x2000, so this shows that a visible shape was put back before
    // the exit.
    EXPECT_EQ(result.cursor_shape, 0x0607);
    // The BIOS clear blanked the screen before the message was written.
    EXPECT_EQ(result.RowText(1, 0).substr(0, 20), "Insufficient memory.");
    // Column 25 lies beyond the 20-character message, so it shows the attribute left by the clear.
    EXPECT_EQ(result.Attr(1, 25), 0x07);
    EXPECT_EQ(result.Char(5, 5), ' ');
}

} // namespace
