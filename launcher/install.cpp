// Installing the menus into c:\tarvik: the built-in ones or the system
// menus file for a new user, or a text file given to import; and the menus
// of the data file as text for export.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <vector>

#include "core/menu_database.h"
#include "launcher/launcher.h"
#include "platform/machine.h"
#include "platform/pc.h"

namespace {

// data/default_menus.txt, embedded when tvinstall is built.
const char DEFAULT_MENUS[] =
#include "default_menus.inc"
    ;

const char DATA_FILE[] = "c:\\tarvik\\tvdata.dat";
const char BACKUP_FILE[] = "c:\\tarvik\\tvdata.bak";

bool Exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// mkdir -p.
bool MakeFolders(const std::string &path) {
    std::string partial;
    std::stringstream parts(path);
    std::string part;
    if (!path.empty() && path[0] == '/') partial.push_back('/');
    while (std::getline(parts, part, '/')) {
        if (part.empty()) continue;
        partial += part + "/";
        if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The text of a host file, at most a size no menus file comes near, so that
// a device or a huge file named by mistake is not read without end.
bool ReadHostFile(const std::string &path, std::string *text,
                  std::string *why) {
    constexpr size_t LIMIT = 1 << 20;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *why = "cannot read " + path + ": " + strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        bool folder = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
        *why = "cannot read " + path + ": " +
               (folder ? "it is a folder" : "not a plain file");
        close(fd);
        return false;
    }
    text->clear();
    char block[8192];
    ssize_t n;
    while ((n = read(fd, block, sizeof block)) > 0 && text->size() <= LIMIT)
        text->append(block, size_t(n));
    int error = errno;
    close(fd);
    if (n < 0) {
        *why = "cannot read " + path + ": " + strerror(error);
        return false;
    }
    if (text->size() > LIMIT) {
        *why = path + " is larger than any menus file (over 1 MiB)";
        return false;
    }
    return true;
}

// The menus of a text file at a host path.
bool ReadMenusFile(const std::string &path, MenuFields *fields,
                   std::string *why) {
    std::string text;
    return ReadHostFile(path, &text, why) &&
           MenusFromText(text, path, fields, why);
}

// The menus that a new user gets: those of the system menus file when there
// is one that can be used, else the built-in ones. what says which.
bool MenusForNewUser(MenuFields *fields, std::string *what,
                     std::string *warnings, std::string *why) {
    std::string system = SystemMenusPath();
    struct stat st;
    bool there = !system.empty() && (stat(system.c_str(), &st) == 0 ||
                                     (errno != ENOENT && errno != ENOTDIR));
    std::string problem;
    if (there && ReadMenusFile(system, fields, &problem)) {
        *what = "the menus of " + system;
        return true;
    }
    if (there) {
        if (!problem.empty() && problem.back() == '\n') problem.pop_back();
        *warnings += "the system menus file " + system +
                     " cannot be used, so the built-in menus are installed "
                     "instead:\n" +
                     problem + "\n";
    }
    *what = "the default menus";
    return MenusFromText(DEFAULT_MENUS, "default menus", fields, why);
}

// Creates the folder, writes the help file, and writes fields as the data
// file when there is none or replace is set, keeping the old one as the
// backup.
bool Install(const MenuFields *fields, const std::string &what, bool replace,
             std::string *report, std::string *warnings, std::string *why) {
    std::string folder = TarvikFolder();
    if (!MakeFolders(folder)) {
        *why = "cannot create the folder " + folder + ": " + strerror(errno);
        return false;
    }
    // The help file holds nothing of the user's: it is written every time,
    // so that installing again repairs it.
    if (!InstallHelpFile(report, why)) return false;
    std::string data_path = HostPath(DATA_FILE);
    if (Exists(data_path) && !replace) {
        *report += "kept     " + data_path + " (your menus)\n";
        return true;
    }
    MenuFields chosen;
    std::string source = what;
    if (!fields) {
        if (!MenusForNewUser(&chosen, &source, warnings, why)) return false;
        fields = &chosen;
    }
    std::string data = DataFileBytes(*fields);
    if (Exists(data_path)) {
        if (DosCopyFile(DATA_FILE, BACKUP_FILE) != 0) {
            *why = "cannot copy " + data_path + " to " + HostPath(BACKUP_FILE);
            return false;
        }
        *report += "saved    " + HostPath(BACKUP_FILE) + " (the old menus)\n";
    }
    DosFile *file = DosOpen(DATA_FILE, "wb");
    bool ok = file && DosWrite(file, data.data(), int(data.size())) >= 0;
    if (!file || DosClose(file) != 0 || !ok) {
        *why = "cannot write " + data_path;
        return false;
    }
    *report += "wrote    " + data_path + " (" + source + ")\n";
    return true;
}

} // namespace

std::string TarvikFolder() {
    return HostPath("c:\\tarvik");
}

std::string DefaultDataFile(std::string *why) {
    MenuFields fields;
    if (!MenusFromText(DEFAULT_MENUS, "default menus", &fields, why)) return "";
    return DataFileBytes(fields);
}

std::string SystemMenusPath() {
    const char *path = getenv("TARVIK_SYSTEM_MENUS");
    return path ? path : "/etc/tarvik/menus.txt";
}

bool InstallDefaults(bool reset, std::string *report, std::string *warnings,
                     std::string *why) {
    return Install(nullptr, "", reset, report, warnings, why);
}

bool ImportMenus(const std::string &path, std::string *report,
                 std::string *why) {
    MenuFields fields;
    if (!ReadMenusFile(path, &fields, why)) return false;
    std::string warnings;
    return Install(&fields, "the menus of " + path, true, report, &warnings,
                   why);
}

bool ExportMenus(std::string *text, std::string *warnings, std::string *why) {
    std::string data_path = HostPath(DATA_FILE);
    if (!Exists(data_path)) {
        *why = "there are no menus to export: " + data_path +
               " does not exist (tvinstall writes the default menus)";
        return false;
    }
    // Read in text mode, as the menu program reads it.
    DosFile *file = DosOpen(DATA_FILE, "r");
    if (!file) {
        *why = "cannot read " + data_path;
        return false;
    }
    std::string data;
    char block[8192];
    for (int n; (n = DosRead(file, block, sizeof block)) > 0;)
        data.append(block, size_t(n));
    DosClose(file);
    *text = MenusToText(DataFileFields(data), warnings);
    return true;
}
