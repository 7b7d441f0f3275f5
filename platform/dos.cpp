// DOS services of the emulated PC: date and time, files by DOS path (text and
// binary modes, every write whole or not at all), delete, copy, standard
// output, memory and the process exit.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "platform/machine.h"
#include "platform/pc.h"

struct DosFile {
    FILE *stream;
    bool text; // CR LF on disk, LF in memory
    bool writing;
    bool failed;           // a write went wrong: the file is not put in place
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

bool FolderWritable(const std::string &path) {
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".")
                         : slash == 0               ? std::string("/")
                                                    : path.substr(0, slash);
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
    if (root && *root) return root;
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
        char real[PATH_MAX];
        if (realpath(path.c_str(), real)) path = real;
        if (!MayReplace(path) || !FolderWritable(path)) return nullptr;
        size_t slash = path.rfind('/');
        std::string folder =
            slash == std::string::npos ? "" : path.substr(0, slash + 1);
        std::string name =
            slash == std::string::npos ? path : path.substr(slash + 1);
        temp = folder + "." + name + ".XXXXXX";
        int fd = mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0) return nullptr;
        // Keep the old file's permissions; a new file gets the usual ones.
        struct stat st;
        mode_t perms = 0666;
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
    return new DosFile{stream, text, writing, false, path, temp};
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
    char *out = static_cast<char *>(buffer);
    int n = 0;
    int c;
    while (n < count && (c = ReadByte(file)) != EOF)
        out[n++] = char(c);
    return n;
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
                  fsync(fileno(file->stream)) == 0;
        ok = fclose(file->stream) == 0 && ok;
        if (ok && Pc().faults.fail_rename) ok = false;
        if (ok) ok = rename(file->temp_path.c_str(), file->path.c_str()) == 0;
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
    DosFile *out = DosOpen(to, "wb");
    if (!out) {
        DosClose(in);
        return -1;
    }
    char block[8192];
    int n;
    bool ok = true;
    while (ok && (n = DosRead(in, block, sizeof block)) > 0)
        ok = DosWrite(out, block, n) == n;
    DosClose(in);
    if (!ok) out->failed = true;
    return DosClose(out);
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
