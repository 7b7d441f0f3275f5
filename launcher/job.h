// The job type (launcher/job.cpp): a child of tv in a process group of its
// own, and tv's control of the terminal that it gives the child in front, as
// a job-control shell runs a job in the foreground. Ctrl+C and Ctrl+Z reach
// the job in front and what it started, not tv; SIGTERM and SIGHUP sent to
// tv are passed on to it; tv hears of every stop, so that a stopped child is
// never waited on for ever. Every child tv starts is a Job, and every end of
// one is seen here (a wait that answers ENDED, EndJob, ForgetIfEnded), which
// then forgets its pid: nothing else in tv calls fork, waitpid, kill or
// tcsetpgrp.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>

// The process groups of earlier launches that tv keeps, newest last.
constexpr int EARLIER_GROUPS = 32;

// How tv found its terminal and signals, and what it has done with them
// since. Made once by StartJobControl and passed to every operation.
struct JobControl {
    bool tty = false;         // standard input is a terminal
    bool job_control = false; // children get a group and the terminal
    sigset_t start_mask;      // the signal mask tv started with
    struct sigaction start_term, start_hup, start_ttou,
        start_pipe;                // as tv found them
    struct termios before_run;     // the terminal's settings before the job
                                   // in front
    bool before_run_saved = false; // before_run holds them
    std::string reset[2];          // TerminalResetString, once it was needed:
                                   // [1] the one that keeps the cursor
    bool reset_known[2] = {};      // reset[k] has been looked up
    pid_t terminal_holder = 0;     // the group tv last gave the terminal to
    // The groups of earlier launches: what a command left running in the
    // background there (sleep 60 &) belongs to this terminal as a shell's
    // background job does, and hangs up with it.
    pid_t earlier_groups[EARLIER_GROUPS] = {}; // 0: none
    int earlier_next = 0; // the slot the next group goes in
};

// A child started ahead of its turn, in a process group of its own (with job
// control): it reads what tv sends it on its LINK_IN_FD and writes to tv on
// its LINK_OUT_FD (launcher/link.h).
struct Job {
    pid_t pid = -1; // also its process group with job control; -1: none
    int to = -1;    // tv's end of the pipe on the child's LINK_IN_FD; -1: none
    int from = -1;  // tv's end of the pipe on its LINK_OUT_FD, not blocking;
                    // -1: none
};

// Sets tv up to control its children: the signals it passes on, hears or
// ignores. Signals that tv was started with ignored (nohup) stay ignored,
// for tv and its children alike.
void StartJobControl(JobControl *control);

// Starts a job that becomes what become() execs (become returns only when
// the exec failed). With delay it waits 20 ms first, out of the way of the
// start of the menu that runs meanwhile, unless something comes on its
// LINK_IN_FD sooner. An empty Job (pid -1) when it cannot be started.
Job StartJob(const JobControl &control, bool delay,
             const std::function<void()> &become);

// Makes job the one in the terminal's foreground: the terminal's settings
// are kept for when it is done, its group is given the terminal, and the
// signals tv passes on go to it. Answers false, and changes nothing, when tv
// has been asked to end (see EndingSignal); a signal sent meanwhile is held
// until the job is known, so that it reaches the job.
bool PutInFront(JobControl *control, const Job &job);
// The job in front is done: the terminal is tv's again.
void TakeBack(JobControl *control);

// What AwaitJob saw.
enum class Waited {
    READABLE,  // fd can be read, or is closed
    ENDED,     // the job has ended; its wait status is given
    STOPPED,   // the job has stopped; its wait status is given
    TIMED_OUT, // the time given has passed
};
// Waits until fd (-1: none) can be read or is closed, or the job ends or
// stops (its wait status then in *status), or, when timeout_ms is not -1,
// that many milliseconds have passed. What the job wrote before it ended
// comes first. SIGCHLD wakes the wait, so an end or a stop is seen at once.
// A job that has ended is forgotten (its pid becomes -1); its pipes stay
// open for what is left in them, until EndJob.
Waited AwaitJob(Job *job, int fd, int timeout_ms, int *status);
// AwaitJob for the job in front, which never answers STOPPED: a job that
// stops (what: "the menu", "the command", for the note tv may write) is
// resumed as a job-control shell resumes its foreground job. tv stops too,
// so that the shell above it hears; when tv is continued, or at once when
// there is no such shell, the job is given the terminal again and goes on.
Waited AwaitJobInFront(JobControl *control, Job *job, int fd, int timeout_ms,
                       int *status, const char *what);

// Ends a job that has nothing left to do but end: closes tv's ends of its
// pipes (a job that waits on its LINK_IN_FD ends at that) and waits for it
// to end, unless it has ended already. One that stops meanwhile (a signal
// sent to it) is sent end_signal and continued so that it takes it, rather
// than given the terminal again. Then *job is empty.
void EndJob(Job *job, int end_signal);
// Forgets a job that has ended already (a signal meant for another process
// group can end one that waits), so that a new one can be started. Answers
// whether it had.
bool ForgetIfEnded(Job *job);
// Sends SIGHUP to what is left in the process group of a job that has
// ended, as the terminal's going would; nothing without job control.
void HangUpGroup(const JobControl &control, pid_t group);
// Remembers the group of a job that ran commands, for EndBySignal; nothing
// without job control.
void RememberGroup(JobControl *control, pid_t group);

// Why a job could not be started, from the errno its start left: in words,
// with the limit (ulimit -u, ulimit -n) that stood in the way when it was
// one of those.
std::string WhyNotStarted(int error);
// Whether the processes a user may have (ulimit -u) may run short: true
// unless the limit is so far above every process of the system that it
// cannot, so that only then does a launch make room and try RoomForAProcess.
bool ProcessesMayRunShort();
// Whether one more process may be started now: one is started and ends at
// once. False, with errno set, when it cannot be.
bool RoomForAProcess();

// Writes all of text to fd, a pipe to a job; false when the job is gone.
bool WriteToJob(int fd, const std::string &text);
// A wait status as an exit status: the code, or 128 + the signal.
int StatusOf(int status);
// Milliseconds of the monotonic clock.
long long MonotonicMs();

// How PutTerminalBack sends the modes back.
enum class Reset {
    NONE,
    MENU,     // the menu's screen goes: the user's is shown as it was
    COMMANDS, // the commands' output stays, the cursor below it
};
// Gives the user's terminal back, when it is still tv's: the settings it had
// before the job in front and, with a reset, the string that takes back the
// menu's modes (alternate screen, mouse reports, hidden cursor, keypad mode),
// which a command may have set too. flush throws away what was typed for a
// job that can no longer read it.
void PutTerminalBack(JobControl *control, Reset reset, bool flush);

// The signal tv has been asked to end by (SIGTERM, SIGHUP; SIGINT and
// SIGQUIT sent from outside), passed on to the job in front; 0: none.
int EndingSignal();
// Ends tv by the signal it was asked to end by, once its job has ended: on a
// hang-up, what earlier launches left running is hung up first, to a group
// only while a process of tv's own session is in it.
[[noreturn]] void EndBySignal(const JobControl &control);
