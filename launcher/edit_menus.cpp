// tvinstall --edit: the menus as text in a private temporary file, opened in
// the user's own editor, checked whole when it ends and imported only then,
// with the chance to edit the same text again after a mistake, and never
// over a change another save made meanwhile without asking.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "launcher/launcher.h"
#include "platform/machine.h"
#include "platform/pc.h"

namespace {

const char DATA_FILE[] = "c:\\tarvik\\tvdata.dat";
// The name the errors give the text, which lives in a temporary file.
const char TEXT_NAME[] = "the edited text";
// No menus text comes near this; more is something other than menus.
constexpr size_t TEXT_LIMIT = 1 << 20;

// The signals that end tvinstall, and what they did before it set its own.
constexpr int STOP_SIGNALS[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
struct sigaction original_actions[sizeof STOP_SIGNALS / sizeof *STOP_SIGNALS];

volatile sig_atomic_t stop_signal = 0; // the signal that asked to end, or 0
volatile sig_atomic_t editor_pid = 0;  // the editor while it runs, or 0

// Only notes the signal: the call it interrupts returns (none restarts),
// and the way out removes the temporary file. A signal sent to tvinstall
// alone goes on to the editor, which would otherwise be left editing a
// file that is gone.
void OnStopSignal(int signal_number) {
    stop_signal = signal_number;
    if (editor_pid > 0) kill(pid_t(editor_pid), signal_number);
}

void CatchStopSignals() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(STOP_SIGNALS); i++) {
        sigaction(STOP_SIGNALS[i], nullptr, &original_actions[i]);
        // A signal ignored by whoever started tvinstall (nohup) stays so.
        if (original_actions[i].sa_handler == SIG_IGN) continue;
        sigaction(STOP_SIGNALS[i], &action, nullptr);
    }
}

// The signals as tvinstall found them, for the editor.
void RestoreStopSignals() {
    for (size_t i = 0; i < std::size(STOP_SIGNALS); i++)
        sigaction(STOP_SIGNALS[i], &original_actions[i], nullptr);
}

// Writes a message line on the error output after the program's name.
void Say(const std::string &line) {
    fprintf(stderr, "tvinstall: %s\n", Printable(line).c_str());
}

// Each line of text as Say writes it.
void SayLines(const std::string &text) {
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        Say(text.substr(at, end - at));
    }
}

// What the file layer said on the error output (a refused link, say), once.
void SayPlatformErrors() {
    if (!Pc().error_output.empty()) fputs(Pc().error_output.c_str(), stderr);
    Pc().error_output.clear();
}

// The private copy of the menus: a folder that only the user may enter,
// made anew under $TMPDIR (or /tmp), and in it the file the editor opens.
struct EditFile {
    std::string folder; // "" until made
    std::string path;
};
EditFile edit_file;

// Removes the folder and everything in it, the backup and swap files an
// editor may have left beside the text included.
void RemoveEditFile() {
    if (edit_file.folder.empty()) return;
    std::error_code error;
    std::filesystem::remove_all(edit_file.folder, error);
    edit_file.folder.clear();
}

