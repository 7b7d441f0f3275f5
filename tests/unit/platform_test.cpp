// The emulated PC: mouse queue, cell mapping, text services, ports, the BIOS
// keyboard buffer and the DOS file layer.
#include <gtest/gtest.h>
#include <pwd.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wchar.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "platform/cell_mapper.h"
#include "platform/machine.h"
#include "platform/mouse_state.h"
#include "platform/pc.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

using tarvik::test::Slurp;

struct Reading {
    int16_t x, y, buttons;
};

Reading ReadMouse(MouseState &m) {
    Reading r;
    m.Read(&r.x, &r.y, &r.buttons);
    return r;
}

} // namespace

TEST(MouseState, PressAndReleaseTogetherGiveTwoReports) {
    MouseState m;
    m.Push(80, 40, 1, true);
    m.Push(80, 40, 0, true);
    Reading first = ReadMouse(m);
    EXPECT_EQ(first.buttons, 1);
    EXPECT_EQ(first.x, 80);
    Reading second = ReadMouse(m);
    EXPECT_EQ(second.buttons, 0);
    EXPECT_FALSE(m.Pending());
}

TEST(MouseState, MotionIsCoalescedAndAppliedUpToTheButtonChange) {
    MouseState m;
    m.Push(8, 8, 0, false);
    m.Push(16, 16, 0, false);
    m.Push(24, 24, 1, true); // press at the end of a drag
    m.Push(32, 32, 1, false);
    Reading r = ReadMouse(m);
    EXPECT_EQ(r.x, 24);
    EXPECT_EQ(r.buttons, 1);
    r = ReadMouse(m);
    EXPECT_EQ(r.x, 32);
    EXPECT_EQ(r.buttons, 1);
}

TEST(MouseState, AFloodNeverLeavesAButtonStuck) {
    MouseState m;
    for (int i = 0; i < 2000; i++) {
        m.Push(int16_t(i % 640), 0, 1, true);
        m.Push(int16_t(i % 640), 0, 0, true);
    }
    Reading r{};
    while (m.Pending())
        r = ReadMouse(m);
    EXPECT_EQ(r.buttons, 0);
}

TEST(MouseState, RangeClampsPositions) {
    MouseState m;
    m.SetVerticalRange(16, 100);
    m.Push(600, 180, 0, false);
    Reading r = ReadMouse(m);
    EXPECT_EQ(r.x, 600);
    EXPECT_EQ(r.y, 100);
    m.Push(600, 0, 0, false);
    EXPECT_EQ(ReadMouse(m).y, 16);
}

// Reports from the margin of a larger terminal (x or y outside 0-639, 0-199)
// are off the screen: nothing pressed there is seen, motion there alone is
// dropped, and a release there is read off the screen.
TEST(MouseState, OffTheScreenNothingStartsAndNothingIsLeftDown) {
    struct Event {
        int16_t x, y;
        uint8_t buttons;
    };
    struct Case {
        const char *name;
        std::vector<Event> events;
        std::vector<Reading> readings; // one Read per entry, until drained
        int16_t drawn_x, drawn_y;      // where the pointer is drawn at the end
    } cases[] = {
        {"motion in the margin is dropped",
         {{80, 40, 0}, {-8, 40, 0}, {640, 200, 0}},
         {{80, 40, 0}},
         80,
         40},
        {"a press and release in the margin are never seen",
         {{80, 40, 0}, {80, 200, 1}, {80, 200, 0}},
         {{80, 40, 0}},
         80,
         40},
        {"a drag in from the margin is motion with no button",
         {{80, 200, 1}, {80, 40, 1}, {88, 40, 0}},
         {{88, 40, 0}},
         88,
         40},
        {"a press inside released in the margin is released off the screen",
         {{80, 40, 1}, {80, 200, 1}, {80, 200, 0}},
         {{80, 40, 1}, {80, 200, 0}},
         80,
         40},
        {"back from the margin the pointer is on the screen again",
         {{80, 40, 1}, {-8, 40, 0}, {96, 48, 0}},
         {{80, 40, 1}, {-8, 40, 0}, {96, 48, 0}},
         96,
         48},
        {"a second button pressed in the margin is not seen",
         {{80, 40, 1}, {640, 40, 1}, {640, 40, 3}, {640, 40, 2}, {8, 8, 0}},
         {{80, 40, 1}, {640, 40, 0}, {8, 8, 0}},
         8,
         8},
    };
    for (const Case &c : cases) {
        MouseState m;
        uint8_t last = 0;
        for (const Event &e : c.events) {
            m.Push(e.x, e.y, e.buttons, e.buttons != last);
            last = e.buttons;
        }
        for (const Reading &want : c.readings) {
            Reading r = ReadMouse(m);
            EXPECT_EQ(r.x, want.x) << c.name;
            EXPECT_EQ(r.y, want.y) << c.name;
            EXPECT_EQ(r.buttons, want.buttons) << c.name;
        }
        EXPECT_FALSE(m.Pending()) << c.name;
        EXPECT_EQ(m.x(), c.drawn_x) << c.name;
        EXPECT_EQ(m.y(), c.drawn_y) << c.name;
    }
}

