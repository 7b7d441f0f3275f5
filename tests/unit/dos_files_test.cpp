// The DOS file layer: paths on the drive folders, text and binary reads and
// writes, whole-file replacement, and the links and folders it refuses.
#include <gtest/gtest.h>
#include <pwd.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/pc.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

using tarvik::test::Slurp;

class DosFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetMachine(ADAPTER_VGA, MONITOR_ANALOG_COLOUR, false);
        ASSERT_FALSE(temp.Path().empty());
        root = temp.Path();
        fs::create_directories(root / "tarvik");
        setenv("TARVIK_DRIVE_C", root.c_str(), 1);
    }
    static void Put(const fs::path &p, const std::string &data) {
        std::ofstream(p, std::ios::binary) << data;
    }
    // The next line of f with its line end, as DosRead gives it; "" at the
    // end of the file.
    static std::string ReadLine(DosFile *f) {
        std::string line;
        char c;
        while (DosRead(f, &c, 1) == 1) {
            line += c;
            if (c == '\n') break;
        }
        return line;
    }
    tarvik::test::TempFolder temp{"tarvik-dos"};
    fs::path root;
};

TEST_F(DosFiles, PathsMapToTheDriveRootLowerCased) {
    EXPECT_EQ(HostPath("C:\\TARVIK\\TvData.Dat"),
              root.string() + "/tarvik/tvdata.dat");
    EXPECT_EQ(HostPath("c:"), root.string());
    EXPECT_EQ(HostPath("\\tarvik"), root.string() + "/tarvik");
    EXPECT_EQ(HostPath("tvcalc.tmp"), "tvcalc.tmp");
    EXPECT_EQ(HostPath("q:\\x"), ""); // a drive with no root
    unsetenv("TARVIK_DRIVE_C");
    setenv("XDG_DATA_HOME", "/data", 1);
    EXPECT_EQ(DriveRoot('c'), "/data/tarvik/c");
    // Without a usable XDG_DATA_HOME or HOME the root is still absolute,
    // under the home folder the password database gives.
    const struct passwd *user = getpwuid(getuid());
    ASSERT_NE(user, nullptr);
    std::string home = user->pw_dir;
    const char *was = getenv("HOME");
    std::string old_home = was ? was : "";
    setenv("XDG_DATA_HOME", "relative", 1);
    setenv("HOME", "/h", 1);
    EXPECT_EQ(DriveRoot('c'), "/h/.local/share/tarvik/c");
    unsetenv("HOME");
    EXPECT_EQ(DriveRoot('c'),
              (home == "/" ? "" : home) + "/.local/share/tarvik/c");
    setenv("HOME", "", 1);
    EXPECT_EQ(DriveRoot('c')[0], '/');
    unsetenv("XDG_DATA_HOME");
    if (was) setenv("HOME", old_home.c_str(), 1);
}

