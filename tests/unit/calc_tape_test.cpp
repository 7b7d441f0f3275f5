// The calculator's tape file on its own: how tvcalc.tmp becomes tape lines
// (long, unended, empty and damaged lines, full and longer tapes), and how
// the tape is written back and its write errors reported with their causes.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "calc/calc.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

using tarvik::test::Slurp;

// A current directory of its own for tvcalc.tmp, and a fresh machine.
class TapeFile : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetMachine(ADAPTER_VGA, MONITOR_ANALOG_COLOUR, false);
        ASSERT_FALSE(temp_.Path().empty());
        dir_ = temp_.Path();
        old_dir_ = fs::current_path();
        fs::current_path(dir_);
        // Junk in every line shows a line the reader should have emptied.
        memset(tape_lines, 'J', sizeof tape_lines);
        AllocTape();
    }
    void TearDown() override { fs::current_path(old_dir_); }

    void Put(const std::string &bytes) {
        std::ofstream(dir_ / "tvcalc.tmp", std::ios::binary) << bytes;
    }
    std::string Get() { return Slurp(dir_ / "tvcalc.tmp"); }

    tarvik::test::TempFolder temp_{"tarvik-tape"};
    fs::path dir_, old_dir_;
    std::error_code error_;
};

std::string Lines(int count, const std::string &text) {
    std::string bytes;
    for (int i = 0; i < count; i++)
        bytes += text + "\r\n";
    return bytes;
}

std::vector<std::string> TapeLines() {
    std::vector<std::string> lines;
    for (int i = 0; i < TAPE_LINE_COUNT; i++)
        lines.push_back(std::string(tape_lines[i],
                                    strnlen(tape_lines[i], TAPE_LINE_BYTES)));
    return lines;
}

// The lines a tape of count lines holds, the rest empty.
std::vector<std::string> Expect(std::vector<std::string> lines) {
    lines.resize(TAPE_LINE_COUNT);
    return lines;
}

} // namespace

