// Another user's hand in Tarvik's folder, end to end with a second user id:
// with the drive a folder she may write to, she swaps a folder of hers with
// Tarvik's own (rename with RENAME_EXCHANGE), in a loop while tv starts and
// launches, or once while the menu runs. None of her menus is ever shown or
// run, nothing is written into her folder, and a save lands in the user's
// own folder wherever it has been moved. The tests run as root, she as
// nobody (uid 65534); without root they are skipped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/installed_drive.h"
#include "tests/e2e/pty_session.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;
using tarvik::e2e::InstalledDrive;
using tarvik::e2e::PtyOptions;
using tarvik::e2e::PtySession;
using tarvik::test::Slurp;

namespace {

const std::string BIN = TARVIK_BIN_DIR;
const char STATUS_LINE[] = "<F1>Help"; // the main screen's row 25
constexpr uid_t HER = 65534;
constexpr int WAIT_MS = 5000;
constexpr int STARTS = 30;

std::vector<std::string> Lines(const std::string &bytes) {
    std::vector<std::string> lines;
    for (size_t at = 0, end;
         (end = bytes.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(bytes.substr(at, end - at));
    return lines;
}

std::string DataFile(const std::vector<std::string> &lines) {
    std::string bytes;
    for (const std::string &line : lines)
        bytes += line + "\r\n";
    return bytes + '\xff';
}

// Every entry of a folder, hidden ones too, with its bytes.
std::map<std::string, std::string> Snapshot(const fs::path &folder) {
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::directory_iterator(folder))
        files[entry.path().filename().string()] = Slurp(entry.path());
    return files;
}

// The names and sizes of a snapshot, for a message.
std::string Names(const std::map<std::string, std::string> &files) {
    std::string names;
    for (const auto &[name, bytes] : files)
        names += name + " (" + std::to_string(bytes.size()) + " bytes) ";
    return names;
}

// Becomes her, in a child: her user and group, none of root's groups.
bool BecomeHer() {
    return setgroups(0, nullptr) == 0 && setresgid(HER, HER, HER) == 0 &&
           setresuid(HER, HER, HER) == 0;
}

// Swaps a and b as she would, once; false when she could not.
bool SwapOnce(const fs::path &a, const fs::path &b) {
    pid_t pid = fork();
    if (pid == 0) {
        if (!BecomeHer()) _exit(2);
        _exit(renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(),
                        RENAME_EXCHANGE) == 0
                  ? 0
                  : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// She swaps a and b in a loop until told to stop.
class Swapper {
  public:
    Swapper(const fs::path &a, const fs::path &b) {
        int stop[2], count[2];
        if (pipe(stop) != 0 || pipe(count) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(stop[1]);
            close(count[0]);
            if (!BecomeHer()) _exit(2);
            long swaps = 0;
            struct pollfd told = {stop[0], POLLIN, 0};
            while (poll(&told, 1, 0) == 0)
                if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(),
                              RENAME_EXCHANGE) == 0)
                    swaps++;
            ssize_t ignored = write(count[1], &swaps, sizeof swaps);
            (void)ignored;
            _exit(0);
        }
        close(stop[0]);
        close(count[1]);
        stop_ = stop[1];
        count_ = count[0];
    }
    ~Swapper() { Stop(); }
    bool Running() const { return pid_ > 0; }
    // Stops her; answers how many swaps she made.
    long Stop() {
        if (pid_ <= 0) return swaps_;
        close(stop_);
        if (read(count_, &swaps_, sizeof swaps_) != sizeof swaps_) swaps_ = -1;
        close(count_);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return swaps_;
    }

  private:
    pid_t pid_ = -1;
    int stop_ = -1, count_ = -1;
    long swaps_ = 0;
};

class SwappedFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs a second user";
        // The drive is a folder she may write to, not sticky; Tarvik's
        // folder in it is the user's alone, as the README allows.
        ASSERT_TRUE(installed.Make("tarvik-swap", "shared"));
        shared = installed.Drive();
        mine = installed.Folder();
        hers = shared / "hers";
        pwned = installed.Root() / "PWNED";
        ASSERT_EQ(chmod(installed.Root().c_str(), 0755), 0);
        ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
        std::vector<std::string> lines = Lines(Slurp(mine / "tvdata.dat"));
        ASSERT_EQ(lines.size(), 340u);
        lines[0] = "MyMenu";
        lines[11] = "MineItem"; // the alias of A1
        lines[111] = "echo mine-ran";
        mine_data = DataFile(lines);
        std::ofstream(mine / "tvdata.dat", std::ios::binary) << mine_data;
        // Her folder: her menus, an item that would run as the user.
        fs::create_directory(hers);
        lines[0] = "HerMenu";
        lines[11] = "HerItem";
        lines[111] = "touch " + pwned.string();
        std::ofstream(hers / "tvdata.dat", std::ios::binary) << DataFile(lines);
        fs::copy_file(mine / "tvhelp.hlp", hers / "tvhelp.hlp");
        for (const fs::path &p :
             {hers, hers / "tvdata.dat", hers / "tvhelp.hlp"})
            ASSERT_EQ(chown(p.c_str(), HER, HER), 0);
        ASSERT_EQ(chmod(hers.c_str(), 0755), 0);
        theirs_before = Snapshot(hers);
    }

