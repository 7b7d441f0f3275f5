// Installing the menus into c:\tarvik: the built-in ones or the system
// menus file for a new user, or a text file given to import; the menus of
// the data file as text for export; and the repairs tvinstall offers: what
// is wrong with a data file that cannot be read, and clearing a password
// that cannot be given.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <vector>

#include "core/menu_database.h"
#include "launcher/launcher.h"
#include "platform/host.h"
#include "platform/pc.h"

namespace {

// What tvinstall finds in the place of tvdata.dat.
enum class DataState {
    MISSING,  // nothing, or a link to nothing: the defaults may go there
    READABLE, // a file that tarvik can read
    BROKEN,   // something tarvik cannot read
};

// Looks at tvdata.dat. For BROKEN, *why says what is wrong and gives the
// commands that put it right, so that the advice of tarvik's message ("use
// tvinstall again") leads somewhere.
DataState CheckDataFile(std::string *why) {
    const std::string path = HostPath(DATA_FILE);
    const std::string backup = HostPath(BACKUP_FILE);
    // In Tarvik's folder as it was opened and checked, not by its name.
    std::string name;
    int folder = HostPlace(DATA_FILE, &name, nullptr);
    if (folder < 0) return DataState::MISSING;
    struct stat st;
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        fstatat(folder, name.c_str(), &st, 0) != 0) {
        close(folder);
        return DataState::MISSING;
    }
    int fd = S_ISREG(st.st_mode) ? openat(folder, name.c_str(),
                                          O_RDONLY | O_CLOEXEC | O_NONBLOCK)
                                 : -1;
    int open_error = errno;
    close(folder);
    // Another folder or file in the place of the data file goes aside, and
    // the default menus, or those of the backup, take its place.
    std::string aside = path + (S_ISDIR(st.st_mode) ? ".folder" : ".old");
    std::string move = "mv " + ShellQuote(path) + " " + ShellQuote(aside);
    std::string again = "  " + move + " && tvinstall\n";
    if (DataFileIsWhole(BACKUP_FILE))
        again += "or, for the menus in tvdata.bak:\n  " + move + " && cp " +
                 ShellQuote(backup) + " " + ShellQuote(path) + "\n";
    if (S_ISDIR(st.st_mode)) {
        *why = path +
               " is a folder, not a data file, so Tarvik cannot read its "
               "menus. Move it out of the way and install the default "
               "menus:\n" +
               again;
        return DataState::BROKEN;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = path + " is not a regular file, so Tarvik cannot read its " +
               "menus. Move it out of the way and install the default " +
               "menus:\n" + again;
        return DataState::BROKEN;
    }
    if (fd < 0) {
        std::string reason = strerror(open_error);
        if (st.st_uid == geteuid())
            *why = path + " cannot be read (" + reason +
                   "). Give yourself back the right to read and write it:\n"
                   "  chmod u+rw " +
                   ShellQuote(path) + "\n";
        else
            *why = path + " cannot be read (" + reason +
                   ") and belongs to another user. Move it out of the way "
                   "and install the default menus:\n" +
                   again;
        return DataState::BROKEN;
    }
    close(fd);
    return DataState::READABLE;
}

// Why a failed read or write (error, an errno value) failed, with what to
// do about it, after a colon.
std::string Cause(int error) {
    return ": " + std::string(DosErrorText(error));
}

// Why the data file could not be read, after "cannot read <path>".
std::string ReadFailure() {
    std::string failure = DataFileFailure();
    return failure.empty() ? "" : ": " + failure;
}

// The menus and the commands they run are used only where no one else can
// change them: Tarvik's folder and the data file must be the user's alone.
// Otherwise why names the place, whose it is, and the fix.
bool OwnPlace(std::string *why) {
    static char problem[DOS_MESSAGE_BYTES];
    if (CheckDataPlace(problem, sizeof problem) == 0) return true;
    *why = problem;
    return false;
}

// The 340 fields, allocated once, for reading the data file here.
void NeedDatabase() {
    // Tests may have allocated them before.
    if (!menu_names[0]) AllocateDatabase();
}

