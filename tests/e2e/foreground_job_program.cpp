// A test-only stand-in for a job-control shell: runs a program as its
// foreground job (a process group of its own that holds the terminal, with
// this process as its parent in the same session), so that a stop signal
// stops the job instead of being thrown away as it is for an orphaned
// group. Waits through stops and ends as the job ended: its exit code, or
// the signal it died of.
//
// With STAND_IN_JOB_CONTROL set it also does what a shell does with a
// stopped job: it takes the terminal back, and then SIGUSR1 continues the
// job in the background (bg) and SIGUSR2 in the foreground (fg).
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t asked = 0; // SIGUSR1 or SIGUSR2, or 0

void OnAsk(int sig) {
    asked = sig;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s program [argument...]\n", argv[0]);
        return 2;
    }
    // Handing the terminal to another group from here must not stop us.
    signal(SIGTTOU, SIG_IGN);
    bool job_control = getenv("STAND_IN_JOB_CONTROL") != nullptr;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnAsk; // no SA_RESTART: the wait below ends on one
    sigaction(SIGUSR1, &sa, nullptr);
    sigaction(SIGUSR2, &sa, nullptr);
    pid_t job = fork();
    if (job < 0) return 2;
    if (job == 0) {
        setpgid(0, 0);
        tcsetpgrp(STDIN_FILENO, getpid());
        signal(SIGTTOU, SIG_DFL);
        signal(SIGUSR1, SIG_DFL);
        signal(SIGUSR2, SIG_DFL);
        execv(argv[1], argv + 1);
        _exit(127);
    }
    // Both sides set the group, as shells do, so neither waits on the other.
    setpgid(job, job);
    tcsetpgrp(STDIN_FILENO, job);
    int status = 0;
    for (;;) {
        pid_t done = waitpid(job, &status, job_control ? WUNTRACED : 0);
        if (done < 0 && errno == EINTR) {
            if (asked == SIGUSR2) tcsetpgrp(STDIN_FILENO, job);
            if (asked) killpg(job, SIGCONT);
            asked = 0;
            continue;
        }
        if (done > 0 && WIFSTOPPED(status)) {
            tcsetpgrp(STDIN_FILENO, getpgrp());
            continue;
        }
        break;
    }
    tcsetpgrp(STDIN_FILENO, getpgrp());
    if (WIFSIGNALED(status)) {
        signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
