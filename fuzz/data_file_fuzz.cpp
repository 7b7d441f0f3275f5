// Fuzz target for the data-file reader. The input becomes tvdata.dat on a
// drive C in a temporary folder; ReadDataFile must not crash, must keep
// every field within its capacity and must give each field exactly the text
// of its line, cut to the field's capacity and ended at a NUL, and an empty
// field past the end of the file; the end byte 255 alone on the file's last
// line is the end, never text.
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/menu_database.h"
#include "fuzz/fuzz_drive.h"
#include "platform/machine.h"
#include "platform/pc.h"

namespace {

using tarvik::fuzz::Check;

std::string data_file; // host path of c:\tarvik\tvdata.dat

void SetUpOnce() {
    data_file = tarvik::fuzz::SetUpFuzzDrive("data-file-fuzz");
}

// The lines of the input as a DOS text-mode reader sees them: LF ends a
// line, a CR just before it belongs to the line end, a last line may lack
// its line end. A last line that holds the end byte alone is no line.
std::vector<std::string> Lines(const uint8_t *data, size_t size) {
    std::vector<std::string> lines;
    std::string line;
    size_t i = 0;
    for (; i < size && lines.size() < size_t(DATA_FIELD_COUNT); i++) {
        if (data[i] == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line == "\xff" && i + 1 == size) return lines;
            lines.push_back(line);
            line.clear();
        } else {
            line += char(data[i]);
        }
    }
    if (line == "\xff" && i == size) return lines;
    if (!line.empty() && lines.size() < size_t(DATA_FIELD_COUNT))
        lines.push_back(line);
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    SetUpOnce();
    // A regular file is always there, so the reader never takes the
    // "Unable to open" way out.
    int fd = open(data_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Check(fd >= 0 && WriteAll(fd, data, size));
    close(fd);

    // Junk in every buffer, so that a field the reader leaves alone shows.
    for (int line = 0; line < DATA_FIELD_COUNT; line++) {
        const int capacity = DataFieldChars(line);
        char *field = DataField(line);
        memset(field, 'J', size_t(capacity));
        field[capacity] = '\0';
    }
    ReadDataFile();

    const std::vector<std::string> lines = Lines(data, size);
    for (int line = 0; line < DATA_FIELD_COUNT; line++) {
        const int capacity = DataFieldChars(line);
        const char *field = DataField(line);
        const size_t length = strlen(field);
        Check(length <= size_t(capacity));
        std::string expected =
            size_t(line) < lines.size() ? lines[size_t(line)] : std::string();
        expected = expected.substr(0, size_t(capacity));
        expected = expected.substr(0, expected.find('\0'));
        Check(expected.size() == length &&
              memcmp(expected.data(), field, length) == 0);
    }
    return 0;
}
