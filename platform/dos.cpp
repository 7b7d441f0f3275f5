// DOS services of the emulated PC: date and time, files by DOS path (text and
// binary modes, every write whole or not at all), delete, copy, standard
// output, memory and the process exit.
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>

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

// The local time from the front end, or from the host clock without one.
void LocalNow(LocalTime *t) {
    if (Pc().frontend)
        Pc().frontend->Now(t);
    else
        HostLocalTime(t);
}

// A file that exists may be replaced only when its owner may write it: the
// owner's write bit stands for the DOS read-only attribute, which holds even
// for root.
// Each refusal leaves errno saying why.
bool MayReplace(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISREG(st.st_mode)) {
        // Something other than a file holds the name: it is not replaced.
        errno = S_ISDIR(st.st_mode) ? EISDIR : EPERM;
        return false;
    }
    if (!(st.st_mode & S_IWUSR)) {
        errno = EACCES;
        return false;
    }
    return access(path.c_str(), W_OK) == 0;
}

// The folder a path names its file in.
std::string FolderOf(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".")
           : slash == 0               ? std::string("/")
                                      : path.substr(0, slash);
}

bool FolderWritable(const std::string &path) {
    std::string folder = FolderOf(path);
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    if (!(st.st_mode & S_IWUSR)) {
        errno = EACCES;
        return false;
    }
    return access(folder.c_str(), W_OK | X_OK) == 0;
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

// Where a write of path really goes. A symbolic link in the file's place is
// followed only when its folder is the user's own and no other user may
// write to it, as ssh trusts its files: in any other folder someone else
// may have planted the link, to have the write land on a file of their
// choosing that the user can write. Answers false for a refused link, and
// unless quiet says why on the error output.
bool WriteTarget(std::string *path, bool quiet) {
    struct stat st;
    if (lstat(path->c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    std::string folder = FolderOf(*path);
    struct stat folder_st;
    if (stat(folder.c_str(), &folder_st) != 0) return false;
    bool own = folder_st.st_uid == geteuid();
    bool shared = (folder_st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (own && !shared) {
        // A link to nothing is replaced by the file itself.
        char real[PATH_MAX];
        if (realpath(path->c_str(), real)) *path = real;
        return true;
    }
    if (!quiet) {
        std::string message =
            std::string(program_invocation_short_name) + ": " + *path +
            " is a symbolic link in " + folder + ", a folder that " +
            (own ? "other users may write to" : "belongs to another user") +
            ", so it is not written through; links are "
            "followed only in a folder that is yours "
            "alone. ";
        if (own)
            message += "Make the folder yours alone with: chmod go-w " +
                       ShellWord(folder) + "\n";
        else
            message += "Set TARVIK_DRIVE_C to a folder of your own, or have "
                       "the folder's owner remove the link.\n";
        DosErrorOutput(message.c_str());
    }
    return false;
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
    const char *data = getenv("XDG_DATA_HOME");
    if (data && *data) return std::string(data) + "/tarvik/c";
    const char *home = getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/share/tarvik/c";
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
        if (!WriteTarget(&path, false)) return nullptr;
        if (!MayReplace(path) || !FolderWritable(path)) return nullptr;
        size_t slash = path.rfind('/');
        std::string folder =
            slash == std::string::npos ? "" : path.substr(0, slash + 1);
        std::string name =
            slash == std::string::npos ? path : path.substr(slash + 1);
        temp = folder + "." + name + ".XXXXXX";
        int fd = mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0) return nullptr;
        // Keep the old file's permissions; a new file gets the usual ones,
        // or the owner's alone when it is to be private.
        struct stat st;
        mode_t perms = strchr(mode, 'p') ? 0600 : 0666;
        if (stat(path.c_str(), &st) == 0) {
            perms = st.st_mode & 07777;
        } else {
            mode_t mask = umask(0);
            umask(mask);
            perms &= ~mask;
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
            unlink(file->temp_path.c_str());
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
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    while (flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        close(fd);
        return -1;
    }
    return fd;
}

void DosUnlockFolder(int handle) {
    // Closing the folder lets the lock go.
    if (handle >= 0) close(handle);
}

int DosRemoveStaleTemporaries(const char *dos_path) {
    std::string path = HostPath(dos_path);
    if (path.empty() || !WriteTarget(&path, true)) return 0;
    std::string folder = FolderOf(path);
    std::string name = path.substr(path.rfind('/') + 1);
    DIR *dir = opendir(folder.c_str());
    if (!dir) return 0;
    int removed = 0;
    while (struct dirent *entry = readdir(dir)) {
        if (!TemporaryName(entry->d_name, name)) continue;
        std::string temp = folder + "/" + entry->d_name;
        struct stat st;
        if (lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == geteuid() && unlink(temp.c_str()) == 0)
            removed++;
    }
    closedir(dir);
    return removed;
}

bool HostWriteTarget(std::string *path) {
    return WriteTarget(path, false);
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
