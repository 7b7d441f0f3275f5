// The item editor: after the picker, a three-field form for the item's Menu
// Name, Command Alias and Command String, edited with a small line editor
// and stored only on F2.
#include <stdio.h>
#include <string.h>

#include "core/menu_database.h"
#include "help/help.h"
#include "mainmenu/mainmenu.h"
#include "platform/pc.h"
#include "screen/screen.h"
#include "setup/setup.h"

int16_t insert_mode = 1;

namespace {

constexpr uint16_t CURSOR_UNDERLINE = 0x0607;
constexpr uint16_t CURSOR_HIDDEN = 0x2000;

constexpr uint8_t SCREEN_RIGHT = 80;
constexpr int16_t SHOWN_CELLS = 79; // PrintAt writes at most 79 cells

// Every printable ASCII character, '~' too: Unix commands use it for the
// home folder; and the PC's characters above ASCII (accented letters, £,
// ½, line drawing), which the terminal's UTF-8 arrives as.
constexpr int16_t FIRST_PRINTABLE = 32; // ' '
constexpr int16_t LAST_PRINTABLE = 126; // '~'
constexpr int16_t FIRST_PC_LETTER = 128;
constexpr int16_t LAST_PC_LETTER = 255;
constexpr int16_t K_CTRL_D = 4;

// The key help box's blank last line, where the editor says why a key typed
// nothing, in place of the PC's beep: a full field until the next key, a
// character the PC lacks until the field is left, so that it is seen after
// a paste or fast typing too.
constexpr uint8_t NOTICE_ROW = 16;
constexpr uint8_t NOTICE_COLUMN = 16;
constexpr int NOTICE_WIDTH = 50; // the box's inner width

constexpr int16_t EDIT_HELP_FIRST_PAGE = 6;
constexpr int16_t EDIT_HELP_PAGES = 3;
// F1 saves all 80 columns: the help may clear the whole screen (its error
// message does), and column 80 must come back with the rest.
constexpr int8_t HELP_SAVE_RIGHT = 80;

// The three fields of the form, in ring order.
struct FormField {
    uint8_t label_row;
    uint8_t row; // the field's row; every field starts in column 1
    int16_t typing_limit;
    const char *label;
    const char *label_format; // pads the label to the field's width
    const char *shade_format; // the shade bar's width
};

constexpr int FIELD_COUNT = 3;
const FormField FORM[FIELD_COUNT] = {
    {1, 2, NAME_TYPING_LIMIT, "Menu Name:", "%-16s", "%16.16s"},
    {3, 4, ALIAS_TYPING_LIMIT, "Command Alias:", "%-40s", "%40.40s"},
    // Padded to 80, of which PrintAt shows 79 cells.
    {5, 6, COMMAND_TYPING_LIMIT, "Command String:", "%-80s", "%80.80s"},
};

const char *const PICK_LINES[] = {" ", "  Select Item to Edit",
                                  " (Use A-J, 0-9, or UP or DOWN keys)",
                                  "  and press ENTER.", ""};

const char *const KEY_HELP_LINES[] = {
    "                  F1 = Help",
    "              F2 = Save Changes  ",
    "          ESC = Quit Without Changes",
    "   ENTER,TAB, UP, DOWN = Toggle between lines.",
    "       INSERT = Toggle INSERT on and off.",
    "         CTRL-D = Erase to End-of-Line.",
    ""};

// Copies at most capacity characters of source and ends the copy.
void CopyField(char *destination, const char *source, size_t capacity) {
    size_t length = strnlen(source, capacity);
    memcpy(destination, source, length);
    destination[length] = '\0';
}

// The text position follows the cursor column c; a column past the screen
// (End on an 80-character command string) shows the cursor on column 80.
void PlaceCursor(uint8_t row, int16_t c) {
    SetTextPosition(row, uint8_t(c > SCREEN_RIGHT ? SCREEN_RIGHT : c));
}

// Writes text from index p on where it stands in a field that starts at
// (row, column), and leaves the cursor there.
void ShowTail(const char *text, int16_t p, uint8_t row, uint8_t column,
              uint8_t background) {
    const int16_t c = int16_t(column + p);
    PrintAt(row, uint8_t(c), 0, background, "%s", text + p);
    PlaceCursor(row, c);
}

// The notice line's cells as the key help box drew them, while words stand
// in their place.
ScreenCell notice_line[NOTICE_WIDTH];
bool notice_up = false;

// Writes text centred on the notice line, in the colours of a message.
void ShowNotice(const char *text) {
    if (!notice_up)
        for (int i = 0; i < NOTICE_WIDTH; i++)
            notice_line[i] = ReadCell(NOTICE_ROW, uint8_t(NOTICE_COLUMN + i));
    notice_up = true;
    int length = int(strlen(text));
    int before = (NOTICE_WIDTH - length) / 2;
    PrintAt(NOTICE_ROW, NOTICE_COLUMN, message_foreground, 7, "%*s%-*s", before,
            "", NOTICE_WIDTH - before, text);
}

// Puts the notice line back as the box drew it.
void ClearNotice() {
    if (!notice_up) return;
    notice_up = false;
    for (int i = 0; i < NOTICE_WIDTH; i++)
        WriteCell(uint8_t(notice_line[i]), NOTICE_ROW,
                  uint8_t(NOTICE_COLUMN + i), uint8_t(notice_line[i] >> 8));
}

bool IsTypable(int16_t key) {
    return (key >= FIRST_PRINTABLE && key <= LAST_PRINTABLE) ||
           (key >= FIRST_PC_LETTER && key <= LAST_PC_LETTER);
}

void EditorHelp() {
    static ScreenCell saved[SCREEN_CELLS];
    SaveRect(1, 1, 25, HELP_SAVE_RIGHT, saved);
    // Help has no text cursor: hidden, the terminal's cursor stands on the
    // button help marks, as it does when help opens from the main screen.
    BiosSetCursorShape(CURSOR_HIDDEN);
    ShowHelp(EDIT_HELP_FIRST_PAGE, EDIT_HELP_PAGES, help_loaded, 1);
    window_style.shadow_on = 0;
    RestoreRect(1, 1, 25, HELP_SAVE_RIGHT, saved);
    window_style.shadow_on = 1;
    BiosSetCursorShape(CURSOR_UNDERLINE);
}

} // namespace

