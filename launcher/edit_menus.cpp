// tvinstall --edit: the menus as text in a private folder inside Tarvik's
// own, opened in the user's own editor, checked whole when it ends and
// imported only then, with the chance to edit the same text again after a
// mistake, and never over a change another save made meanwhile without
// asking. Menus with an edit password are edited only by whoever gives it.
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/menu_database.h"
#include "launcher/launcher.h"
#include "platform/cell_mapper.h"
#include "platform/host.h"
#include "platform/pc.h"

namespace {

// The name the errors give the text, which lives in a temporary file.
const char TEXT_NAME[] = "the edited text";
// No menus text comes near this; more is something other than menus.
constexpr size_t TEXT_LIMIT = 1 << 20;

// The private folder of one edit, in Tarvik's folder: EDIT_PREFIX, the
// process id, '-' and EDIT_SUFFIX letters or digits; in it the text and
// the lock its edit holds while it lasts.
const char EDIT_PREFIX[] = "edit-";
constexpr size_t EDIT_SUFFIX = 6;
const char TEXT_FILE[] = "menus.txt";
const char EDIT_LOCK[] = ".tvedit";
// Folders an editor makes in its own (backups, swap folders) are removed
// this deep at most.
constexpr int EDIT_TREE_DEPTH = 8;
// A text that could not be imported is kept in Tarvik's folder as
// edited-menus.txt, or edited-menus-N.txt when that is taken.
const char KEPT_NAME[] = "edited-menus";
constexpr int KEPT_TRIES = 100;

// The signals that end tvinstall, and what they did before it set its own.
// SIGPIPE comes when whoever read the output has gone (2>&1 | head): the
// write fails, and tvinstall ends as the others end it.
constexpr int STOP_SIGNALS[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE};
struct sigaction original_actions[sizeof STOP_SIGNALS / sizeof *STOP_SIGNALS];

volatile sig_atomic_t stop_signal = 0; // the signal that asked to end, or 0
volatile sig_atomic_t editor_pid = 0;  // the editor while it runs, or 0

// The signal an ending signal is passed on to the editor as: the editor
// writes nowhere near tvinstall's output, so a SIGPIPE of its ends it as
// SIGTERM would.
int ForEditor(int signal_number) {
    return signal_number == SIGPIPE ? SIGTERM : signal_number;
}

// Only notes the signal: the call it interrupts returns (none restarts),
// and the way out removes the temporary folder. A signal sent to tvinstall
// alone goes on to the editor, which would otherwise be left editing a
// file that is gone.
void OnStopSignal(int signal_number) {
    stop_signal = signal_number;
    if (editor_pid > 0) kill(pid_t(editor_pid), ForEditor(signal_number));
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
    for (const std::string &line : SplitLines(text))
        Say(line);
}

// A command for the user to type, on a line of its own.
void SayCommand(const std::string &command) {
    fprintf(stderr, "  %s\n", Printable(command).c_str());
}

// The private copy of the menus: a folder made anew in Tarvik's folder,
// through the descriptor that was opened and checked as the user's alone,
// so that no one else can see, swap or fill it, whatever $TMPDIR or the
// folders above Tarvik's allow; in it the file the editor opens.
struct EditFolder {
    int tarvik = -1;  // Tarvik's folder (O_PATH), this edit's own copy
    int fd = -1;      // the edit folder (O_PATH)
    int lock = -1;    // EDIT_LOCK in it, locked while the edit lasts
    std::string name; // its name in Tarvik's folder; "" until made
};
EditFolder edit_folder;

bool IsLetterOrDigit(char c) {
    return isalnum((unsigned char)c) != 0;
}

// Whether name is an edit folder's, with the process id it names in *pid.
bool IsEditFolderName(const char *name, pid_t *pid) {
    size_t prefix = strlen(EDIT_PREFIX);
    if (strncmp(name, EDIT_PREFIX, prefix) != 0) return false;
    const char *digits = name + prefix, *p = digits;
    while (isdigit((unsigned char)*p))
        p++;
    if (p == digits || p - digits > 9 || *p != '-' ||
        strlen(p + 1) != EDIT_SUFFIX)
        return false;
    for (const char *q = p + 1; *q; q++)
        if (!IsLetterOrDigit(*q)) return false;
    *pid = pid_t(atol(digits));
    return true;
}

// Removes name in folder and, when it is a folder, everything in it, never
// following a link; folders deeper than depth are left.
bool RemoveTree(int folder, const char *name, int depth) {
    if (unlinkat(folder, name, 0) == 0 || errno == ENOENT) return true;
    if (errno != EISDIR && errno != EPERM) return false;
    if (unlinkat(folder, name, AT_REMOVEDIR) == 0) return true;
    if ((errno != ENOTEMPTY && errno != EEXIST) || depth == 0) return false;
    // A listing need not show an entry made or removed while it is read:
    // read again until the folder is empty or nothing more goes.
    for (int pass = 0; pass < 3; pass++) {
        int fd = openat(folder, name,
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        DIR *entries = fd >= 0 ? fdopendir(fd) : nullptr;
        if (!entries) {
            if (fd >= 0) close(fd);
            return false;
        }
        bool removed = false;
        while (struct dirent *entry = readdir(entries)) {
            if (strcmp(entry->d_name, ".") == 0 ||
                strcmp(entry->d_name, "..") == 0)
                continue;
            removed =
                RemoveTree(dirfd(entries), entry->d_name, depth - 1) || removed;
        }
        closedir(entries);
        if (unlinkat(folder, name, AT_REMOVEDIR) == 0) return true;
        if (!removed) break;
    }
    return false;
}

// Removes the folder and everything in it, the backup and swap files an
// editor may have left beside the text included.
void RemoveEditFile() {
    if (!edit_folder.name.empty())
        RemoveTree(edit_folder.tarvik, edit_folder.name.c_str(),
                   EDIT_TREE_DEPTH);
    edit_folder.name.clear();
    for (int *fd : {&edit_folder.lock, &edit_folder.fd}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

// Whether the edit whose folder is name in Tarvik's folder has ended: no
// process holds its lock (a process that is killed lets it go), and the
// process it names is gone, which also covers a folder killed before its
// lock was made. Either alone could be wrong: a lock is taken a moment
// after its folder is made, and a process id is used again.
bool EditHasEnded(int tarvik, const char *name, pid_t pid) {
    if (kill(pid, 0) == 0 || errno != ESRCH) return false;
    std::string lock_path = std::string(name) + "/" + EDIT_LOCK;
    int fd = openat(tarvik, lock_path.c_str(),
                    O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    bool free = flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
    close(fd);
    return free;
}

// Removes the folders of edits that ended without removing their own
// (killed with SIGKILL, or the machine stopped).
void RemoveStaleEditFolders(int tarvik) {
    int listing = openat(tarvik, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *entries = listing >= 0 ? fdopendir(listing) : nullptr;
    if (!entries) {
        if (listing >= 0) close(listing);
        return;
    }
    std::vector<std::string> stale;
    while (struct dirent *entry = readdir(entries)) {
        pid_t pid;
        struct stat st;
        if (IsEditFolderName(entry->d_name, &pid) &&
            fstatat(tarvik, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
            EditHasEnded(tarvik, entry->d_name, pid))
            stale.push_back(entry->d_name);
    }
    closedir(entries);
    for (const std::string &name : stale)
        RemoveTree(tarvik, name.c_str(), EDIT_TREE_DEPTH);
}

// Ends tvinstall the way the signal that asked it to would have, once the
// temporary folder is gone.
[[noreturn]] void EndBySignal(int signal_number) {
    RemoveEditFile();
    signal(signal_number, SIG_DFL);
    raise(signal_number);
    _exit(128 + signal_number);
}

// EDIT_SUFFIX random letters and digits.
std::string RandomSuffix() {
    static const char LETTERS[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[EDIT_SUFFIX];
    if (DosRandomBytes(random, sizeof random) != 0)
        for (size_t i = 0; i < sizeof random; i++)
            random[i] = (unsigned char)(unsigned(getpid()) * 31u + i * 17u +
                                        unsigned(time(nullptr)));
    std::string suffix;
    for (unsigned char r : random)
        suffix += LETTERS[r % (sizeof LETTERS - 1)];
    return suffix;
}

// Makes the edit folder (mode 0700) in Tarvik's folder, and writes text to
// menus.txt in it (mode 0600).
bool MakeEditFile(const std::string &text, std::string *why) {
    std::string problem;
    int tarvik = TarvikFolderDescriptor(false, &problem);
    if (tarvik >= 0) edit_folder.tarvik = fcntl(tarvik, F_DUPFD_CLOEXEC, 0);
    if (edit_folder.tarvik < 0) {
        *why = !problem.empty()
                   ? problem
                   : "cannot use " + TarvikFolder() + ": " + strerror(errno);
        return false;
    }
    RemoveStaleEditFolders(edit_folder.tarvik);
    std::string name;
    bool made = false;
    for (int tries = 0; !made && tries < 100; tries++) {
        name = EDIT_PREFIX + std::to_string(getpid()) + "-" + RandomSuffix();
        made = mkdirat(edit_folder.tarvik, name.c_str(), 0700) == 0;
        if (!made && errno != EEXIST) break;
    }
    if (!made) {
        *why = "cannot make a folder for the edit in " + TarvikFolder() + ": " +
               strerror(errno);
        return false;
    }
    edit_folder.name = name;
    const std::string shown = TarvikFolder() + "/" + name;
    edit_folder.fd = openat(edit_folder.tarvik, name.c_str(),
                            O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (edit_folder.fd < 0) {
        *why = "cannot open " + shown + ": " + strerror(errno);
        RemoveEditFile();
        return false;
    }
    // Held while the edit lasts, so that the next edit knows this one has
    // not ended; a file system without locks leaves that to the process id.
    edit_folder.lock =
        openat(edit_folder.fd, EDIT_LOCK,
               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (edit_folder.lock >= 0) flock(edit_folder.lock, LOCK_EX | LOCK_NB);
    int fd = openat(edit_folder.fd, TEXT_FILE,
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && WriteAll(fd, text);
    int error = errno;
    if (fd >= 0 && close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        *why =
            "cannot write " + shown + "/" + TEXT_FILE + ": " + strerror(error);
        RemoveEditFile();
    }
    return ok;
}

// The text the editor left, read whole through the edit folder as it was
// made: never through a link, and never from something that is not a
// regular file (a named pipe in its place would hold the read forever).
bool ReadEditFile(std::string *text, std::string *why) {
    int fd = openat(edit_folder.fd, TEXT_FILE,
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        struct stat st;
        if (error == ELOOP || (fstatat(edit_folder.fd, TEXT_FILE, &st,
                                       AT_SYMLINK_NOFOLLOW) == 0 &&
                               S_ISLNK(st.st_mode)))
            *why = std::string(TEXT_NAME) +
                   " was replaced by a symbolic link, which is not followed";
        else if (error == ENOENT)
            *why = std::string(TEXT_NAME) + " is gone: the editor removed " +
                   TEXT_FILE;
        else
            *why = "cannot read " + std::string(TEXT_NAME) + ": " +
                   strerror(error);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const char *what = S_ISDIR(st.st_mode)    ? "a folder"
                           : S_ISFIFO(st.st_mode) ? "a named pipe"
                           : S_ISSOCK(st.st_mode) ? "a socket"
                                                  : "a device";
        *why = std::string(TEXT_NAME) + " is not a plain file (it is " + what +
               ")";
        close(fd);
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
        *why = "cannot read " + std::string(TEXT_NAME) + ": " + strerror(error);
        return false;
    }
    if (text->size() > TEXT_LIMIT) {
        *why = std::string(TEXT_NAME) +
               " is larger than any menus text (over 1 MiB)";
        return false;
    }
    return true;
}

// Keeps text that was not imported as a file of its own in Tarvik's
// folder, the user's alone; answers its path, or "" with why.
std::string KeepText(const std::string &text, std::string *why) {
    int error = 0;
    for (int n = 1; n <= KEPT_TRIES; n++) {
        std::string name = std::string(KEPT_NAME) +
                           (n == 1 ? "" : "-" + std::to_string(n)) + ".txt";
        int fd =
            openat(edit_folder.tarvik, name.c_str(),
                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        bool ok = fd >= 0 && WriteAll(fd, text) && fsync(fd) == 0;
        error = errno;
        if (fd >= 0 && close(fd) != 0 && ok) {
            ok = false;
            error = errno;
        }
        if (ok) return TarvikFolder() + "/" + name;
        if (fd >= 0) unlinkat(edit_folder.tarvik, name.c_str(), 0);
        break;
    }
    *why = error ? strerror(error) : "every name is taken";
    return "";
}

// Says that the edited text was not imported, and where it is kept, with
// the command that puts it in place of the menus as they are now.
void KeepUnimported(const std::string &text) {
    std::string why;
    std::string kept = KeepText(text, &why);
    if (kept.empty()) {
        Say("your text was not imported, and it could not be kept in " +
            TarvikFolder() + ": " + why);
        return;
    }
    Say("your text was not imported; it is kept in " + kept +
        ". To replace the menus as they are now with it:");
    SayCommand("tvinstall --import " + ShellQuote(kept));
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

// The edit password's slot in the bytes of a data file, as the menu reads
// it: the 320th line, without its line end.
std::string EditPasswordIn(const std::string &data) {
    constexpr size_t LINE = FIRST_OPTION_FIELD + SLOT_EDIT_PASSWORD;
    const std::vector<std::string> lines = SplitLines(data);
    if (lines.size() <= LINE) return "";
    std::string slot = lines[LINE];
    while (!slot.empty() && slot.back() == '\r')
        slot.pop_back();
    return slot.substr(0, OPTION_CHARS);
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
// as one more argument, never as shell text. The editor runs in the edit
// folder, entered through its descriptor, and is given the file's name in
// it: no name of the folders above, which another user may be able to
// change, is on the way. Ctrl+C and Ctrl+\ typed in the editor are the
// editor's: tvinstall ignores them while it waits, as system() does.
EditorEnd RunEditor(const std::string &command) {
    if (stop_signal != 0) return EditorEnd::STOPPED;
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
        if (fchdir(edit_folder.fd) != 0) _exit(126);
        // The shell finds its folder anew rather than take the one it was
        // started in for its own.
        unsetenv("PWD");
        // exec: the editor is this process, the one a stop is passed on to;
        // not before an assignment (EDITOR="TERM=xterm vi"), which exec
        // would take for the program.
        size_t name_end = command.find_first_not_of(
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_");
        bool assignment = name_end != std::string::npos && name_end > 0 &&
                          command[name_end] == '=' &&
                          !isdigit((unsigned char)command[0]);
        std::string line = (assignment ? "" : "exec ") + command + " \"$1\"";
        execl("/bin/sh", "sh", "-c", line.c_str(), "sh", TEXT_FILE,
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
        if (stop_signal != 0) kill(pid, ForEditor(stop_signal));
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

// Reads one line from the terminal, up to LF or CR (a terminal in raw mode
// sends CR for Enter and turns it into nothing), an LF right after a CR
// that ended the last line skipped. Answers false when the input ends or a
// signal asks tvinstall to end. The bytes past capacity are read and
// dropped; *length counts those kept.
bool ReadLine(char *line, size_t capacity, size_t *length) {
    static bool after_cr = false; // the last line ended with CR
    *length = 0;
    for (;;) {
        char c;
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR && stop_signal == 0) continue;
        if (n <= 0 || stop_signal != 0) return false;
        bool skip = after_cr && c == '\n' && *length == 0;
        after_cr = false;
        if (skip) continue;
        if (c == '\r') after_cr = true;
        if (c == '\n' || c == '\r') return true;
        if (*length < capacity) line[(*length)++] = c;
    }
}

// Asks a question on the terminal until it is answered y or n (an empty
// line gives by_default); answers 'y' or 'n', or 0 when the input ends or
// a signal asks tvinstall to end.
char Ask(const char *question, char by_default) {
    for (;;) {
        if (stop_signal != 0) return 0;
        fputs(question, stderr);
        fflush(stderr);
        char line[256];
        size_t length;
        if (!ReadLine(line, sizeof line, &length)) {
            fputc('\n', stderr);
            return 0;
        }
        size_t first = 0;
        while (first < length && (line[first] == ' ' || line[first] == '\t'))
            first++;
        char answer = first == length ? by_default : line[first];
        if (answer == 'y' || answer == 'Y') return 'y';
        if (answer == 'n' || answer == 'N') return 'n';
    }
}

// Clears a buffer that held a password, so that no copy of it stays in
// memory; the empty asm keeps the compiler from dropping the memset of a
// buffer that is not read again.
void Wipe(char *buffer, size_t size) {
    memset(buffer, 0, size);
    __asm__ __volatile__("" : : "r"(buffer) : "memory");
}

// The entry the menu's password box would hold after the keys of a typed
// line: the characters it takes (blank to '}', and the PC's characters
// above ASCII, which a terminal types in UTF-8), up to PASSWORD_CHARS,
// those past it ignored; Backspace takes the last one back; every other
// key, and a character the PC lacks, is passed over.
void EntryOfLine(const char *line, size_t length, char *entry) {
    int taken = 0;
    for (size_t at = 0; at < length;) {
        unsigned char lead = (unsigned char)line[at];
        size_t size = lead < 0x80             ? 1
                      : (lead & 0xE0) == 0xC0 ? 2
                      : (lead & 0xF0) == 0xE0 ? 3
                      : (lead & 0xF8) == 0xF0 ? 4
                                              : 1;
        if (at + size > length) size = length - at;
        int byte = -1;
        if (lead == 0x7F || lead == 0x08) {
            if (taken > 0) entry[--taken] = '\0';
        } else if (size == 1) {
            if (lead >= 0x20 && lead <= 0x7D) byte = lead;
        } else {
            std::string bytes, problem;
            if (Cp437FromUtf8(std::string(line + at, size), &bytes, &problem) &&
                bytes.size() == 1)
                byte = (unsigned char)bytes[0];
            Wipe(bytes.data(), bytes.size());
        }
        if (byte >= 0 && taken < PASSWORD_CHARS) entry[taken++] = char(byte);
        at += size;
    }
    entry[taken] = '\0';
}

// How a password was asked for.
enum class Given { RIGHT, WRONG, NONE };

// Asks for the password stored as hash on the terminal, without showing
// what is typed, and checks it as the menu does.
Given AskPassword(const std::string &hash) {
    struct termios settings;
    bool quiet = tcgetattr(STDIN_FILENO, &settings) == 0;
    if (quiet) {
        struct termios hidden = settings;
        hidden.c_lflag &= tcflag_t(~(ECHO | ECHOE | ECHOK | ECHONL));
        // What was typed before the question is not taken for the answer.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden);
    }
    fputs("Edit password: ", stderr);
    fflush(stderr);
    char line[256], entry[PASSWORD_CHARS + 1];
    size_t length = 0;
    bool read = ReadLine(line, sizeof line, &length);
    if (quiet) tcsetattr(STDIN_FILENO, TCSADRAIN, &settings);
    fputc('\n', stderr);
    EntryOfLine(line, read ? length : 0, entry);
    Wipe(line, sizeof line);
    Given given = Given::NONE;
    if (read) {
        // The check reads the slot of the menu database, which holds the
        // hash to check against.
        char *slot = option_strings[SLOT_EDIT_PASSWORD];
        snprintf(slot, OPTION_BYTES, "%s", hash.c_str());
        given = PasswordMatches(SLOT_EDIT_PASSWORD, entry) == 1 ? Given::RIGHT
                                                                : Given::WRONG;
    }
    Wipe(entry, sizeof entry);
    if (stop_signal != 0) EndBySignal(stop_signal);
    return given;
}

// The edit password stored as hash ("" for none) guards the menus, as the
// menu's F2 does: whoever edits them as text gives it first, on the
// terminal. Answers whether the edit may go on, after a line that says why
// when not.
bool EditPasswordGiven(const std::string &hash, bool terminal) {
    if (hash.empty()) return true;
    if (IsStoredPassword(hash.c_str()) != 1) {
        // Damaged, or written by hand: no entry opens it, here or in the
        // menu.
        Say("the edit password is not a stored password hash, so no "
            "password opens the menus; the menus were not changed. To remove "
            "it:");
        SayCommand("tvinstall --clear-password edit");
        return false;
    }
    if (!terminal) {
        Say("the menus have an edit password, which is asked for only on a "
            "terminal; the menus were not changed");
        return false;
    }
    switch (AskPassword(hash)) {
    case Given::RIGHT:
        return true;
    case Given::WRONG:
        Say("wrong edit password; the menus were not changed");
        return false;
    case Given::NONE:
        break;
    }
    Say("no edit password was given; the menus were not changed");
    return false;
}

// Whether text holds an entry: a line that is not blank and is not a
// comment, as MenusFromText skips them.
bool HasEntries(const std::string &text) {
    size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    for (std::string line : SplitLines(text.substr(at))) {
        while (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find_first_not_of(' ') != std::string::npos && line[0] != '#')
            return true;
    }
    return false;
}

// The menus as text and the data file they came from, read as one: a save
// that comes between the two reads is taken by reading both again.
bool StartingPoint(std::string *text, std::string *data, std::string *why) {
    for (int tries = 0; tries < 5; tries++) {
        std::string before = DataFileNow(), warnings;
        bool ok = ExportMenus(text, &warnings, why);
        WriteHeldErrorOutput();
        if (!ok) return false;
        *data = DataFileNow();
        if (*data != before) continue;
        SayLines(warnings);
        return true;
    }
    *why = "the menus changed at every read; try again in a moment";
    return false;
}

// Imports the edited menus (fields, read from text), but only over the
// menus the edit started from, unless the user, told that another save has
// changed them, says to replace them; an edit password those menus have
// gained meanwhile is asked for first. Otherwise the text is kept in
// Tarvik's folder, with the command that imports it. checked: the edit
// password given at the start. Answers the exit status.
int Import(std::string started_from, const MenuFields &fields,
           const std::string &text, const std::string &checked, bool terminal) {
    for (;;) {
        bool changed = false;
        std::string report, warnings, why;
        bool ok = ImportMenuFields(
            fields, TEXT_NAME, &report, &warnings, &why,
            [&](std::string *reason) {
                if (DataFileNow() == started_from) return true;
                changed = true;
                *reason = "the menus were changed by another save while you "
                          "edited them";
                return false;
            });
        WriteHeldErrorOutput();
        SayLines(warnings);
        if (ok) {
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
        std::string now = EditPasswordIn(started_from);
        if (answer == 'y' && now != checked &&
            !EditPasswordGiven(now, terminal))
            answer = 'n';
        if (answer != 'y') {
            KeepUnimported(text);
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
    bool terminal = isatty(STDIN_FILENO) == 1;
    // As ExportMenus read it, with the text.
    const std::string password = option_strings[SLOT_EDIT_PASSWORD];
    if (!EditPasswordGiven(password, terminal)) return 1;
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
    // An editor that ends with the terminal in raw mode, or without echo,
    // would leave the question after it unanswerable: the settings from
    // before it go back once it ends.
    struct termios settings;
    bool settings_kept = terminal && tcgetattr(STDIN_FILENO, &settings) == 0;
    for (;;) {
        EditorEnd end = RunEditor(command);
        if (settings_kept) tcsetattr(STDIN_FILENO, TCSADRAIN, &settings);
        if (end == EditorEnd::STOPPED) EndBySignal(stop_signal);
        if (end == EditorEnd::FAILED) return 1;
        std::string text;
        if (!ReadEditFile(&text, &why)) {
            Say(why + "; the menus were not changed");
            return 1;
        }
        if (text == start_text) {
            printf("no changes\n");
            return 0;
        }
        // As an empty message ends a commit: a text with no entries left
        // would clear every menu, which no one means by emptying the file.
        if (!HasEntries(text)) {
            Say("the edited text is empty; the menus were not changed");
            return 1;
        }
        MenuFields fields;
        bool valid = MenusFromText(text, TEXT_NAME, &fields, &why);
        // Comments and blank lines alone change no menu: nothing is
        // written, and tvdata.bak keeps the menus before the last real
        // change.
        if (valid && start_known && fields == start_fields) {
            printf("no changes\n");
            return 0;
        }
        if (valid)
            return Import(started_from, fields, text, password, terminal);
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
    // What is still to be written goes now, while a SIGPIPE it meets can
    // still end tvinstall by that signal once the folder is gone.
    fflush(nullptr);
    RemoveEditFile();
    if (edit_folder.tarvik >= 0) close(edit_folder.tarvik);
    edit_folder.tarvik = -1;
    // A signal that came while the menus were written ends nothing: they
    // are in place, and the status says so.
    if (stop_signal != 0 && status != 0) EndBySignal(stop_signal);
    return status;
}
