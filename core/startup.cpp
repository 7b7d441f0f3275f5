// Start-up, the title screen, the launch loop and the hand-off: the program
// never runs a command itself, it writes c:\tarvik\z.bat for the launcher
// and ends with exit code 0.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "core/menu_database.h"
#include "mainmenu/mainmenu.h"
#include "platform/pc.h"
#include "screen/screen.h"

namespace {

const char BATCH_FILE[] = "c:\\tarvik\\z.bat";
const char VERSION_LINE[] = "Tarvik Version " TARVIK_RELEASE;
const char NOTICE_LINE[] = "A hundred commands, a key or a click away.";

// Writes text centred on row in black on light grey.
void WriteCentred(const char *text, uint8_t row) {
    uint16_t length = uint16_t(strlen(text));
    WriteText(text, row, uint8_t((80 - length) / 2), 0x70, length);
}

void TitleScreen() {
    ClearScreen();
    static const char *const LINES[] = {" ", ""};
    MessageBox(9, 10, 15, 59, 0, 7, LINES);
    WriteCentred(VERSION_LINE, 10);
    WriteCentred(NOTICE_LINE, 11);
    MarkHighlight(10, uint8_t((80 - strlen(VERSION_LINE)) / 2));
    // Four changes of the seconds value: three to four seconds on screen.
    for (int i = 0; i < 4; i++) {
        int16_t second = ReadTime();
        while (ReadTime() == second) {
        }
    }
    snprintf(option_strings[SLOT_TITLE_MONTH], OPTION_BYTES, "%d",
             current_month);
    snprintf(option_strings[SLOT_TITLE_DAY], OPTION_BYTES, "%d", current_day);
    data_dirty = 1;
}

[[noreturn]] void BatchFileError() {
    int error = errno ? errno : EIO; // as the failed write left it
    // The edits of this run are not lost with the launch: they are saved
    // first, and the messages say so.
    int saved = SaveBeforeError();
    colour.general_background = 0;
    ClearScreen();
    WriteText("Error encountered in processing temporary batch file.", 1, 1,
              0x07, 70);
    WriteText(" ", 2, 1, 0x07, 1);
    // The screen goes with the terminal's alternate screen: the error output
    // says it again once the terminal is back, with which file and what to
    // do.
    DosErrorOutput("Error encountered in processing temporary batch file.\n");
    static char where[DOS_PATH_BYTES], problem[DOS_MESSAGE_BYTES],
        line[DOS_MESSAGE_BYTES + 256];
    if (DosWriteProblem(BATCH_FILE, problem, sizeof problem) != 0) {
        snprintf(line, sizeof line, "tarvik: %s\n", problem);
        DosErrorOutput(line);
    } else if (DosTrueName(BATCH_FILE, where, sizeof where) == 0) {
        const char *advice = DosErrorAdvice(error);
        snprintf(line, sizeof line, "tarvik: could not write %s: %s%s%s.\n",
                 where, strerror(error), *advice ? "; " : "", advice);
        DosErrorOutput(line);
    }
    if (saved == 1)
        DosErrorOutput("tarvik: the item was not started, but the changes "
                       "made in this run were saved in tvdata.dat.\n");
    DosExit(1);
}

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

// Asks for the password of a protected item; answers 1 when it may launch.
int ItemPasswordAccepted() {
    if (option_strings[selected_index][0] == '\0') return 1;
    SaveScreen(0);
    static const char *const LINES[] = {" ", "  Item is Password-Protected.",
                                        "  Enter Password to Proceed.", ""};
    MessageBox(2, 1, 7, 41, message_foreground, colour_display ? 3 : 7, LINES);
    DrawPasswordBox();
    int16_t result = PasswordPrompt(1, selected_index);
    ClosePasswordBox();
    return result == 0;
}

// Says, over the main screen, that the data file was not read whole, that
// it is kept as tvdata.bad and how to go on, and waits for a key or a
// click: the menus on show may be out of place, so nothing may be started
// before the user has read it.
void DamagedDataFileWindow() {
    constexpr int WIDTH = 64; // inner cells
    constexpr int LINE_BYTES = WIDTH + 1;
    char found[LINE_BYTES - 4], meaning[LINE_BYTES - 4];
    const char *advice[3];
    if (DataFileDamage(found, meaning, sizeof found, advice) == 0) return;
    int16_t kept = KeepDamagedDataFile();
    char folder[400];
    if (DosTrueName("c:\\tarvik", folder, sizeof folder) != 0)
        snprintf(folder, sizeof folder, "c:\\tarvik");

    char text[14][LINE_BYTES];
    const char *lines[15];
    int count = 0;
    // Adds a line of up to three pieces, cut to the window's width.
    auto add = [&](const char *first, const char *second = "",
                   const char *third = "") {
        snprintf(text[count], LINE_BYTES, "%s%s%s", first, second, third);
        lines[count] = text[count];
        count++;
    };
    add(" ");
    add("  The data file tvdata.dat was not read whole:");
    add("  ", found, ".");
    add("  ", meaning);
    add(kept ? "  It is kept, as it was read, in tvdata.bad, in the folder"
             : "  It could not be kept as tvdata.bad in the folder");
    // A folder too long for the window shows its end, the part that says
    // most.
    size_t room = WIDTH - 4, length = strlen(folder);
    if (length > room)
        add("    ...", folder + length - (room - 3));
    else
        add("    ", folder);
    for (int i = 0; advice[i]; i++)
        add("  ", advice[i]);
    // Menus out of place can hold another setting in the edit password's
    // slot, and then F2 and F3 ask for a password nobody knows: the way
    // back needs neither. The menu on show keeps what it read until it
    // starts again, after a launch or when tv is next run.
    if (!DataFileLacksOnlyEndByte()) {
        add("  Do it in a shell: another terminal, or an item that starts");
        add("  one. The menu reads tvdata.dat again when it next starts.");
    }
    add(" ");
    add("  Press any key to go on.");
    lines[count] = "";

    SaveScreen(0);
    MessageBox(6, 8, uint8_t(6 + count), WIDTH, message_foreground, 7, lines);
    FlushKeys();
    WaitKeyOrClick();
    window_style.shadow_on = 0;
    RestoreScreen(0);
    window_style.shadow_on = 1;
}

} // namespace

namespace {

// F3 on a terminal too small for the screen leaves unasked only while no
// edit password guards the way out.
int MayLeaveUnasked() {
    return option_strings[SLOT_EDIT_PASSWORD][0] == '\0' ? 1 : 0;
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
            // Only a quote that closes holds a comma: in a string stored
            // before quotes counted, a lone apostrophe must not join the
            // lines after it into one.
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

void TarvikMain() {
    FillBlankRun();
    InitVideo();
    ClearScreen();
    AllocateDatabase();
    ReadDataFile();
    TakeBuiltInSettings();
    ApplySettings();
    // From here on a stop request from outside leaves as F3 does, so edits
    // already made reach the data file.
    SetStopHandler(LeaveToDos);
    SetLeaveCheck(MayLeaveUnasked);
    last_second = ReadTime();
    ReadDate();
    if (current_month != title_month || current_day != title_day) TitleScreen();
    DrawMainScreen();
    DamagedDataFileWindow();
    for (;;) {
        MainMenuLoop();
        if (!ItemPasswordAccepted()) continue;
        if (WriteHandOffBatch() != 0) BatchFileError();
        DosExit(0);
    }
}
