// The calculator's tape file tvcalc.tmp: read when the calculator opens,
// shown in the tape area, and written back whole when it closes.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "calc/calc.h"
#include "platform/pc.h"
#include "screen/screen.h"

namespace {

const char TAPE_FILE[] = "tvcalc.tmp"; // in the current directory

constexpr uint8_t TAPE_ATTRIBUTE = 0x70; // black on light grey
constexpr uint8_t NEWEST_ROW = 16;       // screen row of tape row 7
constexpr uint8_t FIGURES_COLUMN = 44;   // screen column of window column 5
constexpr uint16_t SHOWN_CHARS = 22;     // columns 44-65, up to the box
constexpr int SHOWN_LINES = 7;           // tape rows 1-7

// The tape file read a byte at a time, with one byte held back when a line
// fills its tape line just before what may be its line end.
struct TapeReader {
    DosFile *file;
    int held; // the byte held back, or -1
};

int ReadByte(TapeReader &reader) {
    if (reader.held >= 0) {
        int c = reader.held;
        reader.held = -1;
        return c;
    }
    unsigned char c;
    return DosRead(reader.file, &c, 1) == 1 ? c : -1;
}

// How a read of one tape line ended.
enum LineRead {
    NOTHING_READ, // the file had ended
    LINE_READ,    // a line end, or a full tape line
    LINE_UNENDED, // the file ended inside the line
};

// Reads a file line, or its next 24 characters, into line. A line end right
// after the 24th character belongs to that line: a line of exactly 24
// characters fills one tape line and no empty one after it, which would cut
// the tape short at the next save. Bytes are taken as they come; a NUL ends
// the line's text there.
LineRead ReadTapeLine(TapeReader &reader, char *line) {
    int length = 0;
    line[0] = '\0';
    for (;;) {
        int c = ReadByte(reader);
        if (c < 0) return length == 0 ? NOTHING_READ : LINE_UNENDED;
        if (c == '\n') return LINE_READ;
        line[length++] = char(c);
        line[length] = '\0';
        if (length == TAPE_LINE_CHARS) {
            int next = ReadByte(reader);
            if (next >= 0 && next != '\n') reader.held = next;
            return LINE_READ;
        }
    }
}

// Writes the tape file's error message and the reason to the error output.
// The platform does not always leave errno set: fallback names the likely
// reason then.
void ReportWriteError(int fallback) {
    int error = errno != 0 ? errno : fallback;
    char message[128];
    snprintf(message, sizeof message, "Error writing to TVCALC.TMP: %s\n",
             strerror(error));
    DosErrorOutput(message);
}

} // namespace

int16_t LoadTape() {
    DosFile *file = DosOpen(TAPE_FILE, "r");
    if (file == nullptr) return 0;
    TapeReader reader = {file, -1};
    int16_t count = 0;
    // A line cut short by the end of the file is read but not counted, so
    // the first new number takes its place.
    while (count < TAPE_FULL &&
           ReadTapeLine(reader, tape_lines[count]) == LINE_READ)
        count++;
    DosClose(file);
    // A tape that has reached 49 lines starts afresh, as the running
    // calculator's does.
    if (count == TAPE_FULL) {
        AllocTape();
        return 0;
    }
    return count;
}

void ShowTape(int16_t count) {
    if (count < 0) count = 0;
    if (count >= TAPE_FULL) count = TAPE_FULL - 1;
    // Lines are written cell by cell, so that no byte of a damaged file can
    // move the text position, and cut at the box's inner edge.
    for (int i = 0; i < SHOWN_LINES && i < count; i++)
        WriteText(tape_lines[count - 1 - i], uint8_t(NEWEST_ROW - i),
                  FIGURES_COLUMN, TAPE_ATTRIBUTE, SHOWN_CHARS);
    tape_pos = count;
}

void SaveTape() {
    errno = 0;
    DosFile *file = DosOpen(TAPE_FILE, "w");
    if (file == nullptr) {
        // A stat of a file not there yet may leave ENOENT behind; a refused
        // write is what stopped the open.
        if (errno == ENOENT) errno = 0;
        ReportWriteError(EACCES);
        return;
    }
    errno = 0;
    for (int i = 0; i < TAPE_LINE_COUNT && tape_lines[i][0] != '\0'; i++) {
        // The line end is written after the text rather than appended to
        // the tape line, which a line of 24 characters has no room for.
        DosWrite(file, tape_lines[i],
                 int(strnlen(tape_lines[i], TAPE_LINE_CHARS)));
        DosWrite(file, "\n", 1);
    }
    // The file is put in place only when every write reached the disk.
    if (DosClose(file) != 0) ReportWriteError(EIO);
}