// Reports carry their place among all the input: a read stops short of
// those that came after a given place, and dropping what came before one
// takes it in unseen, keeping a button pressed there out of view until the
// terminal reports it up.
TEST(MouseState, ReadsStopAtAPlaceAndDroppedPressesStayUnseen) {
    struct Event {
        int16_t x;
        uint8_t buttons;
        uint64_t sequence;
    };
    struct Case {
        const char *name;
        std::vector<Event> events;
        uint64_t drop_before;          // 0: nothing dropped
        uint64_t read_before;          // of each read
        std::vector<Reading> readings; // one Read per entry
        bool pending;                  // something still queued after them
    } cases[] = {
        {"a read takes only what came before the place",
         {{8, 1, 1}, {8, 0, 3}},
         0,
         2,
         {{8, 0, 1}, {8, 0, 1}},
         true},
        {"a whole click dropped: only the motion after it is read",
         {{8, 1, 1}, {8, 0, 2}, {16, 0, 5}},
         3,
         NO_SEQUENCE,
         {{16, 0, 0}},
         false},
        {"a dropped press hides its drag and release; a new press shows",
         {{8, 1, 1}, {16, 1, 4}, {24, 0, 5}, {32, 1, 6}},
         3,
         NO_SEQUENCE,
         {{32, 0, 1}},
         false},
        {"a press dropped while still held stays unseen",
         {{8, 1, 1}, {16, 1, 4}},
         3,
         NO_SEQUENCE,
         {{16, 0, 0}},
         false},
    };
    for (const Case &c : cases) {
        MouseState m;
        uint8_t last = 0;
        for (const Event &e : c.events) {
            m.Push(e.x, 0, e.buttons, e.buttons != last, e.sequence);
            last = e.buttons;
        }
        if (c.drop_before) m.DropBefore(c.drop_before);
        for (const Reading &want : c.readings) {
            Reading r;
            m.Read(&r.x, &r.y, &r.buttons, c.read_before);
            EXPECT_EQ(r.x, want.x) << c.name;
            EXPECT_EQ(r.buttons, want.buttons) << c.name;
        }
        EXPECT_EQ(m.Pending(), c.pending) << c.name;
    }
    // A release dropped after its press was read leaves the button up.
    MouseState m;
    m.Push(8, 0, 1, true, 1);
    m.Push(8, 0, 0, true, 2);
    EXPECT_EQ(ReadMouse(m).buttons, 1);
    m.DropBefore(3);
    EXPECT_FALSE(m.Pending());
    EXPECT_EQ(ReadMouse(m).buttons, 0);
}

TEST(CellMapper, GlyphsAreSingleWidthAndBoxCharactersAreUnicode) {
    ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
    for (int i = 0; i < 256; i++)
        EXPECT_EQ(wcwidth(wchar_t(CP437_TO_UNICODE[i])), 1) << "byte " << i;
    EXPECT_EQ(MapCell(0xC9, 0x07, ColourMode::COLOURS_256, true).code_point,
              0x2554u);
    EXPECT_EQ(MapCell(0xC9, 0x07, ColourMode::COLOURS_256, false).code_point,
              uint32_t('+'));
    EXPECT_EQ(MapCell(0xCD, 0x07, ColourMode::COLOURS_16, false).code_point,
              uint32_t('-'));
    EXPECT_EQ(MapCell(0xBA, 0x07, ColourMode::COLOURS_16, false).code_point,
              uint32_t('|'));
    EXPECT_EQ(MapCell(0x00, 0x07, ColourMode::COLOURS_16, true).code_point,
              0x20u);
    for (int i = 0; i < 256; i++) {
        char c = Cp437ToAscii(uint8_t(i));
        EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << i;
    }
}

// The box-drawing bytes 0xB3-0xDA and the Unicode code points they stand
// for, written out here from the Unicode mapping of CP437 rather than taken
// from the mapper: two glyphs swapped in the mapper's table must show.
TEST(CellMapper, EveryBoxDrawingByteHasItsOwnCodePoint) {
    const struct {
        uint8_t byte;
        uint32_t code_point;
    } cases[] = {
        {0xB3, 0x2502}, {0xB4, 0x2524}, {0xB5, 0x2561}, {0xB6, 0x2562},
        {0xB7, 0x2556}, {0xB8, 0x2555}, {0xB9, 0x2563}, {0xBA, 0x2551},
        {0xBB, 0x2557}, {0xBC, 0x255D}, {0xBD, 0x255C}, {0xBE, 0x255B},
        {0xBF, 0x2510}, {0xC0, 0x2514}, {0xC1, 0x2534}, {0xC2, 0x252C},
        {0xC3, 0x251C}, {0xC4, 0x2500}, {0xC5, 0x253C}, {0xC6, 0x255E},
        {0xC7, 0x255F}, {0xC8, 0x255A}, {0xC9, 0x2554}, {0xCA, 0x2569},
        {0xCB, 0x2566}, {0xCC, 0x2560}, {0xCD, 0x2550}, {0xCE, 0x256C},
        {0xCF, 0x2567}, {0xD0, 0x2568}, {0xD1, 0x2564}, {0xD2, 0x2565},
        {0xD3, 0x2559}, {0xD4, 0x2558}, {0xD5, 0x2552}, {0xD6, 0x2553},
        {0xD7, 0x256B}, {0xD8, 0x256A}, {0xD9, 0x2518}, {0xDA, 0x250C},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(
            MapCell(c.byte, 0x07, ColourMode::COLOURS_16, true).code_point,
            c.code_point)
            << std::hex << "byte 0x" << int(c.byte);
        // Typed back, the glyph finds its byte again.
        EXPECT_EQ(UnicodeToCp437(c.code_point), c.byte)
            << std::hex << "U+" << c.code_point;
    }
}

