// tvinstall: creates c:\tarvik, rewrites the help pages, and writes the
// menus when there are none (--reset replaces them, keeping the old ones as
// tvdata.bak); --export and --import carry the menus as text, and --edit
// edits them as text in the user's editor; --clear-password empties a
// password slot that cannot be given.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "launcher/launcher.h"
#include "platform/machine.h"

namespace {

const char USAGE[] =
    "Usage: tvinstall [--reset | --export [FILE] | --import FILE | --edit]\n"
    "       tvinstall --clear-password ITEM|edit\n"
    "\n"
    "Creates Tarvik's folder, always writes the help pages (tvhelp.hlp) "
    "again,\n"
    "and writes the menus (tvdata.dat) when there are none: those of the "
    "system\n"
    "menus file when it exists, else the built-in ones.\n"
    "--reset                 replace the menus in the same way; the old ones "
    "are\n"
    "                        kept as tvdata.bak\n"
    "--export FILE           write the menus as text to FILE (default: "
    "standard\n"
    "                        output)\n"
    "--import FILE           replace the menus with those of a text file, "
    "after\n"
    "                        checking every line of it; the old ones are "
    "kept as\n"
    "                        tvdata.bak\n"
    "--edit                  edit the menus as text in $VISUAL or $EDITOR "
    "(else\n"
    "                        sensible-editor or vi); when the editor ends, "
    "the\n"
    "                        text is checked and imported as --import does\n"
    "--clear-password ITEM   remove the password of an item (A0 to J9), or "
    "with\n"
    "                        edit the edit password, when it is forgotten or "
    "no\n"
    "                        longer accepted\n"
    "The folder is $TARVIK_DRIVE_C/tarvik "
    "(default ~/.local/share/tarvik/c/tarvik).\n"
    "The system menus file is $TARVIK_SYSTEM_MENUS "
    "(default /etc/tarvik/menus.txt).\n";

// What the command line asks for.
struct Request {
    bool reset = false;
    bool clear_password = false;
    std::string password; // the argument of --clear-password
    bool exporting = false;
    std::string export_path; // "" for the standard output
    bool importing = false;
    std::string import_path;
    bool editing = false;
};

// Answers 0 with the request filled in, or the exit status for a command
// line that is wrong (2) or asked for help (0, with help set).
int ParseArguments(int argc, char **argv, Request *request, bool *help) {
    *help = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        std::string value;
        size_t equals = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
        }
        if (arg == "--reset" && equals == std::string::npos) {
            request->reset = true;
        } else if (arg == "--clear-password") {
            if (equals == std::string::npos) {
                if (i + 1 >= argc) {
                    fprintf(stderr, "tvinstall: --clear-password needs an "
                                    "item, A0 to J9, or edit\n");
                    return 2;
                }
                value = argv[++i];
            }
            request->clear_password = true;
            request->password = value;
        } else if (arg == "--export") {
            // The file is optional: a word that is not an option.
            if (equals == std::string::npos && i + 1 < argc &&
                argv[i + 1][0] != '-')
                value = argv[++i];
            request->exporting = true;
            request->export_path = value;
        } else if (arg == "--import") {
            if (equals == std::string::npos) {
                if (i + 1 >= argc) {
                    fprintf(stderr, "tvinstall: --import needs a FILE\n");
                    return 2;
                }
                value = argv[++i];
            }
            request->importing = true;
            request->import_path = value;
        } else if (arg == "--edit" && equals == std::string::npos) {
            request->editing = true;
        } else if (arg == "--help" || arg == "-h") {
            *help = true;
            return 0;
        } else {
            fprintf(stderr, "tvinstall: unknown option %s (try --help)\n",
                    argv[i]);
            return 2;
        }
    }
    if (request->reset + request->clear_password + request->exporting +
            request->importing + request->editing >
        1) {
        fprintf(stderr, "tvinstall: give one of --reset, --clear-password, "
                        "--export, --import and --edit (try --help)\n");
        return 2;
    }
    return 0;
}

// What the file layer said on the error output (a refused link, say), once.
void PrintPlatformErrors() {
    if (!Pc().error_output.empty()) fputs(Pc().error_output.c_str(), stderr);
    Pc().error_output.clear();
}

