// Installing end to end: cmake --install into a fresh prefix gives the three
// programs, their manual pages and a copy of the default data; the installed
// tv, started by a new user with an empty home, sets up Tarvik's folder and
// shows the menu; the installed tvinstall needs nothing from the build or
// source tree; the Debian package holds the same files under /usr, runs
// from wherever it is unpacked, passes lintian, and installed with dpkg (on
// a copy of the system that the test throws away) lists tv in /etc/shells
// until it is purged. A new user gets the system menus file when there is
// one, edit password and all, and the menus go out as text and come back as
// the same data file.
#include <gtest/gtest.h>

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/menu_database.h"
#include "launcher/launcher.h"
#include "tests/e2e/installed_drive.h"
#include "tests/e2e/pty_session.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;
using tarvik::e2e::PtySession;

namespace {

const std::string BUILD_DIR = TARVIK_BUILD_DIR;
const std::string SOURCE_DIR = TARVIK_SOURCE_DIR;
const std::string BIN_DIR = TARVIK_BIN_DIR;
// The first run shows the title for three to four seconds before the menu.
constexpr int MENU_MS = 8000;

// Runs a /bin/sh command with its standard output and error in *output;
// answers its exit status, or -1 when it did not exit normally.
int Sh(const std::string &command, std::string *output = nullptr) {
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    int status = pclose(pipe);
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// text with every run of white space made one space, so that phrases
// broken over lines can be found.
std::string Words(const std::string &text) {
    std::string words;
    for (char c : text) {
        bool space = isspace((unsigned char)c);
        if (!space)
            words += c;
        else if (!words.empty() && words.back() != ' ')
            words += ' ';
    }
    return words;
}

bool Have(const std::string &program) {
    return Sh("command -v " + program + " >/dev/null") == 0;
}

using tarvik::test::Slurp;

// What this system's dpkg database says of the package tarvik.
std::string PackageStatus() {
    std::string status;
    Sh("dpkg-query -W -f='${Status} ${Version}' tarvik", &status);
    return status;
}

// Every regular file under root, as paths relative to it.
std::set<std::string> FilesUnder(const fs::path &root) {
    std::set<std::string> files;
    for (const auto &entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory())
            files.insert(fs::relative(entry.path(), root).string());
    return files;
}

// What an installation holds under its prefix.
std::set<std::string> ExpectedFiles() {
    std::set<std::string> files = {"bin/tarvik",
                                   "bin/tv",
                                   "bin/tvinstall",
                                   "share/doc/tarvik/changelog.gz",
                                   "share/doc/tarvik/copyright",
                                   "share/man/man1/tarvik.1.gz",
                                   "share/man/man1/tv.1.gz",
                                   "share/man/man1/tvinstall.1.gz",
                                   "share/tarvik/default_menus.txt"};
    for (int page = 0; page <= 10; page++) {
        char name[40];
        snprintf(name, sizeof name, "share/tarvik/help/page%02d.txt", page);
        files.insert(name);
    }
    return files;
}

class Install : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(temp.Path().empty());
        root = temp.Path();
        prefix = root / "prefix";
        home = root / "home";
        fs::create_directories(home);
    }

    // cmake --install of this build into prefix.
    void InstallIntoPrefix() {
        std::string output;
        int status =
            Sh(ShellQuote(TARVIK_CMAKE_COMMAND) + " --install " +
                   ShellQuote(BUILD_DIR) + " --prefix " + ShellQuote(prefix),
               &output);
        ASSERT_EQ(status, 0) << output;
    }

    // Starts tv with nothing in its environment but TERM, PATH, LANG and
    // HOME, as a new user's first login would: no TARVIK_DRIVE_C and no
    // XDG_DATA_HOME. Waits for the default menus and leaves with F3.
    void FirstRunOfTv(const fs::path &tv) {
        PtySession s;
        ASSERT_TRUE(s.Start({tv.string()}, {{"HOME", home.string()}}))
            << s.Error();
        ASSERT_NO_FATAL_FAILURE(TheMenuComesUpAndF3LeavesIt(s));
        auto status = s.WaitForExit(3000);
        ASSERT_TRUE(status.has_value()) << s.Dump();
        EXPECT_EQ(*status, 0); // F3 is no error
        EXPECT_EQ(s.UnrestoredModes(), "");
        TheNewUsersFolderHoldsTarviksFilesAlone();
    }

    // The title of a day's first run, then the default menus; F3.
    void TheMenuComesUpAndF3LeavesIt(PtySession &s) {
        ASSERT_TRUE(s.WaitForText("Tarvik Version 2.8", MENU_MS)) << s.Dump();
        ASSERT_TRUE(s.WaitForText("<F1>Help", MENU_MS)) << s.Dump();
        EXPECT_TRUE(s.Find("Everyday")) << s.Dump();
        s.SendKey("F3");
    }