TEST(CellMapper, ColoursSwapRedAndBlueAndUseTheVgaPalette) {
    struct Case {
        uint8_t attribute;
        ColourMode mode;
        int16_t fg, bg;
        uint8_t style;
    } cases[] = {
        {0x1E, ColourMode::COLOURS_16, 11, 4, MONO_NORMAL},
        {0x1E, ColourMode::COLOURS_256, 227, 19, MONO_NORMAL},
        {0x64, ColourMode::COLOURS_256, 124, 130, MONO_NORMAL}, // brown bg
        {0xF0, ColourMode::COLOURS_8, 0, 7, MONO_NORMAL},
        // With 8 colours a bright foreground on its own dark colour takes
        // light grey, bold, which brightens it to white; on its own light
        // colour it takes blue without bold, apart from the black text
        // around it (white on light grey is a hot-key letter among black).
        {0x4C, ColourMode::COLOURS_8, 7, 1, MONO_BOLD},
        {0x19, ColourMode::COLOURS_8, 7, 4, MONO_BOLD},
        {0x5D, ColourMode::COLOURS_8, 7, 5, MONO_BOLD},
        {0x7F, ColourMode::COLOURS_8, 4, 7, MONO_NORMAL},
        {0x2A, ColourMode::COLOURS_8, 4, 2, MONO_NORMAL},
        {0x3B, ColourMode::COLOURS_8, 4, 6, MONO_NORMAL},
        {0x6E, ColourMode::COLOURS_8, 4, 3, MONO_NORMAL},
        {0xF7, ColourMode::COLOURS_8, 4, 7, MONO_NORMAL},
        {0x08, ColourMode::COLOURS_8, 7, 0, MONO_NORMAL},
        // A bright foreground that stands out keeps its own colour and bold;
        // dark grey is bold black where nothing was replaced.
        {0x1E, ColourMode::COLOURS_8, 3, 4, MONO_BOLD},
        {0x78, ColourMode::COLOURS_8, 0, 7, MONO_BOLD},
    };
    for (const Case &c : cases) {
        MappedCell m = MapCell('A', c.attribute, c.mode, true);
        EXPECT_EQ(m.foreground, c.fg) << int(c.attribute);
        EXPECT_EQ(m.background, c.bg) << int(c.attribute);
        EXPECT_EQ(m.style, c.style) << int(c.attribute);
    }
}

// Whatever the colour mode, text shows unless the PC draws it in its own
// background's colour, and then the cell is a blank in that background.
// Every cell has a pair of its own colours, never the terminal's defaults.
TEST(CellMapper, NoGlyphIsDrawnInItsBackgroundsColour) {
    for (ColourMode mode : {ColourMode::COLOURS_8, ColourMode::COLOURS_16,
                            ColourMode::COLOURS_256})
        for (int a = 0; a < 256; a++) {
            MappedCell m = MapCell('A', uint8_t(a), mode, true);
            bool hidden_on_the_pc = (a & 0x0F) == (a >> 4);
            EXPECT_NE(m.foreground, m.background)
                << int(mode) << " attribute " << a;
            EXPECT_EQ(m.code_point, hidden_on_the_pc ? 0x20u : uint32_t('A'))
                << int(mode) << " attribute " << a;
            EXPECT_EQ(m.background, TerminalColour(uint8_t(a >> 4), mode))
                << int(mode) << " attribute " << a;
            int16_t fg = -1, bg = -1;
            ASSERT_NE(m.pair, 0) << int(mode) << " attribute " << a;
            ASSERT_TRUE(PairColours(m.pair, mode, &fg, &bg));
            EXPECT_EQ(fg, m.foreground) << int(mode) << " attribute " << a;
            EXPECT_EQ(bg, m.background) << int(mode) << " attribute " << a;
        }
    // Light grey on black, the margins and most blanks, is a pair too.
    EXPECT_NE(MapCell(' ', 0x07, ColourMode::COLOURS_256, true).pair, 0);
    EXPECT_EQ(MapCell(' ', 0x07, ColourMode::MONO, true).pair, 0);
}

// The pointer inverts the cell's attribute; where the inverted foreground
// would vanish into its background in the mode in use, the glyph under it
// still shows, in a colour other than the background's.
TEST(CellMapper, TheGlyphUnderThePointerShowsInEveryMode) {
    for (ColourMode mode : {ColourMode::MONO, ColourMode::COLOURS_8,
                            ColourMode::COLOURS_16, ColourMode::COLOURS_256})
        for (bool blink : {false, true})
            for (int a = 0; a < 256; a++) {
                uint8_t drawn = PointerAttribute(uint8_t(a), blink, mode);
                uint8_t shown = blink ? drawn & 0x7F : drawn;
                MappedCell m = MapCell('=', shown, mode, true);
                EXPECT_EQ(m.code_point, uint32_t('='))
                    << int(mode) << " blink " << blink << " attribute " << a;
                // The background is always the inverted one.
                EXPECT_EQ(drawn & 0xF0, (a ^ 0x7F) & 0xF0) << a;
            }
    struct Case {
        uint8_t attribute;
        ColourMode mode;
        uint8_t drawn;
    } cases[] = {
        {0x1F, ColourMode::COLOURS_16, 0x60},  // shows inverted: as it is
        {0x70, ColourMode::COLOURS_8, 0x0F},   //
        {0x7F, ColourMode::COLOURS_16, 0x0F},  // black on black: white
        {0x7F, ColourMode::COLOURS_256, 0x0F}, //
        {0x7F, ColourMode::MONO, 0x0F},        //
        {0x77, ColourMode::COLOURS_16, 0x08},  // dark grey on black shows
        {0x77, ColourMode::COLOURS_8, 0x08},   //
        {0x77, ColourMode::MONO, 0x0F},        // but is invisible in mono
        {0x08, ColourMode::COLOURS_16, 0x78},  // grey on grey: dark grey
        {0x08, ColourMode::COLOURS_8, 0x78},   //
    };
    for (const Case &c : cases)
        EXPECT_EQ(PointerAttribute(c.attribute, false, c.mode), c.drawn)
            << int(c.mode) << " attribute " << int(c.attribute);
}

