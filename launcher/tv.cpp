// tv, the launcher: installs the menus on first use, then runs the
// menu program in c:\tarvik; after an exit with code 0 it runs the hand-off
// batch file z.bat in one shell and starts the menu again.
#include <algorithm>
#include <ctype.h>
#include <dirent.h>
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
#include <vector>

#include <string>

#include "launcher/launcher.h"
#include "platform/machine.h"
#include "platform/pc.h"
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
    // A child that is stopped gets it when ResumeStopped continues it: a
    // continue sent to one that runs would have it set the terminal up
    // again on its way out.
    if (running_group > 0)
        killpg(running_group, sig);
    else if (running_child > 0)
        kill(running_child, sig);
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

// The process groups of earlier launches, newest last: what a command left
// running in the background there (sleep 60 &) belongs to this terminal as
// a shell's background job does, and hangs up with it.
constexpr int EARLIER_GROUPS = 32;
pid_t earlier_groups[EARLIER_GROUPS]; // 0: none
int earlier_next = 0;                 // the slot the next group goes in

void RememberGroup(pid_t group) {
    earlier_groups[earlier_next] = group;
    earlier_next = (earlier_next + 1) % EARLIER_GROUPS;
}

// Sends SIGHUP to what earlier launches left running, as a shell does to its
// jobs when the terminal goes: to a remembered group only while a process
// of tv's own session is in it, so that a number the system has since given
// to someone else's group is left alone.
void HangUpEarlierGroups() {
    pid_t session = getsid(0);
    DIR *proc = opendir("/proc");
    if (!proc) return;
    std::vector<pid_t> live;
    while (struct dirent *entry = readdir(proc)) {
        if (!isdigit((unsigned char)entry->d_name[0])) continue;
        std::string path = std::string("/proc/") + entry->d_name + "/stat";
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char stat[512];
        ssize_t n = read(fd, stat, sizeof stat - 1);
        close(fd);
        if (n <= 0) continue;
        stat[n] = 0;
        // pid (comm) state ppid pgrp session: comm may hold anything, so
        // the fields are read after its closing parenthesis.
        const char *after = strrchr(stat, ')');
        int ppid = 0, group = 0, its_session = 0;
        char state = 0;
        if (!after || sscanf(after + 1, " %c %d %d %d", &state, &ppid, &group,
                             &its_session) != 4)
            continue;
        if (its_session != session) continue;
        for (pid_t earlier : earlier_groups)
            if (earlier > 0 && earlier == group) live.push_back(group);
    }
    closedir(proc);
    std::sort(live.begin(), live.end());
    live.erase(std::unique(live.begin(), live.end()), live.end());
    for (pid_t group : live)
        killpg(group, SIGHUP);
}

// Ends tv the way it was asked to, once its child has ended.
[[noreturn]] void EndBySignal() {
    int sig = ending_signal;
    if (sig == SIGHUP) HangUpEarlierGroups();
    signal(sig, SIG_DFL);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, sig);
    sigprocmask(SIG_UNBLOCK, &just, nullptr);
    raise(sig);
    _exit(128 + sig);
}

// In a child about to become another program: the signals as tv found
// them, Ctrl+C and Ctrl+\\ back to their default actions.
void RestoreSignals() {
    sigaction(SIGTERM, &control.start_term, nullptr);
    sigaction(SIGHUP, &control.start_hup, nullptr);
    sigaction(SIGTTOU, &control.start_ttou, nullptr);
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    signal(SIGCONT, SIG_DFL);
    sigprocmask(SIG_SETMASK, &control.start_mask, nullptr);
}