// What is wrong with a data file that was read but not whole, and the
// commands that go back to good menus; then, when there are menus to go
// back to, what follows them. A file that lacks only its end byte needs no
// way back: its menus are all there, and a save writes it whole.
std::string Damage(const std::string &then = "") {
    const std::string path = HostPath(DATA_FILE);
    const std::string backup = HostPath(BACKUP_FILE);
    if (DataFileLacksOnlyEndByte())
        return path +
               " is damaged: the end byte after line 340 is missing.\n"
               "All 340 lines were read, so the menus are all there; the "
               "first change saved (in the menu, or with tvinstall --edit) "
               "writes the file whole again.\n";
    std::string what = data_file_lines < DATA_FIELD_COUNT
                           ? "it ends after line " +
                                 std::to_string(data_file_lines) + " of " +
                                 std::to_string(DATA_FIELD_COUNT)
                           : "something other than the end byte follows line " +
                                 std::to_string(DATA_FIELD_COUNT);
    // The backup is named as the way back only when it would read whole.
    std::string fix =
        DataFileIsWhole(BACKUP_FILE)
            ? "To go back to the menus in tvdata.bak:\n  cp " +
                  ShellQuote(backup) + " " + ShellQuote(path) + "\n" + then
            : std::string("There is no whole tvdata.bak; to start again from "
                          "the default menus:\n  tvinstall --reset\n");
    return path + " is damaged: " + what + ".\n" + fix;
}

// mkdir -p, each new folder the user's and closed to others' writes
// (0755 at most, as the umask leaves it). Answers false with a reason in
// why; something other than a folder on the way is named, with the fix.
bool MakeFolders(const std::string &path, std::string *why) {
    std::string partial;
    std::stringstream parts(path);
    std::string part;
    if (!path.empty() && path[0] == '/') partial.push_back('/');
    while (std::getline(parts, part, '/')) {
        if (part.empty()) continue;
        partial += part;
        struct stat st;
        if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
            *why =
                "cannot create the folder " + partial + ": " + strerror(errno);
            return false;
        }
        if (stat(partial.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            *why = partial +
                   " is a file where Tarvik's folder should be; move it "
                   "out of the way, then install again:\n  mv " +
                   ShellQuote(partial) + " " + ShellQuote(partial + ".old") +
                   " && tvinstall\n";
            return false;
        }
        partial += "/";
    }
    return true;
}

// Whether a file or folder with these facts could be changed by anyone but
// root or this user; problem says who and how to mend it.
bool OthersMayChange(const std::string &name, const struct stat &st,
                     bool is_folder, std::string *problem) {
    if (st.st_uid != 0 && st.st_uid != getuid()) {
        *problem = name + " belongs to another user (uid " +
                   std::to_string(st.st_uid) +
                   "), who could change the commands it gives; make it "
                   "root's: chown root " +
                   name;
        return true;
    }
    // No one else can replace a file in a folder with the sticky bit.
    bool sticky = is_folder && (st.st_mode & S_ISVTX);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !sticky) {
        *problem = name +
                   " may be written by other users, who could change the "
                   "commands it gives; take that right away: chmod go-w " +
                   name;
        return true;
    }
    return false;
}

