// The colour editor: a pop-up of the thirteen colour settings, each stepped
// with Up and Down while the whole main screen is redrawn in the new colours
// after every key.
#include <stdio.h>

#include "core/menu_database.h"
#include "mainmenu/mainmenu.h"
#include "platform/pc.h"
#include "screen/screen.h"
#include "setup/setup.h"

int16_t colour_selection = 0;

namespace {

constexpr uint8_t POPUP_TOP = 2;
constexpr uint8_t POPUP_LEFT = 35;
constexpr int8_t AREA_TOP = 2, AREA_LEFT = 35, AREA_BOTTOM = 19,
                 AREA_RIGHT = 66; // the pop-up with its shadow
constexpr int16_t POPUP_WIDTH = 24;

constexpr uint8_t INSTRUCTION_TOP = 3, INSTRUCTION_BOTTOM = 10;
constexpr uint8_t INSTRUCTION_LEFT = 2;
constexpr int INSTRUCTION_WIDTH = 28;

constexpr int16_t LAST_COLOUR = 15;

const MenuEntry COLOUR_ENTRIES[COLOUR_ENTRY_COUNT] = {
    {1, " General Background     "}, {1, " Title                  "},
    {1, " Date                   "}, {1, " Calendar Background    "},
    {2, " Calendar Foreground    "}, {1, " Hotkey                 "},
    {1, " Menu Background        "}, {2, " Menu Foreground        "},
    {3, " Menu Bar Background    "}, {4, " Menu Bar Foreground    "},
    {6, " Menu Border            "}, {8, " Status Line Background "},
    {9, " Status Line Foreground "}, {1, " Save to Disk           "},
    {1, " Quit                   "},
};
// One letter per entry; matched without regard to case, so each letter
// picks exactly one entry.
char colour_hotkeys[] = "GTDCaHMenuBLiSQ";

int16_t instruction_latch = 0; // the click that closes the F1 box

const char *const OPENING_LINES[] = {" Select color with", " UP and DOWN keys.",
                                     " Press ENTER when done.", ""};
const char *const INSTRUCTION_LINES[] = {
    "   Select color to edit.",     " ", "   THEN, use UP or DOWN keys",
    "   to adjust selected color.", " ", "   Press any key or",
    "   click mouse to continue.",  ""};

// Blanks the area of the opening box in the General Background colour.
void EraseInstructionArea() {
    uint8_t background = colour.general_background;
    for (uint8_t row = INSTRUCTION_TOP; row <= INSTRUCTION_BOTTOM; row++)
        PrintAt(row, INSTRUCTION_LEFT, background, background, "%*s",
                INSTRUCTION_WIDTH, "");
}

void SavePopupArea() {
    SaveRect(AREA_TOP, AREA_LEFT, AREA_BOTTOM, AREA_RIGHT, scratch_buffer);
}

void MonochromeMessage() {
    uint8_t background = colour.general_background;
    PrintAt(3, 1, 15, background, "%s",
            "Colors are not adjustable on Mono monitors.");
    PrintAt(4, 1, 15, background, "%s", "Press any key to continue.");
    MarkHighlight(3, 1);
    GetKey(GET_KEY_WAIT);
    PrintAt(3, 1, background, background, "%44s", "");
    PrintAt(4, 1, background, background, "%26s", "");
}

// The F1 box: shown until a key or a click anywhere on the screen.
void InstructionBox() {
    SaveScreen(0);
    MessageBox(7, 15, 16, 36, 0, 7, INSTRUCTION_LINES);
    for (;;) {
        if (GetKey(GET_KEY_POLL) != K_NONE) break;
        MouseRecord record;
        if (MouseStatus(&record) == 0) continue;
        if (MouseInRegion(&record, &instruction_latch, 1, 25, 1, 80)) break;
        ReleaseLatch(&record, &instruction_latch);
    }
    RestoreScreen(0);
}

} // namespace

int16_t AdjustColour(int16_t entry) {
    int16_t key = GetKey(GET_KEY_FLUSH);
    char *slot = option_strings[SLOT_FIRST_COLOUR + entry];
    int32_t value = SettingValue(slot);
    if (key == K_UP) value = value < LAST_COLOUR ? value + 1 : 0;
    if (key == K_DOWN) value = value > 0 ? value - 1 : LAST_COLOUR;
    snprintf(slot, OPTION_BYTES, "%d", int(value));
    return key;
}

void ColourEditor() {
    if (colour_display == 0) {
        MonochromeMessage();
        return;
    }
    SavePopupArea();
    window_style.shadow_on = 0;
    MessageBox(3, 2, 8, 24, 0, 7, OPENING_LINES);
    window_style.shadow_on = 1;

    for (;;) {
        colour_selection =
            PopupMenu(POPUP_TOP, POPUP_LEFT, COLOUR_ENTRIES, colour_selection,
                      COLOUR_ENTRY_COUNT, POPUP_WIDTH, colour_hotkeys);
        window_style.shadow_on = 0;
        EraseInstructionArea();
        RestoreRect(AREA_TOP, AREA_LEFT, AREA_BOTTOM, AREA_RIGHT,
                    scratch_buffer);
        window_style.shadow_on = 1;

        if (colour_selection >= 0 && colour_selection < COLOUR_COUNT) {
            // Every key but Enter, Esc included, redraws in the colours as
            // they now are; the area behind the next pop-up is saved anew.
            while (AdjustColour(colour_selection) != K_ENTER) {
                ApplySettings();
                DrawMainScreen();
                SavePopupArea();
            }
        } else if (colour_selection == COLOUR_SAVE) {
            data_dirty = 1;
            return;
        } else if (colour_selection >= POPUP_HELP) {
            InstructionBox();
            colour_selection = 0;
        }
        if (colour_selection == COLOUR_QUIT) break;
    }
    EraseInstructionArea();
}