TEST(CellMapper, MonochromeShowsAttributesAsAnMdaDoes) {
    struct Case {
        uint8_t attribute;
        uint8_t style;
    } cases[] = {
        {0x00, MONO_INVISIBLE}, {0x08, MONO_INVISIBLE},
        {0x01, MONO_UNDERLINE}, {0x09, MONO_UNDERLINE | MONO_BOLD},
        {0x70, MONO_REVERSE},   {0x7F, MONO_REVERSE | MONO_BOLD},
        {0x0F, MONO_BOLD},      {0x07, MONO_NORMAL},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MapCell('A', c.attribute, ColourMode::MONO, true).style,
                  c.style)
            << int(c.attribute);
}

TEST(CellMapper, TypedTextFindsItsCp437Byte) {
    EXPECT_EQ(UnicodeToCp437('a'), 'a');
    EXPECT_EQ(UnicodeToCp437(0x00E9), 0x82); // é
    EXPECT_EQ(UnicodeToCp437(0x2554), 0xC9);
    EXPECT_EQ(UnicodeToCp437(0x4E2D), -1); // not in CP437
}

class MachineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetMachine(ADAPTER_VGA, MONITOR_ANALOG_COLOUR, true);
    }
    static uint8_t CharAt(int row, int col, int page = 0) {
        return Pc().text_memory[COLOUR_PAGE0 + page * 0x1000 +
                                ((row - 1) * 80 + col - 1) * 2];
    }
    static uint8_t AttrAt(int row, int col, int page = 0) {
        return Pc().text_memory[COLOUR_PAGE0 + page * 0x1000 +
                                ((row - 1) * 80 + col - 1) * 2 + 1];
    }
};

TEST_F(MachineTest, MemoryIsAddressedBySegmentAndOffset) {
    PokeWord(0xB800, 0x1000, 0x1E41);
    EXPECT_EQ(CharAt(1, 1, 1), 'A');
    EXPECT_EQ(AttrAt(1, 1, 1), 0x1E);
    EXPECT_EQ(PeekWord(0xB900, 0), 0x1E41); // the same byte, another segment
    EXPECT_EQ(PeekWord(0x40, 0x63), 0x3D4);
    EXPECT_EQ(PeekByte(0x2000, 0), 0xFF);
    EXPECT_EQ(FarPointer(0xB800, 0), Pc().text_memory + COLOUR_PAGE0);
    EXPECT_EQ(FarPointer(0xA000, 0), nullptr);
    ResetMachine(ADAPTER_HERCULES, MONITOR_MONOCHROME, false);
    EXPECT_EQ(PeekWord(0x40, 0x63), 0x3B4);
}

TEST_F(MachineTest, StatusPortLetsEveryRetraceWaitEnd) {
    for (int bit : {0x01, 0x08}) {
        int reads = 0;
        while (!(PortIn(0x3DA) & bit))
            reads++;
        while (PortIn(0x3DA) & bit)
            reads++;
        EXPECT_LT(reads, 3);
    }
    PortOut(0x3D8, 0x09);
    ASSERT_EQ(Pc().mode_port_writes.size(), 1u);
    EXPECT_EQ(Pc().mode_port_writes[0], 0x09);
}

// The buffer the program sees holds 15 words; what arrives while it is full
// waits and comes in as words are read, in order, with its flags.
TEST_F(MachineTest, KeyBufferHoldsFifteenWordsAndLosesNone) {
    constexpr int ARRIVING = 40;
    for (int i = 0; i < ARRIVING; i++)
        PushKey(uint16_t(0x1E00 + i), i & 1 ? SHIFT_LEFT : 0, i % 3 == 0);
    EXPECT_EQ(Pc().keys.count, 15);
    for (int i = 0; i < ARRIVING; i++) {
        ASSERT_TRUE(BiosKeyWaiting()) << "key " << i;
        EXPECT_EQ(BiosReadKey(), 0x1E00 + i);
        EXPECT_EQ(BiosShiftFlags() & 0x0F, i & 1 ? SHIFT_LEFT : 0) << i;
        EXPECT_EQ(BiosKeyPasted(), i % 3 == 0 ? 1 : 0) << i;
        EXPECT_LE(Pc().keys.count, 15);
    }
    EXPECT_FALSE(BiosKeyWaiting());
    // A key that comes in while others are held goes behind them.
    for (int i = 0; i < 16; i++)
        PushKey(uint16_t(0x1000 + i), 0);
    BiosReadKey();
    PushKey(0x2000, 0);
    for (int i = 1; i < 16; i++)
        EXPECT_EQ(BiosReadKey(), 0x1000 + i);
    EXPECT_EQ(BiosReadKey(), 0x2000);
    EXPECT_FALSE(BiosKeyWaiting());
}

TEST_F(MachineTest, NumLockIsABiosFlagTheProgramSets) {
    PokeByte(0x40, 0x17, PeekByte(0x40, 0x17) | SHIFT_NUMLOCK);
    EXPECT_TRUE(BiosShiftFlags() & SHIFT_NUMLOCK);
    PushKey(0x4838, SHIFT_LEFT);
    BiosReadKey();
    EXPECT_EQ(BiosShiftFlags(), SHIFT_NUMLOCK | SHIFT_LEFT);
}

TEST_F(MachineTest, MouseDriverCountsShowsAndHides) {
    int16_t buttons;
    EXPECT_EQ(MouseDriverReset(&buttons), -1);
    EXPECT_EQ(Pc().mouse.show_counter, -1);
    MouseDriverShow();
    MouseDriverShow();
    EXPECT_EQ(Pc().mouse.show_counter, 0);
    MouseDriverHide();
    EXPECT_EQ(Pc().mouse.show_counter, -1);
    ResetMachine(ADAPTER_VGA, MONITOR_ANALOG_COLOUR, false);
    EXPECT_EQ(MouseDriverReset(&buttons), 0);
    PushMouse(5, 5, 1, true);
    int16_t x, y, b;
    MouseDriverRead(&x, &y, &b);
    EXPECT_EQ(b, 0);
}