// Opens the system menus file for reading, walking its path one part at a
// time without following a link in the place of any part: a link is
// followed only after it is judged (it belongs to root or this user; the
// folder it is in was judged when it was entered), and every folder on the
// way must be one that no one but root or this user can change (a folder
// with the sticky bit may be shared). The file itself is opened without
// following a link, so what the caller judges with fstat on the answer is
// what it reads. Answers the descriptor, or -1 with problem saying what is
// wrong and how to mend it.
int OpenGuardedFile(const std::string &path, std::string *problem) {
    std::vector<std::string> rest; // the parts still to follow, last first
    auto push = [&](const std::string &text) {
        std::vector<std::string> parts;
        std::stringstream in(text);
        for (std::string part; std::getline(in, part, '/');)
            if (!part.empty() && part != ".") parts.push_back(part);
        rest.insert(rest.end(), parts.rbegin(), parts.rend());
    };
    auto fail = [&](int error) {
        *problem = "cannot read " + path + ": " + strerror(error);
        return -1;
    };
    if (path.empty()) return fail(ENOENT);
    push(path);
    if (path[0] != '/') {
        char here[PATH_MAX];
        if (!getcwd(here, sizeof here)) return fail(errno);
        push(here);
    }
    std::string at; // the folder's name as walked; "" for /
    struct stat folder_st;
    auto open_root = [&]() {
        int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (root >= 0 && fstat(root, &folder_st) != 0) {
            close(root);
            root = -1;
        }
        at.clear();
        return root;
    };
    int folder = open_root();
    if (folder < 0) return fail(errno);
    if (OthersMayChange("/", folder_st, true, problem)) {
        close(folder);
        return -1;
    }
    for (int links = 0; !rest.empty();) {
        std::string part = rest.back();
        rest.pop_back();
        bool last = rest.empty();
        std::string name = at + "/" + part;
        if (part == "..") {
            size_t slash = at.rfind('/');
            name = slash == std::string::npos ? "" : at.substr(0, slash);
        }
        int entry =
            openat(folder, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (entry >= 0 && fstat(entry, &st) != 0) {
            close(entry);
            entry = -1;
        }
        if (entry < 0) {
            int error = errno;
            close(folder);
            return fail(error);
        }
        if (S_ISLNK(st.st_mode)) {
            if (st.st_uid != 0 && st.st_uid != getuid()) {
                *problem = name + " is a symbolic link that belongs to " +
                           "another user (uid " + std::to_string(st.st_uid) +
                           "), who could point it at other commands; make "
                           "it root's: chown -h root " +
                           name;
                close(entry);
                close(folder);
                return -1;
            }
            // Read through the very link that was judged.
            char target[PATH_MAX];
            ssize_t n = readlinkat(entry, "", target, sizeof target - 1);
            close(entry);
            if (n <= 0 || ++links > 40) {
                close(folder);
                return fail(n < 0 ? errno : n == 0 ? ENOENT : ELOOP);
            }
            target[n] = '\0';
            if (target[0] == '/') {
                close(folder);
                folder = open_root();
                if (folder < 0) return fail(errno);
            }
            push(target);
            continue;
        }
        if (last && !S_ISDIR(st.st_mode)) {
            close(entry);
            int fd = openat(folder, part.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            int error = errno;
            close(folder);
            return fd >= 0 ? fd : fail(error);
        }
        if (!S_ISDIR(st.st_mode)) {
            close(entry);
            close(folder);
            return fail(ENOTDIR);
        }
        if (OthersMayChange(name.empty() ? "/" : name, st, true, problem)) {
            close(entry);
            close(folder);
            return -1;
        }
        close(folder);
        folder = entry;
        folder_st = st;
        at = name;
    }
    // A folder: opened to be named as one.
    int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int error = errno;
    close(folder);
    return fd >= 0 ? fd : fail(error);
}

// The text of a host file, at most a size no menus file comes near, so that
// a device or a huge file named by mistake is not read without end; guarded,
// only when no one but root or this user can change it.
bool ReadHostFile(const std::string &path, std::string *text, std::string *why,
                  bool guarded = false) {
    constexpr size_t LIMIT = 1 << 20;
    int fd = guarded ? OpenGuardedFile(path, why)
                     : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (!guarded) *why = "cannot read " + path + ": " + strerror(errno);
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
    // Judged by the descriptor that is read: the links and folders on the
    // way were judged as it was opened.
    if (guarded && OthersMayChange(path, st, false, why)) {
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
                   std::string *why, bool guarded = false) {
    std::string text;
    return ReadHostFile(path, &text, why, guarded) &&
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
    if (there && ReadMenusFile(system, fields, &problem, true)) {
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
    return MenusFromText(DefaultMenusText(), "default menus", fields, why);
}

// Creates the folder, writes the help file, and writes fields (what says
// whose they are) as the data file when there is none or replace is set;
// with no fields, the menus a new user gets. The old file is kept as the
// backup, or as tvdata.bad when it was damaged. still_current, when given,
// is asked under the lock before the old file is touched; when it answers
// false (with why), nothing is written.
bool Install(const MenuFields *fields, const std::string &what, bool replace,
             std::string *report, std::string *warnings, std::string *why,
             const ImportCheck &still_current = nullptr) {
    std::string folder = TarvikFolder();
    if (!MakeFolders(folder, why)) return false;
    if (!OwnPlace(why)) return false;
    static char problem[DOS_MESSAGE_BYTES];
    // The help file holds nothing of the user's: it is written every time,
    // so that installing again repairs it.
    if (!InstallHelpFile(report, why)) return false;
    std::string data_path = HostPath(DATA_FILE);
    DataState state = CheckDataFile(why);
    if (state == DataState::BROKEN) return false;
    bool whole = true;
    if (state == DataState::READABLE) {
        NeedDatabase();
        if (LoadDataFile() != 0) {
            *why = "cannot read " + data_path + ReadFailure();
            return false;
        }
        whole = data_file_whole == 1;
    }
    if (state == DataState::READABLE && !replace) {
        // Menus that the menu program cannot save would lose every change
        // made to them.
        if (DosWriteProblem(DATA_FILE, problem, sizeof problem) != 0) {
            *why = "your menus in " + data_path +
                   " cannot be saved by the menu: " + problem;
            return false;
        }
        *report += "kept     " + data_path + " (your menus)\n";
        if (!whole) *report += Damage();
        return true;
    }
    MenuFields chosen;
    std::string source = what;
    if (!fields) {
        if (!MenusForNewUser(&chosen, &source, warnings, why)) return false;
        fields = &chosen;
    }
    std::string data = DataFileBytes(*fields);
    // No menu saves while the old file goes to its copy and the new menus
    // take its place.
    int lock = DosLockFolder(DATA_FOLDER);
    if (lock < 0 && errno == EWOULDBLOCK)
        *warnings += "another program kept " + folder +
                     " locked (its .tvlock) for longer than a save takes; "
                     "the menus are written without the lock\n";
    // The copy of the old file and the new one are both made whole first
    // and put in place together: a failure at any step leaves tvdata.dat,
    // tvdata.bak and the folder as they were.
    bool ok = !still_current || still_current(why);
    const char *copy_name = nullptr;
    DosFile *copy = nullptr;
    if (ok && state == DataState::READABLE) {
        // A damaged file never takes the place of a good backup.
        copy_name = whole ? BACKUP_FILE : DAMAGED_FILE;
        copy = DosStartCopy(DATA_FILE, copy_name);
        ok = copy != nullptr;
        int error = errno ? errno : EIO;
        // What stands in the copy's place (a folder, a named pipe, a file
        // that may not be written) is named with its fix.
        if (!ok && DosWriteProblem(copy_name, problem, sizeof problem) != 0)
            *why = "cannot copy " + data_path + " to " + HostPath(copy_name) +
                   ": " + problem +
                   ". tvdata.dat and tvdata.bak were left as they were.";
        else if (!ok)
            *why = "cannot copy " + data_path + " to " + HostPath(copy_name) +
                   Cause(error) +
                   ". tvdata.dat and tvdata.bak were left as they were.";
    }
    DosFile *file = ok ? DosOpen(DATA_FILE, "wb") : nullptr;
    if (ok && (!file || DosWrite(file, data.data(), int(data.size())) < 0)) {
        int error = file && DosFileError(file) ? DosFileError(file) : errno;
        DosDiscard(file);
        DosDiscard(copy);
        *why = "cannot write " + data_path;
        if (DosWriteProblem(DATA_FILE, problem, sizeof problem) != 0)
            *why += ": " + std::string(problem);
        else
            *why += Cause(error ? error : EIO) +
                    ". tvdata.dat and tvdata.bak were left as they were.";
        ok = false;
    } else if (ok) {
        DosFile *files[] = {copy, file};
        ok = DosCloseAll(files, 2) == 0;
        if (!ok)
            *why = "cannot write " + data_path + Cause(errno ? errno : EIO) +
                   ". tvdata.dat and tvdata.bak were left as they were.";
    }
    if (ok && copy_name == BACKUP_FILE)
        *report += "saved    " + HostPath(copy_name) + " (the old menus)\n";
    else if (ok && copy_name)
        *report += "saved    " + HostPath(copy_name) +
                   " (the old menus, damaged; tvdata.bak was left as it "
                   "was)\n";
    DosUnlockFolder(lock);
    if (ok) *report += "wrote    " + data_path + " (" + source + ")\n";
    return ok;
}
} // namespace

std::string TarvikFolder() {
    return HostPath(DATA_FOLDER);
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
                 std::string *warnings, std::string *why,
                 const ImportCheck &still_current) {
    MenuFields fields;
    if (!ReadMenusFile(path, &fields, why)) return false;
    return ImportMenuFields(fields, "the menus of " + path, report, warnings,
                            why, still_current);
}

bool ImportMenuFields(const MenuFields &fields, const std::string &what,
                      std::string *report, std::string *warnings,
                      std::string *why, const ImportCheck &still_current) {
    return Install(&fields, what, true, report, warnings, why, still_current);
}

bool ExportMenus(std::string *text, std::string *warnings, std::string *why) {
    std::string data_path = HostPath(DATA_FILE);
    if (!OwnPlace(why)) return false;
    DataState state = CheckDataFile(why);
    if (state == DataState::BROKEN) return false;
    if (state == DataState::MISSING) {
        *why = "there are no menus to export: " + data_path +
               " does not exist (tvinstall writes the default menus)";
        return false;
    }
    // Read as the menu program reads it.
    NeedDatabase();
    if (LoadDataFile() != 0) {
        *why = "cannot read " + data_path + ReadFailure();
        return false;
    }
    if (data_file_whole != 1) *warnings += Damage();
    *text = MenusToText(DatabaseFields(), warnings);
    return true;
}

MenuFields DatabaseFields() {
    MenuFields fields;
    for (int field = 0; field < DATA_FIELD_COUNT; field++)
        fields.push_back(DataField(field));
    return fields;
}

int PasswordSlot(const std::string &which) {
    if (which.size() == 4 && strncasecmp(which.c_str(), "edit", 4) == 0)
        return SLOT_EDIT_PASSWORD;
    if (which.size() != 2) return -1;
    char group = char(toupper((unsigned char)which[0]));
    if (group < 'A' || group > 'J' || !isdigit((unsigned char)which[1]))
        return -1;
    return (group - 'A') * 10 + (which[1] - '0');
}

bool ClearPassword(int slot, std::string *report, std::string *why) {
    const std::string path = HostPath(DATA_FILE);
    if (!OwnPlace(why)) return false;
    DataState state = CheckDataFile(why);
    if (state == DataState::BROKEN) return false;
    if (state == DataState::MISSING) {
        *why = "there is no data file " + path +
               "; tvinstall writes the default menus, which have no "
               "passwords.";
        return false;
    }
    NeedDatabase();
    if (LoadDataFile() != 0) {
        *why = "cannot read " + path + ReadFailure();
        return false;
    }
    // Written back, a damaged file would pass for a whole one; one that
    // lacks only its end byte holds every field, and is written whole
    // (kept as it was in tvdata.bad).
    if (data_file_whole != 1 && !DataFileLacksOnlyEndByte()) {
        *why = Damage("Then clear the password again.\n");
        return false;
    }
    std::string item = {char('A' + slot / 10), char('0' + slot % 10)};
    std::string name = slot == SLOT_EDIT_PASSWORD
                           ? std::string("the edit password")
                           : "the password of item " + item;
    if (option_strings[slot][0] == '\0') {
        *report +=
            (slot == SLOT_EDIT_PASSWORD ? std::string("No edit password is set")
                                        : "Item " + item + " has no password") +
            " in " + path + "; nothing was changed.\n";
        return true;
    }
    // Saved as tarvik saves: merged into the file as it is now, so that a
    // menu open meanwhile keeps its changes and this one stays.
    option_strings[slot][0] = '\0';
    if (SaveDataFile() != 0) {
        *why = "cannot write " + path + ": " + DataFileFailure();
        return false;
    }
    *report += "cleared  " + name + " in " + path + "\n";
    return true;
}
