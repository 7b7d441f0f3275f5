// The data file c:\tarvik\tvdata.dat: 340 text lines, one per field of the
// menu database, then the byte 255. Read once at start-up, written on the
// way out when something changed, after a copy of the old file to
// tvdata.bak.
#include <stdio.h>
#include <string.h>

#include "core/menu_database.h"
#include "platform/pc.h"

namespace {

const char DATA_FILE[] = "c:\\tarvik\\tvdata.dat";
const char BACKUP_FILE[] = "c:\\tarvik\\tvdata.bak";
constexpr int FIELD_COUNT = GROUP_COUNT + 2 * ITEM_COUNT + OPTION_COUNT;

// The field of file line index (0-339) and its capacity in characters.
char *Field(int index, int *capacity) {
    if (index < GROUP_COUNT) {
        *capacity = MENU_NAME_CHARS;
        return menu_names[index];
    }
    index -= GROUP_COUNT;
    if (index < ITEM_COUNT) {
        *capacity = COMMAND_ALIAS_CHARS;
        return command_aliases[index];
    }
    index -= ITEM_COUNT;
    if (index < ITEM_COUNT) {
        *capacity = COMMAND_STRING_CHARS;
        return command_strings[index];
    }
    *capacity = OPTION_CHARS;
    return option_strings[index - ITEM_COUNT];
}

[[noreturn]] void DataFileError() {
    ClearText(0);
    DosStandardOutput("Unable to open to the file tvdata.dat.\n"
                      "Copy tvdata.bak to tvdata.dat or use tvinstall again.");
    // Once the terminal is the user's again: where the file lives.
    char where[400], line[480];
    if (DosTrueName(DATA_FILE, where, sizeof where) == 0) {
        snprintf(line, sizeof line, "\ntarvik: the data file is %s\n", where);
        DosErrorOutput(line);
    }
    DosExit(1);
}

// Reads the next line into field, cut to capacity; the rest of a longer line
// is skipped. At the end of the file the field is left empty. A NUL byte
// ends the field's text there, and never lets text of one line reach
// another field.
void ReadField(DosFile *file, char *field, int capacity) {
    int length = 0;
    char c;
    while (DosRead(file, &c, 1) == 1 && c != '\n')
        if (length < capacity) field[length++] = c;
    field[length] = '\0';
}

} // namespace

void ReadDataFile() {
    DosFile *file = DosOpen(DATA_FILE, "r");
    if (!file) DataFileError();
    for (int i = 0; i < FIELD_COUNT; i++) {
        int capacity;
        char *field = Field(i, &capacity);
        ReadField(file, field, capacity);
    }
    DosClose(file);
}

void WriteDataFile() {
    if (data_dirty == 1) {
        // The result is not examined: with no old file there is nothing to
        // keep, and the new file is written either way.
        DosCopyFile(DATA_FILE, BACKUP_FILE);
        DosFile *file = DosOpen(DATA_FILE, "w");
        if (!file) DataFileError();
        bool ok = true;
        for (int i = 0; i < FIELD_COUNT && ok; i++) {
            int capacity;
            char *field = Field(i, &capacity);
            // Each buffer has room for the line end after its text.
            size_t length = strlen(field);
            field[length] = '\n';
            ok = DosWrite(file, field, int(length + 1)) >= 0;
            field[length] = '\0';
        }
        const char end = char(0xFF);
        ok = ok && DosWrite(file, &end, 1) == 1;
        if (DosClose(file) != 0 || !ok) DataFileError();
    }
    SetTextWindow(1, 1, 25, 80);
    SetTextPosition(25, 70);
    BiosSetCursorShape(0x0607);
    RestoreStartupVideoMode();
}
