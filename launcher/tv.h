// tv's own parts: the launcher's states and what they share, the menu's turn
// (launcher/menu_turn.cpp) and the commands' turn (launcher/commands_turn.cpp).
// launcher/tv.cpp runs the turns in a loop; each runs its child as a Job
// (launcher/job.h) and talks to it over the link (launcher/link.h).
#pragma once

#include <string>

#include "launcher/job.h"

// Where the launcher is, as a batch file's labels would say it.
enum class LauncherState {
    MENU_RUNNING,     // the menu has the terminal
    COMMANDS_RUNNING, // the commands of the item it launched have it
    LEAVING,          // tv ends, with exit_code or by its ending signal
};

// What tv runs, found once at its start.
struct LaunchPlan {
    std::string tarvik;        // the menu program: beside tv, else on $PATH
    std::string menu_folder;   // c:\tarvik's host folder, where the menu runs
                               // (as opened: see TarvikFolderDescriptor)
    std::string start_folder;  // the folder tv was started in, where the
                               // commands start
    std::string pause_command; // what a batch file's pause line runs
};

// The launcher: its control of the terminal and its children, each a Job
// (pid -1: none). The menu and the shell are started ahead of their turn, so
// that a launch and its way back wait for no program to be loaded, and the
// ones whose turn is over are left to end where that holds nothing up.
struct Launcher {
    JobControl control;
    LaunchPlan plan;
    Job next_menu;     // the menu after the one in front, waiting for its go
    Job shell;         // the commands' shell, waiting for its script
    Job launched_menu; // the menu that launched last, until it is let go
    Job ending_shell;  // the last commands' shell, after its way back: it has
                       // nothing left to do but end
    std::string batch; // the text of the z.bat the last menu launched
    bool launched = false; // a menu has launched: c:\tarvik is opened by its
                           // name again before the next menu's turn
    int exit_code = 0;     // tv's exit status when LEAVING
    bool end_by_signal = false; // LEAVING: by EndingSignal instead
};

// A turn's answer when tv is to leave with code, or by the signal it was
// asked to end by (launcher/tv.cpp).
LauncherState LeaveWith(Launcher *tv, int code);
LauncherState LeaveBySignal(Launcher *tv);

// ---------------------------------------------------------------------------
// The menu's turn (launcher/menu_turn.cpp)
// ---------------------------------------------------------------------------

// Runs the menu: the one that waits, or a new one, is given the terminal and
// its go, the shell and the next menu get ready meanwhile, and the turn waits
// for the menu's report. Answers COMMANDS_RUNNING with tv->batch holding the
// z.bat it launched and the menu in tv->launched_menu; else LEAVING.
LauncherState MenuTurn(Launcher *tv);

// Whether c:\tarvik and its data file are the user's alone, judged through
// the folder as tv opened it; says why on the error output when not.
// Whoever may change the folder could change z.bat between the menu writing
// it and the shell running it.
bool TarvikFolderIsOwn();

// ---------------------------------------------------------------------------
// The commands' turn (launcher/commands_turn.cpp)
// ---------------------------------------------------------------------------

// Runs tv->batch in the waiting shell, in the terminal's foreground, while
// Ctrl+C and Ctrl+\ reach only the commands; the menu that launched is let
// go once the commands have started. Answers MENU_RUNNING once the batch
// file's tv line is reached, and when the commands cannot start (no shell,
// too few processes or open files: said, and Enter waited for); else
// LEAVING with the commands' status.
LauncherState CommandsTurn(Launcher *tv);

// Starts a shell that waits for its script (see StartJob); none, errno
// EMFILE, under a limit of open files too low for its lines.
Job StartWaitingShell(const Launcher &tv, bool delay);
