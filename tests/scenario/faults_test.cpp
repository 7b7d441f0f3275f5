// Faults on the way to the disk: the data file saved again and again while
// the process is killed outright at random moments, and the write failures
// of each file the program writes (tvdata.dat, tvdata.bak, z.bat,
// tvcalc.tmp) beyond the ones the file tests cover: a backup that may not be
// replaced, a folder that may not be written, and a real write error from
// the kernel (the file size limit) rather than an injected one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <set>
#include <string>

#include "calc/calc.h"
#include "core/menu_database.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/scripted/scripted_frontend.h"
#include "tests/scenario/core_drive.h"
#include "tests/test_support.h"

namespace {

using namespace core_test;
using Clock = std::chrono::steady_clock;

// A database with every field full, in a version that differs from the
// other in every field: letters from 'A' or from 'a'.
Fields FullDatabase(char first_letter) {
    Fields fields = BlankFields();
    for (int line = 0; line < FIELD_COUNT; line++)
        for (int k = 0; k < Capacity(line); k++)
            fields[line] += char(first_letter + (line + k) % 20);
    return fields;
}

// A drive C for the kills, in memory where the system has a memory file
// system. A kill cuts a process off the same way on every file system (what
// it wrote is the kernel's from the moment write returns), and with no disk
// behind the syncs the kills stay many and quick whatever else the machine
// is doing.
DriveLayout KillLayout() {
    DriveLayout layout;
    layout.name = "tarvik-kill";
    layout.in_memory = true;
    return layout;
}

// A forked child that saves the two versions of the database in turn.
struct Saver {
    pid_t pid = -1;
    int news = -1; // a byte arrives here as each save is done
};

// Starts a saver, versions[first] first, through the program's own writer:
// count saves and exit 0, or (count < 0) until it is killed. Answers once
// the child's database is allocated and the first save is about to start.
Saver StartSaver(const TempDrive &drive, const Fields versions[2], int first,
                 int count) {
    Saver saver;
    int news[2];
    if (pipe(news) != 0) return saver;
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        close(news[0]);
        fcntl(news[1], F_SETFL, O_NONBLOCK); // never held up by the parent
        setenv("TARVIK_DRIVE_C", drive.Root().c_str(), 1);
        if (chdir((drive.Root() / "work").c_str()) != 0) _exit(98);
        // No front end: the writer's video-mode reset touches only the
        // emulated machine.
        ResetMachine(ADAPTER_VGA, MONITOR_ANALOG_COLOUR, false);
        AllocateDatabase();
        alarm(20); // a parent that went away does not leave it running
        const char ready = 'r', saved = 's';
        if (write(news[1], &ready, 1) != 1) _exit(97);
        for (int n = 0; count < 0 || n < count; n++) {
            SetFields(versions[(first + n) % 2]);
            data_dirty = 1;
            WriteDataFile(); // ends the child with exit code 1 if it fails
            ssize_t ignored = write(news[1], &saved, 1);
            (void)ignored;
        }
        _exit(0);
    }
    close(news[1]);
    char byte = 0;
    if (pid < 0 || read(news[0], &byte, 1) != 1) {
        if (pid > 0) waitpid(pid, nullptr, 0);
        close(news[0]);
        return saver;
    }
    saver.pid = pid;
    saver.news = news[0];
    return saver;
}

// A whole file at once (a byte at a time is slow under the sanitizers);
// "" when it cannot be read.
std::string ReadWhole(const fs::path &path) {
    std::string bytes;
    FILE *file = fopen(path.c_str(), "rb");
    if (!file) return bytes;
    char block[65536];
    size_t n;
    while ((n = fread(block, 1, sizeof block, file)) > 0)
        bytes.append(block, n);
    fclose(file);
    return bytes;
}