// Ends tvinstall the way the signal that asked it to would have, once the
// temporary file is gone.
[[noreturn]] void EndBySignal(int signal_number) {
    RemoveEditFile();
    signal(signal_number, SIG_DFL);
    raise(signal_number);
    _exit(128 + signal_number);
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

bool MakeEditFile(const std::string &text, std::string *why) {
    const char *tmpdir = getenv("TMPDIR");
    std::string base = tmpdir && tmpdir[0] == '/' ? tmpdir : "/tmp";
    std::string pattern = base + "/tarvik-edit-XXXXXX";
    // mkdtemp makes the folder new, and readable by its owner only.
    if (!mkdtemp(pattern.data())) {
        *why = "cannot make a temporary folder in " + base + ": " +
               strerror(errno);
        return false;
    }
    edit_file.folder = pattern;
    edit_file.path = pattern + "/menus.txt";
    int fd = open(edit_file.path.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && WriteAll(fd, text);
    int error = errno;
    if (fd >= 0 && close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        *why = "cannot write " + edit_file.path + ": " + strerror(error);
        RemoveEditFile();
    }
    return ok;
}

// The text the editor left, read whole.
bool ReadEditFile(std::string *text, std::string *why) {
    int fd = open(edit_file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = fd < 0 ? std::string(strerror(errno)) : "not a plain file";
        if (fd >= 0) close(fd);
        return false;
    }
    text->clear();
    char block[8192];
    ssize_t n;
    while ((n = read(fd, block, sizeof block)) != 0 &&
           text->size() <= TEXT_LIMIT) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text->append(block, size_t(n));
    }
    int error = errno;
    close(fd);
    if (n < 0) {
        *why = strerror(error);
        return false;
    }
    if (text->size() > TEXT_LIMIT) {
        *why = "it is larger than any menus text (over 1 MiB)";
        return false;
    }
    return true;
}

// The bytes of tvdata.dat as they are now; "" when there is none.
std::string DataFileNow() {
    std::string bytes;
    DosFile *file = DosOpen(DATA_FILE, "rb");
    if (!file) return bytes;
    char block[8192];
    for (int n; (n = DosRead(file, block, int(sizeof block))) > 0;)
        bytes.append(block, size_t(n));
    DosClose(file);
    return bytes;
}

// Whether name is a program on $PATH.
bool OnPath(const char *name) {
    const char *path = getenv("PATH");
    std::string folders = path && *path ? path : "/usr/bin:/bin";
    for (size_t at = 0, end; at <= folders.size(); at = end + 1) {
        end = folders.find(':', at);
        if (end == std::string::npos) end = folders.size();
        std::string folder = folders.substr(at, end - at);
        std::string program = (folder.empty() ? "." : folder) + "/" + name;
        struct stat st;
        if (stat(program.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(program.c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

// The editor's command line: $VISUAL, else $EDITOR, else Debian's
// sensible-editor where there is one, else vi.
std::string EditorCommand() {
    for (const char *name : {"VISUAL", "EDITOR"}) {
        const char *value = getenv(name);
        if (value && *value) return value;
    }
    return OnPath("sensible-editor") ? "sensible-editor" : "vi";
}

// How the editor ended.
enum class EditorEnd { DONE, FAILED, STOPPED };

// Runs the editor on the file and waits for it. The command is read by
// /bin/sh, so that it may carry arguments and quotes of its own
// (EDITOR="code -w", as crontab and git take it); the file's name goes to it
// as one more argument, never as shell text. Ctrl+C and Ctrl+\ typed in the
// editor are the editor's: tvinstall ignores them while it waits, as
// system() does.
EditorEnd RunEditor(const std::string &command) {
    struct sigaction ignore, old_int, old_quit;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        RestoreStopSignals();
        // exec: the editor is this process, the one a stop is passed on to;
        // not before an assignment (EDITOR="TERM=xterm vi"), which exec
        // would take for the program.
        size_t name_end = command.find_first_not_of(
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_");
        bool assignment = name_end != std::string::npos && name_end > 0 &&
                          command[name_end] == '=' &&
                          !isdigit((unsigned char)command[0]);
        std::string line = (assignment ? "" : "exec ") + command + " \"$1\"";
        execl("/bin/sh", "sh", "-c", line.c_str(), "sh", edit_file.path.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    EditorEnd end = EditorEnd::FAILED;
    if (pid < 0) {
        Say("cannot start the editor " + command + ": " + strerror(errno) +
            "; the menus were not changed");
    } else {
        editor_pid = pid;
        // A stop that came before the editor was known goes on to it too.
        if (stop_signal != 0) kill(pid, stop_signal);
        int status = 0;
        pid_t waited;
        while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR &&
               stop_signal == 0) {
        }
        editor_pid = 0;
        if (stop_signal != 0) {
            end = EditorEnd::STOPPED;
        } else if (waited < 0) {
            Say("lost the editor " + command + ": " + strerror(errno) +
                "; the menus were not changed");
        } else if (WIFSIGNALED(status)) {
            Say("the editor " + command + " was ended by signal " +
                std::to_string(WTERMSIG(status)) + " (" +
                strsignal(WTERMSIG(status)) + "); the menus were not changed");
        } else if (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127) {
            // The shell's answer for a command it could not find or run.
            Say("the editor " + command +
                " could not be started; the menus were not changed");
        } else if (WEXITSTATUS(status) != 0) {
            Say("the editor " + command + " ended with status " +
                std::to_string(WEXITSTATUS(status)) +
                "; the menus were not changed");
        } else {
            end = EditorEnd::DONE;
        }
    }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    return end;
}

// Asks a question on the terminal until it is answered y or n (an empty
// line gives by_default); answers 'y' or 'n', or 0 when the input ends or
// a signal asks tvinstall to end.
char Ask(const char *question, char by_default) {
    for (;;) {
        fputs(question, stderr);
        fflush(stderr);
        std::string line;
        for (;;) {
            char c;
            ssize_t n = read(STDIN_FILENO, &c, 1);
            if (n < 0 && errno == EINTR && stop_signal == 0) continue;
            if (n <= 0) {
                fputc('\n', stderr);
                return 0;
            }
            if (c == '\n') break;
            line += c;
        }
        size_t first = line.find_first_not_of(" \t\r");
        char answer = first == std::string::npos ? by_default : line[first];
        if (answer == 'y' || answer == 'Y') return 'y';
        if (answer == 'n' || answer == 'N') return 'n';
    }
}

// The menus as text and the data file they came from, read as one: a save
// that comes between the two reads is taken by reading both again.
bool StartingPoint(std::string *text, std::string *data, std::string *why) {
    for (int tries = 0; tries < 5; tries++) {
        std::string before = DataFileNow(), warnings;
        bool ok = ExportMenus(text, &warnings, why);
        SayPlatformErrors();
        if (!ok) return false;
        *data = DataFileNow();
        if (*data != before) continue;
        SayLines(warnings);
        return true;
    }
    *why = "the menus changed at every read; try again in a moment";
    return false;
}

// Imports the edited text, but only over the menus the edit started from,
// unless the user, told that another save has changed them, says to
// replace them. Answers the exit status.
int Import(std::string started_from, bool terminal) {
    for (;;) {
        bool changed = false;
        std::string report, why;
        bool ok = ImportMenus(
            edit_file.path, &report, &why, [&](std::string *reason) {
                if (DataFileNow() == started_from) return true;
                changed = true;
                *reason = "the menus were changed by another save while you "
                          "edited them";
                return false;
            });
        SayPlatformErrors();
        if (ok) {
            // The temporary file is gone once tvinstall ends: the report
            // names the text instead.
            std::string file = "the menus of " + edit_file.path;
            size_t at = report.find(file);
            if (at != std::string::npos)
                report.replace(at, file.size(), "the edited text");
            printf("Tarvik's files are in %s\n%s", TarvikFolder().c_str(),
                   report.c_str());
            return 0;
        }
        SayLines(why);
        if (!changed) {
            Say("the menus were not changed");
            return 1;
        }
        char answer = 0;
        if (terminal) {
            // What the file holds now is what a yes replaces.
            started_from = DataFileNow();
            answer = Ask("Replace them with your text (y), or keep them "
                         "and give up (n)? [n] ",
                         'n');
            if (stop_signal != 0) EndBySignal(stop_signal);
        }
        if (answer != 'y') {
            Say("your text was not imported; tvinstall --edit starts again "
                "from the menus as they are now");
            return 1;
        }
    }
}

int Edit() {
    std::string start_text, started_from, why;
    if (!StartingPoint(&start_text, &started_from, &why)) {
        SayLines(why);
        return 1;
    }
    MenuFields start_fields;
    std::string unused;
    // An export reads back as it was written; where it cannot (a field
    // the warnings named), every text the editor leaves counts as a change.
    bool start_known =
        MenusFromText(start_text, TEXT_NAME, &start_fields, &unused);
    if (!MakeEditFile(start_text, &why)) {
        Say(why);
        return 1;
    }
    std::string command = EditorCommand();
    bool terminal = isatty(STDIN_FILENO) == 1;
    for (;;) {
        EditorEnd end = RunEditor(command);
        if (end == EditorEnd::STOPPED) EndBySignal(stop_signal);
        if (end == EditorEnd::FAILED) return 1;
        std::string text;
        if (!ReadEditFile(&text, &why)) {
            Say("cannot read the edited text (" + why +
                "); the menus were not changed");
            return 1;
        }
        MenuFields fields;
        bool valid =
            text == start_text || MenusFromText(text, TEXT_NAME, &fields, &why);
        // Comments and blank lines alone change no menu: nothing is
        // written, and tvdata.bak keeps the menus before the last real
        // change.
        if (text == start_text ||
            (valid && start_known && fields == start_fields)) {
            printf("no changes\n");
            return 0;
        }
        if (valid) return Import(started_from, terminal);
        SayLines(why);
        char answer = 0;
        if (terminal) {
            answer = Ask("Edit the same text again (y), or give up and "
                         "change nothing (n)? [y] ",
                         'y');
            if (stop_signal != 0) EndBySignal(stop_signal);
        }
        if (answer != 'y') {
            Say("the menus were not changed");
            return 1;
        }
    }
}

} // namespace

int EditMenus() {
    CatchStopSignals();
    int status = Edit();
    RemoveEditFile();
    // A signal that came while the menus were written ends nothing: they
    // are in place, and the status says so.
    if (stop_signal != 0 && status != 0) EndBySignal(stop_signal);
    return status;
}
