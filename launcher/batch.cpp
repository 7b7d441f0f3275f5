// The hand-off batch file as a /bin/sh script: the lines run in order in one
// shell, so a cd holds for the lines after it, and the DOS forms the menu
// writes (cls, a drive change, cd\path, pause, tv) are translated first.
#include <ctype.h>
#include <errno.h>
#include <langinfo.h>
#include <limits.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "launcher/launcher.h"
#include "platform/cell_mapper.h"
#include "platform/machine.h"

namespace {

// The script's own variable: the status of the last line that failed.
const char FAILED_STATUS[] = "tarvik_failed_status";

std::string Trimmed(const std::string &line) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) return "";
    size_t end = line.find_last_not_of(" \t");
    return line.substr(start, end - start + 1);
}

bool IsWord(const std::string &line, const char *word) {
    if (line.size() != strlen(word)) return false;
    for (size_t i = 0; i < line.size(); i++)
        if (tolower((unsigned char)line[i]) != word[i]) return false;
    return true;
}

bool IsDrive(const std::string &text) {
    return text.size() >= 2 && isalpha((unsigned char)text[0]) &&
           text[1] == ':';
}

// A byte that ends a DOS path in a cd line: a blank, or the start of the
// shell text that follows it ("cd \tarvik && pwd", "cd\tarvik; ls").
bool EndsDosPath(char c) {
    return c == ' ' || c == '\t' || strchr(";&|<>()", c) != nullptr;
}

// Whether text begins with "." or "..", standing alone or before a
// backslash: the DOS way up ("..", "..\name") rather than a Unix path.
bool BeginsWithDots(const std::string &text) {
    size_t dots = text.compare(0, 2, "..") == 0 ? 2 : text[0] == '.' ? 1 : 0;
    return dots > 0 && (dots == text.size() || text[dots] == '\\' ||
                        EndsDosPath(text[dots]));
}

// Whether text is a path in DOS form: from a drive's root ("\\path"), with
// a drive ("c:", "c:\\path"), or a way up ("..", "..\\name").
bool IsDosPath(const std::string &text) {
    return !text.empty() &&
           (text[0] == '\\' || IsDrive(text) || BeginsWithDots(text));
}

// A cd line in DOS form, split into its DOS path and the shell text after
// it: "cd\path", "cd \path", "cd c:\path", and the ways up "cd..",
// "cd..\name", "cd .." (".." at a drive's root stays there, as in DOS). A
// path quoted whole, in double or single quotes (cd "\Program Files"), is
// the path inside them, taken as it stands: a backslash there is DOS's, not
// the shell's. Answers false for any other line, which runs as it stands.
bool SplitDosCd(const std::string &line, std::string *path, std::string *rest) {
    if (line.size() < 3 || tolower((unsigned char)line[0]) != 'c' ||
        tolower((unsigned char)line[1]) != 'd')
        return false;
    size_t at = 2;
    bool glued = line[at] == '\\' || line[at] == '.';
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
        at++;
    if (!glued && at == 2) return false; // "cdrom", "cd-player"
    std::string argument = line.substr(at);
    if (argument.empty()) return false;
    if (argument[0] == '"' || argument[0] == '\'') {
        size_t close = argument.find(argument[0], 1);
        if (close == std::string::npos ||
            (close + 1 < argument.size() && !EndsDosPath(argument[close + 1])))
            return false;
        *path = argument.substr(1, close - 1);
        *rest = argument.substr(close + 1);
        return IsDosPath(*path);
    }
    if (!IsDosPath(argument)) return false;
    size_t end = 0;
    while (end < argument.size() && !EndsDosPath(argument[end]))
        end++;
    *path = argument.substr(0, end);
    *rest = argument.substr(end);
    return true;
}

// The steps of a DOS path after its drive and leading backslash (lowered
// already by LowerDosPath): "", "." and ".." are kept as steps.
std::vector<std::string> DosSteps(const std::string &path) {
    std::vector<std::string> steps;
    std::string step;
    for (char c : path) {
        if (c == '\\' || c == '/') {
            steps.push_back(step);
            step.clear();
        } else {
            step += c;
        }
    }
    steps.push_back(step);
    return steps;
}

// A drive's root as the shell's $PWD names it once a cd has gone there:
// "." steps, ".." steps and repeated slashes resolved as text, as a cd
// without -P resolves them, and no slash at the end, so that a root given
// as "/home/me/c/" or "/home/me/./c" is still known for one. "" when the
// drive has none.
std::string NormalRoot(char letter) {
    std::string root = DriveRoot(letter);
    if (root.empty()) return root;
    root = std::filesystem::path(root).lexically_normal().string();
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}

