// The setup menu behind F2, a seven-entry pop-up that runs the editors, and
// PickItem, the item picker that the item editor, Set Password and Move
// Item share.
#include "core/menu_database.h"
#include "help/help.h"
#include "mainmenu/mainmenu.h"
#include "platform/pc.h"
#include "screen/screen.h"
#include "setup/setup.h"

int16_t setup_selection = 0;

namespace {

constexpr uint8_t SETUP_TOP = 2;
constexpr uint8_t SETUP_LEFT = 1;
constexpr int16_t SETUP_WIDTH = 17;

constexpr int16_t SETUP_HELP_FIRST_PAGE = 9;
constexpr int16_t SETUP_HELP_PAGES = 2;

const MenuEntry SETUP_ENTRIES[SETUP_ENTRY_COUNT] = {
    {6, " Menu Items      "}, {1, " Colors          "},
    {1, " Screen Speed    "}, {5, " Set Password    "},
    {1, " Edit Protection "}, {1, " Move Item       "},
    {1, " Quit            "},
};
// One letter per entry, in entry order; PopupMenu lower-cases it in place.
char setup_hotkeys[] = "ICSPEMQ";

// PickItem's mouse areas: the menu-name rows, the item rows and the status
// line's help field, each with a click latch of its own.
constexpr int8_t LIST_TOP = 13;
constexpr int8_t LIST_BOTTOM = 22;
constexpr int8_t GROUP_LEFT = 8, GROUP_RIGHT = 26;
constexpr int8_t ITEM_LEFT = 31, ITEM_RIGHT = 67;
constexpr int8_t STATUS_ROW = 25;
constexpr int8_t HELP_LEFT = 5, HELP_RIGHT = 14;
int16_t group_latch = 0;
int16_t item_latch = 0;
int16_t help_latch = 0;

constexpr int16_t ITEMS_PER_GROUP = 10;

void ShowSetupHelp() {
    window_style.shadow_on = 0;
    SaveScreen(0);
    ShowHelp(SETUP_HELP_FIRST_PAGE, SETUP_HELP_PAGES, help_loaded, 1);
    RestoreScreen(0);
    window_style.shadow_on = 1;
    setup_selection = 0;
    DisableCgaBlink();
}

void SetGroup(int16_t group) {
    current_group = group;
    group_base = int16_t(group * ITEMS_PER_GROUP);
}

} // namespace

void SetupMenu() {
    do {
        SetTextPosition(1, 1);
        SetTextColour(colour.title);
        SetTextBackground(colour.general_background);
        SaveScreen(0);
        setup_selection =
            PopupMenu(SETUP_TOP, SETUP_LEFT, SETUP_ENTRIES, setup_selection,
                      SETUP_ENTRY_COUNT, SETUP_WIDTH, setup_hotkeys);
        RestoreScreen(0);
        switch (setup_selection) {
        case SETUP_MENU_ITEMS:
            ItemEditor(); // sets setup_selection to SETUP_QUIT on Esc
            break;
        case SETUP_COLOURS:
            ColourEditor();
            break;
        case SETUP_SCREEN_SPEED:
            ScreenSpeed();
            break;
        case SETUP_SET_PASSWORD:
            SetPasswordBranch();
            break;
        case SETUP_EDIT_PROTECTION:
            EditProtectionBranch();
            break;
        case SETUP_MOVE_ITEM:
            MoveItem();
            break;
        default:
            if (setup_selection >= POPUP_HELP) ShowSetupHelp();
            break;
        }
    } while (setup_selection != SETUP_QUIT);
    setup_selection = 0;
}

int16_t PickItem() {
    FlushKeys();
    // The instruction box above took the highlight; the walk starts on the
    // current item.
    MarkCurrentItem();
    for (;;) {
        int16_t key = GetKey(GET_KEY_POLL);
        if (key == K_ENTER) {
            selected_index = int16_t(group_base + current_item);
            return 1;
        }
        MouseRecord record;
        if (MouseStatus(&record)) {
            if (MouseInRegion(&record, &group_latch, LIST_TOP, LIST_BOTTOM,
                              GROUP_LEFT, GROUP_RIGHT))
                key = int16_t('a' + record.row - LIST_TOP);
            else if (MouseInRegion(&record, &item_latch, LIST_TOP, LIST_BOTTOM,
                                   ITEM_LEFT, ITEM_RIGHT))
                key = int16_t('0' + record.row - LIST_TOP);
            else if (MouseInRegion(&record, &help_latch, STATUS_ROW, STATUS_ROW,
                                   HELP_LEFT, HELP_RIGHT))
                key = K_F1;
            // A press on one area dragged onto another arms both latches;
            // once the button is up, none of them may stay armed.
            ReleaseLatch(&record, &group_latch);
            ReleaseLatch(&record, &item_latch);
            ReleaseLatch(&record, &help_latch);
        }
        if (key == K_ESC) return 0;
        if (key >= 'A' && key <= 'J') key = int16_t(key - 'A' + 'a');

        if (key >= 'a' && key <= 'j') {
            SetGroup(int16_t(key - 'a'));
            current_item = 0;
            DrawGroupList();
            DrawItemList();
        } else if (key >= '0' && key <= '9') {
            current_item = int16_t(key - '0');
            DrawItemList();
            selected_index = int16_t(group_base + current_item);
            return 1;
        } else if (key == K_UP) {
            if (current_item > 0) {
                current_item--;
            } else if (current_group > 0) {
                SetGroup(int16_t(current_group - 1));
                current_item = ITEMS_PER_GROUP - 1;
                DrawGroupList();
            }
            DrawItemList();
        } else if (key == K_DOWN) {
            if (++current_item == ITEMS_PER_GROUP) {
                current_item = 0;
                SetGroup(int16_t((current_group + 1) % GROUP_COUNT));
                DrawGroupList();
            }
            DrawItemList();
        }
        // Every other key, F1 included, does nothing here.
    }
}
