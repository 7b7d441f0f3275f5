// The calculator's tape file on its own: how tvcalc.tmp becomes tape lines
// (long, unended, empty and damaged lines, full tapes), and how the tape is
// written back and its write errors reported.
#include <gtest/gtest.h>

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

namespace fs = std::filesystem;

namespace {

// A current directory of its own for tvcalc.tmp, and a fresh machine.
class TapeFile : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetMachine(ADAPTER_VGA, MONITOR_ANALOG_COLOUR, false);
        char pattern[] = "/tmp/tarvik-tape-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        old_dir_ = fs::current_path();
        fs::current_path(dir_);
        // Junk in every line shows a line the reader should have emptied.
        memset(tape_lines, 'J', sizeof tape_lines);
        AllocTape();
    }
    void TearDown() override {
        fs::current_path(old_dir_);
        fs::permissions(dir_ / "tvcalc.tmp", fs::perms::owner_all,
                        fs::perm_options::add, error_);
        fs::remove_all(dir_, error_);
    }

    void Put(const std::string &bytes) {
        std::ofstream(dir_ / "tvcalc.tmp", std::ios::binary) << bytes;
    }
    std::string Get() {
        std::ifstream in(dir_ / "tvcalc.tmp", std::ios::binary);
        return {std::istreambuf_iterator<char>(in),
                std::istreambuf_iterator<char>()};
    }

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
        {"a last line without a line end is read but not counted",
         "a\r\nb",
         1,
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
        {"an empty line in the middle is loaded and counted",
         "a\r\n\r\nb\r\n",
         3,
         {"a", "", "b"}},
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

TEST_F(TapeFile, ATapeOf49LinesOrMoreStartsEmpty) {
    const std::vector<std::string> x48(48, "x");
    std::vector<std::string> x48_y = x48;
    x48_y.push_back("y");
    struct Case {
        const char *name;
        std::string bytes;
        int count;
        std::vector<std::string> lines;
    } cases[] = {
        {"48 lines load fully", Lines(48, "x"), 48, x48},
        {"48 lines and an unended one", Lines(48, "x") + "y", 48, x48_y},
        {"49 lines", Lines(49, "x"), 0, {}},
        {"60 lines", Lines(60, "x"), 0, {}},
        {"a huge file", Lines(200000, "1234567890"), 0, {}},
        {"a huge file without a line end", std::string(1 << 20, 'x'), 0, {}},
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

TEST_F(TapeFile, SaveTapeWritesTheLinesUpToTheFirstEmptyOne) {
    strcpy(tape_lines[0], "           5.00 +  ");
    strcpy(tape_lines[1], "           3.00    ");
    strcpy(tape_lines[3], "after the gap");
    SaveTape();
    EXPECT_EQ(Pc().error_output, "");
    EXPECT_EQ(Get(), "           5.00 +  \r\n           3.00    \r\n");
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

TEST_F(TapeFile, WriteErrorsAreReportedAndTheOldTapeStays) {
    struct Case {
        const char *name;
        void (*fault)(const fs::path &);
    } cases[] = {
        {"file may not be written",
         [](const fs::path &file) {
             fs::permissions(file, fs::perms::owner_read);
         }},
        {"disk full",
         [](const fs::path &) { Pc().faults.fail_writes_after = 0; }},
        {"the new file cannot be put in place",
         [](const fs::path &) { Pc().faults.fail_rename = true; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ResetMachine(ADAPTER_VGA, MONITOR_ANALOG_COLOUR, false);
        fs::permissions(dir_ / "tvcalc.tmp", fs::perms::owner_all,
                        fs::perm_options::add, error_);
        Put("old\r\n");
        strcpy(tape_lines[0], "new");
        c.fault(dir_ / "tvcalc.tmp");
        SaveTape();
        // Held for the error output until the terminal is put back.
        std::string message = Pc().error_output;
        const std::string prefix = "Error writing to TVCALC.TMP: ";
        EXPECT_EQ(message.compare(0, prefix.size(), prefix), 0) << message;
        EXPECT_GT(message.size(), prefix.size() + 1) << "no reason given";
        EXPECT_EQ(message.back(), '\n');
        EXPECT_EQ(Get(), "old\r\n");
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