// A DOS path as stored, lower-cased as the drive's folders are: the capitals
// of code page 437 that have a small letter become it (\ÉCOLE is école), in
// a line stored as UTF-8 too. Lowered before the path leaves code page 437,
// since in another encoding its bytes are not the page's letters.
std::string LowerDosPath(const std::string &path, bool utf8) {
    std::string bytes = path, problem;
    // UTF-8 with a character the page lacks: its ASCII letters alone.
    bool page = !utf8 || Cp437FromUtf8(path, &bytes, &problem);
    // The drive letter stays as it was written, for "No drive D:".
    for (size_t at = IsDrive(path) ? 2 : 0; at < bytes.size(); at++)
        if (page || uint8_t(bytes[at]) < 0x80)
            bytes[at] = char(LowerCaseLetter(uint8_t(bytes[at])));
    return utf8 && page ? Utf8FromCp437(bytes) : bytes;
}

// The shell text that a DOS cd path and the text after it become, or that
// a bare drive change does (path "d:" and rest ""), both in the shell's
// encoding already. A drive with no root says so as a bare "d:" does, and
// fails.
std::string DosCdCommand(const std::string &path, const std::string &rest) {
    bool drive = IsDrive(path);
    if (drive && DriveRoot(path[0]).empty())
        return "{ echo " + ShellQuote("No drive " + path.substr(0, 2)) +
               " >&2; false; }" + rest;
    if (drive || path[0] == '\\') {
        // From the drive's root: ".." there stays at the root.
        std::string from_root = drive ? path.substr(2) : path;
        std::vector<std::string> kept;
        for (const std::string &step : DosSteps(from_root)) {
            if (step == "..") {
                if (!kept.empty()) kept.pop_back();
            } else if (!step.empty() && step != ".") {
                kept.push_back(step);
            }
        }
        // The root in the form the ".." test below compares with $PWD.
        std::string folder = NormalRoot(drive ? path[0] : 'C');
        for (const std::string &step : kept)
            folder += (folder == "/" ? "" : "/") + step;
        return "cd -- " + ShellQuote(folder) + rest;
    }
    // From the current folder, which only the shell knows: each ".." goes
    // up unless the folder is a drive's root.
    std::string roots;
    for (char letter = 'A'; letter <= 'Z'; letter++) {
        std::string root = NormalRoot(letter);
        if (!root.empty())
            roots += (roots.empty() ? "" : "|") + ShellQuote(root);
    }
    std::string command = "tarvik_folder=$PWD; ";
    for (const std::string &step : DosSteps(path)) {
        if (step == "..")
            command += "case $tarvik_folder in " + roots +
                       ") ;; *) tarvik_folder=${tarvik_folder%/*}; "
                       "tarvik_folder=${tarvik_folder:-/} ;; esac; ";
        else if (!step.empty() && step != ".")
            command +=
                "tarvik_folder=${tarvik_folder%/}/" + ShellQuote(step) + "; ";
    }
    return command + "cd -- \"$tarvik_folder\"" + rest;
}

struct termios prompt_modes;        // the terminal's before a quiet wait
volatile sig_atomic_t prompt_quiet; // 1 while the wait has echo off

