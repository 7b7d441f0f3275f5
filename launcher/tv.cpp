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
#include "platform/terminal/terminal_frontend.h"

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

// ---------------------------------------------------------------------------
// Process control. Each child (the menu, or the shell running the commands)
// runs as a job of its own in the terminal's foreground, as a job-control
// shell runs one: Ctrl+C and Ctrl+Z reach it and what it started, not tv;
// SIGTERM and SIGHUP sent to tv are passed on to all of it; and tv hears of
// every stop, so that a stopped child is never waited on for ever.
// ---------------------------------------------------------------------------

// Read by the signal handlers.
volatile sig_atomic_t running_child = 0; // the child's pid, or 0
volatile sig_atomic_t running_group = 0; // its process group, or 0
volatile sig_atomic_t ending_signal = 0; // SIGTERM or SIGHUP received, or 0
volatile sig_atomic_t continued = 0;     // set by SIGCONT

struct ProcessControl {
    bool tty = false;         // standard input is a terminal
    bool job_control = false; // children get a group and the terminal
    sigset_t start_mask;      // the signal mask tv started with
    struct sigaction start_term, start_hup, start_ttou; // as tv found them
    struct termios before_run;     // the terminal's settings before this run
    bool before_run_saved = false; // before_run holds them
    std::string reset;             // TerminalResetString, once it was needed
    bool reset_known = false;      // reset has been looked up
};
ProcessControl control;

void PassOn(int sig) {
    int saved = errno;
    ending_signal = sig;
    // A stopped child must run to act on the signal.
    if (running_group > 0) {
        killpg(running_group, sig);
        killpg(running_group, SIGCONT);
    } else if (running_child > 0) {
        kill(running_child, sig);
        kill(running_child, SIGCONT);
    }
    errno = saved;
}

void OnContinue(int) {
    continued = 1;
}

// Sets tv up to control its children. Signals that tv was started with
// ignored (nohup) stay ignored, for tv and its children alike.
void StartProcessControl() {
    control.tty = isatty(STDIN_FILENO);
    // Only a job in the terminal's foreground may hand it on.
    control.job_control = control.tty && tcgetpgrp(STDIN_FILENO) == getpgrp();
    sigprocmask(SIG_SETMASK, nullptr, &control.start_mask);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, nullptr, &control.start_term);
    sigaction(SIGHUP, nullptr, &control.start_hup);
    sa.sa_handler = PassOn;
    if (control.start_term.sa_handler != SIG_IGN)
        sigaction(SIGTERM, &sa, nullptr);
    if (control.start_hup.sa_handler != SIG_IGN)
        sigaction(SIGHUP, &sa, nullptr);
    sa.sa_handler = OnContinue;
    sigaction(SIGCONT, &sa, nullptr);
    // Taking the terminal back from a child's group must not stop tv.
    sa.sa_handler = SIG_IGN;
    sigaction(SIGTTOU, &sa, &control.start_ttou);
}

// Ends tv the way it was asked to, once its child has ended.
[[noreturn]] void EndBySignal() {
    int sig = ending_signal;
    signal(sig, SIG_DFL);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, sig);
    sigprocmask(SIG_UNBLOCK, &just, nullptr);
    raise(sig);
    _exit(128 + sig);
}

