// The job type (see launcher/job.h): starting a child in a process group of
// its own, giving it the terminal and taking it back, waiting for it through
// its stops, and ending it; the signals tv passes on to it, and the
// terminal's settings and modes that tv gives back when a child could not.
#include "launcher/job.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "launcher/link.h"
#include "platform/terminal/terminal_frontend.h"

namespace {

// What the signal handlers reach: a handler can be passed nothing, so this
// is the one record of tv's that is not a value passed along.
struct SignalRecord {
    volatile sig_atomic_t front_pid;     // the job in front's pid, or 0
    volatile sig_atomic_t front_group;   // its process group, or 0
    volatile sig_atomic_t ending_signal; // the signal tv is to end by, or 0
    volatile sig_atomic_t continued;     // set by SIGCONT
    int child_news[2]; // a byte for every SIGCHLD; -1: no such pipe
};
SignalRecord signal_record = {0, 0, 0, 0, {-1, -1}};

void PassOn(int sig) {
    int saved = errno;
    signal_record.ending_signal = sig;
    // A job that is stopped gets it when ResumeStopped continues it: a
    // continue sent to one that runs would have it set the terminal up
    // again on its way out.
    if (signal_record.front_group > 0)
        killpg(signal_record.front_group, sig);
    else if (signal_record.front_pid > 0)
        kill(signal_record.front_pid, sig);
    errno = saved;
}

void OnContinue(int) {
    signal_record.continued = 1;
}

// So that a wait on a job's pipe wakes when a job ends or stops as well.
void OnChild(int) {
    int saved = errno;
    char byte = 0;
    ssize_t ignored = write(signal_record.child_news[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

// In a child about to become another program: the signals as tv found
// them, Ctrl+C and Ctrl+\\ back to their default actions.
void RestoreSignals(const JobControl &control) {
    sigaction(SIGTERM, &control.start_term, nullptr);
    sigaction(SIGHUP, &control.start_hup, nullptr);
    sigaction(SIGTTOU, &control.start_ttou, nullptr);
    sigaction(SIGPIPE, &control.start_pipe, nullptr);
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    signal(SIGCONT, SIG_DFL);
    sigprocmask(SIG_SETMASK, &control.start_mask, nullptr);
}

// Gives the child end of a pipe the descriptor number it is known by there,
// without close-on-exec.
bool PlaceFd(int fd, int number) {
    if (fd == number) return fcntl(fd, F_SETFD, 0) == 0;
    return dup2(fd, number) == number;
}

// Closes tv's ends of job's pipes and forgets it.
void Forget(Job *job) {
    if (job->to >= 0) close(job->to);
    if (job->from >= 0) close(job->from);
    *job = Job();
}

// Whether the terminal is still tv's to give and to set: its foreground
// group is tv's own or the one tv gave it to. A tv stopped from outside and
// continued in the background (bg, kill -CONT) finds the shell above
// holding it, and must not take it, nor change its settings.
bool TerminalIsOurs(const JobControl &control) {
    if (!control.job_control) return control.tty;
    pid_t front = tcgetpgrp(STDIN_FILENO);
    return front == getpgrp() || front == control.terminal_holder;
}

// Gives the terminal to group. A tv that finds itself in the background
// stops first, as a job that needs the terminal does, until it is brought
// to the foreground; where nobody could do that (the stop is refused), it
// goes on.
void GiveTerminal(JobControl *control, pid_t group) {
    if (!control->job_control) return;
    while (!TerminalIsOurs(*control) && !signal_record.ending_signal) {
        signal_record.continued = 0;
        raise(SIGTTIN);
        if (!signal_record.continued) break;
    }
    tcsetpgrp(STDIN_FILENO, group);
    control->terminal_holder = group;
}

// Takes the terminal back from a job's group, when it is still tv's.
void TakeTerminalBack(JobControl *control) {
    if (control->job_control && TerminalIsOurs(*control)) {
        tcsetpgrp(STDIN_FILENO, getpgrp());
        control->terminal_holder = getpgrp();
    }
}

// The job in front has stopped on stop_signal. A shell above tv is told by
// tv's own stop, and continues tv when the user asks; then, or at once when
// there is no such shell and the system refuses the stop (the orphaned
// process group of a login shell or of a terminal's first program), the
// job goes on where it was.
void ResumeStopped(JobControl *control, const Job &job, int stop_signal,
                   const char *what) {
    struct termios modes;
    bool modes_saved = control->tty && tcgetattr(STDIN_FILENO, &modes) == 0;
    TakeTerminalBack(control);
    // A job that takes SIGTSTP has put the terminal back itself; one
    // stopped by any other signal could not.
    PutTerminalBack(control, stop_signal != SIGTSTP ? Reset::MENU : Reset::NONE,
                    false);
    signal_record.continued = 0;
    if (!signal_record.ending_signal) raise(SIGTSTP);
    // After Ctrl+Z the note starts below the "^Z" the terminal echoed.
    if (!signal_record.continued && !signal_record.ending_signal)
        fprintf(stderr,
                "%stv: there is no shell here to return to; %s goes on.\n",
                stop_signal == SIGTSTP ? "\n" : "", what);
    // A job continued already, with tv, has set its terminal up again.
    siginfo_t info;
    memset(&info, 0, sizeof info);
    if (waitid(P_PID, id_t(job.pid), &info, WCONTINUED | WNOHANG) == 0 &&
        info.si_pid == job.pid)
        return;
    // Continued in the background (bg), tv stops again until brought to
    // the foreground (see GiveTerminal).
    if (control->job_control) GiveTerminal(control, job.pid);
    if (modes_saved) tcsetattr(STDIN_FILENO, TCSADRAIN, &modes);
    if (control->job_control) {
        killpg(job.pid, SIGCONT);
    } else {
        kill(job.pid, SIGCONT);
    }
}

// Sends SIGHUP to what earlier launches left running, as a shell does to its
// jobs when the terminal goes: to a remembered group only while a process
// of tv's own session is in it, so that a number the system has since given
// to someone else's group is left alone.
void HangUpEarlierGroups(const JobControl &control) {
    pid_t session = getsid(0);
    DIR *proc = opendir("/proc");
    if (!proc) return;
    std::vector<pid_t> live;
    while (struct dirent *entry = readdir(proc)) {
        if (!isdigit((unsigned char)entry->d_name[0])) continue;
        std::string path = std::string("/proc/") + entry->d_name + "/stat";
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char stat[512];
        ssize_t n = read(fd, stat, sizeof stat - 1);
        close(fd);
        if (n <= 0) continue;
        stat[n] = 0;
        // pid (comm) state ppid pgrp session: comm may hold anything, so
        // the fields are read after its closing parenthesis.
        const char *after = strrchr(stat, ')');
        int ppid = 0, group = 0, its_session = 0;
        char state = 0;
        if (!after || sscanf(after + 1, " %c %d %d %d", &state, &ppid, &group,
                             &its_session) != 4)
            continue;
        if (its_session != session) continue;
        for (pid_t earlier : control.earlier_groups)
            if (earlier > 0 && earlier == group) live.push_back(group);
    }
    closedir(proc);
    std::sort(live.begin(), live.end());
    live.erase(std::unique(live.begin(), live.end()), live.end());
    for (pid_t group : live)
        killpg(group, SIGHUP);
}

} // namespace

void StartJobControl(JobControl *control) {
    control->tty = isatty(STDIN_FILENO);
    // Only a job in the terminal's foreground may hand it on.
    control->job_control = control->tty && tcgetpgrp(STDIN_FILENO) == getpgrp();
    control->terminal_holder = getpgrp();
    sigprocmask(SIG_SETMASK, nullptr, &control->start_mask);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, nullptr, &control->start_term);
    sigaction(SIGHUP, nullptr, &control->start_hup);
    sa.sa_handler = PassOn;
    if (control->start_term.sa_handler != SIG_IGN)
        sigaction(SIGTERM, &sa, nullptr);
    if (control->start_hup.sa_handler != SIG_IGN)
        sigaction(SIGHUP, &sa, nullptr);
    // Ctrl+C and Ctrl+\ reach the job in the terminal's foreground, tv's
    // child: with job control, SIGINT and SIGQUIT reach tv only when sent
    // from outside, and are passed on as SIGTERM is; without it, the
    // terminal sends them to the child as well, so tv leaves them to it.
    for (int sig : {SIGINT, SIGQUIT}) {
        struct sigaction found;
        sigaction(sig, nullptr, &found);
        if (found.sa_handler == SIG_IGN) continue;
        sa.sa_handler = control->job_control ? PassOn : SIG_IGN;
        sigaction(sig, &sa, nullptr);
    }
    sa.sa_handler = OnContinue;
    sigaction(SIGCONT, &sa, nullptr);
    if (pipe2(signal_record.child_news, O_CLOEXEC | O_NONBLOCK) == 0) {
        sa.sa_handler = OnChild;
        sigaction(SIGCHLD, &sa, nullptr);
    } else {
        signal_record.child_news[0] = signal_record.child_news[1] = -1;
    }
    // Taking the terminal back from a child's group must not stop tv, nor
    // a write to a child that is gone.
    sa.sa_handler = SIG_IGN;
    sigaction(SIGTTOU, &sa, &control->start_ttou);
    sigaction(SIGPIPE, &sa, &control->start_pipe);
}

Job StartJob(const JobControl &control, bool delay,
             const std::function<void()> &become) {
    Job job;
    int to[2], from[2];
    if (pipe2(to, O_CLOEXEC) != 0) return job;
    if (pipe2(from, O_CLOEXEC) != 0) {
        close(to[0]);
        close(to[1]);
        return job;
    }
    pid_t pid = fork();
    if (pid == 0) {
        if (control.job_control) setpgid(0, 0);
        RestoreSignals(control);
        // The end that sits where the other goes is moved first, to the
        // lowest number free past both: under a low limit of open files
        // (ulimit -n) there may be no other.
        int in = to[0], out = from[1];
        if (out == LINK_IN_FD) out = fcntl(out, F_DUPFD_CLOEXEC, LINK_OUT_FD);
        if (out < 0 || !PlaceFd(in, LINK_IN_FD) || !PlaceFd(out, LINK_OUT_FD))
            _exit(127);
        if (delay) {
            struct pollfd p = {LINK_IN_FD, POLLIN, 0};
            while (poll(&p, 1, 20) < 0 && errno == EINTR) {
            }
        }
        become();
        _exit(127);
    }
    if (pid > 0 && control.job_control) setpgid(pid, pid);
    const int fork_error = errno;
    close(to[0]);
    close(from[1]);
    if (pid < 0) {
        close(to[1]);
        close(from[0]);
        errno = fork_error;
        return job;
    }
    fcntl(from[0], F_SETFL, O_NONBLOCK);
    job.pid = pid;
    job.to = to[1];
    job.from = from[0];
    return job;
}

bool PutInFront(JobControl *control, const Job &job) {
    sigset_t ending, before;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGHUP);
    sigprocmask(SIG_BLOCK, &ending, &before);
    const bool ending_already = signal_record.ending_signal != 0;
    if (!ending_already) {
        control->before_run_saved =
            control->tty && tcgetattr(STDIN_FILENO, &control->before_run) == 0;
        // The terminal is the job's before it may touch it.
        if (control->job_control) {
            GiveTerminal(control, job.pid);
            signal_record.front_group = job.pid;
        }
        signal_record.front_pid = job.pid;
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return !ending_already;
}

void TakeBack(JobControl *control) {
    signal_record.front_pid = 0;
    signal_record.front_group = 0;
    TakeTerminalBack(control);
}

Waited AwaitJob(Job *job, int fd, int timeout_ms, int *status) {
    long long until = timeout_ms < 0 ? -1 : MonotonicMs() + timeout_ms;
    const int news_fd = signal_record.child_news[0];
    for (;;) {
        bool news = news_fd >= 0;
        int wait_ms = news ? -1 : 100;
        if (until >= 0) {
            long long left = std::max(0LL, until - MonotonicMs());
            wait_ms = wait_ms < 0 ? int(left) : std::min(wait_ms, int(left));
        }
        struct pollfd p[2] = {{fd, POLLIN, 0}, {news_fd, POLLIN, 0}};
        int ready = poll(p, news ? 2 : 1, wait_ms);
        if (ready > 0 && p[0].revents) return Waited::READABLE;
        if (ready > 0 && news && p[1].revents) {
            char drained[64];
            while (read(news_fd, drained, sizeof drained) > 0) {
            }
        }
        // What the job wrote before it ended comes first, however the wait
        // ended (a signal to tv, such as its own continue, ends it too).
        struct pollfd pipe_only = {fd, POLLIN, 0};
        if (fd >= 0 && poll(&pipe_only, 1, 0) > 0) return Waited::READABLE;
        pid_t done;
        while ((done = waitpid(job->pid, status, WUNTRACED | WNOHANG)) < 0 &&
               errno == EINTR) {
        }
        if (done < 0) *status = 0;
        if (done < 0 || (done > 0 && !WIFSTOPPED(*status))) {
            job->pid = -1;
            return Waited::ENDED;
        }
        if (done > 0) return Waited::STOPPED;
        if (until >= 0 && MonotonicMs() >= until) return Waited::TIMED_OUT;
    }
}

Waited AwaitJobInFront(JobControl *control, Job *job, int fd, int timeout_ms,
                       int *status, const char *what) {
    long long until = timeout_ms < 0 ? -1 : MonotonicMs() + timeout_ms;
    for (;;) {
        int left = until < 0 ? -1 : int(std::max(0LL, until - MonotonicMs()));
        Waited seen = AwaitJob(job, fd, left, status);
        if (seen != Waited::STOPPED) return seen;
        ResumeStopped(control, *job, WSTOPSIG(*status), what);
    }
}

void EndJob(Job *job, int end_signal) {
    if (job->to >= 0) close(job->to);
    if (job->from >= 0) close(job->from);
    job->to = job->from = -1;
    int status;
    while (job->pid > 0) {
        pid_t done = waitpid(job->pid, &status, WUNTRACED);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0 || !WIFSTOPPED(status)) break;
        kill(job->pid, end_signal);
        kill(job->pid, SIGCONT);
    }
    Forget(job);
}

bool ForgetIfEnded(Job *job) {
    if (job->pid <= 0 || waitpid(job->pid, nullptr, WNOHANG) == 0) return false;
    Forget(job);
    return true;
}

void HangUpGroup(const JobControl &control, pid_t group) {
    if (control.job_control && group > 0) kill(-group, SIGHUP);
}

void RememberGroup(JobControl *control, pid_t group) {
    if (!control->job_control) return;
    control->earlier_groups[control->earlier_next] = group;
    control->earlier_next = (control->earlier_next + 1) % EARLIER_GROUPS;
}

std::string WhyNotStarted(int error) {
    struct rlimit limit;
    if (error == EAGAIN) {
        std::string why = "no more processes may be started";
        if (getrlimit(RLIMIT_NPROC, &limit) == 0 &&
            limit.rlim_cur != RLIM_INFINITY)
            why += " (ulimit -u allows " +
                   std::to_string((unsigned long long)limit.rlim_cur) + ")";
        return why;
    }
    if (error == EMFILE) {
        std::string why = "too many files are open";
        if (getrlimit(RLIMIT_NOFILE, &limit) == 0 &&
            limit.rlim_cur != RLIM_INFINITY)
            why += " (ulimit -n allows " +
                   std::to_string((unsigned long long)limit.rlim_cur) + ")";
        return why;
    }
    return strerror(error);
}

bool ProcessesMayRunShort() {
    // The limit does not hold for root. Elsewhere the kernel counts every
    // task of the user, threads too: while the whole system has far fewer
    // than the limit, so has the user.
    constexpr unsigned long HEADROOM = 64;
    struct rlimit limit;
    if (getuid() == 0 || getrlimit(RLIMIT_NPROC, &limit) != 0 ||
        limit.rlim_cur == RLIM_INFINITY)
        return false;
    struct sysinfo system;
    if (sysinfo(&system) != 0) return true;
    return system.procs + HEADROOM >= limit.rlim_cur;
}

bool RoomForAProcess() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    if (pid < 0) return false;
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return true;
}

