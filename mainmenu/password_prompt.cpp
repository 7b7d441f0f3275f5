// The password box and the prompt that reads a password under asterisks and
// checks it against, or stores it in, an option slot.
#include <string.h>

#include "core/menu_database.h"
#include "mainmenu/mainmenu.h"
#include "platform/pc.h"
#include "screen/screen.h"

namespace {

// An entry is taken to the same length when a password is set and when it
// is checked, so a password typed the same way both times always matches.
constexpr int ENTRY_BYTES = PASSWORD_CHARS + 1;
constexpr uint8_t FIRST_ACCEPTED = 0x20; // blank
constexpr uint8_t LAST_ACCEPTED = 0x7D;  // '}'

// Clears the entry so that no copy of a password stays in memory. The empty
// asm tells the compiler the buffer is still looked at, so the memset of a
// buffer that is not read again is not dropped.
void WipeEntry(char *entry) {
    memset(entry, 0, ENTRY_BYTES);
    __asm__ __volatile__("" : : "r"(entry) : "memory");
}

} // namespace

void DrawPasswordBox() {
    static const char *const LINES[] = {" ", " Password : ________", ""};
    MessageBox(14, 20, 18, 30, 0, colour_display == 1 ? 3 : 7, LINES);
}

int16_t PasswordPrompt(int16_t mode, int16_t slot) {
    if (mode != PASSWORD_NEW && mode != PASSWORD_CHECK &&
        mode != PASSWORD_REPLACE)
        return PASSWORD_WRONG;

    char entry[ENTRY_BYTES];
    memset(entry, 0, sizeof entry);
    int length = 0;

    uint8_t old_colour = TextColour();
    uint8_t old_background = TextBackground();
    SetTextColour(0);
    SetTextBackground(entry_background);
    uint8_t column = PASSWORD_COLUMN;
    SetTextPosition(PASSWORD_ROW, column);

    bool cancelled = false;
    // Keys typed before the box was up are thrown away; keys typed into it
    // are all kept, even when several arrive in one read from the terminal.
    FlushKeys();
    for (;;) {
        text_entry = 1;
        int16_t key = GetKey(GET_KEY_WAIT);
        text_entry = 0;
        if (key == K_ENTER) break;
        if (key == K_ESC) {
            cancelled = true;
            break;
        }
        if (key == K_BACKSPACE) {
            if (length == 0) continue;
            entry[--length] = '\0';
            column--;
            PrintAt(PASSWORD_ROW, column, 0, entry_background, "_");
            SetTextPosition(PASSWORD_ROW, column);
            continue;
        }
        if (key < FIRST_ACCEPTED || key > LAST_ACCEPTED) continue;
        // A character past the limit is ignored, typed or pasted: only
        // Enter ends the entry, and only Esc cancels it.
        if (length == PASSWORD_CHARS) continue;
        entry[length++] = char(key);
        PrintAt(PASSWORD_ROW, column, 0, entry_background, "*");
        column++;
        SetTextPosition(PASSWORD_ROW, column);
    }

    SetTextColour(old_colour);
    SetTextBackground(old_background);

    int16_t result = PASSWORD_ACCEPTED;
    if (cancelled) {
        result = PASSWORD_CANCELLED;
    } else if (mode == PASSWORD_CHECK) {
        result = PasswordMatches(slot, entry) == 1 ? PASSWORD_ACCEPTED
                                                   : PASSWORD_WRONG;
    } else if (mode == PASSWORD_NEW && length == 0) {
        // Nothing typed: the empty slot stays empty.
    } else if (StorePassword(slot, entry) == -1) {
        // StorePassword stores the entry, or empties the slot for an empty
        // replacement. -1: no hash could be made, nothing was stored and the
        // slot keeps what it held, so the entry is not reported as taken.
        result = PASSWORD_WRONG;
    }

    WipeEntry(entry);
    return result;
}

void ClosePasswordBox() {
    window_style.shadow_on = 0;
    RestoreScreen(0);
    window_style.shadow_on = 1;
}
