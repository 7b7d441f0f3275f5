// The commands' turn (see launcher/tv.h). The z.bat the menu launched becomes
// a script for /bin/sh (launcher/batch.cpp), which goes to a shell started
// while the menu ran, so that a launch does not wait for a shell to start:
// the shell sources one assignment from its LINK_IN_FD and evaluates it once
// the pipe is closed. Its LINK_OUT_FD is the way back (launcher/link.h): the
// batch file's tv line writes a byte there and ends the shell, and the turn
// goes back to the menu (launcher/menu_turn.cpp) once the shell's exit trap
// has run: tv's own writes a second byte, and one a command set instead is
// waited for as the shell's end.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "launcher/launcher.h"
#include "launcher/link.h"
#include "launcher/tv.h"

namespace {

// The menu that launched is let end once the commands have run for this
// long, or once the next menu has started, whichever comes first, so that
// its end (the kernel takes half a millisecond to tear a process down) falls
// where it holds nothing up.
constexpr int LAUNCHED_MENU_HOLD_MS = 50;

// What the shell runs: the assignment from its LINK_IN_FD, then the script.
const std::string WAITING_SHELL = ". /dev/fd/" + std::to_string(LINK_IN_FD) +
                                  "; exec " + std::to_string(LINK_IN_FD) +
                                  "<&-; eval \"$" + SCRIPT_VARIABLE + "\"";

// The script's way back: a byte to tv, which starts the menu once the shell
// has run its exit trap. tv starts it, not the shell, so that nothing the
// commands did to their shell (its variables, limits, open files, folder,
// functions) reaches the menu. "command": a function a command defined with
// the same name is not what runs.
const std::string WAY_BACK = std::string("command printf ") + SHELL_BACK_BYTE +
                             " >&" + std::to_string(LINK_OUT_FD) + "; exit 0";

// The shell's exit trap says when it has done all but end; where a command
// closed its LINK_OUT_FD, it says nothing, quietly.
const std::string DONE_TRAP = std::string("trap 'command printf ") +
                              SHELL_DONE_BYTE + " >&" +
                              std::to_string(LINK_OUT_FD) + " 2>&-' EXIT\n";

// How the commands ended.
struct CommandsEnd {
    bool back = false; // the script took its way back to the menu
    int status = 0;    // the commands' exit status
};

// Runs script in shell, the waiting shell, while Ctrl+C and Ctrl+\ reach
// only the commands; the menu that launched is let go LAUNCHED_MENU_HOLD_MS
// after the script is in, or left to the menu's turn when the commands are
// quicker. The answer comes once their shell has ended, or, after the way
// back, once it has run its exit trap: then the shell, left to end, is in
// tv->ending_shell. (An exit trap a command set runs after the way back,
// still before the menu comes back.) The shell runs as a job in the
// terminal's foreground, as the menu does, with the same care for signals,
// stops and deaths, and the terminal's settings are put back as they were
// before the commands. False when tv was asked to end before the commands
// started.
bool RunScript(Launcher *tv, Job shell, const std::string &script,
               CommandsEnd *end) {
    if (!PutInFront(&tv->control, shell)) return false;
    struct sigaction ignore, old_int, old_quit;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
    // A shell that is gone already shows in its status.
    WriteToJob(shell.to, std::string(SCRIPT_VARIABLE) + "=" +
                             ShellQuote(DONE_TRAP + script) + "\n");
    close(shell.to);
    shell.to = -1;
    const long long handed_over = MonotonicMs();
    const pid_t group = shell.pid;
    // The byte of the way back, then that of the exit trap or the shell's
    // end. A command left running in the background may hold the pipe
    // open, so the shell's end is watched for all the while.
    int status = 0;
    int way_back = shell.from; // -1 once it closed or all was said
    for (;;) {
        int hold = -1;
        if (tv->launched_menu.pid > 0)
            hold = int(std::max(0LL, handed_over + LAUNCHED_MENU_HOLD_MS -
                                         MonotonicMs()));
        Waited seen = AwaitJobInFront(&tv->control, &shell, way_back, hold,
                                      &status, "the command");
        if (seen == Waited::TIMED_OUT) {
            EndJob(&tv->launched_menu, SIGKILL);
            continue;
        }
        if (seen == Waited::ENDED) break;
        char byte = 0;
        ssize_t n = read(way_back, &byte, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) way_back = -1;
        if (n == 1 && byte == SHELL_BACK_BYTE) end->back = true;
        if (n == 1 && byte == SHELL_DONE_BYTE && end->back) break;
    }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    TakeBack(&tv->control);
    close(shell.from);
    shell.from = -1;
    RememberGroup(&tv->control, group);
    tv->ending_shell = shell; // pid -1 when it has ended already
    if (!end->back) EndJob(&tv->launched_menu, SIGKILL);
    // A shell killed outright leaves what it ran behind in its group, on
    // the terminal: that ends with it, as it would with the terminal gone.
    if (!end->back && WIFSIGNALED(status)) {
        HangUpGroup(tv->control, group);
        PutTerminalBack(&tv->control, Reset::COMMANDS, true);
    } else {
        // What a command changed in the terminal's settings (stty -echo)
        // ends with the commands, as their shell does.
        PutTerminalBack(&tv->control, Reset::NONE, false);
    }
    end->status = StatusOf(status);
    return true;
}

// The shell takes the descriptors it keeps for itself from 10 up, leaving 0
// to 9 to the commands, as POSIX shells do, and a line of the script
// redirects up to two at once: under a lower limit of open files
// (ulimit -n) its lines fail.
constexpr rlim_t SHELL_OPEN_FILES = 12;

// Whether the shell would lack the open files it needs; *why (when given)
// then says so.
bool ShellFilesShort(std::string *why) {
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) != 0 ||
        files.rlim_cur >= SHELL_OPEN_FILES)
        return false;
    if (why)
        *why = "their shell needs " + std::to_string(SHELL_OPEN_FILES) +
               " open files, and ulimit -n allows " +
               std::to_string((unsigned long long)files.rlim_cur);
    return true;
}

