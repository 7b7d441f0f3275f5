// Shared pieces of the setup scenarios: the keys as a terminal sends them,
// the start-up of main_screen_fixture.h run with a prepare step, and a
// snapshot of the database and the setup state that the scenario's child
// hands back to the parent.
#pragma once

#include <string.h>
#include <sys/mman.h>

#include <functional>
#include <initializer_list>
#include <new>
#include <string>
#include <vector>

#include "core/menu_database.h"
#include "mainmenu/mainmenu.h"
#include "platform/pc.h"
#include "platform/scripted/scripted_frontend.h"
#include "screen/screen.h"
#include "setup/setup.h"
#include "tests/scenario/main_screen_fixture.h"

namespace setup_test {

using scenario_test::COLOURS;
using scenario_test::Page0;
using scenario_test::Script;
using scenario_test::StartUp;
using scenario_test::Steps;

const ScriptStep ENTER = Bytes("\r");
const ScriptStep ESC = Bytes("\x1b");
const ScriptStep TAB = Bytes("\t");
const ScriptStep BACKSPACE = Bytes("\x7f");
const ScriptStep CTRL_D = Bytes("\x04");
const ScriptStep UP = Bytes("\x1b[A");
const ScriptStep DOWN = Bytes("\x1b[B");
const ScriptStep RIGHT = Bytes("\x1b[C");
const ScriptStep LEFT = Bytes("\x1b[D");
const ScriptStep HOME = Bytes("\x1b[H");
const ScriptStep END = Bytes("\x1b[F");
const ScriptStep INS = Bytes("\x1b[2~");
const ScriptStep DEL = Bytes("\x1b[3~");
const ScriptStep PGUP = Bytes("\x1b[5~");
const ScriptStep PGDN = Bytes("\x1b[6~");
const ScriptStep F1 = Bytes("\x1bOP");
const ScriptStep F2 = Bytes("\x1bOQ");
const ScriptStep F3 = Bytes("\x1bOR");
const ScriptStep F5 = Bytes("\x1b[15~");

// Attributes of the pop-up menus (WindowStyle at load).
constexpr uint8_t POPUP_PLAIN = 0x70;
constexpr uint8_t POPUP_HIGHLIGHT = 0x0F;

// Stores a password in the child, or ends the scenario with code 99.
inline void Protect(int slot, const char *password) {
    if (StorePassword(slot, password) != 0) DosExit(99);
}

// The database and setup state as the child left them.
struct Snapshot {
    int taken = 0; // 1 once the child took it
    char menu_names[GROUP_COUNT][MENU_NAME_BYTES];
    char aliases[ITEM_COUNT][COMMAND_ALIAS_BYTES];
    char commands[ITEM_COUNT][COMMAND_STRING_BYTES];
    char options[OPTION_COUNT][OPTION_BYTES];
    char options_before[OPTION_COUNT][OPTION_BYTES]; // after prepare
    int16_t data_dirty, current_group, group_base, current_item;
    int16_t selected_index, setup_selection, colour_selection, insert_mode;
    int16_t snow_wait, shadow_on;
    ColourSettings colour;
    int result; // what the body answered, where it answers something
};

// The snapshot's shared page, made in the parent before the first fork.
inline Snapshot *Shared() {
    static Snapshot *shared = [] {
        void *map = mmap(nullptr, sizeof(Snapshot), PROT_READ | PROT_WRITE,
                         MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        return map == MAP_FAILED ? nullptr : new (map) Snapshot;
    }();
    return shared;
}

// Child: keeps the option slots as prepare left them.
inline void KeepOptionsBefore() {
    for (int s = 0; s < OPTION_COUNT; s++)
        memcpy(Shared()->options_before[s], option_strings[s], OPTION_BYTES);
}

// Child: copies the whole state into the shared snapshot.
inline void TakeSnapshot(int result = 0) {
    Snapshot *s = Shared();
    for (int g = 0; g < GROUP_COUNT; g++)
        memcpy(s->menu_names[g], menu_names[g], MENU_NAME_BYTES);
    for (int i = 0; i < ITEM_COUNT; i++) {
        memcpy(s->aliases[i], command_aliases[i], COMMAND_ALIAS_BYTES);
        memcpy(s->commands[i], command_strings[i], COMMAND_STRING_BYTES);
    }
    for (int o = 0; o < OPTION_COUNT; o++)
        memcpy(s->options[o], option_strings[o], OPTION_BYTES);
    s->data_dirty = data_dirty;
    s->current_group = current_group;
    s->group_base = group_base;
    s->current_item = current_item;
    s->selected_index = selected_index;
    s->setup_selection = setup_selection;
    s->colour_selection = colour_selection;
    s->insert_mode = insert_mode;
    s->snow_wait = snow_wait;
    s->shadow_on = window_style.shadow_on;
    s->colour = colour;
    s->result = result;
    s->taken = 1;
}

struct Outcome {
    ScenarioResult run;
    Snapshot state; // state.taken is 0 when the body never finished
};

// Runs body after a StartUp that prepare changes, on the scripted front
// end; body answers the snapshot's result. A body that finishes takes the
// snapshot.
inline Outcome RunBody(const std::function<void()> &prepare, Script script,
                       const std::function<int()> &body,
                       ScenarioOptions options = {}) {
    Snapshot *shared = Shared();
    *shared = Snapshot{};
    Outcome outcome;
    outcome.run = RunScenario(options, std::move(script), [&] {
        StartUp({.prepare = [&] {
            if (prepare) prepare();
            KeepOptionsBefore();
        }});
        int result = body();
        TakeSnapshot(result);
    });
    outcome.state = *shared;
    return outcome;
}

// The setup menu as F2 opens it.
inline Outcome RunSetup(const std::function<void()> &prepare, Script script,
                        ScenarioOptions options = {}) {
    return RunBody(
        prepare, std::move(script),
        [] {
            SetupMenu();
            return 0;
        },
        options);
}

// Parent: whether entry is the password stored in a snapshot's slot text.
inline bool Matches(const char *stored, const char *entry) {
    static char slot[OPTION_BYTES];
    size_t length = strnlen(stored, OPTION_CHARS);
    memcpy(slot, stored, length);
    slot[length] = '\0';
    char *kept = option_strings[0];
    option_strings[0] = slot;
    bool matches = PasswordMatches(0, entry) == 1;
    option_strings[0] = kept;
    return matches;
}

// The text of cells [column, column + length) of a row, 1-based.
inline std::string Text(const ScenarioResult &r, int row, int column,
                        int length) {
    return r.RowText(row).substr(size_t(column - 1), size_t(length));
}

// A help file of eleven pages "Help page 0" to "Help page 10", each ended
// by the page marker and one dropped byte, scrambled.
inline std::string HelpFileBytes() {
    std::string plain;
    for (int page = 0; page < 11; page++)
        plain += "Help page " + std::to_string(page) + "\xd9\n";
    for (char &c : plain)
        c = char(uint8_t(c) ^ password_scramble);
    return plain;
}

} // namespace setup_test
