// What the scenarios of the main screen and of setup share: the fixture's
// colours, a start-up as the program does it up to the main screen (with
// the items, the calendar colour and a prepare step as options), script
// pieces joined, and page 0 read back cell by cell.
#pragma once

#include <stdio.h>
#include <string.h>

#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include "core/menu_database.h"
#include "mainmenu/mainmenu.h"
#include "platform/pc.h"
#include "platform/scripted/scripted_frontend.h"
#include "screen/screen.h"

namespace scenario_test {

// Colours of the fixture (slots 111-123): General Background 1, Title 14,
// ..., Menu Background 7, Menu Foreground 0.
inline const char *const COLOURS[COLOUR_COUNT] = {
    "1", "14", "15", "3", "0", "12", "7", "0", "4", "15", "1", "2", "14"};

// Items by index and their aliases.
using Aliases = std::vector<std::pair<int, const char *>>;

// What a start-up changes in the fixture's database.
struct StartUpOptions {
    Aliases aliases;                           // the non-empty items
    const char *calendar_foreground = nullptr; // slot 115, when given
    std::function<void()> prepare;             // last, before the settings
};

// Run in the child: start-up as the program does it, over a database of
// "Menu A" to "Menu J", no items but the options' aliases, no passwords and
// the fixture's colours; then the settings are applied and the main screen
// is drawn.
inline void StartUp(const StartUpOptions &options = {}) {
    FillBlankRun();
    InitVideo();
    AllocateDatabase();
    for (int g = 0; g < GROUP_COUNT; g++)
        snprintf(menu_names[g], MENU_NAME_BYTES, "Menu %c", 'A' + g);
    for (int i = 0; i < ITEM_COUNT; i++) {
        memset(command_aliases[i], 0, COMMAND_ALIAS_BYTES);
        memset(command_strings[i], 0, COMMAND_STRING_BYTES);
    }
    for (int s = 0; s < OPTION_COUNT; s++)
        memset(option_strings[s], 0, OPTION_BYTES);
    for (int k = 0; k < COLOUR_COUNT; k++)
        strcpy(option_strings[SLOT_FIRST_COLOUR + k], COLOURS[k]);
    if (options.calendar_foreground)
        strcpy(option_strings[SLOT_FIRST_COLOUR + 4],
               options.calendar_foreground);
    for (const auto &[index, alias] : options.aliases)
        strcpy(command_aliases[index], alias);
    if (options.prepare) options.prepare();
    ApplySettings();
    last_second = ReadTime();
    ReadDate();
    DrawMainScreen();
}

using Script = std::vector<ScriptStep>;

// Joins pieces of script: single steps in braces, Type(...) and Click(...).
inline Script Steps(std::initializer_list<Script> parts) {
    Script all;
    for (const Script &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Which cells Page0 leaves out.
enum class Page0Cells {
    ALL,
    BUT_CLOCK, // row 1, columns 67-74: the clock moves on by itself
};

// Page 0, character and attribute of every cell that cells keeps.
inline std::vector<uint8_t> Page0(const ScenarioResult &r,
                                  Page0Cells cells = Page0Cells::ALL) {
    std::vector<uint8_t> bytes;
    for (int row = 1; row <= 25; row++)
        for (int column = 1; column <= 80; column++) {
            if (cells == Page0Cells::BUT_CLOCK && row == 1 && column >= 67 &&
                column <= 74)
                continue;
            bytes.push_back(r.Char(row, column));
            bytes.push_back(r.Attr(row, column));
        }
    return bytes;
}

} // namespace scenario_test
