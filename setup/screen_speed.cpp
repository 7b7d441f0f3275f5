// The screen speed dialog: fast screens, or snow-free output that waits for
// the display retrace. Only a CGA shows snow, so only there does the choice
// change anything.
#include "core/menu_database.h"
#include "platform/pc.h"
#include "screen/screen.h"
#include "setup/setup.h"

namespace {

constexpr uint8_t MARK_ATTRIBUTE = 0xF7; // light grey on bright white
constexpr uint8_t MARK_COLUMN = 9;
constexpr uint8_t FAST_ROW = 4, NO_SNOW_ROW = 5, CANCEL_ROW = 7;
constexpr int8_t MARK_LEFT = 9, MARK_RIGHT = 11; // only the marks are live

int16_t speed_latch = 0; // shared by the three marks

const char *const BOX_LINES[] = {" ", " Enter     for FAST screens",
                                 "           for No Snow.", ""};

// The choice of a key: 'f', 'n', 'c' or Esc, or 0 for a key that chooses
// nothing.
int16_t KeyChoice(int16_t key) {
    if (key >= 'A' && key <= 'Z') key = int16_t(key - 'A' + 'a');
    if (key == 'f' || key == 'n' || key == 'c' || key == K_ESC) return key;
    return 0;
}

int16_t ClickChoice(const MouseRecord *record) {
    if (MouseInRegion(record, &speed_latch, FAST_ROW, FAST_ROW, MARK_LEFT,
                      MARK_RIGHT))
        return 'f';
    if (MouseInRegion(record, &speed_latch, NO_SNOW_ROW, NO_SNOW_ROW, MARK_LEFT,
                      MARK_RIGHT))
        return 'n';
    if (MouseInRegion(record, &speed_latch, CANCEL_ROW, CANCEL_ROW, MARK_LEFT,
                      MARK_RIGHT))
        return 'c';
    ReleaseLatch(record, &speed_latch);
    return 0;
}

} // namespace

void ScreenSpeed() {
    SaveRect(1, 1, 11, 36, scratch_buffer);
    MessageBox(2, 1, 8, 31, 0, 7, BOX_LINES);
    WriteText("<F>", FAST_ROW, MARK_COLUMN, MARK_ATTRIBUTE, 5);
    WriteText("<N>", NO_SNOW_ROW, MARK_COLUMN, MARK_ATTRIBUTE, 5);
    WriteText("<C>", CANCEL_ROW, MARK_COLUMN, MARK_ATTRIBUTE, 5);
    PrintAt(CANCEL_ROW, 13, 0, 7, "%s", "Cancel");
    FlushKeys();

    int16_t choice = 0;
    while (choice == 0) {
        choice = KeyChoice(GetKey(GET_KEY_POLL));
        MouseRecord record;
        if (choice == 0 && MouseStatus(&record)) choice = ClickChoice(&record);
    }

    if ((choice == 'f' || choice == 'n') && cga_adapter == 1) {
        char *slot = option_strings[SLOT_SCREEN_SPEED];
        slot[0] = char(choice);
        slot[1] = '\0';
        ApplySettings();
        data_dirty = 1;
    }
    RestoreSavedRect(1, 1, 11, 36);
}