// Ended by a signal at the prompt, the pause first gives the terminal its
// echo back when it took it, so that the lines after the pause are seen as
// they are typed; ended by SIGTERM (tv passes it on to the commands), it
// ends its line, so that what comes next (the shell's "Terminated") starts
// a line of its own.
void EndPrompt(int sig) {
    if (prompt_quiet) tcsetattr(STDIN_FILENO, TCSANOW, &prompt_modes);
    if (sig == SIGTERM) {
        ssize_t ignored = write(STDOUT_FILENO, "\n", 1);
        (void)ignored;
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

// Catches sig with EndPrompt, unless it is ignored (as it was inherited).
void EndPromptOn(int sig) {
    struct sigaction found;
    sigaction(sig, nullptr, &found);
    if (found.sa_handler != SIG_IGN) signal(sig, EndPrompt);
}

// The longest wait for the terminal to say where its cursor is. A terminal
// answers at once, or within a round trip over a slow link; one that never
// answers (a serial console, an emulator without the report) costs this
// much before the prompt shows.
constexpr int CURSOR_REPLY_MS = 250;

long long MonotonicMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// Reads standard input until it holds a cursor position report, ESC [ row
// ; column R, and answers its column; -1 when none came within
// CURSOR_REPLY_MS. Other bytes that come meanwhile were typed ahead of the
// prompt, and go with the keys typed before it.
int ReadCursorReply() {
    long long deadline = MonotonicMs() + CURSOR_REPLY_MS;
    std::string seen;
    for (;;) {
        long long left = deadline - MonotonicMs();
        if (left <= 0) return -1;
        struct pollfd in = {STDIN_FILENO, POLLIN, 0};
        int ready = poll(&in, 1, int(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return -1;
        char block[64];
        ssize_t n = read(STDIN_FILENO, block, sizeof block);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return -1;
        seen.append(block, size_t(n));
        for (size_t at = seen.find("\033["); at != std::string::npos;
             at = seen.find("\033[", at + 1)) {
            size_t p = at + 2, row_digits = 0, column_digits = 0;
            int column = 0;
            while (p < seen.size() && isdigit((unsigned char)seen[p])) {
                p++;
                row_digits++;
            }
            if (p >= seen.size() || seen[p] != ';' || row_digits == 0) continue;
            for (p++; p < seen.size() && isdigit((unsigned char)seen[p]); p++)
                if (++column_digits <= 4)
                    column = column * 10 + (seen[p] - '0');
            if (p < seen.size() && seen[p] == 'R' && column_digits > 0)
                return column;
        }
    }
}

// Which column the terminal's cursor stands in, as the terminal on standard
// input and output says when asked (ESC [ 6 n); 0 when there is no terminal
// to ask, -1 when it did not answer in time. The answer is read with echo
// off, so
// it never shows; the signals that end or stop the process wait until the
// terminal's settings are back, so that none leaves it without echo.
int CursorColumn() {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return 0;
    const char *term = getenv("TERM");
    if (term && strcmp(term, "dumb") == 0) return 0;
    struct termios saved;
    if (tcgetattr(STDIN_FILENO, &saved) != 0) return 0;
    sigset_t held, before;
    sigemptyset(&held);
    for (int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGTERM, SIGHUP})
        sigaddset(&held, sig);
    sigprocmask(SIG_BLOCK, &held, &before);
    struct termios quiet = saved;
    quiet.c_lflag &= tcflag_t(~(ICANON | ECHO));
    quiet.c_cc[VMIN] = 0;
    quiet.c_cc[VTIME] = 0;
    int column = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0) {
        static const char QUERY[] = "\033[6n";
        if (write(STDOUT_FILENO, QUERY, sizeof QUERY - 1) ==
            ssize_t(sizeof QUERY - 1))
            column = ReadCursorReply();
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return column;
}

// Whether a stored line is UTF-8 rather than code page 437: it holds bytes
// above ASCII, and all of them form well-formed UTF-8. An older tvinstall
// --import stored UTF-8 text byte for byte, and its commands must run as
// they ran then. Code page 437 text practically never reads as UTF-8: the
// page's accented letters (0x80-0xA5), and its shades and single lines
// (0xB0-0xBF), are UTF-8 continuation bytes, which cannot begin a
// character; the bytes that can (0xC2-0xF4) are its double lines, blocks,
// Greek letters and maths signs (ß is 0xE1), and each would have to stand
// just before one to three such continuation bytes, with no ASCII between.
// "Grüße" is 47 72 81 E1 65 in the page, and no UTF-8.
bool StoredAsUtf8(const std::string &line) {
    bool above_ascii = false;
    for (size_t at = 0; at < line.size();) {
        if (uint8_t(line[at]) < 0x80) {
            at++;
            continue;
        }
        if (NextUtf8(line, &at) < 0) return false;
        above_ascii = true;
    }
    return above_ascii;
}

// The character type of the locale the environment names (LC_ALL,
// LC_CTYPE, LANG) as the process's own while this lives; tv's own, C, comes
// back after, so that nothing else tv does depends on it. (glibc's newlocale
// would leave tv's alone, but loses the folder list of LOCPATH at every
// call, where setlocale frees it.) One that is not installed leaves C.
class EnvironmentCtype {
  public:
    EnvironmentCtype() {
        const char *was = setlocale(LC_CTYPE, nullptr);
        was_ = was ? was : "C";
        installed_ = setlocale(LC_CTYPE, "") != nullptr;
    }
    ~EnvironmentCtype() { setlocale(LC_CTYPE, was_.c_str()); }
    EnvironmentCtype(const EnvironmentCtype &) = delete;
    EnvironmentCtype &operator=(const EnvironmentCtype &) = delete;
    bool Installed() const { return installed_; }

  private:
    std::string was_;
    bool installed_;
};

// The encoding of the commands' shell: that of the locale the environment
// names.
struct ShellEncoding {
    enum { AS_STORED, UTF8, OTHER } kind = AS_STORED;
    std::string name; // its codeset, for messages

    ShellEncoding() {
        EnvironmentCtype ctype;
        // One that is not installed counts as C.
        if (!ctype.Installed()) return;
        name = nl_langinfo(CODESET);
        const char *codeset = name.c_str();
        if (strcasecmp(codeset, "UTF-8") == 0 ||
            strcasecmp(codeset, "utf8") == 0)
            kind = UTF8;
        // C's codeset is ASCII, which has no place for any byte above it:
        // there the bytes go as they are stored, as they always did.
        else if (strcasecmp(codeset, "ANSI_X3.4-1968") != 0 &&
                 strcasecmp(codeset, "ASCII") != 0 &&
                 strcasecmp(codeset, "US-ASCII") != 0)
            kind = OTHER;
    }

    // text, a stored line or part of one (UTF-8 when utf8, else code page
    // 437), in this encoding; ASCII and control bytes always go as they
    // are. False, with the character's code point in *lacking, when the
    // encoding has no place for a character of it.
    bool Convert(const std::string &text, bool utf8, std::string *out,
                 uint32_t *lacking) const {
        if (kind == AS_STORED) {
            *out = text;
            return true;
        }
        if (kind == UTF8) {
            *out = utf8 ? text : Utf8FromCp437(text);
            return true;
        }
        out->clear();
        EnvironmentCtype ctype;
        for (size_t at = 0; at < text.size();) {
            uint8_t byte = uint8_t(text[at]);
            if (byte < 0x80) {
                *out += char(byte);
                at++;
                continue;
            }
            uint32_t code = CP437_TO_UNICODE[byte];
            if (utf8)
                code = uint32_t(NextUtf8(text, &at));
            else
                at++;
            char bytes[MB_LEN_MAX];
            mbstate_t state = {};
            size_t length = wcrtomb(bytes, wchar_t(code), &state);
            if (length == size_t(-1)) {
                *lacking = code;
                return false;
            }
            out->append(bytes, length);
        }
        return true;
    }
};

} // namespace

std::string ShellQuote(const std::string &text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

bool StartOwnLine(FILE *stream) {
    fflush(stdout);
    fflush(stream);
    int column = CursorColumn();
    if (column > 1) {
        fputc('\n', stream);
        fflush(stream);
    }
    return column >= 0;
}

int WaitForEnter(const char *status) {
    EndPromptOn(SIGTERM);
    // The keys go before the prompt shows, so an Enter pressed once it is on
    // the screen counts and one typed while the commands ran does not.
    if (isatty(STDIN_FILENO)) tcflush(STDIN_FILENO, TCIFLUSH);
    bool answered = StartOwnLine(stdout);
    if (status) printf("The command ended with status %s. ", status);
    fputs("Press Enter to return to the menu", stdout);
    if (status) putchar('.');
    fflush(stdout);
    // An answer that missed the wait (a slow link) would be echoed after
    // the prompt as "^[[5;4R": the line is read with echo off instead, and
    // the answer goes with the keys typed before Enter. The Enter itself is
    // still echoed, as it always was.
    bool quiet = false;
    if (!answered && tcgetattr(STDIN_FILENO, &prompt_modes) == 0) {
        struct termios modes = prompt_modes;
        modes.c_lflag &= tcflag_t(~ECHO);
        modes.c_lflag |= ECHONL;
        for (int sig : {SIGINT, SIGQUIT, SIGHUP})
            EndPromptOn(sig);
        prompt_quiet = 1;
        quiet = tcsetattr(STDIN_FILENO, TCSANOW, &modes) == 0;
        if (!quiet) prompt_quiet = 0;
    }
    int c;
    while ((c = getchar()) != EOF && c != '\n' && c != '\r') {
    }
    if (quiet) {
        tcsetattr(STDIN_FILENO, TCSANOW, &prompt_modes);
        prompt_quiet = 0;
    }
    putchar('\n');
    return 0;
}

std::string BatchToScript(const std::string &batch,
                          const std::string &start_folder,
                          const std::string &pause_command,
                          const std::string &menu_command) {
    // Ctrl+C ends the command that is running, not the script: a trap with a
    // command is reset in the commands the shell starts. The trap runs once
    // the command has ended, and ends the line the terminal's "^C" echo
    // left open, so that what comes next starts a line of its own.
    std::string script = "trap echo INT QUIT\n";
    // The status of the last line that failed since the last pause; the way
    // back to the menu waits on it, so that an error stays on the screen.
    const std::string failed = " || " + std::string(FAILED_STATUS) + "=$?\n";
    script += std::string(FAILED_STATUS) + "=0\n";
    const std::string way_back =
        menu_command.empty() ? "exit " + std::to_string(SCRIPT_REACHED_TV)
                             : menu_command;
    // Commands meant for the start folder never run anywhere else (a gone
    // folder would leave them in Tarvik's own, where rm *.tmp would hit its
    // files): the user is told, and the menu comes back.
    if (!start_folder.empty())
        script +=
            "cd -- " + ShellQuote(start_folder) +
            " 2>/dev/null || { printf '%s\\n' " +
            ShellQuote("tv: the folder tv was started in, " + start_folder +
                       ", is gone, so the commands were not run.") +
            " >&2; " + pause_command + "; " + way_back + "; }\n";
    // The lines of the item's Command String are counted from 1, after the
    // cls that the menu writes first. Each line goes through eval after as
    // many line ends as lines stand before it, so that the shell's own
    // errors name the item's line ("tv: 2: cd: can't cd to ...") rather
    // than one of this script.
    int number = 0;      // the line's number in the item
    bool opening = true; // the batch's first line
    // The locale is looked up only for a batch that needs it: ASCII is the
    // same in every encoding.
    bool ascii = true;
    for (char c : batch)
        ascii = ascii && uint8_t(c) < 0x80;
    std::unique_ptr<ShellEncoding> shell;
    if (!ascii) shell = std::make_unique<ShellEncoding>();
    uint32_t lacking = 0; // a character the shell's encoding has no place for
    const std::string no_way_back =
        " " + std::to_string(SCRIPT_BACK_FD) + ">&-";
    for (size_t at = 0; at < batch.size();) {
        size_t end = batch.find('\n', at);
        if (end == std::string::npos) end = batch.size();
        std::string raw = batch.substr(at, end - at);
        at = end + 1;
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        std::string line = Trimmed(raw);
        if (!opening || !IsWord(line, "cls")) number++;
        opening = false;
        const bool utf8 = !ascii && StoredAsUtf8(raw);
        // The line's text in the shell's encoding, or false: a character it
        // has no place for stops the whole batch.
        auto in_shell = [&](const std::string &text, std::string *out) {
            if (ascii) {
                *out = text;
                return true;
            }
            return shell->Convert(text, utf8, out, &lacking);
        };
        auto run = [&](const std::string &command, const std::string &after) {
            std::string lines_before(size_t(number > 1 ? number - 1 : 0), '\n');
            script += "command eval " + ShellQuote(lines_before + command) +
                      after + failed;
        };
        std::string path, rest;
        if (IsWord(line, "tv")) {
            script += "[ \"$" + std::string(FAILED_STATUS) + "\" = 0 ] || " +
                      pause_command + " \"$" + FAILED_STATUS + "\"\n";
            script += way_back + "\n";
            return script;
        }
        if (IsWord(line, "cls")) {
            script += "printf '\\033[H\\033[2J'\n";
        } else if (IsWord(line, "pause")) {
            script +=
                std::string(FAILED_STATUS) + "=0\n" + pause_command + "\n";
        } else if (line.size() == 2 && IsDrive(line)) {
            run(DosCdCommand(line, ""), "");
        } else if (SplitDosCd(line, &path, &rest)) {
            // The cd and its path are translated; what follows them is the
            // user's own shell text, and stays as it stands.
            std::string shell_path, shell_rest;
            if (!in_shell(LowerDosPath(path, utf8), &shell_path) ||
                !in_shell(rest, &shell_rest))
                break;
            run(DosCdCommand(shell_path, shell_rest), no_way_back);
        } else {
            // The user's own command: running it as it stands is the job.
            // Each line is parsed on its own, as a batch line is, so that an
            // unbalanced quote or a trailing | cannot swallow the lines after
            // it and with them the way back to the menu; "command" keeps a
            // syntax error in eval from ending the shell.
            std::string command;
            if (!in_shell(raw, &command)) break;
            run(command, no_way_back);
        }
    }
    // A command must never run with other characters than the user wrote:
    // with one the shell's encoding lacks, none of the lines runs. The words
    // fit one line of 80 columns, with the pause prompt after them.
    if (lacking != 0) {
        char words[200];
        snprintf(words, sizeof words,
                 "tv: line %d holds U+%04X, which %s lacks, so nothing was "
                 "run.",
                 number, unsigned(lacking), shell->name.c_str());
        return "trap echo INT QUIT\nprintf '%s\\n' " + ShellQuote(words) +
               " >&2; " + pause_command + "; " + way_back + "\n";
    }
    // The batch file ended without its tv line: the menu does not come back.
    script += "exit 90\n";
    return script;
}