TEST_F(TapeFile, LoadTapeTurnsFileLinesIntoTapeLines) {
    const std::string line24 = "ABCDEFGHIJKLMNOPQRSTUVWX";
    struct Case {
        const char *name;
        std::string bytes;
        int count;
        std::vector<std::string> lines; // the whole tape afterwards
    } cases[] = {
        {"empty file", "", 0, {}},
        {"one line", "           1.00 +  \r\n", 1, {"           1.00 +  "}},
        {"a last line without a line end counts like any other",
         "a\r\nb",
         2,
         {"a", "b"}},
        {"a line over 24 characters runs on into the next tape line",
         line24 + "YZ0123\r\nc\r\n",
         3,
         {line24, "YZ0123", "c"}},
        {"a line of exactly 24 characters fills one tape line",
         line24 + "\r\nc\r\n",
         2,
         {line24, "c"}},
        {"a line of 48 characters fills two",
         line24 + line24 + "\r\n",
         2,
         {line24, line24}},
        {"empty lines are left out", "\r\na\r\n\r\n\nb\r\n\r\n", 2, {"a", "b"}},
        {"so is a line that a NUL byte begins, ended or not",
         std::string("a\r\n\0x\r\nb\r\n\0", 11),
         2,
         {"a", "b"}},
        {"a 24-character line and an empty one",
         line24 + "\r\n\r\nc",
         2,
         {line24, "c"}},
        {"CR without LF stays in the line", "1\r2\r\n3\r\n", 2, {"1\r2", "3"}},
        {"a NUL byte ends the line's text",
         std::string("1\0002\r\n3\r\n", 8),
         2,
         {"1", "3"}},
        {"LF alone ends a line too", "a\nb\n", 2, {"a", "b"}},
        {"binary bytes are kept as they are",
         "\x01\xff\x1a\x08\r\n",
         1,
         {"\x01\xff\x1a\x08"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AllocTape();
        Put(c.bytes);
        EXPECT_EQ(LoadTape(), c.count);
        EXPECT_EQ(TapeLines(), Expect(c.lines));
    }
}

// The calculator writes up to 50 lines, and they all come back; a longer
// file gives its newest 50, as a tape that runs full keeps them.
TEST_F(TapeFile, AFullTapeLoadsWholeAndALongerFileGivesItsNewestLines) {
    auto numbered = [](int first, int last) {
        std::vector<std::string> lines;
        for (int i = first; i <= last; i++)
            lines.push_back("x" + std::to_string(i));
        return lines;
    };
    auto bytes = [](const std::vector<std::string> &lines) {
        std::string text;
        for (const std::string &line : lines)
            text += line + "\r\n";
        return text;
    };
    std::vector<std::string> x48_y = numbered(1, 48), x2_50_y = numbered(2, 50);
    x48_y.push_back("y");
    x2_50_y.push_back("y");
    const std::string x24(TAPE_LINE_CHARS, 'x');
    // 2^20 characters: 43690 full tape lines and 16 characters more.
    std::vector<std::string> x24_x16(TAPE_LINE_COUNT - 1, x24);
    x24_x16.push_back(std::string(16, 'x'));
    struct Case {
        const char *name;
        std::string bytes;
        int count;
        std::vector<std::string> lines;
    } cases[] = {
        {"48 lines", bytes(numbered(1, 48)), 48, numbered(1, 48)},
        {"48 lines and an unended one", bytes(numbered(1, 48)) + "y", 49,
         x48_y},
        {"49 lines", bytes(numbered(1, 49)), 49, numbered(1, 49)},
        {"50 lines", bytes(numbered(1, 50)), 50, numbered(1, 50)},
        {"50 lines and an unended one", bytes(numbered(1, 50)) + "y", 50,
         x2_50_y},
        {"51 lines", bytes(numbered(1, 51)), 50, numbered(2, 51)},
        {"60 lines", bytes(numbered(1, 60)), 50, numbered(11, 60)},
        {"a huge file", bytes(numbered(1, 200000)), 50,
         numbered(199951, 200000)},
        {"a huge file without a line end", std::string(1 << 20, 'x'), 50,
         x24_x16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AllocTape();
        Put(c.bytes);
        EXPECT_EQ(LoadTape(), c.count);
        EXPECT_EQ(TapeLines(), Expect(c.lines));
    }
}

TEST_F(TapeFile, AMissingFileGivesAnEmptyTape) {
    EXPECT_EQ(LoadTape(), 0);
    EXPECT_EQ(TapeLines(), Expect({}));
}

TEST_F(TapeFile, SaveTapeWritesEveryLinePastAFreeOne) {
    strcpy(tape_lines[0], "           5.00 +  ");
    strcpy(tape_lines[1], "           3.00    ");
    strcpy(tape_lines[3], "after the gap");
    strcpy(tape_lines[TAPE_LINE_COUNT - 1], "last");
    SaveTape();
    EXPECT_EQ(Pc().error_output, "");
    EXPECT_EQ(Get(), "           5.00 +  \r\n           3.00    \r\n"
                     "after the gap\r\nlast\r\n");
}

TEST_F(TapeFile, FullLinesAreSavedWholeAndLeftAsTheyWere) {
    // A line end appended in memory would not fit a 24-character line.
    const std::string line24(TAPE_LINE_CHARS, 'w');
    for (int i = 0; i < TAPE_LINE_COUNT; i++)
        strcpy(tape_lines[i], line24.c_str());
    SaveTape();
    EXPECT_EQ(Get(), Lines(TAPE_LINE_COUNT, line24));
    EXPECT_EQ(TapeLines(), std::vector<std::string>(TAPE_LINE_COUNT, line24));
}

// Each write error names its own cause, and the old tape stays as it was.
// What stands in the file's way is named, with the command that clears it;
// the other errors say what the system said.
TEST_F(TapeFile, WriteErrorsAreReportedWithTheirCause) {
    const std::string file = (dir_ / "tvcalc.tmp").string();
    const std::string folder = dir_.string();
    const std::string read_only =
        file + " is read-only; make it writable with: chmod u+w " + file;
    const std::string closed_folder = "the folder " + folder +
                                      " may not be written; make it writable "
                                      "with: chmod u+w " +
                                      folder;
    const std::string move =
        "); move it out of the way: mv " + file + " " + file + ".old";
    const std::string a_folder =
        file + " is not a regular file (it is a folder" + move;
    const std::string a_pipe =
        file + " is not a regular file (it is a named pipe" + move;
    struct Case {
        const char *name;
        void (*fault)(const fs::path &);
        int cause;               // errno whose text the message ends with
        const std::string *says; // or the problem it names instead
    } cases[] = {
        {"the file may not be written",
         [](const fs::path &file) {
             fs::permissions(file, fs::perms::owner_read);
         },
         EACCES, &read_only},
        {"the folder may not be written",
         [](const fs::path &file) {
             fs::permissions(file.parent_path(),
                             fs::perms::owner_read | fs::perms::owner_exec);
         },
         EACCES, &closed_folder},
        {"a folder in the file's place",
         [](const fs::path &file) {
             fs::remove(file);
             fs::create_directory(file);
         },
         EISDIR, &a_folder},
        {"a named pipe in the file's place",
         [](const fs::path &file) {
             fs::remove(file);
             ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
         },
         EPERM, &a_pipe},
        {"disk full",
         [](const fs::path &) { Pc().faults.fail_writes_after = 0; }, EIO,
         nullptr},
        {"the new file cannot be put in place",
         [](const fs::path &) { Pc().faults.fail_rename = true; }, EIO,
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ResetMachine(ADAPTER_VGA, MONITOR_ANALOG_COLOUR, false);
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir_ / "tvcalc.tmp");
        Put("old\r\n");
        strcpy(tape_lines[0], "new");
        c.fault(dir_ / "tvcalc.tmp");
        // What was there before: the old file's bytes, or what stands in
        // its place.
        const bool was_file = fs::is_regular_file(dir_ / "tvcalc.tmp");
        SaveTape();
        // Held for the error output until the terminal is put back.
        EXPECT_EQ(Pc().error_output,
                  std::string("Error writing to TVCALC.TMP: ") +
                      (c.says ? *c.says : strerror(c.cause)) + "\n");
        if (was_file) {
            EXPECT_EQ(Get(), "old\r\n");
        }
        EXPECT_EQ(fs::is_regular_file(dir_ / "tvcalc.tmp"), was_file);
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    }
}

TEST_F(TapeFile, ASavedTapeLoadsBackAsItWas) {
    const char *const lines[] = {"           5.00 +  ", "           3.00    ",
                                 "           8.00 =", "odd\rbytes\x01"};
    for (int i = 0; i < 4; i++)
        strcpy(tape_lines[i], lines[i]);
    SaveTape();
    AllocTape();
    EXPECT_EQ(LoadTape(), 4);
    EXPECT_EQ(TapeLines(), Expect({lines[0], lines[1], lines[2], lines[3]}));
}