std::string Describe(int status) {
    if (WIFEXITED(status))
        return "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("signal ") + strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// Both files can only ever be one whole version or the other, because each
// is built beside its old self and renamed over it.
TEST(KilledWhileSaving, TheDataFileAndItsBackupAreAlwaysOneVersionWhole) {
    TempDrive drive(KillLayout());
    const Fields versions[2] = {FullDatabase('A'), FullDatabase('a')};
    const std::string bytes[2] = {DataFileBytes(versions[0]),
                                  DataFileBytes(versions[1])};
    std::ofstream(drive.File("tvdata.dat"), std::ios::binary) << bytes[0];

    // One save's time here, so that the kills fall anywhere in a save and
    // the next; at most a few milliseconds even on a slow machine.
    constexpr int TIMED_SAVES = 4;
    Saver timed = StartSaver(drive, versions, 1, TIMED_SAVES);
    ASSERT_GT(timed.pid, 0);
    auto started = Clock::now();
    int status = 0;
    waitpid(timed.pid, &status, 0);
    close(timed.news);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << Describe(status);
    double save_us =
        std::chrono::duration<double, std::micro>(Clock::now() - started)
            .count() /
        TIMED_SAVES;
    ASSERT_EQ(ReadWhole(drive.File("tvdata.dat")), bytes[0]);
    ASSERT_EQ(ReadWhole(drive.File("tvdata.bak")), bytes[1]);

    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> delay_us(
        0, std::min(2.0 * save_us, 5000.0));
    constexpr int KILLS = 200;
    int on_disk = 0;              // the version tvdata.dat holds
    bool killed_mid_save = false; // a temporary file was left: cut short
    std::set<std::string> left;   // what the kills left behind
    for (int k = 0; k < KILLS; k++) {
        Saver saver = StartSaver(drive, versions, 1 - on_disk, -1);
        ASSERT_GT(saver.pid, 0);
        // Every eighth kill falls after a whole save, in the one after it.
        char byte;
        if (k % 8 == 7 && read(saver.news, &byte, 1) != 1) byte = 0;
        double delay = delay_us(random);
        long delay_ns = long(delay * 1000);
        struct timespec pause = {time_t(delay_ns / 1000000000),
                                 delay_ns % 1000000000};
        nanosleep(&pause, nullptr);
        kill(saver.pid, SIGKILL);
        waitpid(saver.pid, &status, 0);
        close(saver.news);
        const std::string where = "kill " + std::to_string(k) + " after " +
                                  std::to_string(int(delay)) + " us (seed " +
                                  std::to_string(seed) + ")";
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << where << ": the saver ended with " << Describe(status);

        std::string data = ReadWhole(drive.File("tvdata.dat"));
        ASSERT_TRUE(data == bytes[0] || data == bytes[1])
            << where << ": tvdata.dat has " << data.size() << " bytes, not "
            << bytes[0].size();
        std::string backup = ReadWhole(drive.File("tvdata.bak"));
        ASSERT_TRUE(backup == bytes[0] || backup == bytes[1])
            << where << ": tvdata.bak has " << backup.size() << " bytes";
        on_disk = data == bytes[1] ? 1 : 0;
        // What a kill leaves: temporary files beside the two, never in
        // their place.
        for (const std::string &name : drive.Files()) {
            if (name == "tvdata.dat" || name == "tvdata.bak") continue;
            ASSERT_EQ(name.rfind(".tvdata.", 0), 0u) << where << ": " << name;
            killed_mid_save = true;
            left.insert(name);
        }
    }
    // Kills that all missed the saves would have proved nothing.
    EXPECT_TRUE(killed_mid_save) << "one save takes " << save_us << " us";

    // The next start clears away what the kills left, and only that.
    pid_t pid = fork();
    if (pid == 0) {
        setenv("TARVIK_DRIVE_C", drive.Root().c_str(), 1);
        ResetMachine(ADAPTER_VGA, MONITOR_ANALOG_COLOUR, false);
        AllocateDatabase();
        _exit(LoadDataFile() == 0 ? 0 : 1);
    }
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << Describe(status);
    EXPECT_EQ(drive.Files(),
              (std::set<std::string>{"tvdata.bak", "tvdata.dat"}))
        << left.size() << " temporary files were left by the kills";
}

// ---------------------------------------------------------------------------
// Write failures
// ---------------------------------------------------------------------------

// A small valid database with an item to change.
Fields SmallDatabase() {
    Fields fields = BlankFields();
    fields[MenuLine(0)] = "Work";
    fields[AliasLine(0)] = "Notes";
    fields[CommandLine(0)] = "vi notes.txt";
    for (int k = 0; k < COLOUR_COUNT; k++)
        fields[OptionLine(SLOT_FIRST_COLOUR + k)] = std::to_string(k + 1);
    return fields;
}

// Lets the child's files grow to at most bytes; a write past that fails
// with EFBIG, as a full disk fails with ENOSPC, instead of ending the
// process.
void LimitFileSize(rlim_t bytes) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
}

enum class Backup { OLD_KEPT, FOLDER_KEPT, NONE };

TEST(WriteFaults, TheDataFileAndItsBackup) {
    struct Case {
        const char *name;
        void (*arrange)(const TempDrive &);
        rlim_t size_limit; // 0: none
        int exit_code;     // 0 saved, 1 the data-file message
        Backup backup;
    };
    auto nothing = [](const TempDrive &) {};
    const Case cases[] = {
        // The backup is only a courtesy: when it cannot be made the save
        // goes ahead, and the old backup is not touched.
        {"read-only tvdata.bak",
         [](const TempDrive &d) {
             d.Put("tvdata.bak", "old backup");
             chmod(d.File("tvdata.bak").c_str(), 0444);
         },
         0, 0, Backup::OLD_KEPT},
        {"a folder in the place of tvdata.bak",
         [](const TempDrive &d) { fs::create_directory(d.File("tvdata.bak")); },
         0, 0, Backup::FOLDER_KEPT},
        // The kernel refuses the bytes past the limit; the error shows only
        // when the buffered bytes are flushed.
        {"every write past 100 bytes refused", nothing, 100, 1, Backup::NONE},
        {"every write past 4 KiB refused", nothing, 4096, 1, Backup::NONE},
    };
    Fields old = SmallDatabase();
    // Long enough that the bytes outgrow both limits.
    for (int item = 1; item < ITEM_COUNT; item++)
        old[CommandLine(item)] = std::string(60, 'c');
    Fields changed = old;
    changed[AliasLine(0)] = "Changed";
    for (const Case &c : cases) {
        TempDrive drive;
        drive.Put("tvdata.dat", DataFileBytes(old));
        c.arrange(drive);
        ScenarioResult r = RunScenario(drive.Options(), {}, [&] {
            if (c.size_limit) LimitFileSize(c.size_limit);
            AllocateDatabase();
            ReadDataFile();
            strcpy(command_aliases[0], "Changed");
            data_dirty = 1;
            WriteDataFile();
            DosExit(0);
        });
        EXPECT_EQ(r.signal, 0) << c.name;
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
        EXPECT_EQ(r.standard_output, c.exit_code ? DATA_FILE_MESSAGE : "")
            << c.name;
        EXPECT_EQ(drive.Get("tvdata.dat"),
                  DataFileBytes(c.exit_code ? old : changed))
            << c.name;
        std::set<std::string> files = {"tvdata.dat"};
        if (c.backup != Backup::NONE) files.insert("tvdata.bak");
        EXPECT_EQ(drive.Files(), files) << c.name << ": no temporary left";
        if (c.backup == Backup::OLD_KEPT) {
            EXPECT_EQ(drive.Get("tvdata.bak"), "old backup") << c.name;
        }
        if (c.backup == Backup::FOLDER_KEPT) {
            EXPECT_TRUE(fs::is_directory(drive.File("tvdata.bak"))) << c.name;
        }
    }
}