// Messages quote names and lines of files: Printable keeps their bytes from
// acting on the terminal.
void PrintError(const std::string &why) {
    std::string shown;
    for (size_t at = 0, end; at < why.size(); at = end + 1) {
        end = why.find('\n', at);
        if (end == std::string::npos) end = why.size();
        shown += Printable(why.substr(at, end - at)) + "\n";
    }
    fprintf(stderr, "tvinstall: %s", shown.empty() ? "\n" : shown.c_str());
}

// Writes lines to the error output, each that is not a command to type
// after the program's name.
void PrintLines(const std::string &text) {
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = Printable(text.substr(at, end - at));
        fprintf(stderr, "%s%s\n", line.compare(0, 1, " ") ? "tvinstall: " : "",
                line.c_str());
    }
}

bool WriteAll(int fd, const std::string &text) {
    errno = 0;
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// The place an export is written to: its folder, open, and its name there.
struct ExportPlace {
    int folder = -1;  // O_PATH
    std::string name; // in folder
    std::string path; // as the user would name it, for messages
    ExportPlace() = default;
    ExportPlace(const ExportPlace &) = delete;
    ExportPlace &operator=(const ExportPlace &) = delete;
    ~ExportPlace() {
        if (folder >= 0) close(folder);
    }
};

// Writes text to name in folder whole or not at all: into a temporary file
// beside it, then renamed over it. An existing file keeps its mode; a new
// one is its owner's alone, as the menus hold password hashes.
bool WriteHostFile(const ExportPlace &place, const std::string &text,
                   std::string *why) {
    std::string temp;
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 100; tries++) {
        unsigned char random[6];
        if (getrandom(random, sizeof random, 0) != ssize_t(sizeof random))
            break;
        temp = place.name + ".";
        for (unsigned char r : random)
            temp +=
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                    [r % 62];
        fd = openat(place.folder, temp.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        *why = "cannot write " + place.path + ": " + strerror(errno);
        return false;
    }
    struct stat st;
    mode_t mode = fstatat(place.folder, place.name.c_str(), &st, 0) == 0
                      ? st.st_mode & 07777
                      : 0600;
    bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
    int error = errno;
    ok = close(fd) == 0 && ok;
    if (ok && renameat(place.folder, temp.c_str(), place.folder,
                       place.name.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlinkat(place.folder, temp.c_str(), 0);
        *why = "cannot write " + place.path + ": " + strerror(error);
    }
    return ok;
}

// The descriptor that path names when it is one of this process's own that
// is open: /dev/stdout, /dev/stderr, /dev/fd/N or /proc/self/fd/N; else -1.
// Writing to the descriptor itself keeps what the caller set up: the place
// in a file, or its append mode.
int NamedDescriptor(const std::string &path) {
    int fd = -1;
    if (path == "/dev/stdout") fd = STDOUT_FILENO;
    if (path == "/dev/stderr") fd = STDERR_FILENO;
    for (const char *prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        size_t length = strlen(prefix);
        if (path.compare(0, length, prefix) != 0 || path.size() == length ||
            path.size() > length + 6 ||
            path.find_first_not_of("0123456789", length) != std::string::npos)
            continue;
        fd = atoi(path.c_str() + length);
    }
    return fd >= 0 && fcntl(fd, F_GETFD) != -1 ? fd : -1;
}

// The name of Tarvik's own file that st is (the same device and inode), or
// "": an export over one of them would destroy it.
std::string OwnFile(const struct stat &st) {
    for (const char *name :
         {"c:\\tarvik\\tvdata.dat", "c:\\tarvik\\tvdata.bak",
          "c:\\tarvik\\tvdata.bad", "c:\\tarvik\\z.bat",
          "c:\\tarvik\\tvhelp.hlp", "c:\\tarvik\\tvcalc.tmp"}) {
        std::string leaf;
        int folder = HostPlace(name, &leaf, nullptr);
        if (folder < 0) continue;
        struct stat own_st;
        bool same = fstatat(folder, leaf.c_str(), &own_st, 0) == 0 &&
                    own_st.st_dev == st.st_dev && own_st.st_ino == st.st_ino;
        close(folder);
        if (same) return HostPath(name);
    }
    return "";
}

// Writes text to fd as it stands, for a device, a pipe or a descriptor that
// was handed over, where there is no file to replace.
bool WriteDescriptor(int fd, const std::string &path, const std::string &text,
                     std::string *why) {
    if (!WriteAll(fd, text)) {
        *why = "cannot write " + path + ": " +
               (errno ? strerror(errno) : "it takes no more");
        return false;
    }
    return true;
}

// "name (uid N)" of a user, or "uid N" when the user has no name.
std::string UserName(uid_t uid) {
    struct passwd *pw = getpwuid(uid);
    std::string id = "uid " + std::to_string(uid);
    return pw ? std::string(pw->pw_name) + " (" + id + ")" : id;
}

// Finds where an export to path goes, following symbolic links in its place
// as long as another user cannot have chosen where they lead: a link is
// followed when it is the user's own, or when its folder belongs to the
// user or root and no one else may write to it. Each link is read through
// the very link that was judged, so none can be swapped in between.
// Answers false with why the export is refused.
bool FindExportPlace(const std::string &path, ExportPlace *place,
                     std::string *why) {
    place->path = path;
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "."
                         : slash == 0               ? "/"
                                                    : path.substr(0, slash);
    place->name = slash == std::string::npos ? path : path.substr(slash + 1);
    place->folder = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (place->folder < 0 || place->name.empty()) {
        *why = "cannot write " + path + ": " +
               strerror(place->name.empty() ? EISDIR : errno);
        return false;
    }
    for (int hop = 0; hop < 40; hop++) {
        int link = openat(place->folder, place->name.c_str(),
                          O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat link_st, folder_st;
        if (link < 0 || fstat(link, &link_st) != 0 ||
            !S_ISLNK(link_st.st_mode)) {
            if (link >= 0) close(link);
            return true;
        }
        uid_t me = geteuid();
        bool guarded = fstat(place->folder, &folder_st) == 0 &&
                       (folder_st.st_uid == me || folder_st.st_uid == 0) &&
                       !(folder_st.st_mode & (S_IWGRP | S_IWOTH));
        if (link_st.st_uid != me && !guarded) {
            close(link);
            char mode[8];
            snprintf(mode, sizeof mode, "%04o",
                     unsigned(folder_st.st_mode & 07777));
            *why = "will not export to " + path +
                   ": it is a symbolic link that belongs to another user, " +
                   UserName(link_st.st_uid) +
                   ", in a folder that others may write to (owned by " +
                   UserName(folder_st.st_uid) + ", mode " + mode +
                   "), so whoever made it chooses where the menus and their "
                   "password hashes would go. Name a file in a folder of "
                   "your own instead.";
            return false;
        }
        char target[PATH_MAX];
        ssize_t n = readlinkat(link, "", target, sizeof target - 1);
        close(link);
        if (n <= 0) {
            *why = "cannot write " + path + ": " +
                   strerror(n < 0 ? errno : ENOENT);
            return false;
        }
        target[n] = '\0';
        std::string next = target;
        size_t at = next.rfind('/');
        std::string next_folder = at == std::string::npos ? "."
                                  : at == 0               ? "/"
                                                          : next.substr(0, at);
        int opened = openat(place->folder, next_folder.c_str(),
                            O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (opened < 0) {
            *why = "cannot write " + path + ": " + strerror(errno);
            return false;
        }
        close(place->folder);
        place->folder = opened;
        place->name = at == std::string::npos ? next : next.substr(at + 1);
    }
    *why = "cannot write " + path + ": " + strerror(ELOOP);
    return false;
}

// Writes the exported text to path: into a device or a pipe as they are,
// to a descriptor of this process that path names, and to a regular file
// (or the file a link leads to) whole, by WriteHostFile. Refuses Tarvik's
// own files and folders, and a link that another user may have planted.
bool WriteExport(const std::string &path, const std::string &text,
                 std::string *why) {
    int named = NamedDescriptor(path);
    ExportPlace place;
    if (named < 0 && !FindExportPlace(path, &place, why)) return false;
    struct stat st;
    bool exists = named >= 0
                      ? fstat(named, &st) == 0
                      : fstatat(place.folder, place.name.c_str(), &st, 0) == 0;
    if (exists) {
        std::string own = OwnFile(st);
        if (!own.empty()) {
            *why = "will not export to " + path + ": it is " + own +
                   ", one of Tarvik's own files; name another file";
            return false;
        }
    }
    if (named >= 0) return WriteDescriptor(named, path, text, why);
    if (exists && S_ISDIR(st.st_mode)) {
        *why = "cannot write " + path + ": it is a folder";
        return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        // A named pipe is opened as a shell's redirection opens it: the
        // open waits for its reader.
        int fd = openat(place.folder, place.name.c_str(),
                        O_WRONLY | O_TRUNC | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            *why = "cannot write " + path + ": " + strerror(errno);
            return false;
        }
        bool ok = WriteDescriptor(fd, path, text, why);
        if (close(fd) != 0 && ok) {
            *why = "cannot write " + path + ": " + strerror(errno);
            ok = false;
        }
        return ok;
    }
    return WriteHostFile(place, text, why);
}

// Standard output redirected to a file (tvinstall --export > FILE) makes
// the file as the shell does, readable by all under the usual umask; the
// menus hold password hashes and the commands of protected items, so a
// file that others may read is named with the fix.
void WarnOfAnOpenOutputFile() {
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode) ||
        !(st.st_mode & (S_IRGRP | S_IROTH)))
        return;
    char name[4096];
    ssize_t n = readlink("/proc/self/fd/1", name, sizeof name - 1);
    bool named = n > 0 && name[0] == '/';
    std::string file = named ? std::string(name, size_t(n)) : "";
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
    PrintLines("the menus went to " + (named ? file : std::string("a file")) +
               ", which others may read (mode " + mode +
               "), and they hold password hashes; make it yours alone with: " +
               "chmod 600 " + (named ? ShellQuote(file) : "FILE") +
               "\ntvinstall --export FILE makes a file that only you may "
               "read.");
}

int Export(const std::string &path) {
    std::string text, warnings, why;
    bool ok = ExportMenus(&text, &warnings, &why);
    PrintPlatformErrors();
    PrintLines(warnings);
    if (!ok) {
        PrintError(why);
        return 1;
    }
    if (!path.empty()) {
        bool written = WriteExport(path, text, &why);
        PrintPlatformErrors();
        if (!written) {
            PrintError(why);
            return 1;
        }
    } else if (!WriteAll(STDOUT_FILENO, text)) {
        PrintError(std::string("cannot write the menus to standard output: ") +
                   strerror(errno));
        return 1;
    } else {
        WarnOfAnOpenOutputFile();
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    // Past the file size limit (ulimit -f) a write fails with EFBIG, and a
    // save that meets it leaves every file as it was and says why, rather
    // than the signal ending the program halfway.
    signal(SIGXFSZ, SIG_IGN);
    Request request;
    bool help;
    int status = ParseArguments(argc, argv, &request, &help);
    if (help) {
        fputs(USAGE, stdout);
        return 0;
    }
    if (status != 0) return status;
    if (request.exporting) return Export(request.export_path);
    if (request.editing) return EditMenus();

    std::string report, warnings, why;
    if (request.clear_password) {
        int slot = PasswordSlot(request.password);
        if (slot < 0) {
            fprintf(stderr,
                    "tvinstall: --clear-password takes an item, A0 to J9, "
                    "or edit, not \"%s\"\n",
                    Printable(request.password).c_str());
            return 2;
        }
        bool ok = ClearPassword(slot, &report, &why);
        PrintPlatformErrors();
        if (!ok) {
            PrintError(why);
            return 1;
        }
        fputs(report.c_str(), stdout);
        return 0;
    }
    bool ok = request.importing
                  ? ImportMenus(request.import_path, &report, &warnings, &why)
                  : InstallDefaults(request.reset, &report, &warnings, &why);
    PrintPlatformErrors();
    PrintLines(warnings);
    if (!ok) {
        if (request.importing) {
            PrintLines(why);
            PrintLines("the menus were not changed");
        } else {
            PrintError(why);
        }
        return 1;
    }
    printf("Tarvik's files are in %s\n%s", TarvikFolder().c_str(),
           report.c_str());
    return 0;
}
