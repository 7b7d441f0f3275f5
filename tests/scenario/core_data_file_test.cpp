// The data file c:\tarvik\tvdata.dat on a drive C in a temporary folder:
// the exact bytes written, the round trip, the backup, what a damaged file
// reads as, and the failures that end the program with exit code 1.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "core/menu_database.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/scripted/scripted_frontend.h"
#include "tests/scenario/core_drive.h"

namespace {

using namespace core_test;

// Text for a field: every fifth field is full to its capacity (menu name A,
// alias A0, command A0 and option slot 0 among them), the others of varied
// length; blanks, commas, DEL and 8-bit characters all appear.
std::string Pattern(int line) {
    int capacity = Capacity(line);
    int length = line % 5 == 0 ? capacity : (line * 7) % (capacity + 1);
    std::string text;
    for (int k = 0; k < length; k++)
        text += char(0x20 + (line * 31 + k * 7) % 0xDF); // 0x20 to 0xFE
    return text;
}

struct StoredPassword {
    int slot;
    const char *password;
};
const StoredPassword PASSWORDS[] = {
    {3, "secret"}, {99, "12345678"}, {SLOT_EDIT_PASSWORD, "edit me"}};

// A small valid file: a few named menus and items, colours and the date.
Fields SmallDatabase() {
    Fields f = BlankFields();
    f[MenuLine(0)] = "Games";
    f[MenuLine(1)] = "Tools";
    f[AliasLine(0)] = "Doom";
    f[CommandLine(0)] = "cd \\games,doom";
    f[AliasLine(11)] = "Editor";
    f[CommandLine(11)] = "vi";
    f[OptionLine(SLOT_SCREEN_SPEED)] = "n";
    for (int k = 0; k < COLOUR_COUNT; k++)
        f[OptionLine(SLOT_FIRST_COLOUR + k)] = std::to_string(k + 1);
    f[OptionLine(SLOT_TITLE_MONTH)] = "12";
    f[OptionLine(SLOT_TITLE_DAY)] = "20";
    return f;
}

// Reads the data file, changes alias A0 and leaves through WriteDataFile.
void ReadChangeWrite(const FaultPlan &faults) {
    AllocateDatabase();
    ReadDataFile();
    strcpy(command_aliases[0], "Changed");
    data_dirty = 1;
    Pc().faults = faults;
    WriteDataFile();
    DosExit(0);
}

// Every field full or partly full, passwords hashed: written, checked byte
// for byte, read back into buffers full of junk.
TEST(CoreDataFile, WritesExactlyTheFieldsWithCrLfAndByte255AndReadsThemBack) {
    TempDrive drive;
    ScenarioResult written = RunScenario(drive.Options(), {}, [&] {
        AllocateDatabase();
        Fields fields = BlankFields();
        for (int line = 0; line < FIELD_COUNT; line++)
            fields[line] = Pattern(line);
        SetFields(fields);
        for (const StoredPassword &p : PASSWORDS)
            StorePassword(p.slot, p.password);
        data_dirty = 1;
        WriteDataFile();
        DumpFields(drive.Root() / "written");
        DosExit(0);
    });
    ASSERT_EQ(written.exit_code, 0) << written.standard_output;
    Fields fields = ReadDump(drive.Root() / "written");
    ASSERT_EQ(fields.size(), size_t(FIELD_COUNT));
    for (int line = 0; line < FIELD_COUNT; line++) {
        bool password = false;
        for (const StoredPassword &p : PASSWORDS)
            password = password || line == OptionLine(p.slot);
        if (!password) {
            EXPECT_EQ(fields[line], Pattern(line)) << line;
        }
    }
    EXPECT_EQ(fields[MenuLine(0)].size(), size_t(MENU_NAME_CHARS));
    EXPECT_EQ(fields[AliasLine(0)].size(), size_t(COMMAND_ALIAS_CHARS));
    EXPECT_EQ(fields[CommandLine(0)].size(), size_t(COMMAND_STRING_CHARS));
    EXPECT_EQ(fields[OptionLine(0)].size(), size_t(OPTION_CHARS));

    std::string file = drive.Get("tvdata.dat");
    EXPECT_EQ(file, DataFileBytes(fields));
    size_t text = 0;
    for (const std::string &f : fields)
        text += f.size();
    EXPECT_EQ(file.size(), text + 681);

    ScenarioResult read = RunScenario(drive.Options(), {}, [&] {
        AllocateDatabase();
        FillWithJunk();
        ReadDataFile();
        DumpFields(drive.Root() / "read");
        int matches = 0;
        for (int i = 0; i < 3; i++)
            matches += PasswordMatches(PASSWORDS[i].slot, PASSWORDS[i].password)
                       << i;
        // Another item's password does not open slot 3.
        matches += PasswordMatches(3, "12345678") << 3;
        DosExit(matches);
    });
    EXPECT_EQ(read.exit_code, 7);
    EXPECT_EQ(ReadDump(drive.Root() / "read"), fields);
}

// The slots the program does not use come back byte for byte, whatever
// ApplySettings made of the settings on a colour or a monochrome display.
TEST(CoreDataFile, UnusedSlotsAndSettingsSurviveAReadAndAWrite) {
    Fields original = SmallDatabase();
    const std::pair<int, std::string> unused[] = {{100, "   leading blanks"},
                                                  {101, "trailing blanks   "},
                                                  {102, std::string(40, 'Q')},
                                                  {103, "\x01\x7f\xe9\xfe"},
                                                  {104, "f"},
                                                  {105, "12"},
                                                  {106, "-3"},
                                                  {107, ""},
                                                  {108, "$A-not-a-hash"},
                                                  {124, "comma, separated"},
                                                  {125, "\t7"},
                                                  {128, "0x10"},
                                                  {129, "n"}};
    for (const auto &[slot, text] : unused)
        original[OptionLine(slot)] = text;
    original[OptionLine(SLOT_FIRST_COLOUR + 4)] = " 12";
    original[OptionLine(SLOT_FIRST_COLOUR + 5)] = "300";
    original[OptionLine(SLOT_SCREEN_SPEED)] = "no";
    Fields expected = original;
    expected[AliasLine(0)] = "Changed";

    for (int16_t display : {1, 0}) {
        TempDrive drive;
        drive.Put("tvdata.dat", DataFileBytes(original));
        ScenarioResult r = RunScenario(drive.Options(), {}, [&] {
            colour_display = display;
            cga_adapter = 1;
            AllocateDatabase();
            ReadDataFile();
            ApplySettings();
            strcpy(command_aliases[0], "Changed");
            data_dirty = 1;
            WriteDataFile();
            DosExit(0);
        });
        EXPECT_EQ(r.exit_code, 0) << "display " << display;
        EXPECT_EQ(drive.Get("tvdata.dat"), DataFileBytes(expected))
            << "display " << display;
    }
}

// With nothing changed nothing is copied or written, but the screen is
// still put back for DOS.
TEST(CoreDataFile, NothingChangedWritesNothingAndStillPutsTheScreenBack) {
    TempDrive drive;
    const std::string old = "one line only, not a whole data file\r\n";
    drive.Put("tvdata.dat", old);
    ScenarioOptions options = drive.Options();
    options.adapter = ADAPTER_HERCULES; // starts in mode 7
    options.monitor = MONITOR_MONOCHROME;
    ScenarioResult r = RunScenario(options, {}, [] {
        AllocateDatabase();
        ReadDataFile();
        strcpy(command_aliases[5], "changed in memory only");
        SetColourTextMode();
        BiosSetCursorShape(0x2000);
        SetTextWindow(3, 3, 10, 40);
        WriteDataFile();
        DosExit(TextRow() == 25 && TextColumn() == 70 ? 0 : 9);
    });
    EXPECT_EQ(r.exit_code, 0) << "text position 25, 70";
    EXPECT_EQ(r.video_mode, 7);
    EXPECT_EQ(r.cursor_shape, 0x0607);
    EXPECT_EQ(drive.Get("tvdata.dat"), old);
    EXPECT_EQ(drive.Files(), std::set<std::string>{"tvdata.dat"});
    EXPECT_TRUE(drive.WorkFiles().empty());
}

TEST(CoreDataFile, AWriteKeepsThePreviousFileAsAFreshBackup) {
    TempDrive drive;
    Fields old = SmallDatabase();
    drive.Put("tvdata.dat", DataFileBytes(old));
    drive.Put("tvdata.bak", "a stale backup");
    ScenarioResult r =
        RunScenario(drive.Options(), {}, [] { ReadChangeWrite({}); });
    ASSERT_EQ(r.exit_code, 0) << r.standard_output;
    Fields now = old;
    now[AliasLine(0)] = "Changed";
    EXPECT_EQ(drive.Get("tvdata.dat"), DataFileBytes(now));
    EXPECT_EQ(drive.Get("tvdata.bak"), DataFileBytes(old));
    EXPECT_EQ(drive.Files(),
              (std::set<std::string>{"tvdata.bak", "tvdata.dat"}));
    EXPECT_TRUE(drive.WorkFiles().empty()) << "no junk.zxc";
    EXPECT_EQ(r.cursor_shape, 0x0607);
}

TEST(CoreDataFile, AMissingFileIsCreatedOnTheWayOut) {
    TempDrive drive;
    Fields fields = SmallDatabase();
    ScenarioResult r = RunScenario(drive.Options(), {}, [&] {
        AllocateDatabase();
        SetFields(fields);
        data_dirty = 1;
        WriteDataFile();
        DosExit(0);
    });
    ASSERT_EQ(r.exit_code, 0) << r.standard_output;
    EXPECT_EQ(drive.Get("tvdata.dat"), DataFileBytes(fields));
    EXPECT_EQ(drive.Files(), std::set<std::string>{"tvdata.dat"});
    EXPECT_TRUE(drive.WorkFiles().empty());
}

// What damaged files read as: every field within its capacity, nothing
// carried from one line into another field, missing fields empty, the end
// byte never text; and whether the read counts the file as whole.
TEST(CoreDataFile, DamagedFilesReadAsTheirLinesCutToTheFields) {
    using Expected = std::map<int, std::string>;
    struct Case {
        const char *name;
        std::string bytes;
        Expected fields; // all others empty
        int lines;       // lines read
        bool whole;      // 340 lines and the end byte
    };
    std::vector<Case> cases = {
        {"empty file", "", {}, 0, false},
        {"short file, last line without its line end",
         "Games\r\nTools\r\nWork",
         {{0, "Games"}, {1, "Tools"}, {2, "Work"}},
         3,
         false},
        {"LF line ends",
         "Games\nTools\n\nWork\n",
         {{0, "Games"}, {1, "Tools"}, {3, "Work"}},
         4,
         false},
        {"control and 8-bit bytes are text, the byte 255 too before the end",
         "\x01\x02\x1b\x7f\x80\xfe\xff\r\n\tTab\r\n\xff\r\nz\r\n",
         {{0, "\x01\x02\x1b\x7f\x80\xfe\xff"},
          {1, "\tTab"},
          {2, "\xff"},
          {3, "z"}},
         4,
         false},
        {"the end byte on a short file's last line, with a line end",
         "Games\r\n\xff\n",
         {{0, "Games"}},
         1,
         false},
        {"a NUL ends the field's text, never the line",
         std::string("ab\0cd\r\n\0\r\nef\0gh", 16),
         {{0, "ab"}, {2, "ef"}},
         3,
         false},
    };

    // Lines longer than their fields, in each table and at its last line.
    {
        Fields lines = BlankFields();
        lines[MenuLine(0)] = std::string(16, 'M') + "overflow";
        lines[MenuLine(1)] = "next";
        lines[MenuLine(9)] = std::string(17, 'N');
        lines[AliasLine(0)] = std::string(40, 'a') + std::string(60, 'b');
        lines[AliasLine(1)] = "after";
        lines[CommandLine(0)] = std::string(80, ',') + std::string(200, 'c');
        lines[CommandLine(1)] = "after";
        lines[OptionLine(0)] = std::string(41, 'o');
        lines[OptionLine(129)] = std::string(100, 'z');
        cases.push_back({"long lines",
                         DataFileBytes(lines),
                         {{MenuLine(0), std::string(16, 'M')},
                          {MenuLine(1), "next"},
                          {MenuLine(9), std::string(16, 'N')},
                          {AliasLine(0), std::string(40, 'a')},
                          {AliasLine(1), "after"},
                          {CommandLine(0), std::string(80, ',')},
                          {CommandLine(1), "after"},
                          {OptionLine(0), std::string(40, 'o')},
                          {OptionLine(129), std::string(40, 'z')}},
                         FIELD_COUNT,
                         true});
    }
    // A whole file, one without its closing byte, one with lines to spare,
    // one ended by the byte and a line end, and one cut short where the end
    // byte would have become the edit password.
    {
        Fields lines = BlankFields();
        Expected fields;
        for (int line = 0; line < FIELD_COUNT; line++) {
            lines[line] = "line " + std::to_string(line);
            fields[line] = lines[line];
        }
        std::string bytes = DataFileBytes(lines);
        std::string body = bytes.substr(0, bytes.size() - 1);
        cases.push_back({"whole", bytes, fields, FIELD_COUNT, true});
        cases.push_back({"the end byte and a line end", bytes + "\r\n", fields,
                         FIELD_COUNT, true});
        cases.push_back({"no byte 255", body, fields, FIELD_COUNT, false});
        cases.push_back(
            {"byte 255 and more", bytes + "x", fields, FIELD_COUNT, false});
        std::string extra;
        for (int line = 0; line < 100; line++)
            extra += "extra\r\n";
        cases.push_back(
            {"more than 340 lines", bytes + extra, fields, FIELD_COUNT, false});
        const int edit_line = OptionLine(SLOT_EDIT_PASSWORD);
        Expected first;
        std::string short_file;
        for (int line = 0; line < edit_line; line++) {
            first[line] = lines[line];
            short_file += lines[line] + "\r\n";
        }
        cases.push_back({"319 lines and the end byte", short_file + '\xff',
                         first, edit_line, false});
    }
    cases.push_back({"one line of 10 MB",
                     std::string(10 << 20, 'h') + "\r\nsecond\r\n",
                     {{0, std::string(16, 'h')}, {1, "second"}},
                     2,
                     false});

    for (const Case &c : cases) {
        TempDrive drive;
        drive.Put("tvdata.dat", c.bytes);
        ScenarioResult r = RunScenario(drive.Options(), {}, [&] {
            AllocateDatabase();
            FillWithJunk();
            ReadDataFile();
            DumpFields(drive.Root() / "read");
            std::ofstream(drive.Root() / "check")
                << data_file_lines << " " << data_file_whole;
            DosExit(0);
        });
        ASSERT_EQ(r.signal, 0) << c.name;
        ASSERT_EQ(r.exit_code, 0) << c.name;
        EXPECT_EQ(Slurp(drive.Root() / "check"),
                  std::to_string(c.lines) + " " + (c.whole ? "1" : "0"))
            << c.name;
        Fields expected = BlankFields();
        for (const auto &[line, text] : c.fields)
            expected[line] = text;
        Fields got = ReadDump(drive.Root() / "read");
        ASSERT_EQ(got.size(), size_t(FIELD_COUNT)) << c.name;
        for (int line = 0; line < FIELD_COUNT; line++)
            EXPECT_EQ(got[line], expected[line]) << c.name << ", line " << line;
    }
}

TEST(CoreDataFile, AFileThatCannotBeReadEndsTheProgramWithTheMessage) {
    struct Case {
        const char *name;
        void (*arrange)(const TempDrive &);
    };
    const Case cases[] = {
        {"no tvdata.dat", [](const TempDrive &) {}},
        {"no tarvik folder",
         [](const TempDrive &d) { fs::remove_all(d.Tarvik()); }},
        {"a directory in its place",
         [](const TempDrive &d) {
             fs::create_directory(d.File("tvdata.dat"));
         }},
        {"a dangling link",
         [](const TempDrive &d) {
             fs::create_symlink(d.File("gone"), d.File("tvdata.dat"));
         }},
    };
    for (const Case &c : cases) {
        TempDrive drive;
        c.arrange(drive);
        ScenarioResult r = RunScenario(drive.Options(), {}, [] {
            // Something on the screen that the message must clear.
            for (int column = 0; column < 80; column++)
                PokeWord(0xB800, uint16_t((4 * 80 + column) * 2), 0x1E58);
            AllocateDatabase();
            ReadDataFile();
            DosExit(0);
        });
        EXPECT_EQ(r.exit_code, 1) << c.name;
        EXPECT_EQ(r.standard_output, DATA_FILE_MESSAGE) << c.name;
        const std::string first = "Unable to open to the file tvdata.dat.";
        const std::string second =
            "Copy tvdata.bak to tvdata.dat or use tvinstall again.";
        EXPECT_EQ(r.RowText(1), first + std::string(80 - first.size(), ' '))
            << c.name;
        EXPECT_EQ(r.RowText(2), second + std::string(80 - second.size(), ' '))
            << c.name;
        EXPECT_EQ(r.RowText(5), std::string(80, ' ')) << c.name;
        EXPECT_NE(r.error_output.find(drive.File("tvdata.dat").string()),
                  std::string::npos)
            << c.name << ": " << r.error_output;
        EXPECT_TRUE(drive.WorkFiles().empty()) << c.name;
    }
}

// Disk full at any write, a failed rename, a read-only file or folder: the
// message, exit code 1, and the old file whole with no backup made and no
// temporary left.
TEST(CoreDataFile, AFailedWriteLeavesTheOldFileWhole) {
    // First count the writes a successful save of the fixture takes, the
    // backup copy included, so that the last of them can be made to fail.
    TempDrive counting;
    counting.Put("tvdata.dat", DataFileBytes(SmallDatabase()));
    std::string counted_path = (counting.Root() / "writes").string();
    ScenarioResult count = RunScenario(counting.Options(), {}, [&] {
        constexpr int PLENTY = 1000000;
        AllocateDatabase();
        ReadDataFile();
        strcpy(command_aliases[0], "Changed");
        data_dirty = 1;
        Pc().faults.fail_writes_after = PLENTY;
        WriteDataFile();
        FILE *out = fopen(counted_path.c_str(), "w");
        fprintf(out, "%d", PLENTY - Pc().faults.fail_writes_after);
        fclose(out);
        DosExit(0);
    });
    ASSERT_EQ(count.exit_code, 0);
    const int writes = std::stoi(Slurp(counted_path));
    ASSERT_GT(writes, 2);

    struct Case {
        std::string name;
        FaultPlan faults;
        void (*arrange)(const TempDrive &);
    };
    auto nothing = [](const TempDrive &) {};
    const Case cases[] = {
        {"disk full at the first write", DiskFullAfter(0), nothing},
        {"disk full at the first line", DiskFullAfter(1), nothing},
        {"disk full half-way", DiskFullAfter(writes / 2), nothing},
        {"disk full at the last write", DiskFullAfter(writes - 1), nothing},
        {"rename fails", RenameFails(), nothing},
        {"read-only tvdata.dat",
         {},
         [](const TempDrive &d) { chmod(d.File("tvdata.dat").c_str(), 0444); }},
        {"read-only folder",
         {},
         [](const TempDrive &d) { chmod(d.Tarvik().c_str(), 0555); }},
    };
    const std::string old = DataFileBytes(SmallDatabase());
    for (const Case &c : cases) {
        TempDrive drive;
        drive.Put("tvdata.dat", old);
        c.arrange(drive);
        ScenarioResult r = RunScenario(drive.Options(), {},
                                       [&] { ReadChangeWrite(c.faults); });
        EXPECT_EQ(r.exit_code, 1) << c.name;
        EXPECT_EQ(r.standard_output, DATA_FILE_MESSAGE) << c.name;
        EXPECT_EQ(drive.Get("tvdata.dat"), old) << c.name;
        EXPECT_EQ(drive.Files(), std::set<std::string>{"tvdata.dat"}) << c.name;
    }

    // One write more than the last one that may fail, and the save succeeds.
    TempDrive drive;
    drive.Put("tvdata.dat", old);
    ScenarioResult r = RunScenario(
        drive.Options(), {}, [&] { ReadChangeWrite(DiskFullAfter(writes)); });
    EXPECT_EQ(r.exit_code, 0) << r.standard_output;
    EXPECT_NE(drive.Get("tvdata.dat"), old);
}

TEST(CoreDataFile, AFailedAllocationEndsWithInsufficientMemory) {
    // 340 buffers: the first, one in each table, and the last can fail.
    for (int after : {0, 9, 10, 109, 110, 209, 210, 339, 340}) {
        TempDrive drive;
        ScenarioResult r = RunScenario(drive.Options(), {}, [&] {
            PokeWord(0xB800, 2 * 80 * 2, 0x1E58); // row 3: must be cleared
            Pc().faults.fail_allocations_after = after;
            AllocateDatabase();
            DosExit(0);
        });
        if (after == 340) {
            EXPECT_EQ(r.exit_code, 0) << "all 340 buffers allocated";
            continue;
        }
        EXPECT_EQ(r.exit_code, 1) << after;
        EXPECT_EQ(r.standard_output, "Insufficient memory.\n") << after;
        EXPECT_EQ(r.RowText(1).substr(0, 21), "Insufficient memory. ") << after;
        EXPECT_EQ(r.Char(3, 1), ' ') << after;
    }
}

} // namespace
