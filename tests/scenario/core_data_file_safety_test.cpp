// What keeps the user's menus safe on the way to the disk: a damaged data
// file never replaces a good backup, a save merges this run's changes into
// the file as another menu left it, the files are private, links planted in
// a shared folder are not written through, and the temporaries of killed
// saves go at the next start.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "core/menu_database.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/scripted/scripted_frontend.h"
#include "tests/scenario/core_drive.h"

namespace {

using namespace core_test;

const int EDIT_LINE = OptionLine(SLOT_EDIT_PASSWORD);
const int DATE_LINE = OptionLine(SLOT_FIRST_COLOUR + 2); // "Date" colour
const int MENU_BAR_LINE = OptionLine(SLOT_FIRST_COLOUR + 8);

Fields Menus() {
    Fields f = BlankFields();
    f[MenuLine(0)] = "Work";
    f[AliasLine(0)] = "Notes";
    f[CommandLine(0)] = "vi notes.txt";
    for (int k = 0; k < COLOUR_COUNT; k++)
        f[OptionLine(SLOT_FIRST_COLOUR + k)] = std::to_string(k + 1);
    f[OptionLine(SLOT_TITLE_MONTH)] = "12";
    f[OptionLine(SLOT_TITLE_DAY)] = "20";
    return f;
}

mode_t Mode(const fs::path &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// Reads the data file, lets change alter the fields, and leaves as F3 does.
ScenarioResult ReadChangeLeave(const TempDrive &drive,
                               const std::function<void()> &change) {
    return RunScenario(drive.Options(), {}, [&] {
        umask(022);
        AllocateDatabase();
        ReadDataFile();
        change();
        data_dirty = 1;
        WriteDataFile();
        DosExit(0);
    });
}

void RenameMenuA() {
    strcpy(menu_names[0], "Renamed");
}

// A file not read whole is kept as tvdata.bad; the good backup stays, and
// the error output says so once the terminal is back.
TEST(DataFileSafety, ADamagedFileNeverReplacesAGoodBackup) {
    const std::string good = DataFileBytes(Menus());
    struct Case {
        const char *name;
        std::string bytes;
        const char *reason;
    };
    const Case cases[] = {
        {"empty", "", "it was empty"},
        {"cut in half", good.substr(0, good.size() / 2),
         "it ended after line "},
        {"no end byte", good.substr(0, good.size() - 1),
         "the end byte after line 340 was missing"},
    };
    for (const Case &c : cases) {
        TempDrive drive;
        drive.Put("tvdata.dat", c.bytes);
        drive.Put("tvdata.bak", good);
        ScenarioResult r = ReadChangeLeave(drive, RenameMenuA);
        EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.standard_output;
        EXPECT_EQ(drive.Get("tvdata.bak"), good) << c.name;
        EXPECT_EQ(drive.Get("tvdata.bad"), c.bytes) << c.name;
        EXPECT_EQ(drive.Get("tvdata.dat").substr(0, 9), "Renamed\r\n")
            << c.name;
        const std::string message =
            "tarvik: " + drive.File("tvdata.dat").string() +
            " was not read whole (" + c.reason;
        EXPECT_EQ(r.error_output.rfind(message, 0), 0u)
            << c.name << ": " << r.error_output;
        EXPECT_NE(r.error_output.find("It is kept as tvdata.bad, and "
                                      "tvdata.bak was left as it was. To go "
                                      "back to the menus in tvdata.bak, copy "
                                      "it to tvdata.dat."),
                  std::string::npos)
            << c.name << ": " << r.error_output;
    }

    // With nothing to save the damaged file stays, and the note still comes.
    TempDrive drive;
    drive.Put("tvdata.dat", good.substr(0, 100));
    drive.Put("tvdata.bak", good);
    ScenarioResult r = RunScenario(drive.Options(), {}, [] {
        AllocateDatabase();
        ReadDataFile();
        WriteDataFile();
        DosExit(0);
    });
    EXPECT_EQ(drive.Get("tvdata.dat"), good.substr(0, 100));
    EXPECT_EQ(drive.Get("tvdata.bak"), good);
    EXPECT_FALSE(drive.Has("tvdata.bad"));
    EXPECT_NE(r.error_output.find("It was left as it was, and so was "
                                  "tvdata.bak."),
              std::string::npos)
        << r.error_output;
}

// The backup keeps the menus as they were before the last real change; a
// save that records only the day of the title screen leaves it alone.
TEST(DataFileSafety, OnlyARealChangeReplacesTheBackup) {
    TempDrive drive;
    const Fields menus = Menus();
    drive.Put("tvdata.dat", DataFileBytes(menus));
    drive.Put("tvdata.bak", "the menus before a reset");
    ScenarioResult dated = ReadChangeLeave(drive, [] {
        strcpy(option_strings[SLOT_TITLE_MONTH], "1");
        strcpy(option_strings[SLOT_TITLE_DAY], "2");
    });
    ASSERT_EQ(dated.exit_code, 0);
    EXPECT_EQ(drive.Get("tvdata.bak"), "the menus before a reset");
    Fields now = menus;
    now[OptionLine(SLOT_TITLE_MONTH)] = "1";
    now[OptionLine(SLOT_TITLE_DAY)] = "2";
    EXPECT_EQ(drive.Get("tvdata.dat"), DataFileBytes(now));

    ScenarioResult renamed = ReadChangeLeave(drive, RenameMenuA);
    ASSERT_EQ(renamed.exit_code, 0);
    EXPECT_EQ(drive.Get("tvdata.bak"), DataFileBytes(now));
}

// Another menu saves between this run's read and its save: the fields this
// run did not touch come from the file as the other left it, the ones it
// changed are its own, and of a field both changed the later save wins.
TEST(DataFileSafety, ASaveMergesThisRunsChangesIntoTheFileAsItIsNow) {
    TempDrive drive;
    const Fields menus = Menus();
    drive.Put("tvdata.dat", DataFileBytes(menus));
    Fields other = menus; // what the other menu saved meanwhile
    other[EDIT_LINE] = "$Aanother-menu-set-this-password-hash";
    other[MENU_BAR_LINE] = "9";
    other[AliasLine(5)] = "Added elsewhere";
    ScenarioResult r = ReadChangeLeave(drive, [&] {
        drive.Put("tvdata.dat", DataFileBytes(other));
        strcpy(option_strings[SLOT_FIRST_COLOUR + 2], "11"); // Date colour
        strcpy(option_strings[SLOT_FIRST_COLOUR + 8], "4");  // Menu Bar
    });
    ASSERT_EQ(r.exit_code, 0) << r.standard_output;
    Fields expected = other;
    expected[DATE_LINE] = "11";
    expected[MENU_BAR_LINE] = "4";
    EXPECT_EQ(drive.Get("tvdata.dat"), DataFileBytes(expected));
    EXPECT_EQ(drive.Get("tvdata.bak"), DataFileBytes(other));

    // A file damaged meanwhile is not merged from: this run's fields go.
    TempDrive cut;
    cut.Put("tvdata.dat", DataFileBytes(menus));
    ScenarioResult damaged = ReadChangeLeave(cut, [&] {
        cut.Put("tvdata.dat", "Other\r\n");
        RenameMenuA();
    });
    ASSERT_EQ(damaged.exit_code, 0);
    Fields ours = menus;
    ours[MenuLine(0)] = "Renamed";
    EXPECT_EQ(cut.Get("tvdata.dat"), DataFileBytes(ours));
    EXPECT_EQ(cut.Get("tvdata.bad"), "Other\r\n");
}

// Password hashes and protected commands: a new data file or backup is the
// owner's alone, a rewrite keeps the mode the user chose, and the backup is
// open to no one the data file is closed to.
TEST(DataFileSafety, TheFilesArePrivateAndKeepTheirModes) {
    struct Case {
        const char *name;
        mode_t data_before; // 0: no data file yet
        mode_t backup_before;
        mode_t data_after, backup_after;
    };
    const Case cases[] = {
        {"a new data file", 0, 0, 0600, 0},
        {"an old file of 0644, no backup yet", 0644, 0, 0644, 0600},
        {"made private by the user, an old open backup", 0600, 0644, 0600,
         0600},
        {"both shared with the group", 0640, 0640, 0640, 0640},
    };
    for (const Case &c : cases) {
        TempDrive drive;
        if (c.data_before) {
            drive.Put("tvdata.dat", DataFileBytes(Menus()));
            chmod(drive.File("tvdata.dat").c_str(), c.data_before);
        }
        if (c.backup_before) {
            drive.Put("tvdata.bak", "old");
            chmod(drive.File("tvdata.bak").c_str(), c.backup_before);
        }
        ScenarioResult r = RunScenario(drive.Options(), {}, [&] {
            umask(022);
            AllocateDatabase();
            if (c.data_before) ReadDataFile();
            RenameMenuA();
            data_dirty = 1;
            WriteDataFile();
            DosExit(0);
        });
        ASSERT_EQ(r.exit_code, 0) << c.name;
        EXPECT_EQ(Mode(drive.File("tvdata.dat")), c.data_after) << c.name;
        EXPECT_EQ(Mode(drive.File("tvdata.bak")), c.backup_after) << c.name;
    }
}

// A link in the place of the backup, in a tarvik folder others may write
// to, is not followed: the file it names stays as it was, the data file is
// still saved, and the error output names the folder and the fix.
TEST(DataFileSafety, ALinkInASharedFolderIsNotWrittenThrough) {
    TempDrive drive;
    drive.Put("tvdata.dat", DataFileBytes(Menus()));
    const fs::path victim = drive.Root() / "victim";
    std::ofstream(victim) << "the victim's file";
    fs::create_symlink(victim, drive.File("tvdata.bak"));
    chmod(drive.Tarvik().c_str(), 0777);
    ScenarioResult r = ReadChangeLeave(drive, RenameMenuA);
    EXPECT_EQ(r.exit_code, 0) << r.standard_output;
    EXPECT_EQ(TempDrive::Slurp(victim), "the victim's file");
    EXPECT_TRUE(fs::is_symlink(drive.File("tvdata.bak")));
    EXPECT_EQ(drive.Get("tvdata.dat").substr(0, 9), "Renamed\r\n");
    const std::string folder = drive.Tarvik().string();
    EXPECT_NE(r.error_output.find(drive.File("tvdata.bak").string() +
                                  " is a symbolic link in " + folder +
                                  ", a folder that other users may write to"),
              std::string::npos)
        << r.error_output;
    EXPECT_NE(r.error_output.find("chmod go-w " + folder), std::string::npos)
        << r.error_output;

    // In the user's own folder a linked data file keeps working.
    TempDrive own;
    const fs::path elsewhere = own.Root() / "menus.dat";
    std::ofstream(elsewhere, std::ios::binary) << DataFileBytes(Menus());
    fs::create_symlink(elsewhere, own.File("tvdata.dat"));
    chmod(own.Tarvik().c_str(), 0755);
    ScenarioResult linked = ReadChangeLeave(own, RenameMenuA);
    EXPECT_EQ(linked.exit_code, 0) << linked.error_output;
    EXPECT_TRUE(fs::is_symlink(own.File("tvdata.dat")));
    EXPECT_EQ(TempDrive::Slurp(elsewhere).substr(0, 9), "Renamed\r\n");
}

// What killed saves leave (temporary files named after the data file and
// its copies) goes at the next start; other hidden files stay.
TEST(DataFileSafety, TheNextStartRemovesTheTemporariesOfKilledSaves) {
    TempDrive drive;
    drive.Put("tvdata.dat", DataFileBytes(Menus()));
    const char *const stale[] = {".tvdata.dat.Ab12Cd", ".tvdata.bak.zz99ZZ",
                                 ".tvdata.bad.000000"};
    const char *const kept[] = {".tvdata.dat.notes", ".tvdata.bak.Ab12C",
                                ".z.bat.Ab12Cd", ".hidden",
                                "tvdata.bak.Ab12Cd"};
    for (const char *name : stale)
        drive.Put(name, "half a save");
    for (const char *name : kept)
        drive.Put(name, "someone's");
    ScenarioResult r = RunScenario(drive.Options(), {}, [] {
        AllocateDatabase();
        ReadDataFile();
        DosExit(0);
    });
    ASSERT_EQ(r.exit_code, 0);
    std::set<std::string> expected = {"tvdata.dat"};
    for (const char *name : kept)
        expected.insert(name);
    EXPECT_EQ(drive.Files(), expected);
}

} // namespace
