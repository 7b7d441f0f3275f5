// The data file of the menus that ship with Tarvik, for the tests that
// compare what was installed with it.
#pragma once

#include <string>

#include "launcher/launcher.h"

// 340 lines and the byte 255, built from the shipped menus; "" with a
// reason in why when a shipped entry does not fit its field.
inline std::string DefaultDataFile(std::string *why) {
    MenuFields fields;
    if (!MenusFromText(DefaultMenusText(), "default menus", &fields, why))
        return "";
    return DataFileBytes(fields);
}
