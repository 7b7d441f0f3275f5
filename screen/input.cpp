// Keyboard and mouse input: BIOS key words folded into one range of key
// codes, and the mouse driver's pixel readings turned into text cells,
// change reports and clicks inside screen rectangles.
#include "platform/pc.h"
#include "screen/screen.h"

int16_t mouse_initialised = 0;
int16_t mouse_present = 1;
int16_t mouse_button_count = 0;
int16_t last_mouse_x = 0;
int16_t last_mouse_y = 0;
int16_t last_mouse_buttons = 0;
int16_t mouse_left_pressed = 0;
int16_t press_on_target = 0;
int16_t text_entry = 0;
int16_t key_pasted = 0;
uint32_t untypable_character = 0;
int16_t key_since_press = 0;
int16_t mouse_read_since_key = 1;

namespace {

// Keys with a scan code from here on are the numeric keypad (and the keys
// beyond it): they always come as scan codes, whatever Num Lock types.
constexpr uint8_t FIRST_KEYPAD_SCAN = 0x45;
constexpr uint8_t MODIFIER_BITS =
    SHIFT_RIGHT | SHIFT_LEFT | SHIFT_CTRL | SHIFT_ALT;

constexpr int16_t POINTER_TOP = 0;       // pixels: row 1
constexpr int16_t POINTER_BOTTOM = 199;  // pixels: the last line of row 25
constexpr int PIXELS_PER_CELL_SHIFT = 3; // 8 pixels per cell

// The base a key's scan code is added to, from the shift state it was read
// with.
int16_t ModifierBase(uint8_t shift_flags) {
    switch (shift_flags & MODIFIER_BITS) {
    case 0:
        return K_BASE_PLAIN;
    case SHIFT_RIGHT:
    case SHIFT_LEFT:
        return K_BASE_SHIFT;
    case SHIFT_RIGHT | SHIFT_LEFT:
        return K_BASE_BOTH_SHIFTS;
    case SHIFT_ALT:
        return K_BASE_ALT;
    default:
        break;
    }
    // Ctrl held (with or without anything else), or Alt with a Shift: no
    // screen acts on these, so they get ranges of their own above every
    // code a caller compares with (1280-1535 and 1536-1791), and such a key
    // does nothing rather than passing for its plain or Alt form.
    if (shift_flags & SHIFT_CTRL) return K_BASE_CTRL;
    return K_BASE_ALT_SHIFT;
}

} // namespace

void FlushKeys() {
    while (BiosKeyWaiting())
        BiosReadKey();
    // A click made before the screen that flushes came up (on the title box,
    // or while keys were typed ahead) is thrown away with the keys.
    MouseDriverDropChanges();
}

int16_t GetKey(int16_t mode) {
    if (mode == GET_KEY_FLUSH) FlushKeys();
    for (;;) {
        if (mode == GET_KEY_POLL) {
            if (!BiosKeyWaiting()) return K_NONE;
            // A click that came before the key goes first: the screen reads
            // the mouse next in its loop, and the key at the next poll. A
            // screen that polls again without having read the mouse reads
            // only keys; it takes the key, and the click is dropped.
            if (MouseChangeBeforeKey() != 0 && mouse_read_since_key != 0) {
                mouse_read_since_key = 0;
                return K_NONE;
            }
        }

        uint16_t word = BiosReadKey();
        key_pasted = int16_t(BiosKeyPasted());
        // Pasted text is for a text field. Anywhere else it is read and
        // dropped, so that a paste into a menu starts nothing.
        if (key_pasted != 0 && text_entry == TEXT_ENTRY_OFF) continue;
        // A character the PC could not have typed means something only to
        // a text field, which says it takes none; anywhere else it is
        // dropped as the PC never had it.
        uint32_t untypable = BiosKeyUntypable();
        if (untypable != 0) {
            if (text_entry != TEXT_ENTRY_FIELD) continue;
            untypable_character = untypable;
            key_since_press = 1;
            return K_UNTYPABLE;
        }
        // A key word of 0 (Ctrl+Break on some BIOSes) would read as "no
        // key"; it is taken as 0xFFFF so that it becomes a code nobody acts
        // on.
        if (word == 0) word = 0xFFFF;
        key_since_press = 1;
        uint8_t character = uint8_t(word & 0xFF);
        uint8_t scan = uint8_t(word >> 8);
        if (character != 0 && scan < FIRST_KEYPAD_SCAN) return character;
        return int16_t(ModifierBase(BiosShiftFlags()) + scan);
    }
}

