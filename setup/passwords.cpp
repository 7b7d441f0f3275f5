// Setting passwords: the Set Password entry protects one item, Edit
// Protection sets the password that guards the setup menu and leaving to
// DOS. Both check an existing password before it may be replaced or removed.
#include "core/menu_database.h"
#include "mainmenu/mainmenu.h"
#include "platform/pc.h"
#include "screen/screen.h"
#include "setup/setup.h"

namespace {

const char *const PICK_LINES[] = {" ", "    Select Item to Password-Protect",
                                  "           and press ENTER.", ""};
const char *const EXISTS_LINES[] = {" ", "     Password already exists.",
                                    " To change it, enter existing password.",
                                    ""};
const char *const WRONG_LINES[] = {" ", "     Wrong Password Entered.",
                                   " Press any key to return to menu.", ""};
const char *const NEW_LINES[] = {" ", " ", " Enter new password.", ""};
const char *const FIRST_LINES[] = {" ", "  Password can be 8 characters long.",
                                   "        Press ENTER when done.", ""};
const char *const NOT_STORED_LINES[] = {" ", "   Password could not be stored.",
                                        " Press any key to return to menu.",
                                        ""};

void ShowBox(uint8_t foreground, uint8_t background,
             const char *const lines[]) {
    MessageBox(2, 1, 7, 41, foreground, background, lines);
}

// A box, then a key before the user goes back to the menu.
void ShowAndWait(const char *const lines[]) {
    ShowBox(message_foreground, 7, lines);
    GetKey(GET_KEY_WAIT);
}

} // namespace

void SetPassword(int16_t slot) {
    SaveScreen(0);
    int16_t result;
    bool entering = true; // the last prompt took a new password
    if (option_strings[slot][0] != '\0') {
        ShowBox(message_foreground, 7, EXISTS_LINES);
        DrawPasswordBox();
        result = PasswordPrompt(PASSWORD_CHECK, slot);
        entering = false;
        if (result == PASSWORD_WRONG) {
            ShowAndWait(WRONG_LINES);
        } else if (result == PASSWORD_ACCEPTED) {
            ShowBox(0, 7, NEW_LINES);
            DrawPasswordBox();
            result = PasswordPrompt(PASSWORD_REPLACE, slot);
            entering = true;
        }
    } else {
        ShowBox(0, 7, FIRST_LINES);
        DrawPasswordBox();
        result = PasswordPrompt(PASSWORD_NEW, slot);
    }
    // An entry prompt answers PASSWORD_WRONG only when no stored form could
    // be made; the slot then holds what it held, and the user is told so
    // rather than left believing the password is set.
    if (entering && result == PASSWORD_WRONG) ShowAndWait(NOT_STORED_LINES);
    SetTextWindow(1, 1, 25, 80);
    if (result == PASSWORD_ACCEPTED) data_dirty = 1;
    RestoreScreen(0);
}

void SetPasswordBranch() {
    SaveRect(2, 1, 10, 46, scratch_buffer);
    ShowBox(0, colour_display == 1 ? 3 : 7, PICK_LINES);
    if (PickItem() == 1) SetPassword(selected_index);
    RestoreSavedRect(2, 1, 10, 46);
    // The walk may have moved the main screen's current item.
    MarkCurrentItem();
}

void EditProtectionBranch() {
    SaveRect(1, 1, 25, 80, scratch_buffer);
    SetPassword(SLOT_EDIT_PASSWORD);
    RestoreSavedRect(1, 1, 25, 80);
}
