// Cell mapper: CP437 glyphs to Unicode or near-ASCII, and PC attributes to
// terminal colours or monochrome styles.
#include "platform/cell_mapper.h"

// One line a half row of the CP437 chart, 0x00 first.
// clang-format off
const uint16_t CP437_TO_UNICODE[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// clang-format on

namespace {

// Near-ASCII glyphs for terminals whose locale is not UTF-8: box drawing
// becomes + - |, shades # : ., accented letters their base letter.
const char ASCII_GLYPHS[257] = " ***************><|****|^v><*-^v"
                               " !\"#$%&'()*+,-./0123456789:;<=>?"
                               "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_"
                               "`abcdefghijklmnopqrstuvwxyz{|}~^"
                               "CueaaaaceeeiiiAAE**ooouuyOUcLYPf"
                               "aiounNao?--%%!<>.:#|++++++|+++++"
                               "++++-++++++++-+++++++++++++#####"
                               "aBGpSsutPTOd8pen=+><**/~o..vn2# ";

// The fixed xterm palette entries nearest the VGA colours, so brown stays
// brown whatever the terminal's theme does to 0-15.
const int16_t VGA_256[16] = {16,  19, 34, 37, 124, 127, 130, 248,
                             240, 63, 83, 87, 203, 207, 227, 231};

} // namespace

char Cp437ToAscii(uint8_t byte) {
    return ASCII_GLYPHS[byte];
}

int UnicodeToCp437(uint32_t code_point) {
    if (code_point >= 0x20 && code_point < 0x7F) return int(code_point);
    if (code_point == 0xA0) return 0xFF;
    for (int i = 0x80; i < 0x100; i++)
        if (CP437_TO_UNICODE[i] == code_point) return i;
    // The text-mode glyphs of the control range, typed as text.
    for (int i = 1; i < 0x20; i++)
        if (CP437_TO_UNICODE[i] == code_point) return i;
    if (code_point == 0x2302) return 0x7F;
    return -1;
}

int16_t TerminalColour(uint8_t pc_colour, ColourMode mode) {
    pc_colour &= 0x0F;
    // PC colours put blue in bit 0 and red in bit 2; ANSI the other way round.
    int16_t ansi = int16_t((pc_colour & 0x0A) | (pc_colour & 1) << 2 |
                           (pc_colour & 4) >> 2);
    switch (mode) {
    case ColourMode::COLOURS_256:
        return VGA_256[pc_colour];
    case ColourMode::COLOURS_16:
        return ansi;
    case ColourMode::COLOURS_8:
        return int16_t(ansi & 7);
    case ColourMode::MONO:
        break;
    }
    return -1;
}

namespace {

// With 8 colours: whether an ANSI colour 0-7 is light (green, brown, cyan,
// light grey), so that black stands out on it; on the dark ones light grey
// does.
bool LightAnsi(int16_t ansi) {
    return ansi == 2 || ansi == 3 || ansi == 6 || ansi == 7;
}

} // namespace

MappedCell MapCell(uint8_t character, uint8_t attribute, ColourMode mode,
                   bool utf8) {
    MappedCell cell;
    cell.code_point = utf8 ? CP437_TO_UNICODE[character]
                           : uint32_t((unsigned char)ASCII_GLYPHS[character]);
    cell.style = MONO_NORMAL;
    cell.pair = 0;
    uint8_t fg = attribute & 0x0F;
    uint8_t bg = (attribute >> 4) & 0x0F;
    if (mode == ColourMode::MONO) {
        // As a monochrome adapter shows attributes; bit 7 is ignored.
        uint8_t bg3 = bg & 7;
        cell.foreground = cell.background = -1;
        if ((fg & 7) == 0 && bg3 == 0) {
            cell.style = MONO_INVISIBLE;
            cell.code_point = ' ';
        } else if ((fg & 7) == 1 && bg3 == 0) {
            cell.style = MONO_UNDERLINE | ((fg & 8) ? MONO_BOLD : 0);
        } else if (bg3 != 0) {
            cell.style = MONO_REVERSE | ((fg & 8) ? MONO_BOLD : 0);
        } else if (fg & 8) {
            cell.style = MONO_BOLD;
        }
        return cell;
    }
    if (mode == ColourMode::COLOURS_8) {
        int16_t fg8 = TerminalColour(fg, mode);
        int16_t bg8 = TerminalColour(bg, mode);
        if (fg & 8) cell.style = MONO_BOLD;
        if (fg8 == bg8 && fg != bg) {
            // Only the bright bit told them apart, and 8 colours have none
            // for backgrounds (nor, on many terminals, for bold text). On a
            // dark colour, light grey with bold: the white it stands for
            // where bold is bright, and light grey where it is not. On a
            // light colour, blue: black would be the colour of the text
            // beside it (the black labels around the white hot-key letters
            // of the pop-up menus and the calculator), and blue reads well
            // on every light colour; without bold, which would make it a
            // light blue that reads badly on light grey.
            fg8 = LightAnsi(bg8) ? 4 : 7;
            // Dark grey on black has no brighter form: it goes without bold.
            if (fg8 == 4 || fg == 8) cell.style = MONO_NORMAL;
        }
        if (fg8 == bg8) {
            // A glyph in its background's colour shows as a blank.
            cell.code_point = ' ';
            fg8 = int16_t(bg8 ^ 7);
        }
        cell.foreground = fg8;
        cell.background = bg8;
        cell.pair = uint8_t(bg8 * 8 + fg8);
        return cell;
    }
    if (fg == bg) {
        cell.code_point = ' ';
        fg = uint8_t(bg ^ 8);
    }
    cell.foreground = TerminalColour(fg, mode);
    cell.background = TerminalColour(bg, mode);
    cell.pair = uint8_t(bg * 16 + fg);
    return cell;
}

uint8_t PointerAttribute(uint8_t attribute, bool blink, ColourMode mode) {
    uint8_t inverted = attribute ^ 0x7F;
    uint8_t shown = blink ? inverted & 0x7F : inverted;
    if (MapCell('X', shown, mode, false).code_point != ' ') return inverted;
    uint8_t background = (shown >> 4) & 0x0F;
    return uint8_t((inverted & 0xF0) | (background ^ 0x0F));
}

bool PairColours(uint8_t pair, ColourMode mode, int16_t *foreground,
                 int16_t *background) {
    switch (mode) {
    case ColourMode::MONO:
        return false;
    case ColourMode::COLOURS_8:
        if (pair >= 64 || pair / 8 == pair % 8) return false;
        *foreground = int16_t(pair % 8);
        *background = int16_t(pair / 8);
        return true;
    case ColourMode::COLOURS_16:
    case ColourMode::COLOURS_256:
        break;
    }
    if (pair / 16 == pair % 16) return false;
    *foreground = TerminalColour(uint8_t(pair % 16), mode);
    *background = TerminalColour(uint8_t(pair / 16), mode);
    return true;
}
