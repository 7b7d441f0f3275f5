// DOS services of the emulated PC: date and time, files by DOS path (text and
// binary modes, every write whole or not at all), copy, locks, errors,
// standard output, memory and the process exit. Tarvik's folder is opened once
// and checked through its descriptor; every file in it is reached relative to
// that descriptor, so a folder swapped or relinked by its name gains nothing.
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "launcher/link.h"
#include "platform/host.h"
#include "platform/machine.h"
#include "platform/pc.h"

struct DosFile {
    int fd = -1;
    bool text = false; // CR LF on disk, LF in memory
    bool writing = false;
    bool failed = false; // a write went wrong: the file is not put in place
    bool sync = true;    // DosClose waits for the data to reach the disk
    int error = 0;       // errno of the first read or write that failed
    int dir = -1;        // writing: the folder it goes in, this file's own
    std::string name;    // writing: its name in dir
    std::string temp;    // writing: the temporary it is built in, in dir
    std::string out;     // writing: bytes not yet handed to the kernel
    char in[8192];       // reading: bytes read ahead
    size_t at = 0;       // reading: the next byte of in
    size_t end = 0;      // reading: the bytes of in that hold data
    bool ended = false;  // reading: the end of the file, or an error
};

namespace {

const char TARVIK_FOLDER[] = "c:\\tarvik";
const char LOCK_FILE_NAME[] = ".tvlock"; // in the locked folder, mode 0600
constexpr int LOCK_POLL_MS = 50;         // between tries of a held lock
constexpr int LINKS_FOLLOWED = 40;       // in a row, as the kernel's limit
constexpr size_t WRITE_AHEAD = 65536;    // bytes kept before a write call

// The local time from the front end, or from the host clock without one.
void LocalNow(LocalTime *t) {
    if (Pc().frontend)
        Pc().frontend->Now(t);
    else
        HostLocalTime(t);
}

// The folder a path names its file in.
std::string FolderOf(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".")
           : slash == 0               ? std::string("/")
                                      : path.substr(0, slash);
}

