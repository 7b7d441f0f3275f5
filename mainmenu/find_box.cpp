// The find box behind the main menu's '/': a framed window in the pop-up
// menus' style that lists, as the user types part of a name, the items of
// all ten menus whose Command Alias holds it, and starts the one chosen.
#include <stdio.h>
#include <string.h>

#include "core/menu_database.h"
#include "mainmenu/mainmenu.h"
#include "platform/pc.h"
#include "screen/screen.h"

namespace {

// The box: its frame on rows 3-23 and columns 14-65, its shadow on row 24
// and columns 66-67, so that row 24 keeps only background and shadows as
// on every screen, and the status line stays in sight.
constexpr uint8_t BOX_TOP = 3;
constexpr uint8_t BOX_LEFT = 14;
constexpr uint8_t BOX_HEIGHT = 19; // inner rows 4-22
constexpr uint8_t BOX_WIDTH = 50;  // inner columns 15-64
constexpr uint8_t BOX_BOTTOM = BOX_TOP + BOX_HEIGHT + 1;
constexpr uint8_t BOX_RIGHT = BOX_LEFT + BOX_WIDTH + 1;
constexpr uint8_t INNER_LEFT = BOX_LEFT + 1;

constexpr uint8_t TITLE_COLUMN = BOX_LEFT + 2;
constexpr char TITLE[] = " Find an item ";

// The find text: the label, then the field, black on entry_background with
// underscores where nothing is typed yet, as in the password box.
constexpr uint8_t FIELD_ROW = BOX_TOP + 1;
constexpr char FIELD_LABEL[] = " Find : ";
constexpr uint8_t FIELD_COLUMN = INNER_LEFT + sizeof FIELD_LABEL - 1;
// The row under the field, blank until a character typed cannot be: it
// then names the latest such character until the box closes, so that it is
// seen after a paste or fast typing too, while the hint row keeps the count.
constexpr uint8_t NOTE_ROW = FIELD_ROW + 1;

// The list of matches: one row each, " D4  Backup the photos", the whole
// alias of 40 characters, from row 6 to row 21.
constexpr uint8_t LIST_TOP = BOX_TOP + 3;
constexpr int16_t LIST_ROWS = 16;
constexpr int ALIAS_OFFSET = 5; // " D4  " before the alias

// The last inner row: the keys, and how many items match.
constexpr uint8_t HINT_ROW = BOX_BOTTOM - 1;

constexpr char NOTHING_MATCHES[] = " No item matches this text.";

// The pointer stands in the middle of the highlighted row; the highlight,
// where the terminal's hidden cursor stands for screen readers, is the
// row's item code.
constexpr int16_t POINTER_COLUMN = INNER_LEFT + BOX_WIDTH / 2;
constexpr uint8_t CODE_COLUMN = INNER_LEFT + 1;

uint8_t Attribute(uint8_t background, uint8_t foreground) {
    return uint8_t(background << 4 | foreground);
}

// Where text first stands in alias, letter case aside, or -1: the capitals
// that have a small letter match it, and an accent is never dropped (é
// finds é and É, not e). The empty text stands at 0 of every alias.
int MatchAt(const char *alias, const char *text, int length) {
    for (int at = 0; alias[at] != '\0'; at++) {
        int i = 0;
        while (i < length && alias[at + i] != '\0' &&
               LowerCaseLetter(uint8_t(alias[at + i])) ==
                   LowerCaseLetter(uint8_t(text[i])))
            i++;
        if (i == length) return at;
    }
    return length == 0 ? 0 : -1;
}

// What the box shows: the find text and the items that match it.
struct FindState {
    char text[FIND_TEXT_CHARS + 1]; // CP437 bytes, zero-terminated
    int16_t length;                 // 0-FIND_TEXT_CHARS
    int16_t matches[ITEM_COUNT];    // item indexes, A0 to J9 in order
    int16_t count;                  // 0-100 entries of matches
    int16_t highlight;              // 0 to count - 1: the highlighted match
    int16_t first;                  // the match on the first list row
};

void FindMatches(FindState *s) {
    s->count = 0;
    for (int16_t item = 0; item < ITEM_COUNT; item++) {
        const char *alias = command_aliases[item];
        // An empty item has no name to find.
        if (alias[0] == '\0') continue;
        if (MatchAt(alias, s->text, s->length) >= 0)
            s->matches[s->count++] = item;
    }
    s->highlight = 0;
    s->first = 0;
}

void DrawField(const FindState &s) {
    char shown[FIND_TEXT_CHARS + 1];
    memset(shown, '_', FIND_TEXT_CHARS);
    memcpy(shown, s.text, size_t(s.length));
    shown[FIND_TEXT_CHARS] = '\0';
    const WindowStyle &style = window_style;
    WriteText(FIELD_LABEL, FIELD_ROW, INNER_LEFT,
              Attribute(style.entry_bg, style.entry_fg), BOX_WIDTH);
    WriteText(shown, FIELD_ROW, FIELD_COLUMN, Attribute(entry_background, 0),
              FIND_TEXT_CHARS);
}

// One list row: blank, or the match " D4  alias" padded to the box's
// width, the part that matches the find text picked out as a pop-up menu
// picks out its hot-key letter, or the whole row highlighted.
void DrawListRow(const FindState &s, int16_t row) {
    const WindowStyle &style = window_style;
    uint8_t plain = Attribute(style.entry_bg, style.entry_fg);
    uint8_t picked = Attribute(style.light_bg, style.light_fg);
    uint8_t bar = Attribute(style.highlight_bg, style.highlight_fg);
    char line[BOX_WIDTH + 1];
    memset(line, ' ', BOX_WIDTH);
    line[BOX_WIDTH] = '\0';
    uint8_t screen_row = uint8_t(LIST_TOP + row);
    int16_t match = int16_t(s.first + row);
    if (s.count == 0 && row == 0) {
        memcpy(line, NOTHING_MATCHES, sizeof NOTHING_MATCHES - 1);
        WriteText(line, screen_row, INNER_LEFT, plain, BOX_WIDTH);
        return;
    }
    if (match >= s.count) {
        WriteText(line, screen_row, INNER_LEFT, plain, BOX_WIDTH);
        return;
    }
    int16_t item = s.matches[match];
    const char *alias = command_aliases[item];
    line[1] = char('A' + item / 10);
    line[2] = char('0' + item % 10);
    size_t alias_length = strnlen(alias, COMMAND_ALIAS_CHARS);
    memcpy(line + ALIAS_OFFSET, alias, alias_length);
    bool highlighted = match == s.highlight;
    WriteText(line, screen_row, INNER_LEFT, highlighted ? bar : plain,
              BOX_WIDTH);
    int at = MatchAt(alias, s.text, s.length);
    if (highlighted || at < 0) return;
    for (int i = 0; i < s.length && size_t(at + i) < alias_length; i++)
        WriteCell(uint8_t(alias[at + i]), screen_row,
                  uint8_t(INNER_LEFT + ALIAS_OFFSET + at + i), picked);
}

void DrawHint(const FindState &s) {
    const WindowStyle &style = window_style;
    uint8_t plain = Attribute(style.entry_bg, style.entry_fg);
    uint8_t key = Attribute(style.light_bg, style.light_fg);
    // Room for any count the format could give; at most 100 fit the row.
    char line[BOX_WIDTH + 16];
    // "\x18\x19" are the arrows up and down of code page 437.
    snprintf(line, sizeof line, "%-38s%5d found ",
             " \x18\x19 choose   Enter starts   Esc closes", s.count);
    WriteText(line, HINT_ROW, INNER_LEFT, plain, BOX_WIDTH);
    // The keys in the light colours, as hot-key letters are.
    static const struct {
        uint8_t at, length;
    } KEYS[] = {{1, 2}, {13, 5}, {28, 3}};
    for (const auto &k : KEYS)
        for (int i = 0; i < k.length; i++)
            WriteCell(uint8_t(line[k.at + i]), HINT_ROW,
                      uint8_t(INNER_LEFT + k.at + i), key);
}

// On the note row: a character typed on the terminal that the PC has no
// place for, and so no alias can hold.
void DrawUntypableNote() {
    const WindowStyle &style = window_style;
    char line[BOX_WIDTH + 16];
    snprintf(line, sizeof line, " Not typed: the PC has no character U+%04X.",
             unsigned(untypable_character));
    WriteText(line, NOTE_ROW, INNER_LEFT,
              Attribute(style.entry_bg, style.entry_fg), BOX_WIDTH);
    // The rest of the row blank.
    for (size_t at = strlen(line); at < BOX_WIDTH; at++)
        WriteCell(' ', NOTE_ROW, uint8_t(INNER_LEFT + at),
                  Attribute(style.entry_bg, style.entry_fg));
}

// Marks the highlighted row as the screen's highlight, or the field, where
// typing goes, when nothing matches.
void MarkFound(const FindState &s) {
    if (s.count == 0)
        MarkHighlight(FIELD_ROW, uint8_t(FIELD_COLUMN + s.length));
    else
        MarkHighlight(uint8_t(LIST_TOP + s.highlight - s.first), CODE_COLUMN);
}

// Puts the pointer on the highlighted row, or on the field when nothing
// matches, and marks it.
void PointAtHighlight(const FindState &s) {
    if (s.count == 0)
        MoveMouse(int16_t(FIELD_COLUMN + s.length), FIELD_ROW);
    else
        MoveMouse(POINTER_COLUMN, int16_t(LIST_TOP + s.highlight - s.first));
    MarkFound(s);
}

void DrawList(const FindState &s) {
    for (int16_t row = 0; row < LIST_ROWS; row++)
        DrawListRow(s, row);
}

// Moves the highlight to match, scrolling the list when it leaves the rows
// on show; redraws only the two rows concerned otherwise.
void MoveHighlight(FindState *s, int16_t match) {
    int16_t previous = s->highlight;
    s->highlight = match;
    if (match < s->first || match >= s->first + LIST_ROWS) {
        s->first = match < s->first ? match : int16_t(match - LIST_ROWS + 1);
        DrawList(*s);
        return;
    }
    DrawListRow(*s, int16_t(previous - s->first));
    DrawListRow(*s, int16_t(match - s->first));
}

void TextChanged(FindState *s) {
    FindMatches(s);
    DrawField(*s);
    DrawList(*s);
    DrawHint(*s);
    PointAtHighlight(*s);
}

bool InBox(const MouseRecord &m) {
    return m.row >= BOX_TOP && m.row <= BOX_BOTTOM && m.column >= BOX_LEFT &&
           m.column <= BOX_RIGHT;
}

// The match on the list row under the pointer, or -1.
int16_t MatchUnder(const FindState &s, const MouseRecord &m) {
    if (m.column < INNER_LEFT || m.column >= INNER_LEFT + BOX_WIDTH ||
        m.row < LIST_TOP || m.row >= LIST_TOP + LIST_ROWS)
        return -1;
    int16_t match = int16_t(s.first + m.row - LIST_TOP);
    return match < s.count ? match : -1;
}

// A character the find text takes: every CP437 character a key gives, the
// control characters aside (Enter, Esc, Backspace, Tab and the Ctrl keys
// have other work or none) and 0x7F, which only Ctrl+Backspace gives.
bool IsTextKey(int16_t key) {
    return key >= 0x20 && key <= 0xFF && key != 0x7F;
}

} // namespace

