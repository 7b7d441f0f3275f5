// Cell mapper: a CP437 byte and a PC attribute in; a Unicode code point and
// terminal colours or monochrome attributes out. Free of curses.
#pragma once

#include <stdint.h>

// The text-mode glyphs of CP437, 0x00-0x1F and 0x7F included.
extern const uint16_t CP437_TO_UNICODE[256];

// The near-ASCII glyph of a CP437 byte, for terminals without UTF-8.
char Cp437ToAscii(uint8_t byte);

// The CP437 byte of a Unicode code point, or -1 when CP437 has none.
// Printable ASCII maps to itself.
int UnicodeToCp437(uint32_t code_point);

// How colours reach the terminal, decided once at start-up.
enum class ColourMode : uint8_t { MONO, COLOURS_8, COLOURS_16, COLOURS_256 };

// Monochrome rendering of an attribute, as a monochrome adapter shows it.
enum MonoStyle : uint8_t {
    MONO_NORMAL = 0,
    MONO_BOLD = 1,
    MONO_UNDERLINE = 2,
    MONO_REVERSE = 4,
    MONO_INVISIBLE = 8,
};

// A cell as the terminal should draw it.
struct MappedCell {
    uint32_t code_point; // what to draw (U+0020 for NUL and invisible cells,
                         // and for a glyph in its own background's colour)
    int16_t foreground;  // terminal colour index; -1 in MONO
    int16_t background;  // terminal colour index; -1 in MONO
    uint8_t style;       // MonoStyle bits; in COLOURS_8, MONO_BOLD for a
                         // bright foreground
    uint8_t pair;        // colour pair 1-255 of foreground and background;
                         // 0 in MONO (the terminal's own colours)
};

// The terminal colour index of PC colour 0-15 in a colour mode.
int16_t TerminalColour(uint8_t pc_colour, ColourMode mode);

// Maps one cell. utf8: the locale can show Unicode; otherwise the near-ASCII
// glyphs are used. With 8 colours a foreground that would come out in its
// background's colour takes another that stands out from that background
// and from the text beside it: light grey with bold on a dark colour, blue
// without bold on a light one (bright white on light grey is blue on light
// grey, apart from the black text around it).
MappedCell MapCell(uint8_t character, uint8_t attribute, ColourMode mode,
                   bool utf8);

// The attribute the mouse pointer's cell is drawn in: the cell's attribute
// inverted, as the PC driver's default text pointer shows it. Where the
// inverted foreground would come out in its background's colour in this
// mode (0x7F inverted is black on black), the foreground takes the colour
// opposite the background instead, so the glyph under the pointer stays
// readable. blink: bit 7 means blinking, and backgrounds have 8 colours.
uint8_t PointerAttribute(uint8_t attribute, bool blink, ColourMode mode);

// The terminal colours of colour pair 1-255 in a colour mode, as MapCell
// hands pairs out: false for a pair MapCell never gives. Pair 0, the
// terminal's default colours, is never used for a cell.
bool PairColours(uint8_t pair, ColourMode mode, int16_t *foreground,
                 int16_t *background);
