// Move Item: an item's Command Alias, Command String and stored password go
// to an empty place among the hundred items, and the old place becomes
// empty. Menu Names stay with their groups.
#include <string.h>

#include "core/menu_database.h"
#include "mainmenu/mainmenu.h"
#include "platform/pc.h"
#include "screen/screen.h"
#include "setup/setup.h"

namespace {

const char *const FIRST_PICK_LINES[] = {" ", "         Select Item to Move",
                                        "  (Use A-J, 0-9, or UP or DOWN keys)",
                                        "           and press ENTER.", ""};
const char *const SECOND_PICK_LINES[] = {" ", "  Select Where to Move,",
                                         "  and press ENTER.", ""};
const char *const REFUSAL_LINES[] = {" ", " Selected location not empty.",
                                     "       Move Aborted.",
                                     " Press any key to continue.", ""};
// An empty item picked as its own destination passes the emptiness test, but
// copying it over itself and then emptying the source would lose its command
// string and password; the move is refused, and the box says why.
const char *const ONTO_ITSELF_LINES[] = {
    " ", " Selected location is the item itself.", "       Move Aborted.",
    " Press any key to continue.", ""};

void ShowBox(uint8_t foreground, const char *const lines[]) {
    MessageBox(2, 1, 9, 40, foreground, 7, lines);
}

// Copies at most capacity characters of source into destination and ends
// it there.
void CopyText(char *destination, const char *source, size_t capacity) {
    size_t length = strnlen(source, capacity);
    memcpy(destination, source, length);
    destination[length] = '\0';
}

// Empties a field; the whole buffer is cleared, so that nothing of a
// password's stored form stays behind the terminator of a slot.
void Empty(char *field, size_t bytes) {
    memset(field, 0, bytes);
}

} // namespace

void MoveItem() {
    char alias[COMMAND_ALIAS_CHARS + 1];
    char command[COMMAND_STRING_CHARS + 1];
    char password[OPTION_CHARS + 1];
    memset(alias, 0, sizeof alias);
    memset(command, 0, sizeof command);
    memset(password, 0, sizeof password);
    SaveScreen(0);

    ShowBox(0, FIRST_PICK_LINES);
    if (PickItem() == 1) {
        int16_t source = selected_index;
        CopyText(alias, command_aliases[source], COMMAND_ALIAS_CHARS);
        CopyText(command, command_strings[source], COMMAND_STRING_CHARS);
        // The stored form moves byte for byte; it is never decoded here.
        CopyText(password, option_strings[source], OPTION_CHARS);

        ShowBox(message_foreground, SECOND_PICK_LINES);
        if (PickItem() == 1) {
            int16_t destination = selected_index;
            // An occupied place is refused as occupied, even when it is the
            // item itself.
            if (command_aliases[destination][0] != '\0') {
                ShowBox(message_foreground, REFUSAL_LINES);
                GetKey(GET_KEY_WAIT);
            } else if (destination == source) {
                ShowBox(message_foreground, ONTO_ITSELF_LINES);
                GetKey(GET_KEY_WAIT);
            } else {
                Empty(option_strings[destination], OPTION_BYTES);
                CopyText(command_aliases[destination], alias,
                         COMMAND_ALIAS_CHARS);
                CopyText(command_strings[destination], command,
                         COMMAND_STRING_CHARS);
                CopyText(option_strings[destination], password, OPTION_CHARS);
                Empty(command_aliases[source], COMMAND_ALIAS_BYTES);
                Empty(command_strings[source], COMMAND_STRING_BYTES);
                Empty(option_strings[source], OPTION_BYTES);
                data_dirty = 1;
            }
        }
    }
    memset(password, 0, sizeof password);

    // The saved screen shows the lists as they were before the pickers
    // moved the selection; they are drawn again for the selection as the
    // pickers left it, and for the items as they now are.
    RestoreScreen(0);
    DrawGroupList();
    DrawItemList();
    selected_index = 0;
}