    void TheNewUsersFolderHoldsTarviksFilesAlone() {
        fs::path folder = home / ".local/share/tarvik/c/tarvik";
        EXPECT_TRUE(fs::is_regular_file(folder / "tvdata.dat"));
        EXPECT_TRUE(fs::is_regular_file(folder / "tvhelp.hlp"));
        // Nothing else in the home folder.
        for (const std::string &file : FilesUnder(home))
            EXPECT_EQ(file.rfind(".local/share/tarvik/c/tarvik/", 0), 0u)
                << file;
    }

    // The Debian package of this build, made with cpack in a folder of the
    // test's own.
    void BuildPackage(fs::path *deb) {
        fs::path out = root / "package";
        std::string output;
        ASSERT_EQ(Sh("cd " + ShellQuote(root) + " && " +
                         ShellQuote(TARVIK_CPACK_COMMAND) +
                         " -G DEB --config " +
                         ShellQuote(BUILD_DIR + "/CPackConfig.cmake") + " -B " +
                         ShellQuote(out),
                     &output),
                  0)
            << output;
        std::vector<fs::path> debs;
        for (const auto &entry : fs::directory_iterator(out))
            if (entry.path().extension() == ".deb")
                debs.push_back(entry.path());
        ASSERT_EQ(debs.size(), 1u) << output;
        *deb = debs[0];
    }

    // The files this build's own tvinstall writes into an empty drive C.
    std::pair<std::string, std::string> DefaultsFromTheBuild() {
        fs::path drive = root / "reference";
        std::string output;
        EXPECT_EQ(Sh("env -i TARVIK_SYSTEM_MENUS= TARVIK_DRIVE_C=" +
                         ShellQuote(drive) + " " +
                         ShellQuote(BIN_DIR + "/tvinstall"),
                     &output),
                  0)
            << output;
        return {Slurp(drive / "tarvik/tvdata.dat"),
                Slurp(drive / "tarvik/tvhelp.hlp")};
    }

    tarvik::test::TempFolder temp{"tarvik-install-e2e"};
    fs::path root, prefix, home;
};

} // namespace

