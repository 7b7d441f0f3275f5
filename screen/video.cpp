// Video setup and the direct-output primitives: adapter detection, cell
// addressing, stores and loads of text memory with or without CGA retrace
// waits, formatted output and the whole-screen clear.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "core/menu_database.h"
#include "platform/pc.h"
#include "screen/screen.h"

uint16_t video_segment = COLOUR_SEGMENT;
uint16_t page_offset = 0;
uint8_t columns_per_row = 80;
uint8_t message_foreground = 4;
uint8_t entry_background = 3;
uint8_t highlight_row = 0;
uint8_t highlight_column = 0;

namespace {

// Adapter codes of the Olivetti machines, which the configuration query
// reports with bit 6 set over the IBM code.
constexpr uint8_t ADAPTER_OLIVETTI_CGA = 0x42;
constexpr uint8_t ADAPTER_OLIVETTI_EGA = 0x44;
constexpr uint8_t ADAPTER_OLIVETTI_VGA = 0x48;

constexpr uint16_t BIOS_DATA_SEGMENT = 0x40;
constexpr uint16_t CRT_PORT_WORD = 0x63; // CRT controller base port
constexpr uint16_t COLOUR_CRT_PORT = 0x3D4;
constexpr uint16_t CGA_MODE_PORT = 0x3D8;
constexpr uint16_t CGA_STATUS_PORT = 0x3DA;
constexpr uint8_t CGA_TEXT_NO_BLINK = 0x09; // 80 columns, video on, no blink
constexpr uint8_t STATUS_RETRACE = 0x01;    // horizontal or vertical retrace

constexpr uint16_t CURSOR_HIDDEN = 0x2000;
constexpr uint16_t CURSOR_UNDERLINE = 0x0607;
constexpr int PRINT_BUFFER_BYTES = 1000;
constexpr uint16_t PRINT_MAX_CELLS = 79;

// The CGA shows snow when its memory is touched while the beam draws: the
// access must fall inside a retrace. Waiting for bit 0 to clear first skips
// a retrace already half over, so the store gets the whole of the next one.
void WaitForRetraceStart() {
    while (PortIn(CGA_STATUS_PORT) & STATUS_RETRACE) {
    }
    while (!(PortIn(CGA_STATUS_PORT) & STATUS_RETRACE)) {
    }
}

} // namespace

void MarkHighlight(uint8_t row, uint8_t column) {
    highlight_row = row;
    highlight_column = row == 0 ? 0 : column;
    SetHighlightPosition(highlight_row, highlight_column);
}

uint16_t CellOffset(uint8_t row, uint8_t column) {
    uint8_t row_index = uint8_t(row - 1);
    uint8_t column_index = uint8_t(column - 1);
    return uint16_t((row_index * columns_per_row + column_index) * 2 +
                    page_offset);
}

void SnowFreeStore(ScreenCell cell, uint16_t offset) {
    // An interrupt between the wait and the store could push the store out
    // of the retrace into the visible line.
    DisableInterrupts();
    WaitForRetraceStart();
    PokeWord(video_segment, offset, cell);
    EnableInterrupts();
}

void DetectDisplay() {
    if (PeekWord(BIOS_DATA_SEGMENT, CRT_PORT_WORD) == COLOUR_CRT_PORT) {
        colour_display = 1;
        video_segment = COLOUR_SEGMENT;
    } else {
        colour_display = 0;
        video_segment = MONO_SEGMENT;
    }
}

