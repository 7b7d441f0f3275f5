// tvinstall: creates c:\tarvik, rewrites the help pages, and writes the
// default menus when there are none (--reset replaces them, keeping the old
// ones as tvdata.bak); --clear-password empties a password slot that cannot
// be given.
#include <stdio.h>
#include <string.h>

#include <string>

#include "launcher/launcher.h"
#include "platform/machine.h"

namespace {

const char USAGE[] =
    "Usage: tvinstall [--reset]\n"
    "       tvinstall --clear-password ITEM|edit\n"
    "\n"
    "Creates Tarvik's folder, always writes the help pages (tvhelp.hlp) "
    "again,\n"
    "and writes the default menus (tvdata.dat) when there are none.\n"
    "--reset                 replace the menus with the defaults; the old "
    "ones\n"
    "                        are kept as tvdata.bak\n"
    "--clear-password ITEM   remove the password of an item (A0 to J9), or "
    "with\n"
    "                        edit the edit password, when it is forgotten or "
    "no\n"
    "                        longer accepted\n"
    "The folder is $TARVIK_DRIVE_C/tarvik "
    "(default ~/.local/share/tarvik/c/tarvik).\n";

// What the command line asks for.
struct Request {
    bool reset = false;
    bool clear_password = false;
    std::string password; // the argument of --clear-password
};

// Answers 0 with the request filled in, or the exit status for a command
// line that is wrong (2) or asked for help (0, with help set).
int ParseArguments(int argc, char **argv, Request *request, bool *help) {
    *help = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        std::string value;
        size_t equals = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
        }
        if (arg == "--reset" && equals == std::string::npos) {
            request->reset = true;
        } else if (arg == "--clear-password") {
            if (equals == std::string::npos) {
                if (i + 1 >= argc) {
                    fprintf(stderr, "tvinstall: --clear-password needs an "
                                    "item, A0 to J9, or edit\n");
                    return 2;
                }
                value = argv[++i];
            }
            request->clear_password = true;
            request->password = value;
        } else if (arg == "--help" || arg == "-h") {
            *help = true;
            return 0;
        } else {
            fprintf(stderr, "tvinstall: unknown option %s (try --help)\n",
                    argv[i]);
            return 2;
        }
    }
    if (request->reset && request->clear_password) {
        fprintf(stderr, "tvinstall: --reset and --clear-password do not go "
                        "together\n");
        return 2;
    }
    return 0;
}

// What the file layer said on the error output (a refused link, say).
void PrintPlatformErrors() {
    if (!Pc().error_output.empty()) fputs(Pc().error_output.c_str(), stderr);
}

void PrintError(const std::string &why) {
    bool ended = !why.empty() && why.back() == '\n';
    fprintf(stderr, "tvinstall: %s%s", why.c_str(), ended ? "" : "\n");
}

} // namespace

int main(int argc, char **argv) {
    Request request;
    bool help;
    int status = ParseArguments(argc, argv, &request, &help);
    if (help) {
        fputs(USAGE, stdout);
        return 0;
    }
    if (status != 0) return status;

    std::string report, why;
    if (request.clear_password) {
        int slot = PasswordSlot(request.password);
        if (slot < 0) {
            fprintf(stderr,
                    "tvinstall: --clear-password takes an item, A0 to J9, "
                    "or edit, not \"%s\"\n",
                    request.password.c_str());
            return 2;
        }
        bool ok = ClearPassword(slot, &report, &why);
        PrintPlatformErrors();
        if (!ok) {
            PrintError(why);
            return 1;
        }
        fputs(report.c_str(), stdout);
        return 0;
    }
    bool ok = InstallDefaults(request.reset, &report, &why);
    PrintPlatformErrors();
    if (!ok) {
        PrintError(why);
        return 1;
    }
    printf("Tarvik's files are in %s\n%s", TarvikFolder().c_str(),
           report.c_str());
    return 0;
}
