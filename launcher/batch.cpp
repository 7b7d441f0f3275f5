// The hand-off batch file as a /bin/sh script: the lines run in order in one
// shell, so a cd holds for the lines after it, and the DOS forms the menu
// writes (cls, a drive change, cd\path, pause, tv) are translated first.
#include <ctype.h>
#include <string.h>

#include <sstream>

#include "launcher/launcher.h"
#include "platform/machine.h"

namespace {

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

std::string BatchToScript(const std::string &batch,
                          const std::string &pause_command) {
    // Ctrl+C ends the command that is running, not the script: a trap with a
    // command is reset in the commands the shell starts. The trap runs once
    // the command has ended, and ends the line the terminal's "^C" echo
    // left open, so that what comes next starts a line of its own.
    std::string script = "trap echo INT QUIT\n";
    std::stringstream in(batch);
    std::string raw;
    while (std::getline(in, raw)) {
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        std::string line = Trimmed(raw);
        if (IsWord(line, "tv")) {
            script += "exit " + std::to_string(SCRIPT_REACHED_TV) + "\n";
            return script;
        }
        if (IsWord(line, "cls")) {
            script += "printf '\\033[H\\033[2J'\n";
        } else if (IsWord(line, "pause")) {
            script += pause_command + "\n";
        } else if (line.size() == 2 && isalpha((unsigned char)line[0]) &&
                   line[1] == ':') {
            std::string root = DriveRoot(line[0]);
            script += root.empty()
                          ? "echo " + ShellQuote("No drive " + line) + " >&2\n"
                          : "cd " + ShellQuote(root) + "\n";
        } else if (!DosCdTarget(line).empty()) {
            std::string path = HostPath(DosCdTarget(line).c_str());
            script +=
                "cd " + ShellQuote(path.empty() ? "/nonexistent" : path) + "\n";
        } else {
            // The user's own command: running it as it stands is the job.
            // Each line is parsed on its own, as a batch line is, so that an
            // unbalanced quote or a trailing | cannot swallow the lines after
            // it and with them the way back to the menu; "command" keeps a
            // syntax error in eval from ending the shell.
            script += "command eval " + ShellQuote(raw) + "\n";
        }
    }
    // The batch file ended without its tv line: the menu does not come back.
    script += "exit 90\n";
    return script;
}