TEST_F(DosFiles, TextModeWritesCrLfAndReadsLinesBack) {
    DosFile *f = DosOpen("c:\\tarvik\\t.txt", "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(DosWriteText(f, "one\ntwo\n\xff"), 9);
    EXPECT_EQ(DosClose(f), 0);
    EXPECT_EQ(Slurp(root / "tarvik/t.txt"), "one\r\ntwo\r\n\xff");
    Put(root / "tarvik/t.txt", "a\r\nb\rc\n\r\n");
    f = DosOpen("c:\\tarvik\\t.txt", "r");
    ASSERT_NE(f, nullptr);
    std::vector<std::string> lines;
    for (std::string line; !(line = ReadLine(f)).empty();)
        lines.push_back(line);
    DosClose(f);
    EXPECT_EQ(lines, (std::vector<std::string>{"a\n", "b\rc\n", "\n"}));
}

TEST_F(DosFiles, AFailedWriteLeavesTheOldFileWhole) {
    Put(root / "tarvik/d.dat", "old contents");
    struct Case {
        const char *name;
        int fail_writes_after;
        bool fail_rename;
    } cases[] = {{"disk full at once", 0, false},
                 {"disk full later", 1, false},
                 {"rename fails", -1, true}};
    for (const Case &c : cases) {
        Pc().faults.fail_writes_after = c.fail_writes_after;
        Pc().faults.fail_rename = c.fail_rename;
        DosFile *f = DosOpen("c:\\tarvik\\d.dat", "w");
        ASSERT_NE(f, nullptr) << c.name;
        DosWriteText(f, "new\n");
        DosWriteText(f, "more\n");
        EXPECT_EQ(DosClose(f), -1) << c.name;
        EXPECT_EQ(Slurp(root / "tarvik/d.dat"), "old contents") << c.name;
    }
    // No temporary files are left behind.
    int entries = 0;
    for (auto &e : fs::directory_iterator(root / "tarvik")) {
        (void)e;
        entries++;
    }
    EXPECT_EQ(entries, 1);
}

TEST_F(DosFiles, ReadOnlyFilesAndFoldersAndDirectoriesRefuse) {
    Put(root / "tarvik/ro.dat", "x");
    fs::permissions(root / "tarvik/ro.dat", fs::perms::owner_read);
    EXPECT_EQ(DosOpen("c:\\tarvik\\ro.dat", "w"), nullptr);
    fs::create_directory(root / "tarvik/dir.dat");
    EXPECT_EQ(DosOpen("c:\\tarvik\\dir.dat", "r"), nullptr);
    EXPECT_EQ(DosOpen("c:\\tarvik\\dir.dat", "w"), nullptr);
    EXPECT_EQ(DosOpen("c:\\tarvik\\missing.dat", "r"), nullptr);
    ASSERT_EQ(mkfifo((root / "tarvik/pipe.dat").c_str(), 0644), 0);
    EXPECT_EQ(DosOpen("c:\\tarvik\\pipe.dat", "r"), nullptr); // never hangs
    EXPECT_EQ(DosOpen("c:\\tarvik\\pipe.dat", "w"), nullptr);
    fs::permissions(root / "tarvik",
                    fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(DosOpen("c:\\tarvik\\new.dat", "w"), nullptr);
}

TEST_F(DosFiles, AWriteThroughALinkReachesTheFileItNames) {
    fs::create_directory(root / "kept");
    Put(root / "kept/real.dat", "old");
    fs::create_symlink(root / "kept/real.dat", root / "tarvik/d.dat");
    DosFile *f = DosOpen("c:\\tarvik\\d.dat", "wb");
    ASSERT_NE(f, nullptr);
    DosWriteText(f, "new");
    ASSERT_EQ(DosClose(f), 0);
    EXPECT_TRUE(fs::is_symlink(root / "tarvik/d.dat"));
    EXPECT_EQ(Slurp(root / "kept/real.dat"), "new");
}

// A link in a file's place is followed only in a folder of the user's own
// that no one else may write to: anywhere else another user may have
// planted it to have the write land on a file of their choosing.
TEST_F(DosFiles, ALinkIsWrittenThroughOnlyInAFolderOfTheUsersOwn) {
    struct Case {
        const char *name;
        fs::perms folder_mode;
        bool other_owner; // the folder belongs to another user (root only)
        bool followed;
        const char *says; // in the error output when refused
    };
    using fs::perms;
    const perms own = perms::owner_all | perms::group_read | perms::group_exec |
                      perms::others_read | perms::others_exec;
    const Case cases[] = {
        {"own folder", own, false, true, ""},
        {"writable by the group", own | perms::group_write, false, false,
         "a folder that other users may write to (its group "},
        // A shared place such as /tmp is rightly open to others: the way
        // out is a folder of one's own, never closing that one.
        {"world-writable with the sticky bit", perms::all | perms::sticky_bit,
         false, false, "Use a folder of your own: set TARVIK_DRIVE_C"},
        {"another user's folder", own, true, false, "belongs to another user"},
    };
    for (const Case &c : cases) {
        if (c.other_owner && geteuid() != 0) continue; // needs chown
        Pc().error_output.clear();
        fs::path folder = root / "shared";
        fs::remove_all(folder);
        fs::create_directory(folder);
        Put(root / "target.dat", "theirs");
        fs::create_symlink(root / "target.dat", folder / "d.dat");
        fs::permissions(folder, c.folder_mode);
        if (c.other_owner) {
            ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
        }
        DosFile *f = DosOpen("c:\\shared\\d.dat", "wb");
        if (c.followed) {
            ASSERT_NE(f, nullptr) << c.name;
            DosWriteText(f, "new");
            EXPECT_EQ(DosClose(f), 0) << c.name;
            EXPECT_EQ(Slurp(root / "target.dat"), "new") << c.name;
            EXPECT_EQ(Pc().error_output, "") << c.name;
            continue;
        }
        EXPECT_EQ(f, nullptr) << c.name;
        if (f) DosClose(f);
        EXPECT_EQ(Slurp(root / "target.dat"), "theirs") << c.name;
        EXPECT_TRUE(fs::is_symlink(folder / "d.dat")) << c.name;
        EXPECT_NE(Pc().error_output.find(folder.string()), std::string::npos)
            << c.name << ": " << Pc().error_output;
        EXPECT_NE(Pc().error_output.find(c.says), std::string::npos)
            << c.name << ": " << Pc().error_output;
        if ((c.folder_mode & perms::sticky_bit) != perms::none) {
            EXPECT_EQ(Pc().error_output.find("chmod go-w"), std::string::npos)
                << c.name << ": " << Pc().error_output;
        }
        // Named from the folder the program runs in, the folder is still
        // named in full.
        fs::path here = fs::current_path();
        fs::current_path(folder);
        Pc().error_output.clear();
        fs::create_symlink(root / "target.dat", folder / "t.tmp");
        EXPECT_EQ(DosOpen("t.tmp", "w"), nullptr) << c.name;
        EXPECT_NE(Pc().error_output.find(" is a symbolic link in " +
                                         folder.string() + ", a folder that"),
                  std::string::npos)
            << c.name << ": " << Pc().error_output;
        EXPECT_EQ(Pc().error_output.find(" in ., "), std::string::npos)
            << c.name << ": " << Pc().error_output;
        fs::current_path(here);
        // A regular file in its place is written as always.
        fs::remove(folder / "d.dat");
        f = DosOpen("c:\\shared\\d.dat", "wb");
        ASSERT_NE(f, nullptr) << c.name;
        EXPECT_EQ(DosClose(f), 0) << c.name;
    }
}

// Tarvik's folder is opened once and checked; what its name leads to later
// changes nothing: reads, writes, the lock and the temporaries all stay in
// the folder that was opened, even once it has been moved and another
// (someone else's, when the tests run as root) has taken its name. A folder
// that was removed is opened again by its name, and judged again.
TEST_F(DosFiles, TarviksFolderIsUsedAsItWasOpenedWhereverItsNameLeads) {
    const fs::path mine = root / "tarvik", moved = root / "moved";
    Put(mine / "d.dat", "mine");
    char problem[DOS_MESSAGE_BYTES];
    ASSERT_EQ(DosCheckOwnPlace("c:\\tarvik", problem, sizeof problem), 0)
        << problem;
    fs::rename(mine, moved);
    fs::create_directory(mine);
    Put(mine / "d.dat", "theirs");
    if (geteuid() == 0) {
        ASSERT_EQ(chown(mine.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown((mine / "d.dat").c_str(), 65534, 65534), 0);
    }
    DosFile *f = DosOpen("c:\\tarvik\\d.dat", "rb");
    ASSERT_NE(f, nullptr);
    char text[16] = {};
    EXPECT_EQ(DosRead(f, text, sizeof text - 1), 4);
    EXPECT_STREQ(text, "mine");
    DosClose(f);
    int lock = DosLockFolder("c:\\tarvik");
    EXPECT_GE(lock, 0);
    f = DosOpen("c:\\tarvik\\d.dat", "wb");
    ASSERT_NE(f, nullptr);
    DosWriteText(f, "saved");
    EXPECT_EQ(DosClose(f), 0);
    DosUnlockFolder(lock);
    EXPECT_EQ(DosCopyFile("c:\\tarvik\\d.dat", "c:\\tarvik\\d.bak"), 0);
    EXPECT_EQ(Slurp(moved / "d.dat"), "saved");
    EXPECT_EQ(Slurp(moved / "d.bak"), "saved");
    std::set<std::string> theirs;
    for (const auto &entry : fs::directory_iterator(mine))
        theirs.insert(entry.path().filename().string());
    EXPECT_EQ(theirs, std::set<std::string>{"d.dat"});
    EXPECT_EQ(Slurp(mine / "d.dat"), "theirs");

    // Removed, the folder is opened by its name again.
    fs::remove_all(moved);
    int answer = DosCheckOwnPlace("c:\\tarvik", problem, sizeof problem);
    if (geteuid() == 0) {
        EXPECT_EQ(answer, -1);
        EXPECT_NE(std::string(problem).find(
                      mine.string() + " is a folder that belongs to another "
                                      "user, nobody (uid 65534)"),
                  std::string::npos)
            << problem;
        EXPECT_EQ(DosOpen("c:\\tarvik\\d.dat", "rb"), nullptr);
        EXPECT_EQ(DosOpen("c:\\tarvik\\d.dat", "wb"), nullptr);
        EXPECT_EQ(Slurp(mine / "d.dat"), "theirs");
    } else {
        EXPECT_EQ(answer, 0) << problem;
    }
}

// A symbolic link in the place of Tarvik's folder is followed only when no
// one but the user (or root) can change it: it is the user's own, in a
// folder that belongs to the user or root and that no one else may write
// to, or whose sticky bit keeps others from replacing it.
TEST_F(DosFiles,
       ALinkInPlaceOfTarviksFolderIsFollowedOnlyWhenNoOneElseCanChangeIt) {
    struct Case {
        const char *name;
        mode_t drive_mode;
        bool theirs;         // the link belongs to another user (root only)
        const char *refusal; // in the problem; "" when followed
    };
    const Case cases[] = {
        {"the user's link in the user's folder", 0755, false, ""},
        {"the user's link in a shared sticky folder", 01777, false, ""},
        {"the user's link in a folder others may write", 0777, false,
         "tarvik is a symbolic link that is in "},
        {"another user's link in a shared sticky folder", 01777, true,
         "tarvik is a symbolic link that belongs to another user, nobody "
         "(uid 65534), so Tarvik does not follow it"},
    };
    int n = 0;
    for (const Case &c : cases) {
        if (c.theirs && geteuid() != 0) continue;
        // A drive of its own for each case: the folder is opened once.
        const fs::path drive = root / ("drive" + std::to_string(n++));
        const fs::path real = root / ("real" + std::to_string(n));
        fs::create_directories(real);
        fs::create_directories(drive);
        Put(real / "d.dat", "mine");
        fs::create_symlink(real, drive / "tarvik");
        if (c.theirs) {
            ASSERT_EQ(lchown((drive / "tarvik").c_str(), 65534, 65534), 0);
        }
        ASSERT_EQ(chmod(drive.c_str(), c.drive_mode), 0);
        setenv("TARVIK_DRIVE_C", drive.c_str(), 1);
        char problem[DOS_MESSAGE_BYTES];
        int answer = DosCheckOwnPlace("c:\\tarvik", problem, sizeof problem);
        DosFile *f = DosOpen("c:\\tarvik\\d.dat", "rb");
        if (!*c.refusal) {
            EXPECT_EQ(answer, 0) << c.name << ": " << problem;
            EXPECT_NE(f, nullptr) << c.name;
        } else {
            EXPECT_EQ(answer, -1) << c.name;
            EXPECT_NE(std::string(problem).find(c.refusal), std::string::npos)
                << c.name << ": " << problem;
            EXPECT_EQ(f, nullptr) << c.name;
        }
        if (f) DosClose(f);
        chmod(drive.c_str(), 0755);
    }
}

// A file of Tarvik's folder is read or written only when no one else could
// have chosen what it holds: a link there is followed only when it is the
// user's own and leads into a folder no one else may write, and a file read
// must be the user's and closed to writes by group and others, as seen
// through the open descriptor. Another user's part is played by uid 65534.
TEST_F(DosFiles, AFileOfTarviksFolderIsUsedOnlyWhenNoOneElseCouldChooseIt) {
    struct Case {
        const char *name;
        bool link;         // d.dat is a link to there/f.dat, else the file
        mode_t there_mode; // the folder the link leads into
        uid_t link_owner;  // of the link
        uid_t file_owner;  // of the file read
        mode_t file_mode;
        const char *refusal; // in DosReadRefusal and the write's refusal;
                             // "" when read and written
        bool write_refused;  // the write is refused too
    };
    const uid_t me = geteuid(), other = 65534;
    const Case cases[] = {
        {"the user's link into a private folder", true, 0755, me, me, 0600, "",
         false},
        {"the user's link into a group-writable folder", true, 0775, me, me,
         0600, "in a folder that other users may write to (its group ", true},
        {"the user's link into a sticky shared folder", true, 01777, me, me,
         0600, "Use a folder of your own: set TARVIK_DRIVE_C", true},
        {"another user's link into a private folder", true, 0755, other, me,
         0600,
         "is a symbolic link that belongs to another user, nobody (uid "
         "65534), so Tarvik does not follow it",
         true},
        {"the user's own file", false, 0755, me, me, 0600, "", false},
        {"another user's file", false, 0755, me, other, 0644,
         "d.dat belongs to another user, nobody (uid 65534), so Tarvik does "
         "not use it",
         false},
        {"the user's file that others may write", false, 0755, me, me, 0666,
         "d.dat is a file that other users may write to (its group ", false},
        {"the user's file that its group may write", false, 0755, me, me, 0620,
         "Make it yours alone with: chmod go-w ", false},
    };
    const fs::path mine = root / "tarvik", there = root / "there";
    Put(mine / "x.dat", "copy");
    for (const Case &c : cases) {
        if ((c.link_owner != me || c.file_owner != me) && me != 0) continue;
        SCOPED_TRACE(c.name);
        Pc().error_output.clear();
        fs::remove(mine / "d.dat");
        fs::remove_all(there);
        fs::create_directory(there);
        const fs::path file = c.link ? there / "f.dat" : mine / "d.dat";
        Put(file, "held");
        ASSERT_EQ(chmod(file.c_str(), c.file_mode), 0);
        ASSERT_EQ(chown(file.c_str(), c.file_owner, c.file_owner), 0);
        if (c.link) {
            fs::create_symlink(file, mine / "d.dat");
            ASSERT_EQ(
                lchown((mine / "d.dat").c_str(), c.link_owner, c.link_owner),
                0);
        }
        ASSERT_EQ(chmod(there.c_str(), c.there_mode), 0);
        DosFile *f = DosOpen("c:\\tarvik\\d.dat", "rb");
        if (!*c.refusal) {
            ASSERT_NE(f, nullptr);
            char text[16] = {};
            EXPECT_EQ(DosRead(f, text, sizeof text - 1), 4);
            EXPECT_STREQ(text, "held");
            DosClose(f);
            EXPECT_STREQ(DosReadRefusal(), "");
        } else {
            EXPECT_EQ(f, nullptr);
            if (f) DosClose(f);
            EXPECT_EQ(errno, EACCES);
            EXPECT_NE(std::string(DosReadRefusal()).find(c.refusal),
                      std::string::npos)
                << DosReadRefusal();
        }
        f = DosOpen("c:\\tarvik\\d.dat", "wb");
        if (c.write_refused) {
            EXPECT_EQ(f, nullptr);
            if (f) DosDiscard(f);
            EXPECT_NE(Pc().error_output.find(c.refusal), std::string::npos)
                << Pc().error_output;
            EXPECT_EQ(DosCopyFile("c:\\tarvik\\x.dat", "c:\\tarvik\\d.dat"),
                      -1);
        } else {
            ASSERT_NE(f, nullptr);
            DosWriteText(f, "new");
            EXPECT_EQ(DosClose(f), 0);
        }
        EXPECT_EQ(Slurp(file), c.write_refused ? "held" : "new");
        if (c.link) {
            EXPECT_TRUE(fs::is_symlink(mine / "d.dat"));
        }
    }
}

// The links on the way to the drive's root are judged as the link in the
// place of Tarvik's folder is: a link another user owns, or one in a folder
// others may write without the sticky bit, is not followed, whether the
// drive's name holds it or the text of a link on the way does; nothing is
// then made or written in the folder it leads to.
TEST_F(DosFiles,
       ALinkOnTheWayToTheDriveIsFollowedOnlyWhenNoOneElseCanChangeIt) {
    struct Case {
        const char *name;
        mode_t place_mode;   // of the folder the link is in
        bool theirs;         // the link belongs to another user (root only)
        bool by_second_link; // the drive's name leads to it through a link
        const char *refusal; // in the problem; "" when followed
    };
    const Case cases[] = {
        {"the user's link in the user's folder", 0755, false, false, ""},
        {"the user's link in a shared sticky folder", 01777, false, false, ""},
        {"the user's link in a folder others may write", 0777, false, false,
         "drv is a symbolic link that is in "},
        {"another user's link in a shared sticky folder", 01777, true, false,
         "drv is a symbolic link that belongs to another user, nobody (uid "
         "65534), so Tarvik does not follow it to the drive's root"},
        {"another user's link reached through the user's own link", 01777, true,
         true,
         "drv is a symbolic link that belongs to another user, nobody (uid "
         "65534), so Tarvik does not follow it to the drive's root"},
    };
    int n = 0;
    for (const Case &c : cases) {
        if (c.theirs && geteuid() != 0) continue;
        SCOPED_TRACE(c.name);
        const fs::path place = root / ("place" + std::to_string(n));
        const fs::path hers = root / ("hers" + std::to_string(n));
        const fs::path mine = root / ("mine" + std::to_string(n++));
        fs::create_directories(place);
        fs::create_directories(hers);
        fs::create_directories(mine);
        ASSERT_EQ(chmod(hers.c_str(), 0777), 0);
        fs::create_symlink(hers, place / "drv");
        if (c.theirs) {
            ASSERT_EQ(lchown((place / "drv").c_str(), 65534, 65534), 0);
        }
        ASSERT_EQ(chmod(place.c_str(), c.place_mode), 0);
        fs::path drive = place / "drv";
        if (c.by_second_link) {
            fs::create_symlink(drive, mine / "drive");
            drive = mine / "drive";
        }
        setenv("TARVIK_DRIVE_C", drive.c_str(), 1);
        char problem[DOS_MESSAGE_BYTES] = "";
        int answer = DosCheckOwnPlace("c:\\tarvik", problem, sizeof problem);
        if (!*c.refusal) {
            EXPECT_EQ(answer, 0) << problem;
            fs::create_directory(hers / "tarvik");
            ASSERT_EQ(chmod((hers / "tarvik").c_str(), 0755), 0);
            DosFile *f = DosOpen("c:\\tarvik\\d.dat", "wb");
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(DosClose(f), 0);
            EXPECT_TRUE(fs::exists(hers / "tarvik" / "d.dat"));
        } else {
            EXPECT_EQ(answer, -1);
            EXPECT_NE(std::string(problem).find(c.refusal), std::string::npos)
                << problem;
            // Her Tarvik's folder, made later, is not used either.
            fs::create_directory(hers / "tarvik");
            ASSERT_EQ(chmod((hers / "tarvik").c_str(), 0755), 0);
            EXPECT_EQ(DosOpen("c:\\tarvik\\d.dat", "wb"), nullptr);
            EXPECT_EQ(DosOpen("c:\\tarvik\\d.dat", "rb"), nullptr);
            EXPECT_FALSE(fs::exists(hers / "tarvik" / "d.dat"));
        }
        chmod(place.c_str(), 0755);
    }
}

// A relative drive folder is taken from the folder the program started in
// and put back into the environment in absolute form, so that a program
// started from elsewhere finds the same folder.
TEST_F(DosFiles, ARelativeDriveFolderIsMadeAbsoluteOnce) {
    fs::path here = fs::current_path();
    fs::current_path(root);
    for (const char *relative : {"drive", "./drive/", "."}) {
        setenv("TARVIK_DRIVE_C", relative, 1);
        std::string expected = std::string(relative) == "."
                                   ? root.string()
                                   : (root / "drive").string();
        EXPECT_EQ(DriveRoot('C'), expected) << relative;
        EXPECT_STREQ(getenv("TARVIK_DRIVE_C"), expected.c_str()) << relative;
        fs::current_path("/");
        EXPECT_EQ(HostPath("c:\\tarvik\\tvdata.dat"),
                  expected + "/tarvik/tvdata.dat")
            << relative;
        fs::current_path(root);
    }
    fs::current_path(here);
}

TEST_F(DosFiles, SkippingALineStopsJustAfterItsEnd) {
    const std::string long_line(200000, 'x'); // longer than a block
    Put(root / "tarvik/t.txt", "ab" + long_line + "\r\nnext\r\n" + long_line);
    DosFile *f = DosOpen("c:\\tarvik\\t.txt", "r");
    ASSERT_NE(f, nullptr);
    char two[2];
    ASSERT_EQ(DosRead(f, two, 2), 2);
    EXPECT_EQ(DosSkipLine(f), 1);
    ASSERT_EQ(ReadLine(f), "next\n");
    EXPECT_EQ(DosAtEnd(f), 0);
    EXPECT_EQ(DosSkipLine(f), 0) << "the file ends before a line end";
    EXPECT_EQ(DosAtEnd(f), 1);
    DosClose(f);
}

// A copy is private when new, keeps the mode of the copy it replaces, and
// is never open to whom the original is closed to.
TEST_F(DosFiles, ACopyIsOpenToNoOneTheOriginalIsClosedTo) {
    umask(022);
    struct Case {
        mode_t original;
        mode_t old_copy; // 0: none
        mode_t copy;
    };
    const Case cases[] = {
        {0644, 0, 0600},    {0600, 0, 0600},    {0644, 0644, 0644},
        {0600, 0644, 0600}, {0640, 0644, 0640}, {0444, 0640, 0640},
    };
    for (const Case &c : cases) {
        Put(root / "tarvik/a.dat", "x");
        chmod((root / "tarvik/a.dat").c_str(), c.original);
        fs::remove(root / "tarvik/b.bak");
        if (c.old_copy) {
            Put(root / "tarvik/b.bak", "old");
            chmod((root / "tarvik/b.bak").c_str(), c.old_copy);
        }
        ASSERT_EQ(DosCopyFile("c:\\tarvik\\a.dat", "c:\\tarvik\\b.bak"), 0);
        struct stat st;
        ASSERT_EQ(stat((root / "tarvik/b.bak").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.copy)
            << std::oct << c.original << " over " << c.old_copy;
    }
    // A private new file, and a file replaced keeps its mode.
    DosFile *f = DosOpen("c:\\tarvik\\new.dat", "wp");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(DosClose(f), 0);
    struct stat st;
    ASSERT_EQ(stat((root / "tarvik/new.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    chmod((root / "tarvik/new.dat").c_str(), 0640);
    f = DosOpen("c:\\tarvik\\new.dat", "wp");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(DosClose(f), 0);
    ASSERT_EQ(stat((root / "tarvik/new.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(DosFiles, ACopyHoldsEveryByteOfAnOriginalThatExists) {
    Put(root / "tarvik/a.dat", std::string("x\0y\r\n", 5));
    EXPECT_EQ(DosCopyFile("c:\\tarvik\\a.dat", "c:\\tarvik\\b.bak"), 0);
    EXPECT_EQ(Slurp(root / "tarvik/b.bak"), std::string("x\0y\r\n", 5));
    EXPECT_EQ(DosCopyFile("c:\\tarvik\\none.dat", "c:\\tarvik\\c.bak"), -1);
}

TEST_F(DosFiles, AllocationFailsWhenTold) {
    Pc().faults.fail_allocations_after = 1;
    void *first = DosAllocate(10);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(DosAllocate(10), nullptr);
    DosFree(first);
}