void InsertChar(char character, char *text, int16_t position) {
    int16_t length = int16_t(strlen(text));
    if (position < 0) position = 0;
    if (position > length) position = length;
    memmove(text + position + 1, text + position,
            size_t(length - position + 1));
    text[position] = character;
}

void DeleteChar(char *text, int16_t position) {
    int16_t length = int16_t(strlen(text));
    if (length == 0 || position < 0 || position >= length) return;
    memmove(text + position, text + position + 1, size_t(length - position));
}

void ShadeToFieldEnd(int16_t last_column) {
    int count = last_column - TextColumn() + 1;
    if (count <= 0) return;
    char shade[SCREEN_RIGHT + 1];
    if (count > SCREEN_RIGHT) count = SCREEN_RIGHT;
    memset(shade, SHADE_CHAR, size_t(count));
    shade[count] = '\0';
    uint8_t row = TextRow(), column = TextColumn();
    OutputText(shade);
    SetTextPosition(row, column);
}

int16_t EditField(char *text, uint8_t column, uint8_t row, int16_t max_length,
                  int16_t colour) {
    uint8_t background = colour != 0 ? 3 : 7;
    SetTextColour(0);
    SetTextBackground(background);

    // A text from the data file may be longer than typing can make it (a
    // 40-character alias); the shading then runs to its end, so that no
    // character of it stays on the screen once it has been shortened.
    int16_t shade_end = int16_t(column + max_length - 1);
    int16_t text_end = int16_t(column + strlen(text) - 1);
    if (text_end > shade_end) shade_end = text_end;
    if (shade_end > column + SHOWN_CELLS - 1)
        shade_end = int16_t(column + SHOWN_CELLS - 1);

    int16_t p = 0; // the cursor's place in text, at column + p
    PrintAt(row, column, 0, background, "%s", text);
    PlaceCursor(row, column);
    // What the notice line says, if anything.
    enum { NO_NOTICE, FULL_NOTICE, UNTYPABLE_NOTICE } notice = NO_NOTICE;
    // Leaving the field takes any words away.
    auto leave = [](int16_t code) {
        ClearNotice();
        return code;
    };

    for (;;) {
        // The field takes pasted text; past its limit the rest of a paste
        // is dropped as typing would be.
        text_entry = TEXT_ENTRY_FIELD;
        int16_t key = GetKey(GET_KEY_WAIT);
        text_entry = TEXT_ENTRY_OFF;
        // A full field is said until the next key.
        if (notice == FULL_NOTICE) {
            ClearNotice();
            notice = NO_NOTICE;
        }
        int16_t length = int16_t(strlen(text));
        switch (key) {
        case K_ENTER:
        case K_TAB:
            return leave(EDIT_NEXT_LINE);
        case K_UP:
            return leave(EDIT_PREVIOUS_FIELD);
        case K_DOWN:
            return leave(EDIT_NEXT_FIELD);
        case K_F2:
            return leave(EDIT_SAVE);
        case K_ESC:
            return leave(EDIT_QUIT);
        case K_HOME:
            p = 0;
            PlaceCursor(row, column);
            break;
        case K_END:
            p = length;
            PlaceCursor(row, int16_t(column + p));
            break;
        case K_LEFT:
            if (p > 0) {
                p--;
                PlaceCursor(row, int16_t(column + p));
            }
            break;
        case K_RIGHT:
            if (p < length) {
                p++;
                PlaceCursor(row, int16_t(column + p));
            }
            break;
        case K_INS:
            insert_mode = insert_mode == 0 ? 1 : 0;
            break;
        case K_BACKSPACE:
        case K_DEL:
            // Backspace steps left first, then deletes like Del; on the
            // first character it deletes the character under the cursor.
            if (key == K_BACKSPACE && p > 0) {
                p--;
                PlaceCursor(row, int16_t(column + p));
            }
            if (p < length) {
                DeleteChar(text, p);
                ShadeToFieldEnd(shade_end);
                ShowTail(text, p, row, column, background);
            }
            break;
        case K_CTRL_D:
            ShadeToFieldEnd(shade_end);
            text[p] = '\0';
            break;
        case K_F1:
            EditorHelp();
            SetTextColour(0);
            SetTextBackground(background);
            PlaceCursor(row, int16_t(column + p));
            break;
        case K_UNTYPABLE: {
            // The latest such character is the one named.
            char words[NOTICE_WIDTH + 1];
            snprintf(words, sizeof words,
                     "Not typed: the PC has no character U+%04X.",
                     unsigned(untypable_character));
            ShowNotice(words);
            notice = UNTYPABLE_NOTICE;
            break;
        }
        default:
            if (!IsTypable(key)) break;
            if (length >= max_length) {
                // The PC beeped here; the terminal is told in words.
                char words[NOTICE_WIDTH + 1];
                snprintf(words, sizeof words,
                         "This field is full: it takes %d characters.",
                         max_length);
                ShowNotice(words);
                notice = FULL_NOTICE;
                break;
            }
            if (insert_mode == 0 && p < length)
                text[p] = char(key);
            else
                InsertChar(char(key), text, p);
            ShowTail(text, p, row, column, background);
            p++;
            PlaceCursor(row, int16_t(column + p));
            break;
        }
    }
}

