// A test-only program on the terminal front end: draws every CP437 glyph,
// the sixteen background colours and a double frame, then echoes the key
// codes and mouse reports it reads. q leaves with 0, x with 3, c crashes.
#include <signal.h>
#include <stdlib.h>

#include "core/menu_database.h"
#include "platform/pc.h"
#include "platform/terminal/terminal_frontend.h"
#include "screen/screen.h"

namespace {

void Program() {
    FillBlankRun();
    InitVideo();
    ClearScreen();
    PrintAt(1, 1, 15, 0, "%s mouse=%d", colour_display ? "colour" : "mono",
            InitMouse() > 0 ? 1 : 0);
    // Rows 3-10: the 256 glyphs, 32 a row.
    for (int i = 0; i < 256; i++)
        WriteCell(uint8_t(i), uint8_t(3 + i / 32), uint8_t(1 + i % 32), 0x07);
    // Row 12: one swatch per background colour, columns 1-16.
    for (int bg = 0; bg < 16; bg++)
        WriteCell('A' + bg, 12, uint8_t(1 + bg), uint8_t(bg << 4 | (15 - bg)));
    SetFrameStyle(FRAME_DOUBLE);
    DrawFrame(14, 40, 2, 20);
    MouseRecord mouse;
    for (;;) {
        int16_t key = GetKey(GET_KEY_POLL);
        if (key) {
            PrintAt(20, 1, 14, 1, "key %-6d", key);
            if (key == 'q') DosExit(0);
            if (key == 'x') DosExit(3);
            if (key == 'c') raise(SIGSEGV);
        }
        if (MouseStatus(&mouse))
            PrintAt(21, 1, 14, 1, "mouse %d %d %d   ", mouse.column, mouse.row,
                    mouse.buttons);
    }
}

} // namespace

int main() {
    return RunOnTerminal(Program);
}