    // Starts tv on the shared drive.
    bool StartTv(PtySession &s) {
        PtyOptions options;
        options.cwd = installed.Root().string();
        return s.Start({BIN + "/tv"},
                       {{"TARVIK_DRIVE_C", shared.string()},
                        {"HOME", installed.Root().string()}},
                       options);
    }

    // Whose folder has Tarvik's name now: true when it is hers.
    bool NameIsHers() const {
        struct stat st;
        return stat(mine.c_str(), &st) == 0 && st.st_uid == HER;
    }

    InstalledDrive installed;
    fs::path shared, mine, hers, pwned;
    std::string mine_data;
    std::map<std::string, std::string> theirs_before;
};

// Thirty starts of tv, each launching an item, while she swaps the folders
// as fast as she can: each shows the user's menus or refuses her folder.
TEST_F(SwappedFolder, StartsUnderASwappingNeighbourShowNoneOfHerMenus) {
    Swapper swapper(mine, hers);
    ASSERT_TRUE(swapper.Running());
    int shown = 0, refused = 0;
    for (int start = 0; start < STARTS; start++) {
        PtySession s;
        ASSERT_TRUE(StartTv(s)) << s.Error();
        const std::string where = "start " + std::to_string(start) + ":\n";
        auto menu_or_refusal = [](const PtySession &p) {
            return p.Find(STATUS_LINE) || p.Find("tv: ");
        };
        s.WaitFor(menu_or_refusal, WAIT_MS);
        ASSERT_FALSE(s.Find("HerMenu") || s.Find("HerItem"))
            << where << s.Dump();
        if (s.Find(STATUS_LINE)) {
            shown++;
            EXPECT_TRUE(s.Find("MineItem")) << where << s.Dump();
            s.SendKey("1");
            s.WaitForOutput("mine-ran", WAIT_MS);
            s.WaitFor(menu_or_refusal, WAIT_MS);
            ASSERT_FALSE(s.Find("HerMenu") || s.Find("HerItem"))
                << where << s.Dump();
            if (s.Find(STATUS_LINE)) s.SendKey("F3");
        }
        std::optional<int> status = s.WaitForExit(WAIT_MS);
        ASSERT_TRUE(status == 0 || status == 1) << where << s.Dump();
        // A refusal names the folder, and ends tv with 1.
        if (status == 1) refused++;
        ASSERT_FALSE(s.Find("HerMenu") || s.Find("HerItem"))
            << where << s.Dump();
    }
    long swaps = swapper.Stop();
    if (NameIsHers()) {
        ASSERT_TRUE(SwapOnce(mine, hers));
    }
    EXPECT_GT(swaps, 0) << "she never swapped the folders";
    EXPECT_GT(shown, 0) << "no start showed the menus (" << refused
                        << " refused)";
    EXPECT_FALSE(fs::exists(pwned)) << "her item ran as the user";
    EXPECT_TRUE(Snapshot(hers) == theirs_before)
        << "something was written into her folder: " << Names(Snapshot(hers));
}

