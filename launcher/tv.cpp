// tv, the launcher: installs the menus on first use, then runs the
// menu program in c:\tarvik; after an exit with code 0 it runs the hand-off
// batch file z.bat in one shell and starts the menu again.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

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
// in it ends the shell with status 0. Its fd 4 (SCRIPT_BACK_FD) is the
// other way: the script's way back to the menu writes a byte there, then
// the shell becomes the menu, as a batch file's last line starts the menu
// again, and so no process has to end and start between the two.
struct WaitingShell {
    pid_t pid = -1;
    int script = -1; // write end of the script pipe; -1: no shell
    int back = -1;   // read end of the pipe the way back writes to
};

const char WAITING_SHELL[] = ". /dev/fd/3; exec 3<&-; eval \"$tarvik_script\"";
const char BACK_BYTE = 'm';

// Gives the child end of a pipe the descriptor number it is known by there,
// without close-on-exec.
bool PlaceFd(int fd, int number) {
    if (fd == number) return fcntl(fd, F_SETFD, 0) == 0;
    return dup2(fd, number) == number;
}

// Starts a waiting shell; with delay, it waits 20 ms before it starts, out
// of the way of the menu's own start, which it would slow (a key comes long
// after that).
WaitingShell StartWaitingShell(bool delay) {
    WaitingShell shell;
    int script[2], back[2];
    if (pipe2(script, O_CLOEXEC) != 0) return shell;
    if (pipe2(back, O_CLOEXEC) != 0) {
        close(script[0]);
        close(script[1]);
        return shell;
    }
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        // Out of the way of 3 and 4 first, so neither overwrites the other.
        int in = fcntl(script[0], F_DUPFD_CLOEXEC, 10);
        int out = fcntl(back[1], F_DUPFD_CLOEXEC, 10);
        if (in < 0 || out < 0 || !PlaceFd(in, 3) ||
            !PlaceFd(out, SCRIPT_BACK_FD))
            _exit(127);
        if (delay) {
            struct timespec pause = {0, 20 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
        execl("/bin/sh", "sh", "-c", WAITING_SHELL, "tv", (char *)nullptr);
        _exit(127);
    }
    close(script[0]);
    close(back[1]);
    if (pid < 0) {
        close(script[1]);
        close(back[0]);
        return shell;
    }
    shell.pid = pid;
    shell.script = script[1];
    shell.back = back[0];
    return shell;
}

// Ends a waiting shell that gets no script.
void DropWaitingShell(WaitingShell *shell) {
    if (shell->pid < 0) return;
    close(shell->script);
    close(shell->back);
    while (waitpid(shell->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    *shell = WaitingShell();
}

int StatusOf(int status) {
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// Runs script in the waiting shell (in a new one when that shell is gone: a
// signal meant for the menu's process group ended it), while Ctrl+C and
// Ctrl+\ reach only the commands. When the script takes its way back, the
// shell becomes the menu: *back is set, the next waiting shell is started in
// *shell, and the answer is the menu's exit status (128 + signal when it died
// of one). Otherwise the answer is the status the commands ended with.
int RunScript(WaitingShell *shell, const std::string &script, bool *back) {
    *back = false;
    if (shell->pid > 0 && waitpid(shell->pid, nullptr, WNOHANG) != 0) {
        close(shell->script);
        close(shell->back);
        *shell = WaitingShell();
    }
    if (shell->pid < 0) *shell = StartWaitingShell(false);
    if (shell->pid < 0) {
        fprintf(stderr, "tv: cannot start /bin/sh: %s\n", strerror(errno));
        return 127;
    }
    WaitingShell running = *shell;
    *shell = WaitingShell();
    struct sigaction ignore, old_int, old_quit, old_pipe;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
    sigaction(SIGPIPE, &ignore, &old_pipe);
    std::string text = "tarvik_script=" + ShellQuote(script) + "\n";
    for (size_t at = 0; at < text.size();) {
        ssize_t n = write(running.script, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; // the shell is gone; its status tells
        at += size_t(n);
    }
    close(running.script);
    // The byte of the way back, or the shell's end. A command left running
    // in the background may hold the pipe open, so the shell is looked at
    // now and then as well.
    int status = 0;
    bool ended = false;
    for (;;) {
        struct pollfd p = {running.back, POLLIN, 0};
        int ready = poll(&p, 1, 100);
        if (ready > 0) {
            char byte = 0;
            ssize_t n = read(running.back, &byte, 1);
            if (n < 0 && errno == EINTR) continue;
            *back = n == 1 && byte == BACK_BYTE;
            if (n <= 0 || *back) break;
        }
        pid_t done = waitpid(running.pid, &status, WNOHANG);
        if (done == running.pid) {
            ended = true;
            break;
        }
    }
    close(running.back);
    sigaction(SIGPIPE, &old_pipe, nullptr);
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    // The menu is starting: the shell for its launch can start too.
    if (*back) *shell = StartWaitingShell(true);
    while (!ended && waitpid(running.pid, &status, 0) < 0 && errno == EINTR) {
    }
    return StatusOf(status);
}

// Reads a whole file with plain system calls: it is on the way from Enter to
// the command, where a stream's set-up shows.
bool ReadFile(const std::string &path, std::string *text) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    text->clear();
    char block[4096];
    ssize_t n;
    while ((n = read(fd, block, sizeof block)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text->append(block, size_t(n));
    }
    close(fd);
    return n == 0;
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
    if (chdir(folder.c_str()) != 0) {
        fprintf(stderr, "tv: cannot change to %s: %s\n", folder.c_str(),
                strerror(errno));
        return 1;
    }
    // The script's way back: into Tarvik's folder, a byte to tv, and the
    // shell becomes the menu.
    const std::string menu_command =
        "cd -- " + ShellQuote(folder) + " && printf " + BACK_BYTE + " >&" +
        std::to_string(SCRIPT_BACK_FD) + " && exec " + ShellQuote(tarvik) +
        " " + std::to_string(SCRIPT_BACK_FD) + ">&-";
    WaitingShell shell = StartWaitingShell(true);
    const char *menu[] = {tarvik.c_str(), nullptr};
    int code = Run(menu, false);
    for (;;) {
        if (code != 0) {
            DropWaitingShell(&shell);
            return code < 0 ? 1 : code;
        }
        if (!own_folder()) {
            DropWaitingShell(&shell);
            return 1;
        }
        std::string batch;
        std::string batch_path = HostPath("c:\\tarvik\\z.bat");
        if (!ReadFile(batch_path, &batch)) {
            fprintf(stderr, "tv: cannot read %s\n", batch_path.c_str());
            DropWaitingShell(&shell);
            return 1;
        }
        bool back = false;
        int status = RunScript(
            &shell, BatchToScript(batch, start, pause, menu_command), &back);
        if (!back) {
            fprintf(stderr,
                    "tv: the commands ended (status %d) before the line that "
                    "returns to the menu.\n",
                    status);
            DropWaitingShell(&shell);
            return status;
        }
        code = status;
    }
}
