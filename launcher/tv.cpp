// tv, the launcher: installs the default menus on first use, then runs the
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

namespace {

const char USAGE[] =
    "Usage: tv [--help | --version]\n"
    "\n"
    "Starts the Tarvik menu. Choose an item with its letter and digit, the\n"
    "arrow keys and Enter, or the mouse; its commands run here and the menu\n"
    "comes back when they finish. F1 help, F2 edit, F3 leave, F4 calculator.\n"
    "On first use tv installs the default menus, as tvinstall does.\n"
    "\n"
    "Files: $TARVIK_DRIVE_C/tarvik (default ~/.local/share/tarvik/c/tarvik):\n"
    "  tvdata.dat  menus, passwords, colours     tvdata.bak  the previous one\n"
    "  tvhelp.hlp  help pages                    z.bat       the last launch\n"
    "\n"
    "Environment:\n"
    "  TARVIK_DRIVE_C  folder that stands for drive C:\n"
    "  TARVIK_DISPLAY  vga, ega, cga, mcga, mono or hercules: the display\n"
    "                  adapter the menu believes it has (default vga)\n"
    "  TARVIK_COLORS   mono, 8, 16 or 256: how colours reach the terminal\n"
    "  TARVIK_MOUSE    off: keyboard only\n"
    "  ESCDELAY        milliseconds a lone Esc waits for more (default 25)\n"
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

// The folder tv was started in, where the commands start: $PWD when it
// names that folder (it keeps the path the user took, links and all), else
// the real path; "" when the folder is gone.
std::string StartFolder() {
    char real[PATH_MAX];
    if (!getcwd(real, sizeof real)) return "";
    const char *logical = getenv("PWD");
    struct stat a, b;
    if (logical && logical[0] == '/' && stat(logical, &a) == 0 &&
        stat(real, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
        return logical;
    return real;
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

// A shell started while the menu runs and waiting for its script, so that a
// launch does not wait for a shell to start: the script goes in as soon as
// the menu has ended. The shell sources one assignment from the pipe on its
// fd 3 and evaluates it once the pipe is closed; a pipe closed with nothing
// in it ends the shell with status 0.
struct WaitingShell {
    pid_t pid = -1;
    int script = -1; // the pipe's write end; -1 when there is no shell
};

const char WAITING_SHELL[] = ". /dev/fd/3; exec 3<&-; eval \"$tarvik_script\"";

WaitingShell StartWaitingShell() {
    WaitingShell shell;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return shell;
    pid_t pid = fork();
    if (pid == 0) {
        // fd 3 without close-on-exec: dup2 clears the flag, except onto
        // itself.
        if (ends[0] == 3)
            fcntl(3, F_SETFD, 0);
        else if (dup2(ends[0], 3) < 0)
            _exit(127);
        // Out of the way of the menu's own start, which it would slow: a
        // key comes long after these 20 ms.
        struct timespec delay = {0, 20 * 1000 * 1000};
        nanosleep(&delay, nullptr);
        execl("/bin/sh", "sh", "-c", WAITING_SHELL, "tv", (char *)nullptr);
        _exit(127);
    }
    close(ends[0]);
    if (pid < 0) {
        close(ends[1]);
        return shell;
    }
    shell.pid = pid;
    shell.script = ends[1];
    return shell;
}

// Ends a waiting shell that gets no script.
void DropWaitingShell(WaitingShell *shell) {
    if (shell->pid < 0) return;
    close(shell->script);
    while (waitpid(shell->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    *shell = WaitingShell();
}

// Runs script in the waiting shell, or in a new one when that shell is gone
// (a signal meant for the menu's process group ended it); answers as Run.
int RunScript(WaitingShell *shell, const std::string &script) {
    bool handed = false;
    if (shell->pid > 0 && waitpid(shell->pid, nullptr, WNOHANG) == 0) {
        struct sigaction ignore, old_int, old_quit, old_pipe;
        memset(&ignore, 0, sizeof ignore);
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGINT, &ignore, &old_int);
        sigaction(SIGQUIT, &ignore, &old_quit);
        sigaction(SIGPIPE, &ignore, &old_pipe);
        std::string text = "tarvik_script=" + ShellQuote(script) + "\n";
        const char *at = text.data();
        size_t left = text.size();
        while (left > 0) {
            ssize_t n = write(shell->script, at, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            at += n;
            left -= size_t(n);
        }
        close(shell->script);
        handed = left == 0;
        int status = 0;
        while (waitpid(shell->pid, &status, 0) < 0 && errno == EINTR) {
        }
        sigaction(SIGPIPE, &old_pipe, nullptr);
        sigaction(SIGINT, &old_int, nullptr);
        sigaction(SIGQUIT, &old_quit, nullptr);
        *shell = WaitingShell();
        if (handed)
            return WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                       : WEXITSTATUS(status);
    } else if (shell->pid > 0) {
        close(shell->script);
        *shell = WaitingShell();
    }
    const char *argv[] = {"/bin/sh", "-c", script.c_str(), "tv", nullptr};
    return Run(argv, true);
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
        if (arg == "--pause") return WaitForEnter(argc > 2 ? argv[2] : nullptr);
        fprintf(stderr, "tv: unknown option %s\n%s", argv[1], USAGE);
        return 2;
    }
    std::string folder = TarvikFolder();
    const std::string start = StartFolder();
    struct stat st;
    if (stat(HostPath("c:\\tarvik\\tvdata.dat").c_str(), &st) != 0) {
        std::string report, why;
        if (!InstallDefaults(false, &report, &why)) {
            fprintf(stderr, "tv: %s\n", why.c_str());
            return 1;
        }
    }
    std::string own = OwnFolder();
    std::string tarvik = own.empty() ? "tarvik" : own + "/tarvik";
    if (access(tarvik.c_str(), X_OK) != 0) tarvik = "tarvik";
    std::string pause = ShellQuote(OwnPath()) + " --pause";
    for (;;) {
        if (chdir(folder.c_str()) != 0) {
            fprintf(stderr, "tv: cannot change to %s: %s\n", folder.c_str(),
                    strerror(errno));
            return 1;
        }
        WaitingShell shell = StartWaitingShell();
        const char *menu[] = {tarvik.c_str(), nullptr};
        int code = Run(menu, false);
        if (code != 0) {
            DropWaitingShell(&shell);
            return code < 0 ? 1 : code;
        }
        std::string batch;
        std::string batch_path = HostPath("c:\\tarvik\\z.bat");
        if (!ReadFile(batch_path, &batch)) {
            fprintf(stderr, "tv: cannot read %s\n", batch_path.c_str());
            DropWaitingShell(&shell);
            return 1;
        }
        int status = RunScript(&shell, BatchToScript(batch, start, pause));
        if (status != SCRIPT_REACHED_TV) {
            fprintf(stderr,
                    "tv: the commands ended (status %d) before the line that "
                    "returns to the menu.\n",
                    status);
            return status < 0 ? 1 : status;
        }
    }
}
