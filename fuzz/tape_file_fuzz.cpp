// Fuzz target for the calculator's tape reader. The input becomes tvcalc.tmp
// in a temporary current directory; LoadTape must not crash, must keep every
// line within its 25 bytes and must give the lines and count of a plain
// model of the reading rule; ShowTape must draw only inside the tape field;
// and a tape saved with SaveTape must load back as it was, whatever its
// length.
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "calc/calc.h"
#include "fuzz/fuzz_drive.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "screen/screen.h"

namespace {

std::string work_dir;

using tarvik::fuzz::Check;

void RemoveWorkDir() {
    std::error_code error;
    std::filesystem::remove_all(work_dir, error);
}

// Once per process: the current directory and the machine.
void SetUpOnce() {
    if (!work_dir.empty()) return;
    // In memory where there is such a folder: every save syncs the file.
    char shm_pattern[] = "/dev/shm/tarvik-tape-fuzz-XXXXXX";
    char tmp_pattern[] = "/tmp/tarvik-tape-fuzz-XXXXXX";
    char *pattern = access("/dev/shm", W_OK) == 0 ? shm_pattern : tmp_pattern;
    Check(mkdtemp(pattern) != nullptr);
    work_dir = pattern;
    Check(chdir(work_dir.c_str()) == 0);
    atexit(RemoveWorkDir);
    ResetMachine(ADAPTER_VGA, MONITOR_ANALOG_COLOUR, false);
    DetectDisplay();
}

void WriteTapeFile(const uint8_t *data, size_t size) {
    int fd =
        open(HostPath(TAPE_FILE).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Check(fd >= 0 && WriteAll(fd, data, size));
    close(fd);
}

struct Model {
    int count;                      // what LoadTape answers
    std::vector<std::string> lines; // every tape line, NUL-cut
};

// The reading rule on its own: CR LF is a line end in text mode; a line
// gives at most 24 characters to a tape line and runs on into the next, a
// line end right after the 24th belongs to it; a line that is empty once
// cut at its first NUL is left out; a last line without a line end counts
// like any other; the newest 50 lines are kept.
Model Expected(const uint8_t *data, size_t size) {
    std::string text;
    for (size_t i = 0; i < size; i++) {
        if (data[i] == '\r' && i + 1 < size && data[i + 1] == '\n') continue;
        text += char(data[i]);
    }
    std::vector<std::string> counted;
    size_t at = 0;
    while (at < text.size()) {
        std::string line;
        while (at < text.size()) {
            char c = text[at++];
            if (c == '\n') break;
            line += c;
            if (line.size() == size_t(TAPE_LINE_CHARS)) {
                if (at < text.size() && text[at] == '\n') at++;
                break;
            }
        }
        line = line.substr(0, line.find('\0'));
        if (!line.empty()) counted.push_back(line);
    }
    if (counted.size() > size_t(TAPE_LINE_COUNT))
        counted.erase(counted.begin(), counted.end() - TAPE_LINE_COUNT);
    Model model{int(counted.size()), counted};
    model.lines.resize(TAPE_LINE_COUNT);
    return model;
}

std::vector<std::string> TapeLines() {
    std::vector<std::string> lines;
    for (int i = 0; i < TAPE_LINE_COUNT; i++) {
        Check(memchr(tape_lines[i], '\0', TAPE_LINE_BYTES) != nullptr);
        lines.push_back(tape_lines[i]);
    }
    return lines;
}

// Page 0 of the colour adapter, 80 x 25 cells of two bytes.
std::vector<uint8_t> Page0() {
    const uint8_t *page = FarPointer(0xB800, 0);
    return std::vector<uint8_t>(page, page + 4000);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    SetUpOnce();
    WriteTapeFile(data, size);

    // Junk in every line, so that a line the reader should empty shows.
    memset(tape_lines, 'J', sizeof tape_lines);
    AllocTape();
    int16_t count = LoadTape();
    Check(count >= 0 && count <= TAPE_LINE_COUNT);
    const Model model = Expected(data, size);
    Check(count == model.count);
    Check(TapeLines() == model.lines);

    // Only rows 10-16, columns 43-65 may change (43 for a leading minus).
    const std::vector<uint8_t> before = Page0();
    ShowTape(count);
    Check(tape_pos == count);
    std::vector<uint8_t> after = Page0();
    for (int row = 10; row <= 16; row++) {
        size_t at = size_t(((row - 1) * 80 + 42) * 2);
        memcpy(after.data() + at, before.data() + at, 23 * 2);
    }
    Check(after == before);

    // What is saved is every line in use, and loads back as it was.
    std::vector<std::string> saved;
    for (const std::string &line : TapeLines())
        if (!line.empty()) saved.push_back(line);
    SaveTape();
    AllocTape();
    int16_t reloaded = LoadTape();
    Check(reloaded == int16_t(saved.size()));
    saved.resize(TAPE_LINE_COUNT);
    Check(TapeLines() == saved);
    return 0;
}
