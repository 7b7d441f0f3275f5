// The hand-off batch file as a /bin/sh script: the lines run in order in one
// shell, so a cd holds for the lines after it, and the DOS forms the menu
// writes (cls, a drive change, cd\path, pause, tv) are translated first.
#include <ctype.h>
#include <langinfo.h>
#include <limits.h>
#include <locale.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <termios.h>
#include <unistd.h>
#include <wchar.h>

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

// "cd\path", "cd \path" or "cd c:\path": the DOS path, else "".
std::string DosCdTarget(const std::string &line) {
    if (line.size() < 3 || tolower((unsigned char)line[0]) != 'c' ||
        tolower((unsigned char)line[1]) != 'd')
        return "";
    std::string rest = Trimmed(line.substr(2));
    if (rest.empty()) return "";
    bool drive =
        rest.size() >= 2 && isalpha((unsigned char)rest[0]) && rest[1] == ':';
    if (rest[0] == '\\' || drive) return rest;
    return "";
}

// Ended by SIGTERM at the prompt (tv passes it on to the commands), the
// pause ends its line first, so that what comes next (the shell's
// "Terminated") starts a line of its own.
void EndPromptLine(int sig) {
    ssize_t ignored = write(STDOUT_FILENO, "\n", 1);
    (void)ignored;
    signal(sig, SIG_DFL);
    raise(sig);
}

} // namespace

std::string BatchInLocale(const std::string &batch) {
    // ASCII is the same in every encoding: most commands need no locale.
    bool ascii = true;
    for (char c : batch)
        ascii = ascii && uint8_t(c) < 0x80;
    if (ascii) return batch;
    // The locale the environment names (LC_ALL, LC_CTYPE, LANG), without
    // making it tv's own. One that is not installed counts as C.
    locale_t locale = newlocale(LC_CTYPE_MASK, "", locale_t(0));
    if (locale == locale_t(0)) return batch;
    const char *codeset = nl_langinfo_l(CODESET, locale);
    std::string text;
    if (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0) {
        text = Utf8FromCp437(batch);
    } else {
        // Another encoding takes each character it has; a character it
        // lacks, and every byte under C (ASCII), goes as it is stored.
        locale_t was = uselocale(locale);
        for (char c : batch) {
            uint8_t byte = uint8_t(c);
            char out[MB_LEN_MAX];
            mbstate_t state = {};
            size_t length =
                byte < 0x80
                    ? size_t(-1)
                    : wcrtomb(out, wchar_t(CP437_TO_UNICODE[byte]), &state);
            if (length == size_t(-1))
                text += c;
            else
                text.append(out, length);
        }
        uselocale(was);
    }
    freelocale(locale);
    return text;
}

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

int WaitForEnter(const char *status) {
    struct sigaction found;
    sigaction(SIGTERM, nullptr, &found);
    if (found.sa_handler != SIG_IGN) signal(SIGTERM, EndPromptLine);
    // The keys go before the prompt shows, so an Enter pressed once it is on
    // the screen counts and one typed while the commands ran does not.
    if (isatty(STDIN_FILENO)) tcflush(STDIN_FILENO, TCIFLUSH);
    if (status) printf("The command ended with status %s. ", status);
    fputs("Press Enter to return to the menu", stdout);
    if (status) putchar('.');
    fflush(stdout);
    int c;
    while ((c = getchar()) != EOF && c != '\n' && c != '\r') {
    }
    putchar('\n');
    return 0;
}

std::string BatchToScript(const std::string &stored_batch,
                          const std::string &start_folder,
                          const std::string &pause_command,
                          const std::string &menu_command) {
    const std::string batch = BatchInLocale(stored_batch);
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
    for (size_t at = 0; at < batch.size();) {
        size_t end = batch.find('\n', at);
        if (end == std::string::npos) end = batch.size();
        std::string raw = batch.substr(at, end - at);
        at = end + 1;
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        std::string line = Trimmed(raw);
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
        } else if (line.size() == 2 && isalpha((unsigned char)line[0]) &&
                   line[1] == ':') {
            std::string root = DriveRoot(line[0]);
            script += root.empty()
                          ? "{ echo " + ShellQuote("No drive " + line) +
                                " >&2; false; }" + failed
                          : "cd -- " + ShellQuote(root) + failed;
        } else if (!DosCdTarget(line).empty()) {
            std::string path = HostPath(DosCdTarget(line).c_str());
            script += "cd -- " +
                      ShellQuote(path.empty() ? "/nonexistent" : path) + failed;
        } else {
            // The user's own command: running it as it stands is the job.
            // Each line is parsed on its own, as a batch line is, so that an
            // unbalanced quote or a trailing | cannot swallow the lines after
            // it and with them the way back to the menu; "command" keeps a
            // syntax error in eval from ending the shell.
            script += "command eval " + ShellQuote(raw) + " " +
                      std::to_string(SCRIPT_BACK_FD) + ">&-" + failed;
        }
    }
    // The batch file ended without its tv line: the menu does not come back.
    script += "exit 90\n";
    return script;
}
