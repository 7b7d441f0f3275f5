// Installing the default menus into c:\tarvik, and the repairs tvinstall
// offers: what is wrong with a data file that cannot be read, and clearing
// a password that cannot be given.
#include <ctype.h>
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

const char DATA_FOLDER[] = "c:\\tarvik";
const char DATA_FILE[] = "c:\\tarvik\\tvdata.dat";
const char BACKUP_FILE[] = "c:\\tarvik\\tvdata.bak";
const char DAMAGED_FILE[] = "c:\\tarvik\\tvdata.bad";

bool Exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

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
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || stat(path.c_str(), &st) != 0)
        return DataState::MISSING;
    // Another folder or file in the place of the data file goes aside, and
    // the default menus, or those of the backup, take its place.
    std::string aside = path + (S_ISDIR(st.st_mode) ? ".folder" : ".old");
    std::string move = "mv " + ShellQuote(path) + " " + ShellQuote(aside);
    std::string again = "  " + move + " && tvinstall\n";
    if (Exists(backup))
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
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        std::string reason = strerror(errno);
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

// The 340 fields, allocated once, for reading the data file here.
void NeedDatabase() {
    static bool allocated = false;
    if (!allocated) AllocateDatabase();
    allocated = true;
}

// What is wrong with a data file that was read but not whole, and the
// commands that go back to good menus; then, when there are menus to go
// back to, what follows them.
std::string Damage(const std::string &then = "") {
    const std::string path = HostPath(DATA_FILE);
    const std::string backup = HostPath(BACKUP_FILE);
    std::string what =
        data_file_lines < GROUP_COUNT + 2 * ITEM_COUNT + OPTION_COUNT
            ? "it ends after line " + std::to_string(data_file_lines) +
                  " of 340"
            : std::string("something other than the end byte follows line "
                          "340");
    std::string fix =
        Exists(backup)
            ? "To go back to the menus in tvdata.bak:\n  cp " +
                  ShellQuote(backup) + " " + ShellQuote(path) + "\n" + then
            : std::string("There is no tvdata.bak; to start again from the "
                          "default menus:\n  tvinstall --reset\n");
    return path + " is damaged: " + what + ".\n" + fix;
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

bool Store(std::vector<std::string> &fields, size_t index,
           const std::string &text, size_t capacity, int line,
           std::string *why) {
    if (text.size() > capacity) {
        *why = "default menus, line " + std::to_string(line) + ": \"" + text +
               "\" is longer than " + std::to_string(capacity) + " characters";
        return false;
    }
    fields[index] = text;
    return true;
}

} // namespace

std::string TarvikFolder() {
    return HostPath("c:\\tarvik");
}

std::string DefaultDataFile(std::string *why) {
    constexpr size_t NAMES = 0, ALIASES = GROUP_COUNT,
                     COMMANDS = ALIASES + ITEM_COUNT,
                     OPTIONS = COMMANDS + ITEM_COUNT;
    std::vector<std::string> fields(OPTIONS + OPTION_COUNT);
    std::stringstream in(DEFAULT_MENUS);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        number++;
        if (line.empty() || line[0] == '#') continue;
        std::string word = line.substr(0, line.find(' '));
        std::string rest =
            line.size() > word.size() ? line.substr(word.size() + 1) : "";
        bool ok = true;
        if (word == "group" && !rest.empty() && rest[0] >= 'A' &&
            rest[0] <= 'J') {
            std::string name = rest.size() > 2 ? rest.substr(2) : "";
            ok = Store(fields, NAMES + size_t(rest[0] - 'A'), name,
                       MENU_NAME_CHARS, number, why);
        } else if (word == "item" && rest.size() > 3 && rest[0] >= 'A' &&
                   rest[0] <= 'J' && rest[1] >= '0' && rest[1] <= '9') {
            size_t item = size_t(rest[0] - 'A') * 10 + size_t(rest[1] - '0');
            std::string body = rest.substr(3);
            size_t bar = body.find(" | ");
            std::string alias = body.substr(0, bar);
            std::string command =
                bar == std::string::npos ? "" : body.substr(bar + 3);
            ok = Store(fields, ALIASES + item, alias, COMMAND_ALIAS_CHARS,
                       number, why) &&
                 Store(fields, COMMANDS + item, command, COMMAND_STRING_CHARS,
                       number, why);
        } else if (word == "option") {
            size_t space = rest.find(' ');
            int slot = atoi(rest.substr(0, space).c_str());
            std::string value =
                space == std::string::npos ? "" : rest.substr(space + 1);
            if (slot < 0 || slot >= OPTION_COUNT) {
                *why = "default menus, line " + std::to_string(number) +
                       ": no option slot " + rest.substr(0, space);
                return "";
            }
            ok = Store(fields, OPTIONS + size_t(slot), value, OPTION_CHARS,
                       number, why);
        } else {
            *why = "default menus, line " + std::to_string(number) +
                   ": cannot read \"" + line + "\"";
            ok = false;
        }
        if (!ok) return "";
    }
    std::string data;
    for (const std::string &field : fields)
        data += field + "\r\n";
    data += char(0xFF);
    return data;
}

bool InstallDefaults(bool reset, std::string *report, std::string *why) {
    std::string folder = TarvikFolder();
    if (!MakeFolders(folder)) {
        *why = "cannot create the folder " + folder + ": " + strerror(errno);
        return false;
    }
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
            *why = "cannot read " + data_path;
            return false;
        }
        whole = data_file_whole == 1;
    }
    if (state == DataState::READABLE && !reset) {
        *report += "kept     " + data_path + " (your menus)\n";
        if (!whole) *report += Damage();
        return true;
    }
    std::string data = DefaultDataFile(why);
    if (data.empty()) return false;
    // No menu saves while the old file goes to its copy and the defaults
    // take its place.
    int lock = DosLockFolder(DATA_FOLDER);
    bool ok = true;
    if (state == DataState::READABLE) {
        // A damaged file never takes the place of a good backup.
        const char *copy = whole ? BACKUP_FILE : DAMAGED_FILE;
        ok = DosCopyFile(DATA_FILE, copy) == 0;
        if (!ok)
            *why = "cannot copy " + data_path + " to " + HostPath(copy);
        else if (whole)
            *report += "saved    " + HostPath(copy) + " (the old menus)\n";
        else
            *report += "saved    " + HostPath(copy) +
                       " (the old menus, damaged; tvdata.bak was left as "
                       "it was)\n";
    }
    if (ok) {
        DosFile *file = DosOpen(DATA_FILE, "wbp");
        ok = file && DosWrite(file, data.data(), int(data.size())) >= 0;
        if (!file || DosClose(file) != 0 || !ok) {
            *why = "cannot write " + data_path;
            ok = false;
        }
    }
    DosUnlockFolder(lock);
    if (ok) *report += "wrote    " + data_path + " (the default menus)\n";
    return ok;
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
        *why = "cannot read " + path;
        return false;
    }
    // Written back, a damaged file would pass for a whole one.
    if (data_file_whole != 1) {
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
        *why = "cannot write " + path;
        return false;
    }
    *report += "cleared  " + name + " in " + path + "\n";
    return true;
}
