// The calculator's tape file tvcalc.tmp: read when the calculator opens,
// shown in the tape area, and written back whole when it closes.
#include <stdio.h>
#include <string.h>

#include "calc/calc.h"
#include "core/menu_database.h"
#include "platform/pc.h"
#include "screen/screen.h"

namespace {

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
// characters fills one tape line and no blank one after it. Bytes are taken
// as they come; a NUL ends the line's text there.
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

// Writes the tape file's error message and the cause of error to the error
// output.
void ReportWriteError(int error) {
    static char problem[DOS_MESSAGE_BYTES], message[DOS_MESSAGE_BYTES + 64];
    // What stands in the way of the file, when something does, says more
    // than the error (a named pipe in its place is no "permission" matter).
    if (DosWriteProblem(TAPE_FILE, problem, sizeof problem) != 0)
        snprintf(message, sizeof message, "Error writing to TVCALC.TMP: %s\n",
                 problem);
    else
        snprintf(message, sizeof message, "Error writing to TVCALC.TMP: %s\n",
                 DosErrorCause(error));
    DosErrorOutput(message);
}

} // namespace

int16_t LoadTape() {
    DosFile *file = DosOpen(TAPE_FILE, "r");
    if (file == nullptr) return 0;
    TapeReader reader = {file, -1};
    // The lines go round the tape, so that a file longer than the tape
    // leaves its newest lines, as a tape that runs full drops its oldest.
    long total = 0; // lines counted
    for (;;) {
        char line[TAPE_LINE_BYTES] = {};
        LineRead read = ReadTapeLine(reader, line);
        if (read == NOTHING_READ) break;
        // An empty tape line is a free one, which would end the tape at the
        // next save: a blank line is left out, on the screen and so in the
        // file. A last line without its line end is shown and kept like
        // the others.
        if (line[0] != '\0') {
            memcpy(tape_lines[total % TAPE_LINE_COUNT], line, sizeof line);
            total++;
        }
        if (read == LINE_UNENDED) break;
    }
    DosClose(file);
    int16_t count = int16_t(total < TAPE_LINE_COUNT ? total : TAPE_LINE_COUNT);
    if (total > TAPE_LINE_COUNT) {
        // Oldest first again: the line after the newest is the oldest.
        char ring[TAPE_LINE_COUNT][TAPE_LINE_BYTES];
        memcpy(ring, tape_lines, sizeof ring);
        int oldest = int(total % TAPE_LINE_COUNT);
        for (int i = 0; i < TAPE_LINE_COUNT; i++)
            memcpy(tape_lines[i], ring[(oldest + i) % TAPE_LINE_COUNT],
                   TAPE_LINE_BYTES);
    }
    return count;
}

void ShowTape(int16_t count) {
    if (count < 0) count = 0;
    if (count > TAPE_LINE_COUNT) count = TAPE_LINE_COUNT;
    // Lines are written cell by cell, so that no byte of a damaged file can
    // move the text position, and cut at the box's inner edge. The figures
    // of a number stand where they stood when it was typed: a line that
    // starts with its minus sign has it in the place before the field.
    for (int i = 0; i < SHOWN_LINES && i < count; i++) {
        const char *line = tape_lines[count - 1 - i];
        bool signed_first = line[0] == '-';
        WriteText(line, uint8_t(NEWEST_ROW - i),
                  uint8_t(FIGURES_COLUMN - signed_first), TAPE_ATTRIBUTE,
                  uint16_t(SHOWN_CHARS + signed_first));
    }
    tape_pos = count;
}

void SaveTape() {
    DosFile *file = DosOpen(TAPE_FILE, "w");
    if (file == nullptr) {
        ReportWriteError(DosLastError());
        return;
    }
    for (int i = 0; i < TAPE_LINE_COUNT; i++) {
        // A free line is passed over, never taken for the end of the tape.
        if (tape_lines[i][0] == '\0') continue;
        // The line end is written after the text rather than appended to
        // the tape line, which a line of 24 characters has no room for.
        DosWrite(file, tape_lines[i],
                 int(strnlen(tape_lines[i], TAPE_LINE_CHARS)));
        DosWrite(file, "\n", 1);
    }
    // The file is put in place only when every write reached the disk.
    if (DosClose(file) != 0) ReportWriteError(DosLastError());
}