// Whether a process can be started for a command. Where processes may run
// short, the menus that wait are ended first to make room. *why says what
// is short when not.
bool RoomForACommand(Launcher *tv, std::string *why) {
    if (!ProcessesMayRunShort()) return true;
    EndJob(&tv->launched_menu, SIGKILL);
    EndJob(&tv->next_menu, SIGKILL);
    if (RoomForAProcess()) return true;
    *why = WhyNotStarted(errno);
    return false;
}

// Shows why and waits for Enter, as a pause line does (keys typed before
// are thrown away, Ctrl+C is no answer), until tv is asked to end.
void ShowAndWait(const std::string &why) {
    fprintf(stderr, "tv: %s.\n", why.c_str());
    struct sigaction ignore, old_int, old_quit;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
    if (isatty(STDIN_FILENO)) tcflush(STDIN_FILENO, TCIFLUSH);
    fputs("Press Enter to return to the menu", stdout);
    fflush(stdout);
    // The signals that end tv are let in only while it waits, so that one
    // that comes just before the wait still ends it.
    sigset_t ending, before;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGHUP);
    sigprocmask(SIG_BLOCK, &ending, &before);
    while (!EndingSignal()) {
        struct pollfd in = {STDIN_FILENO, POLLIN, 0};
        if (ppoll(&in, 1, nullptr, &before) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        char key = 0;
        ssize_t n = read(STDIN_FILENO, &key, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || key == '\n' || key == '\r') break;
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    putchar('\n');
    fflush(stdout);
}

// A launch whose commands cannot start: the shell that waits and the menu
// that launched are ended, why is shown until Enter, and the menu comes
// back.
LauncherState NotStarted(Launcher *tv, const std::string &why) {
    EndJob(&tv->launched_menu, SIGKILL);
    EndJob(&tv->shell, SIGKILL);
    // The terminal is still the launched menu's.
    TakeBack(&tv->control);
    ShowAndWait(why);
    if (EndingSignal()) return LeaveBySignal(tv);
    return LauncherState::MENU_RUNNING;
}

} // namespace

Job StartWaitingShell(const Launcher &tv, bool delay) {
    // One that would fail at its first line is not started.
    if (ShellFilesShort(nullptr)) {
        errno = EMFILE;
        return Job();
    }
    return StartJob(tv.control, delay, [] {
        // The script's first line changes to where the commands start; the
        // root meanwhile, so that a folder removed under tv's feet is not
        // the shell's (it would say so on the menu's screen as it starts).
        if (chdir("/") != 0) {
        }
        execl("/bin/sh", "sh", "-c", WAITING_SHELL.c_str(), "tv",
              (char *)nullptr);
    });
}

LauncherState CommandsTurn(Launcher *tv) {
    // The waiting shell, or a new one when it is gone (a signal meant for
    // the menu's process group ended it); one that cannot be started (too
    // many processes, say) gets the room of the menus that wait.
    std::string short_of;
    if (ShellFilesShort(&short_of))
        return NotStarted(tv, "the item's commands cannot start: " + short_of);
    ForgetIfEnded(&tv->shell);
    if (tv->shell.pid < 0) tv->shell = StartWaitingShell(*tv, false);
    if (tv->shell.pid < 0) {
        EndJob(&tv->launched_menu, SIGKILL);
        EndJob(&tv->next_menu, SIGKILL);
        tv->shell = StartWaitingShell(*tv, false);
    }
    const int start_error = errno;
    if (EndingSignal()) {
        return LeaveBySignal(tv);
    }
    if (tv->shell.pid < 0)
        return NotStarted(tv, "cannot start /bin/sh for the item's commands: " +
                                  WhyNotStarted(start_error));
    if (!RoomForACommand(tv, &short_of))
        return NotStarted(tv, "the item's commands cannot start: " + short_of);
    CommandsEnd end;
    Job shell = tv->shell;
    tv->shell = Job();
    const std::string script = BatchToScript(tv->batch, tv->plan.start_folder,
                                             tv->plan.pause_command, WAY_BACK);
    if (!RunScript(tv, shell, script, &end)) {
        tv->shell = shell;
        return LeaveBySignal(tv);
    }
    // Asked to end, tv ends once the commands have.
    if (EndingSignal()) {
        return LeaveBySignal(tv);
    }
    if (end.back) return LauncherState::MENU_RUNNING;
    StartOwnLine(stderr); // after output that did not end its line
    if (end.status > 128 && end.status < 128 + NSIG)
        fprintf(stderr,
                "tv: the commands' shell was ended by signal %d (%s) "
                "before the line that returns to the menu.\n",
                end.status - 128, strsignal(end.status - 128));
    else
        fprintf(stderr,
                "tv: the commands ended (status %d) before the line "
                "that returns to the menu.\n",
                end.status);
    return LeaveWith(tv, end.status);
}
