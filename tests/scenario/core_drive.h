// The core scenarios' drive C (TempDrive, temp_drive.h), the data-file
// layout as bytes, and the child-side helpers that fill the 340 fields and
// hand them back to the parent.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core/menu_database.h"
#include "platform/machine.h"
#include "platform/scripted/scripted_frontend.h"
#include "tests/scenario/temp_drive.h"
#include "tests/test_support.h"

namespace core_test {

using scenario_test::DriveLayout;
using scenario_test::TempDrive;
using tarvik::test::Slurp;

namespace fs = std::filesystem;

constexpr int FIELD_COUNT = GROUP_COUNT + 2 * ITEM_COUNT + OPTION_COUNT;

// File line index (0-339) of each field.
constexpr int MenuLine(int group) {
    return group;
}
constexpr int AliasLine(int item) {
    return GROUP_COUNT + item;
}
constexpr int CommandLine(int item) {
    return GROUP_COUNT + ITEM_COUNT + item;
}
constexpr int OptionLine(int slot) {
    return GROUP_COUNT + 2 * ITEM_COUNT + slot;
}

inline int Capacity(int line) {
    if (line < AliasLine(0)) return MENU_NAME_CHARS;
    if (line < CommandLine(0)) return COMMAND_ALIAS_CHARS;
    if (line < OptionLine(0)) return COMMAND_STRING_CHARS;
    return OPTION_CHARS;
}

using Fields = std::vector<std::string>;

inline Fields BlankFields() {
    return Fields(FIELD_COUNT);
}

// The data file for fields: each text with CR LF, then the byte 255.
inline std::string DataFileBytes(const Fields &fields) {
    std::string bytes;
    for (const std::string &f : fields)
        bytes += f + "\r\n";
    return bytes + '\xff';
}

inline const char DATA_FILE_MESSAGE[] =
    "Unable to open to the file tvdata.dat.\n"
    "Copy tvdata.bak to tvdata.dat or use tvinstall again.\n";

// Injected file faults: the disk fills after that many writes succeed, or a
// written file cannot be put in its place.
inline FaultPlan DiskFullAfter(int writes) {
    FaultPlan faults;
    faults.fail_writes_after = writes;
    return faults;
}
inline FaultPlan RenameFails() {
    FaultPlan faults;
    faults.fail_rename = true;
    return faults;
}

// ---------------------------------------------------------------------------
// Run in the scenario's child
// ---------------------------------------------------------------------------

inline char *FieldBuffer(int line) {
    if (line < AliasLine(0)) return menu_names[line];
    if (line < CommandLine(0)) return command_aliases[line - AliasLine(0)];
    if (line < OptionLine(0)) return command_strings[line - CommandLine(0)];
    return option_strings[line - OptionLine(0)];
}

// Fills every buffer with text the reader must replace, so that a field it
// leaves alone shows up.
inline void FillWithJunk() {
    for (int line = 0; line < FIELD_COUNT; line++) {
        char *field = FieldBuffer(line);
        memset(field, 'J', size_t(Capacity(line)));
        field[Capacity(line)] = '\0';
    }
}

inline void SetFields(const Fields &fields) {
    for (int line = 0; line < FIELD_COUNT; line++)
        strcpy(FieldBuffer(line), fields[size_t(line)].c_str());
}

// Writes the 340 fields to a host file, each ended by a NUL byte.
inline void DumpFields(const fs::path &path) {
    FILE *out = fopen(path.c_str(), "wb");
    for (int line = 0; line < FIELD_COUNT; line++)
        fwrite(FieldBuffer(line), 1, strlen(FieldBuffer(line)) + 1, out);
    fclose(out);
}

// In the parent: the fields a child dumped.
inline Fields ReadDump(const fs::path &path) {
    std::string bytes = Slurp(path);
    Fields fields;
    size_t start = 0;
    for (size_t i = 0; i < bytes.size(); i++)
        if (bytes[i] == '\0') {
            fields.push_back(bytes.substr(start, i - start));
            start = i + 1;
        }
    return fields;
}

} // namespace core_test
