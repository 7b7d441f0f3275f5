// The data file c:\tarvik\tvdata.dat: 340 text lines, one per field of the
// menu database, then the byte 255. Read once at start-up. On the way out,
// when something changed, this run's changes are merged into the file as it
// is by then, under the folder's lock, so that two menus open on one drive
// keep each other's changes; the old file is kept as tvdata.bak first.
#include <stdio.h>
#include <string.h>

#include "core/menu_database.h"
#include "platform/pc.h"

int16_t data_file_lines;
int16_t data_file_whole;

namespace {

constexpr int FIELD_BYTES = COMMAND_STRING_BYTES; // the longest field's buffer
constexpr int STALE_AGE_SECONDS = 60; // an unlocked temporary older than
                                      // this belongs to no write in progress
// The other files the programs write, whose temporaries are removed only
// when old enough: their writers take no lock.
const char *const UNLOCKED_FILES[] = {BATCH_FILE, HELP_FILE, TAPE_FILE};

// How a read of the file ended.
enum : int16_t {
    END_MARK,    // 340 lines, then the end byte: the file is whole
    END_SHORT,   // the file ended before line 340
    END_MISSING, // 340 lines and nothing after them
    END_EXTRA,   // something other than the end byte after line 340
    END_UNREAD,  // there was no file, or it could not be read
};

struct FileCheck {
    int16_t lines; // lines read, 0-340
    int16_t end;   // END_*
};

// What a line read found.
enum { LINE_TEXT, LINE_END_MARK, LINE_NONE };

char fields_read[DATA_FIELD_COUNT]
                [FIELD_BYTES]; // the fields as last read or saved
int16_t fields_read_valid;     // 1 once fields_read holds them
char fields_now[DATA_FIELD_COUNT][FIELD_BYTES]; // the file as a save finds it
FileCheck check_read = {0, END_UNREAD};         // the read at start-up
// Why the data file could not be read or saved, or "": a problem the file
// layer words (DOS_MESSAGE_BYTES at most) with a few words around it.
constexpr int FAILURE_BYTES = DOS_MESSAGE_BYTES + 1024;
char failure[FAILURE_BYTES];
int16_t kept_at_start; // 1 once a file not read whole is copied to tvdata.bad
// The speed and colour slots (110-123) as TakeBuiltInSettings left them at
// start: what the user saw, where the file lacked them.
char settings_at_start[1 + COLOUR_COUNT][OPTION_BYTES];
int16_t settings_at_start_valid; // 1 from TakeBuiltInSettings to a save

[[noreturn]] void DataFileError() {
    ClearText(0);
    DosStandardOutput(
        "Unable to open to the file tvdata.dat.\n"
        "Copy tvdata.bak to tvdata.dat or use tvinstall again.\n");
    // Once the terminal is the user's again: where the file lives, and what
    // really went wrong, with the command that puts it right; the advice on
    // the screen fits only a file that was damaged.
    static char where[DOS_PATH_BYTES], line[FAILURE_BYTES + 16];
    if (DosTrueName(DATA_FILE, where, sizeof where) == 0) {
        snprintf(line, sizeof line, "tarvik: the data file is %s\n", where);
        DosErrorOutput(line);
    }
    if (failure[0]) {
        snprintf(line, sizeof line, "tarvik: %s\n", failure);
        DosErrorOutput(line);
    }
    DosExit(1);
}

// Fills failure with why the data file could not be read: error is the one
// the open, or the read, left.
void NoteReadFailure(int error) {
    static char where[DOS_PATH_BYTES], problem[DOS_MESSAGE_BYTES];
    if (DosTrueName(DATA_FILE, where, sizeof where) != 0) return;
    const int kind = DosErrorClass(error);
    if (kind == DOS_ERROR_ACCESS && *DosReadRefusal())
        snprintf(failure, sizeof failure, "%s", DosReadRefusal());
    else if (kind == DOS_ERROR_NOT_FOUND)
        snprintf(failure, sizeof failure,
                 "%s does not exist; install the menus with: tvinstall", where);
    else if ((kind == DOS_ERROR_FOLDER || kind == DOS_ERROR_NOT_A_FILE) &&
             DosWriteProblem(DATA_FILE, problem, sizeof problem) != 0)
        // Something other than a file: once it is moved aside, the menus
        // are installed again, or those of a whole backup copied back.
        snprintf(failure, sizeof failure, "%s, then %s", problem,
                 DataFileIsWhole(BACKUP_FILE)
                     ? "copy tvdata.bak to tvdata.dat for the menus it holds, "
                       "or install the default menus with: tvinstall"
                     : "install the menus with: tvinstall");
    else if (DosWriteProblem(DATA_FILE, problem, sizeof problem) != 0 &&
             kind != DOS_ERROR_ACCESS)
        snprintf(failure, sizeof failure, "%s", problem);
    else if (kind == DOS_ERROR_ACCESS)
        snprintf(failure, sizeof failure,
                 "%s may not be read; make it readable with: chmod u+r %s",
                 where, where);
    else
        snprintf(failure, sizeof failure, "%s cannot be read: %s", where,
                 DosErrorText(error));
}

// Fills failure with why this run's changes could not be saved: what stands
// in the way of a write of the data file, or else error met on the way,
// with what to do about it. Nothing was changed.
void NoteWriteFailure(int error) {
    static char where[DOS_PATH_BYTES], problem[DOS_MESSAGE_BYTES];
    if (DosTrueName(DATA_FILE, where, sizeof where) != 0) return;
    if (DosWriteProblem(DATA_FILE, problem, sizeof problem) != 0)
        snprintf(failure, sizeof failure,
                 "this run's changes were not saved: %s", problem);
    else
        snprintf(failure, sizeof failure,
                 "this run's changes were not saved: %s could not be "
                 "written: %s. tvdata.dat and tvdata.bak were left as they "
                 "were.",
                 where, DosErrorText(error));
}

// Fills failure with why this run's changes could not be saved when the
// data file as it is now could not be read (error).
void NoteUnreadBeforeSave(int error) {
    static char where[DOS_PATH_BYTES];
    if (DosTrueName(DATA_FILE, where, sizeof where) != 0) return;
    if (DosErrorClass(error) == DOS_ERROR_ACCESS && *DosReadRefusal()) {
        snprintf(failure, sizeof failure,
                 "this run's changes were not saved: %s (tvdata.dat and "
                 "tvdata.bak were left as they were)",
                 DosReadRefusal());
        return;
    }
    snprintf(failure, sizeof failure,
             "this run's changes were not saved: %s could not be read to "
             "take in what other menus saved meanwhile: %s. tvdata.dat and "
             "tvdata.bak were left as they were.",
             where, DosErrorText(error));
}

// Fills failure with why this run's changes could not be saved when the
// copy of the old file (to copy_path) could not be made whole.
void NoteCopyFailure(const char *copy_path, int error) {
    static char where[DOS_PATH_BYTES], copy[DOS_PATH_BYTES];
    if (DosTrueName(DATA_FILE, where, sizeof where) != 0 ||
        DosTrueName(copy_path, copy, sizeof copy) != 0)
        return;
    snprintf(failure, sizeof failure,
             "this run's changes were not saved: %s could not be copied to "
             "%s first: %s. tvdata.dat and tvdata.bak were left as they were.",
             where, copy, DosErrorText(error));
}

// Says on the error output that another program held the folder's lock
// past the wait, and what was done without it.
void NoteLockHeld(const char *what_was_done) {
    static char folder[DOS_PATH_BYTES], line[DOS_PATH_BYTES + 256];
    if (DosTrueName(DATA_FOLDER, folder, sizeof folder) != 0) return;
    snprintf(line, sizeof line,
             "%s: another program kept %s locked (its .tvlock) for "
             "longer than a save takes; %s\n",
             DosProgramName(), folder, what_was_done);
    DosErrorOutput(line);
}

// Reads the next line into field, cut to capacity; the rest of a longer line
// is skipped in blocks. A NUL byte ends the field's text there, and never
// lets text of one line reach another field. At the end of the file, and for
// the end byte standing alone on the file's last line, the field is empty.
int ReadLine(DosFile *file, char *field, int capacity) {
    char line[FIELD_BYTES];
    int length = 0;
    bool ended = false;
    char c;
    // One character past the capacity tells a longer line from a full one.
    while (length <= capacity && DosRead(file, &c, 1) == 1) {
        if (c == '\n') {
            ended = true;
            break;
        }
        line[length++] = c;
    }
    field[0] = '\0';
    if (length == 0 && !ended) return LINE_NONE;
    if (length > capacity) {
        length = capacity;
        DosSkipLine(file);
    } else if (length == 1 && uint8_t(line[0]) == DATA_END_BYTE &&
               DosAtEnd(file)) {
        return LINE_END_MARK;
    }
    memcpy(field, line, size_t(length));
    field[length] = '\0';
    return LINE_TEXT;
}

// Reads the 340 lines into the database's fields, or into fields_now; the
// fields after the end of a short file are empty.
FileCheck ReadFields(DosFile *file, bool into_database) {
    FileCheck check = {0, END_SHORT};
    bool more = true;
    for (int i = 0; i < DATA_FIELD_COUNT; i++) {
        char *field = into_database ? DataField(i) : fields_now[i];
        field[0] = '\0';
        if (more && ReadLine(file, field, DataFieldChars(i)) == LINE_TEXT)
            check.lines++;
        else
            more = false;
    }
    if (!more) return check;
    // The end byte, with or without a line end after it, ends a whole file.
    char c;
    if (DosRead(file, &c, 1) != 1)
        check.end = END_MISSING;
    else if (uint8_t(c) != DATA_END_BYTE)
        check.end = END_EXTRA;
    else if (DosAtEnd(file) ||
             (DosRead(file, &c, 1) == 1 && c == '\n' && DosAtEnd(file)))
        check.end = END_MARK;
    else
        check.end = END_EXTRA;
    return check;
}

void RememberFields() {
    for (int i = 0; i < DATA_FIELD_COUNT; i++)
        strcpy(fields_read[i], DataField(i));
    fields_read_valid = 1;
    settings_at_start_valid = 0;
}

// Whether field holds the month or the day the title screen was last shown.
bool IsTitleDayField(int field) {
    return field == FIRST_OPTION_FIELD + SLOT_TITLE_MONTH ||
           field == FIRST_OPTION_FIELD + SLOT_TITLE_DAY;
}

// Whether the file read at start-up was there but not whole.
bool DamagedAtStart() {
    return check_read.end != END_MARK && check_read.end != END_UNREAD;
}

// Whether the user changed the menus in this run: a field differs from what
// the start showed, which is the file's text, or for a setting the file
// lacked the built-in value it was given. The day of the title screen,
// which the program records on its own, does not count. Without a read to
// compare with, every save counts as a change.
bool EditedThisRun() {
    if (!fields_read_valid) return true;
    constexpr int SETTINGS = FIRST_OPTION_FIELD + SLOT_SCREEN_SPEED;
    for (int i = 0; i < DATA_FIELD_COUNT; i++) {
        if (IsTitleDayField(i)) continue;
        const char *shown = fields_read[i];
        if (settings_at_start_valid && i >= SETTINGS &&
            i < SETTINGS + 1 + COLOUR_COUNT)
            shown = settings_at_start[i - SETTINGS];
        if (strcmp(DataField(i), shown) != 0) return true;
    }
    return false;
}

// A field this run left as it read it takes the file's text as it is now:
// only the fields this run changed are its own to write.
void MergeFields() {
    for (int i = 0; i < DATA_FIELD_COUNT; i++) {
        char *field = DataField(i);
        if (strcmp(field, fields_read[i]) == 0) strcpy(field, fields_now[i]);
    }
}

// Whether the fields differ from the file in more than the day the title
// screen was last shown. That day changes on the first run of every day;
// a backup made for it alone would push out the menus as they were before
// the user's last real change.
bool ChangedBeyondTitleDay() {
    for (int i = 0; i < DATA_FIELD_COUNT; i++)
        if (!IsTitleDayField(i) && strcmp(DataField(i), fields_now[i]) != 0)
            return true;
    return false;
}

// What a read that was not whole found, in a few words ("it ended after
// line 339 of 340"), and what that means for the menus.
void DamageReason(FileCheck check, char *reason, char *meaning, int capacity) {
    const char *means = "";
    if (check.end == END_SHORT && check.lines == 0) {
        snprintf(reason, size_t(capacity), "it was empty");
        means = "Every menu is empty.";
    } else if (check.end == END_SHORT) {
        snprintf(reason, size_t(capacity), "it ended after line %d of %d",
                 check.lines, DATA_FIELD_COUNT);
        means = "What stood after that line is empty or out of place.";
    } else if (check.end == END_MISSING) {
        snprintf(reason, size_t(capacity),
                 "the end byte after line %d was missing", DATA_FIELD_COUNT);
        means = "All 340 lines were read: the menus are all there.";
    } else {
        snprintf(reason, size_t(capacity), "it went on past line %d",
                 DATA_FIELD_COUNT);
        means = "Lines may have been added, so menus may be out of place.";
    }
    snprintf(meaning, size_t(capacity), "%s", means);
}

// How to go on after a read that was not whole (saved: this run's fields
// were written since), in up to two lines of at most 60 characters, then
// nullptr: the window shows them one under the other, the error output
// joins them, so that both say the same. Menus that were all read need no
// way back: a save writes them whole. Others come back from a whole
// tvdata.bak, or from the defaults.
void DamageAdvice(FileCheck check, bool saved, const char *advice[3]) {
    advice[1] = advice[2] = nullptr;
    if (check.end == END_MISSING) {
        advice[0] = saved
                        ? "The file was written whole again, end byte and all."
                        : "The first change you save writes it whole again.";
    } else if (DataFileIsWhole(BACKUP_FILE)) {
        advice[0] = "To get the menus back, copy tvdata.bak there to "
                    "tvdata.dat.";
    } else {
        advice[0] = "There is no whole tvdata.bak there: tvinstall --reset";
        advice[1] = "starts again from the default menus.";
    }
}

// Says on the error output that the data file was not read whole, what it
// means for the menus, what became of the file (kept: copied to tvdata.bad
// at start or before a save) and how to go on, as the window at start did.
void NoteDamage(FileCheck check, bool saved, bool kept) {
    static char where[DOS_PATH_BYTES], reason[80], meaning[80],
        line[DOS_PATH_BYTES + 640];
    if (DosTrueName(DATA_FILE, where, sizeof where) != 0) return;
    DamageReason(check, reason, meaning, sizeof reason);
    const char *fate =
        kept ? "It is kept as tvdata.bad, and tvdata.bak was left as it was."
        : !saved ? "It was left as it was, and so was tvdata.bak."
                 : "It could not be kept as tvdata.bad; tvdata.bak was left "
                   "as it was.";
    const char *advice[3];
    DamageAdvice(check, saved, advice);
    snprintf(line, sizeof line,
             "%s: %s was not read whole (%s). %s %s %s%s%s\n", DosProgramName(),
             where, reason, meaning, fate, advice[0], advice[1] ? " " : "",
             advice[1] ? advice[1] : "");
    DosErrorOutput(line);
}

// Writes the 340 fields and the end byte into a new tvdata.dat, not yet in
// its place; answers it, or nullptr with *error set when it could not be
// written whole.
DosFile *WriteFields(int *error) {
    DosFile *file = DosOpen(DATA_FILE, "w");
    if (!file) {
        *error = DosLastError();
        return nullptr;
    }
    bool ok = true;
    for (int i = 0; i < DATA_FIELD_COUNT && ok; i++) {
        char *field = DataField(i);
        // Each buffer has room for the line end after its text.
        size_t length = strlen(field);
        field[length] = '\n';
        ok = DosWrite(file, field, int(length + 1)) >= 0;
        field[length] = '\0';
    }
    const char end = char(DATA_END_BYTE);
    ok = ok && DosWrite(file, &end, 1) == 1;
    if (ok) return file;
    *error = DosFileError(file);
    DosDiscard(file);
    return nullptr;
}

// Starts the copy of tvdata.dat to copy_path. The backup is a courtesy:
// when its place may not be written (a read-only tvdata.bak, a folder
// there) there is none, and the old one stays. Answers false (failure
// filled) when the copy could not be made for any other reason, such as a
// read error or a full disk: the save then stops before anything changed.
bool StartCopy(const char *copy_path, DosFile **copy) {
    static char problem[DOS_MESSAGE_BYTES];
    *copy = DosStartCopy(DATA_FILE, copy_path);
    if (*copy) return true;
    int error = DosLastError();
    if (DosWriteProblem(copy_path, problem, sizeof problem) != 0) return true;
    NoteCopyFailure(copy_path, error);
    return false;
}

// The save under the folder's lock. Every file it writes is made whole
// beside its old self first, and they are all put in place together, so a
// failure at any step leaves tvdata.dat, tvdata.bak and the folder as they
// were.
int SaveLocked() {
    FileCheck now = {0, END_UNREAD};
    DosFile *file = DosOpen(DATA_FILE, "r");
    // Something other than a file there is said by the write's failure.
    const int kind = file ? 0 : DosErrorClass(DosLastError());
    if (!file && kind != DOS_ERROR_NOT_FOUND && kind != DOS_ERROR_FOLDER &&
        kind != DOS_ERROR_NOT_A_FILE) {
        NoteUnreadBeforeSave(DosLastError());
        return -1;
    }
    if (file) {
        now = ReadFields(file, false);
        int error = DosFileError(file);
        DosClose(file);
        if (error) {
            NoteUnreadBeforeSave(error);
            return -1;
        }
    }
    DosFile *copy = nullptr;
    if (now.end == END_MARK) {
        // A whole file may hold another menu's changes since the read.
        if (fields_read_valid) MergeFields();
        if (ChangedBeyondTitleDay() && !StartCopy(BACKUP_FILE, &copy))
            return -1;
    } else if (now.end != END_UNREAD) {
        // A damaged file never takes the place of a good backup; this run's
        // fields are the best there is to write.
        if (!StartCopy(DAMAGED_FILE, &copy)) return -1;
    }
    int error = 0;
    DosFile *data = WriteFields(&error);
    if (!data) {
        DosDiscard(copy);
        NoteWriteFailure(error);
        return -1;
    }
    DosFile *files[] = {copy, data};
    if (DosCloseAll(files, 2) != 0) {
        NoteWriteFailure(DosLastError());
        return -1;
    }
    RememberFields();
    if (now.end != END_MARK && now.end != END_UNREAD)
        NoteDamage(now, true, copy != nullptr || kept_at_start);
    return 0;
}

} // namespace

