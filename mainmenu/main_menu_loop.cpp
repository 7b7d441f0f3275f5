// The main menu loop: the running clock, the screen blanker, and the keys
// and clicks that move the selection, open the function-key screens and the
// find box, leave to DOS or choose an item.
#include "calc/calc.h"
#include "core/menu_database.h"
#include "help/help.h"
#include "mainmenu/mainmenu.h"
#include "platform/pc.h"
#include "screen/screen.h"
#include "setup/setup.h"

int16_t blank_count = 0;
int16_t last_second = 0;

void (*help_menu_screen)() = HelpMenu;
void (*setup_menu_screen)() = SetupMenu;
void (*calculator_screen)() = Calculator;

namespace {

constexpr int ITEMS_PER_GROUP = 10;
constexpr int16_t K_FIND = '/'; // opens the find box
// A search for a non-empty item gives up after this many group boundaries:
// more than a whole round, so an empty database cannot make it hang.
constexpr int16_t SEARCH_CROSSINGS = 101;

// A mouse target and the key code a click on it stands for. A row target
// (key_row_base non-zero) gives key_row_base + the row's distance from top.
struct MouseTarget {
    int8_t top, bottom, left, right; // inclusive cells
    int16_t key;                     // the key of a click, or 0
    int16_t key_row_base;            // for row targets: the key of row top
};

const MouseTarget MOUSE_TARGETS[] = {
    {13, 22, 8, 26, 0, 'a'},   // group rows: letter and Menu Name
    {13, 22, 31, 67, 0, '0'},  // item rows: digit and Command Alias
    {25, 25, 5, 14, K_F1, 0},  // " <F1>Help "
    {25, 25, 22, 31, K_F2, 0}, // " <F2>Edit "
    {25, 25, 40, 49, K_F3, 0}, // " <F3>Exit "
    {25, 25, 58, 75, K_F4, 0}, // " <F4> Calculator  "
};

bool IsItemEmpty(int index) {
    return command_aliases[index][0] == '\0';
}

bool HasEditPassword() {
    return option_strings[SLOT_EDIT_PASSWORD][0] != '\0';
}

// Steps forward from the selection to the next non-empty item, item 0 of
// the next group after item 9 and group A after J; answers the group
// boundaries crossed, at most SEARCH_CROSSINGS.
int16_t SearchForward() {
    int16_t crossings = 0;
    for (;;) {
        if (++current_item == ITEMS_PER_GROUP) {
            current_item = 0;
            group_base = int16_t((group_base + ITEMS_PER_GROUP) % ITEM_COUNT);
            crossings++;
        }
        if (crossings >= SEARCH_CROSSINGS) break;
        if (!IsItemEmpty(group_base + current_item)) break;
    }
    current_group = int16_t(group_base / ITEMS_PER_GROUP);
    return crossings;
}

// Moves the selection to the nearest non-empty item above it, not past A0;
// answers whether the group changed. With none above, nothing changes.
bool SearchBackward() {
    for (int index = group_base + current_item - 1; index >= 0; index--) {
        if (IsItemEmpty(index)) continue;
        int16_t old_group = current_group;
        group_base = int16_t(index / ITEMS_PER_GROUP * ITEMS_PER_GROUP);
        current_group = int16_t(index / ITEMS_PER_GROUP);
        current_item = int16_t(index % ITEMS_PER_GROUP);
        return current_group != old_group;
    }
    return false;
}

void ChooseGroup(int16_t group) {
    current_item = 0;
    group_base = int16_t(group * ITEMS_PER_GROUP);
    current_group = group;
    if (IsItemEmpty(group_base)) SearchForward();
    DrawGroupList();
    DrawItemList();
}

// Shows why a password is asked, asks for the edit password and puts the
// screen back; answers 1 when it was given.
int AskEditPassword(uint8_t last_row, uint8_t width, uint8_t background,
                    const char *const lines[]) {
    SaveScreen(0);
    MessageBox(2, 1, last_row, width, message_foreground, background, lines);
    DrawPasswordBox();
    int16_t result = PasswordPrompt(PASSWORD_CHECK, SLOT_EDIT_PASSWORD);
    ClosePasswordBox();
    return result == PASSWORD_ACCEPTED;
}

void LeaveToDosIfAllowed() {
    if (!HasEditPassword()) LeaveToDos();
    static const char *const LINES[] = {" ", "  DOS is Password-Protected.",
                                        "  Enter password to proceed.", ""};
    if (AskEditPassword(7, 41, colour_display == 1 ? 3 : 7, LINES))
        LeaveToDos();
}

void OpenSetup() {
    static const char *const LINES[] = {
        " ", " Password is Required for Editing.", ""};
    // This box is light grey on every display.
    if (HasEditPassword() && !AskEditPassword(6, 38, 7, LINES)) return;
    setup_menu_screen();
}

void OpenCalculator() {
    SaveScreen(0);
    calculator_screen();
    RestoreScreen(0);
}

// Seconds of the day when the blanker last counted, or -1 before the
// first count since it started again.
int32_t counted_at = -1;

// The blanker counts two minutes from the next change of the seconds value.
void RestartBlanker() {
    blank_count = 0;
    counted_at = -1;
}

// The seconds the blanker counts for this change of the seconds value. A
// running clock wakes the loop at every second, and each change counts
// one. A still clock lets the loop sleep until the blanker is due, so the
// seconds that went by count; a clock set back or far forward counts one.
int32_t SecondOfDay() {
    return current_hour * 3600 + current_minute * 60 + current_second;
}

// Whether the clock has moved on since the last pass. A loop that sleeps
// for minutes may wake on the same seconds value it last saw.
bool ClockMoved(bool running_clock) {
    return current_second != last_second ||
           (!running_clock && counted_at >= 0 && SecondOfDay() != counted_at);
}

int16_t SecondsToCount(bool running_clock) {
    int32_t now = SecondOfDay();
    int32_t elapsed = (now - counted_at + 86400) % 86400;
    bool first = counted_at < 0;
    counted_at = now;
    if (running_clock || first || elapsed < 1 || elapsed > 3600) return 1;
    return int16_t(elapsed > BLANK_AFTER_SECONDS ? BLANK_AFTER_SECONDS + 1
                                                 : elapsed);
}

// Blacks the screen out until a key or a click, and puts it back. The key
// that wakes it is dropped.
void BlankScreen() {
    uint8_t kept_background = TextBackground();
    SetTextBackground(0);
    SaveScreen(0);
    ClearText(0);
    WaitKeyOrClick();
    RestoreScreen(0);
    // RestoreScreen brings back the colours saved with the screen, which
    // were already the blanker's black, so the kept one is set after it.
    SetTextBackground(kept_background);
    RestartBlanker();
}

// The key code a mouse report stands for: that of the first target on
// which it completes a click, or key when it completes none.
int16_t TranslateClick(const MouseRecord *record, int16_t *latch, int16_t key) {
    for (const MouseTarget &target : MOUSE_TARGETS) {
        if (!MouseInRegion(record, latch, target.top, target.bottom,
                           target.left, target.right))
            continue;
        if (target.key_row_base != 0)
            return int16_t(target.key_row_base + record->row - target.top);
        return target.key;
    }
    ReleaseLatch(record, latch);
    return key;
}

} // namespace