// Gives the user's terminal back: the settings it had before the run and,
// with reset, the string that takes back the menu's modes (alternate screen,
// mouse reports, hidden cursor, keypad mode). flush throws away what was
// typed for a child that can no longer read it.
void PutTerminalBack(bool reset, bool flush) {
    if (!control.tty) return;
    if (reset) {
        if (!control.reset_known) {
            control.reset = TerminalResetString();
            control.reset_known = true;
        }
        size_t done = 0;
        while (done < control.reset.size()) {
            ssize_t n = write(STDOUT_FILENO, control.reset.data() + done,
                              control.reset.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += size_t(n);
        }
    }
    if (control.before_run_saved)
        tcsetattr(STDIN_FILENO, flush ? TCSAFLUSH : TCSADRAIN,
                  &control.before_run);
}

// The child pid has stopped on stop_signal. A shell above tv is told by
// tv's own stop, and continues tv when the user asks; then, or at once when
// there is no such shell and the system refuses the stop (the orphaned
// process group of a login shell or of a terminal's first program), the
// child goes on where it was.
void ResumeStopped(pid_t pid, int stop_signal, const char *what) {
    struct termios job;
    bool job_saved = control.tty && tcgetattr(STDIN_FILENO, &job) == 0;
    if (control.job_control) tcsetpgrp(STDIN_FILENO, getpgrp());
    // A child that takes SIGTSTP has put the terminal back itself; one
    // stopped by any other signal could not.
    PutTerminalBack(stop_signal != SIGTSTP, false);
    continued = 0;
    if (!ending_signal) raise(SIGTSTP);
    // After Ctrl+Z the note starts below the "^Z" the terminal echoed.
    if (!continued && !ending_signal)
        fprintf(stderr,
                "%stv: there is no shell here to return to; %s goes on.\n",
                stop_signal == SIGTSTP ? "\n" : "", what);
    // A child continued already, with tv, has set its terminal up again.
    siginfo_t info;
    memset(&info, 0, sizeof info);
    if (waitid(P_PID, id_t(pid), &info, WCONTINUED | WNOHANG) == 0 &&
        info.si_pid == pid)
        return;
    if (job_saved) tcsetattr(STDIN_FILENO, TCSADRAIN, &job);
    if (control.job_control) {
        tcsetpgrp(STDIN_FILENO, pid);
        killpg(pid, SIGCONT);
    } else {
        kill(pid, SIGCONT);
    }
}

// Runs argv and answers its exit status (128 + signal when it died of one),
// or -1 when it could not be started. When the child dies of a signal the
// terminal is put back; when tv was asked to end, it ends here, after the
// child. pass_fd, when not -1, stays open in the child, named by
// TARVIK_LEAVE_FD.
int Run(const char *const argv[], bool ignore_interrupts, int pass_fd = -1) {
    struct sigaction ignore, old_int, old_quit;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    // Without job control Ctrl+C reaches tv too, and must not end it.
    if (ignore_interrupts) {
        sigaction(SIGINT, &ignore, &old_int);
        sigaction(SIGQUIT, &ignore, &old_quit);
    }
    // A signal to pass on that comes between the check and the child's
    // start is held until the child is known.
    sigset_t ending, before;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGHUP);
    sigprocmask(SIG_BLOCK, &ending, &before);
    if (ending_signal) EndBySignal();
    control.before_run_saved =
        control.tty && tcgetattr(STDIN_FILENO, &control.before_run) == 0;
    pid_t pid = fork();
    if (pid == 0) {
        if (control.job_control) {
            setpgid(0, 0);
            tcsetpgrp(STDIN_FILENO, getpid());
        }
        sigaction(SIGTERM, &control.start_term, nullptr);
        sigaction(SIGHUP, &control.start_hup, nullptr);
        sigaction(SIGTTOU, &control.start_ttou, nullptr);
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        signal(SIGCONT, SIG_DFL);
        sigprocmask(SIG_SETMASK, &control.start_mask, nullptr);
        if (pass_fd >= 0) {
            fcntl(pass_fd, F_SETFD, 0);
            setenv("TARVIK_LEAVE_FD", std::to_string(pass_fd).c_str(), 1);
        }
        execvp(argv[0], const_cast<char *const *>(argv));
        fprintf(stderr, "tv: cannot start %s: %s\n", argv[0], strerror(errno));
        _exit(127);
    }
    if (pid > 0) {
        // Both sides set the group, as shells do, so neither waits on the
        // other.
        if (control.job_control) {
            setpgid(pid, pid);
            tcsetpgrp(STDIN_FILENO, pid);
            running_group = pid;
        }
        running_child = pid;
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    const char *what = ignore_interrupts ? "the command" : "the menu";
    int status = 0;
    while (pid > 0) {
        if (waitpid(pid, &status, WUNTRACED) < 0) {
            if (errno == EINTR) continue;
            status = 0;
            break;
        }
        if (!WIFSTOPPED(status)) break;
        ResumeStopped(pid, WSTOPSIG(status), what);
    }
    running_child = 0;
    running_group = 0;
    if (control.job_control) tcsetpgrp(STDIN_FILENO, getpgrp());
    if (ignore_interrupts) {
        sigaction(SIGINT, &old_int, nullptr);
        sigaction(SIGQUIT, &old_quit, nullptr);
    }
    if (pid > 0 && WIFSIGNALED(status)) PutTerminalBack(true, true);
    if (ending_signal) EndBySignal();
    if (pid < 0) return -1;
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

// Runs the menu once. Answers true when an item was chosen and z.bat is to
// run; otherwise false, with tv's exit status in *exit_code: 0 when the user
// left, else the error's (see the usage text).
bool RunMenu(const std::string &tarvik, int *exit_code) {
    // The menu tells a leave from an error through this pipe: both end it
    // with 1.
    int report[2] = {-1, -1};
    if (pipe2(report, O_CLOEXEC | O_NONBLOCK) != 0) report[0] = report[1] = -1;
    const char *menu[] = {tarvik.c_str(), nullptr};
    int code = Run(menu, false, report[1]);
    if (report[1] >= 0) close(report[1]);
    char said[8] = {0};
    if (report[0] >= 0) {
        ssize_t ignored = read(report[0], said, sizeof said - 1);
        (void)ignored;
        close(report[0]);
    }
    if (code == 0) return true;
    bool left = code == 1 && strcmp(said, "left\n") == 0;
    if (code > 128 && code < 128 + NSIG)
        fprintf(stderr, "tv: the menu was ended by signal %d (%s).\n",
                code - 128, strsignal(code - 128));
    *exit_code = left ? 0 : code < 0 ? 1 : code;
    return false;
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
    std::string tarvik = own.empty() ? "tarvik" : own + "/tarvik";
    if (access(tarvik.c_str(), X_OK) != 0) tarvik = "tarvik";
    std::string pause = ShellQuote(OwnPath()) + " --pause";
    StartProcessControl();
    for (;;) {
        if (chdir(folder.c_str()) != 0) {
            fprintf(stderr, "tv: cannot change to %s: %s\n", folder.c_str(),
                    strerror(errno));
            return 1;
        }
        int exit_code;
        if (!RunMenu(tarvik, &exit_code)) return exit_code;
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