void InitVideo() {
    uint8_t adapter = 0;
    uint8_t monitor = 0;
    BiosVideoConfig(&adapter, &monitor);
    DetectDisplay();

    if (adapter == ADAPTER_CGA || adapter == ADAPTER_OLIVETTI_CGA) {
        snow_wait = 1;
        cga_adapter = 1;
        PortOut(CGA_MODE_PORT, CGA_TEXT_NO_BLINK);
    } else {
        snow_wait = 0;
    }

    bool mono_monitor =
        monitor == MONITOR_MONOCHROME || monitor == MONITOR_ANALOG_MONOCHROME;
    // An analog monochrome monitor on a VGA still reports the colour CRT
    // port, so the monitor class overrides what DetectDisplay found.
    if (adapter == ADAPTER_HERCULES || mono_monitor) colour_display = 0;

    if (colour_display == 1) {
        SetColourTextMode();
    } else {
        message_foreground = 15;
        entry_background = 7;
        video_segment = MONO_SEGMENT;
    }

    BiosSetCursorShape(CURSOR_HIDDEN);
    SetTextWindow(1, 1, 25, 80);

    // EGA and VGA attribute controllers blink on bit 7 until told otherwise;
    // the MCGA has no such switch, and the CGA got its port write above.
    bool ega_or_vga = adapter == ADAPTER_EGA || adapter == ADAPTER_VGA ||
                      adapter == ADAPTER_OLIVETTI_EGA ||
                      adapter == ADAPTER_OLIVETTI_VGA;
    if (ega_or_vga && !mono_monitor) BiosSetBlink(0);
}

void WriteText(const char *text, uint8_t row, uint8_t column, uint8_t attribute,
               uint16_t max_cells) {
    uint16_t offset = CellOffset(row, column);
    // The count is tested before the next character is looked at, so that a
    // run without a terminator (the blank run) is never read past its end.
    for (uint16_t written = 0; written < max_cells; ++written) {
        uint8_t character = uint8_t(text[written]);
        if (character == 0) break;
        ScreenCell cell = ScreenCell(attribute << 8 | character);
        if (snow_wait == 1) {
            SnowFreeStore(cell, offset);
        } else {
            PokeWord(video_segment, offset, cell);
        }
        offset = uint16_t(offset + 2);
    }
}

void WriteCell(uint8_t character, uint8_t row, uint8_t column,
               uint8_t attribute) {
    uint16_t offset = CellOffset(row, column);
    ScreenCell cell = ScreenCell(attribute << 8 | character);
    if (snow_wait == 1) {
        SnowFreeStore(cell, offset);
    } else {
        PokeWord(video_segment, offset, cell);
    }
}

ScreenCell ReadCell(uint8_t row, uint8_t column) {
    uint16_t offset = CellOffset(row, column);
    // A load snows as a store does, but nothing is lost if an interrupt
    // delays it, so interrupts stay on.
    if (snow_wait == 1) WaitForRetraceStart();
    return PeekWord(video_segment, offset);
}

void ClearScreen() {
    const char *blanks =
        reinterpret_cast<const char *>(scratch_buffer + SCRATCH_BLANK_RUN);
    uint8_t attribute = uint8_t(colour.general_background << 4 | 7);
    WriteText(blanks, 1, 1, attribute, SCREEN_CELLS);
}

int PrintAt(uint8_t row, uint8_t column, uint8_t foreground, uint8_t background,
            const char *format, ...) {
    uint8_t attribute = uint8_t(background << 4 | foreground);
    char *buffer = static_cast<char *>(DosAllocate(PRINT_BUFFER_BYTES));
    if (buffer == nullptr) {
        BiosScrollUp(0, 7, 0, 0, 24, 79);
        // The BIOS wants the video mode in AL for function 01h on some
        // machines (3 colour, 7 monochrome); the platform's service keeps
        // track of the mode itself.
        BiosSetCursorShape(CURSOR_UNDERLINE);
        DosStandardOutput("Insufficient memory.\n");
        DosExit(1);
    }
    memset(buffer, 0, PRINT_BUFFER_BYTES);

    va_list arguments;
    va_start(arguments, format);
    vsnprintf(buffer, PRINT_BUFFER_BYTES, format, arguments);
    va_end(arguments);

    WriteText(buffer, row, column, attribute, PRINT_MAX_CELLS);
    int length = int(strlen(buffer));
    DosFree(buffer);
    return length;
}

void DisableCgaBlink() {
    if (cga_adapter == 1) PortOut(CGA_MODE_PORT, CGA_TEXT_NO_BLINK);
}