TEST_F(Install, PutsTheProgramsManualPagesAndDataUnderThePrefix) {
    ASSERT_NO_FATAL_FAILURE(InstallIntoPrefix());
    EXPECT_EQ(FilesUnder(prefix), ExpectedFiles());
    for (const char *program : {"tarvik", "tv", "tvinstall"})
        EXPECT_EQ(access((prefix / "bin" / program).c_str(), X_OK), 0)
            << program;
    // The data is a copy of what the programs have built in.
    EXPECT_EQ(Slurp(prefix / "share/tarvik/default_menus.txt"),
              Slurp(SOURCE_DIR + "/data/default_menus.txt"));
    for (const auto &entry : fs::directory_iterator(SOURCE_DIR + "/data/help"))
        EXPECT_EQ(Slurp(prefix / "share/tarvik/help" / entry.path().filename()),
                  Slurp(entry.path()))
            << entry.path();
    // One version: the program's, the pages' and the package's.
    std::string version;
    EXPECT_EQ(Sh(ShellQuote(prefix / "bin/tv") + " --version", &version), 0);
    EXPECT_EQ(version, std::string("tv (Tarvik) ") + TARVIK_VERSION + "\n");

    // Each page renders without a warning and names what it documents.
    struct Page {
        const char *name;
        std::vector<std::string> words;
    } pages[] = {
        {"tv",
         {"TV(1)",
          "KEYS",
          "FILES",
          "ENVIRONMENT",
          "EXIT STATUS",
          "TARVIK_DRIVE_C",
          "TARVIK_SYSTEM_MENUS",
          "TARVIK_DISPLAY",
          "TARVIK_COLORS",
          "TARVIK_MOUSE",
          "ESCDELAY",
          "NO_COLOR",
          "XDG_DATA_HOME",
          "HOME",
          "tvdata.dat",
          "tvdata.bak",
          "tvhelp.hlp",
          "z.bat",
          "tvcalc.tmp",
          "~/.local/share/tarvik/c",
          "F1",
          "F2",
          "F3",
          "F4",
          "F10",
          "tmux before 3.5"}},
        {"tarvik",
         {"TARVIK(1)", "Main screen", "Setup menu", "Calculator", "Move Item",
          "tvcalc.tmp", "EXIT STATUS"}},
        {"tvinstall",
         {"TVINSTALL(1)", "--reset", "--export", "--import", "tvhelp.hlp",
          "written every time", "TARVIK_SYSTEM_MENUS", "/etc/tarvik/menus.txt",
          "password edit", "EXIT STATUS"}},
    };
    bool groff = Have("groff"), man = Have("man");
    if (!groff && !man)
        std::cerr << "neither groff nor man: pages not rendered\n";
    for (const Page &page : pages) {
        fs::path file =
            prefix / "share/man/man1" / (std::string(page.name) + ".1.gz");
        std::string title = page.name;
        for (char &c : title)
            c = char(toupper((unsigned char)c));
        // Compressed as Debian has them, with no name or time in the header.
        std::string source, header;
        ASSERT_EQ(Sh("gzip -dc " + ShellQuote(file), &source), 0) << file;
        std::string written = Slurp(SOURCE_DIR + "/man/" + page.name + ".1");
        const std::string placeholder = "@PROJECT_VERSION@";
        size_t at = written.find(placeholder);
        ASSERT_NE(at, std::string::npos) << page.name;
        written.replace(at, placeholder.size(), TARVIK_VERSION);
        EXPECT_EQ(source, written);
        EXPECT_NE(source.find(std::string("\"Tarvik ") + TARVIK_VERSION + "\""),
                  std::string::npos)
            << file;
        // The header: no FNAME flag (bit 3 of byte 3), MTIME (bytes 4-7)
        // zero.
        std::string gz = Slurp(file);
        ASSERT_GT(gz.size(), 10u) << file;
        EXPECT_EQ(gz[3] & 0x08, 0) << "a file name in " << file;
        EXPECT_EQ(gz.substr(4, 4), std::string(4, '\0'))
            << "a time stamp in " << file;
        EXPECT_NE(source.find("\n.TH " + title + " 1 "), std::string::npos)
            << file;
        std::string output;
        if (groff) {
            EXPECT_EQ(Sh("gzip -dc " + ShellQuote(file) +
                             " | groff -man -Tutf8 -ww -z",
                         &output),
                      0);
            EXPECT_EQ(output, "") << file;
        }
        if (man) {
            ASSERT_EQ(Sh("MANWIDTH=80 LANG=C.UTF-8 man -l " + ShellQuote(file) +
                             " 2>/dev/null",
                         &output),
                      0);
            output = Words(output);
            for (const std::string &word : page.words)
                EXPECT_NE(output.find(word), std::string::npos)
                    << page.name << ".1 lacks " << word << ":\n"
                    << output;
        }
    }
}

// What readelf shows a hardened program lacks: immediate binding, a
// position-independent executable, fortified libc calls and the stack
// protector; "" when it has them all.
std::string HardeningMissing(const fs::path &program) {
    std::string dynamic, symbols, missing;
    if (Sh("readelf -d -W " + ShellQuote(program), &dynamic) != 0 ||
        Sh("readelf --dyn-syms -W " + ShellQuote(program), &symbols) != 0)
        return "readelf cannot read it";
    if (dynamic.find("BIND_NOW") == std::string::npos) missing += " BIND_NOW";
    if (dynamic.find("Flags: NOW PIE") == std::string::npos) missing += " PIE";
    bool fortified = false;
    std::stringstream lines(symbols);
    for (std::string line; std::getline(lines, line);)
        fortified =
            fortified || (line.find("_chk@") != std::string::npos &&
                          line.find("__stack_chk") == std::string::npos);
    if (!fortified) missing += " fortified calls";
    if (symbols.find("__stack_chk_fail") == std::string::npos)
        missing += " the stack protector";
    return missing;
}

TEST_F(Install, TheProgramsAreHardenedBuiltInstalledAndPackaged) {
    if (!TARVIK_HARDENED)
        GTEST_SKIP()
            << "a build without the hardening flags (TARVIK_HARDENING)";
    ASSERT_NO_FATAL_FAILURE(InstallIntoPrefix());
    fs::path deb;
    ASSERT_NO_FATAL_FAILURE(BuildPackage(&deb));
    fs::path unpacked = root / "unpacked";
    std::string output;
    ASSERT_EQ(Sh("dpkg-deb -x " + ShellQuote(deb) + " " + ShellQuote(unpacked),
                 &output),
              0)
        << output;
    for (const fs::path &folder :
         {fs::path(BIN_DIR), prefix / "bin", unpacked / "usr/bin"})
        for (const char *program : {"tarvik", "tv", "tvinstall"})
            EXPECT_EQ(HardeningMissing(folder / program), "")
                << (folder / program) << " lacks these";
    // lintian's hardening tags are notes as well as warnings: none at all.
    Sh("lintian --display-info " + ShellQuote(deb), &output);
    EXPECT_EQ(output.find("hardening-"), std::string::npos) << output;
}

