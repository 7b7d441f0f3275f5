// The cell mapper: code page 437 bytes and text attributes as the terminal
// shows them, and typed text back to its byte.
#include <gtest/gtest.h>

#include <wchar.h>

#include <clocale>

#include "platform/cell_mapper.h"
#include "platform/pc.h"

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