void ItemEditor() {
    char name[MENU_NAME_CHARS + 1];
    char alias[COMMAND_ALIAS_CHARS + 1];
    char command[COMMAND_STRING_CHARS + 1];
    char shade[SCREEN_RIGHT + 1];
    memset(name, 0, sizeof name);
    memset(alias, 0, sizeof alias);
    memset(command, 0, sizeof command);
    memset(shade, SHADE_CHAR, SCREEN_RIGHT);
    shade[SCREEN_RIGHT] = '\0';

    window_style.shadow_on = 0;
    SaveRect(2, 1, 10, 41, scratch_buffer);
    MessageBox(2, 1, 8, 36, 0, 7, PICK_LINES);
    if (PickItem() == 0) {
        // Shadows are off, so the cells come back in their own colours.
        RestoreRect(2, 1, 10, 41, scratch_buffer);
        window_style.shadow_on = 1;
        // The walk may have moved the main screen's current item.
        MarkCurrentItem();
        setup_selection = SETUP_QUIT;
        return;
    }

    // PickItem has left current_group at the picked item's group.
    CopyField(name, menu_names[current_group], MENU_NAME_CHARS);
    CopyField(alias, command_aliases[selected_index], COMMAND_ALIAS_CHARS);
    CopyField(command, command_strings[selected_index], COMMAND_STRING_CHARS);
    char *texts[FIELD_COUNT] = {name, alias, command};

    SetTextColour(7);
    SetTextBackground(0);
    BiosSetCursorShape(CURSOR_UNDERLINE);
    ClearScreen();
    MessageBox(9, 15, 16, 50, 0, 7, KEY_HELP_LINES);
    for (const FormField &field : FORM)
        PrintAt(field.label_row, 1, 15, entry_background, field.label_format,
                field.label);
    for (const FormField &field : FORM)
        PrintAt(field.row, 1, 0, entry_background, field.shade_format, shade);
    for (int i = 0; i < FIELD_COUNT; i++)
        PrintAt(FORM[i].row, 1, 0, entry_background, "%s", texts[i]);

    int field = 0;
    int16_t code;
    for (;;) {
        code = EditField(texts[field], 1, FORM[field].row,
                         FORM[field].typing_limit, colour_display);
        if (code == EDIT_SAVE || code == EDIT_QUIT) break;
        if (code == EDIT_PREVIOUS_FIELD)
            field = (field + FIELD_COUNT - 1) % FIELD_COUNT;
        else
            field = (field + 1) % FIELD_COUNT;
    }

    if (code == EDIT_SAVE) {
        data_dirty = 1;
        CopyField(menu_names[current_group], name, MENU_NAME_CHARS);
        CopyField(command_aliases[selected_index], alias, COMMAND_ALIAS_CHARS);
        CopyField(command_strings[selected_index], command,
                  COMMAND_STRING_CHARS);
    }

    BiosSetCursorShape(CURSOR_HIDDEN);
    window_style.shadow_on = 1;
    DrawMainScreen();
}