TEST_F(Install, TheInstalledTvSetsUpANewUsersFolderAndShowsTheMenu) {
    ASSERT_NO_FATAL_FAILURE(InstallIntoPrefix());
    FirstRunOfTv(prefix / "bin/tv");
}

TEST_F(Install, TheInstalledTvinstallNeedsNeitherTheBuildNorTheSourceTree) {
    ASSERT_NO_FATAL_FAILURE(InstallIntoPrefix());
    auto [menus, help] = DefaultsFromTheBuild();
    ASSERT_FALSE(menus.empty());
    ASSERT_FALSE(help.empty());

    // Run from / with only HOME set; where a mount namespace may be had,
    // with empty folders mounted over the build and source trees.
    std::string run = "cd / && env -i HOME=" + ShellQuote(home) + " " +
                      ShellQuote(prefix / "bin/tvinstall");
    if (Sh("unshare -rm mount -t tmpfs none " + ShellQuote(home)) == 0) {
        std::string hide = "mount -t tmpfs none " + ShellQuote(BUILD_DIR) +
                           " && mount -t tmpfs none " + ShellQuote(SOURCE_DIR) +
                           " && test ! -e " +
                           ShellQuote(BIN_DIR + "/tvinstall") + " && ";
        run = "unshare -rm sh -c " + ShellQuote(hide + run);
    } else {
        std::cerr << "no mount namespace: the build tree stays in view\n";
    }
    std::string output;
    ASSERT_EQ(Sh(run, &output), 0) << output;
    fs::path folder = home / ".local/share/tarvik/c/tarvik";
    EXPECT_NE(output.find("Tarvik's files are in " + folder.string()),
              std::string::npos)
        << output;
    EXPECT_EQ(Slurp(folder / "tvdata.dat"), menus);
    EXPECT_EQ(Slurp(folder / "tvhelp.hlp"), help);
}

TEST_F(Install, TheDebianPackageHoldsTheProgramsAndRunsWhereItIsUnpacked) {
    if (!Have("dpkg-deb")) GTEST_SKIP() << "dpkg-deb is not installed";
    fs::path deb;
    ASSERT_NO_FATAL_FAILURE(BuildPackage(&deb));
    std::string output;

    auto field = [&](const std::string &name) {
        std::string value;
        Sh("dpkg-deb -f " + ShellQuote(deb) + " " + name, &value);
        while (!value.empty() && value.back() == '\n')
            value.pop_back();
        return value;
    };
    EXPECT_EQ(field("Package"), "tarvik");
    EXPECT_EQ(field("Version"), TARVIK_VERSION);
    EXPECT_EQ(field("Section"), "utils");
    EXPECT_EQ(field("Maintainer"),
              "Tarvik developers <developers@tarvik.invalid>");
    EXPECT_EQ(field("Recommends"), "ncal");
    std::string depends = field("Depends");
    for (const char *library : {"libc6", "libncursesw6", "libstdc++6"})
        EXPECT_NE(depends.find(library), std::string::npos) << depends;
    EXPECT_FALSE(field("Description").empty());

    fs::path unpacked = root / "unpacked";
    ASSERT_EQ(Sh("dpkg-deb -x " + ShellQuote(deb) + " " + ShellQuote(unpacked),
                 &output),
              0)
        << output;
    std::set<std::string> expected;
    for (const std::string &file : ExpectedFiles())
        expected.insert("usr/" + file);
    EXPECT_EQ(FilesUnder(unpacked), expected);
    // The changelog's latest entry is this version.
    ASSERT_EQ(Sh("gzip -dc " +
                     ShellQuote(unpacked / "usr/share/doc/tarvik/changelog.gz"),
                 &output),
              0);
    EXPECT_EQ(output.rfind("tarvik (" + std::string(TARVIK_VERSION) + ") ", 0),
              0u)
        << output;
    FirstRunOfTv(unpacked / "usr/bin/tv");
}

TEST_F(Install, TheDebianPackageHasNoLintianErrorsOrWarnings) {
    if (!Have("dpkg-deb")) GTEST_SKIP() << "dpkg-deb is not installed";
    ASSERT_TRUE(Have("lintian")) << "lintian is not installed; make test "
                                    "installs it";
    fs::path deb;
    ASSERT_NO_FATAL_FAILURE(BuildPackage(&deb));
    std::string output;
    int status =
        Sh("lintian --fail-on error,warning " + ShellQuote(deb), &output);
    // Run as root, lintian says so first.
    std::string found;
    std::stringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.find("with root privileges") == std::string::npos)
            found += line + "\n";
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(found, "") << "lintian found these";
    // What lintian asks of every package, looked at directly too.
    ASSERT_EQ(
        Sh("dpkg-deb -I " + ShellQuote(deb) + " postinst postrm", &output), 0)
        << output;
    EXPECT_NE(output.find("add-shell /usr/bin/tv"), std::string::npos)
        << output;
    EXPECT_NE(output.find("remove-shell /usr/bin/tv"), std::string::npos)
        << output;
}