void WaitKeyOrClick() {
    MouseRecord record;
    for (;;) {
        if (GetKey(GET_KEY_POLL) != K_NONE) return;
        if (MouseStatus(&record) == 0 || record.buttons == 0) continue;
        // A button is down: the wait ends once every button is up again.
        while (MouseStatus(&record) == 0 || record.buttons != 0) {
        }
        return;
    }
}

int16_t InitMouse() {
    mouse_initialised = 1;
    int16_t buttons = 0;
    mouse_present = MouseDriverReset(&buttons);
    // The reset's status is the test for a mouse: a machine without a
    // driver answers 0 as well, and then no further driver call is made.
    if (mouse_present == 0) return mouse_button_count;
    mouse_button_count = buttons;

    MouseDriverSetVerticalRange(POINTER_TOP, POINTER_BOTTOM);
    MouseDriverShow();
    MouseDriverRead(&last_mouse_x, &last_mouse_y, &last_mouse_buttons);
    return mouse_button_count;
}

int16_t MouseStatus(MouseRecord *record) {
    if (mouse_initialised == 0) InitMouse();
    if (mouse_present == 0) return 0;
    mouse_read_since_key = 1;

    int16_t x = 0, y = 0, buttons = 0;
    MouseDriverRead(&x, &y, &buttons);
    if (x == last_mouse_x && y == last_mouse_y && buttons == last_mouse_buttons)
        return 0;

    mouse_left_pressed =
        (buttons & MOUSE_LEFT) != 0 && (last_mouse_buttons & MOUSE_LEFT) == 0;
    if (mouse_left_pressed != 0) {
        press_on_target = 0;
        key_since_press = 0;
    }
    last_mouse_x = x;
    last_mouse_y = y;
    last_mouse_buttons = buttons;
    record->column = int16_t((x >> PIXELS_PER_CELL_SHIFT) + 1);
    record->row = int16_t((y >> PIXELS_PER_CELL_SHIFT) + 1);
    record->buttons = buttons;
    return 1;
}

int16_t ShowMouse() {
    if (mouse_initialised == 0) InitMouse();
    if (mouse_present == 0) return 0;
    MouseDriverShow();
    return 1;
}

int16_t HideMouse() {
    if (mouse_initialised == 0) InitMouse();
    if (mouse_present == 0) return 0;
    MouseDriverHide();
    return 1;
}

int16_t MoveMouse(int16_t column, int16_t row) {
    if (mouse_initialised == 0) InitMouse();
    if (mouse_present == 0) return 0;
    int16_t x = int16_t((column - 1) * 8), y = int16_t((row - 1) * 8);
    MouseDriverMove(x, y);
    // The program moved the pointer, the user did not: taking the new place
    // as the last reading keeps MouseStatus from reporting it, so a latch
    // left armed by a release outside every target cannot fire on a row the
    // pointer was only moved onto.
    last_mouse_x = x;
    last_mouse_y = y;
    return 1;
}

int16_t MouseInRegion(const MouseRecord *record, int16_t *latch, int8_t top,
                      int8_t bottom, int8_t left, int8_t right) {
    if (record->row < top || record->row > bottom || record->column < left ||
        record->column > right)
        return 0;
    bool left_down = (record->buttons & MOUSE_LEFT) != 0;
    // A press on a target arms, and so does a drag onto one from a press on
    // another (released there, it counts there); a button pressed on empty
    // screen and dragged onto a target is no click on it.
    if (left_down && mouse_left_pressed != 0) press_on_target = 1;
    if (left_down && press_on_target != 0) *latch = 1;
    if (*latch != 0 && !left_down) {
        *latch = 0;
        // A key taken while the button was held has acted on the screen
        // (another group shown, a figure ended): the release no longer lands
        // on what was pressed, and clicks nothing.
        return key_since_press != 0 ? 0 : 1;
    }
    return 0;
}

void ReleaseLatch(const MouseRecord *record, int16_t *latch) {
    if ((record->buttons & MOUSE_LEFT) == 0) *latch = 0;
}
