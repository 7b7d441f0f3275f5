// Installing the default menus into c:\tarvik.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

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
    if (Exists(data_path) && !reset) {
        *report += "kept     " + data_path + " (your menus)\n";
        return true;
    }
    std::string data = DefaultDataFile(why);
    if (data.empty()) return false;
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
    *report += "wrote    " + data_path + " (the default menus)\n";
    return true;
}