// dpkg -i, tv run by a new user, dpkg --purge, all in a mount namespace where
// /usr, /etc and /var are overlays in memory: the system outside, its dpkg
// database and its /etc/shells, never sees the package.
TEST_F(Install, TheInstalledPackageListsTvAsAShellUntilItIsPurged) {
    if (!Have("dpkg-deb")) GTEST_SKIP() << "dpkg-deb is not installed";
    if (geteuid() != 0) GTEST_SKIP() << "dpkg -i needs root";
    if (Sh("unshare -m true") != 0)
        GTEST_SKIP() << "no mount namespace for a throw-away system";
    const std::string shells_before = Slurp("/etc/shells");
    const std::string status_before = PackageStatus();
    if (("\n" + shells_before).find("\n/usr/bin/tv\n") != std::string::npos)
        GTEST_SKIP() << "this system lists /usr/bin/tv as a shell already";
    fs::path deb;
    ASSERT_NO_FATAL_FAILURE(BuildPackage(&deb));
    fs::path scratch = root / "system", out = root / "results";
    fs::create_directories(scratch);
    fs::create_directories(out);
    auto at = [&](const char *name) { return ShellQuote(out / name); };
    const std::string script =
        "set -e\n"
        "export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:"
        "/bin\n"
        "mount --make-rprivate /\n"
        "mount -t tmpfs tarvik-test " +
        ShellQuote(scratch) +
        "\n"
        "for d in usr etc var; do\n"
        "  mkdir " +
        ShellQuote(scratch) + "/$d.upper " + ShellQuote(scratch) +
        "/$d.work\n"
        "  mount -t overlay overlay -o lowerdir=/$d,upperdir=" +
        ShellQuote(scratch) + "/$d.upper,workdir=" + ShellQuote(scratch) +
        "/$d.work /$d\n"
        "done\n"
        "dpkg --log=/dev/null -i " +
        ShellQuote(deb) + " >" + at("install.log") +
        " 2>&1\n"
        "cp /etc/shells " +
        at("shells-installed") +
        "\n"
        "status=0; /usr/bin/tv || status=$?; echo $status >" +
        at("tv-status") +
        "\n"
        "dpkg --log=/dev/null --purge tarvik >" +
        at("purge.log") +
        " 2>&1\n"
        "cp /etc/shells " +
        at("shells-purged") +
        "\n"
        "if [ -e /usr/bin/tv ]; then echo kept; else echo gone; fi >" +
        at("tv-after-purge") + "\n";
    PtySession s;
    ASSERT_TRUE(s.Start({"unshare", "-m", "sh", "-c", script},
                        {{"HOME", home.string()}}))
        << s.Error();
    ASSERT_NO_FATAL_FAILURE(TheMenuComesUpAndF3LeavesIt(s))
        << Slurp(out / "install.log");
    auto status = s.WaitForExit(60000);
    ASSERT_TRUE(status.has_value()) << s.Dump();
    EXPECT_EQ(*status, 0) << Slurp(out / "install.log")
                          << Slurp(out / "purge.log");
    EXPECT_EQ(Slurp(out / "tv-status"), "0\n"); // F3 is no error
    EXPECT_EQ(s.UnrestoredModes(), "");
    TheNewUsersFolderHoldsTarviksFilesAlone();

    auto lists_tv = [](const std::string &shells) {
        return ("\n" + shells).find("\n/usr/bin/tv\n") != std::string::npos;
    };
    std::string installed = Slurp(out / "shells-installed");
    EXPECT_TRUE(lists_tv(installed)) << installed;
    std::string purged = Slurp(out / "shells-purged");
    EXPECT_FALSE(lists_tv(purged)) << purged;
    // The other shells stay as they were.
    EXPECT_EQ(purged, shells_before);
    EXPECT_EQ(Slurp(out / "tv-after-purge"), "gone\n");
    // Outside the namespace nothing changed.
    EXPECT_EQ(Slurp("/etc/shells"), shells_before);
    EXPECT_EQ(PackageStatus(), status_before);
}

