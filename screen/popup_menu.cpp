// Pop-up hot-key menus: a framed column of entries chosen with Up, Down and
// Enter, a hot-key letter per entry, Esc, F1 or the mouse; and the drawing of
// one entry with its hot-key letter picked out.
#include <string.h>

#include "platform/pc.h"
#include "screen/screen.h"

int16_t popup_latch = 0;

namespace {

uint8_t Attribute(uint8_t background, uint8_t foreground) {
    return uint8_t(background << 4 | foreground);
}

// The status line's " <F1>Help " label, where a click asks for help.
constexpr int8_t HELP_LABEL_ROW = 25;
constexpr int8_t HELP_LABEL_LEFT = 5;
constexpr int8_t HELP_LABEL_RIGHT = 14;

// The highlighted entry's first letter, past the blank every entry text
// starts with: the hidden cursor stands there.
void MarkEntry(uint8_t top, uint8_t left, int16_t entry) {
    MarkHighlight(uint8_t(top + 1 + entry), uint8_t(left + 2));
}

void MoveHighlight(uint8_t top, uint8_t left, const MenuEntry *entries,
                   int16_t from, int16_t to) {
    DrawMenuEntry(uint8_t(top + 1 + from), uint8_t(left + 1), 0, entries[from]);
    DrawMenuEntry(uint8_t(top + 1 + to), uint8_t(left + 1), 1, entries[to]);
    MarkEntry(top, left, to);
}

// The position of a letter in the hot-key string, or -1. The terminator is
// never a hot key, so "no key" (0) finds nothing.
int16_t HotKeyIndex(const char *hotkeys, int16_t count, int16_t key) {
    if (key <= 0 || key > 255) return -1;
    for (int16_t i = 0; i < count && hotkeys[i] != '\0'; ++i)
        if (uint8_t(hotkeys[i]) == key) return i;
    return -1;
}

} // namespace

void DrawMenuEntry(uint8_t row, uint8_t column, int16_t highlighted,
                   MenuEntry entry) {
    const WindowStyle &style = window_style;
    uint8_t text_attribute =
        highlighted ? Attribute(style.highlight_bg, style.highlight_fg)
                    : Attribute(style.entry_bg, style.entry_fg);
    uint8_t key_attribute =
        highlighted ? Attribute(style.highlight_bg, style.highlight_fg)
                    : Attribute(style.light_bg, style.light_fg);
    // The record is a copy: terminate it, so that a full 30-byte text cannot
    // run on into whatever lies beyond it.
    entry.text[sizeof entry.text - 1] = '\0';
    WriteText(entry.text, row, column, text_attribute, 79);
    int16_t at = entry.hotkey_pos;
    if (at >= 0 && size_t(at) < strlen(entry.text))
        WriteCell(uint8_t(entry.text[at]), row, uint8_t(column + at),
                  key_attribute);
}

int16_t PopupMenu(uint8_t top, uint8_t left, const MenuEntry *entries,
                  int16_t selected, int16_t count, int16_t width,
                  char *hotkeys) {
    for (char *c = hotkeys; *c != '\0'; ++c)
        if (*c >= 'A' && *c <= 'Z') *c = char(*c - 'A' + 'a');

    // A selection the menu does not have (the caller's word holds a stale
    // value) starts on the first entry rather than on no entry at all.
    int16_t s = selected;
    if (s < 0 || s >= count) s = 0;

    DrawFrame(top, left, uint8_t(count), uint8_t(width));
    for (int16_t i = 0; i < count; ++i)
        DrawMenuEntry(uint8_t(top + 1 + i), uint8_t(left + 1), i == s,
                      entries[i]);
    MoveMouse(int16_t(left + 1 + width / 2), int16_t(top + 1 + s));
    MarkEntry(top, left, s);

    int16_t first_row = int16_t(top + 1), last_row = int16_t(top + count);
    int16_t first_column = int16_t(left + 1),
            last_column = int16_t(left + width);
    MouseRecord mouse;
    for (;;) {
        int16_t key = GetKey(GET_KEY_POLL);
        if (key != K_NONE) {
            if (key == K_ENTER) return s;
            if (key == K_F1) return int16_t(s + POPUP_HELP);
            if (key == K_ESC) {
                // Every menu has a Quit entry with the hot key q; a menu
                // without one has nothing for Esc to answer, so Esc is
                // ignored there.
                int16_t quit = HotKeyIndex(hotkeys, count, 'q');
                if (quit >= 0) return quit;
                continue;
            }
            if (key == K_UP || key == K_DOWN) {
                int16_t previous = s;
                if (key == K_UP)
                    s = s == 0 ? int16_t(count - 1) : int16_t(s - 1);
                else
                    s = s + 1 >= count ? int16_t(0) : int16_t(s + 1);
                MoveHighlight(top, left, entries, previous, s);
                continue;
            }
            if (key > 256) continue;
            if (key >= 'A' && key <= 'Z') key = int16_t(key - 'A' + 'a');
            int16_t chosen = HotKeyIndex(hotkeys, count, key);
            if (chosen >= 0) return chosen;
            continue;
        }

        if (MouseStatus(&mouse) == 0) continue;
        ShowMouse();
        if (MouseInRegion(&mouse, &popup_latch, HELP_LABEL_ROW, HELP_LABEL_ROW,
                          HELP_LABEL_LEFT, HELP_LABEL_RIGHT) == 1)
            return int16_t(s + POPUP_HELP);
        bool on_entry = mouse.row >= first_row && mouse.row <= last_row &&
                        mouse.column >= first_column &&
                        mouse.column <= last_column;
        if (on_entry) {
            int16_t under = int16_t(mouse.row - first_row);
            if (mouse.buttons & MOUSE_LEFT) {
                popup_latch = 1;
                int16_t previous = s;
                s = under;
                MoveHighlight(top, left, entries, previous, s);
                continue;
            }
            if (popup_latch != 0) {
                popup_latch = 0;
                return under;
            }
        }
        ReleaseLatch(&mouse, &popup_latch);
    }
}