int16_t FindBox() {
    SaveScreen(0);
    DrawFrame(BOX_TOP, BOX_LEFT, BOX_HEIGHT, BOX_WIDTH);
    const WindowStyle &style = window_style;
    WriteText(TITLE, BOX_TOP, TITLE_COLUMN,
              Attribute(style.light_bg, style.light_fg), BOX_WIDTH);

    FindState s;
    memset(&s, 0, sizeof s);
    TextChanged(&s);

    int16_t chosen = -1;
    int16_t latch = 0;         // 1 while the left button went down on a row
    int16_t outside_armed = 0; // 1 while it went down outside the box
    MouseRecord mouse;
    for (;;) {
        // Keys typed ahead are taken in order, as the main menu takes them,
        // and a paste goes into the find text: nothing of it acts.
        text_entry = TEXT_ENTRY_FIELD;
        int16_t key = GetKey(GET_KEY_POLL);
        text_entry = TEXT_ENTRY_OFF;
        if (key == K_UNTYPABLE) {
            // Nothing is typed, and the note row says why.
            DrawUntypableNote();
            continue;
        }
        if (key != K_NONE) {
            if (key_pasted != 0) {
                if (IsTextKey(key) && s.length < FIND_TEXT_CHARS) {
                    s.text[s.length++] = char(key);
                    TextChanged(&s);
                }
                continue;
            }
            if (key == K_ESC) break;
            if (key == K_ENTER) {
                // With nothing listed, Enter has nothing to start.
                if (s.count == 0) continue;
                chosen = s.matches[s.highlight];
                break;
            }
            if (key == K_UP || key == K_DOWN) {
                if (s.count == 0) continue;
                int16_t to = key == K_UP ? int16_t(s.highlight - 1)
                                         : int16_t(s.highlight + 1);
                if (to < 0) to = int16_t(s.count - 1);
                if (to >= s.count) to = 0;
                MoveHighlight(&s, to);
                PointAtHighlight(s);
                continue;
            }
            if (key == K_BACKSPACE) {
                if (s.length == 0) continue;
                s.text[--s.length] = '\0';
                TextChanged(&s);
                continue;
            }
            if (IsTextKey(key) && s.length < FIND_TEXT_CHARS) {
                s.text[s.length++] = char(key);
                TextChanged(&s);
            }
            continue;
        }

        if (MouseStatus(&mouse) == 0) continue;
        ShowMouse();
        bool left_down = (mouse.buttons & MOUSE_LEFT) != 0;
        int16_t under = MatchUnder(s, mouse);
        if (under >= 0 && left_down) {
            // A press highlights the row, and so does a drag from one row
            // to another; the release chooses. A press that began outside
            // the box chooses nothing.
            if (mouse_left_pressed != 0 || latch != 0) {
                latch = 1;
                outside_armed = 0;
                if (under != s.highlight) {
                    MoveHighlight(&s, under);
                    MarkFound(s);
                }
            }
            continue;
        }
        if (under >= 0 && latch != 0) {
            chosen = s.matches[under];
            break;
        }
        if (!InBox(mouse)) {
            if (left_down && mouse_left_pressed != 0) outside_armed = 1;
            if (!left_down && outside_armed != 0) break;
        } else if (!left_down) {
            outside_armed = 0;
        }
        if (!left_down) latch = 0;
    }

    RestoreScreen(0);
    return chosen;
}