// Gives the user's terminal back: the settings it had before the run and,
// with reset, the string that takes back the menu's modes (alternate screen,
// mouse reports, hidden cursor, keypad mode). flush throws away what was
// typed for a child that can no longer read it.
void PutTerminalBack(bool reset, bool flush) {
    if (!control.tty) return;
    if (reset) {
        if (!control.reset_known) {
            // CAN first: it ends an escape sequence the child was killed in
            // the middle of, which would otherwise swallow the reset.
            control.reset = "\030" + TerminalResetString();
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

// Waits for the child pid to end (with block; else only looks), continuing
// it through every stop. Answers true with its wait status in *status once
// it has ended.
bool Reap(pid_t pid, int *status, bool block, const char *what) {
    for (;;) {
        pid_t done = waitpid(pid, status, WUNTRACED | (block ? 0 : WNOHANG));
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) {
            *status = 0;
            return true;
        }
        if (done == 0) return false;
        if (!WIFSTOPPED(*status)) return true;
        ResumeStopped(pid, WSTOPSIG(*status), what);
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
        RestoreSignals();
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
    if (pid > 0) Reap(pid, &status, true, what);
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

// Runs the menu once and answers its exit status; *left tells whether the
// user left (the menu ends with 1 both then and on an error).
int RunMenu(const std::string &tarvik, bool *left) {
    // The menu says that the user left through this pipe.
    int report[2] = {-1, -1};
    if (pipe2(report, O_CLOEXEC | O_NONBLOCK) != 0) report[0] = report[1] = -1;
    const char *menu[] = {tarvik.c_str(), nullptr};
    int code = Run(menu, false, report[1]);
    if (report[1] >= 0) close(report[1]);
    *left = false;
    if (report[0] >= 0) {
        char said[8] = {0};
        ssize_t ignored = read(report[0], said, sizeof said - 1);
        (void)ignored;
        *left = strcmp(said, "left\n") == 0;
        close(report[0]);
    }
    return code;
}

// tv's exit status after the menu ended with code (not 0): 0 when the user
// left, else the error's (see the usage text).
int MenuExitCode(int code, bool left) {
    if (code == 1 && left) return 0;
    if (code > 128 && code < 128 + NSIG)
        fprintf(stderr, "tv: the menu was ended by signal %d (%s).\n",
                code - 128, strsignal(code - 128));
    return code < 0 ? 1 : code;
}

// A shell started while the menu runs and waiting for its script, so that a
// launch does not wait for a shell to start: the script goes in as soon as
// the menu has ended. The shell sources one assignment from the pipe on its
// fd 3 and evaluates it once the pipe is closed; a pipe closed with nothing
// in it ends the shell with status 0. Its fd 4 (SCRIPT_BACK_FD) is the
// other way: the script's way back to the menu writes a byte there and ends
// the shell, and tv starts the menu on the byte, without waiting for the
// shell to end first.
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
        // A job of its own, given the terminal when its script starts.
        if (control.job_control) setpgid(0, 0);
        RestoreSignals();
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
    if (pid > 0 && control.job_control) setpgid(pid, pid);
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
// Ctrl+\ reach only the commands. When the script takes its way back,
// *back is set and the next waiting shell is started in *shell. The answer
// is the status the commands ended with. The shell runs as a job in the
// terminal's foreground, as Run's children do, with the same care for
// signals, stops and deaths, and the terminal's settings are put back as
// they were before it.
int RunScript(WaitingShell *shell, const std::string &script, bool *back) {
    *back = false;
    if (ending_signal) EndBySignal();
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
    control.before_run_saved =
        control.tty && tcgetattr(STDIN_FILENO, &control.before_run) == 0;
    if (control.job_control) {
        tcsetpgrp(STDIN_FILENO, running.pid);
        running_group = running.pid;
    }
    running_child = running.pid;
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
        if (Reap(running.pid, &status, false, "the command")) {
            ended = true;
            break;
        }
    }
    sigaction(SIGPIPE, &old_pipe, nullptr);
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    // The menu is starting: the shell for its launch can start too.
    if (*back) *shell = StartWaitingShell(true);
    if (!ended) Reap(running.pid, &status, true, "the commands");
    running_child = 0;
    running_group = 0;
    if (control.job_control) tcsetpgrp(STDIN_FILENO, getpgrp());
    close(running.back);
    if (control.job_control) RememberGroup(running.pid);
    // A shell killed outright leaves what it ran behind in its group, on
    // the terminal: that ends with it, as it would with the terminal gone.
    if (WIFSIGNALED(status) && control.job_control) kill(-running.pid, SIGHUP);
    if (WIFSIGNALED(status)) PutTerminalBack(true, true);
    // What a command changed in the terminal's settings (stty -echo) ends
    // with the commands, as their shell does.
    else if (control.before_run_saved)
        tcsetattr(STDIN_FILENO, TCSADRAIN, &control.before_run);
    if (ending_signal) EndBySignal();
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
    StartProcessControl();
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
    // The script's way back: a byte to tv, which starts the menu at once
    // while the shell ends. tv starts it, not the shell, so that nothing the
    // commands did to their shell (its variables, limits, open files,
    // folder, functions) reaches the menu.
    const std::string menu_command = std::string("printf ") + BACK_BYTE +
                                     " >&" + std::to_string(SCRIPT_BACK_FD) +
                                     "; exit 0";
    WaitingShell shell = StartWaitingShell(true);
    bool left = false;
    int code = RunMenu(tarvik, &left);
    for (;;) {
        if (code != 0) {
            DropWaitingShell(&shell);
            return MenuExitCode(code, left);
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
            if (status > 128 && status < 128 + NSIG)
                fprintf(stderr,
                        "tv: the commands' shell was ended by signal %d (%s) "
                        "before the line that returns to the menu.\n",
                        status - 128, strsignal(status - 128));
            else
                fprintf(stderr,
                        "tv: the commands ended (status %d) before the line "
                        "that returns to the menu.\n",
                        status);
            DropWaitingShell(&shell);
            return status;
        }
        code = RunMenu(tarvik, &left);
    }
}
