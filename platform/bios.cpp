// BIOS video (INT 10h) and keyboard (INT 16h) services of the emulated PC.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/machine.h"
#include "platform/pc.h"

namespace {

// Byte offset of a page in text memory for the current mode.
uint32_t PageBase(Machine &m, int page) {
    // Mode 7 has a single page, so the page number is ignored.
    if (m.video_mode == 7) return MONO_PAGE0;
    // Colour pages start 0x1000 bytes apart, and the mask keeps the number within 0-7.
    return COLOUR_PAGE0 + uint32_t(page & 7) * 0x1000;
}

} // namespace

void BiosVideoConfig(uint8_t *adapter, uint8_t *monitor) {
    *adapter = Pc().adapter;
    *monitor = Pc().monitor;
}

void BiosSetVideoMode(uint8_t mode) {
    Machine &m = Pc();
    // Only the two text modes exist here; anything else is taken as mode 3.
    m.video_mode = mode == 7 ? 7 : 3;
    // These are the CRT controller ports of monochrome and colour adapters. The BIOS data area
    // below keeps the port low byte first.
    uint16_t crt = m.video_mode == 7 ? 0x3B4 : 0x3D4;
    m.bios_data[0x49] = m.video_mode;
    m.bios_data[0x63] = uint8_t(crt);
    m.bios_data[0x64] = uint8_t(crt >> 8);
    // A mode set clears the pages, homes the cursors and turns blinking on.
    uint32_t base = PageBase(m, 0);
    // Monochrome clears one page of 80 x 25 cells at two bytes each, 4000 bytes; colour clears all
    // eight pages.
    uint32_t size = m.video_mode == 7 ? 4000 : 8 * 0x1000;
    for (uint32_t i = 0; i < size; i += 2) {
        m.text_memory[base + i] = ' ';
        m.text_memory[base + i + 1] = 0x07;
    }
    memset(m.cursor_row, 0, sizeof m.cursor_row);
    memset(m.cursor_column, 0, sizeof m.cursor_column);
    m.blink = 1;
}

uint8_t BiosVideoMode() {
    return Pc().video_mode;
}

void BiosSetCursorShape(uint16_t shape) {
    Pc().cursor_shape = shape;
}

// Rows and columns count from 0 and both edges are included. The area is clipped to the screen,
// and an empty one changes nothing.
void BiosScrollUp(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left,
                  uint8_t bottom, uint8_t right) {
    Machine &m = Pc();
    if (bottom >= SCREEN_ROWS) bottom = SCREEN_ROWS - 1;
    if (right >= SCREEN_COLUMNS) right = SCREEN_COLUMNS - 1;
    if (top > bottom || left > right) return;
    int height = bottom - top + 1;
    // Zero lines, or more than the area holds, blanks the whole area.
    if (lines == 0 || lines > height) lines = uint8_t(height);
    uint8_t *page = m.text_memory + PageBase(m, 0);
    // Going downwards reads each source row before it is overwritten. With top 2, bottom 5 and one
    // line, rows 2-4 take rows 3-5 and row 5 is blanked.
    for (int row = top; row <= bottom; row++) {
        uint8_t *dst = page + (row * SCREEN_COLUMNS + left) * 2;
        int from = row + lines;
        for (int col = 0; col <= right - left; col++) {
            if (from <= bottom) {
                const uint8_t *src = page + (from * SCREEN_COLUMNS + left) * 2;
                dst[col * 2] = src[col * 2];
                dst[col * 2 + 1] = src[col * 2 + 1];
            } else {
                dst[col * 2] = ' ';
                dst[col * 2 + 1] = attribute;
            }
        }
    }
}

void BiosSetBlink(uint8_t blink) {
    Pc().blink = blink ? 1 : 0;
    // Every call is counted, even one that leaves the setting as it was.
    Pc().blink_calls++;
}

void BiosSetCursorPosition(uint8_t page, uint8_t row, uint8_t column) {
    Pc().cursor_row[page & 7] = row;
    Pc().cursor_column[page & 7] = column;
}

void BiosCursorPosition(uint8_t page, uint8_t *row, uint8_t *column) {
    *row = Pc().cursor_row[page & 7];
    *column = Pc().cursor_column[page & 7];
}

uint16_t BiosReadKey() {
    Machine &m = Pc();
    KeyBuffer &k = m.keys;
    while (k.count == 0) {
        // Keys come only from a front end: without one an empty buffer stays
        // empty, and the wait would never end.
        if (!m.frontend) {
            fputs("BiosReadKey: waiting for a key with no front end to bring "
                  "one\n",
                  stderr);
            abort();
        }
        WaitForInput();
    }
    NotIdle();
    m.mouse.keys_polled = true;
    // The program takes this key without reading the mouse first: clicks
    // made before it (while a screen waited for keys only) were read by no
    // one, and are dropped, as the PC's driver had forgotten them by the
    // time the next screen asked.
    m.mouse.state.DropBefore(k.sequence[k.head]);
    uint16_t word = k.words[k.head];
    k.last_flags = k.flags[k.head];
    k.last_pasted = k.pasted[k.head];
    k.last_untypable = k.untypable[k.head];
    k.head = (k.head + 1) % KEY_BUFFER_SIZE;
    k.count--;
    RefillKeyBuffer();
    return word;
}

int BiosKeyWaiting() {
    Pc().mouse.keys_polled = true;
    if (Pc().keys.count == 0) {
        IdleRound();
        return Pc().keys.count != 0;
    }
    NotIdle();
    return 1;
}

uint8_t BiosShiftFlags() {
    return PeekByte(0x40, 0x17);
}

int BiosKeyPasted() {
    return Pc().keys.last_pasted ? 1 : 0;
}

uint32_t BiosKeyUntypable() {
    return Pc().keys.last_untypable;
}