// The hand-off batch: never half a z.bat, and the data file not written
// when it fails (the caller then ends with the batch-file message).
TEST(WriteFaults, TheHandOffBatch) {
    struct Case {
        const char *name;
        void (*arrange)(const TempDrive &);
        rlim_t size_limit;
    };
    const Case cases[] = {
        {"read-only tarvik folder",
         [](const TempDrive &d) { chmod(d.Tarvik().c_str(), 0555); }, 0},
        {"every write past 16 bytes refused", [](const TempDrive &) {}, 16},
    };
    for (const Case &c : cases) {
        TempDrive drive;
        drive.Put("tvdata.dat", "old data");
        c.arrange(drive);
        ScenarioResult r = RunScenario(drive.Options(), {}, [&] {
            if (c.size_limit) LimitFileSize(c.size_limit);
            AllocateDatabase();
            SetFields(BlankFields());
            strcpy(command_strings[7], "first,second,third");
            selected_index = 7;
            data_dirty = 1;
            DosExit(WriteHandOffBatch() == -1 ? 3 : 0);
        });
        EXPECT_EQ(r.exit_code, 3) << c.name;
        EXPECT_EQ(drive.Files(), std::set<std::string>{"tvdata.dat"})
            << c.name << ": no z.bat and no temporary";
        EXPECT_EQ(drive.Get("tvdata.dat"), "old data") << c.name;
    }
}

// The calculator's tape in the current folder: the error reported (on the
// error output, after the terminal is put back), the old tape whole.
TEST(WriteFaults, TheCalculatorTape) {
    struct Case {
        const char *name;
        void (*arrange)(const TempDrive &);
        rlim_t size_limit;
        bool old_tape; // an old tvcalc.tmp stays as it was
    };
    const Case cases[] = {
        {"read-only current folder",
         [](const TempDrive &d) { chmod(d.Work().c_str(), 0555); }, 0, false},
        {"a folder in the place of tvcalc.tmp",
         [](const TempDrive &d) {
             fs::create_directory(d.Work() / "tvcalc.tmp");
         },
         0, false},
        {"every write past 32 bytes refused",
         [](const TempDrive &d) {
             std::ofstream(d.Work() / "tvcalc.tmp", std::ios::binary)
                 << "old\r\n";
         },
         32, true},
    };
    for (const Case &c : cases) {
        TempDrive drive;
        c.arrange(drive);
        const fs::path errors = drive.Root() / "errors";
        ScenarioResult r = RunScenario(drive.Options(), {}, [&] {
            if (c.size_limit) LimitFileSize(c.size_limit);
            AllocTape();
            for (int i = 0; i < 10; i++)
                snprintf(tape_lines[i], TAPE_LINE_BYTES, "%15d.00 +", i);
            SaveTape();
            std::ofstream(errors) << Pc().error_output;
        });
        EXPECT_TRUE(r.returned) << c.name;
        const std::string message = Slurp(errors);
        const std::string prefix = "Error writing to TVCALC.TMP: ";
        EXPECT_EQ(message.compare(0, prefix.size(), prefix), 0)
            << c.name << ": " << message;
        EXPECT_GT(message.size(), prefix.size() + 1) << c.name << ": no reason";
        const fs::path tape = drive.Work() / "tvcalc.tmp";
        if (c.old_tape) {
            EXPECT_EQ(Slurp(tape), "old\r\n") << c.name;
        } else {
            EXPECT_TRUE(!fs::exists(tape) || fs::is_directory(tape)) << c.name;
        }
        std::set<std::string> left;
        if (fs::exists(tape)) left.insert("tvcalc.tmp");
        EXPECT_EQ(drive.WorkFiles(), left) << c.name << ": no temporary left";
    }
}

} // namespace
