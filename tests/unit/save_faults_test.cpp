// Saves that fail at any step: each system call of the menu's own save and
// of tvinstall's --import, --reset and --clear-password is made to fail in
// turn, one at a time, as the kernel fails it (EIO on a read, ENOSPC on a
// write, EMFILE on an open, EIO on a sync, a close or a rename). Each run
// either saves whole or leaves tvdata.dat, tvdata.bak and the folder byte
// for byte as they were, and then names the cause.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "core/menu_database.h"
#include "launcher/launcher.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "tests/test_support.h"
#include "tests/unit/default_data_file.h"

namespace fs = std::filesystem;

namespace {

using tarvik::test::Slurp;

// Every name in a folder with its bytes (a folder's as "<folder>"), but
// the lock file, which stays once made.
using Snapshot = std::map<std::string, std::string>;
Snapshot Take(const fs::path &folder) {
    Snapshot files;
    for (const auto &entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name == ".tvlock") continue;
        files[name] = entry.is_directory() ? "<folder>" : Slurp(entry.path());
    }
    return files;
}

std::string Names(const Snapshot &files) {
    std::string names;
    for (const auto &[name, bytes] : files)
        names += name + " (" + std::to_string(bytes.size()) + " bytes) ";
    return names;
}

// The call that is made to fail: the nth of its kind, from 1.
enum class Kind { OPEN, READ, WRITE, SYNC, CLOSE, RENAME };
struct Fault {
    Kind kind;
    const char *name;
    int error;
};
const Fault FAULTS[] = {
    {Kind::OPEN, "open", EMFILE},   {Kind::READ, "read", EIO},
    {Kind::WRITE, "write", ENOSPC}, {Kind::SYNC, "fsync", EIO},
    {Kind::CLOSE, "close", EIO},    {Kind::RENAME, "rename", EIO},
};

Kind armed_kind;
int calls_left = -1; // calls of armed_kind before the one that fails
int armed_error;

// Whether this call of kind is the one to fail; then errno is set.
bool Fails(Kind kind) {
    if (kind != armed_kind || calls_left < 0 || calls_left-- != 0) return false;
    errno = armed_error;
    return true;
}

int OpenAt(int folder, const char *path, int flags, mode_t mode) {
    return Fails(Kind::OPEN) ? -1 : HostOpenAtCall(folder, path, flags, mode);
}
ssize_t Read(int fd, void *buffer, size_t count) {
    return Fails(Kind::READ) ? -1 : read(fd, buffer, count);
}
ssize_t Write(int fd, const void *data, size_t count) {
    return Fails(Kind::WRITE) ? -1 : write(fd, data, count);
}
int Sync(int fd) {
    return Fails(Kind::SYNC) ? -1 : fsync(fd);
}
int Close(int fd) {
    // The descriptor goes even so, as it does when the kernel fails close.
    if (!Fails(Kind::CLOSE)) return close(fd);
    close(fd);
    errno = armed_error;
    return -1;
}
int Rename(int from_folder, const char *from, int to_folder, const char *to,
           unsigned flags) {
    return Fails(Kind::RENAME)
               ? -1
               : renameat2(from_folder, from, to_folder, to, flags);
}

// What a run in a child did: whether it saved, what it said, and whether
// the armed call was reached at all.
struct Outcome {
    bool ran = false;
    bool saved = false;
    bool fired = false;
    std::string said;
};

// Runs operation (true when it saved, with what it said in *said) in a
// forked child on drive, the nth call of fault's kind failing (0: none).
Outcome RunWithFault(const fs::path &drive, const Fault &fault, int nth,
                     const std::function<bool(std::string *)> &operation) {
    const fs::path report = drive.parent_path() / "report";
    fs::remove(report);
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        setenv("TARVIK_DRIVE_C", drive.c_str(), 1);
        setenv("TARVIK_SYSTEM_MENUS", "", 1);
        ResetMachine(ADAPTER_VGA, MONITOR_ANALOG_COLOUR, false);
        HostCalls &host = Pc().host;
        host.openat = OpenAt;
        host.read = Read;
        host.write = Write;
        host.fsync = Sync;
        host.close = Close;
        host.renameat2 = Rename;
        armed_kind = fault.kind;
        armed_error = fault.error;
        calls_left = nth - 1;
        std::string said;
        bool saved = operation(&said);
        said += Pc().error_output;
        bool fired = nth > 0 && calls_left < 0;
        Pc().host = HostCalls();
        std::ofstream(report, std::ios::binary)
            << (saved ? 's' : 'f') << (fired ? 'y' : 'n') << said;
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Outcome outcome;
    std::string text = Slurp(report);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.size() < 2)
        return outcome;
    outcome.ran = true;
    outcome.saved = text[0] == 's';
    outcome.fired = text[1] == 'y';
    outcome.said = text.substr(2);
    return outcome;
}

class SaveFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(temp.Path().empty());
        root = temp.Path();
        std::string why;
        defaults = DefaultDataFile(&why);
        ASSERT_FALSE(defaults.empty()) << why;
        help = BuildHelpFile(&why);
        ASSERT_FALSE(help.empty()) << why;
        // Menus of the user's own, a password to clear among them, and an
        // older backup that a failed save must not lose.
        mine = defaults;
        mine.replace(0, mine.find("\r\n"), "Mine");
        std::vector<std::string> lines;
        for (size_t at = 0, end;
             (end = mine.find("\r\n", at)) != std::string::npos; at = end + 2)
            lines.push_back(mine.substr(at, end - at));
        ASSERT_EQ(lines.size(), 340u);
        lines[210 + SLOT_EDIT_PASSWORD] = "$Ahand-edited";
        mine.clear();
        for (const std::string &line : lines)
            mine += line + "\r\n";
        mine += '\xff';
        import_file = root / "import.txt";
        std::ofstream(import_file)
            << "group A Imported\nitem A0 Hi | echo hi\n";
    }

    // A fresh drive with the files as the user has them.
    fs::path Fresh() {
        fs::path drive = root / "c";
        fs::remove_all(drive);
        fs::create_directories(drive / "tarvik");
        std::ofstream(drive / "tarvik" / "tvdata.dat", std::ios::binary)
            << mine;
        std::ofstream(drive / "tarvik" / "tvdata.bak", std::ios::binary)
            << "the older backup";
        std::ofstream(drive / "tarvik" / "tvhelp.hlp", std::ios::binary)
            << help;
        return drive;
    }

    // Makes each call of each kind fail in turn while operation runs: the
    // files end either as a run without faults leaves them or as they were,
    // and a failed run names the cause.
    void EveryStepFails(const char *what,
                        const std::function<bool(std::string *)> &operation) {
        const Snapshot before = Take(Fresh() / "tarvik");
        Outcome clean = RunWithFault(Fresh(), FAULTS[0], 0, operation);
        ASSERT_TRUE(clean.ran && clean.saved) << what << ": " << clean.said;
        const Snapshot after = Take(root / "c" / "tarvik");
        ASSERT_FALSE(after == before) << what;
        for (const Fault &fault : FAULTS) {
            int failed = 0;
            for (int nth = 1;; nth++) {
                ASSERT_LT(nth, 500) << what << ": " << fault.name;
                fs::path drive = Fresh();
                Outcome run = RunWithFault(drive, fault, nth, operation);
                const std::string where = std::string(what) + ", " +
                                          fault.name + " " +
                                          std::to_string(nth) + ": ";
                ASSERT_TRUE(run.ran) << where << "the child did not end";
                if (!run.fired) {
                    EXPECT_TRUE(run.saved) << where << run.said;
                    break;
                }
                const Snapshot now = Take(drive / "tarvik");
                if (run.saved) {
                    EXPECT_TRUE(now == after) << where << Names(now);
                    continue;
                }
                failed++;
                EXPECT_TRUE(now == before) << where << Names(now);
                EXPECT_NE(run.said.find(strerror(fault.error)),
                          std::string::npos)
                    << where << run.said;
            }
            // Reads and writes fail somewhere in every one of them.
            if (fault.kind != Kind::CLOSE) {
                EXPECT_GT(failed, 0)
                    << what << ": no " << fault.name << " that fails stops it";
            }
        }
    }

    tarvik::test::TempFolder temp{"tarvik-save-faults"};
    fs::path root, import_file;
    std::string defaults, help, mine;
};

TEST_F(SaveFaults, TheMenusOwnSave) {
    EveryStepFails("the menu's save", [](std::string *said) {
        AllocateDatabase();
        if (LoadDataFile() != 0) {
            *said = DataFileFailure();
            return false;
        }
        strcpy(menu_names[1], "Changed");
        data_dirty = 1;
        bool saved = SaveDataFile() == 0;
        *said = DataFileFailure();
        return saved;
    });
}