TEST_F(MachineTest, TextOutputWrapsAndScrollsInsideTheWindow) {
    SetTextWindow(3, 10, 4, 14); // two rows of five columns
    SetTextColour(14);
    SetTextBackground(1);
    OutputText("abcdefg");
    EXPECT_EQ(CharAt(3, 10), 'a');
    EXPECT_EQ(CharAt(3, 14), 'e');
    EXPECT_EQ(CharAt(4, 10), 'f');
    EXPECT_EQ(AttrAt(4, 11), 0x1E);
    EXPECT_EQ(TextRow(), 2);
    EXPECT_EQ(TextColumn(), 3);
    OutputText("\nxy");
    // Past the bottom the window scrolled up one row.
    EXPECT_EQ(CharAt(3, 10), 'f');
    EXPECT_EQ(CharAt(4, 10), 'x');
    EXPECT_EQ(CharAt(4, 12), ' ');
    EXPECT_EQ(CharAt(2, 10), ' '); // outside the window nothing moved
    EXPECT_EQ(CharAt(3, 9), ' ');
    OutputText("\rz");
    EXPECT_EQ(CharAt(4, 10), 'z');
}

TEST_F(MachineTest, ClearAndPagesUseTheTextColours) {
    SetTextBackground(4);
    int old = SelectActivePage(1);
    EXPECT_EQ(old, 0);
    ClearText(0);
    EXPECT_EQ(AttrAt(25, 80, 1), 0x47);
    EXPECT_EQ(AttrAt(25, 80, 0), 0x07);
    SetTextPosition(5, 6);
    SelectActivePage(0);
    EXPECT_EQ(TextRow(), 1); // each page keeps its own text position
    SelectActivePage(1);
    EXPECT_EQ(TextRow(), 5);
    EXPECT_EQ(TextColumn(), 6);
}

TEST_F(MachineTest, ScrollUpBlanksTheIncomingRows) {
    PokeWord(0xB800, ((1 * 80) + 2) * 2, 0x0741); // 'A' at row 2, column 3
    BiosScrollUp(1, 0x17, 0, 0, 24, 79);
    EXPECT_EQ(CharAt(1, 3), 'A');
    EXPECT_EQ(AttrAt(25, 1), 0x17);
    BiosScrollUp(0, 0x07, 0, 0, 24, 79);
    EXPECT_EQ(CharAt(1, 3), ' ');
}

class DosFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetMachine(ADAPTER_VGA, MONITOR_ANALOG_COLOUR, false);
        ASSERT_FALSE(temp.Path().empty());
        root = temp.Path();
        fs::create_directories(root / "tarvik");
        setenv("TARVIK_DRIVE_C", root.c_str(), 1);
    }
    static void Put(const fs::path &p, const std::string &data) {
        std::ofstream(p, std::ios::binary) << data;
    }
    tarvik::test::TempFolder temp{"tarvik-dos"};
    fs::path root;
};

TEST_F(DosFiles, PathsMapToTheDriveRootLowerCased) {
    EXPECT_EQ(HostPath("C:\\TARVIK\\TvData.Dat"),
              root.string() + "/tarvik/tvdata.dat");
    EXPECT_EQ(HostPath("c:"), root.string());
    EXPECT_EQ(HostPath("\\tarvik"), root.string() + "/tarvik");
    EXPECT_EQ(HostPath("tvcalc.tmp"), "tvcalc.tmp");
    EXPECT_EQ(HostPath("q:\\x"), ""); // a drive with no root
    unsetenv("TARVIK_DRIVE_C");
    setenv("XDG_DATA_HOME", "/data", 1);
    EXPECT_EQ(DriveRoot('c'), "/data/tarvik/c");
    // Without a usable XDG_DATA_HOME or HOME the root is still absolute,
    // under the home folder the password database gives.
    const struct passwd *user = getpwuid(getuid());
    ASSERT_NE(user, nullptr);
    std::string home = user->pw_dir;
    const char *was = getenv("HOME");
    std::string old_home = was ? was : "";
    setenv("XDG_DATA_HOME", "relative", 1);
    setenv("HOME", "/h", 1);
    EXPECT_EQ(DriveRoot('c'), "/h/.local/share/tarvik/c");
    unsetenv("HOME");
    EXPECT_EQ(DriveRoot('c'),
              (home == "/" ? "" : home) + "/.local/share/tarvik/c");
    setenv("HOME", "", 1);
    EXPECT_EQ(DriveRoot('c')[0], '/');
    unsetenv("XDG_DATA_HOME");
    if (was) setenv("HOME", old_home.c_str(), 1);
}

