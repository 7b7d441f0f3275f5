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
    struct sigaction start_term, start_hup, start_ttou,
        start_pipe;                // as tv
                                   // found them
    struct termios before_run;     // the terminal's settings before this run
    bool before_run_saved = false; // before_run holds them
    std::string reset[2];          // TerminalResetString, once it was needed:
                                   // [1] the one that keeps the cursor
    bool reset_known[2] = {};      // reset[k] has been looked up
    pid_t terminal_holder = 0;     // the group tv last gave the terminal to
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

// A byte for every SIGCHLD, so that a wait on a child's pipe wakes when a
// child ends or stops as well.
int child_news[2] = {-1, -1};

void OnChild(int) {
    int saved = errno;
    char byte = 0;
    ssize_t ignored = write(child_news[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

// Sets tv up to control its children. Signals that tv was started with
// ignored (nohup) stay ignored, for tv and its children alike.
void StartProcessControl() {
    control.tty = isatty(STDIN_FILENO);
    // Only a job in the terminal's foreground may hand it on.
    control.job_control = control.tty && tcgetpgrp(STDIN_FILENO) == getpgrp();
    control.terminal_holder = getpgrp();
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
    // Ctrl+C and Ctrl+\ reach the job in the terminal's foreground, tv's
    // child: with job control, SIGINT and SIGQUIT reach tv only when sent
    // from outside, and are passed on as SIGTERM is; without it, the
    // terminal sends them to the child as well, so tv leaves them to it.
    for (int sig : {SIGINT, SIGQUIT}) {
        struct sigaction found;
        sigaction(sig, nullptr, &found);
        if (found.sa_handler == SIG_IGN) continue;
        sa.sa_handler = control.job_control ? PassOn : SIG_IGN;
        sigaction(sig, &sa, nullptr);
    }
    sa.sa_handler = OnContinue;
    sigaction(SIGCONT, &sa, nullptr);
    if (pipe2(child_news, O_CLOEXEC | O_NONBLOCK) == 0) {
        sa.sa_handler = OnChild;
        sigaction(SIGCHLD, &sa, nullptr);
    } else {
        child_news[0] = child_news[1] = -1;
    }
    // Taking the terminal back from a child's group must not stop tv, nor
    // a write to a child that is gone.
    sa.sa_handler = SIG_IGN;
    sigaction(SIGTTOU, &sa, &control.start_ttou);
    sigaction(SIGPIPE, &sa, &control.start_pipe);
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
    sigaction(SIGPIPE, &control.start_pipe, nullptr);
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    signal(SIGCONT, SIG_DFL);
    sigprocmask(SIG_SETMASK, &control.start_mask, nullptr);
}

// Whether the terminal is still tv's to give and to set: its foreground
// group is tv's own or the one tv gave it to. A tv stopped from outside and
// continued in the background (bg, kill -CONT) finds the shell above
// holding it, and must not take it, nor change its settings.
bool TerminalIsOurs() {
    if (!control.job_control) return control.tty;
    pid_t front = tcgetpgrp(STDIN_FILENO);
    return front == getpgrp() || front == control.terminal_holder;
}

// Gives the terminal to group. A tv that finds itself in the background
// stops first, as a job that needs the terminal does, until it is brought
// to the foreground; where nobody could do that (the stop is refused), it
// goes on.
void GiveTerminal(pid_t group) {
    if (!control.job_control) return;
    while (!TerminalIsOurs() && !ending_signal) {
        continued = 0;
        raise(SIGTTIN);
        if (!continued) break;
    }
    tcsetpgrp(STDIN_FILENO, group);
    control.terminal_holder = group;
}

// Takes the terminal back from a child's group, when it is still tv's.
void TakeTerminalBack() {
    if (control.job_control && TerminalIsOurs()) {
        tcsetpgrp(STDIN_FILENO, getpgrp());
        control.terminal_holder = getpgrp();
    }
}

// Makes pid, the menu or the commands' shell, the child in the terminal's
// foreground: the terminal's settings are kept for when it is done, its
// group is given the terminal, and the signals tv passes on go to it.
void PutInFront(pid_t pid) {
    control.before_run_saved =
        control.tty && tcgetattr(STDIN_FILENO, &control.before_run) == 0;
    if (control.job_control) {
        GiveTerminal(pid);
        running_group = pid;
    }
    running_child = pid;
}

// The child in front is done: the terminal is tv's again.
void TakeFromFront() {
    running_child = 0;
    running_group = 0;
    TakeTerminalBack();
}

// How PutTerminalBack sends the modes back.
enum class Reset {
    NONE,
    MENU,     // the menu's screen goes: the user's is shown as it was
    COMMANDS, // the commands' output stays, the cursor below it
};

// Gives the user's terminal back: the settings it had before the run and,
// with a reset, the string that takes back the menu's modes (alternate
// screen, mouse reports, hidden cursor, keypad mode), which a command may
// have set too. flush throws away what was typed for a child that can no
// longer read it.
void PutTerminalBack(Reset reset, bool flush) {
    if (!control.tty || !TerminalIsOurs()) return;
    if (reset != Reset::NONE) {
        const int k = reset == Reset::COMMANDS ? 1 : 0;
        std::string &text = control.reset[k];
        if (!control.reset_known[k]) {
            // CAN first: it ends an escape sequence the child was killed in
            // the middle of, which would otherwise swallow the reset.
            text = "\030" + TerminalResetString(reset == Reset::COMMANDS);
            control.reset_known[k] = true;
        }
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n =
                write(STDOUT_FILENO, text.data() + done, text.size() - done);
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
    TakeTerminalBack();
    // A child that takes SIGTSTP has put the terminal back itself; one
    // stopped by any other signal could not.
    PutTerminalBack(stop_signal != SIGTSTP ? Reset::MENU : Reset::NONE, false);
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
    // Continued in the background (bg), tv stops again until brought to
    // the foreground (see GiveTerminal).
    if (control.job_control) GiveTerminal(pid);
    if (job_saved) tcsetattr(STDIN_FILENO, TCSADRAIN, &job);
    if (control.job_control) {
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

int StatusOf(int status) {
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

long long MonotonicMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// What AwaitPipeOrEnd saw.
enum class Awaited { READABLE, ENDED, TIMED_OUT };

// Waits until fd can be read or is closed, or the child pid has ended (its
// wait status then in *status), or, when timeout_ms is not -1, that many
// milliseconds have passed; the child is continued through every stop
// meanwhile. SIGCHLD wakes the wait, so an end or a stop is seen at once.
Awaited AwaitPipeOrEnd(int fd, pid_t pid, int *status, const char *what,
                       int timeout_ms = -1) {
    long long until = timeout_ms < 0 ? -1 : MonotonicMs() + timeout_ms;
    for (;;) {
        bool news = child_news[0] >= 0;
        int wait_ms = news ? -1 : 100;
        if (until >= 0) {
            long long left = std::max(0LL, until - MonotonicMs());
            wait_ms = wait_ms < 0 ? int(left) : std::min(wait_ms, int(left));
        }
        struct pollfd p[2] = {{fd, POLLIN, 0}, {child_news[0], POLLIN, 0}};
        int ready = poll(p, news ? 2 : 1, wait_ms);
        if (ready > 0 && p[0].revents) return Awaited::READABLE;
        if (ready > 0 && news && p[1].revents) {
            char drained[64];
            while (read(child_news[0], drained, sizeof drained) > 0) {
            }
        }
        // What the child wrote before it ended comes first, however the
        // wait ended (a signal to tv, such as its own continue, ends it too).
        struct pollfd pipe_only = {fd, POLLIN, 0};
        if (fd >= 0 && poll(&pipe_only, 1, 0) > 0) return Awaited::READABLE;
        if (Reap(pid, status, false, what)) return Awaited::ENDED;
        if (until >= 0 && MonotonicMs() >= until) return Awaited::TIMED_OUT;
    }
}

// Writes all of text to fd, a pipe to a child; false when the child is gone.
bool WriteToChild(int fd, const std::string &text) {
    size_t at = 0;
    while (at < text.size()) {
        ssize_t n = write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += size_t(n);
    }
    return at == text.size();
}

// Gives the child end of a pipe the descriptor number it is known by there,
// without close-on-exec.
bool PlaceFd(int fd, int number) {
    if (fd == number) return fcntl(fd, F_SETFD, 0) == 0;
    return dup2(fd, number) == number;
}

// A child started ahead of its turn, the menu or the commands' shell, in a
// process group of its own: it reads what tv sends it on its fd 3 (the
// menu its go byte, the shell its script) and writes to tv on its fd 4,
// SCRIPT_BACK_FD (the menu its reports, the shell its way back).
struct Child {
    pid_t pid = -1;
    int to = -1;   // tv's end of the pipe on the child's fd 3; -1: none
    int from = -1; // tv's end of the pipe on its fd 4, not blocking
};

// Starts a child that becomes what become() execs (become returns only
// when the exec failed). With delay it waits 20 ms first, out of the way
// of the start of the menu that runs meanwhile, unless something comes on
// its fd 3 sooner. An empty Child when it cannot be started.
template <typename Become> Child StartChild(bool delay, Become become) {
    Child child;
    int to[2], from[2];
    if (pipe2(to, O_CLOEXEC) != 0) return child;
    if (pipe2(from, O_CLOEXEC) != 0) {
        close(to[0]);
        close(to[1]);
        return child;
    }
    pid_t pid = fork();
    if (pid == 0) {
        if (control.job_control) setpgid(0, 0);
        RestoreSignals();
        // Out of the way of 3 and 4 first, so neither overwrites the other.
        int in = fcntl(to[0], F_DUPFD_CLOEXEC, 10);
        int out = fcntl(from[1], F_DUPFD_CLOEXEC, 10);
        if (in < 0 || out < 0 || !PlaceFd(in, 3) ||
            !PlaceFd(out, SCRIPT_BACK_FD))
            _exit(127);
        if (delay) {
            struct pollfd p = {3, POLLIN, 0};
            while (poll(&p, 1, 20) < 0 && errno == EINTR) {
            }
        }
        become();
        _exit(127);
    }
    if (pid > 0 && control.job_control) setpgid(pid, pid);
    close(to[0]);
    close(from[1]);
    if (pid < 0) {
        close(to[1]);
        close(from[0]);
        return child;
    }
    fcntl(from[0], F_SETFL, O_NONBLOCK);
    child.pid = pid;
    child.to = to[1];
    child.from = from[0];
    return child;
}

// Ends a child that got nothing to do: with its fd 3 closed it ends
// without a word.
void DropChild(Child *child) {
    if (child->pid < 0) return;
    close(child->to);
    close(child->from);
    while (waitpid(child->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    *child = Child();
}

// Forgets a waiting child that has ended already (a signal meant for
// another process group can end it), so that a new one is started.
void ForgetIfGone(Child *child) {
    if (child->pid > 0 && waitpid(child->pid, nullptr, WNOHANG) != 0) {
        close(child->to);
        close(child->from);
        *child = Child();
    }
}

// ---------------------------------------------------------------------------
// The menu. Each one is started ahead of its turn, while the menu before it
// runs or at once when there is none: it is exec'd and linked, then waits
// for a byte on its go pipe (TARVIK_GO_FD) before it touches the terminal
// or reads a file, so that a launch's way back does not wait for a program
// to be loaded. It says how it ends through its report pipe
// (TARVIK_LEAVE_FD): "launch" once z.bat is written and the terminal is
// the user's again, and "left" when the user left.
// ---------------------------------------------------------------------------

using Menu = Child; // to: its go pipe; from: its reports

// Where the menu runs: c:\tarvik.
std::string menu_folder;

const char GO_BYTE = 'g';

// Starts a menu that waits for its go (see StartChild). A menu started
// without delay is used at once, so it says why when it cannot be started.
Menu StartMenu(const std::string &tarvik, bool delay) {
    return StartChild(delay, [&] {
        // c:\tarvik by its name, not tv's own working folder: a command may
        // have removed the folder and made it again.
        if (chdir(menu_folder.c_str()) != 0) {
        }
        setenv("TARVIK_GO_FD", "3", 1);
        setenv("TARVIK_LEAVE_FD", std::to_string(SCRIPT_BACK_FD).c_str(), 1);
        execlp(tarvik.c_str(), tarvik.c_str(), (char *)nullptr);
        if (!delay)
            fprintf(stderr, "tv: cannot start %s: %s\n", tarvik.c_str(),
                    strerror(errno));
    });
}

// Gives the terminal to the waiting menu *next (a new one when there is
// none: the caller has forgotten one that is gone) and lets it start; it
// becomes *running. False when no menu could be started.
bool GoMenu(Menu *next, const std::string &tarvik, Menu *running) {
    // A signal to pass on that comes between the check and the menu's
    // being known is held until then.
    sigset_t ending, before;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGHUP);
    sigprocmask(SIG_BLOCK, &ending, &before);
    if (ending_signal) EndBySignal();
    if (next->pid < 0) *next = StartMenu(tarvik, false);
    *running = *next;
    *next = Menu();
    if (running->pid < 0) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
        fprintf(stderr, "tv: cannot start %s: %s\n", tarvik.c_str(),
                strerror(errno));
        return false;
    }
    // The terminal is the menu's before it may touch it.
    PutInFront(running->pid);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    // A menu that is gone by now shows in how it ended. The pipe stays
    // open: after its launch the menu waits on it again, until FinishMenu.
    WriteToChild(running->to, std::string(1, GO_BYTE));
    return true;
}

// What the menu said, its one report (see SetLauncherReport): a line
// "left", or a line "launch N" and then the N bytes of the z.bat it wrote.
// The answer is true when said holds a whole launch, its text then in
// *batch.
bool SaidLaunch(const std::string &said, std::string *batch) {
    static const char WORD[] = "launch ";
    if (said.compare(0, sizeof WORD - 1, WORD) != 0) return false;
    size_t digits = sizeof WORD - 1;
    size_t end = said.find('\n', digits);
    if (end == std::string::npos || end == digits ||
        said.find_first_not_of("0123456789", digits) != end || end - digits > 6)
        return false;
    size_t length = std::stoul(said.substr(digits, end - digits));
    if (said.size() - (end + 1) < length) return false;
    *batch = said.substr(end + 1, length);
    return true;
}

// Waits for the running menu to launch: then the answer is 0, *launched is
// set and *batch holds the z.bat it wrote, and the process waits for
// FinishMenu to let it end. Or the menu ends: then the answer is its exit
// status (128 + signal when it died of one), *launched is set when that is
// 0 (*batch then empty: z.bat itself is to be read), and *left tells
// whether the user left (the menu ends with 1 both then and on an error).
// When the menu dies of a signal the terminal is put back; when tv was
// asked to end, it ends here, after the menu.
int AwaitMenu(Menu *menu, bool *launched, bool *left, std::string *batch) {
    *launched = *left = false;
    batch->clear();
    std::string said;
    int status = 0;
    bool ended = false;
    for (;;) {
        if (AwaitPipeOrEnd(menu->from, menu->pid, &status, "the menu") ==
            Awaited::ENDED) {
            ended = true;
            break;
        }
        char block[512];
        ssize_t n = read(menu->from, block, sizeof block);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break; // closed: the menu's end follows
        said.append(block, size_t(n));
        if (SaidLaunch(said, batch)) {
            *launched = true;
            return 0;
        }
        if (said.size() > 8192) said.clear(); // not a report of the menu's
    }
    if (!ended) Reap(menu->pid, &status, true, "the menu");
    char block[512];
    ssize_t n;
    while ((n = read(menu->from, block, sizeof block)) > 0)
        said.append(block, size_t(n));
    close(menu->to);
    close(menu->from);
    *menu = Menu();
    *left = said.size() >= 5 && said.compare(said.size() - 5, 5, "left\n") == 0;
    // A menu that ends with 0 has written z.bat, whether or not it said so.
    *launched = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    TakeFromFront();
    if (WIFSIGNALED(status)) PutTerminalBack(Reset::MENU, true);
    if (ending_signal) EndBySignal();
    return StatusOf(status);
}

// Lets a menu that has launched end, and reaps it. It waits for this after
// it has said "launch", so that its end (the kernel takes half a
// millisecond to tear a process down) falls where it holds nothing up: once
// the commands have run for LAUNCHED_MENU_HOLD_MS, or once the next menu
// has started, whichever comes first. Such a menu has given the terminal
// back and has nothing left to do: one that stops meanwhile (a signal sent
// to it) is ended, never given the terminal again.
constexpr int LAUNCHED_MENU_HOLD_MS = 50;

// Waits for a child that has nothing left to do but end. One that stops
// meanwhile (a signal sent to it) is sent end_signal, and continued so that
// it takes it, rather than given the terminal again.
void AwaitLastEnd(pid_t pid, int end_signal) {
    int status;
    for (;;) {
        pid_t done = waitpid(pid, &status, WUNTRACED);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0 || !WIFSTOPPED(status)) return;
        kill(pid, end_signal);
        kill(pid, SIGCONT);
    }
}

void FinishMenu(Menu *menu) {
    if (menu->pid < 0) return;
    close(menu->to);
    AwaitLastEnd(menu->pid, SIGKILL);
    close(menu->from);
    *menu = Menu();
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

// ---------------------------------------------------------------------------
// The commands. A shell started while the menu runs waits for its script,
// so that a launch does not wait for a shell to start: the script goes in
// as soon as the menu has said it launches. The shell sources one
// assignment from the pipe on its fd 3 and evaluates it once the pipe is
// closed; a pipe closed with nothing in it ends the shell with status 0.
// Its fd 4 (SCRIPT_BACK_FD) is the other way: the script's way back to the
// menu writes a byte there and ends the shell, and tv starts the menu once
// the shell's exit trap has run: tv's own writes a second byte, and one a
// command set instead is waited for as the shell's end.
// ---------------------------------------------------------------------------

using WaitingShell = Child; // to: its script; from: its way back

const char WAITING_SHELL[] = ". /dev/fd/3; exec 3<&-; eval \"$tarvik_script\"";
const char BACK_BYTE = 'm';
// Written by the shell's exit trap, tv's own unless a command set another:
// after the way back, the shell has nothing left to do but end, so the
// menu need not wait for its process to be torn down.
const char DONE_BYTE = 'e';

// Waits for the commands' shell to end once the next menu has started.
// Such a shell has run its exit trap and has nothing left to do but end;
// one that stops (a signal sent to it) lost the terminal to the menu and
// is hung up, as a job whose terminal is gone is.
void FinishShell(pid_t *pid) {
    if (*pid < 0) return;
    AwaitLastEnd(*pid, SIGHUP);
    *pid = -1;
}

WaitingShell StartWaitingShell(bool delay) {
    return StartChild(delay, [] {
        // The script's first line changes to where the commands start; the
        // root meanwhile, so that a folder removed under tv's feet is not
        // the shell's (it would say so on the menu's screen as it starts).
        if (chdir("/") != 0) {
        }
        execl("/bin/sh", "sh", "-c", WAITING_SHELL, "tv", (char *)nullptr);
    });
}

// Runs script in the waiting shell (none: it could not be started, which is
// said), while Ctrl+C and Ctrl+\ reach only the commands; the menu that
// launched is let go LAUNCHED_MENU_HOLD_MS after the script is in, or left to
// the caller when the commands are quicker. The answer is the status the
// commands ended with, once their shell has ended, or, after the way back, once
// it has run its exit trap: then the shell, left to end, is in *ending_shell
// for FinishShell. (An exit trap a command set runs after the way back, still
// before the menu comes back.) *back tells whether the script took its way
// back. The shell runs as a job in the terminal's foreground, as the menu
// does, with the same care for signals, stops and deaths, and the
// terminal's settings are put back as they were before the commands.
int RunScript(WaitingShell *shell, const std::string &script, Menu *launched,
              bool *back, pid_t *ending_shell) {
    *back = false;
    if (ending_signal) EndBySignal();
    if (shell->pid < 0) {
        fprintf(stderr, "tv: cannot start /bin/sh: %s\n", strerror(errno));
        FinishMenu(launched);
        return 127;
    }
    WaitingShell running = *shell;
    *shell = WaitingShell();
    PutInFront(running.pid);
    struct sigaction ignore, old_int, old_quit;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
    // A shell that is gone already shows in its status. Its exit trap says
    // when it has done all but end; where a command closed fd 4, it says
    // nothing, quietly.
    const std::string done_trap =
        std::string("trap 'command printf ") + DONE_BYTE + " >&" +
        std::to_string(SCRIPT_BACK_FD) + " 2>&-' EXIT\n";
    WriteToChild(running.to,
                 "tarvik_script=" + ShellQuote(done_trap + script) + "\n");
    close(running.to);
    long long handed_over = MonotonicMs();
    // The byte of the way back, then that of the exit trap or the shell's
    // end. A command left running in the background may hold the pipe
    // open, so the shell's end is watched for all the while.
    int status = 0;
    bool ended = false;
    int way_back = running.from; // -1 once it closed or all was said
    for (;;) {
        int hold = -1;
        if (launched->pid > 0)
            hold = int(std::max(0LL, handed_over + LAUNCHED_MENU_HOLD_MS -
                                         MonotonicMs()));
        Awaited seen =
            AwaitPipeOrEnd(way_back, running.pid, &status, "the command", hold);
        if (seen == Awaited::TIMED_OUT) {
            FinishMenu(launched);
            continue;
        }
        if (seen == Awaited::ENDED) {
            ended = true;
            break;
        }
        char byte = 0;
        ssize_t n = read(way_back, &byte, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) way_back = -1;
        if (n == 1 && byte == BACK_BYTE) *back = true;
        if (n == 1 && byte == DONE_BYTE && *back) break;
    }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    TakeFromFront();
    close(running.from);
    if (control.job_control) RememberGroup(running.pid);
    if (!ended) *ending_shell = running.pid;
    if (!*back) FinishMenu(launched);
    // A shell killed outright leaves what it ran behind in its group, on
    // the terminal: that ends with it, as it would with the terminal gone.
    if (!*back && WIFSIGNALED(status) && control.job_control)
        kill(-running.pid, SIGHUP);
    if (!*back && WIFSIGNALED(status)) PutTerminalBack(Reset::COMMANDS, true);
    // What a command changed in the terminal's settings (stty -echo) ends
    // with the commands, as their shell does.
    else if (control.before_run_saved && TerminalIsOurs())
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
            puts("tv (Tarvik) " TARVIK_VERSION);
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
    // The script's way back: a byte to tv, which starts the menu once the
    // shell has run its exit trap. tv starts it, not the shell, so that nothing
    // the commands did to their shell (its variables, limits, open files,
    // folder, functions) reaches the menu.
    // "command": a function a command defined with the same name is not
    // what runs.
    const std::string menu_command =
        std::string("command printf ") + BACK_BYTE + " >&" +
        std::to_string(SCRIPT_BACK_FD) + "; exit 0";
    menu_folder = folder;
    WaitingShell shell;
    Menu menu;               // the menu that has the terminal
    Menu next;               // the menu after it, waiting for its go
    Menu launched;           // the last menu that launched, until let go
    pid_t ending_shell = -1; // the last commands' shell, after its exit trap
    auto drop_waiting = [&] {
        FinishMenu(&launched);
        FinishShell(&ending_shell);
        DropChild(&shell);
        DropChild(&next);
    };
    for (;;) {
        // With no menu waiting (its start failed: too many processes, say),
        // the ones that ended make room before a new one is started.
        ForgetIfGone(&next);
        if (next.pid < 0) {
            FinishMenu(&launched);
            FinishShell(&ending_shell);
        }
        if (!GoMenu(&next, tarvik, &menu)) {
            drop_waiting();
            return 127;
        }
        // While this menu runs, the ones before it end, and the shell for
        // its launch and the menu after it get ready.
        FinishMenu(&launched);
        FinishShell(&ending_shell);
        if (shell.pid < 0) shell = StartWaitingShell(true);
        next = StartMenu(tarvik, true);
        bool launches = false, left = false;
        std::string batch;
        int code = AwaitMenu(&menu, &launches, &left, &batch);
        if (!launches) {
            drop_waiting();
            return MenuExitCode(code, left);
        }
        std::string batch_path = HostPath("c:\\tarvik\\z.bat");
        bool readable = own_folder();
        if (readable && batch.empty() && !ReadFile(batch_path, &batch)) {
            fprintf(stderr, "tv: cannot read %s\n", batch_path.c_str());
            readable = false;
        }
        if (!readable) {
            FinishMenu(&menu);
            drop_waiting();
            return 1;
        }
        launched = menu;
        menu = Menu();
        // The waiting shell, or a new one when it is gone (a signal meant
        // for the menu's process group ended it); one that cannot be
        // started (too many processes, say) gets the room of the menus
        // that wait.
        ForgetIfGone(&shell);
        if (shell.pid < 0) shell = StartWaitingShell(false);
        if (shell.pid < 0) {
            FinishMenu(&launched);
            DropChild(&next);
            shell = StartWaitingShell(false);
        }
        bool back = false;
        int status =
            RunScript(&shell, BatchToScript(batch, start, pause, menu_command),
                      &launched, &back, &ending_shell);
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
            drop_waiting();
            return status;
        }
    }
}
