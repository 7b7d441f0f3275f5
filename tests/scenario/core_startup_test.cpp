// Start-up, the title screen of a day's first run, the launch loop and the
// hand-off batch c:\tarvik\z.bat, on a drive C in a temporary folder.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "core/menu_database.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/scripted/scripted_frontend.h"
#include "tests/scenario/core_drive.h"

namespace {

using namespace core_test;

// Each test gives the program a drive folder of its own, runs it in a child through RunScenario,
// and judges it by what comes back: the exit code, the screen, the output and the files left in
// the folder. HandOff fills the fields in memory and calls WriteHandOffBatch directly, while
// RunTarvik runs the whole TarvikMain against a key script and a fixed clock. The expected files
// are built apart from the program, by Batch for z.bat and by DataFileBytes for tvdata.dat. Data
// passes from one run to the next only through the files on the drive, so tests that need two runs
// share one TempDrive.
const ScriptStep ESC = Bytes("\x1b");
const ScriptStep ENTER = Bytes("\r");
// F3 starts with the same byte as ESC, so its three bytes go in together as one step.
const ScriptStep F3 = Bytes("\x1bOR");

// The CR LF after the last command is added here, so callers leave it off: Batch("dir") holds one
// command line, Batch("dir\r\n") adds an empty line after it, and Batch("") still has one empty
// line between cls and c:.
std::string Batch(const std::string &command_lines) {
    return "cls\r\n" + command_lines + "\r\nc:\r\ncd\\tarvik\r\ntv\r\n";
}

// Runs WriteHandOffBatch for item 57 in the child; the exit code is 0 for
// its answer 0 and 3 for -1. Every other item holds a decoy command.
ScenarioResult HandOff(const TempDrive &drive, const std::string &command,
                       const FaultPlan &faults = {}) {
    return RunScenario(drive.Options(), {}, [&] {
        AllocateDatabase();
        SetFields(BlankFields());
        // With a decoy in every other item, a batch made from the wrong index shows up as "decoy"
        // instead of passing by luck.
        for (int i = 0; i < ITEM_COUNT; i++)
            strcpy(command_strings[i], "decoy");
        // strcpy checks no length, so a case's command must fit the item's buffer; the longest
        // ones here have 80 characters.
        strcpy(command_strings[57], command.c_str());
        selected_index = 57;
        // Marks the data as changed, so that a good hand-off has something to save and a failed
        // one proves that it held the save back.
        data_dirty = 1;
        Pc().faults = faults;
        int result = WriteHandOffBatch();
        // An answer other than 0 or -1 becomes 4, which matches neither of the codes the tests
        // expect.
        DosExit(result == 0 ? 0 : result == -1 ? 3 : 4);
    });
}

TEST(CoreHandOff, TheBatchHasTheCommandLinesBetweenClsAndTheWayBack) {
    struct Case {
        const char *name;
        std::string command;
        std::string batch;
    };
    // 80 commas split the command into 81 empty lines: 80 line ends come from here and the last
    // one from Batch.
    std::string eighty_line_ends;
    for (int i = 0; i < 80; i++)
        eighty_line_ends += "\r\n";
    // A comma ends a line unless a closed pair of quotes holds it. In x'",'y the single quotes
    // hold both the double quote and the comma, so it stays one line; in echo it's,pause the quote
    // has no partner, so the comma splits. A backslash takes the meaning from a quote but not from
    // a comma.
    const Case cases[] = {
        {"two commas: seven lines", "cd \\games,doom -warp 1 1,cd \\",
         Batch("cd \\games\r\ndoom -warp 1 1\r\ncd \\")},
        {"a trailing comma: an empty line before c:", "dir,", Batch("dir\r\n")},
        {"an empty item: one empty line", "", Batch("")},
        {"blanks and two commas in a row are kept", " a ,, b ",
         Batch(" a \r\n\r\n b ")},
        {"80 characters", std::string(79, 'x') + "y",
         Batch(std::string(79, 'x') + "y")},
        {"80 commas: 81 empty lines", std::string(80, ','),
         Batch(eighty_line_ends)},
        {"8-bit characters unchanged", "echo caf\x82 \xe1",
         Batch("echo caf\x82 \xe1")},
        {"a comma in quotes belongs to the command",
         "echo 'one, two',date '+%A, %e',sort -t\",\" -k2",
         Batch("echo 'one, two'\r\ndate '+%A, %e'\r\nsort -t\",\" -k2")},
        {"quotes of one kind inside the other",
         "echo \"it's, \\\"so\\\", ok\",x'\",'y",
         Batch("echo \"it's, \\\"so\\\", ok\"\r\nx'\",'y")},
        {"a quote never closed holds no comma", "echo it's,pause",
         Batch("echo it's\r\npause")},
        {"an escaped quote opens nothing", "echo \\',pause,echo \\\"",
         Batch("echo \\'\r\npause\r\necho \\\"")},
        {"a comma after a backslash ends the line", "echo a\\,b",
         Batch("echo a\\\r\nb")},
    };
    for (const Case &c : cases) {
        // A new drive for each case, so that a z.bat from the case before cannot stand in for one
        // that was not written.
        TempDrive drive;
        ScenarioResult r = HandOff(drive, c.command);
        EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.standard_output;
        EXPECT_EQ(drive.Get("z.bat"), c.batch) << c.name;
    }
}

TEST(CoreHandOff, AWrittenBatchIsFollowedByTheDataFile) {
    TempDrive drive;
    const std::string old = DataFileBytes(BlankFields());
    drive.Put("tvdata.dat", old);
    ScenarioResult r = HandOff(drive, "dir");
    ASSERT_EQ(r.exit_code, 0) << r.standard_output;
    Fields fields = BlankFields();
    // Repeats what HandOff put in the child's memory. The file on the drive was all blank, so the
    // save is a real change of the menus and the old bytes must move to tvdata.bak.
    for (int i = 0; i < ITEM_COUNT; i++)
        fields[CommandLine(i)] = "decoy";
    fields[CommandLine(57)] = "dir";
    EXPECT_EQ(drive.Get("tvdata.dat"), DataFileBytes(fields));
    EXPECT_EQ(drive.Get("tvdata.bak"), old);
    EXPECT_EQ(r.cursor_shape, 0x0607);
}

// A batch that cannot be written whole: -1, no half-written z.bat (the old
// one whole, or none), no temporary file, and the data file not touched.
TEST(CoreHandOff, ABatchThatCannotBeWrittenLeavesNoHalfBatch) {
    struct Case {
        const char *name;
        const char *old_batch; // nullptr: none
        bool read_only;
        FaultPlan faults;
    };
    const Case cases[] = {
        {"read-only z.bat", "old batch\r\n", true, {}},
        {"disk full at once", "old batch\r\n", false, DiskFullAfter(0)},
        {"disk full after two lines", "old batch\r\n", false, DiskFullAfter(2)},
        {"disk full, no old batch", nullptr, false, DiskFullAfter(3)},
        {"rename fails", "old batch\r\n", false, RenameFails()},
        {"rename fails, no old batch", nullptr, false, RenameFails()},
    };
    for (const Case &c : cases) {
        TempDrive drive;
        drive.Put("tvdata.dat", "old data");
        // The exact set of names expected afterwards; a temporary file left behind would be one
        // name too many.
        std::set<std::string> files = {"tvdata.dat"};
        if (c.old_batch) {
            drive.Put("z.bat", c.old_batch);
            files.insert("z.bat");
        }
        // Only the file is read-only and the folder stays writable. A rename over z.bat needs just
        // the folder's permission, so this case holds only while the writer heeds the mode of the
        // file itself.
        if (c.read_only) chmod(drive.File("z.bat").c_str(), 0444);
        ScenarioResult r = HandOff(drive, "first,second,third", c.faults);
        EXPECT_EQ(r.exit_code, 3) << c.name;
        EXPECT_EQ(drive.Files(), files) << c.name;
        if (c.old_batch) {
            EXPECT_EQ(drive.Get("z.bat"), c.old_batch) << c.name;
        }
        EXPECT_EQ(drive.Get("tvdata.dat"), "old data") << c.name;
    }
    // A folder in the place of z.bat.
    TempDrive drive;
    // A plain file cannot be renamed over a folder, so the hand-off has to fail here without any
    // injected fault.
    fs::create_directory(drive.File("z.bat"));
    EXPECT_EQ(HandOff(drive, "dir").exit_code, 3);
    EXPECT_TRUE(fs::is_directory(drive.File("z.bat")));
}

// ---------------------------------------------------------------------------
// The whole program
// ---------------------------------------------------------------------------

// The scenario clock starts on 20 December at 10:00:00.500.
ClockStart Clock(int year = 2026) {
    // Only the year and the milliseconds are set here; the month, day and hour are ClockStart's
    // own defaults, and the tests that expect "12" and "20" in the file depend on them.
    ClockStart start;
    start.year = year;
    start.millisecond = 500;
    return start;
}

// A database with items A1 and A2 (A2 behind a password that a scenario
// stores), its title date on the given month and day.
Fields Database(const char *month, const char *day) {
    // The item index is the digit that launches it: key 1 runs CommandLine(1). Item 0 stays blank.
    Fields f = BlankFields();
    f[MenuLine(0)] = "Work";
    f[AliasLine(1)] = "Notes";
    f[CommandLine(1)] = "vi notes.txt,pause";
    f[AliasLine(2)] = "Payroll";
    f[CommandLine(2)] = "payroll";
    f[OptionLine(SLOT_SCREEN_SPEED)] = "n";
    // The list must have an entry for each of the COLOUR_COUNT colours. If that constant grows,
    // the missing entries are null pointers, which must not be assigned to a std::string below.
    const char *const colours[COLOUR_COUNT] = {
        "1", "14", "15", "3", "0", "12", "7", "0", "4", "15", "1", "2", "14"};
    for (int k = 0; k < COLOUR_COUNT; k++)
        f[OptionLine(SLOT_FIRST_COLOUR + k)] = colours[k];
    f[OptionLine(SLOT_TITLE_MONTH)] = month;
    f[OptionLine(SLOT_TITLE_DAY)] = day;
    return f;
}

// A run ends in one of two ways: the program leaves by itself and exit_code tells how, or the
// script runs out first, exhausted is set and the screen is the one at that moment. Tests that
// only look at the screen therefore end with a wait. The clock starts afresh in each run, so a
// second run on the same drive falls on the same day.
ScenarioResult RunTarvik(const TempDrive &drive, std::vector<ScriptStep> script,
                         ClockStart clock = Clock()) {
    ScenarioOptions options = drive.Options();
    options.clock = clock;
    return RunScenario(options, std::move(script), [] { TarvikMain(); });
}

// Offset 30 in the row's text is screen column 31, as Attr counts from 1. The main screen has the
// same words at the start of row 1, so the row and column are what tell the two screens apart.
bool TitleShown(const ScenarioResult &r) {
    return r.RowText(10).substr(30, 18) == "Tarvik Version 2.8" &&
           r.Attr(10, 31) == 0x70;
}

TEST(CoreStartup, TheTitleShowsOnlyWhenTheStoredMonthOrDayDiffers) {
    struct Case {
        const char *month, *day;
        int year;
        bool title;
    };
    // The stored date is compared as numbers, so " 12" and "020" still mean 20 December, and blank
    // fields count as another day. The year plays no part: 12/20 shows no title in 2026 or in
    // 2031.
    const Case cases[] = {
        {"12", "20", 2026, false},   {"12", "20", 2031, false},
        {" 12", "020", 2026, false}, {"11", "20", 2026, true},
        {"12", "19", 2026, true},    {"", "", 2026, true},
    };
    for (const Case &c : cases) {
        TempDrive drive;
        drive.Put("tvdata.dat", DataFileBytes(Database(c.month, c.day)));
        ScenarioResult r = RunTarvik(drive, {WaitMs(200)}, Clock(c.year));
        std::string name = std::string(c.month) + "/" + c.day + " in " +
                           std::to_string(c.year);
        EXPECT_TRUE(r.exhausted) << name;
        EXPECT_EQ(TitleShown(r), c.title) << name << "\n" << r.Screen();
    }
}

TEST(CoreStartup, TheTitleStaysThreeToFourSeconds) {
    TempDrive drive;
    drive.Put("tvdata.dat", DataFileBytes(Database("11", "3")));
    // The clock starts at 10:00:00.500, so these looks fall at 10:00:03.500 and 10:00:04.500, half
    // a second from any change of the second. The three runs share one drive and rely on a run cut
    // off by the end of its script not having saved the date; otherwise the later ones would show
    // no title.
    ScenarioResult at_3s = RunTarvik(drive, {WaitMs(3000)});
    EXPECT_TRUE(TitleShown(at_3s)) << at_3s.Screen();
    ScenarioResult at_4s = RunTarvik(drive, {WaitMs(4000)});
    EXPECT_FALSE(TitleShown(at_4s)) << at_4s.Screen();
    EXPECT_EQ(at_4s.RowText(1).substr(0, 18), "Tarvik Version 2.8")
        << "the main screen";
    // Keys typed meanwhile are not read: a digit pressed on the title does
    // not launch.
    ScenarioResult typed = RunTarvik(drive, {Bytes("1"), WaitMs(4000)});
    EXPECT_TRUE(typed.exhausted);
    EXPECT_FALSE(drive.Has("z.bat"));
}

// The date alone is no change of the menus: the backup keeps the menus as
// they were before the last real change (after tvinstall --reset, the old
// menus).
TEST(CoreStartup, ADaysFirstRunSavesTheDateAndLeavesTheBackup) {
    TempDrive drive;
    Fields old = Database("11", "3");
    drive.Put("tvdata.dat", DataFileBytes(old));
    drive.Put("tvdata.bak", "kept");
    // The wait must outlast the title, because keys pressed while it shows are not read and F3
    // would be lost.
    ScenarioResult r = RunTarvik(drive, {WaitMs(4000), F3});
    // Leaving with F3 gives 1; 0 is kept for a launch, when there is a batch to run.
    EXPECT_EQ(r.exit_code, 1) << r.Screen();
    Fields saved = old;
    saved[OptionLine(SLOT_TITLE_MONTH)] = "12";
    saved[OptionLine(SLOT_TITLE_DAY)] = "20";
    EXPECT_EQ(drive.Get("tvdata.dat"), DataFileBytes(saved));
    EXPECT_EQ(drive.Get("tvdata.bak"), "kept");

    // The second run that day goes straight to the menu and writes nothing.
    ScenarioResult again = RunTarvik(drive, {F3});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(drive.Get("tvdata.dat"), DataFileBytes(saved));
    EXPECT_EQ(drive.Get("tvdata.bak"), "kept");
}

TEST(CoreStartup, ADigitLaunchesTheItemThroughTheBatch) {
    struct Case {
        const char *name;
        const char *month, *day;
        std::vector<ScriptStep> script;
    };
    // Both cases must end with the same files. The first run of the day only needs the wait before
    // its digit, to get past the title.
    const Case cases[] = {
        {"second run of the day", "12", "20", {Bytes("1")}},
        {"first run of the day", "11", "3", {WaitMs(4000), Bytes("1")}},
    };
    for (const Case &c : cases) {
        TempDrive drive;
        Fields old = Database(c.month, c.day);
        drive.Put("tvdata.dat", DataFileBytes(old));
        ScenarioResult r = RunTarvik(drive, c.script);
        EXPECT_EQ(r.exit_code, 0) << c.name << "\n" << r.Screen();
        EXPECT_EQ(drive.Get("z.bat"), Batch("vi notes.txt\r\npause")) << c.name;
        Fields now = old;
        now[OptionLine(SLOT_TITLE_MONTH)] = "12";
        now[OptionLine(SLOT_TITLE_DAY)] = "20";
        EXPECT_EQ(drive.Get("tvdata.dat"), DataFileBytes(now)) << c.name;
        // Today's date alone makes no backup.
        EXPECT_FALSE(drive.Has("tvdata.bak")) << c.name;
        EXPECT_TRUE(drive.WorkFiles().empty()) << c.name;
    }
}

// A z.bat that cannot be written: the batch-file message alone on the
// screen, exit 1, no half batch; the changes of the run are saved first (the
// title's day, or an edit, which the error output then says was saved).
TEST(CoreStartup, ABatchFileErrorShowsTheMessageAndSavesTheChangesFirst) {
    const ScriptStep F2 = Bytes("\x1bOQ");
    const ScriptStep CTRL_D = Bytes("\x04");
    struct Case {
        const char *name;
        std::vector<ScriptStep> script;
        bool edited; // menu A renamed "Kept" in the item editor
    };
    const Case cases[] = {
        {"the title's day only", {WaitMs(4000), Bytes("1")}, false},
        {"an edit",
         {WaitMs(4000), F2, WaitMs(100), Bytes("i"), WaitMs(100), ENTER,
          WaitMs(100), CTRL_D, Bytes("Kept"), F2, WaitMs(100), Bytes("q"),
          WaitMs(100), Bytes("1")},
         true},
    };
    const std::string saved_note =
        "the changes made in this run were saved in tvdata.dat";
    for (const Case &c : cases) {
        TempDrive drive;
        Fields old = Database("11", "3");
        drive.Put("tvdata.dat", DataFileBytes(old));
        drive.Put("z.bat", "old batch\r\n");
        chmod(drive.File("z.bat").c_str(), 0444);
        ScenarioResult r = RunTarvik(drive, c.script);
        EXPECT_EQ(r.exit_code, 1) << c.name << "\n" << r.Screen();
        const std::string message =
            "Error encountered in processing temporary batch file.";
        EXPECT_EQ(r.RowText(1), message + std::string(80 - message.size(), ' '))
            << c.name;
        for (int column = 1; column <= 80; column++) {
            EXPECT_EQ(r.Attr(1, column), 0x07) << "row 1, column " << column;
            EXPECT_EQ(r.Attr(3, column), 0x07) << "row 3, column " << column;
        }
        for (int row = 2; row <= 25; row++)
            EXPECT_EQ(r.RowText(row), std::string(80, ' ')) << "row " << row;
        Fields saved = old;
        saved[OptionLine(SLOT_TITLE_MONTH)] = "12";
        saved[OptionLine(SLOT_TITLE_DAY)] = "20";
        if (c.edited) saved[MenuLine(0)] = "Kept";
        EXPECT_EQ(drive.Get("tvdata.dat"), DataFileBytes(saved)) << c.name;
        EXPECT_EQ(drive.Get("z.bat"), "old batch\r\n") << c.name;
        std::set<std::string> files = {"tvdata.dat", "z.bat"};
        // The day alone does not push the old menus out of the backup.
        if (c.edited) files.insert("tvdata.bak");
        EXPECT_EQ(drive.Files(), files) << c.name;
        if (c.edited) {
            EXPECT_EQ(drive.Get("tvdata.bak"), DataFileBytes(old)) << c.name;
        }
        // The screen goes with the terminal; the error output names the
        // file, and what became of the edit.
        EXPECT_NE(r.error_output.find(drive.File("z.bat").string()),
                  std::string::npos)
            << r.error_output;
        EXPECT_EQ(r.error_output.find(saved_note) != std::string::npos,
                  c.edited)
            << c.name << ": " << r.error_output;
    }
}

// Stores A2's password "pay" through the program's own writer.
void PutDatabaseWithPassword(const TempDrive &drive) {
    // The database is filled in the child's memory and goes when the child ends; the file it
    // writes is what the next run reads.
    ScenarioResult r = RunScenario(drive.Options(), {}, [] {
        AllocateDatabase();
        SetFields(Database("12", "20"));
        // This has to come after SetFields, which overwrites every field and would wipe out a
        // password stored before it.
        StorePassword(2, "pay");
        data_dirty = 1;
        WriteDataFile();
        DosExit(0);
    });
    ASSERT_EQ(r.exit_code, 0);
}

TEST(CoreStartup, AProtectedItemLaunchesOnlyWithItsPassword) {
    // Joins single steps and the lists that Type returns into one script, in the order given.
    auto steps = [](std::initializer_list<std::vector<ScriptStep>> parts) {
        std::vector<ScriptStep> all;
        for (const auto &part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    struct Case {
        const char *name;
        std::vector<ScriptStep> script;
        bool launched;
    };
    // A wrong password or Esc leads back to the main screen, so the script has to press 2 again
    // before a second try. "PAY" is refused for "pay": upper and lower case differ.
    const Case cases[] = {
        {"right password", steps({{Bytes("2")}, Type("pay"), {ENTER}}), true},
        {"wrong, then right",
         steps({{Bytes("2")},
                Type("pai"),
                {ENTER},
                {Bytes("2")},
                Type("pay"),
                {ENTER}}),
         true},
        {"Esc, then right",
         steps({{Bytes("2"), ESC, Bytes("2")}, Type("pay"), {ENTER}}), true},
        {"wrong only", steps({{Bytes("2")}, Type("PAY"), {ENTER}}), false},
        {"Esc only", {Bytes("2"), ESC}, false},
    };
    // Gives the main screen as it looks with no key pressed. The stored date is already 12/20, so
    // no title is in the way after 10 ms.
    TempDrive plain;
    PutDatabaseWithPassword(plain);
    ScenarioResult untouched = RunTarvik(plain, {WaitMs(10)});
    for (const Case &c : cases) {
        TempDrive drive;
        PutDatabaseWithPassword(drive);
        ScenarioResult r = RunTarvik(drive, c.script);
        if (c.launched) {
            EXPECT_EQ(r.exit_code, 0) << c.name << "\n" << r.Screen();
            EXPECT_EQ(drive.Get("z.bat"), Batch("payroll")) << c.name;
            continue;
        }
        EXPECT_TRUE(r.exhausted) << c.name;
        EXPECT_FALSE(drive.Has("z.bat")) << c.name;
        // Back at the main screen as it was, row 1's running clock aside.
        for (int row = 2; row <= 25; row++)
            EXPECT_EQ(r.RowText(row), untouched.RowText(row))
                << c.name << ", row " << row << "\n"
                << r.Screen();
    }
}

// The password box reads only keys, and the title box nothing: a click made
// while one is up is read by no screen, whether the menu behind it would
// have taken it for an item (A1's row runs under the password box) or for
// the Exit label.
TEST(CoreStartup, AClickWhileAScreenTakesNoClicksIsDropped) {
    const std::string CLICK_A1 = "\x1b[<0;40;14M\x1b[<0;40;14m";
    const std::string CLICK_EXIT = "\x1b[<0;44;25M\x1b[<0;44;25m";
    struct Case {
        const char *name;
        std::vector<ScriptStep> script;
    };
    const Case cases[] = {
        {"a click on A1 under the box, then Esc",
         {Bytes("2"), MouseAt(40, 14), MouseAt(40, 14, 1, true),
          MouseAt(40, 14, 0, true), ESC}},
        {"a click on A1 and Esc in one read",
         {Bytes("2"), Bytes(CLICK_A1), ESC}},
        {"a click on Exit, then a wrong password",
         {Bytes("2"), Bytes(CLICK_EXIT), Bytes("pai\r")}},
        {"a click on Exit and a wrong password in one read",
         {Bytes("2"), Bytes(CLICK_EXIT + "pai\r")}},
        {"a press under the box, released after Esc",
         {Bytes("2"), MouseAt(40, 14), MouseAt(40, 14, 1, true), ESC,
          MouseAt(40, 14, 0, true)}},
    };
    TempDrive plain;
    PutDatabaseWithPassword(plain);
    ScenarioResult untouched = RunTarvik(plain, {WaitMs(10)});
    for (const Case &c : cases) {
        TempDrive drive;
        PutDatabaseWithPassword(drive);
        ScenarioResult r = RunTarvik(drive, c.script);
        EXPECT_TRUE(r.exhausted) << c.name << ": exit " << r.exit_code << "\n"
                                 << r.Screen();
        EXPECT_FALSE(drive.Has("z.bat")) << c.name;
        for (int row = 2; row <= 25; row++)
            EXPECT_EQ(r.RowText(row), untouched.RowText(row))
                << c.name << ", row " << row << "\n"
                << r.Screen();
    }
    // On the title box of the day's first run.
    TempDrive drive;
    drive.Put("tvdata.dat", DataFileBytes(Database("11", "3")));
    ScenarioResult r =
        RunTarvik(drive, {WaitMs(1000), Bytes(CLICK_A1), WaitMs(5000)});
    EXPECT_TRUE(r.exhausted) << "title: exit " << r.exit_code << "\n"
                             << r.Screen();
    EXPECT_FALSE(drive.Has("z.bat"));
}

// SIGTERM, SIGHUP and SIGINT only raise the stop flag; the program then
// leaves as F3 does, saving what changed.
TEST(CoreStartup, AStopRequestSavesTheChangesAndEndsWithOne) {
    TempDrive drive;
    Fields old = Database("11", "3");
    drive.Put("tvdata.dat", DataFileBytes(old));
    ScenarioOptions options = drive.Options();
    options.clock = Clock();
    ScenarioResult r = RunScenario(options, {WaitMs(10000)}, [] {
        // Stands for the signal: it comes once the title has shown and
        // changed the data, when the script has run out.
        static_cast<ScriptedFrontend *>(Pc().frontend)->on_exhausted = [] {
            Pc().stop_requested = 1;
        };
        TarvikMain();
    });
    EXPECT_EQ(r.exit_code, 1) << "exhausted " << r.exhausted;
    EXPECT_EQ(r.standard_output, "");
    Fields saved = old;
    saved[OptionLine(SLOT_TITLE_MONTH)] = "12";
    saved[OptionLine(SLOT_TITLE_DAY)] = "20";
    EXPECT_EQ(drive.Get("tvdata.dat"), DataFileBytes(saved));
    EXPECT_FALSE(drive.Has("tvdata.bak")) << "the date alone makes no backup";
}

// The window over the main screen that a data file not read whole opens.
std::string WindowLine(const ScenarioResult &r, int row) {
    return r.RowText(row).substr(10, 61);
}
bool DamageWindowShown(const ScenarioResult &r) {
    return WindowLine(r, 8).rfind(
               "The data file tvdata.dat was not read whole:", 0) == 0;
}

// The data file without its fifth line (a hand edit): every later field
// moves up by one, and the edit password's slot takes the screen speed.
std::string WithoutLine5(const std::string &whole) {
    std::string bytes = whole;
    size_t line_5 = 0;
    for (int i = 0; i < 4; i++)
        line_5 = bytes.find("\r\n", line_5) + 2;
    bytes.erase(line_5, bytes.find("\r\n", line_5) + 2 - line_5);
    return bytes;
}

// A data file not read whole is named in a window before anything can be
// launched, it is kept as tvdata.bad, and the screen is readable: the
// speed and colours it lost, or that moved, are the built-in ones. The
// window says how to go on without F2 or F3, which menus out of place may
// lock; menus that lacked only the end byte are all there, and need no way
// back.
TEST(CoreStartup, ADataFileNotReadWholeIsNamedBeforeAnythingStarts) {
    const std::string whole = DataFileBytes(Database("12", "20"));
    const std::string one_deleted = WithoutLine5(whole);
    // Cut to 200 lines.
    size_t at = 0;
    for (int i = 0; i < 200; i++)
        at = whole.find("\r\n", at) + 2;
    const std::string cut = whole.substr(0, at);
    const struct Case {
        const char *name;
        std::string bytes;
        bool backup;    // a whole tvdata.bak beside it
        uint8_t status; // the status line's attribute: the built-in 0x70,
                        // or the file's own 0x2E
        std::vector<std::string> lines; // rows 8 on, from column 11
    } cases[] = {
        {"one line deleted",
         one_deleted,
         true,
         0x70,
         {"The data file tvdata.dat was not read whole:",
          "it ended after line 339 of 340.",
          "What stood after that line is empty or out of place.",
          "It is kept, as it was read, in tvdata.bad, in the folder", "  {T}",
          "To get the menus back, copy tvdata.bak there to tvdata.dat.",
          "Do it in a shell: another terminal, or an item that starts",
          "one. The menu reads tvdata.dat again when it next starts.", "",
          "Press any key to go on."}},
        {"cut to 200 lines",
         cut,
         false,
         0x70,
         {"The data file tvdata.dat was not read whole:",
          "it ended after line 200 of 340.",
          "What stood after that line is empty or out of place.",
          "It is kept, as it was read, in tvdata.bad, in the folder", "  {T}",
          "There is no whole tvdata.bak there: tvinstall --reset",
          "starts again from the default menus.",
          "Do it in a shell: another terminal, or an item that starts",
          "one. The menu reads tvdata.dat again when it next starts.", "",
          "Press any key to go on."}},
        {"empty",
         "",
         true,
         0x70,
         {"The data file tvdata.dat was not read whole:", "it was empty.",
          "Every menu is empty."}},
        {"no end byte: the settings stand where they belong",
         whole.substr(0, whole.size() - 1),
         true,
         0x2E,
         {"The data file tvdata.dat was not read whole:",
          "the end byte after line 340 was missing.",
          "All 340 lines were read: the menus are all there.",
          "It is kept, as it was read, in tvdata.bad, in the folder", "  {T}",
          "The first change you save writes it whole again.", "",
          "Press any key to go on."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDrive drive;
        drive.Put("tvdata.dat", c.bytes);
        if (c.backup) drive.Put("tvdata.bak", whole);
        ScenarioResult r = RunTarvik(drive, {WaitMs(5000)});
        ASSERT_TRUE(r.exhausted) << r.Screen();
        for (size_t i = 0; i < c.lines.size(); i++) {
            std::string line = c.lines[i];
            size_t place = line.find("{T}");
            if (place != std::string::npos)
                line.replace(place, 3, drive.Tarvik().string());
            line.resize(61, ' ');
            EXPECT_EQ(WindowLine(r, int(8 + i)), line) << r.Screen();
        }
        EXPECT_EQ(drive.Get("tvdata.bad"), c.bytes);
        EXPECT_EQ(r.Attr(25, 6), c.status) << r.Screen();
        EXPECT_EQ(r.RowText(25).substr(5, 8), "<F1>Help");

        // A digit typed while the window is up only closes it.
        r = RunTarvik(drive, {WaitMs(5000), Bytes("1"), WaitMs(100)});
        ASSERT_TRUE(r.exhausted) << r.Screen();
        EXPECT_FALSE(drive.Has("z.bat")) << "the key that closed the window "
                                            "launched";
        EXPECT_FALSE(DamageWindowShown(r)) << r.Screen();
        EXPECT_EQ(r.RowText(1).substr(0, 18), "Tarvik Version 2.8");
    }
}

// A data file that was not read whole is written back only for a change
// the user made. The day of the title screen and the built-in settings are
// not theirs: a launch, F3, or a launch whose z.bat cannot be written,
// leaves the file as it is, so the next start names it again. An edit is
// saved whole, the damaged file stays in tvdata.bad and the good tvdata.bak
// stays as it is.
TEST(CoreStartup, ADataFileNotReadWholeIsWrittenOnlyForAnEdit) {
    const std::string whole = DataFileBytes(Database("12", "20"));
    const ScriptStep F2 = Bytes("\x1bOQ");
    const ScriptStep CTRL_D = Bytes("\x04");
    const struct Case {
        const char *name;
        std::string bytes;
        bool editable; // F2 opens setup: no edit password came out of place
    } cases[] = {
        {"empty", "", true},
        {"one line deleted", WithoutLine5(whole), false},
        {"no end byte", whole.substr(0, whole.size() - 1), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDrive drive;
        drive.Put("tvdata.dat", c.bytes);
        drive.Put("tvdata.bak", whole);
        // The title box, the window, then A0 launched; again, then F3 (or,
        // where F3 asks for a password nobody knows, a launch).
        for (int run = 0; run < 2; run++) {
            bool leave = run == 1 && c.editable;
            ScenarioResult r =
                RunTarvik(drive, {WaitMs(5000), Bytes("x"), WaitMs(100),
                                  leave ? F3 : Bytes("0"), WaitMs(100)});
            EXPECT_EQ(r.exit_code, leave ? 1 : 0) << r.Screen();
            EXPECT_TRUE(DamageWindowShown(RunTarvik(drive, {WaitMs(5000)})))
                << "run " << run << ": the next start was silent";
            EXPECT_EQ(drive.Get("tvdata.dat"), c.bytes) << "run " << run;
            EXPECT_EQ(drive.Get("tvdata.bak"), whole) << "run " << run;
            EXPECT_EQ(drive.Get("tvdata.bad"), c.bytes) << "run " << run;
            EXPECT_NE(r.error_output.find("It is kept as tvdata.bad, and "
                                          "tvdata.bak was left as it was."),
                      std::string::npos)
                << r.error_output;
        }
        // z.bat cannot be written: the launch stops, and the file stays.
        fs::remove(drive.File("z.bat"));
        fs::create_directory(drive.File("z.bat"));
        ScenarioResult stopped =
            RunTarvik(drive, {WaitMs(5000), Bytes("x"), WaitMs(100), Bytes("0"),
                              WaitMs(100)});
        EXPECT_EQ(stopped.exit_code, 1) << stopped.Screen();
        EXPECT_EQ(drive.Get("tvdata.dat"), c.bytes);
        EXPECT_EQ(stopped.error_output.find("changes made in this run were "
                                            "saved"),
                  std::string::npos)
            << stopped.error_output;
        fs::remove(drive.File("z.bat"));
        if (!c.editable) continue;

        // An edit: menu A renamed in the item editor, then F3.
        std::vector<ScriptStep> edit = {WaitMs(5000), Bytes("x"), F2};
        for (const auto &part : {Type("ia1"),
                                 {CTRL_D},
                                 Type("Tools"),
                                 {F2},
                                 Type("q"),
                                 {F3, WaitMs(100)}})
            edit.insert(edit.end(), part.begin(), part.end());
        ScenarioResult edited = RunTarvik(drive, edit);
        ASSERT_EQ(edited.exit_code, 1) << edited.Screen();
        const std::string now = drive.Get("tvdata.dat");
        EXPECT_EQ(now.substr(0, 7), "Tools\r\n");
        EXPECT_EQ(std::count(now.begin(), now.end(), '\n'), FIELD_COUNT);
        EXPECT_EQ(now.back(), '\xff');
        EXPECT_EQ(drive.Get("tvdata.bak"), whole);
        EXPECT_EQ(drive.Get("tvdata.bad"), c.bytes);
        ScenarioResult next = RunTarvik(drive, {WaitMs(5000)});
        EXPECT_FALSE(DamageWindowShown(next)) << next.Screen();
    }
}

// Speed and colour slots that a whole file holds empty take the built-in
// values; the others are the file's own.
TEST(CoreStartup, EmptySettingsTakeTheBuiltInValues) {
    Fields f = Database("12", "20");
    f[OptionLine(SLOT_FIRST_COLOUR + 11)] = ""; // Status Line Background
    f[OptionLine(SLOT_FIRST_COLOUR + 12)] = ""; // Status Line Foreground
    f[OptionLine(SLOT_FIRST_COLOUR)] = "";      // General Background
    TempDrive drive;
    drive.Put("tvdata.dat", DataFileBytes(f));
    ScenarioResult r = RunTarvik(drive, {WaitMs(200)});
    ASSERT_TRUE(r.exhausted);
    EXPECT_FALSE(DamageWindowShown(r)) << r.Screen();
    EXPECT_EQ(r.Attr(25, 6), 0x70) << r.Screen();
    // General Background 1 (built-in), Title 14 (the file's).
    EXPECT_EQ(r.Attr(1, 1), 0x1E) << r.Screen();
}

TEST(CoreStartup, AMissingDataFileStopsBeforeTheMainScreen) {
    TempDrive drive;
    // No tvdata.dat is put on this drive. The digit is there for a program that wrongly goes on
    // and reads keys, and the message must be all of the standard output.
    ScenarioResult r = RunTarvik(drive, {Bytes("1")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.standard_output, DATA_FILE_MESSAGE);
    EXPECT_FALSE(drive.Has("z.bat"));
}

} // namespace