bool WriteToJob(int fd, const std::string &text) {
    size_t at = 0;
    while (at < text.size()) {
        ssize_t n = write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += size_t(n);
    }
    return at == text.size();
}

int StatusOf(int status) {
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

long long MonotonicMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

void PutTerminalBack(JobControl *control, Reset reset, bool flush) {
    if (!control->tty || !TerminalIsOurs(*control)) return;
    if (reset != Reset::NONE) {
        const int k = reset == Reset::COMMANDS ? 1 : 0;
        std::string &text = control->reset[k];
        if (!control->reset_known[k]) {
            // CAN first: it ends an escape sequence the job was killed in
            // the middle of, which would otherwise swallow the reset.
            text = "\030" + TerminalResetString(reset == Reset::COMMANDS);
            control->reset_known[k] = true;
        }
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n =
                write(STDOUT_FILENO, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += size_t(n);
        }
    }
    if (control->before_run_saved)
        tcsetattr(STDIN_FILENO, flush ? TCSAFLUSH : TCSADRAIN,
                  &control->before_run);
}

int EndingSignal() {
    return signal_record.ending_signal;
}

void EndBySignal(const JobControl &control) {
    int sig = signal_record.ending_signal;
    if (sig == SIGHUP) HangUpEarlierGroups(control);
    signal(sig, SIG_DFL);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, sig);
    sigprocmask(SIG_UNBLOCK, &just, nullptr);
    raise(sig);
    _exit(128 + sig);
}
