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
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "launcher/launcher.h"
#include "platform/host.h"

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

// Messages quote names and lines of files: Printable keeps their bytes from
// acting on the terminal.
void PrintError(const std::string &why) {
    std::string shown;
    for (const std::string &line : SplitLines(why))
        shown += Printable(line) + "\n";
    fprintf(stderr, "tvinstall: %s", shown.empty() ? "\n" : shown.c_str());
}

// Writes lines to the error output, each that is not a command to type
// after the program's name.
void PrintLines(const std::string &text) {
    for (const std::string &given : SplitLines(text)) {
        std::string line = Printable(given);
        fprintf(stderr, "%s%s\n", line.compare(0, 1, " ") ? "tvinstall: " : "",
                line.c_str());
    }
}

// The place an export is written to: its folder, open, and its name there.
struct ExportPlace {
    int folder = -1;          // O_PATH
    std::string name;         // in folder
    std::string path;         // as the user would name it, for messages
    bool shared = false;      // another user could have chosen folder or name
    struct stat folder_st {}; // the folder's, for messages
    ExportPlace() = default;
    ExportPlace(const ExportPlace &) = delete;
    ExportPlace &operator=(const ExportPlace &) = delete;
    ~ExportPlace() {
        if (folder >= 0) close(folder);
    }
};