TEST_F(Install, ANewUserGetsTheSystemMenusAndTheirEditPassword) {
    // The shipped menus with a name of the administrator's and an edit
    // password, as an export of them would read.
    if (!option_strings[0]) AllocateDatabase();
    ASSERT_EQ(StorePassword(0, "desk"), 0);
    const std::string hash = option_strings[0];
    std::string menus = Slurp(SOURCE_DIR + "/data/default_menus.txt");
    size_t at = menus.find("group A Everyday");
    ASSERT_NE(at, std::string::npos);
    menus.replace(at, 16, "group A Front desk");
    menus += "password edit " + hash + "\n";
    const fs::path system = root / "menus.txt";
    std::ofstream(system, std::ios::binary) << menus;

    const fs::path drive = root / "c";
    PtySession s;
    ASSERT_TRUE(s.Start({BIN_DIR + "/tv"}, {{"HOME", home.string()},
                                            {"TARVIK_DRIVE_C", drive.string()},
                                            {"TARVIK_SYSTEM_MENUS", system}}))
        << s.Error();
    ASSERT_TRUE(s.WaitForText("<F1>Help", MENU_MS)) << s.Dump();
    ASSERT_TRUE(s.WaitForText("Front desk", 2000)) << s.Dump();

    // F2 asks for the edit password; Esc goes back to the menu.
    s.SendKey("F2");
    ASSERT_TRUE(s.WaitForText("Password is Required for Editing.")) << s.Dump();
    ASSERT_TRUE(s.WaitForText("Password :")) << s.Dump();
    s.SendKey("Esc");
    ASSERT_TRUE(s.WaitFor([](const PtySession &p) {
        return !p.Find("Password is Required");
    })) << s.Dump();

    // F3 asks too: a wrong password keeps the menu, the right one leaves.
    s.SendKey("F3");
    ASSERT_TRUE(s.WaitForText("DOS is Password-Protected.")) << s.Dump();
    ASSERT_TRUE(s.WaitForText("Password :")) << s.Dump();
    ASSERT_TRUE(s.Send("dusk\r"));
    ASSERT_TRUE(s.WaitFor([](const PtySession &p) {
        return !p.Find("DOS is Password-Protected.");
    })) << s.Dump();
    EXPECT_FALSE(s.WaitForExit(500).has_value()) << s.Dump();
    s.SendKey("F3");
    ASSERT_TRUE(s.WaitForText("DOS is Password-Protected.")) << s.Dump();
    ASSERT_TRUE(s.WaitForText("Password :")) << s.Dump();
    ASSERT_TRUE(s.Send("desk\r"));
    auto status = s.WaitForExit(3000);
    ASSERT_TRUE(status.has_value()) << s.Dump();
    EXPECT_EQ(*status, 0); // tv's, for F3

    std::string data = Slurp(drive / "tarvik/tvdata.dat");
    EXPECT_EQ(data.rfind("Front desk\r\nSystem\r\n", 0), 0u) << data;
    EXPECT_NE(data.find("\r\n" + hash + "\r\n"), std::string::npos);
}

