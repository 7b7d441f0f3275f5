// The menu's turn (see launcher/tv.h). Each menu is started ahead of its
// turn, while the menu before it runs or at once when there is none: it is
// exec'd and linked, then waits for its go byte before it touches the
// terminal or reads a file, so that a launch's way back does not wait for a
// program to be loaded. It says how it ends in its report (launcher/link.h):
// "launch" once z.bat is written and the terminal is the user's again, and
// "left" when the user left. After a launch the turn goes to the commands
// (launcher/commands_turn.cpp).
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "core/menu_database.h"
#include "launcher/link.h"
#include "launcher/tv.h"
#include "platform/host.h"
#include "platform/pc.h"

namespace {

// A report longer than this is none of the menu's: what came is dropped.
constexpr size_t REPORT_MAX_BYTES = 8192;

// Starts a menu that waits for its go (see StartJob). A menu started
// without delay is used at once, so it says why when it cannot be started.
// returns: the menu comes back after a launch.
Job StartMenu(const Launcher &tv, bool delay, bool returns) {
    const LaunchPlan &plan = tv.plan;
    const int folder = TarvikFolderDescriptor(false, nullptr);
    return StartJob(tv.control, delay, [&plan, delay, folder, returns] {
        // The menu runs in c:\tarvik as tv opened and checked it.
        bool placed = folder == MENU_FOLDER_FD
                          ? fcntl(folder, F_SETFD, 0) == 0
                          : dup2(folder, MENU_FOLDER_FD) == MENU_FOLDER_FD;
        if (folder >= 0 && placed && fchdir(MENU_FOLDER_FD) == 0)
            setenv(MENU_FOLDER_VARIABLE, std::to_string(MENU_FOLDER_FD).c_str(),
                   1);
        setenv(MENU_GO_VARIABLE, std::to_string(LINK_IN_FD).c_str(), 1);
        setenv(MENU_REPORT_VARIABLE, std::to_string(LINK_OUT_FD).c_str(), 1);
        if (returns)
            setenv(MENU_RETURNS_VARIABLE, "1", 1);
        else
            unsetenv(MENU_RETURNS_VARIABLE);
        execlp(plan.tarvik.c_str(), plan.tarvik.c_str(), (char *)nullptr);
        if (!delay)
            fprintf(stderr, "tv: cannot start %s: %s\n", plan.tarvik.c_str(),
                    strerror(errno));
    });
}

// How the menu in front ended its run.
struct MenuEnd {
    bool ended = false;    // the process has ended (else it waits to be let
                           // go after its launch)
    bool launches = false; // it launched: the batch is to run
    bool left = false;     // the user left (the menu ends with 1 both then
                           // and on an error)
    int status = 0;        // once it ended: its exit status (128 + signal
                           // when it died of one)
};

// Waits for the menu in front to launch: then launches is set, *batch holds
// the z.bat it wrote, and the process waits for EndJob to let it end. Or the
// menu ends: then launches is set when its status is 0 (*batch then empty:
// z.bat itself is to be read). When the menu dies of a signal the terminal
// is put back.
MenuEnd AwaitMenu(Launcher *tv, Job *menu, std::string *batch) {
    MenuEnd end;
    batch->clear();
    std::string said;
    int status = 0;
    bool ended = false;
    for (;;) {
        if (AwaitJobInFront(&tv->control, menu, menu->from, -1, &status,
                            "the menu") == Waited::ENDED) {
            ended = true;
            break;
        }
        char block[512];
        ssize_t n = read(menu->from, block, sizeof block);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break; // closed: the menu's end follows
        said.append(block, size_t(n));
        if (ReadMenuReport(said, batch) == MenuSaid::LAUNCH) {
            end.launches = true;
            return end;
        }
        if (said.size() > REPORT_MAX_BYTES) said.clear();
    }
    if (!ended)
        AwaitJobInFront(&tv->control, menu, -1, -1, &status, "the menu");
    char block[512];
    ssize_t n;
    while ((n = read(menu->from, block, sizeof block)) > 0)
        said.append(block, size_t(n));
    EndJob(menu, SIGKILL);
    end.ended = true;
    std::string ignored;
    end.left = ReadMenuReport(said, &ignored) == MenuSaid::LEFT;
    // A menu that ends with 0 has written z.bat, whether or not it said so.
    end.launches = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    end.status = StatusOf(status);
    TakeBack(&tv->control);
    if (WIFSIGNALED(status)) PutTerminalBack(&tv->control, Reset::MENU, true);
    return end;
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

// Opens c:\tarvik by its name again for the next menu's turn: a command may
// have moved the folder or made it anew. A menu that waits with another
// folder than the one the name leads to now is not used. False (said on the
// error output) when the folder there is refused; with no folder there the
// menu says so itself.
bool OpenTarvikFolderAgain(Launcher *tv) {
    struct stat was, now;
    int old = TarvikFolderDescriptor(false, nullptr);
    bool known = old >= 0 && fstat(old, &was) == 0;
    std::string problem;
    int fd = TarvikFolderDescriptor(true, &problem);
    if (fd < 0 && !problem.empty()) {
        fprintf(stderr, "tv: %s\n", problem.c_str());
        return false;
    }
    if (fd < 0 || !known || fstat(fd, &now) != 0 || now.st_dev != was.st_dev ||
        now.st_ino != was.st_ino)
        EndJob(&tv->next_menu, SIGKILL);
    if (fd >= 0 && fchdir(fd) != 0) {
    }
    return true;
}

// Reads a whole file of c:\tarvik with plain system calls, in the folder as
// it was opened: it is on the way from Enter to the command, where a
// stream's set-up shows.
bool ReadFile(const char *dos_path, std::string *text) {
    std::string name;
    int folder = HostPlace(dos_path, &name, nullptr);
    int fd =
        folder < 0 ? -1 : openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC);
    if (folder >= 0) close(folder);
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

bool TarvikFolderIsOwn() {
    static char problem[DOS_MESSAGE_BYTES];
    if (CheckDataPlace(problem, sizeof problem) == 0) return true;
    fprintf(stderr, "tv: %s\n", problem);
    return false;
}

LauncherState MenuTurn(Launcher *tv) {
    if (tv->launched && !OpenTarvikFolderAgain(tv)) return LeaveWith(tv, 1);
    // With no menu waiting (its start failed: too many processes, say), the
    // ones that ended make room before a new one is started.
    ForgetIfEnded(&tv->next_menu);
    if (tv->next_menu.pid < 0) {
        EndJob(&tv->launched_menu, SIGKILL);
        EndJob(&tv->ending_shell, SIGHUP);
    }
    if (EndingSignal()) return LeaveBySignal(tv);
    // The waiting menu, or a new one when there is none.
    Job menu = tv->next_menu;
    tv->next_menu = Job();
    if (menu.pid < 0) menu = StartMenu(*tv, false, tv->launched);
    if (menu.pid < 0) {
        fprintf(stderr, "tv: cannot start %s: %s\n", tv->plan.tarvik.c_str(),
                WhyNotStarted(errno).c_str());
        return LeaveWith(tv, 127);
    }
    if (!PutInFront(&tv->control, menu)) {
        tv->next_menu = menu;
        return LeaveBySignal(tv);
    }
    // A menu that is gone by now shows in how it ended. The pipe stays
    // open: after its launch the menu waits on it again, until it is let go.
    WriteAll(menu.to, std::string(1, MENU_GO_BYTE));

    // While this menu runs, the ones before it end, and the shell for its
    // launch and the menu after it get ready.
    EndJob(&tv->launched_menu, SIGKILL);
    EndJob(&tv->ending_shell, SIGHUP);
    if (tv->shell.pid < 0) tv->shell = StartWaitingShell(*tv, true);
    // That menu is used only once this one has launched.
    tv->next_menu = StartMenu(*tv, true, true);

    MenuEnd end = AwaitMenu(tv, &menu, &tv->batch);
    // Asked to end, tv ends once the menu has.
    if (end.ended && EndingSignal()) return LeaveBySignal(tv);
    if (!end.launches) return LeaveWith(tv, MenuExitCode(end.status, end.left));
    // The menu has launched: its commands run next.
    tv->launched_menu = menu;
    tv->launched = true;
    const std::string batch_path = HostPath(BATCH_FILE);
    if (!TarvikFolderIsOwn()) return LeaveWith(tv, 1);
    if (tv->batch.empty() && !ReadFile(BATCH_FILE, &tv->batch)) {
        fprintf(stderr, "tv: cannot read %s\n", batch_path.c_str());
        return LeaveWith(tv, 1);
    }
    return LauncherState::COMMANDS_RUNNING;
}