// The last part of a path.
std::string LeafOf(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A path as a shell word, for the commands that messages suggest.
std::string ShellWord(const std::string &text) {
    bool plain = !text.empty();
    for (char c : text)
        plain = plain && (isalnum((unsigned char)c) || strchr("/._-+,:@", c));
    if (plain) return text;
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A folder by its absolute name, so that a message never says "." and a
// command it suggests works from wherever it is typed.
std::string AbsoluteFolder(const std::string &folder) {
    char real[PATH_MAX];
    if (realpath(folder.c_str(), real)) return real;
    return folder;
}

// The full name an open folder has now, wherever it has been moved, for
// messages; by the name it was opened by when the system cannot say.
std::string NameOfFolder(int dir, const std::string &opened_as) {
    char link[64], real[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
    ssize_t n = readlink(link, real, sizeof real - 1);
    if (n <= 0 || real[0] != '/') return AbsoluteFolder(opened_as);
    return std::string(real, size_t(n));
}

// "name (uid N)" of the owner of a file, or "uid N" when it has no name.
std::string OwnerName(uid_t uid) {
    struct passwd *pw = getpwuid(uid);
    std::string id = "uid " + std::to_string(uid);
    return pw ? std::string(pw->pw_name) + " (" + id + ")" : id;
}

// Whether the folder is the user's alone: it belongs to the user and gives
// group and others no right to write. Otherwise *who says who else may
// change what it holds, as the end of "a folder that ...", and *fix what
// to do: chmod go-w for a folder of the user's own, but a folder of one's
// own instead for another user's folder or a shared sticky one such as
// /tmp, which others rightly use too.
bool FolderIsOwn(const std::string &folder, const struct stat &st,
                 std::string *who, std::string *fix) {
    bool own = st.st_uid == geteuid();
    bool shared = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (own && !shared) return true;
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
    if (!own) {
        *who = "belongs to another user, " + OwnerName(st.st_uid);
    } else {
        std::string writers;
        if (st.st_mode & S_IWGRP) {
            struct group *gr = getgrgid(st.st_gid);
            writers = "its group " + (gr ? std::string(gr->gr_name)
                                         : "gid " + std::to_string(st.st_gid));
        }
        if (st.st_mode & S_IWOTH)
            writers += writers.empty() ? "every user" : " and every user";
        *who = "other users may write to (" + writers + ", mode " + mode + ")";
    }
    if (own && !(st.st_mode & S_ISVTX))
        *fix = "Make it yours alone with: chmod go-w " + ShellWord(folder);
    else
        *fix = "Use a folder of your own: set TARVIK_DRIVE_C to a folder "
               "that is yours alone";
    return false;
}

// The refusal of a folder that is not the user's alone, with the fix.
std::string FolderRefusal(const std::string &folder, const struct stat &st) {
    std::string who, fix;
    FolderIsOwn(folder, st, &who, &fix);
    return folder + " is a folder that " + who +
           ", so Tarvik does not use it: whoever may change it could change "
           "the commands the menu runs as you. " +
           fix + ".";
}

// Whether a symbolic link (link, in a folder with folder) can be changed by
// no one but the user and root: it belongs to one of them, and so does its
// folder, which no one else may write to unless its sticky bit keeps them
// from replacing what is not theirs.
bool LinkIsGuarded(const struct stat &link, const struct stat &folder) {
    uid_t me = geteuid();
    bool sticky = (folder.st_mode & S_ISVTX) != 0;
    return (link.st_uid == me || link.st_uid == 0) &&
           (folder.st_uid == me || folder.st_uid == 0) &&
           (sticky || !(folder.st_mode & (S_IWGRP | S_IWOTH)));
}

// Calls of the host table, retried when a signal cut them short.
ssize_t HostRead(int fd, void *buffer, size_t count) {
    ssize_t n;
    while ((n = Pc().host.read(fd, buffer, count)) < 0 && errno == EINTR) {
    }
    return n;
}

int HostOpenAt(int dir, const char *name, int flags, mode_t mode = 0) {
    int fd;
    while ((fd = Pc().host.openat(dir, name, flags, mode)) < 0 &&
           errno == EINTR) {
    }
    return fd;
}

// An open folder for the *at calls (O_PATH: it needs no right to read).
int OpenFolder(int dir, const char *path) {
    return HostOpenAt(dir, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// ---------------------------------------------------------------------------
// Tarvik's folder
// ---------------------------------------------------------------------------

// Tarvik's folder as this process opened it. Every operation on a file in
// c:\tarvik goes through fd, so the folder whose checks passed is the one
// used, however its name is moved or relinked meanwhile.
struct TarvikFolder {
    std::string path;     // the host path it was opened by
    int fd = -1;          // O_PATH; -1 while it is not open
    bool adopted = false; // the launcher's descriptor has been looked for
};
TarvikFolder tarvik_folder;

void ForgetTarvikFolder() {
    if (tarvik_folder.fd >= 0) close(tarvik_folder.fd);
    tarvik_folder.fd = -1;
}

// Takes the folder the launcher opened and checked (TARVIK_FOLDER_FD), once.
void AdoptLaunchersFolder(const std::string &path) {
    tarvik_folder.adopted = true;
    const char *value = getenv(MENU_FOLDER_VARIABLE);
    if (!value) return;
    char *end;
    long fd = strtol(value, &end, 10);
    unsetenv(MENU_FOLDER_VARIABLE);
    struct stat st;
    if (*end || fd < 0 || fd > INT_MAX || fstat(int(fd), &st) != 0 ||
        !S_ISDIR(st.st_mode))
        return;
    fcntl(int(fd), F_SETFD, FD_CLOEXEC);
    tarvik_folder.path = path;
    tarvik_folder.fd = int(fd);
}

// Why a symbolic link named name (with link), in the folder place (with
// folder), is not followed: another user owns it, or others may change the
// folder it is in.
std::string LinkRefusal(const std::string &name, const std::string &place,
                        const struct stat &link, const struct stat &folder,
                        const char *followed_to) {
    std::string who, fix;
    if (link.st_uid != geteuid() && link.st_uid != 0) {
        who = "belongs to another user, " + OwnerName(link.st_uid);
        fix = "Use a folder of your own: set TARVIK_DRIVE_C to a "
              "folder that is yours alone";
    } else {
        FolderIsOwn(place, folder, &who, &fix);
        who = "is in " + place + ", a folder that " + who;
    }
    return name + " is a symbolic link that " + who +
           ", so Tarvik does not follow it" + followed_to +
           ": whoever may change it could change the commands the menu runs "
           "as you. " +
           fix + ".";
}

// Opens the drive's root folder at path, judging every symbolic link on the
// way (those its name holds and those their texts hold) as the link in the
// place of Tarvik's folder is judged: followed only when no one but the
// user or root can change it. Answers the folder (O_PATH), or -1 with errno
// (and *problem for a refused link).
int OpenDriveRoot(const std::string &path, std::string *problem) {
    std::vector<std::string> rest; // the names still to go, the next last
    auto push = [&rest](const std::string &text) {
        std::vector<std::string> names;
        std::stringstream parts(text);
        for (std::string part; std::getline(parts, part, '/');)
            if (!part.empty() && part != ".") names.push_back(part);
        rest.insert(rest.end(), names.rbegin(), names.rend());
    };
    push(path);
    std::string at = path[0] == '/' ? "" : ".";
    int dir = OpenFolder(AT_FDCWD, path[0] == '/' ? "/" : ".");
    for (int links = 0; dir >= 0 && !rest.empty();) {
        const std::string name = rest.back();
        rest.pop_back();
        struct stat link, folder;
        if (fstatat(dir, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(link.st_mode)) {
            std::string place = NameOfFolder(dir, at.empty() ? "/" : at);
            char target[PATH_MAX];
            ssize_t n = -1;
            if (fstat(dir, &folder) != 0 || !LinkIsGuarded(link, folder)) {
                *problem =
                    LinkRefusal((place == "/" ? "" : place) + "/" + name, place,
                                link, folder, " to the drive's root");
                close(dir);
                errno = EACCES;
                return -1;
            }
            if (++links > 40 || (n = readlinkat(dir, name.c_str(), target,
                                                sizeof target - 1)) <= 0) {
                close(dir);
                errno = n < 0 ? errno : ELOOP;
                return -1;
            }
            target[n] = '\0';
            push(target);
            if (target[0] == '/') {
                close(dir);
                dir = OpenFolder(AT_FDCWD, "/");
                at = "";
            }
            continue;
        }
        int next = HostOpenAt(dir, name.c_str(),
                              O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int error = errno;
        close(dir);
        dir = next;
        errno = error;
        at += "/" + name;
    }
    return dir;
}

// Opens the folder at path, whose parent is the drive's root, without
// following a symbolic link in its place unless only the user or root can
// change that link; answers it, or -1 with errno (and *problem for a
// refused link).
int OpenTarvikFolderAt(const std::string &path, std::string *problem) {
    const std::string drive = FolderOf(path), leaf = LeafOf(path);
    int parent = OpenDriveRoot(drive, problem);
    if (parent < 0) return -1;
    int fd = HostOpenAt(parent, leaf.c_str(),
                        O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int error = errno;
    struct stat link, folder;
    if (fd < 0 && (error == ENOTDIR || error == ELOOP) &&
        fstatat(parent, leaf.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(link.st_mode)) {
        if (fstat(parent, &folder) == 0 && LinkIsGuarded(link, folder)) {
            // No one else can replace it between this look and the open.
            fd = OpenFolder(parent, leaf.c_str());
            error = errno;
        } else {
            std::string place = NameOfFolder(parent, drive);
            *problem = LinkRefusal(place + "/" + leaf, place, link, folder, "");
            error = EACCES;
        }
    }
    close(parent);
    errno = error;
    return fd;
}

// Tarvik's folder, open and checked: it belongs to the user and no one else
// may write to it. Opened once and then used through its descriptor; opened
// again by its name when fresh is set or the drive's root has changed, and
// when the folder was removed (a command may have made it anew). Answers the
// descriptor (the process's own, not to be closed), or -1 with errno:
// ENOENT or ENOTDIR when there is no such folder, EACCES with *problem when
// it is refused.
int FolderDescriptor(bool fresh, std::string *problem) {
    const std::string path = HostPath(TARVIK_FOLDER);
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    TarvikFolder &folder = tarvik_folder;
    if (!folder.adopted) AdoptLaunchersFolder(path);
    if (folder.fd >= 0 && (fresh || folder.path != path)) ForgetTarvikFolder();
    struct stat st;
    if (folder.fd >= 0 && (fstat(folder.fd, &st) != 0 || st.st_nlink == 0 ||
                           !S_ISDIR(st.st_mode)))
        ForgetTarvikFolder();
    if (folder.fd < 0) {
        int fd = OpenTarvikFolderAt(path, problem);
        if (fd < 0) return -1;
        if (fstat(fd, &st) != 0) {
            int error = errno;
            close(fd);
            errno = error;
            return -1;
        }
        folder.fd = fd;
        folder.path = path;
    }
    std::string who, fix;
    if (FolderIsOwn(path, st, &who, &fix)) return folder.fd;
    // Checked at every use: a chmod g+w while the menu runs counts too.
    // Named as the user names it, whatever name it has by now.
    *problem = FolderRefusal(AbsoluteFolder(path), st);
    ForgetTarvikFolder();
    errno = EACCES;
    return -1;
}

// ---------------------------------------------------------------------------
// Places: a file's folder, open, and its name there
// ---------------------------------------------------------------------------

struct Place {
    int dir = -1;           // the folder, open (O_PATH), this place's own
    std::string name;       // the file's name in it
    std::string path;       // the host path, for messages
    bool in_tarvik = false; // reached from Tarvik's folder, links and all
    Place() = default;
    Place(const Place &) = delete;
    Place &operator=(const Place &) = delete;
    Place(Place &&other) noexcept { *this = std::move(other); }
    Place &operator=(Place &&other) noexcept {
        std::swap(dir, other.dir);
        name.swap(other.name);
        path.swap(other.path);
        std::swap(in_tarvik, other.in_tarvik);
        return *this;
    }
    ~Place() {
        if (dir >= 0) close(dir);
    }
};

// Where the host path lives. A path in Tarvik's folder is reached through
// the folder's descriptor; any other through its folder by name. Answers
// false with errno (and *problem when Tarvik's folder is refused).
bool Locate(const std::string &path, Place *place, std::string *problem) {
    place->path = path;
    const std::string folder = HostPath(TARVIK_FOLDER);
    if (!folder.empty() && path.size() > folder.size() + 1 &&
        path.compare(0, folder.size(), folder) == 0 &&
        path[folder.size()] == '/') {
        int fd = FolderDescriptor(false, problem);
        if (fd < 0) return false;
        std::string rest = path.substr(folder.size() + 1);
        size_t slash = rest.rfind('/');
        place->in_tarvik = true;
        place->name = LeafOf(rest);
        place->dir = slash == std::string::npos
                         ? fcntl(fd, F_DUPFD_CLOEXEC, 0)
                         : OpenFolder(fd, rest.substr(0, slash).c_str());
        return place->dir >= 0;
    }
    place->name = LeafOf(path);
    place->dir = OpenFolder(AT_FDCWD, FolderOf(path).c_str());
    return place->dir >= 0;
}

// Moves place to what the symbolic link in its name leads to, for a write
// through it: the link's text taken relative to the folder it is in. A link
// is followed only in a folder that is the user's alone (anywhere else
// another user may have planted it, to have the write land on a file of
// their choosing that the user can write), and only to a file that exists;
// a link to nothing is replaced by the file itself. Answers false for a
// refused link, with why and the fix in *problem.
bool FollowWriteLinks(Place *place, std::string *problem) {
    for (int hop = 0; hop < LINKS_FOLLOWED; hop++) {
        struct stat st;
        if (fstatat(place->dir, place->name.c_str(), &st,
                    AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISLNK(st.st_mode))
            return true;
        struct stat folder_st;
        std::string folder = NameOfFolder(place->dir, FolderOf(place->path));
        std::string who, fix;
        if (fstat(place->dir, &folder_st) != 0 ||
            !FolderIsOwn(folder, folder_st, &who, &fix)) {
            std::string path = folder + "/" + place->name;
            *problem = path + " is a symbolic link in " + folder +
                       ", a folder that " + who +
                       ", so it is not written through; links are followed "
                       "only in a folder that is yours alone. " +
                       fix + ", or remove the link: rm " + ShellWord(path);
            return false;
        }
        // In Tarvik's folder a link is followed only when it is the user's
        // own: one another user planted while the folder was open to them
        // stays refused once it is closed.
        if (place->in_tarvik && st.st_uid != geteuid()) {
            std::string path = folder + "/" + place->name;
            *problem = path +
                       " is a symbolic link that belongs to another "
                       "user, " +
                       OwnerName(st.st_uid) +
                       ", so Tarvik does not follow it: whoever planted it "
                       "chose the file it leads to. Remove the link: rm " +
                       ShellWord(path);
            return false;
        }
        char target[PATH_MAX];
        ssize_t n = readlinkat(place->dir, place->name.c_str(), target,
                               sizeof target - 1);
        if (n <= 0) return true;
        target[n] = '\0';
        // A link to nothing is replaced by the file itself.
        if (fstatat(place->dir, target, &st, 0) != 0) return true;
        Place next;
        next.in_tarvik = place->in_tarvik;
        next.name = LeafOf(target);
        next.path =
            target[0] == '/' ? target : FolderOf(place->path) + "/" + target;
        next.dir = strchr(target, '/')
                       ? OpenFolder(place->dir, FolderOf(target).c_str())
                       : fcntl(place->dir, F_DUPFD_CLOEXEC, 0);
        if (next.dir < 0) return true;
        // From Tarvik's folder a link leads only into a folder no one else
        // may write: anywhere else another user may put a file of hers in
        // the place of the one it names.
        if (next.in_tarvik) {
            std::string there = NameOfFolder(next.dir, FolderOf(next.path));
            if (fstat(next.dir, &folder_st) != 0 ||
                !FolderIsOwn(there, folder_st, &who, &fix)) {
                std::string path = folder + "/" + place->name;
                *problem = path + " is a symbolic link to " + there + "/" +
                           next.name + ", in a folder that " + who +
                           ", so Tarvik does not follow it: whoever may "
                           "change that folder could change the commands "
                           "the menu runs as you. " +
                           fix +
                           ", or put the file itself in place of the "
                           "link: rm " +
                           ShellWord(path);
                return false;
            }
        }
        *place = std::move(next);
    }
    return true;
}

// What stands where a Locate failed, as ReplaceProblem words it.
std::string FolderProblem(const Place &place, int error) {
    std::string folder = AbsoluteFolder(FolderOf(place.path));
    errno = error;
    if (error == ENOTDIR)
        return folder + " is a file where a folder should be; move it out " +
               "of the way: mv " + ShellWord(folder) + " " +
               ShellWord(folder + ".old");
    return "the folder " + folder + " cannot be used: " + strerror(error);
}

// Why a write of place (its real place, after FollowWriteLinks) may not be
// made: "" when nothing stands in its way, else what stands there and the
// command that clears it, with errno set to match. The owner's write bit
// stands for the DOS read-only attribute, which holds even for root.
std::string ReplaceProblem(const Place &place) {
    // The folder is named in full only in a message: finding its name
    // costs a look at every folder on the way.
    auto folder_name = [&] {
        return NameOfFolder(place.dir, FolderOf(place.path));
    };
    auto path_name = [&] { return folder_name() + "/" + place.name; };
    const char *name = place.name.c_str();
    struct stat st;
    if (fstatat(place.dir, name, &st, 0) == 0) {
        if (!S_ISREG(st.st_mode)) {
            const char *what = S_ISDIR(st.st_mode)    ? "a folder"
                               : S_ISFIFO(st.st_mode) ? "a named pipe"
                               : S_ISSOCK(st.st_mode) ? "a socket"
                                                      : "a device";
            std::string path = path_name();
            errno = S_ISDIR(st.st_mode) ? EISDIR : EPERM;
            return path + " is not a regular file (it is " + what +
                   "); move it out of the way: mv " + ShellWord(path) + " " +
                   ShellWord(path + ".old");
        }
        if (!(st.st_mode & S_IWUSR) || faccessat(place.dir, name, W_OK, 0)) {
            std::string path = path_name();
            errno = EACCES;
            if (st.st_uid != geteuid())
                return path + " belongs to another user, " +
                       OwnerName(st.st_uid) + ", and may not be written";
            return path + " is read-only; make it writable with: chmod u+w " +
                   ShellWord(path);
        }
    } else if (errno != ENOENT && errno != ENOTDIR) {
        int error = errno;
        std::string problem = path_name() + ": " + strerror(error);
        errno = error;
        return problem;
    }
    struct stat folder_st;
    if (fstat(place.dir, &folder_st) != 0) {
        int error = errno;
        std::string problem = "the folder " + folder_name() +
                              " cannot be used: " + strerror(error);
        errno = error;
        return problem;
    }
    if (!(folder_st.st_mode & S_IWUSR) ||
        faccessat(place.dir, ".", W_OK | X_OK, 0) != 0) {
        std::string folder = folder_name();
        errno = EACCES;
        if (folder_st.st_uid != geteuid())
            return "the folder " + folder + " belongs to another user, " +
                   OwnerName(folder_st.st_uid) + ", and may not be written";
        return "the folder " + folder +
               " may not be written; make it writable with: chmod u+w " +
               ShellWord(folder);
    }
    return "";
}

// Why the last DosOpen for reading refused a file of Tarvik's folder.
std::string read_refusal;

// Why a file of Tarvik's folder, open with st, is not to be read: it holds
// menus and the commands they run, so it must be the user's and no one
// else may write to it. "" when it may be read.
std::string ReadRefusal(const Place &place, const struct stat &st) {
    std::string who, fix;
    if (st.st_uid == geteuid() && !(st.st_mode & (S_IWGRP | S_IWOTH)))
        return "";
    std::string path =
        NameOfFolder(place.dir, FolderOf(place.path)) + "/" + place.name;
    if (st.st_uid != geteuid())
        return path + " belongs to another user, " + OwnerName(st.st_uid) +
               ", so Tarvik does not use it: its commands would run as you. "
               "Move it out of the way and install your own menus: mv " +
               ShellWord(path) + " " + ShellWord(path + ".theirs") +
               " && tvinstall";
    FolderIsOwn(path, st, &who, &fix);
    return path + " is a file that " + who +
           ", so Tarvik does not use it: whoever may change it could change "
           "the commands the menu runs as you. Make it yours alone with: "
           "chmod go-w " +
           ShellWord(path) + ".";
}

// Says a refusal on the error output, as the program's own line.
void SayRefusal(const std::string &problem) {
    DosErrorOutput(
        (std::string(DosProgramName()) + ": " + problem + "\n").c_str());
}

// Whether name is one of DosOpen's temporary names for the file file_name:
// "." + file_name + "." + six letters or digits.
bool TemporaryName(const std::string &name, const std::string &file_name) {
    constexpr size_t SUFFIX = 6;
    if (name.size() != file_name.size() + 2 + SUFFIX || name[0] != '.' ||
        name.compare(1, file_name.size(), file_name) != 0 ||
        name[file_name.size() + 1] != '.')
        return false;
    for (size_t i = name.size() - SUFFIX; i < name.size(); i++)
        if (!isalnum((unsigned char)name[i])) return false;
    return true;
}

// Creates a temporary file beside place's file, readable and writable by
// its owner only, never through a link; answers it, with its name in *temp.
int CreateTemporary(const Place &place, std::string *temp) {
    static const char LETTERS[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static unsigned counter = 0;
    for (int tries = 0; tries < 100; tries++) {
        unsigned char random[6];
        if (Pc().host.getrandom(random, sizeof random, GRND_NONBLOCK) !=
            ssize_t(sizeof random)) {
            unsigned seed = unsigned(getpid()) * 2654435761u + counter++ +
                            unsigned(time(nullptr));
            for (unsigned char &r : random)
                r = (unsigned char)(seed = seed * 1103515245u + 12345u) >> 3;
        }
        *temp = "." + place.name + ".";
        for (unsigned char r : random)
            *temp += LETTERS[r % (sizeof LETTERS - 1)];
        int fd = HostOpenAt(
            place.dir, temp->c_str(),
            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Hands the bytes held for file to the kernel; false (file->error set) when
// it takes them not all.
bool Flush(DosFile *file) {
    size_t done = 0;
    while (done < file->out.size()) {
        ssize_t n = Pc().host.write(file->fd, file->out.data() + done,
                                    file->out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            file->error = n < 0 ? errno : ENOSPC;
            file->out.clear();
            return false;
        }
        done += size_t(n);
    }
    file->out.clear();
    return true;
}

// Writes raw bytes, honouring the injected disk-full fault.
bool WriteRaw(DosFile *file, const char *data, size_t count) {
    FaultPlan &faults = Pc().faults;
    if (faults.fail_writes_after == 0) return false;
    if (faults.fail_writes_after > 0) faults.fail_writes_after--;
    file->out.append(data, count);
    return file->out.size() < WRITE_AHEAD || Flush(file);
}

// Fills the read-ahead when it is used up; false at the end of the file or
// on an error (file->error then says which).
bool Fill(DosFile *file) {
    if (file->at < file->end) return true;
    if (file->ended) return false;
    ssize_t n = HostRead(file->fd, file->in, sizeof file->in);
    if (n <= 0) {
        if (n < 0) file->error = errno;
        file->ended = true;
        return false;
    }
    file->at = 0;
    file->end = size_t(n);
    return true;
}

// Reads one byte, turning CR LF into LF in text mode; EOF at the end.
int ReadByte(DosFile *file) {
    if (!Fill(file)) return EOF;
    int c = (unsigned char)file->in[file->at++];
    if (c == '\r' && file->text && Fill(file) && file->in[file->at] == '\n') {
        file->at++;
        return '\n';
    }
    return c;
}

// Finishes a file opened for writing: its bytes out and, unless it is an n
// mode's, on the disk; then closes it. False (errno set) when it is not
// whole; its temporary stays for the caller to remove.
bool Finish(DosFile *file) {
    bool ok = !file->failed && Flush(file);
    if (ok && file->sync && Pc().host.fsync(file->fd) != 0) {
        file->error = errno;
        ok = false;
    }
    if (Pc().host.close(file->fd) != 0 && ok) {
        file->error = errno;
        ok = false;
    }
    file->fd = -1;
    if (!ok) errno = file->error ? file->error : EIO;
    return ok;
}

// How a finished file was put in its place, so that it can be undone.
enum class Placed {
    NOT,       // not yet
    EXCHANGED, // it swapped names with the old file, now at its temporary
    NEW,       // there was no old file
    REPLACED,  // renamed over the old one, which cannot be had back
};

// Puts a finished file in its place. The old file swaps names with it
// rather than being renamed over: that costs nothing of the writing-out ext4
// starts for a file renamed over another (a millisecond or more under load),
// and keeps the old one until every file of a save is in place.
Placed PutInPlace(DosFile *file) {
    if (Pc().faults.fail_rename) {
        errno = EIO;
        return Placed::NOT;
    }
    const char *temp = file->temp.c_str(), *name = file->name.c_str();
    if (Pc().host.renameat2(file->dir, temp, file->dir, name,
                            RENAME_EXCHANGE) == 0)
        return Placed::EXCHANGED;
    if (errno == ENOENT && Pc().host.renameat2(file->dir, temp, file->dir, name,
                                               RENAME_NOREPLACE) == 0)
        return Placed::NEW;
    // A file system that swaps no names: a plain rename, with no way back.
    if ((errno == EINVAL || errno == ENOSYS) &&
        Pc().host.renameat2(file->dir, temp, file->dir, name, 0) == 0)
        return Placed::REPLACED;
    return Placed::NOT;
}

// Undoes PutInPlace: the old file back under its name, the new one at the
// temporary name again.
void TakeOutOfPlace(DosFile *file, Placed placed) {
    const char *temp = file->temp.c_str(), *name = file->name.c_str();
    if (placed == Placed::EXCHANGED)
        Pc().host.renameat2(file->dir, temp, file->dir, name, RENAME_EXCHANGE);
    else if (placed == Placed::NEW)
        Pc().host.renameat2(file->dir, name, file->dir, temp, RENAME_NOREPLACE);
}

void FreeFile(DosFile *file) {
    if (file->fd >= 0) Pc().host.close(file->fd);
    if (file->dir >= 0) close(file->dir);
    delete file;
}

// Opens file (a new DosFile set up for writing) at place, where the file
// really lives, as DosOpen does once it has followed the links: refused
// when something stands in the way, else a temporary beside it with the old
// file's mode and group. Answers file, or nullptr (file freed) with errno.
DosFile *OpenToWrite(DosFile *file, Place *place) {
    if (!ReplaceProblem(*place).empty()) {
        int error = errno;
        FreeFile(file);
        errno = error;
        return nullptr;
    }
    file->fd = CreateTemporary(*place, &file->temp);
    if (file->fd < 0) {
        int error = errno;
        FreeFile(file);
        errno = error;
        return nullptr;
    }
    // Keep the old file's permissions and group. In a folder whose group is
    // set on new files (setgid), the temporary gets the folder's group; when
    // the old one cannot be given back, no group keeps a right the old file
    // gave only its own group. A new file is its owner's alone: what the
    // program writes holds menus, passwords, commands or figures of the
    // user's.
    struct stat st;
    mode_t perms = 0600;
    if (fstatat(place->dir, place->name.c_str(), &st, 0) == 0) {
        perms = st.st_mode & 07777;
        struct stat temp_st;
        if (fstat(file->fd, &temp_st) == 0 && temp_st.st_gid != st.st_gid &&
            fchown(file->fd, uid_t(-1), st.st_gid) != 0)
            perms &= 07700;
    }
    fchmod(file->fd, perms);
    file->dir = place->dir;
    place->dir = -1;
    file->name = place->name;
    return file;
}

} // namespace

DosFile *HostOpenToWrite(int folder, const std::string &name,
                         const std::string &path) {
    Place place;
    place.dir = fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (place.dir < 0) return nullptr;
    place.name = name;
    place.path = path;
    auto *file = new DosFile;
    file->writing = true;
    return OpenToWrite(file, &place);
}

int TarvikFolderDescriptor(bool fresh, std::string *problem) {
    std::string said;
    int fd = FolderDescriptor(fresh, &said);
    if (problem) *problem = said;
    return fd;
}

int HostPlace(const char *dos_path, std::string *name, std::string *problem) {
    std::string path = HostPath(dos_path);
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    Place place;
    std::string said;
    if (!Locate(path, &place, &said)) {
        if (problem) *problem = said;
        return -1;
    }
    *name = place.name;
    int dir = place.dir;
    place.dir = -1;
    return dir;
}

void LocalTimeAt(int64_t ms_since_epoch, bool utc, LocalTime *t) {
    time_t seconds = time_t(ms_since_epoch / 1000);
    int ms = int(ms_since_epoch % 1000);
    struct tm tm;
    if (utc)
        gmtime_r(&seconds, &tm);
    else
        localtime_r(&seconds, &tm);
    t->year = uint16_t(tm.tm_year + 1900);
    t->month = uint8_t(tm.tm_mon + 1);
    t->day = uint8_t(tm.tm_mday);
    t->weekday = uint8_t(tm.tm_wday);
    t->hour = uint8_t(tm.tm_hour);
    t->minute = uint8_t(tm.tm_min);
    // A leap second shows as the 59th, as the PC's clock never had a 60th.
    t->second = uint8_t(tm.tm_sec > 59 ? 59 : tm.tm_sec);
    t->hundredths = uint8_t(ms / 10);
    t->ms_to_next_second = 1000 - ms;
    t->epoch_second = int64_t(seconds);
}

void HostLocalTime(LocalTime *t) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    LocalTimeAt(int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000, false, t);
}

std::string DriveRoot(char drive) {
    drive = char(toupper((unsigned char)drive));
    if (drive < 'A' || drive > 'Z') return "";
    std::string name = std::string("TARVIK_DRIVE_") + drive;
    const char *root = getenv(name.c_str());
    if (root && *root) {
        if (root[0] == '/') return root;
        // A relative folder names a place under the folder the program
        // started in. Its absolute form goes back into the environment, so
        // that the programs started later from elsewhere (tv changes into
        // c:\tarvik before it starts the menu) find the same folder.
        char here[PATH_MAX];
        if (!getcwd(here, sizeof here)) return root;
        std::string absolute =
            (std::filesystem::path(here) / root).lexically_normal().string();
        while (absolute.size() > 1 && absolute.back() == '/')
            absolute.pop_back();
        setenv(name.c_str(), absolute.c_str(), 1);
        return absolute;
    }
    if (drive != 'C') return "";
    // A relative XDG_DATA_HOME is to be ignored, and without HOME the
    // password database names the home folder: a relative root would name
    // another place once tv has changed into c:\tarvik.
    const char *data = getenv("XDG_DATA_HOME");
    if (data && data[0] == '/') return std::string(data) + "/tarvik/c";
    const char *home = getenv("HOME");
    std::string base;
    if (home && home[0] == '/') {
        base = home;
    } else {
        const struct passwd *user = getpwuid(getuid());
        base =
            user && user->pw_dir && user->pw_dir[0] == '/' ? user->pw_dir : "/";
    }
    if (base.size() > 1 && base.back() == '/') base.pop_back();
    return (base == "/" ? "" : base) + "/.local/share/tarvik/c";
}

std::string HostPath(const char *dos_path) {
    std::string rest;
    std::string root;
    const char *p = dos_path;
    bool has_drive = isalpha((unsigned char)p[0]) && p[1] == ':';
    if (has_drive) {
        root = DriveRoot(p[0]);
        if (root.empty()) return "";
        p += 2;
    } else if (p[0] == '\\' || p[0] == '/') {
        root = DriveRoot('C');
    }
    for (; *p; p++) {
        char c = *p == '\\' ? '/' : char(tolower((unsigned char)*p));
        rest += c;
    }
    if (root.empty()) return rest;
    if (!rest.empty() && rest[0] != '/') rest = "/" + rest;
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root + rest;
}

void DosGetDate(uint16_t *year, uint8_t *month, uint8_t *day,
                uint8_t *weekday) {
    Pc().clock_read = true;
    IdleRound();
    LocalTime t;
    LocalNow(&t);
    *year = t.year;
    *month = t.month;
    *day = t.day;
    *weekday = t.weekday;
}

void DosGetTime(uint8_t *hour, uint8_t *minute, uint8_t *second,
                uint8_t *hundredths) {
    Pc().clock_read = true;
    IdleRound();
    LocalTime t;
    LocalNow(&t);
    *hour = t.hour;
    *minute = t.minute;
    *second = t.second;
    *hundredths = t.hundredths;
}

int RunningClockWanted() {
    return Pc().still_clock ? 0 : 1;
}

void SetClockWatch(uint16_t seconds) {
    LocalTime now;
    LocalNow(&now);
    Pc().clock_watch_until = seconds > 1 ? now.epoch_second + seconds : 0;
}

DosFile *DosOpen(const char *dos_path, const char *mode) {
    read_refusal.clear();
    std::string path = HostPath(dos_path);
    if (path.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    bool writing = strchr(mode, 'w') != nullptr;
    Place place;
    std::string problem;
    if (!Locate(path, &place, &problem)) {
        int error = errno;
        if (writing && !problem.empty()) SayRefusal(problem);
        errno = error;
        return nullptr;
    }
    auto *file = new DosFile;
    file->writing = writing;
    file->text = strchr(mode, 'b') == nullptr;
    file->sync = strchr(mode, 'n') == nullptr;
    if (!writing) {
        // In Tarvik's folder links are followed as for a write, and the
        // file itself is opened without following one.
        int nofollow = 0;
        if (place.in_tarvik) {
            if (!FollowWriteLinks(&place, &problem)) {
                read_refusal = problem;
                FreeFile(file);
                errno = EACCES;
                return nullptr;
            }
            nofollow = O_NOFOLLOW;
        }
        // Non-blocking, so that a named pipe in a file's place cannot hang
        // the open; only regular files are read.
        file->fd = HostOpenAt(place.dir, place.name.c_str(),
                              O_RDONLY | O_CLOEXEC | O_NONBLOCK | nofollow);
        struct stat st;
        int error = errno == ELOOP && nofollow ? ENOENT : errno; // dangling
        bool regular = false;
        if (file->fd >= 0 && fstat(file->fd, &st) != 0)
            error = errno;
        else if (file->fd >= 0 && !(regular = S_ISREG(st.st_mode)))
            // Said as what it is, not as a stale errno of an earlier call.
            error = S_ISDIR(st.st_mode) ? EISDIR : EPERM;
        else if (regular && place.in_tarvik &&
                 !(read_refusal = ReadRefusal(place, st)).empty())
            regular = false, error = EACCES;
        if (!regular) {
            FreeFile(file);
            errno = error;
            return nullptr;
        }
        fcntl(file->fd, F_SETFL, fcntl(file->fd, F_GETFL) & ~O_NONBLOCK);
        return file;
    }
    // A file reached through a symbolic link is replaced where it really
    // lives, so the link stays and the file it names gets the data.
    if (!FollowWriteLinks(&place, &problem)) {
        SayRefusal(problem);
        FreeFile(file);
        errno = ELOOP;
        return nullptr;
    }
    return OpenToWrite(file, &place);
}

int DosRead(DosFile *file, void *buffer, int count) {
    if (!file || file->writing || count <= 0) return 0;
    char *out = static_cast<char *>(buffer);
    int n = 0;
    if (!file->text) {
        while (n < count && Fill(file)) {
            size_t take = std::min(size_t(count - n), file->end - file->at);
            memcpy(out + n, file->in + file->at, take);
            file->at += take;
            n += int(take);
        }
        return n;
    }
    int c;
    while (n < count && (c = ReadByte(file)) != EOF)
        out[n++] = char(c);
    return n;
}

int DosSkipLine(DosFile *file) {
    if (!file || file->writing) return 0;
    for (;;) {
        // Before the program has anything to save, a stop need not wait
        // for the end of a line that may run on for gigabytes.
        if (!Pc().stop_handler) CheckStop();
        if (!Fill(file)) return 0;
        const char *start = file->in + file->at;
        const char *end = static_cast<const char *>(
            memchr(start, '\n', file->end - file->at));
        if (!end) {
            file->at = file->end;
            continue;
        }
        file->at += size_t(end - start) + 1;
        return 1;
    }
}

int DosAtEnd(DosFile *file) {
    if (!file || file->writing) return 1;
    return Fill(file) ? 0 : 1;
}

int DosFileError(DosFile *file) {
    return file ? file->error : 0;
}

int DosWrite(DosFile *file, const void *data, int count) {
    if (!file || !file->writing || count < 0) return -1;
    if (file->failed) return -1;
    const char *bytes = static_cast<const char *>(data);
    bool ok = true;
    if (!file->text) {
        ok = WriteRaw(file, bytes, size_t(count));
    } else {
        int start = 0;
        for (int i = 0; i < count && ok; i++) {
            if (bytes[i] != '\n') continue;
            ok = WriteRaw(file, bytes + start, size_t(i - start)) &&
                 WriteRaw(file, "\r\n", 2);
            start = i + 1;
        }
        if (ok && start < count)
            ok = WriteRaw(file, bytes + start, size_t(count - start));
    }
    if (!ok) {
        file->failed = true;
        return -1;
    }
    return count;
}

int DosWriteText(DosFile *file, const char *text) {
    int length = int(strlen(text));
    return DosWrite(file, text, length) < 0 ? -1 : length;
}

int DosCloseAll(DosFile *const files[], int count) {
    bool ok = true;
    int error = 0;
    // Every file whole first, then all put in place: nothing changes until
    // each of them can.
    for (int i = 0; i < count; i++) {
        DosFile *file = files[i];
        if (!file || !file->writing) continue;
        if (!Finish(file) && ok) {
            ok = false;
            error = errno;
        }
    }
    std::vector<Placed> placed(size_t(count), Placed::NOT);
    for (int i = 0; ok && i < count; i++) {
        DosFile *file = files[i];
        if (!file || !file->writing) continue;
        placed[size_t(i)] = PutInPlace(file);
        if (placed[size_t(i)] == Placed::NOT) {
            ok = false;
            error = errno;
        }
    }
    for (int i = count - 1; !ok && i >= 0; i--)
        if (files[i] && files[i]->writing)
            TakeOutOfPlace(files[i], placed[size_t(i)]);
    for (int i = 0; i < count; i++) {
        DosFile *file = files[i];
        if (!file) continue;
        if (file->writing && placed[size_t(i)] == Placed::EXCHANGED && ok &&
            !file->sync) {
            // The old copy of a file that lives for one run goes when the
            // program ends, off the launch's way to the commands.
            Pc().swapped_out.push_back({file->dir, file->temp});
            file->dir = -1;
        } else if (file->writing &&
                   (!ok || placed[size_t(i)] == Placed::EXCHANGED)) {
            Pc().host.unlinkat(file->dir, file->temp.c_str(), 0);
        }
        FreeFile(file);
    }
    if (!ok) errno = error ? error : EIO;
    return ok ? 0 : -1;
}

int DosClose(DosFile *file) {
    if (!file) return -1;
    return DosCloseAll(&file, 1);
}

void DosDiscard(DosFile *file) {
    if (!file) return;
    int error = errno;
    if (file->writing) {
        if (file->fd >= 0) Pc().host.close(file->fd);
        file->fd = -1;
        Pc().host.unlinkat(file->dir, file->temp.c_str(), 0);
    }
    FreeFile(file);
    errno = error;
}

DosFile *DosStartCopy(const char *from, const char *to) {
    DosFile *in = DosOpen(from, "rb");
    if (!in) return nullptr;
    struct stat original;
    if (fstat(in->fd, &original) != 0) {
        int error = errno;
        DosClose(in);
        errno = error;
        return nullptr;
    }
    DosFile *out = DosOpen(to, "wb");
    if (!out) {
        int error = errno;
        DosClose(in);
        errno = error;
        return nullptr;
    }
    // The copy holds what the original holds: whoever may not read the
    // original may not read the copy either.
    struct stat copy;
    if (fstat(out->fd, &copy) == 0)
        fchmod(out->fd,
               copy.st_mode & 07777 & ((original.st_mode & 077) | 07700));
    char block[8192];
    int n;
    off_t copied = 0;
    bool ok = true;
    while (ok && (n = DosRead(in, block, sizeof block)) > 0) {
        ok = DosWrite(out, block, n) == n;
        copied += n;
    }
    // Whole means every byte the original had when it was opened, read
    // without an error.
    int error = in->error ? in->error : out->error ? out->error : EIO;
    ok = ok && in->error == 0 && copied == original.st_size;
    DosClose(in);
    if (!ok) {
        DosDiscard(out);
        errno = error;
        return nullptr;
    }
    return out;
}

int DosCopyFile(const char *from, const char *to) {
    DosFile *copy = DosStartCopy(from, to);
    return copy ? DosClose(copy) : -1;
}

int DosLockFolder(const char *dos_path) {
    std::string path = HostPath(dos_path);
    if (path.empty()) return -1;
    std::string problem;
    int folder = -1;
    if (path == HostPath(TARVIK_FOLDER)) {
        int fd = FolderDescriptor(false, &problem);
        if (fd >= 0) folder = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    } else {
        folder = OpenFolder(AT_FDCWD, path.c_str());
    }
    if (folder < 0) return -1;
    // The lock is a file of the folder's own that only its owner may open:
    // a lock on the folder itself could be taken by anyone who may read
    // it, to hold every menu at its start. Never through a link.
    int fd = HostOpenAt(folder, LOCK_FILE_NAME,
                        O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                        0600);
    int error = errno;
    close(folder);
    if (fd < 0) {
        errno = error;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    if (st.st_mode & 077) fchmod(fd, 0600);
    // Another program holds the lock only for the moment of a save; one
    // that holds it longer is waited for a bounded time, never forever.
    for (int waited = 0;; waited += LOCK_POLL_MS) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK || waited >= Pc().faults.lock_wait_ms) break;
        struct timespec pause = {0, LOCK_POLL_MS * 1000000L};
        nanosleep(&pause, nullptr);
    }
    close(fd);
    errno = EWOULDBLOCK;
    return -1;
}

void DosUnlockFolder(int handle) {
    // Closing the lock file lets the lock go.
    if (handle >= 0) close(handle);
}

int DosRemoveStaleTemporaries(const char *const dos_paths[], int count,
                              int min_age_seconds) {
    // The files by the folder they are in, so that each folder is read once.
    struct Folder {
        Place place;  // the folder, and the first file's name
        dev_t device; // the folder's identity
        ino_t inode;
        std::vector<std::string> names; // its files'
    };
    std::vector<Folder> folders;
    for (int i = 0; i < count; i++) {
        std::string path = HostPath(dos_paths[i]);
        Place place;
        std::string problem;
        struct stat st;
        if (path.empty() || !Locate(path, &place, &problem) ||
            !FollowWriteLinks(&place, &problem) || fstat(place.dir, &st) != 0)
            continue;
        // Temporaries are made beside the file a link leads to.
        std::string name = place.name;
        Folder *in = nullptr;
        for (Folder &f : folders)
            if (f.device == st.st_dev && f.inode == st.st_ino) in = &f;
        if (!in) {
            folders.emplace_back();
            in = &folders.back();
            in->device = st.st_dev;
            in->inode = st.st_ino;
            in->place = std::move(place);
        }
        in->names.push_back(name);
    }
    time_t now = time(nullptr);
    int removed = 0;
    for (Folder &folder : folders) {
        int dir = folder.place.dir;
        int listing = HostOpenAt(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR *entries = listing >= 0 ? fdopendir(listing) : nullptr;
        if (!entries) {
            if (listing >= 0) close(listing);
            continue;
        }
        while (struct dirent *entry = readdir(entries)) {
            bool ours = false;
            for (const std::string &name : folder.names)
                ours = ours || TemporaryName(entry->d_name, name);
            if (!ours) continue;
            struct stat st;
            // A younger one may belong to a write in progress.
            if (fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                now - st.st_mtime >= min_age_seconds &&
                Pc().host.unlinkat(dir, entry->d_name, 0) == 0)
                removed++;
        }
        closedir(entries);
    }
    return removed;
}

int DosWriteProblem(const char *dos_path, char *out, int capacity) {
    if (capacity < 1) return -1;
    out[0] = '\0';
    std::string path = HostPath(dos_path);
    if (path.empty()) return -1;
    Place place;
    std::string problem;
    if (!Locate(path, &place, &problem)) {
        if (problem.empty()) problem = FolderProblem(place, errno);
    } else if (FollowWriteLinks(&place, &problem)) {
        problem = ReplaceProblem(place);
    }
    if (problem.empty()) return 0;
    snprintf(out, size_t(capacity), "%s", problem.c_str());
    return -1;
}

int DosCheckOwnPlace(const char *dos_path, char *out, int capacity) {
    if (capacity < 1) return -1;
    out[0] = '\0';
    std::string path = HostPath(dos_path);
    if (path.empty()) return -1;
    std::string problem;
    struct stat st;
    if (path == HostPath(TARVIK_FOLDER)) {
        // The folder is judged as it was opened, through its descriptor.
        if (FolderDescriptor(false, &problem) >= 0) return 0;
        if (problem.empty()) {
            // Nothing there, or something other than a folder in its place:
            // said when it is used, unless another user's file stands there.
            if (errno != ENOTDIR || stat(path.c_str(), &st) != 0 ||
                st.st_uid == geteuid())
                return 0;
            problem = path + " belongs to another user, " +
                      OwnerName(st.st_uid) +
                      ", so Tarvik does not use it: its commands would run "
                      "as you. Move it out of the way and install your own "
                      "menus: mv " +
                      ShellWord(path) + " " + ShellWord(path + ".theirs") +
                      " && tvinstall";
        }
        snprintf(out, size_t(capacity), "%s", problem.c_str());
        return -1;
    }
    Place place;
    if (!Locate(path, &place, &problem)) {
        if (problem.empty()) return 0;
        snprintf(out, size_t(capacity), "%s", problem.c_str());
        return -1;
    }
    // A file of Tarvik's folder is judged as DosOpen judges it: its links
    // first, then the file they lead to.
    if (place.in_tarvik && !FollowWriteLinks(&place, &problem)) {
        snprintf(out, size_t(capacity), "%s", problem.c_str());
        return -1;
    }
    if (fstatat(place.dir, place.name.c_str(), &st, 0) != 0) return 0;
    if (place.in_tarvik && S_ISREG(st.st_mode)) {
        problem = ReadRefusal(place, st);
        if (problem.empty()) return 0;
    } else if (S_ISDIR(st.st_mode)) {
        std::string who, fix;
        // Named in full only when there is something to say of it.
        if (FolderIsOwn(path, st, &who, &fix)) return 0;
        problem = FolderRefusal(
            NameOfFolder(place.dir, FolderOf(path)) + "/" + place.name, st);
    } else if (st.st_uid != geteuid()) {
        problem = path + " belongs to another user, " + OwnerName(st.st_uid) +
                  ", so Tarvik does not use it: its commands would run as "
                  "you. Move it out of the way and install your own menus: "
                  "mv " +
                  ShellWord(path) + " " + ShellWord(path + ".theirs") +
                  " && tvinstall";
    } else {
        return 0;
    }
    snprintf(out, size_t(capacity), "%s", problem.c_str());
    return -1;
}

const char *DosReadRefusal() {
    return read_refusal.c_str();
}

int DosTrueName(const char *dos_path, char *out, int capacity) {
    std::string path = HostPath(dos_path);
    if (capacity < 1) return -1;
    out[0] = '\0';
    if (path.empty() || int(path.size()) >= capacity) return -1;
    memcpy(out, path.c_str(), path.size() + 1);
    return 0;
}

namespace {

// What to do about a failed read or write of error, in words that follow
// its cause ("make room on the disk"), or "" when there is nothing general
// to say.
const char *ErrorAdvice(int error) {
    switch (error) {
    case ENOSPC:
        return "make room on the disk";
    case EDQUOT:
        return "make room within your disk quota";
    case EFBIG:
        return "the file size limit is too small for it: raise it with "
               "ulimit -f unlimited";
    case EMFILE:
    case ENFILE:
        return "too many files were open: raise the limit with ulimit -n 1024";
    case EIO:
        return "the disk reported an error: check it (dmesg shows the "
               "kernel's messages) and keep a copy of the folder";
    case EROFS:
        return "the file system is mounted read-only";
    case ENOMEM:
        return "memory ran out: close other programs";
    default:
        return "";
    }
}

} // namespace

int DosLastError() {
    return errno ? errno : EIO;
}

int DosErrorClass(int error) {
    switch (error) {
    case ENOENT:
        return DOS_ERROR_NOT_FOUND;
    case EISDIR:
        return DOS_ERROR_FOLDER;
    case EPERM:
        return DOS_ERROR_NOT_A_FILE;
    case EACCES:
        return DOS_ERROR_ACCESS;
    case EWOULDBLOCK:
        return DOS_ERROR_LOCKED;
    default:
        return DOS_ERROR_OTHER;
    }
}

const char *DosErrorCause(int error) {
    return strerror(error ? error : EIO);
}

const char *DosErrorText(int error) {
    static char text[256];
    if (!error) error = EIO;
    const char *advice = ErrorAdvice(error);
    snprintf(text, sizeof text, "%s%s%s", strerror(error), *advice ? "; " : "",
             advice);
    return text;
}

void DosStandardOutput(const char *text) {
    Pc().standard_output += text;
    OutputText(text);
}

const char *DosProgramName() {
    return program_invocation_short_name;
}

void DosErrorOutput(const char *text) {
    // A line already said (a refused link, then the failure it caused) is
    // not said twice.
    const std::string &held = Pc().error_output;
    size_t at = held.find(text);
    if (*text && (at == 0 || (at != std::string::npos && held[at - 1] == '\n')))
        return;
    Pc().error_output += text;
}

void WriteHeldErrorOutput() {
    std::string &held = Pc().error_output;
    if (!held.empty()) fputs(held.c_str(), stderr);
    held.clear();
}

void DosExit(int code) {
    Machine &m = Pc();
    if (m.frontend) {
        m.frontend->Shutdown(code);
    } else if (!m.standard_output.empty()) {
        fputs(m.standard_output.c_str(), stdout);
    }
    fflush(stdout);
    // The terminal is the user's again: what went wrong can be read now.
    if (!m.error_output.empty()) fputs(m.error_output.c_str(), stderr);
    if (!m.launcher_report.empty()) {
        fflush(stderr);
        ReportToLauncher(m.launcher_report);
        if (m.launcher_waits) AwaitLauncherRelease();
    }
    for (const OldCopy &old_copy : m.swapped_out)
        Pc().host.unlinkat(old_copy.folder, old_copy.name.c_str(), 0);
    exit(code);
}

int DosRandomBytes(void *buffer, int count) {
    if (count < 0) return -1;
    ssize_t n;
    while ((n = Pc().host.getrandom(buffer, size_t(count), 0)) < 0 &&
           errno == EINTR) {
    }
    return n == ssize_t(count) ? 0 : -1;
}

void *DosAllocate(size_t bytes) {
    FaultPlan &faults = Pc().faults;
    if (faults.fail_allocations_after == 0) return nullptr;
    if (faults.fail_allocations_after > 0) faults.fail_allocations_after--;
    return malloc(bytes ? bytes : 1);
}

void DosFree(void *block) {
    free(block);
}

int HostOpenAtCall(int folder, const char *path, int flags, mode_t mode) {
    return openat(folder, path, flags, mode);
}
