// The hand-off to the launcher: the program never runs a command itself, it
// writes c:\tarvik\z.bat for the launcher and ends with exit code 0; and
// the way out that F3 takes, with exit code 1.
#include <stdio.h>
#include <string.h>

#include "core/menu_database.h"
#include "platform/pc.h"

namespace {

// The line for a user who started the program without the launcher.
void NameTheLauncher() {
    char where[4096], line[4300];
    if (DosTrueName(BATCH_FILE, where, sizeof where) != 0)
        snprintf(where, sizeof where, "%s", BATCH_FILE);
    snprintf(line, sizeof line,
             "tarvik: wrote the item's commands to %s. Start Tarvik with tv; "
             "it runs the commands the menu chose.\n",
             where);
    DosErrorOutput(line);
}

} // namespace

void LeaveToDos() {
    WriteDataFile();
    // Past the save, whose failure is an error of its own.
    SetLeftReport();
    DosExit(1);
}

namespace {

// Where the quote that opens at text[0] closes, or nullptr when it does not.
// Inside double quotes a backslash keeps the next character from closing.
char *ClosingQuote(char *text) {
    char quote = text[0];
    for (char *p = text + 1; *p; p++) {
        if (quote == '"' && *p == '\\' && p[1]) {
            p++;
            continue;
        }
        if (*p == quote) return p;
    }
    return nullptr;
}

} // namespace

void BreakCommandLines(char *command) {
    for (char *p = command; *p; p++) {
        if (*p == '\\' && (p[1] == '\'' || p[1] == '"' || p[1] == '\\')) {
            p++; // an escaped quote opens nothing
        } else if (*p == '\'' || *p == '"') {
            // Only a quote that closes holds a comma: a lone apostrophe
            // ("don't") must not join the lines after it into one.
            if (char *close = ClosingQuote(p)) p = close;
        } else if (*p == ',') {
            *p = '\n';
        }
    }
}

int WriteHandOffBatch() {
    char work[COMMAND_STRING_BYTES];
    strncpy(work, command_strings[selected_index], sizeof work - 1);
    work[sizeof work - 1] = '\0';
    BreakCommandLines(work);
    // z.bat lives for one launch: written whole, but not synced to the disk.
    DosFile *file = DosOpen(BATCH_FILE, "wn");
    if (!file) return -1;
    char batch[COMMAND_STRING_BYTES + 32];
    snprintf(batch, sizeof batch, "cls\n%s\nc:\ncd\\tarvik\ntv\n", work);
    bool written = DosWriteText(file, batch) >= 0;
    // A batch file that is not whole is never left for the launcher to run.
    if (DosClose(file) != 0 || !written) return -1;
    WriteDataFile();
    // The launcher runs what this menu wrote, even when another menu on the
    // same drive writes z.bat again before it has read it. Started without
    // it, the program says, once the terminal is back, where the commands
    // are and what runs them: the menu would otherwise just vanish.
    if (SetLaunchReport(batch) == 0) NameTheLauncher();
    return 0;
}