int DataFileIsWhole(const char *path) {
    DosFile *file = DosOpen(path, "r");
    if (!file) return 0;
    FileCheck check = ReadFields(file, false);
    DosClose(file);
    return check.end == END_MARK;
}

int CheckDataPlace(char *out, int capacity) {
    if (DosCheckOwnPlace(DATA_FOLDER, out, capacity) != 0) return -1;
    return DosCheckOwnPlace(DATA_FILE, out, capacity);
}

int LoadDataFile() {
    failure[0] = '\0';
    // The folder and the file hold the commands the menu runs: another
    // user's, or one others may write to, is not used.
    if (CheckDataPlace(failure, sizeof failure) != 0) {
        check_read = {0, END_UNREAD};
        data_file_lines = 0;
        data_file_whole = 0;
        return -1;
    }
    // No save holds the lock now, so every temporary file of the data file
    // and its copies is what a killed save left behind.
    int lock = DosLockFolder(DATA_FOLDER);
    if (lock >= 0) {
        const char *const locked[] = {DATA_FILE, BACKUP_FILE, DAMAGED_FILE};
        DosRemoveStaleTemporaries(locked, 3, 0);
        DosUnlockFolder(lock);
    } else if (DosErrorClass(DosLastError()) == DOS_ERROR_LOCKED) {
        NoteLockHeld("the temporary files of interrupted saves were left "
                     "for the next start.");
    }
    DosRemoveStaleTemporaries(
        UNLOCKED_FILES, int(sizeof UNLOCKED_FILES / sizeof *UNLOCKED_FILES),
        STALE_AGE_SECONDS);
    DosFile *file = DosOpen(DATA_FILE, "r");
    int error = file ? 0 : DosLastError();
    if (file) {
        check_read = ReadFields(file, true);
        // A read that stopped on an error is no short file: what was not
        // read must not be saved over as if it were empty.
        error = DosFileError(file);
        DosClose(file);
    }
    if (error) {
        NoteReadFailure(error);
        check_read = {0, END_UNREAD};
        data_file_lines = 0;
        data_file_whole = 0;
        return -1;
    }
    data_file_lines = check_read.lines;
    data_file_whole = check_read.end == END_MARK;
    RememberFields();
    return 0;
}