// A save made after she swapped the folders goes into the user's folder,
// now under her folder's name; hers stays as it was.
TEST_F(SwappedFolder, ASaveMadeWhileSwappedLandsInTheUsersOwnFolder) {
    PtySession s;
    ASSERT_TRUE(StartTv(s)) << s.Error();
    ASSERT_TRUE(s.WaitForText(STATUS_LINE, WAIT_MS)) << s.Dump();
    ASSERT_TRUE(SwapOnce(mine, hers));
    ASSERT_TRUE(NameIsHers());
    // Menu A renamed in the item editor, stored, and F3.
    const std::vector<std::pair<std::vector<const char *>, const char *>>
        steps = {
            {{"F2"}, "Menu Items"},
            {{"i"}, "Select Item to Edit"},
            {{"Enter"}, "Command String:"},
            {{"Ctrl+D", "S", "a", "v", "e", "d"}, "Saved"},
            {{"F2"}, "Menu Items"},
            {{"q"}, STATUS_LINE},
        };
    for (const auto &[keys, shows] : steps) {
        for (const char *key : keys)
            ASSERT_TRUE(s.SendKey(key)) << key;
        ASSERT_TRUE(s.WaitForText(shows, WAIT_MS)) << shows << "\n" << s.Dump();
    }
    s.SendKey("F3");
    EXPECT_EQ(s.WaitForExit(WAIT_MS), std::optional<int>(0)) << s.Dump();
    // The user's folder now has her folder's name, and the other way round.
    std::vector<std::string> saved = Lines(Slurp(hers / "tvdata.dat"));
    ASSERT_EQ(saved.size(), 340u);
    EXPECT_EQ(saved[0], "Saved");
    EXPECT_EQ(Slurp(hers / "tvdata.bak"), mine_data);
    EXPECT_EQ(Snapshot(mine), theirs_before) << "the save went into her folder";
    ASSERT_TRUE(SwapOnce(mine, hers));
}