int16_t MainMenuLoop() {
    RestartBlanker();
    int16_t click_latch = 0; // 1 while the left button went down on a target
    // A still clock (TARVIK_CLOCK=off) keeps the date and time as the
    // screen last drew them, for screen readers, and draws them again with
    // every change of the screen instead.
    bool running_clock = RunningClockWanted() != 0;
    FlushKeys();

    for (;;) {
        ReadDate();
        ReadTime();
        bool changed = false; // the screen changed in this pass
        if (ClockMoved(running_clock)) {
            if (running_clock) DrawDateTime();
            last_second = current_second;
            blank_count = int16_t(blank_count + SecondsToCount(running_clock));
            if (blank_count > BLANK_AFTER_SECONDS) {
                BlankScreen();
                changed = true;
            }
        }
        // Beside a still clock nothing but the blanker needs the time: the
        // loop takes one reading to count from, then sleeps until it is due.
        if (!running_clock)
            SetClockWatch(counted_at < 0 ? 1
                                         : uint16_t(BLANK_AFTER_SECONDS + 1 -
                                                    blank_count));

        // The blanker counts the time since the last key or button press:
        // the screen goes black only when nobody is using it.
        int16_t key = GetKey(GET_KEY_POLL);
        if (key != K_NONE) RestartBlanker();
        if (key == K_ENTER) break;

        MouseRecord record;
        if (MouseStatus(&record)) {
            if (record.buttons != 0) RestartBlanker();
            key = TranslateClick(&record, &click_latch, key);
        }

        if (key >= 'A' && key <= 'J') key = int16_t(key - 'A' + 'a');
        if ((key >= 'a' && key <= 'j') || key == K_DOWN || key == K_UP ||
            (key >= K_F1 && key <= K_F4))
            changed = true;
        if (key >= 'a' && key <= 'j') {
            ChooseGroup(int16_t(key - 'a'));
        } else if (key >= '0' && key <= '9') {
            current_item = int16_t(key - '0');
            DrawItemList();
            break;
        } else if (key == K_DOWN) {
            previous_item = current_item;
            if (SearchForward() > 0) {
                DrawGroupList();
                DrawItemList();
            } else {
                DrawItemChange();
            }
        } else if (key == K_UP) {
            previous_item = current_item;
            if (SearchBackward()) {
                DrawGroupList();
                DrawItemList();
            } else {
                DrawItemChange();
            }
        } else if (key == K_F3) {
            LeaveToDosIfAllowed();
        } else if (key == K_F4) {
            OpenCalculator();
        } else if (key == K_F2) {
            OpenSetup();
        } else if (key == K_F1) {
            help_menu_screen();
        } else if (key == K_FIND) {
            int16_t found = FindBox();
            if (found < 0) continue;
            // Chosen as its letter and then its digit would choose it: the
            // lists show its group with it highlighted, and the main flow
            // asks for its password.
            current_group = int16_t(found / ITEMS_PER_GROUP);
            group_base = int16_t(current_group * ITEMS_PER_GROUP);
            current_item = int16_t(found % ITEMS_PER_GROUP);
            DrawGroupList();
            DrawItemList();
            break;
        }
        if (changed && !running_clock) {
            // The screen behind F1, F2 or F4 may have stood for a while: the
            // time is read again, and the blanker counts from now.
            ReadDate();
            ReadTime();
            DrawDateTime();
            RestartBlanker();
        }
    }

    selected_index = int16_t(group_base + current_item);
    return selected_index;
}