TEST_F(SaveFaults, AnImport) {
    const std::string path = import_file.string();
    EveryStepFails("--import", [&](std::string *said) {
        std::string report, warnings;
        return ImportMenus(path, &report, &warnings, said);
    });
}

TEST_F(SaveFaults, AReset) {
    EveryStepFails("--reset", [](std::string *said) {
        std::string report, warnings;
        return InstallDefaults(true, &report, &warnings, said);
    });
}

TEST_F(SaveFaults, ClearingAPassword) {
    EveryStepFails("--clear-password", [](std::string *said) {
        std::string report;
        return ClearPassword(SLOT_EDIT_PASSWORD, &report, said);
    });
}

} // namespace

// The data file read at the start and read again by a save must be one no
// one else could have chosen: another user's file, one others may write,
// or a link of hers or into a folder others may write is refused, at the
// start and at the save, which then writes nothing and leaves her file as
// it is. Another user's part is played by uid 65534 (the tests run as root).
TEST_F(SaveFaults, NoDataFileAnotherUserCouldHaveChosenIsReadOrSavedInto) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
    struct Case {
        const char *name;
        std::function<fs::path(const fs::path &)> plant; // answers her file
        const char *says;
    };
    const uid_t her = 65534;
    const std::string hers = "Hers\r\n" + mine.substr(mine.find("\r\n") + 2);
    auto her_file = [&](const fs::path &at, mode_t mode) {
        std::ofstream(at, std::ios::binary) << hers;
        EXPECT_EQ(chown(at.c_str(), her, her), 0);
        EXPECT_EQ(chmod(at.c_str(), mode), 0);
        return at;
    };
    const Case cases[] = {
        {"the user's link to her file in a folder others may write",
         [&](const fs::path &drive) {
             fs::path shared = root / "shared";
             fs::remove_all(shared);
             fs::create_directory(shared);
             chmod(shared.c_str(), 0777);
             fs::path file = her_file(shared / "menus.dat", 0666);
             fs::remove(drive / "tarvik" / "tvdata.dat");
             fs::create_symlink(file, drive / "tarvik" / "tvdata.dat");
             return file;
         },
         "in a folder that other users may write to"},
        {"her link, planted while the folder was open to her",
         [&](const fs::path &drive) {
             fs::path file = her_file(root / "private.dat", 0600);
             fs::remove(drive / "tarvik" / "tvdata.dat");
             fs::create_symlink(file, drive / "tarvik" / "tvdata.dat");
             lchown((drive / "tarvik" / "tvdata.dat").c_str(), her, her);
             return file;
         },
         "is a symbolic link that belongs to another user, nobody (uid "
         "65534)"},
        {"her file in its place",
         [&](const fs::path &drive) {
             return her_file(drive / "tarvik" / "tvdata.dat", 0644);
         },
         "tvdata.dat belongs to another user, nobody (uid 65534)"},
        {"the user's file that others may write",
         [&](const fs::path &drive) {
             fs::path file = drive / "tarvik" / "tvdata.dat";
             std::ofstream(file, std::ios::binary) << hers;
             chmod(file.c_str(), 0666);
             return file;
         },
         "tvdata.dat is a file that other users may write to"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (bool at_start : {true, false}) {
            fs::path drive = Fresh(), file;
            if (at_start) file = c.plant(drive);
            Outcome run =
                RunWithFault(drive, FAULTS[0], 0, [&](std::string *said) {
                    AllocateDatabase();
                    if (LoadDataFile() != 0) {
                        *said = DataFileFailure();
                        return false;
                    }
                    if (!at_start) file = c.plant(drive);
                    strcpy(menu_names[1], "Changed");
                    data_dirty = 1;
                    bool saved = SaveDataFile() == 0;
                    *said = DataFileFailure();
                    return saved;
                });
            if (!at_start) file = root / "c" / "tarvik" / "tvdata.dat";
            ASSERT_TRUE(run.ran);
            EXPECT_FALSE(run.saved) << (at_start ? "start" : "save");
            EXPECT_NE(run.said.find(c.says), std::string::npos)
                << (at_start ? "start: " : "save: ") << run.said;
            if (!at_start) {
                EXPECT_NE(run.said.find("this run's changes were not saved"),
                          std::string::npos)
                    << run.said;
            }
            EXPECT_EQ(Slurp(drive / "tarvik" / "tvdata.bak"),
                      "the older backup");
            EXPECT_EQ(Slurp(drive / "tarvik" / "tvdata.dat"), hers);
        }
    }
}