int SaveDataFile() {
    failure[0] = '\0';
    // This run's changes are saved even when another program holds the
    // lock past the wait: the file is still replaced whole, and only a
    // change saved by another menu at that very moment could be missed.
    int lock = DosLockFolder(DATA_FOLDER);
    if (lock < 0 && DosErrorClass(DosLastError()) == DOS_ERROR_LOCKED)
        NoteLockHeld("this run's changes were saved without the lock, so a "
                     "change another menu saved at that moment may be lost.");
    int result = SaveLocked();
    DosUnlockFolder(lock);
    return result;
}

const char *DataFileFailure() {
    return failure;
}

int SaveBeforeError() {
    bool edited = EditedThisRun();
    // A file that was not read whole is written only for an edit of the
    // user's, as on every way out.
    if (data_dirty != 1 || (DamagedAtStart() && !edited)) {
        if (DamagedAtStart()) NoteDamage(check_read, false, kept_at_start != 0);
        return 0;
    }
    if (SaveDataFile() == 0) return edited ? 1 : 0;
    static char line[FAILURE_BYTES + 16];
    snprintf(line, sizeof line, "tarvik: %s\n", failure);
    DosErrorOutput(line);
    return -1;
}

void ReadDataFile() {
    if (LoadDataFile() != 0) DataFileError();
}

