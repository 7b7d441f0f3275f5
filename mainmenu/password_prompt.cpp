// The password box and the prompt that reads a password under asterisks and
// checks it against, or stores it in, an option slot.
#include <stdio.h>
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
// The PC's characters above ASCII (accented letters and the rest of code
// page 437), which a terminal types in UTF-8, are taken as their bytes.
constexpr int16_t FIRST_PC_LETTER = 0x80;
constexpr int16_t LAST_PC_LETTER = 0xFF;

// The box's last inner line, blank until a character cannot be typed; it
// then names the latest such character until the entry ends, so that it is
// seen after a paste or fast typing too.
constexpr uint8_t NOTE_ROW = PASSWORD_ROW + 2;
constexpr uint8_t NOTE_COLUMN = 21;
constexpr int NOTE_WIDTH = 30; // the box's inner width

bool IsAccepted(int16_t key) {
    return (key >= FIRST_ACCEPTED && key <= LAST_ACCEPTED) ||
           (key >= FIRST_PC_LETTER && key <= LAST_PC_LETTER);
}

// Clears the entry so that no copy of a password stays in memory. The empty
// asm tells the compiler the buffer is still looked at, so the memset of a
// buffer that is not read again is not dropped.
void WipeEntry(char *entry) {
    memset(entry, 0, ENTRY_BYTES);
    __asm__ __volatile__("" : : "r"(entry) : "memory");
}

// Where the next key of the password goes: the text position, and the
// highlight, since the cursor stays hidden over the asterisks.
void PlaceEntry(uint8_t column) {
    SetTextPosition(PASSWORD_ROW, column);
    MarkHighlight(PASSWORD_ROW, column);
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
    PlaceEntry(column);

    bool cancelled = false;
    bool noted = false; // the note line has words on it
    // Keys typed before the box was up are thrown away; keys typed into it
    // are all kept, even when several arrive in one read from the terminal.
    FlushKeys();
    for (;;) {
        text_entry = TEXT_ENTRY_FIELD;
        int16_t key = GetKey(GET_KEY_WAIT);
        text_entry = TEXT_ENTRY_OFF;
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
            PlaceEntry(column);
            continue;
        }
        if (key == K_UNTYPABLE) {
            // Nothing is typed, as for any key the box does not take, and
            // the note says why.
            char words[NOTE_WIDTH + 1];
            snprintf(words, sizeof words, " No PC character U+%04X.",
                     unsigned(untypable_character));
            PrintAt(NOTE_ROW, NOTE_COLUMN, 0, entry_background, "%-*s",
                    NOTE_WIDTH, words);
            noted = true;
            continue;
        }
        if (!IsAccepted(key)) continue;
        // A character past the limit is ignored, typed or pasted: only
        // Enter ends the entry, and only Esc cancels it.
        if (length == PASSWORD_CHARS) continue;
        entry[length++] = char(key);
        PrintAt(PASSWORD_ROW, column, 0, entry_background, "*");
        column++;
        PlaceEntry(column);
    }

    // The entry is over: the box's last line is blank again.
    if (noted)
        PrintAt(NOTE_ROW, NOTE_COLUMN, 0, entry_background, "%*s", NOTE_WIDTH,
                "");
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
