// tv, the launcher. It stands for the DOS batch file that ran the menu and
// then what the menu handed over, each part of it a state of main's loop:
//
//   :menu                           MENU_RUNNING (launcher/menu_turn.cpp)
//   cd \tarvik
//   tarvik
//   if errorlevel 1 goto leave
//   z.bat                           COMMANDS_RUNNING
//                                     (launcher/commands_turn.cpp)
//   :leave                          LEAVING
//
// z.bat's last line, tv, started it all again; here the loop goes back to
// :menu. The commands run from the z.bat text the menu reported on its pipe
// (another menu on the same drive may write the file next), in one shell.
// main installs the menus on first use, changes to c:\tarvik and runs the
// loop; each turn runs its child as a job (launcher/job.h) and talks to it
// over the link (launcher/link.h).
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "launcher/launcher.h"
#include "launcher/tv.h"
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
    "  TARVIK_NESTED   1: a tv started by a command of another tv in the\n"
    "                  same terminal starts a second menu\n"
    "\n"
    "Exit status: 0 after F3; 1 on an error of the menu or of tv; 2 an\n"
    "unknown option; 127 the menu could not be started; 128+n the menu died\n"
    "of signal n, or tv was ended by it; else that of the commands when they\n"
    "end before returning to the menu.\n";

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
// the real path. When the folder is already gone, $PWD still names it (or a
// name no folder has), so that the commands refuse to start anywhere else.
std::string StartFolder() {
    char real[PATH_MAX];
    if (!getcwd(real, sizeof real)) {
        const char *logical = getenv("PWD");
        return logical && logical[0] == '/' ? logical
                                            : "(a folder that is gone)";
    }
    const char *logical = getenv("PWD");
    struct stat a, b;
    if (logical && logical[0] == '/' && stat(logical, &a) == 0 &&
        stat(real, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
        return logical;
    return real;
}

// Answers an option (the argument count and words as main has them): true
// with tv's exit status in *code when there was one.
bool AnswerOption(int argc, char **argv, int *code) {
    if (argc <= 1) return false;
    std::string arg = argv[1];
    *code = 0;
    if (arg == "--help" || arg == "-h") {
        fputs(USAGE, stdout);
    } else if (arg == "--version") {
        puts("tv (Tarvik) " TARVIK_VERSION);
    } else if (arg == "--pause") {
        *code = WaitForEnter(argc > 2 ? argv[2] : nullptr);
    } else if (arg == "-c") {
        // A login shell is asked to run a command this way (ssh host
        // command, scp, rsync, git over ssh): a menu account runs none, or
        // ssh host sh would get round the menu.
        fputs("tv: this account's shell is the Tarvik menu, which runs no "
              "command given to it.\n",
              stderr);
        *code = 1;
    } else {
        fprintf(stderr, "tv: unknown option %s\n%s", argv[1], USAGE);
        *code = 2;
    }
    return true;
}

// The mark a tv leaves in the environment of all it runs: "<pid> <device>",
// its process id and the device number of its terminal.
constexpr char RUNNING_VARIABLE[] = "TARVIK_TV_RUNNING";
// Set to 1, a tv started by a command of another tv's starts a menu all the
// same.
constexpr char NESTED_VARIABLE[] = "TARVIK_NESTED";

// The device number of the terminal on standard input; false when that is
// no terminal.
bool TerminalDevice(dev_t *device) {
    struct stat st;
    if (!isatty(STDIN_FILENO) || fstat(STDIN_FILENO, &st) != 0) return false;
    *device = st.st_rdev;
    return true;
}

// Whether this tv was started by a command of another tv's in the same
// terminal. The mark alone is not enough: a tmux, script or ssh started by
// a command passes it on into a terminal of its own, so the mark's terminal
// must be this one, and its tv still running in this session (a terminal's
// device number is given again once it has closed).
bool InsideAnotherTv() {
    const char *mark = getenv(RUNNING_VARIABLE);
    dev_t here;
    if (!mark || !TerminalDevice(&here)) return false;
    long long pid = 0;
    unsigned long long device = 0;
    if (sscanf(mark, "%lld %llu", &pid, &device) != 2 || pid <= 1 ||
        pid == getpid() || dev_t(device) != here)
        return false;
    const pid_t session = getsid(pid_t(pid));
    return session >= 0 && session == getsid(0);
}

// Leaves the mark for what this tv runs.
void MarkRunning() {
    dev_t here;
    if (!TerminalDevice(&here)) {
        unsetenv(RUNNING_VARIABLE);
        return;
    }
    const std::string mark = std::to_string((long long)getpid()) + " " +
                             std::to_string((unsigned long long)here);
    setenv(RUNNING_VARIABLE, mark.c_str(), 1);
}

// Installs the menus when there are none yet, as tvinstall does; false when
// that failed (said on the error output).
bool InstallOnFirstUse() {
    struct stat st;
    if (stat(HostPath("c:\\tarvik\\tvdata.dat").c_str(), &st) == 0) return true;
    std::string report, warnings, why;
    bool installed = InstallDefaults(false, &report, &warnings, &why);
    for (size_t at = 0, end; at < warnings.size(); at = end + 1) {
        end = warnings.find('\n', at);
        if (end == std::string::npos) end = warnings.size();
        fprintf(stderr, "tv: %s\n", warnings.substr(at, end - at).c_str());
    }
    if (!installed) fprintf(stderr, "tv: %s\n", why.c_str());
    return installed;
}

// Finds what tv runs and changes to c:\tarvik; false when it cannot (said
// on the error output).
bool MakePlan(LaunchPlan *plan) {
    plan->menu_folder = TarvikFolder();
    plan->start_folder = StartFolder();
    std::string own = OwnFolder();
    plan->tarvik = own.empty() ? "tarvik" : own + "/tarvik";
    if (access(plan->tarvik.c_str(), X_OK) != 0) plan->tarvik = "tarvik";
    // Through eval, and command before it, so that a pause that cannot
    // start (no process to be had) does not end the script before its way
    // back to the menu.
    plan->pause_command =
        "command eval " + ShellQuote(ShellQuote(OwnPath()) + " --pause");
    // Into the folder as it was opened and checked, not by its name again.
    int folder = TarvikFolderDescriptor(false, nullptr);
    if (folder < 0 || fchdir(folder) != 0) {
        fprintf(stderr, "tv: cannot change to %s: %s\n",
                plan->menu_folder.c_str(),
                strerror(folder < 0 ? errno : ENOTDIR));
        return false;
    }
    return true;
}

// Ends the children that wait, and answers tv's exit status; asked to end by
// a signal, tv ends by it here, leaving them to end with their pipes.
int Leave(Launcher *tv) {
    if (tv->end_by_signal) EndBySignal(tv->control);
    EndJob(&tv->launched_menu, SIGKILL);
    EndJob(&tv->ending_shell, SIGHUP);
    EndJob(&tv->shell, SIGKILL);
    EndJob(&tv->next_menu, SIGKILL);
    return tv->exit_code;
}

} // namespace

LauncherState LeaveWith(Launcher *tv, int code) {
    tv->exit_code = code;
    return LauncherState::LEAVING;
}

LauncherState LeaveBySignal(Launcher *tv) {
    tv->end_by_signal = true;
    return LauncherState::LEAVING;
}

int main(int argc, char **argv) {
    int code;
    if (AnswerOption(argc, argv, &code)) return code;
    const char *nested = getenv(NESTED_VARIABLE);
    if (!(nested && strcmp(nested, "1") == 0) && InsideAnotherTv()) {
        fputs("tv: Tarvik is already running in this terminal; type exit to "
              "go back to its menu.\n",
              stderr);
        return 1;
    }
    MarkRunning();
    Launcher tv;
    StartJobControl(&tv.control);
    if (!InstallOnFirstUse()) return 1;
    if (!TarvikFolderIsOwn() || !MakePlan(&tv.plan)) return 1;
    LauncherState state = LauncherState::MENU_RUNNING;
    for (;;) {
        switch (state) {
        case LauncherState::MENU_RUNNING:
            state = MenuTurn(&tv);
            break;
        case LauncherState::COMMANDS_RUNNING:
            state = CommandsTurn(&tv);
            break;
        case LauncherState::LEAVING:
            return Leave(&tv);
        }
    }
}
