// tvinstall: creates c:\tarvik, rewrites the help pages, and writes the
// menus when there are none (--reset replaces them, keeping the old ones as
// tvdata.bak); --export and --import carry the menus as text.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "launcher/launcher.h"

namespace {

const char USAGE[] =
    "Usage: tvinstall [--reset | --export [FILE] | --import FILE]\n"
    "\n"
    "Creates Tarvik's folder, always writes the help pages (tvhelp.hlp) "
    "again,\n"
    "and writes the menus (tvdata.dat) when there are none: those of the "
    "system\n"
    "menus file when it exists, else the built-in ones.\n"
    "--reset        replace the menus in the same way; the old ones are kept "
    "as\n"
    "               tvdata.bak.\n"
    "--export FILE  write the menus as text to FILE (default: standard "
    "output).\n"
    "--import FILE  replace the menus with those of a text file, after "
    "checking\n"
    "               every line of it; the old ones are kept as tvdata.bak.\n"
    "The folder is $TARVIK_DRIVE_C/tarvik "
    "(default ~/.local/share/tarvik/c/tarvik).\n"
    "The system menus file is $TARVIK_SYSTEM_MENUS "
    "(default /etc/tarvik/menus.txt).\n";

// Writes each line of text to the error output after the program's name.
void Complain(const std::string &text) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        fprintf(stderr, "tvinstall: %s\n", text.substr(at, end - at).c_str());
        at = end + 1;
    }
}

bool WriteAll(int fd, const std::string &text) {
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Writes text to the host file path whole or not at all: into a temporary
// file beside it, then renamed over it. An existing file keeps its mode.
bool WriteHostFile(const std::string &path, const std::string &text,
                   std::string *why) {
    std::string temp = path + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        *why = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    struct stat st;
    mode_t mode = 0666;
    if (stat(path.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode &= ~mask;
    }
    bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
    int error = errno;
    ok = close(fd) == 0 && ok;
    if (ok && rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        *why = "cannot write " + path + ": " + strerror(error);
    }
    return ok;
}

int Export(const char *path) {
    std::string text, warnings, why;
    if (!ExportMenus(&text, &warnings, &why)) {
        Complain(why);
        return 1;
    }
    Complain(warnings);
    if (path) {
        if (!WriteHostFile(path, text, &why)) {
            Complain(why);
            return 1;
        }
    } else if (!WriteAll(STDOUT_FILENO, text)) {
        Complain(std::string("cannot write the menus to standard output: ") +
                 strerror(errno));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    bool reset = false, exporting = false;
    const char *import_path = nullptr, *export_path = nullptr;
    int actions = 0;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--reset")) {
            reset = true;
            actions++;
        } else if (!strcmp(argv[i], "--export")) {
            exporting = true;
            actions++;
            if (i + 1 < argc && argv[i + 1][0] != '-') export_path = argv[++i];
        } else if (!strcmp(argv[i], "--import")) {
            actions++;
            if (i + 1 >= argc) {
                fprintf(stderr, "tvinstall: --import needs a FILE\n");
                return 2;
            }
            import_path = argv[++i];
        } else if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
            fputs(USAGE, stdout);
            return 0;
        } else {
            fprintf(stderr, "tvinstall: unknown option %s (try --help)\n",
                    argv[i]);
            return 2;
        }
    }
    if (actions > 1) {
        fprintf(stderr, "tvinstall: give one of --reset, --export and "
                        "--import (try --help)\n");
        return 2;
    }
    if (exporting) return Export(export_path);
    std::string report, warnings, why;
    bool ok = import_path ? ImportMenus(import_path, &report, &why)
                          : InstallDefaults(reset, &report, &warnings, &why);
    Complain(warnings);
    if (!ok) {
        Complain(why);
        if (import_path) Complain("the menus were not changed");
        return 1;
    }
    printf("Tarvik's files are in %s\n%s", TarvikFolder().c_str(),
           report.c_str());
    return 0;
}
