// What keeps the user's menus safe on the way to the disk: a damaged data
// file never replaces a good backup, a save merges this run's changes into
// the file as another menu left it, the files are private, links planted in
// a shared folder are not written through, and the temporaries of killed
// saves go at the next start.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include <fstream>
#include <string>

#include "calc/calc.h"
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

// Reads the data file, lets change alter the fields, and leaves as F3 does;
// a lock that another program holds is waited for lock_wait_ms (0: as long
// as the menu waits).
ScenarioResult ReadChangeLeave(const TempDrive &drive,
                               const std::function<void()> &change,
                               int lock_wait_ms = 0) {
    return RunScenario(drive.Options(), {}, [&] {
        if (lock_wait_ms > 0) Pc().faults.lock_wait_ms = lock_wait_ms;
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
// the error output says so once the terminal is back, with what the read
// means for the menus and how to go on, in the window's words.
TEST(DataFileSafety, ADamagedFileNeverReplacesAGoodBackup) {
    const std::string good = DataFileBytes(Menus());
    struct Case {
        const char *name;
        std::string bytes;
        const char *reason;
        const char *after; // the note from the reason on
    };
    const Case cases[] = {
        {"empty", "", "it was empty",
         "it was empty). Every menu is empty. It is kept as tvdata.bad, and "
         "tvdata.bak was left as it was. To get the menus back, copy "
         "tvdata.bak there to tvdata.dat.\n"},
        {"cut in half", good.substr(0, good.size() / 2), "it ended after line ",
         "What stood after that line is empty or out of place. It is kept as "
         "tvdata.bad, and tvdata.bak was left as it was. To get the menus "
         "back, copy tvdata.bak there to tvdata.dat.\n"},
        {"no end byte", good.substr(0, good.size() - 1),
         "the end byte after line 340 was missing",
         "the end byte after line 340 was missing). All 340 lines were read: "
         "the menus are all there. It is kept as tvdata.bad, and tvdata.bak "
         "was left as it was. The file was written whole again, end byte and "
         "all.\n"},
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
        const std::string after = c.after;
        EXPECT_EQ(r.error_output.substr(
                      r.error_output.size() -
                      std::min(after.size(), r.error_output.size())),
                  after)
            << c.name;
    }

    // With nothing to save the damaged file stays, and the note still
    // comes. Without a whole backup (one cut to 100 lines is none), the
    // note says so as the window does; menus that lacked only the end byte
    // are all there, and no reset is called for.
    struct Left {
        const char *name;
        std::string bytes;
        std::string backup;
        const char *advice;
    };
    const Left left[] = {
        {"a whole backup", good.substr(0, 100), good,
         "It was left as it was, and so was tvdata.bak. To get the menus "
         "back, copy tvdata.bak there to tvdata.dat.\n"},
        {"a backup cut short", good.substr(0, 100), good.substr(0, 100),
         "It was left as it was, and so was tvdata.bak. There is no whole "
         "tvdata.bak there: tvinstall --reset starts again from the default "
         "menus.\n"},
        {"no end byte, a backup cut short", good.substr(0, good.size() - 1),
         good.substr(0, 100),
         "All 340 lines were read: the menus are all there. It was left as "
         "it was, and so was tvdata.bak. The first change you save writes "
         "it whole again.\n"},
    };
    for (const Left &c : left) {
        TempDrive drive;
        drive.Put("tvdata.dat", c.bytes);
        drive.Put("tvdata.bak", c.backup);
        ScenarioResult r = RunScenario(drive.Options(), {}, [] {
            AllocateDatabase();
            ReadDataFile();
            WriteDataFile();
            DosExit(0);
        });
        EXPECT_EQ(drive.Get("tvdata.dat"), c.bytes) << c.name;
        EXPECT_EQ(drive.Get("tvdata.bak"), c.backup) << c.name;
        EXPECT_FALSE(drive.Has("tvdata.bad")) << c.name;
        const std::string advice = c.advice;
        EXPECT_EQ(r.error_output.substr(
                      r.error_output.size() -
                      std::min(advice.size(), r.error_output.size())),
                  advice)
            << c.name << ": " << r.error_output;
    }
}

// A file not read whole is written back only for a change of the user's:
// a save that would record only the day of the title screen, or the
// built-in settings taken for those it lacked, leaves it as it is.
TEST(DataFileSafety, ADamagedFileIsWrittenBackOnlyForAnEdit) {
    const std::string good = DataFileBytes(Menus());
    const std::string cut = good.substr(0, good.size() / 2);
    TempDrive drive;
    drive.Put("tvdata.dat", cut);
    drive.Put("tvdata.bak", good);
    ScenarioResult dated = ReadChangeLeave(drive, [] {
        TakeBuiltInSettings();
        strcpy(option_strings[SLOT_TITLE_MONTH], "1");
        strcpy(option_strings[SLOT_TITLE_DAY], "2");
    });
    ASSERT_EQ(dated.exit_code, 0);
    EXPECT_EQ(drive.Get("tvdata.dat"), cut);
    EXPECT_EQ(drive.Get("tvdata.bak"), good);
    EXPECT_NE(dated.error_output.find("It was left as it was, and so was "
                                      "tvdata.bak."),
              std::string::npos)
        << dated.error_output;

    // A setting changed to the value it showed is no change either; one
    // changed to another is.
    ScenarioResult same = ReadChangeLeave(drive, [] {
        TakeBuiltInSettings();
        strcpy(option_strings[SLOT_FIRST_COLOUR], "1");
    });
    ASSERT_EQ(same.exit_code, 0);
    EXPECT_EQ(drive.Get("tvdata.dat"), cut);
    ScenarioResult recoloured = ReadChangeLeave(drive, [] {
        TakeBuiltInSettings();
        strcpy(option_strings[SLOT_FIRST_COLOUR], "4");
    });
    ASSERT_EQ(recoloured.exit_code, 0);
    // Written whole: the 340 lines, the new colour in its own, the end byte.
    const std::string now = drive.Get("tvdata.dat");
    size_t at = 0;
    for (int line = 0; line < OptionLine(SLOT_FIRST_COLOUR); line++)
        at = now.find("\r\n", at) + 2;
    EXPECT_EQ(now.substr(at, 3), "4\r\n");
    EXPECT_EQ(std::count(now.begin(), now.end(), '\n'), FIELD_COUNT);
    EXPECT_EQ(now.back(), '\xff');
    EXPECT_EQ(drive.Get("tvdata.bak"), good);
    EXPECT_EQ(drive.Get("tvdata.bad"), cut);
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

// A tarvik folder others may write to is not used at all: nothing is read
// or written there (not even through a link planted in it), and the error
// output names the folder and the fix.
TEST(DataFileSafety, AFolderOthersMayWriteIsNotUsed) {
    TempDrive drive;
    drive.Put("tvdata.dat", DataFileBytes(Menus()));
    const fs::path victim = drive.Root() / "victim";
    std::ofstream(victim) << "the victim's file";
    fs::create_symlink(victim, drive.File("tvdata.bak"));
    chmod(drive.Tarvik().c_str(), 0777);
    ScenarioResult r = ReadChangeLeave(drive, RenameMenuA);
    EXPECT_EQ(r.exit_code, 1) << r.standard_output;
    EXPECT_EQ(r.standard_output, DATA_FILE_MESSAGE);
    EXPECT_EQ(Slurp(victim), "the victim's file");
    EXPECT_EQ(drive.Get("tvdata.dat"), DataFileBytes(Menus()));
    const std::string folder = drive.Tarvik().string();
    EXPECT_NE(r.error_output.find(
                  "tarvik: " + folder +
                  " is a folder that other users may write to (its group "),
              std::string::npos)
        << r.error_output;
    EXPECT_NE(r.error_output.find("Make it yours alone with: chmod go-w " +
                                  folder + ".\n"),
              std::string::npos)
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
    EXPECT_EQ(Slurp(elsewhere).substr(0, 9), "Renamed\r\n");
}

// Sets a file's times back by seconds.
void Age(const fs::path &path, int seconds) {
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// What killed writes leave goes at the next start: the temporaries of the
// data file and its copies at once (their writers hold the folder's lock),
// those of the hand-off file, the help file and the tape once a minute old,
// as a younger one may belong to a write in progress. Other hidden files,
// links and names not quite ours stay.
TEST(DataFileSafety, TheNextStartRemovesTheTemporariesOfKilledSaves) {
    TempDrive drive;
    drive.Put("tvdata.dat", DataFileBytes(Menus()));
    const char *const stale[] = {".tvdata.dat.Ab12Cd", ".tvdata.bak.zz99ZZ",
                                 ".tvdata.bad.000000", ".z.bat.Qw12Er",
                                 ".tvhelp.hlp.aB3dE6"};
    const char *const old_but_kept[] = {".z.bat.Qw12E", ".z.bat.Qw12Er1",
                                        ".tvhelp.hlp.aB3-E6"};
    const char *const kept[] = {".tvdata.dat.notes", ".tvdata.bak.Ab12C",
                                ".z.bat.Ab12Cd",     ".tvhelp.hlp.Xx11Yy",
                                ".hidden",           "tvdata.bak.Ab12Cd"};
    for (const char *name : stale) {
        drive.Put(name, "half a save");
        Age(drive.File(name), 120);
    }
    for (const char *name : old_but_kept) {
        drive.Put(name, "someone's");
        Age(drive.File(name), 120);
    }
    for (const char *name : kept)
        drive.Put(name, "someone's");
    // A link with our name is not ours to remove, nor what it names.
    fs::create_symlink(drive.File("tvdata.dat"), drive.File(".z.bat.Lnk123"));
    Age(drive.File(".z.bat.Lnk123"), 120);
    // The tape lives in the folder the program runs in.
    std::ofstream(drive.Work() / ".tvcalc.tmp.Tp12Tp") << "half a tape";
    Age(drive.Work() / ".tvcalc.tmp.Tp12Tp", 120);
    std::ofstream(drive.Work() / ".tvcalc.tmp.Yo12Un") << "a tape being saved";
    ScenarioResult r = RunScenario(drive.Options(), {}, [] {
        AllocateDatabase();
        ReadDataFile();
        DosExit(0);
    });
    ASSERT_EQ(r.exit_code, 0);
    std::set<std::string> expected = {"tvdata.dat", ".z.bat.Lnk123"};
    for (const char *name : kept)
        expected.insert(name);
    for (const char *name : old_but_kept)
        expected.insert(name);
    EXPECT_EQ(drive.Files(), expected);
    EXPECT_EQ(drive.WorkFiles(), std::set<std::string>{".tvcalc.tmp.Yo12Un"});
}

// A save that cannot be made says, after the fixed message (which ends its
// line), what stands in the way and the command that clears it; the old
// file stays as it was.
TEST(DataFileSafety, AFailedSaveNamesItsCauseAndTheFix) {
    struct Case {
        const char *name;
        void (*arrange)(const TempDrive &);
        std::string (*says)(const TempDrive &);
    } cases[] = {
        {"a read-only folder",
         [](const TempDrive &d) { chmod(d.Tarvik().c_str(), 0555); },
         [](const TempDrive &d) {
             return "the folder " + d.Tarvik().string() +
                    " may not be written; make it writable with: chmod u+w " +
                    d.Tarvik().string();
         }},
        {"a read-only data file",
         [](const TempDrive &d) { chmod(d.File("tvdata.dat").c_str(), 0400); },
         [](const TempDrive &d) {
             return d.File("tvdata.dat").string() +
                    " is read-only; make it writable with: chmod u+w " +
                    d.File("tvdata.dat").string();
         }},
    };
    for (const Case &c : cases) {
        TempDrive drive;
        drive.Put("tvdata.dat", DataFileBytes(Menus()));
        ScenarioResult r = RunScenario(drive.Options(), {}, [&] {
            AllocateDatabase();
            ReadDataFile();
            c.arrange(drive);
            RenameMenuA();
            data_dirty = 1;
            WriteDataFile();
            DosExit(0);
        });
        EXPECT_EQ(r.exit_code, 1) << c.name;
        EXPECT_EQ(r.standard_output, DATA_FILE_MESSAGE) << c.name;
        EXPECT_EQ(r.error_output,
                  "tarvik: the data file is " +
                      drive.File("tvdata.dat").string() +
                      "\ntarvik: this run's changes were not saved: " +
                      c.says(drive) + "\n")
            << c.name;
        EXPECT_EQ(drive.Get("tvdata.dat"), DataFileBytes(Menus())) << c.name;
        chmod(drive.Tarvik().c_str(), 0755);
    }
}

// A file rewritten in a folder that gives new files its own group keeps the
// group it had, so the group of the folder gains no right to read it.
TEST(DataFileSafety, ARewriteKeepsTheFilesGroup) {
    if (geteuid() != 0) GTEST_SKIP() << "needs another group";
    TempDrive drive;
    drive.Put("tvdata.dat", DataFileBytes(Menus()));
    ASSERT_EQ(chown(drive.File("tvdata.dat").c_str(), geteuid(), 0), 0);
    chmod(drive.File("tvdata.dat").c_str(), 0640);
    ASSERT_EQ(chown(drive.Tarvik().c_str(), geteuid(), 65534), 0);
    chmod(drive.Tarvik().c_str(), 02755);
    ScenarioResult r = ReadChangeLeave(drive, RenameMenuA);
    ASSERT_EQ(r.exit_code, 0) << r.error_output;
    struct stat st;
    ASSERT_EQ(stat(drive.File("tvdata.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(drive.Get("tvdata.dat").substr(0, 9), "Renamed\r\n");
}

// Holds the lock file of a folder, as another menu saving would, until the
// holder goes.
struct LockHolder {
    int fd = -1;
    explicit LockHolder(const fs::path &folder) {
        fd = open((folder / ".tvlock").c_str(), O_RDWR | O_CREAT, 0600);
        if (fd >= 0) flock(fd, LOCK_EX);
    }
    ~LockHolder() {
        if (fd >= 0) close(fd);
    }
};

// A lock held past the wait never stops the menu: at the start the
// temporaries stay for the next time, and a save goes ahead without it,
// each said on the error output.
TEST(DataFileSafety, ALockHeldTooLongIsWaitedForOnlyAWhile) {
    TempDrive drive;
    drive.Put("tvdata.dat", DataFileBytes(Menus()));
    drive.Put(".tvdata.dat.Ab12Cd", "half a save");
    LockHolder holder(drive.Tarvik());
    ASSERT_GE(holder.fd, 0);
    ScenarioResult r = ReadChangeLeave(drive, RenameMenuA, 200);
    ASSERT_EQ(r.exit_code, 0) << r.error_output;
    EXPECT_EQ(drive.Get("tvdata.dat").substr(0, 9), "Renamed\r\n");
    EXPECT_TRUE(drive.Has(".tvdata.dat.Ab12Cd"));
    const std::string held = "tarvik: another program kept " +
                             drive.Tarvik().string() +
                             " locked (its .tvlock) for longer than a save "
                             "takes; ";
    EXPECT_EQ(r.error_output,
              held +
                  "the temporary files of interrupted saves were left for "
                  "the next start.\n" +
                  held +
                  "this run's changes were saved without the lock, so a "
                  "change another menu saved at that moment may be lost.\n");
}

// Two menus save at once: the first holds the folder's lock while its file
// goes in, the second waits for it and then merges its own edit into that
// file, so both edits are kept. Were the second not held up, it would write
// its edit into the file as it was before, and the first's file, landing
// after it, would take that edit away.
TEST(DataFileSafety, TwoSavesAtOnceKeepBothEdits) {
    TempDrive drive;
    const Fields menus = Menus();
    drive.Put("tvdata.dat", DataFileBytes(menus));
    Fields first = menus;
    first[MenuLine(0)] = "First";
    ScenarioResult r = RunScenario(drive.Options(), {}, [&] {
        Pc().faults.lock_wait_ms = 20000;
        AllocateDatabase();
        ReadDataFile();
        strcpy(menu_names[1], "Second");
        data_dirty = 1;
        // The first menu, in the middle of its save as this one saves.
        int held[2], release[2];
        if (pipe(held) != 0 || pipe(release) != 0) DosExit(3);
        pid_t other = fork();
        if (other == 0) {
            int lock = DosLockFolder("c:\\tarvik");
            char answer = lock >= 0 ? 'y' : 'n';
            if (write(held[1], &answer, 1) != 1) _exit(2);
            // Its file goes in once this save is over, or after a second,
            // while this save waits for the lock.
            struct pollfd go = {release[0], POLLIN, 0};
            poll(&go, 1, 1000);
            drive.Put("tvdata.dat", DataFileBytes(first));
            DosUnlockFolder(lock);
            _exit(0);
        }
        char answer = 0;
        if (other < 0 || read(held[0], &answer, 1) != 1 || answer != 'y')
            DosExit(4);
        if (SaveDataFile() != 0) DosExit(7);
        const char go = 'g';
        if (write(release[1], &go, 1) != 1) DosExit(5);
        int status = -1;
        waitpid(other, &status, 0);
        DosExit(status == 0 ? 0 : 6);
    });
    ASSERT_EQ(r.exit_code, 0) << r.error_output;
    EXPECT_EQ(r.error_output, "");
    Fields both = first;
    both[MenuLine(1)] = "Second";
    EXPECT_EQ(drive.Get("tvdata.dat"), DataFileBytes(both));
}

// Another user cannot take the lock: the lock file is the user's alone,
// and a lock on the folder itself holds no menu up.
TEST(DataFileSafety, AnotherUserCannotTakeTheLock) {
    if (geteuid() != 0) GTEST_SKIP() << "needs another user";
    TempDrive drive;
    drive.Put("tvdata.dat", DataFileBytes(Menus()));
    ScenarioResult first = ReadChangeLeave(drive, RenameMenuA);
    ASSERT_EQ(first.exit_code, 0);
    ASSERT_EQ(Mode(drive.File(".tvlock")), 0600u);
    // The other user may reach the folder and read it.
    chmod(drive.Root().c_str(), 0755);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t other = fork();
    if (other == 0) {
        close(ready[0]);
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        int folder = open(drive.Tarvik().c_str(), O_RDONLY | O_DIRECTORY);
        bool held = folder >= 0 && flock(folder, LOCK_EX) == 0;
        bool lock_file =
            open((drive.Tarvik() / ".tvlock").c_str(), O_RDONLY) >= 0;
        char answer = held && !lock_file ? 'y' : 'n';
        if (write(ready[1], &answer, 1) != 1) _exit(3);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char answer = 0;
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    close(ready[0]);
    EXPECT_EQ(answer, 'y') << "the other user holds the folder and cannot "
                              "open the lock file";
    ScenarioResult r =
        ReadChangeLeave(drive, [] { strcpy(menu_names[1], "Second"); });
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.error_output, "");
}

// What the program writes new is its owner's alone: the hand-off file
// holds the commands of a protected item too, the tape the user's figures.
TEST(DataFileSafety, NewFilesArePrivate) {
    TempDrive drive;
    drive.Put("tvdata.dat", DataFileBytes(Menus()));
    ScenarioResult r = RunScenario(drive.Options(), {}, [] {
        umask(022);
        AllocateDatabase();
        ReadDataFile();
        selected_index = 0;
        if (WriteHandOffBatch() != 0) DosExit(2);
        strcpy(tape_lines[0], "           5.00 +  ");
        SaveTape();
        DosExit(0);
    });
    ASSERT_EQ(r.exit_code, 0) << r.error_output;
    EXPECT_EQ(Mode(drive.File("z.bat")), 0600u);
    EXPECT_EQ(Mode(drive.Work() / "tvcalc.tmp"), 0600u);
}

// Something other than a file in the place of tvdata.dat is named as what
// it is, with the mv that moves it aside and the way back to menus; never
// as a file that does not exist.
TEST(DataFileSafety, AFolderOrPipeInPlaceOfTheDataFileIsNamed) {
    struct Case {
        const char *name;
        bool pipe;   // a named pipe, else a folder
        bool backup; // a whole tvdata.bak to go back to
        const char *what, *then;
    };
    const Case cases[] = {
        {"a folder", false, false, "a folder",
         "install the menus with: tvinstall"},
        {"a named pipe", true, false, "a named pipe",
         "install the menus with: tvinstall"},
        {"a folder, and a whole backup", false, true, "a folder",
         "copy tvdata.bak to tvdata.dat for the menus it holds, or install "
         "the default menus with: tvinstall"},
    };
    for (const Case &c : cases) {
        TempDrive drive;
        const fs::path data = drive.File("tvdata.dat");
        if (c.pipe) {
            ASSERT_EQ(mkfifo(data.c_str(), 0600), 0);
        } else {
            fs::create_directory(data);
        }
        if (c.backup) drive.Put("tvdata.bak", DataFileBytes(Menus()));
        ScenarioResult r = RunScenario(drive.Options(), {}, [] {
            // A stale "no such file" from an earlier call must not show.
            errno = ENOENT;
            AllocateDatabase();
            ReadDataFile();
            DosExit(0);
        });
        EXPECT_EQ(r.exit_code, 1) << c.name;
        EXPECT_EQ(r.standard_output, DATA_FILE_MESSAGE) << c.name;
        EXPECT_EQ(r.error_output,
                  "tarvik: the data file is " + data.string() +
                      "\ntarvik: " + data.string() +
                      " is not a regular file (it is " + c.what +
                      "); move it out of the way: mv " + data.string() + " " +
                      data.string() + ".old, then " + c.then + "\n")
            << c.name;
    }
}

// The messages keep their cause and fix at any length of path a system
// allows, not only the short ones.
TEST(DataFileSafety, MessagesNameTheCauseEvenAtALongPath) {
    TempDrive base;
    fs::path drive = base.Root();
    while (drive.string().size() < 3000)
        drive /= std::string(200, 'd');
    const fs::path folder = drive / "tarvik", data = folder / "tvdata.dat";
    struct Case {
        const char *name;
        bool save; // read, change and save; else only read
        void (*arrange)(const fs::path &folder);
        std::string says;
    };
    const Case cases[] = {
        {"no data file", false, [](const fs::path &) {},
         data.string() + " does not exist; install the menus with: tvinstall"},
        {"a read-only data file", true,
         [](const fs::path &f) { chmod((f / "tvdata.dat").c_str(), 0400); },
         "this run's changes were not saved: " + data.string() +
             " is read-only; make it writable with: chmod u+w " +
             data.string()},
    };
    for (const Case &c : cases) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        if (c.save)
            std::ofstream(data, std::ios::binary) << DataFileBytes(Menus());
        ScenarioOptions options = base.Options();
        options.drive_c = drive.string();
        ScenarioResult r = RunScenario(options, {}, [&] {
            AllocateDatabase();
            ReadDataFile();
            c.arrange(folder);
            RenameMenuA();
            data_dirty = 1;
            WriteDataFile();
            DosExit(0);
        });
        EXPECT_EQ(r.exit_code, 1) << c.name;
        EXPECT_NE(r.error_output.find("tarvik: the data file is " +
                                      data.string() + "\n"),
                  std::string::npos)
            << c.name << ": " << r.error_output.substr(0, 200);
        EXPECT_NE(r.error_output.find("tarvik: " + c.says + "\n"),
                  std::string::npos)
            << c.name << ": " << r.error_output.size() << " bytes";
    }
}

} // namespace
