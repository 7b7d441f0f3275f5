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
    uint32_t code_point; // what to draw (U+0020 for NUL and invisible cells)
    int16_t foreground;  // terminal colour index; -1 in MONO
    int16_t background;  // terminal colour index; -1 in MONO
    uint8_t style;       // MonoStyle bits; in COLOURS_8, MONO_BOLD for a
                         // bright foreground
};

// The terminal colour index of PC colour 0-15 in a colour mode.
int16_t TerminalColour(uint8_t pc_colour, ColourMode mode);

// Maps one cell. utf8: the locale can show Unicode; otherwise the near-ASCII
// glyphs are used.
MappedCell MapCell(uint8_t character, uint8_t attribute, ColourMode mode,
                   bool utf8);
