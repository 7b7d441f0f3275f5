// A benchmark program on the terminal front end that polls the way the menus
// do: the clock, the keyboard and the mouse, round after round, with a full
// screen of text up. The clock shows on row 1 and changes once a second; a
// key shows its code on row 10; q leaves with 0.
#include <stdint.h>

#include "platform/pc.h"
#include "platform/terminal/terminal_frontend.h"
#include "screen/screen.h"

namespace {

constexpr uint8_t KEY_ROW = 10;

// Fills rows 2 to 25 (all but the key row) with text in a handful of
// colours, so the first present and every full redraw carry a real load.
void DrawTextScreen() {
    static const uint8_t ATTRIBUTES[] = {0x1F, 0x1E, 0x30, 0x4F, 0x07, 0x70};
    static const char WORDS[] =
        "Applications Utilities Editors Compilers Networking Games Archive "
        "Backup Setup Help Calculator Options Passwords Menus Items Commands ";
    int word_chars = int(sizeof WORDS) - 1;
    for (int row = 2; row <= 25; row++) {
        if (row == KEY_ROW) continue;
        uint8_t attribute = ATTRIBUTES[row % int(sizeof ATTRIBUTES)];
        for (int column = 1; column <= 80; column++) {
            char c = WORDS[(row * 7 + column) % word_chars];
            WriteCell(uint8_t(c), uint8_t(row), uint8_t(column), attribute);
        }
    }
    PrintAt(1, 1, 15, 1, " Poll loop: clock, keyboard and mouse; q leaves ");
    PrintAt(KEY_ROW, 1, 14, 0, "key -     ");
}

void Program() {
    FillBlankRun();
    InitVideo();
    ClearScreen();
    DrawTextScreen();
    uint8_t shown_second = 0xFF;
    MouseRecord mouse;
    for (;;) {
        uint16_t year;
        uint8_t month, day, weekday, hour, minute, second, hundredths;
        DosGetDate(&year, &month, &day, &weekday);
        DosGetTime(&hour, &minute, &second, &hundredths);
        if (second != shown_second) {
            shown_second = second;
            PrintAt(1, 72, 15, 1, "%02d:%02d:%02d", hour, minute, second);
        }
        int16_t key = GetKey(GET_KEY_POLL);
        if (key) {
            PrintAt(KEY_ROW, 1, 14, 0, "key %-6d", key);
            if (key == 'q') DosExit(0);
        }
        MouseStatus(&mouse);
    }
}

} // namespace

int main() {
    return RunOnTerminal(Program);
}