TEST_F(Install, TheMenusGoOutAsTextAndComeBackAsTheSameDataFile) {
    tarvik::e2e::InstalledDrive drive;
    ASSERT_TRUE(drive.Make("tarvik-install-export"));
    const fs::path data = drive.Folder() / "tvdata.dat";
    // A password on A1, beside the title date the drive already has.
    if (!option_strings[0]) AllocateDatabase();
    ASSERT_EQ(StorePassword(0, "pw"), 0);
    std::string before = Slurp(data);
    size_t at = 0;
    for (int line = 0; line < GROUP_COUNT + 2 * ITEM_COUNT + 1; line++)
        at = before.find("\r\n", at) + 2;
    before.insert(at, option_strings[0]);
    std::ofstream(data, std::ios::binary) << before;
    const std::string env = "TARVIK_SYSTEM_MENUS= TARVIK_DRIVE_C=" +
                            ShellQuote(drive.Drive().string()) + " " +
                            ShellQuote(BIN_DIR + "/tvinstall");
    const fs::path text = drive.Root() / "menus.txt";
    std::string output, printed;
    ASSERT_EQ(Sh(env + " --export " + ShellQuote(text), &output), 0) << output;
    EXPECT_EQ(output, "");
    // It holds a password hash: the new file is its owner's alone.
    EXPECT_EQ(fs::status(text).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(Sh(env + " --export", &printed), 0) << printed;
    EXPECT_EQ(printed, Slurp(text));
    ASSERT_EQ(Sh(env + " --import " + ShellQuote(text), &output), 0) << output;
    EXPECT_EQ(Slurp(data), before);
    EXPECT_EQ(Slurp(drive.Folder() / "tvdata.bak"), before);

    // A bad line: named with its number, exit 1, the menus as they were.
    std::ofstream(text, std::ios::app) << "group K Extra\n";
    fs::remove(drive.Folder() / "tvdata.bak");
    ASSERT_EQ(Sh(env + " --import " + ShellQuote(text), &output), 1) << output;
    EXPECT_NE(output.find(text.string() + ", line "), std::string::npos)
        << output;
    EXPECT_NE(output.find(": no menu \"K\""), std::string::npos) << output;
    EXPECT_NE(output.find("the menus were not changed"), std::string::npos)
        << output;
    EXPECT_EQ(Slurp(data), before);
    EXPECT_FALSE(fs::exists(drive.Folder() / "tvdata.bak"));
}

// An export through the standard output into a file that others may read
// (the shell makes it so under the usual umask) says so, with the fix; a
// private file, a pipe and --export FILE say nothing.
TEST_F(Install, AnExportToAFileOthersMayReadSaysSo) {
    tarvik::e2e::InstalledDrive drive;
    ASSERT_TRUE(drive.Make("tarvik-install-export-open"));
    const fs::path r = drive.Root();
    const std::string tvinstall = "TARVIK_SYSTEM_MENUS= TARVIK_DRIVE_C=" +
                                  ShellQuote(drive.Drive().string()) + " " +
                                  ShellQuote(BIN_DIR + "/tvinstall");
    std::string text, said;
    ASSERT_EQ(Sh(tvinstall + " --export 2>/dev/null", &text), 0);

    const fs::path open = r / "menus.txt";
    // In a subshell, so that Sh takes its error output, not the file.
    ASSERT_EQ(Sh("(umask 022 && " + tvinstall + " --export > " +
                     ShellQuote(open.string()) + ")",
                 &said),
              0)
        << said;
    EXPECT_EQ(Slurp(open), text);
    EXPECT_EQ(said, "tvinstall: the menus went to " + open.string() +
                        ", which others may read (mode 0644), and they hold "
                        "password hashes; make it yours alone with: chmod "
                        "600 " +
                        ShellQuote(open.string()) +
                        "\ntvinstall: tvinstall --export FILE makes a file "
                        "that only you may read.\n");

    // A file that only its group may read besides its owner counts too.
    ASSERT_EQ(Sh("chmod 640 " + ShellQuote(open.string())), 0);
    ASSERT_EQ(
        Sh("(" + tvinstall + " --export >> " + ShellQuote(open.string()) + ")",
           &said),
        0);
    EXPECT_NE(said.find("(mode 0640)"), std::string::npos) << said;

    for (const std::string &quiet :
         {"umask 077 && " + tvinstall + " --export > " +
              ShellQuote((r / "private.txt").string()),
          tvinstall + " --export | cat > " +
              ShellQuote((r / "piped.txt").string()),
          "umask 022 && " + tvinstall + " --export " +
              ShellQuote((r / "named.txt").string())}) {
        EXPECT_EQ(Sh("(" + quiet + ")", &said), 0) << quiet;
        EXPECT_EQ(said, "") << quiet;
    }
    EXPECT_EQ(Slurp(r / "named.txt"), text);
}

// An export to something other than a regular file writes into it as it is:
// a device stays a device (and a full one fails the export), a pipe gets
// the text for its reader, a descriptor named by /dev/fd/N is written where
// it stands. A link to a regular file writes the file and stays a link.
TEST_F(Install, AnExportWritesIntoDevicesPipesAndLinksAsTheyAre) {
    tarvik::e2e::InstalledDrive drive;
    ASSERT_TRUE(drive.Make("tarvik-install-export-to"));
    const fs::path r = drive.Root();
    const std::string tvinstall = "TARVIK_SYSTEM_MENUS= TARVIK_DRIVE_C=" +
                                  ShellQuote(drive.Drive().string()) + " " +
                                  ShellQuote(BIN_DIR + "/tvinstall");
    std::string text;
    ASSERT_EQ(Sh(tvinstall + " --export 2>/dev/null", &text), 0);
    ASSERT_NE(text.find("\ngroup A "), std::string::npos) << text;
    auto q = [](const fs::path &path) { return ShellQuote(path.string()); };

    // A full device: the write error, exit 1, and the link still a link.
    fs::create_symlink("/dev/full", r / "full");
    std::string output;
    EXPECT_EQ(Sh(tvinstall + " --export " + q(r / "full"), &output), 1);
    EXPECT_NE(output.find("cannot write " + (r / "full").string() +
                          ": No space left on device"),
              std::string::npos)
        << output;
    EXPECT_TRUE(fs::is_symlink(r / "full"));

    // A named pipe: its reader gets the text.
    ASSERT_EQ(Sh("mkfifo " + q(r / "pipe")), 0);
    // The reader gives up in time should the export never open the pipe.
    EXPECT_EQ(Sh("timeout 20 cat " + q(r / "pipe") + " > " + q(r / "read") +
                     " & " + tvinstall + " --export " + q(r / "pipe") +
                     " && wait",
                 &output),
              0)
        << output;
    EXPECT_EQ(Slurp(r / "read"), text);
    EXPECT_TRUE(fs::is_fifo(r / "pipe"));

    // A process substitution, and a descriptor opened for appending: the
    // text follows what the file held.
    EXPECT_EQ(Sh("bash -c " + ShellQuote(tvinstall + " --export >(cat > " +
                                         q(r / "sub") + "); wait $!"),
                 &output),
              0)
        << output;
    EXPECT_EQ(Slurp(r / "sub"), text);
    std::ofstream(r / "log") << "before\n";
    EXPECT_EQ(Sh(tvinstall + " --export /dev/fd/3 3>>" + q(r / "log"), &output),
              0)
        << output;
    EXPECT_EQ(Slurp(r / "log"), "before\n" + text);

    // A link to a regular file in a folder that is the user's alone.
    std::ofstream(r / "target") << "old\n";
    fs::create_symlink(r / "target", r / "link");
    EXPECT_EQ(Sh(tvinstall + " --export " + q(r / "link"), &output), 0)
        << output;
    EXPECT_TRUE(fs::is_symlink(r / "link"));
    EXPECT_EQ(Slurp(r / "target"), text);

    // A device node of the user's own stays one, with its mode.
    if (geteuid() == 0) {
        ASSERT_EQ(Sh("mknod -m 600 " + q(r / "null") + " c 1 3"), 0);
        EXPECT_EQ(Sh(tvinstall + " --export " + q(r / "null"), &output), 0)
            << output;
        EXPECT_TRUE(fs::is_character_file(r / "null"));
        EXPECT_EQ(fs::status(r / "null").permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
}

// An export never takes the place of one of Tarvik's own files, however it
// is named: the file is left as it was and the export fails.
TEST_F(Install, AnExportRefusesTarviksOwnFiles) {
    tarvik::e2e::InstalledDrive drive;
    ASSERT_TRUE(drive.Make("tarvik-install-export-own"));
    const fs::path r = drive.Root();
    const fs::path data = drive.Folder() / "tvdata.dat";
    const fs::path help = drive.Folder() / "tvhelp.hlp";
    fs::create_symlink(help, r / "link-to-help");
    fs::create_hard_link(data, r / "hard-link-to-data");
    const std::string tvinstall = "TARVIK_SYSTEM_MENUS= TARVIK_DRIVE_C=" +
                                  ShellQuote(drive.Drive().string()) + " " +
                                  ShellQuote(BIN_DIR + "/tvinstall");
    const std::string before = Slurp(data), help_before = Slurp(help);
    for (const fs::path &path :
         {data, r / "link-to-help", r / "hard-link-to-data"}) {
        std::string output;
        EXPECT_EQ(
            Sh(tvinstall + " --export " + ShellQuote(path.string()), &output),
            1)
            << path;
        EXPECT_NE(output.find("one of Tarvik's own files"), std::string::npos)
            << output;
        EXPECT_EQ(Slurp(data), before) << path;
        EXPECT_EQ(Slurp(help), help_before) << path;
    }
    EXPECT_TRUE(fs::is_symlink(r / "link-to-help"));
}

TEST_F(Install, ABadSystemMenusFileIsNamedAndTheBuiltInMenusInstalled) {
    auto [defaults, help] = DefaultsFromTheBuild();
    const fs::path system = root / "menus.txt";
    std::ofstream(system, std::ios::binary) << "group A Lab\nitem A0 x\n"
                                               "colour Title 99\n";
    const fs::path drive = root / "c";
    std::string output;
    ASSERT_EQ(Sh("env -i TARVIK_SYSTEM_MENUS=" + ShellQuote(system) +
                     " TARVIK_DRIVE_C=" + ShellQuote(drive) + " " +
                     ShellQuote(BIN_DIR + "/tvinstall"),
                 &output),
              0)
        << output;
    EXPECT_NE(Words(output).find("tvinstall: the system menus file " +
                                 system.string() + " cannot be used"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find(system.string() + ", line 3: the colour Title"),
              std::string::npos)
        << output;
    EXPECT_EQ(Slurp(drive / "tarvik/tvdata.dat"), defaults);
}
