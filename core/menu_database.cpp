// The menu database in memory: the 340 string buffers, the settings derived
// from them, the display flags and the selection state.
#include "core/menu_database.h"

#include "platform/pc.h"

// Gives each text slot its own fixed-size heap buffer and turns the option texts into the numbers
// used elsewhere. AllocateDatabase has to run before ApplySettings, which reads through the
// option_strings pointers. The derived values are copies, so a changed option text needs another
// ApplySettings call.
char *menu_names[GROUP_COUNT];
char *command_aliases[ITEM_COUNT];
char *command_strings[ITEM_COUNT];
char *option_strings[OPTION_COUNT];

ColourSettings colour;
int16_t title_month;
int16_t title_day;

int16_t colour_display;
int16_t cga_adapter;
int16_t snow_wait;

int16_t current_group;
int16_t group_base;
int16_t current_item;
int16_t previous_item;
int16_t selected_index;

int16_t data_dirty;

static_assert(sizeof(ColourSettings) == COLOUR_COUNT,
              "the colour settings are read as one run of bytes");

namespace {

// The colour every setting takes on a monochrome display, in slot order.
const uint8_t MONOCHROME_COLOURS[COLOUR_COUNT] = {0, 7, 15, 7, 0, 15, 7,
                                                  0, 0, 15, 0, 0, 15};

// The small letter of each byte, for LowerCaseLetter. The page's other
// accented letters are small ones only, and its Greek letters are symbols
// more than text: they stay as they are.
struct LowerCaseTable {
    uint8_t to[256];
    constexpr LowerCaseTable() : to() {
        for (int c = 0; c < 256; c++)
            to[c] = uint8_t(c);
        for (int c = 'A'; c <= 'Z'; c++)
            to[c] = uint8_t(c - 'A' + 'a');
        constexpr uint8_t PAIRS[][2] = {
            {0x80, 0x87}, {0x9A, 0x81}, {0x90, 0x82}, {0x8E, 0x84},
            {0x8F, 0x86}, {0x92, 0x91}, {0x99, 0x94}, {0xA5, 0xA4}};
        for (const auto &pair : PAIRS)
            to[pair[0]] = pair[1];
    }
};
constexpr LowerCaseTable LOWER_CASE;

void AllocateTable(char **table, int count, int bytes) {
    for (int i = 0; i < count; i++) {
        table[i] = static_cast<char *>(DosAllocate(size_t(bytes)));
        if (!table[i]) OutOfMemory();
        // An empty string makes the slot readable as text before anything is loaded into it.
        table[i][0] = '\0';
    }
}

} // namespace

void AllocateDatabase() {
    AllocateTable(menu_names, GROUP_COUNT, MENU_NAME_BYTES);
    AllocateTable(command_aliases, ITEM_COUNT, COMMAND_ALIAS_BYTES);
    AllocateTable(command_strings, ITEM_COUNT, COMMAND_STRING_BYTES);
    AllocateTable(option_strings, OPTION_COUNT, OPTION_BYTES);
}

int SettingValue(const char *text) {
    const char *p = text;
    while (*p == ' ' || *p == '\t')
        p++;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // A digit is taken only while value is below 100000000, so the result stays within 999999999;
    // "1234567890" gives 123456789.
    int value = 0;
    // Digits beyond what fits are ignored rather than overflowing.
    for (; *p >= '0' && *p <= '9'; p++)
        if (value < 100000000) value = value * 10 + (*p - '0');
    return negative ? -value : value;
}

uint8_t LowerCaseLetter(uint8_t character) {
    return LOWER_CASE.to[character];
}

void ApplySettings() {
    char speed = option_strings[SLOT_SCREEN_SPEED][0];
    // With neither a fast setting nor a CGA, snow_wait keeps the value it had.
    if (speed == 'f' || speed == 'F')
        snow_wait = 0;
    else if (cga_adapter == 1)
        snow_wait = 1;

    uint8_t *colours = reinterpret_cast<uint8_t *>(&colour);
    for (int k = 0; k < COLOUR_COUNT; k++)
        colours[k] =
            uint8_t(SettingValue(option_strings[SLOT_FIRST_COLOUR + k]));

    title_month = int16_t(SettingValue(option_strings[SLOT_TITLE_MONTH]));
    title_day = int16_t(SettingValue(option_strings[SLOT_TITLE_DAY]));

    // Has to come after the slots are read, because it overrides their colours and snow_wait; the
    // option texts keep the user's choices.
    if (colour_display == 0) {
        for (int k = 0; k < COLOUR_COUNT; k++)
            colours[k] = MONOCHROME_COLOURS[k];
        snow_wait = 0;
    }
}

// Can run with the tables half filled, so it exits without calling WriteDataFile.
void OutOfMemory() {
    ClearText(0);
    DosStandardOutput("Insufficient memory.\n");
    DosExit(1);
}