int16_t DataFileDamage(char *found, char *meaning, int capacity,
                       const char *advice[3]) {
    found[0] = meaning[0] = '\0';
    advice[0] = nullptr;
    if (!DamagedAtStart()) return 0;
    DamageReason(check_read, found, meaning, capacity);
    DamageAdvice(check_read, false, advice);
    return 1;
}

int16_t DataFileLacksOnlyEndByte() {
    return check_read.end == END_MISSING;
}

int16_t KeepDamagedDataFile() {
    if (check_read.end == END_MARK || check_read.end == END_UNREAD) return 0;
    // Under the folder's lock, as a save copies; a lock held too long by
    // another program is no reason to leave the file unkept.
    int lock = DosLockFolder(DATA_FOLDER);
    kept_at_start = DosCopyFile(DATA_FILE, DAMAGED_FILE) == 0;
    DosUnlockFolder(lock);
    return kept_at_start;
}

void TakeBuiltInSettings() {
    // The screen speed and the thirteen colours, in slot order from 110, as
    // the menus that ship with Tarvik set them (data/default_menus.txt).
    static const char *const BUILT_IN[1 + COLOUR_COUNT] = {
        "f", "1", "15", "14", "3", "0", "4",
        "7", "0", "1",  "15", "1", "7", "0"};
    static_assert(SLOT_FIRST_COLOUR == SLOT_SCREEN_SPEED + 1,
                  "the colours follow the speed");
    // The settings are the file's last lines: in a file that ended early
    // they were cut off, or moved up by a line lost before them (the edit
    // password then holds a colour, and the status line's background its
    // foreground), so none of them is taken as it stands.
    bool cut_short = data_file_lines < DATA_FIELD_COUNT;
    for (int k = 0; k < 1 + COLOUR_COUNT; k++) {
        char *slot = option_strings[SLOT_SCREEN_SPEED + k];
        if (slot[0] == '\0' || cut_short)
            snprintf(slot, OPTION_BYTES, "%s", BUILT_IN[k]);
        strcpy(settings_at_start[k], slot);
    }
    settings_at_start_valid = 1;
}

void WriteDataFile() {
    // A file that was not read whole is rewritten only for a change the
    // user made: a save the program makes on its own (the day of the title
    // screen, a launch or F3 with nothing edited) would make the damaged
    // menus pass for whole ones, and the next real change would then back
    // them up over the good tvdata.bak. Until the user restores the file or
    // edits, every start names the damage.
    bool save = data_dirty == 1 && (!DamagedAtStart() || EditedThisRun());
    if (save) {
        if (SaveDataFile() != 0) DataFileError();
    } else if (DamagedAtStart()) {
        NoteDamage(check_read, false, kept_at_start != 0);
    }
    SetTextWindow(1, 1, 25, 80);
    SetTextPosition(25, 70);
    BiosSetCursorShape(0x0607);
    RestoreStartupVideoMode();
}