// Writes text to name in folder whole or not at all, as the menu writes
// its own files: into a temporary file beside it, put in its place once the
// text is on the disk. An existing file keeps its mode and group; a new one
// is its owner's alone, as the menus hold password hashes.
bool WriteHostFile(const ExportPlace &place, const std::string &text,
                   std::string *why) {
    DosFile *file = HostOpenToWrite(place.folder, place.name, place.path);
    bool ok = file && DosWrite(file, text.data(), int(text.size())) >= 0;
    int error = file && DosFileError(file) ? DosFileError(file) : errno;
    if (ok && DosClose(file) != 0) {
        ok = false;
        error = errno;
    } else if (!ok) {
        DosDiscard(file);
    }
    if (!ok) *why = "cannot write " + place.path + ": " + strerror(error);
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
    // The menu runs in its folder, so its tape is kept there.
    const std::string tape = std::string(DATA_FOLDER) + "\\" + TAPE_FILE;
    for (const char *name : {DATA_FILE, BACKUP_FILE, DAMAGED_FILE, BATCH_FILE,
                             HELP_FILE, tape.c_str()}) {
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

// "owned by NAME, mode NNNN" of a folder, for a message.
std::string FolderFacts(const struct stat &st) {
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
    return "owned by " + UserName(st.st_uid) + ", mode " + mode;
}

// Whether someone but root or this user may add, remove or rename entries
// in a folder with these facts.
bool OthersMayWriteFolder(const struct stat &st) {
    uid_t me = geteuid();
    return (st.st_uid != me && st.st_uid != 0) ||
           (st.st_mode & (S_IWGRP | S_IWOTH));
}

// Whether an entry owned by owner, in a folder others may write, stays
// where it is: only in a folder of root's or the user's with the sticky
// bit, and only when the entry is root's or the user's.
bool EntryStays(const struct stat &folder, uid_t owner) {
    uid_t me = geteuid();
    return (folder.st_mode & S_ISVTX) &&
           (folder.st_uid == me || folder.st_uid == 0) &&
           (owner == me || owner == 0);
}

// Finds where an export to path goes, one part of the path at a time, each
// opened without following a link in its place; a link is followed only
// after it is judged, through the very link that was judged: in a folder
// others may write, a link of another user is refused, and so is every
// link when the folder has no sticky bit (another user could rename one of
// the user's own links into place). place->shared tells whether another
// user could have chosen the last folder or the file in it: it, or a
// folder on the way, may be written by others. Answers false with why the
// export is refused.
bool FindExportPlace(const std::string &path, ExportPlace *place,
                     std::string *why) {
    place->path = path;
    place->shared = false;
    std::vector<std::string> rest; // the parts still to follow, last first
    auto push = [&](const std::string &text) {
        std::vector<std::string> parts;
        std::stringstream in(text);
        for (std::string part; std::getline(in, part, '/');)
            if (!part.empty() && part != ".") parts.push_back(part);
        rest.insert(rest.end(), parts.rbegin(), parts.rend());
    };
    auto fail = [&](int error) {
        *why = "cannot write " + path + ": " + strerror(error);
        return false;
    };
    if (path.empty() || path.back() == '/') return fail(EISDIR);
    char here[PATH_MAX];
    std::string start = path[0] == '/'              ? "/"
                        : getcwd(here, sizeof here) ? here
                                                    : ".";
    // The path's own parts are followed after those of the folder it is
    // named from.
    push(path);
    if (start != "/" && start != ".") push(start.substr(1));
    if (start != ".") start = "/";
    int folder = open(start.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return fail(errno);
    struct stat folder_st;
    if (fstat(folder, &folder_st) != 0) {
        int error = errno;
        close(folder);
        return fail(error);
    }
    bool shared = OthersMayWriteFolder(folder_st) && start == ".";
    std::string name;
    for (int links = 0; !rest.empty();) {
        std::string part = rest.back();
        rest.pop_back();
        bool last = rest.empty();
        name = part;
        int entry =
            openat(folder, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (entry >= 0 && fstat(entry, &st) != 0) {
            close(entry);
            entry = -1;
        }
        if (entry < 0) {
            int error = errno;
            if (last && error == ENOENT) break; // a new file, made here
            close(folder);
            return fail(error);
        }
        bool open_folder = OthersMayWriteFolder(folder_st);
        bool stays = !open_folder || EntryStays(folder_st, st.st_uid);
        if (S_ISLNK(st.st_mode)) {
            if (!stays) {
                close(entry);
                close(folder);
                bool theirs = st.st_uid != geteuid() && st.st_uid != 0;
                *why = "will not export to " + path + ": " +
                       (theirs ? (last ? std::string("it")
                                       : "a part on the way, " + part + ",") +
                                     " is a symbolic link that belongs to "
                                     "another user, " +
                                     UserName(st.st_uid) +
                                     ", in a folder that others may write "
                                     "to (" +
                                     FolderFacts(folder_st) + ")"
                               : "a symbolic link on the way (" + part +
                                     ") is in a folder that others may write "
                                     "to and that has no sticky bit (" +
                                     FolderFacts(folder_st) +
                                     "), where another user could have "
                                     "renamed it into place") +
                       ", so whoever made it chooses where the menus and "
                       "their password hashes would go. Name a file in a "
                       "folder of your own instead.";
                return false;
            }
            char target[PATH_MAX];
            ssize_t n = readlinkat(entry, "", target, sizeof target - 1);
            close(entry);
            if (n <= 0 || ++links > 40) {
                close(folder);
                return fail(n < 0 ? errno : n == 0 ? ENOENT : ELOOP);
            }
            target[n] = '\0';
            if (target[0] == '/') {
                int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (root < 0 || fstat(root, &folder_st) != 0) {
                    int error = errno;
                    if (root >= 0) close(root);
                    close(folder);
                    return fail(error);
                }
                close(folder);
                folder = root;
            }
            push(target);
            continue;
        }
        if (last) {
            close(entry);
            // The file is judged again when it is opened, by its descriptor.
            break;
        }
        if (!S_ISDIR(st.st_mode)) {
            close(entry);
            close(folder);
            return fail(ENOTDIR);
        }
        // A folder that another user could have put in place chooses
        // everything below it.
        if (!stays) shared = true;
        close(folder);
        folder = entry;
        folder_st = st;
    }
    place->shared = shared || OthersMayWriteFolder(folder_st);
    place->folder_st = folder_st;
    place->folder = folder;
    place->name = name; // after the links it named were followed
    return true;
}

// Writes the export into a folder that another user could have chosen, or
// where she may put files of her own: only into a new file made here (the
// user's alone), or into a regular file that is the user's own and that no
// one else may write, as the descriptor that is written shows. Nothing that
// she may have put there (her file, her named pipe, a device) is opened
// for writing beyond what that check needs.
bool WriteSharedFile(const ExportPlace &place, const std::string &text,
                     std::string *why) {
    const std::string &path = place.path;
    const std::string where = " in a folder that others may write to (" +
                              FolderFacts(place.folder_st) + ")";
    const std::string fix = " Name a file in a folder of your own instead.";
    bool made = true;
    int fd = openat(
        place.folder, place.name.c_str(),
        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        made = false;
        fd = openat(place.folder, place.name.c_str(),
                    O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }
    if (fd < 0) {
        int error = errno;
        struct stat st;
        bool there = fstatat(place.folder, place.name.c_str(), &st,
                             AT_SYMLINK_NOFOLLOW) == 0;
        if (there && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
            *why = "will not export to " + path + ": it is " +
                   (S_ISLNK(st.st_mode)    ? "a symbolic link"
                    : S_ISFIFO(st.st_mode) ? "a named pipe"
                                           : "a device or socket") +
                   " of " + UserName(st.st_uid) + where +
                   ", so the menus and their password hashes could go where "
                   "another user chose." +
                   fix;
            return false;
        }
        *why = "cannot write " + path + ": " + strerror(error);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int error = errno;
        close(fd);
        *why = "cannot write " + path + ": " + strerror(error);
        return false;
    }
    std::string refusal;
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
    if (S_ISDIR(st.st_mode))
        refusal = "cannot write " + path + ": it is a folder";
    else if (!S_ISREG(st.st_mode))
        refusal = "will not export to " + path + ": it is " +
                  (S_ISFIFO(st.st_mode) ? "a named pipe" : "a device") +
                  " of " + UserName(st.st_uid) + where +
                  ", so the menus and their password hashes could go where "
                  "another user chose." +
                  fix;
    else if (st.st_uid != geteuid())
        refusal = "will not export to " + path +
                  ": it belongs to another user, " + UserName(st.st_uid) + "," +
                  where +
                  ", who could read the menus and their password "
                  "hashes." +
                  fix;
    else if (st.st_mode & (S_IWGRP | S_IWOTH))
        refusal = "will not export to " + path +
                  ": others may write to it (mode " + mode + ")" + where +
                  ", so they could read the menus and their password hashes "
                  "or change them." +
                  fix;
    if (!refusal.empty()) {
        close(fd);
        *why = refusal;
        return false;
    }
    bool ok =
        (made || ftruncate(fd, 0) == 0) && WriteAll(fd, text) && fsync(fd) == 0;
    int error = errno;
    ok = close(fd) == 0 && ok;
    if (!ok) {
        if (made) unlinkat(place.folder, place.name.c_str(), 0);
        *why = "cannot write " + path + ": " + strerror(error ? error : EIO);
    }
    return ok;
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
    if (place.shared) return WriteSharedFile(place, text, why);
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
    WriteHeldErrorOutput();
    PrintLines(warnings);
    if (!ok) {
        PrintError(why);
        return 1;
    }
    if (!path.empty()) {
        bool written = WriteExport(path, text, &why);
        WriteHeldErrorOutput();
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
        WriteHeldErrorOutput();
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
    WriteHeldErrorOutput();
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