TEST_F(DosFiles, TextModeWritesCrLfAndReadsLinesBack) {
    DosFile *f = DosOpen("c:\\tarvik\\t.txt", "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(DosWriteText(f, "one\ntwo\n\xff"), 9);
    EXPECT_EQ(DosClose(f), 0);
    EXPECT_EQ(Slurp(root / "tarvik/t.txt"), "one\r\ntwo\r\n\xff");
    Put(root / "tarvik/t.txt", "a\r\nb\rc\n\r\n");
    f = DosOpen("c:\\tarvik\\t.txt", "r");
    ASSERT_NE(f, nullptr);
    char line[16];
    std::vector<std::string> lines;
    while (DosReadLine(f, line, sizeof line))
        lines.push_back(line);
    DosClose(f);
    EXPECT_EQ(lines, (std::vector<std::string>{"a\n", "b\rc\n", "\n"}));
}

TEST_F(DosFiles, ALongLineComesInPiecesOfTheBuffer) {
    Put(root / "tarvik/t.txt", "abcdefgh\r\n");
    DosFile *f = DosOpen("c:\\tarvik\\t.txt", "r");
    char line[4];
    ASSERT_EQ(DosReadLine(f, line, sizeof line), 1);
    EXPECT_STREQ(line, "abc");
    ASSERT_EQ(DosReadLine(f, line, sizeof line), 1);
    EXPECT_STREQ(line, "def");
    DosClose(f);
}

TEST_F(DosFiles, AFailedWriteLeavesTheOldFileWhole) {
    Put(root / "tarvik/d.dat", "old contents");
    struct Case {
        const char *name;
        int fail_writes_after;
        bool fail_rename;
    } cases[] = {{"disk full at once", 0, false},
                 {"disk full later", 1, false},
                 {"rename fails", -1, true}};
    for (const Case &c : cases) {
        Pc().faults.fail_writes_after = c.fail_writes_after;
        Pc().faults.fail_rename = c.fail_rename;
        DosFile *f = DosOpen("c:\\tarvik\\d.dat", "w");
        ASSERT_NE(f, nullptr) << c.name;
        DosWriteText(f, "new\n");
        DosWriteText(f, "more\n");
        EXPECT_EQ(DosClose(f), -1) << c.name;
        EXPECT_EQ(Slurp(root / "tarvik/d.dat"), "old contents") << c.name;
    }
    // No temporary files are left behind.
    int entries = 0;
    for (auto &e : fs::directory_iterator(root / "tarvik")) {
        (void)e;
        entries++;
    }
    EXPECT_EQ(entries, 1);
}

TEST_F(DosFiles, ReadOnlyFilesAndFoldersAndDirectoriesRefuse) {
    Put(root / "tarvik/ro.dat", "x");
    fs::permissions(root / "tarvik/ro.dat", fs::perms::owner_read);
    EXPECT_EQ(DosOpen("c:\\tarvik\\ro.dat", "w"), nullptr);
    fs::create_directory(root / "tarvik/dir.dat");
    EXPECT_EQ(DosOpen("c:\\tarvik\\dir.dat", "r"), nullptr);
    EXPECT_EQ(DosOpen("c:\\tarvik\\dir.dat", "w"), nullptr);
    EXPECT_EQ(DosOpen("c:\\tarvik\\missing.dat", "r"), nullptr);
    ASSERT_EQ(mkfifo((root / "tarvik/pipe.dat").c_str(), 0644), 0);
    EXPECT_EQ(DosOpen("c:\\tarvik\\pipe.dat", "r"), nullptr); // never hangs
    EXPECT_EQ(DosOpen("c:\\tarvik\\pipe.dat", "w"), nullptr);
    fs::permissions(root / "tarvik",
                    fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(DosOpen("c:\\tarvik\\new.dat", "w"), nullptr);
}

TEST_F(DosFiles, AWriteThroughALinkReachesTheFileItNames) {
    fs::create_directory(root / "kept");
    Put(root / "kept/real.dat", "old");
    fs::create_symlink(root / "kept/real.dat", root / "tarvik/d.dat");
    DosFile *f = DosOpen("c:\\tarvik\\d.dat", "wb");
    ASSERT_NE(f, nullptr);
    DosWriteText(f, "new");
    ASSERT_EQ(DosClose(f), 0);
    EXPECT_TRUE(fs::is_symlink(root / "tarvik/d.dat"));
    EXPECT_EQ(Slurp(root / "kept/real.dat"), "new");
}

// A link in a file's place is followed only in a folder of the user's own
// that no one else may write to: anywhere else another user may have
// planted it to have the write land on a file of their choosing.
TEST_F(DosFiles, ALinkIsWrittenThroughOnlyInAFolderOfTheUsersOwn) {
    struct Case {
        const char *name;
        fs::perms folder_mode;
        bool other_owner; // the folder belongs to another user (root only)
        bool followed;
        const char *says; // in the error output when refused
    };
    using fs::perms;
    const perms own = perms::owner_all | perms::group_read | perms::group_exec |
                      perms::others_read | perms::others_exec;
    const Case cases[] = {
        {"own folder", own, false, true, ""},
        {"writable by the group", own | perms::group_write, false, false,
         "a folder that other users may write to (its group "},
        // A shared place such as /tmp is rightly open to others: the way
        // out is a folder of one's own, never closing that one.
        {"world-writable with the sticky bit", perms::all | perms::sticky_bit,
         false, false, "Use a folder of your own: set TARVIK_DRIVE_C"},
        {"another user's folder", own, true, false, "belongs to another user"},
    };
    for (const Case &c : cases) {
        if (c.other_owner && geteuid() != 0) continue; // needs chown
        Pc().error_output.clear();
        fs::path folder = root / "shared";
        fs::remove_all(folder);
        fs::create_directory(folder);
        Put(root / "target.dat", "theirs");
        fs::create_symlink(root / "target.dat", folder / "d.dat");
        fs::permissions(folder, c.folder_mode);
        if (c.other_owner) {
            ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
        }
        DosFile *f = DosOpen("c:\\shared\\d.dat", "wb");
        if (c.followed) {
            ASSERT_NE(f, nullptr) << c.name;
            DosWriteText(f, "new");
            EXPECT_EQ(DosClose(f), 0) << c.name;
            EXPECT_EQ(Slurp(root / "target.dat"), "new") << c.name;
            EXPECT_EQ(Pc().error_output, "") << c.name;
            continue;
        }
        EXPECT_EQ(f, nullptr) << c.name;
        if (f) DosClose(f);
        EXPECT_EQ(Slurp(root / "target.dat"), "theirs") << c.name;
        EXPECT_TRUE(fs::is_symlink(folder / "d.dat")) << c.name;
        EXPECT_NE(Pc().error_output.find(folder.string()), std::string::npos)
            << c.name << ": " << Pc().error_output;
        EXPECT_NE(Pc().error_output.find(c.says), std::string::npos)
            << c.name << ": " << Pc().error_output;
        if ((c.folder_mode & perms::sticky_bit) != perms::none) {
            EXPECT_EQ(Pc().error_output.find("chmod go-w"), std::string::npos)
                << c.name << ": " << Pc().error_output;
        }
        // Named from the folder the program runs in, the folder is still
        // named in full.
        fs::path here = fs::current_path();
        fs::current_path(folder);
        Pc().error_output.clear();
        fs::create_symlink(root / "target.dat", folder / "t.tmp");
        EXPECT_EQ(DosOpen("t.tmp", "w"), nullptr) << c.name;
        EXPECT_NE(Pc().error_output.find(" is a symbolic link in " +
                                         folder.string() + ", a folder that"),
                  std::string::npos)
            << c.name << ": " << Pc().error_output;
        EXPECT_EQ(Pc().error_output.find(" in ., "), std::string::npos)
            << c.name << ": " << Pc().error_output;
        fs::current_path(here);
        // A regular file in its place is written as always.
        fs::remove(folder / "d.dat");
        f = DosOpen("c:\\shared\\d.dat", "wb");
        ASSERT_NE(f, nullptr) << c.name;
        EXPECT_EQ(DosClose(f), 0) << c.name;
    }
}

// Tarvik's folder is opened once and checked; what its name leads to later
// changes nothing: reads, writes, the lock and the temporaries all stay in
// the folder that was opened, even once it has been moved and another
// (someone else's, when the tests run as root) has taken its name. A folder
// that was removed is opened again by its name, and judged again.
TEST_F(DosFiles, TarviksFolderIsUsedAsItWasOpenedWhereverItsNameLeads) {
    const fs::path mine = root / "tarvik", moved = root / "moved";
    Put(mine / "d.dat", "mine");
    char problem[DOS_MESSAGE_BYTES];
    ASSERT_EQ(DosCheckOwnPlace("c:\\tarvik", problem, sizeof problem), 0)
        << problem;
    fs::rename(mine, moved);
    fs::create_directory(mine);
    Put(mine / "d.dat", "theirs");
    if (geteuid() == 0) {
        ASSERT_EQ(chown(mine.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown((mine / "d.dat").c_str(), 65534, 65534), 0);
    }
    DosFile *f = DosOpen("c:\\tarvik\\d.dat", "rb");
    ASSERT_NE(f, nullptr);
    char text[16] = {};
    EXPECT_EQ(DosRead(f, text, sizeof text - 1), 4);
    EXPECT_STREQ(text, "mine");
    DosClose(f);
    int lock = DosLockFolder("c:\\tarvik");
    EXPECT_GE(lock, 0);
    f = DosOpen("c:\\tarvik\\d.dat", "wb");
    ASSERT_NE(f, nullptr);
    DosWriteText(f, "saved");
    EXPECT_EQ(DosClose(f), 0);
    DosUnlockFolder(lock);
    EXPECT_EQ(DosCopyFile("c:\\tarvik\\d.dat", "c:\\tarvik\\d.bak"), 0);
    EXPECT_EQ(Slurp(moved / "d.dat"), "saved");
    EXPECT_EQ(Slurp(moved / "d.bak"), "saved");
    std::set<std::string> theirs;
    for (const auto &entry : fs::directory_iterator(mine))
        theirs.insert(entry.path().filename().string());
    EXPECT_EQ(theirs, std::set<std::string>{"d.dat"});
    EXPECT_EQ(Slurp(mine / "d.dat"), "theirs");

    // Removed, the folder is opened by its name again.
    fs::remove_all(moved);
    int answer = DosCheckOwnPlace("c:\\tarvik", problem, sizeof problem);
    if (geteuid() == 0) {
        EXPECT_EQ(answer, -1);
        EXPECT_NE(std::string(problem).find(
                      mine.string() + " is a folder that belongs to another "
                                      "user, nobody (uid 65534)"),
                  std::string::npos)
            << problem;
        EXPECT_EQ(DosOpen("c:\\tarvik\\d.dat", "rb"), nullptr);
        EXPECT_EQ(DosOpen("c:\\tarvik\\d.dat", "wb"), nullptr);
        EXPECT_EQ(Slurp(mine / "d.dat"), "theirs");
    } else {
        EXPECT_EQ(answer, 0) << problem;
    }
}

// A symbolic link in the place of Tarvik's folder is followed only when no
// one but the user (or root) can change it: it is the user's own, in a
// folder that belongs to the user or root and that no one else may write
// to, or whose sticky bit keeps others from replacing it.
TEST_F(DosFiles,
       ALinkInPlaceOfTarviksFolderIsFollowedOnlyWhenNoOneElseCanChangeIt) {
    struct Case {
        const char *name;
        mode_t drive_mode;
        bool theirs;         // the link belongs to another user (root only)
        const char *refusal; // in the problem; "" when followed
    };
    const Case cases[] = {
        {"the user's link in the user's folder", 0755, false, ""},
        {"the user's link in a shared sticky folder", 01777, false, ""},
        {"the user's link in a folder others may write", 0777, false,
         "tarvik is a symbolic link that is in "},
        {"another user's link in a shared sticky folder", 01777, true,
         "tarvik is a symbolic link that belongs to another user, nobody "
         "(uid 65534), so Tarvik does not follow it"},
    };
    int n = 0;
    for (const Case &c : cases) {
        if (c.theirs && geteuid() != 0) continue;
        // A drive of its own for each case: the folder is opened once.
        const fs::path drive = root / ("drive" + std::to_string(n++));
        const fs::path real = root / ("real" + std::to_string(n));
        fs::create_directories(real);
        fs::create_directories(drive);
        Put(real / "d.dat", "mine");
        fs::create_symlink(real, drive / "tarvik");
        if (c.theirs) {
            ASSERT_EQ(lchown((drive / "tarvik").c_str(), 65534, 65534), 0);
        }
        ASSERT_EQ(chmod(drive.c_str(), c.drive_mode), 0);
        setenv("TARVIK_DRIVE_C", drive.c_str(), 1);
        char problem[DOS_MESSAGE_BYTES];
        int answer = DosCheckOwnPlace("c:\\tarvik", problem, sizeof problem);
        DosFile *f = DosOpen("c:\\tarvik\\d.dat", "rb");
        if (!*c.refusal) {
            EXPECT_EQ(answer, 0) << c.name << ": " << problem;
            EXPECT_NE(f, nullptr) << c.name;
        } else {
            EXPECT_EQ(answer, -1) << c.name;
            EXPECT_NE(std::string(problem).find(c.refusal), std::string::npos)
                << c.name << ": " << problem;
            EXPECT_EQ(f, nullptr) << c.name;
        }
        if (f) DosClose(f);
        chmod(drive.c_str(), 0755);
    }
}

// A relative drive folder is taken from the folder the program started in
// and put back into the environment in absolute form, so that a program
// started from elsewhere finds the same folder.
TEST_F(DosFiles, ARelativeDriveFolderIsMadeAbsoluteOnce) {
    fs::path here = fs::current_path();
    fs::current_path(root);
    for (const char *relative : {"drive", "./drive/", "."}) {
        setenv("TARVIK_DRIVE_C", relative, 1);
        std::string expected = std::string(relative) == "."
                                   ? root.string()
                                   : (root / "drive").string();
        EXPECT_EQ(DriveRoot('C'), expected) << relative;
        EXPECT_STREQ(getenv("TARVIK_DRIVE_C"), expected.c_str()) << relative;
        fs::current_path("/");
        EXPECT_EQ(HostPath("c:\\tarvik\\tvdata.dat"),
                  expected + "/tarvik/tvdata.dat")
            << relative;
        fs::current_path(root);
    }
    fs::current_path(here);
}

TEST_F(DosFiles, SkippingALineStopsJustAfterItsEnd) {
    const std::string long_line(200000, 'x'); // longer than a block
    Put(root / "tarvik/t.txt", "ab" + long_line + "\r\nnext\r\n" + long_line);
    DosFile *f = DosOpen("c:\\tarvik\\t.txt", "r");
    ASSERT_NE(f, nullptr);
    char two[2];
    ASSERT_EQ(DosRead(f, two, 2), 2);
    EXPECT_EQ(DosSkipLine(f), 1);
    char line[16];
    ASSERT_EQ(DosReadLine(f, line, sizeof line), 1);
    EXPECT_STREQ(line, "next\n");
    EXPECT_EQ(DosAtEnd(f), 0);
    EXPECT_EQ(DosSkipLine(f), 0) << "the file ends before a line end";
    EXPECT_EQ(DosAtEnd(f), 1);
    DosClose(f);
}

// A copy is private when new, keeps the mode of the copy it replaces, and
// is never open to whom the original is closed to.
TEST_F(DosFiles, ACopyIsOpenToNoOneTheOriginalIsClosedTo) {
    umask(022);
    struct Case {
        mode_t original;
        mode_t old_copy; // 0: none
        mode_t copy;
    };
    const Case cases[] = {
        {0644, 0, 0600},    {0600, 0, 0600},    {0644, 0644, 0644},
        {0600, 0644, 0600}, {0640, 0644, 0640}, {0444, 0640, 0640},
    };
    for (const Case &c : cases) {
        Put(root / "tarvik/a.dat", "x");
        chmod((root / "tarvik/a.dat").c_str(), c.original);
        fs::remove(root / "tarvik/b.bak");
        if (c.old_copy) {
            Put(root / "tarvik/b.bak", "old");
            chmod((root / "tarvik/b.bak").c_str(), c.old_copy);
        }
        ASSERT_EQ(DosCopyFile("c:\\tarvik\\a.dat", "c:\\tarvik\\b.bak"), 0);
        struct stat st;
        ASSERT_EQ(stat((root / "tarvik/b.bak").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.copy)
            << std::oct << c.original << " over " << c.old_copy;
    }
    // A private new file, and a file replaced keeps its mode.
    DosFile *f = DosOpen("c:\\tarvik\\new.dat", "wp");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(DosClose(f), 0);
    struct stat st;
    ASSERT_EQ(stat((root / "tarvik/new.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    chmod((root / "tarvik/new.dat").c_str(), 0640);
    f = DosOpen("c:\\tarvik\\new.dat", "wp");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(DosClose(f), 0);
    ASSERT_EQ(stat((root / "tarvik/new.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(DosFiles, CopyAndDelete) {
    Put(root / "tarvik/a.dat", std::string("x\0y\r\n", 5));
    EXPECT_EQ(DosCopyFile("c:\\tarvik\\a.dat", "c:\\tarvik\\b.bak"), 0);
    EXPECT_EQ(Slurp(root / "tarvik/b.bak"), std::string("x\0y\r\n", 5));
    EXPECT_EQ(DosCopyFile("c:\\tarvik\\none.dat", "c:\\tarvik\\c.bak"), -1);
    EXPECT_EQ(DosDelete("c:\\tarvik\\a.dat"), 0);
    EXPECT_FALSE(fs::exists(root / "tarvik/a.dat"));
    EXPECT_EQ(DosDelete("c:\\tarvik\\a.dat"), -1);
}

TEST_F(DosFiles, AllocationFailsWhenTold) {
    Pc().faults.fail_allocations_after = 1;
    void *first = DosAllocate(10);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(DosAllocate(10), nullptr);
    DosFree(first);
}
