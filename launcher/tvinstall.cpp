// tvinstall: creates c:\tarvik, rewrites the help pages, and writes the
// default menus when there are none (--reset replaces them, keeping the old
// ones as tvdata.bak).
#include <stdio.h>
#include <string.h>

#include <string>

#include "launcher/launcher.h"

int main(int argc, char **argv) {
    bool reset = false;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--reset")) {
            reset = true;
        } else if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
            puts("Usage: tvinstall [--reset]\n"
                 "\n"
                 "Creates Tarvik's folder, always writes the help pages "
                 "(tvhelp.hlp) again,\n"
                 "and writes the default menus (tvdata.dat) when there are "
                 "none.\n"
                 "--reset  replace the menus with the defaults; the old ones "
                 "are kept as tvdata.bak.\n"
                 "The folder is $TARVIK_DRIVE_C/tarvik "
                 "(default ~/.local/share/tarvik/c/tarvik).");
            return 0;
        } else {
            fprintf(stderr, "tvinstall: unknown option %s (try --help)\n",
                    argv[i]);
            return 2;
        }
    }
    std::string report, why;
    if (!InstallDefaults(reset, &report, &why)) {
        fprintf(stderr, "tvinstall: %s\n", why.c_str());
        return 1;
    }
    printf("Tarvik's files are in %s\n%s", TarvikFolder().c_str(),
           report.c_str());
    return 0;
}
