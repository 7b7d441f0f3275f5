// DOS services of the emulated PC: date and time, files by DOS path (text and
// binary modes, every write whole or not at all), delete, copy, standard
// output, memory and the process exit.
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
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/machine.h"
#include "platform/pc.h"

struct DosFile {
    FILE *stream;
    bool text; // CR LF on disk, LF in memory
    bool writing;
    bool failed;           // a write went wrong: the file is not put in place
    bool sync;             // DosClose waits for the data to reach the disk
    std::string path;      // host path of the file
    std::string temp_path; // where a written file is built
};

namespace {

const char LOCK_FILE_NAME[] = ".tvlock"; // in the locked folder, mode 0600
constexpr int LOCK_POLL_MS = 50;         // between tries of a held lock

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

} // namespace

// Where a write of path really goes. A symbolic link in the file's place is
// followed only when its folder is the user's own and no other user may
// write to it, as ssh trusts its files: in any other folder someone else
// may have planted the link, to have the write land on a file of their
// choosing that the user can write. Answers false for a refused link, with
// why it was refused and the fix in *problem.
bool HostWriteTarget(std::string *path, std::string *problem) {
    struct stat st;
    if (lstat(path->c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    std::string folder = AbsoluteFolder(FolderOf(*path));
    struct stat folder_st;
    if (stat(folder.c_str(), &folder_st) != 0) {
        *problem = folder + ": " + strerror(errno);
        return false;
    }
    std::string who, fix;
    if (FolderIsOwn(folder, folder_st, &who, &fix)) {
        // A link to nothing is replaced by the file itself.
        char real[PATH_MAX];
        if (realpath(path->c_str(), real)) *path = real;
        return true;
    }
    *problem = *path + " is a symbolic link in " + folder + ", a folder that " +
               who +
               ", so it is not written through; links are followed only in a "
               "folder that is yours alone. " +
               fix + ", or remove the link: rm " + ShellWord(*path);
    return false;
}

namespace {

// Why a write of path (its real place, after HostWriteTarget) may not be made:
// "" when nothing stands in its way, else what stands there and the
// command that clears it. The owner's write bit stands for the DOS
// read-only attribute, which holds even for root.
std::string ReplaceProblem(const std::string &host_path) {
    // The checks go by host_path as it is; the folder is named in full
    // (wherever the program was started) only in a message, since finding
    // its real path costs a look at every folder on the way.
    const std::string place = FolderOf(host_path);
    const std::string file_name = host_path.substr(host_path.rfind('/') + 1);
    auto folder_name = [&] { return AbsoluteFolder(place); };
    auto path_name = [&] { return folder_name() + "/" + file_name; };
    struct stat st;
    if (stat(host_path.c_str(), &st) == 0) {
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
        if (!(st.st_mode & S_IWUSR) || access(host_path.c_str(), W_OK) != 0) {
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
    if (stat(place.c_str(), &folder_st) != 0) {
        int error = errno;
        std::string problem = "the folder " + folder_name() +
                              " cannot be used: " + strerror(error);
        errno = error;
        return problem;
    }
    if (!S_ISDIR(folder_st.st_mode)) {
        std::string folder = folder_name();
        errno = ENOTDIR;
        return folder + " is a file where a folder should be; move it out " +
               "of the way: mv " + ShellWord(folder) + " " +
               ShellWord(folder + ".old");
    }
    if (!(folder_st.st_mode & S_IWUSR) ||
        access(place.c_str(), W_OK | X_OK) != 0) {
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

// Whether name is one of DosOpen's temporary names for the file file_name:
// "." + file_name + "." + six letters or digits, as mkostemp makes them.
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

// Writes raw bytes, honouring the injected disk-full fault.
bool WriteRaw(DosFile *file, const char *data, size_t count) {
    FaultPlan &faults = Pc().faults;
    if (faults.fail_writes_after == 0) return false;
    if (faults.fail_writes_after > 0) faults.fail_writes_after--;
    return fwrite(data, 1, count, file->stream) == count;
}

// Reads one byte, turning CR LF into LF in text mode; EOF at the end.
int ReadByte(DosFile *file) {
    int c = getc(file->stream);
    if (c == '\r' && file->text) {
        int next = getc(file->stream);
        if (next == '\n') return '\n';
        if (next != EOF) ungetc(next, file->stream);
    }
    return c;
}

} // namespace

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
    IdleRound();
    LocalTime t;
    LocalNow(&t);
    *hour = t.hour;
    *minute = t.minute;
    *second = t.second;
    *hundredths = t.hundredths;
}

DosFile *DosOpen(const char *dos_path, const char *mode) {
    std::string path = HostPath(dos_path);
    if (path.empty()) return nullptr;
    bool writing = strchr(mode, 'w') != nullptr;
    bool text = strchr(mode, 'b') == nullptr;
    bool sync = strchr(mode, 'n') == nullptr;
    FILE *stream = nullptr;
    std::string temp;
    if (!writing) {
        // Non-blocking, so that a named pipe in a file's place cannot hang
        // the open; only regular files are read.
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return nullptr;
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            return nullptr;
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        stream = fdopen(fd, "rb");
        if (!stream) {
            close(fd);
            return nullptr;
        }
    } else {
        // A file reached through a symbolic link is replaced where it really
        // lives, so the link stays and the file it names gets the data.
        std::string problem;
        if (!HostWriteTarget(&path, &problem)) {
            DosErrorOutput((std::string(program_invocation_short_name) + ": " +
                            problem + "\n")
                               .c_str());
            errno = ELOOP;
            return nullptr;
        }
        if (!ReplaceProblem(path).empty()) return nullptr;
        size_t slash = path.rfind('/');
        std::string folder =
            slash == std::string::npos ? "" : path.substr(0, slash + 1);
        std::string name =
            slash == std::string::npos ? path : path.substr(slash + 1);
        temp = folder + "." + name + ".XXXXXX";
        int fd = mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0) return nullptr;
        // Keep the old file's permissions and group. In a folder whose
        // group is set on new files (setgid), the temporary gets the
        // folder's group; when the old one cannot be given back, no group
        // keeps a right the old file gave only its own group. A new file
        // is its owner's alone: what the program writes holds menus,
        // passwords, commands or figures of the user's.
        struct stat st;
        mode_t perms = 0600;
        if (stat(path.c_str(), &st) == 0) {
            perms = st.st_mode & 07777;
            struct stat temp_st;
            if (fstat(fd, &temp_st) == 0 && temp_st.st_gid != st.st_gid &&
                fchown(fd, uid_t(-1), st.st_gid) != 0)
                perms &= 07700;
        }
        fchmod(fd, perms);
        stream = fdopen(fd, "wb");
        if (!stream) {
            int error = errno;
            close(fd);
            unlink(temp.c_str());
            errno = error;
            return nullptr;
        }
    }
    return new DosFile{stream, text, writing, false, sync, path, temp};
}

int DosReadLine(DosFile *file, char *buffer, int capacity) {
    if (!file || file->writing || capacity < 1) return 0;
    int n = 0;
    int c = EOF;
    while (n < capacity - 1 && (c = ReadByte(file)) != EOF) {
        buffer[n++] = char(c);
        if (c == '\n') break;
    }
    buffer[n] = '\0';
    return n > 0 ? 1 : 0;
}

int DosRead(DosFile *file, void *buffer, int count) {
    if (!file || file->writing || count <= 0) return 0;
    if (!file->text) return int(fread(buffer, 1, size_t(count), file->stream));
    char *out = static_cast<char *>(buffer);
    int n = 0;
    int c;
    while (n < count && (c = ReadByte(file)) != EOF)
        out[n++] = char(c);
    return n;
}

int DosSkipLine(DosFile *file) {
    if (!file || file->writing) return 0;
    char block[65536];
    for (;;) {
        // Before the program has anything to save, a stop need not wait
        // for the end of a line that may run on for gigabytes.
        if (!Pc().stop_handler) CheckStop();
        size_t n = fread(block, 1, sizeof block, file->stream);
        if (n == 0) return 0;
        const char *end = static_cast<const char *>(memchr(block, '\n', n));
        if (!end) continue;
        // Only regular files are read, so the stream can be set back to
        // just after the line end.
        long after = long(n - size_t(end - block) - 1);
        if (after > 0) fseek(file->stream, -after, SEEK_CUR);
        return 1;
    }
}

int DosAtEnd(DosFile *file) {
    if (!file || file->writing) return 1;
    int c = getc(file->stream);
    if (c == EOF) return 1;
    ungetc(c, file->stream);
    return 0;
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

int DosClose(DosFile *file) {
    if (!file) return -1;
    int result = 0;
    if (!file->writing) {
        fclose(file->stream);
    } else {
        bool ok = !file->failed && fflush(file->stream) == 0 &&
                  (!file->sync || fsync(fileno(file->stream)) == 0);
        ok = fclose(file->stream) == 0 && ok;
        if (ok && Pc().faults.fail_rename) ok = false;
        // A rename over an existing file makes ext4 start writing the new
        // file out there and then (its guard for programs that do not sync),
        // a millisecond or more under load. A file that is not synced swaps
        // names with the old one instead, which costs nothing of the kind,
        // and the old file goes afterwards; where there is no old file, or
        // no swap, a plain rename does it.
        bool placed = false;
        if (ok && !file->sync &&
            renameat2(AT_FDCWD, file->temp_path.c_str(), AT_FDCWD,
                      file->path.c_str(), RENAME_EXCHANGE) == 0) {
            Pc().swapped_out.push_back(file->temp_path);
            placed = true;
        }
        if (ok && !placed)
            ok = rename(file->temp_path.c_str(), file->path.c_str()) == 0;
        if (!ok) {
            unlink(file->temp_path.c_str());
            result = -1;
        }
    }
    delete file;
    return result;
}

int DosDelete(const char *dos_path) {
    std::string path = HostPath(dos_path);
    if (path.empty()) return -1;
    return unlink(path.c_str()) == 0 ? 0 : -1;
}

int DosCopyFile(const char *from, const char *to) {
    DosFile *in = DosOpen(from, "rb");
    if (!in) return -1;
    DosFile *out = DosOpen(to, "wbp");
    if (!out) {
        DosClose(in);
        return -1;
    }
    // The copy holds what the original holds: whoever may not read the
    // original may not read the copy either.
    struct stat original, copy;
    if (fstat(fileno(in->stream), &original) == 0 &&
        fstat(fileno(out->stream), &copy) == 0)
        fchmod(fileno(out->stream),
               copy.st_mode & 07777 & ((original.st_mode & 077) | 07700));
    char block[8192];
    int n;
    bool ok = true;
    while (ok && (n = DosRead(in, block, sizeof block)) > 0)
        ok = DosWrite(out, block, n) == n;
    DosClose(in);
    if (!ok) out->failed = true;
    return DosClose(out);
}

int DosLockFolder(const char *dos_path) {
    std::string path = HostPath(dos_path);
    if (path.empty()) return -1;
    // The lock is a file of the folder's own that only its owner may open:
    // a lock on the folder itself could be taken by anyone who may read
    // it, to hold every menu at its start. Never through a link.
    std::string lock_path = path + "/" + LOCK_FILE_NAME;
    int fd = open(lock_path.c_str(),
                  O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return -1;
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
    std::vector<std::pair<std::string, std::string>> files; // folder, name
    for (int i = 0; i < count; i++) {
        std::string path = HostPath(dos_paths[i]);
        std::string problem;
        if (path.empty() || !HostWriteTarget(&path, &problem)) continue;
        files.emplace_back(FolderOf(path), path.substr(path.rfind('/') + 1));
    }
    time_t now = time(nullptr);
    int removed = 0;
    for (size_t f = 0; f < files.size(); f++) {
        const std::string &folder = files[f].first;
        bool seen = false;
        for (size_t g = 0; g < f; g++)
            seen = seen || files[g].first == folder;
        if (seen) continue;
        DIR *dir = opendir(folder.c_str());
        if (!dir) continue;
        while (struct dirent *entry = readdir(dir)) {
            bool ours = false;
            for (const auto &[in, name] : files)
                ours = ours ||
                       (in == folder && TemporaryName(entry->d_name, name));
            if (!ours) continue;
            std::string temp = folder + "/" + entry->d_name;
            struct stat st;
            // A younger one may belong to a write in progress.
            if (lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                st.st_uid == geteuid() &&
                now - st.st_mtime >= min_age_seconds &&
                unlink(temp.c_str()) == 0)
                removed++;
        }
        closedir(dir);
    }
    return removed;
}

int DosWriteProblem(const char *dos_path, char *out, int capacity) {
    if (capacity < 1) return -1;
    out[0] = '\0';
    std::string path = HostPath(dos_path);
    if (path.empty()) return -1;
    std::string problem;
    if (HostWriteTarget(&path, &problem)) problem = ReplaceProblem(path);
    if (problem.empty()) return 0;
    snprintf(out, size_t(capacity), "%s", problem.c_str());
    return -1;
}

int DosCheckOwnPlace(const char *dos_path, char *out, int capacity) {
    if (capacity < 1) return -1;
    out[0] = '\0';
    std::string path = HostPath(dos_path);
    if (path.empty()) return -1;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return 0;
    std::string problem;
    if (S_ISDIR(st.st_mode)) {
        std::string who, fix;
        // Named in full only when there is something to say of it.
        if (FolderIsOwn(path, st, &who, &fix)) return 0;
        std::string folder = AbsoluteFolder(path);
        FolderIsOwn(folder, st, &who, &fix);
        problem = folder + " is a folder that " + who +
                  ", so Tarvik does not use it: whoever may change it could "
                  "change the commands the menu runs as you. " +
                  fix + ".";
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

int DosTrueName(const char *dos_path, char *out, int capacity) {
    std::string path = HostPath(dos_path);
    if (capacity < 1) return -1;
    out[0] = '\0';
    if (path.empty() || int(path.size()) >= capacity) return -1;
    memcpy(out, path.c_str(), path.size() + 1);
    return 0;
}

void DosStandardOutput(const char *text) {
    Pc().standard_output += text;
    OutputText(text);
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
    for (const std::string &old_copy : m.swapped_out)
        unlink(old_copy.c_str());
    exit(code);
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