// Runs a command with its output and errors in *output; answers its exit
// status, or -1 when it did not exit.
int Sh(const std::string &command, std::string *output) {
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    output->clear();
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output->append(buffer, n);
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Her named pipe, and her link to it named menus.txt, in a folder others
// may write to (sticky or not): an export to the link puts nothing into her
// pipe and fails, naming the real fix. So does the same link of the user's
// own, and her pipe named directly.
TEST(AnotherUsersLink, AnExportIsNeverWrittenThroughIt) {
    if (geteuid() != 0) GTEST_SKIP() << "needs a second user";
    InstalledDrive installed;
    ASSERT_TRUE(installed.Make("tarvik-export-link"));
    ASSERT_EQ(chmod(installed.Root().c_str(), 0755), 0);
    const std::string tvinstall = "TARVIK_DRIVE_C='" +
                                  installed.Drive().string() + "' " + BIN +
                                  "/tvinstall --export ";
    std::string text;
    ASSERT_EQ(Sh(tvinstall + "/dev/stdout 2>/dev/null", &text), 0);
    for (mode_t mode : {01777, 0777}) {
        const std::string where = "a folder of mode " + std::to_string(mode);
        const fs::path shared =
            installed.Root() / ("shared" + std::to_string(mode));
        fs::create_directory(shared);
        ASSERT_EQ(chmod(shared.c_str(), mode), 0);
        const fs::path fifo = shared / "her.fifo", link = shared / "menus.txt";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
        ASSERT_EQ(chown(fifo.c_str(), HER, HER), 0);
        fs::create_symlink(fifo, link);
        ASSERT_EQ(lchown(link.c_str(), HER, HER), 0);
        // Her end of the pipe is open: a write would not have to wait.
        int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        std::string said;
        EXPECT_EQ(Sh(tvinstall + "'" + link.string() + "'", &said), 1)
            << where << ": " << said;
        EXPECT_NE(said.find("will not export to " + link.string() +
                            ": it is a symbolic link that belongs to "
                            "another user, nobody (uid 65534), in a folder "
                            "that others may write to"),
                  std::string::npos)
            << where << ": " << said;
        EXPECT_NE(said.find("Name a file in a folder of your own instead."),
                  std::string::npos)
            << where << ": " << said;
        EXPECT_EQ(said.find("TARVIK_DRIVE_C"), std::string::npos) << said;
        char got[65536];
        EXPECT_LE(read(reader, got, sizeof got), 0)
            << where << ": her pipe received the menus";
        // Her pipe named directly, and the user's own link to it, are
        // refused as well: in that folder both are hers to choose.
        ASSERT_EQ(lchown(link.c_str(), 0, 0), 0);
        for (const fs::path &path : {link, fifo}) {
            EXPECT_EQ(Sh(tvinstall + "'" + path.string() + "'", &said), 1)
                << where << ", " << path << ": " << said;
            EXPECT_NE(said.find("Name a file in a folder of your own "
                                "instead."),
                      std::string::npos)
                << where << ", " << path << ": " << said;
            EXPECT_LE(read(reader, got, sizeof got), 0)
                << where << ", " << path << ": her pipe received the menus";
        }
        close(reader);
    }
}

// Runs command in a child as her; true when it succeeded.
bool AsHer(const std::string &command) {
    pid_t pid = fork();
    if (pid == 0) {
        if (!BecomeHer()) _exit(2);
        umask(0);
        execl("/bin/sh", "sh", "-c", command.c_str(), (char *)nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// An export into a folder others may write to (sticky, open to all, or
// open to her group) writes only a new file of the user's alone, or an
// existing file that is the user's and that no one else may write; what
// she put there (her pipe, her file open to all, a link of hers as a folder
// on the way, or in a folder without the sticky bit the user's own link
// that she could have renamed into place) receives nothing, and the export
// fails naming whose it is and the real fix. The same names in a folder of
// the user's own are written.
TEST(AnotherUsersLink, AnExportIntoASharedFolderWritesOnlyTheUsersOwnFile) {
    if (geteuid() != 0) GTEST_SKIP() << "needs a second user";
    InstalledDrive installed;
    ASSERT_TRUE(installed.Make("tarvik-export-shared"));
    ASSERT_EQ(chmod(installed.Root().c_str(), 0755), 0);
    const std::string tvinstall = "TARVIK_DRIVE_C='" +
                                  installed.Drive().string() + "' " + BIN +
                                  "/tvinstall --export ";
    std::string text;
    ASSERT_EQ(Sh(tvinstall + "/dev/stdout 2>/dev/null", &text), 0);
    const fs::path precious = installed.Root() / "precious.txt";
    struct Case {
        const char *what;
        mode_t folder_mode; // of the folder S, root's; her group for 02775
        // Sets up S as she (her) and the user (mine) would; $S is the folder.
        const char *her, *mine;
        const char *name;      // exported to $S/name
        bool written;          // the export succeeds
        const char *message;   // in the refusal
        bool relative = false; // named from $S as the current folder
    };
    const Case cases[] = {
        {"her pipe, sticky", 01777, "mkfifo $S/menus.txt", "", "menus.txt",
         false, "it is a named pipe of nobody (uid 65534)"},
        {"her pipe, group", 02775, "mkfifo $S/menus.txt", "", "menus.txt",
         false, "it is a named pipe of nobody (uid 65534)"},
        {"her file open to all, group", 02775, "echo hers > $S/menus.txt", "",
         "menus.txt", false,
         "it belongs to another user, nobody (uid 65534), in a folder that "
         "others may write to"},
        {"her file open to all, sticky", 01777, "echo hers > $S/menus.txt", "",
         "menus.txt", false, "it belongs to another user, nobody"},
        {"her link as a folder on the way", 01777,
         "mkdir $S/hers && ln -s $S/hers $S/sub", "", "sub/menus.txt", false,
         "a part on the way, sub, is a symbolic link that belongs to another "
         "user, nobody (uid 65534)"},
        {"the user's own link, no sticky bit", 0777, "",
         "ln -s $P $S/menus.txt", "menus.txt", false,
         "is in a folder that others may write to and that has no sticky "
         "bit"},
        {"the user's own link as a folder, no sticky bit", 02775,
         "mkdir $S/hers", "ln -s $S/hers $S/sub", "sub/menus.txt", false,
         "has no sticky bit"},
        {"a new file, sticky", 01777, "", "", "menus.txt", true, ""},
        {"a new file, group", 02775, "", "", "menus.txt", true, ""},
        {"the user's own file, sticky", 01777, "",
         "echo old > $S/menus.txt && chmod 600 $S/menus.txt", "menus.txt", true,
         ""},
        {"her pipe named from its folder", 01777, "mkfifo $S/menus.txt", "",
         "menus.txt", false, "it is a named pipe of nobody (uid 65534)", true},
        {"a new file named from its folder", 01777, "", "", "menus.txt", true,
         "", true},
    };
    int number = 0;
    for (const Case &c : cases) {
        const fs::path shared =
            installed.Root() / ("shared" + std::to_string(number++));
        fs::create_directory(shared);
        ASSERT_EQ(chown(shared.c_str(), 0, HER), 0);
        ASSERT_EQ(chmod(shared.c_str(), c.folder_mode), 0) << c.what;
        {
            std::ofstream out(precious);
            out << "precious\n";
        }
        const std::string vars =
            "S='" + shared.string() + "' P='" + precious.string() + "'; ";
        ASSERT_TRUE(AsHer(vars + c.her)) << c.what;
        std::string ignored;
        ASSERT_EQ(Sh(vars + c.mine, &ignored), 0) << c.what;
        const fs::path target = shared / c.name;
        // Her end of a pipe is open: a write would not have to wait.
        int reader = open(target.c_str(), O_RDONLY | O_NONBLOCK);
        struct stat st;
        bool fifo = stat(target.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
        std::string said;
        const std::string named = c.relative ? c.name : target.string();
        int status = Sh("cd '" + shared.string() + "' && timeout 10 env " +
                            tvinstall + "'" + named + "'",
                        &said);
        if (c.written) {
            EXPECT_EQ(status, 0) << c.what << ": " << said;
            EXPECT_EQ(Slurp(target), text) << c.what;
            ASSERT_EQ(lstat(target.c_str(), &st), 0) << c.what;
            EXPECT_EQ(st.st_uid, 0u) << c.what;
            EXPECT_EQ(st.st_mode & 0777, 0600u) << c.what;
        } else {
            EXPECT_EQ(status, 1) << c.what << ": " << said;
            EXPECT_NE(said.find("will not export to " + named + ":"),
                      std::string::npos)
                << c.what << ": " << said;
            EXPECT_NE(said.find(c.message), std::string::npos)
                << c.what << ": " << said;
            EXPECT_NE(said.find("Name a file in a folder of your own "
                                "instead."),
                      std::string::npos)
                << c.what << ": " << said;
            char got[65536];
            if (fifo)
                EXPECT_LE(read(reader, got, sizeof got), 0)
                    << c.what << ": her pipe received the menus";
            else
                EXPECT_EQ(Slurp(target).find("Tarvik"), std::string::npos)
                    << c.what << ": her file received the menus";
            EXPECT_EQ(Slurp(precious), "precious\n") << c.what;
        }
        if (reader >= 0) close(reader);
    }
}

// The system menus file named through her link in a shared sticky folder,
// which she swaps in a loop with a plain file of hers: the link leads to a
// file of root's that she chose, safe to read by every test on its own. No
// install ever gets the menus of the file she chose, nor those of her own.
TEST(AnotherUsersLink, SystemMenusAreNeverReadThroughItWhileSheSwapsIt) {
    if (geteuid() != 0) GTEST_SKIP() << "needs a second user";
    InstalledDrive installed;
    ASSERT_TRUE(installed.Make("tarvik-system-link"));
    ASSERT_EQ(chmod(installed.Root().c_str(), 0755), 0);
    const fs::path chosen = installed.Root() / "chosen.txt";
    {
        std::ofstream out(chosen);
        out << "group A Chosen\n";
    }
    ASSERT_EQ(chmod(chosen.c_str(), 0644), 0);
    const fs::path sticky = installed.Root() / "sticky";
    fs::create_directory(sticky);
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    const fs::path link = sticky / "menus.txt", plain = sticky / "plain.txt";
    ASSERT_TRUE(AsHer("ln -s '" + chosen.string() + "' '" + link.string() +
                      "' && echo 'group A Hers' > '" + plain.string() + "'"));
    const fs::path data = installed.Drive() / "tarvik" / "tvdata.dat";
    const std::string reset =
        "TARVIK_SYSTEM_MENUS='" + link.string() + "' TARVIK_DRIVE_C='" +
        installed.Drive().string() + "' " + BIN + "/tvinstall --reset";
    int theirs = 0;
    std::string said, last;
    {
        Swapper her(link, plain);
        ASSERT_TRUE(her.Running());
        for (int start = 0; start < 60; start++) {
            ASSERT_EQ(Sh(reset, &said), 0) << said;
            const std::string bytes = Slurp(data);
            if (bytes.find("Chosen") != std::string::npos ||
                bytes.find("Hers") != std::string::npos) {
                theirs++;
                last = said;
            }
        }
        EXPECT_GT(her.Stop(), 0) << "she never swapped them";
    }
    EXPECT_EQ(theirs, 0) << "of 60 installs read a file of her choosing: "
                         << last;
}

} // namespace
