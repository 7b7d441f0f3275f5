// A test-only stand-in for a job-control shell: runs a program as its
// foreground job (a process group of its own that holds the terminal, with
// this process as its parent in the same session), so that a stop signal
// stops the job instead of being thrown away as it is for an orphaned
// group. Waits through stops and ends as the job ended: its exit code, or
// the signal it died of.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s program [argument...]\n", argv[0]);
        return 2;
    }
    // Handing the terminal to another group from here must not stop us.
    signal(SIGTTOU, SIG_IGN);
    pid_t job = fork();
    if (job < 0) return 2;
    if (job == 0) {
        setpgid(0, 0);
        tcsetpgrp(STDIN_FILENO, getpid());
        signal(SIGTTOU, SIG_DFL);
        execv(argv[1], argv + 1);
        _exit(127);
    }
    // Both sides set the group, as shells do, so neither waits on the other.
    setpgid(job, job);
    tcsetpgrp(STDIN_FILENO, job);
    int status = 0;
    while (waitpid(job, &status, 0) < 0 && errno == EINTR) {
    }
    tcsetpgrp(STDIN_FILENO, getpgrp());
    if (WIFSIGNALED(status)) {
        signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
