// The mouse driver (INT 33h functions 0, 1, 2, 3, 4 and 8) of the emulated PC.
#include "platform/machine.h"
#include "platform/pc.h"

// Passes driver calls to the machine's shared MouseState when a mouse is present, adjusts the show
// counter regardless, and ties reads to the idle rule.
int16_t MouseDriverReset(int16_t *buttons) {
    MouseDriver &d = Pc().mouse;
    if (!d.present) {
        *buttons = 0;
        return 0;
    }
    d.state.Reset();
    d.show_counter = -1;
    *buttons = 3;
    return -1;
}

void MouseDriverShow() {
    MouseDriver &d = Pc().mouse;
    // The driver never lets the counter go above 0.
    if (d.show_counter < 0) d.show_counter++;
}

// Hides nest: two from 0 leave -2, so two shows must follow before the pointer returns.
void MouseDriverHide() {
    Pc().mouse.show_counter--;
}

void MouseDriverRead(int16_t *x, int16_t *y, int16_t *buttons) {
    Machine &m = Pc();
    MouseDriver &d = m.mouse;
    if (!d.present) {
        *x = *y = *buttons = 0;
        return;
    }
    if (d.state.Pending())
        NotIdle();
    else
        IdleRound();
    // Reports that came after a key still in the buffer wait until the
    // program has taken that key, so that a key and a click count in the
    // order they came. A screen that reads only the mouse (waiting for a
    // button to come up) never takes the key: when the keyboard was not
    // looked at since the last read held a report back, this one does not.
    uint64_t before = NextKeySequence(m);
    if (d.state.NextSequence() != NO_SEQUENCE &&
        d.state.NextSequence() > before) {
        if (d.keys_polled)
            d.keys_polled = false;
        else
            before = NO_SEQUENCE;
    }
    d.state.Read(x, y, buttons, before);
}

void MouseDriverDropChanges() {
    MouseDriver &d = Pc().mouse;
    if (d.present) d.state.DropBefore(NO_SEQUENCE);
}

int MouseChangeBeforeKey() {
    const Machine &m = Pc();
    if (!m.mouse.present || m.keys.count == 0) return 0;
    return m.mouse.state.NextChange() < NextKeySequence(m) ? 1 : 0;
}

void MouseDriverMove(int16_t x, int16_t y) {
    if (Pc().mouse.present) Pc().mouse.state.Move(x, y);
}

void MouseDriverSetVerticalRange(int16_t minimum, int16_t maximum) {
    if (Pc().mouse.present) Pc().mouse.state.SetVerticalRange(minimum, maximum);
}
