// tarvik, the menu program, on the terminal. It reads no arguments; it ends
// with 0 after writing c:\tarvik\z.bat for tv to run, 1 otherwise.
#include "launcher/tarvik.h"
#include "platform/terminal/terminal_frontend.h"

int main() {
    return RunOnTerminal([] { TarvikMain(); });
}
