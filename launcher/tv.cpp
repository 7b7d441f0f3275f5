// tv, the launcher: installs the menus on first use, then runs the
// menu program in c:\tarvik; after an exit with code 0 it runs the hand-off
// batch file z.bat in one shell and starts the menu again.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "launcher/launcher.h"
#include "platform/machine.h"
#include "platform/pc.h"

namespace {

const char USAGE[] =
    "Usage: tv [--help | --version]\n"
    "\n"
    "Starts the Tarvik menu. Choose an item with its letter and digit, the\n"
    "arrow keys and Enter, or the mouse; its commands run here and the menu\n"
    "comes back when they finish. F1 help, F2 edit, F3 leave, F4 calculator.\n"
    "On first use tv installs the menus, as tvinstall does: those of the\n"
    "system menus file when it exists, else the built-in ones.\n"
    "\n"
    "Files: $TARVIK_DRIVE_C/tarvik (default ~/.local/share/tarvik/c/tarvik):\n"
    "  tvdata.dat  menus, passwords, colours     tvdata.bak  the previous one\n"
    "  tvhelp.hlp  help pages                    z.bat       the last launch\n"
    "\n"
    "Environment:\n"
    "  TARVIK_DRIVE_C  folder that stands for drive C:\n"
    "  TARVIK_SYSTEM_MENUS\n"
    "                  the file of menus a new user gets when it exists\n"
    "                  (default /etc/tarvik/menus.txt; set but empty: none)\n"
    "  TARVIK_DISPLAY  vga, ega, cga, mcga, mono or hercules: the display\n"
    "                  adapter the menu believes it has (default vga)\n"
    "  TARVIK_COLORS   mono, 8, 16 or 256: how colours reach the terminal\n"
    "  TARVIK_MOUSE    off (keyboard only) or on\n"
    "  ESCDELAY        1 to 4999: milliseconds a lone Esc waits for more\n"
    "                  (default 25)\n"
    "  NO_COLOR        set and not empty: a monochrome display\n"
    "\n"
    "Exit status: the menu's own (1 after F3 or an error), or that of the\n"
    "commands when they end before returning to the menu.\n";

// The folder of this program, where tarvik is installed beside it.
std::string OwnFolder() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    path[n] = '\0';
    char *slash = strrchr(path, '/');
    if (slash) *slash = '\0';
    return path;
}

std::string OwnPath() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "tv";
    path[n] = '\0';
    return path;
}

// Waits for Enter after throwing away keys typed ahead. The keys go before
// the prompt shows, so an Enter pressed once it is on the screen counts.
int Pause() {
    if (isatty(STDIN_FILENO)) tcflush(STDIN_FILENO, TCIFLUSH);
    fputs("Press Enter to return to the menu", stdout);
    fflush(stdout);
    int c;
    while ((c = getchar()) != EOF && c != '\n' && c != '\r') {
    }
    putchar('\n');
    return 0;
}

// Runs argv and answers its exit status (128 + signal when it died of one),
// or -1 when it could not be started.
int Run(const char *const argv[], bool ignore_interrupts) {
    struct sigaction ignore, old_int, old_quit;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    if (ignore_interrupts) {
        sigaction(SIGINT, &ignore, &old_int);
        sigaction(SIGQUIT, &ignore, &old_quit);
    }
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        execvp(argv[0], const_cast<char *const *>(argv));
        fprintf(stderr, "tv: cannot start %s: %s\n", argv[0], strerror(errno));
        _exit(127);
    }
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (ignore_interrupts) {
        sigaction(SIGINT, &old_int, nullptr);
        sigaction(SIGQUIT, &old_quit, nullptr);
    }
    if (pid < 0) return -1;
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

bool ReadFile(const std::string &path, std::string *text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream s;
    s << in.rdbuf();
    *text = s.str();
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 1) {
        std::string arg = argv[1];
        if (arg == "--help" || arg == "-h") {
            fputs(USAGE, stdout);
            return 0;
        }
        if (arg == "--version") {
            puts("tv (Tarvik) 2.8");
            return 0;
        }
        if (arg == "--pause") return Pause();
        fprintf(stderr, "tv: unknown option %s\n%s", argv[1], USAGE);
        return 2;
    }
    std::string folder = TarvikFolder();
    struct stat st;
    if (stat(HostPath("c:\\tarvik\\tvdata.dat").c_str(), &st) != 0) {
        std::string report, warnings, why;
        bool installed = InstallDefaults(false, &report, &warnings, &why);
        for (size_t at = 0, end; at < warnings.size(); at = end + 1) {
            end = warnings.find('\n', at);
            if (end == std::string::npos) end = warnings.size();
            fprintf(stderr, "tv: %s\n", warnings.substr(at, end - at).c_str());
        }
        if (!installed) {
            fprintf(stderr, "tv: %s\n", why.c_str());
            return 1;
        }
    }
    std::string own = OwnFolder();
    // Whoever may change the folder could change z.bat between the menu
    // writing it and the shell running it: the folder is used only while
    // it is the user's alone.
    auto own_folder = [] {
        char problem[1200];
        if (DosCheckOwnPlace("c:\\tarvik", problem, sizeof problem) == 0 &&
            DosCheckOwnPlace("c:\\tarvik\\tvdata.dat", problem,
                             sizeof problem) == 0)
            return true;
        fprintf(stderr, "tv: %s\n", problem);
        return false;
    };
    if (!own_folder()) return 1;
    std::string tarvik = own.empty() ? "tarvik" : own + "/tarvik";
    if (access(tarvik.c_str(), X_OK) != 0) tarvik = "tarvik";
    std::string pause = ShellQuote(OwnPath()) + " --pause";
    for (;;) {
        if (chdir(folder.c_str()) != 0) {
            fprintf(stderr, "tv: cannot change to %s: %s\n", folder.c_str(),
                    strerror(errno));
            return 1;
        }
        const char *menu[] = {tarvik.c_str(), nullptr};
        int code = Run(menu, false);
        if (code != 0) return code < 0 ? 1 : code;
        if (!own_folder()) return 1;
        std::string batch;
        std::string batch_path = HostPath("c:\\tarvik\\z.bat");
        if (!ReadFile(batch_path, &batch)) {
            fprintf(stderr, "tv: cannot read %s\n", batch_path.c_str());
            return 1;
        }
        std::string script = BatchToScript(batch, pause);
        const char *shell[] = {"/bin/sh", "-c", script.c_str(), "tv", nullptr};
        int status = Run(shell, true);
        if (status != SCRIPT_REACHED_TV) {
            fprintf(stderr,
                    "tv: the commands ended (status %d) before the line that "
                    "returns to the menu.\n",
                    status);
            return status < 0 ? 1 : status;
        }
    }
}
