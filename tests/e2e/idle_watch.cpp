// IdleWatch: wake-ups and sleeping place of a waiting program, from /proc.
#include "tests/e2e/idle_watch.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>

namespace tarvik::e2e {

namespace {

// Voluntary context switches: the process gave up the CPU to sleep, and
// each such sleep ends in one wake-up. Being preempted is counted apart.
std::optional<std::uint64_t> Sleeps(pid_t pid) {
    std::istringstream status(ProcFile(pid, "status"));
    const std::string name = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, name.size(), name) == 0)
            return std::stoull(line.substr(name.size()));
    return std::nullopt;
}

// The state letter of /proc/PID/stat, after the parenthesised name (which
// may itself hold blanks and parentheses).
char State(pid_t pid) {
    std::string stat = ProcFile(pid, "stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return '?';
    return stat[close + 2];
}

// Where a sleeping process waits: the kernel function it sleeps in
// (poll_schedule_timeout, do_sys_poll, ...), or, where the kernel does not
// name it ("0"), the system call it is in: poll is 7 and ppoll 271 on
// x86-64; ppoll is 73 on the architectures without poll.
bool SleepsInPoll(pid_t pid, std::string *where) {
    char state = State(pid);
    std::string wchan = ProcFile(pid, "wchan");
    *where = std::string("state ") + state + ", wchan " + wchan;
    if (state != 'S') return false;
    if (wchan.find("poll") != std::string::npos) return true;
    if (!wchan.empty() && wchan != "0") return false;
    std::string call = ProcFile(pid, "syscall");
    *where += ", syscall " + call;
    long number = std::strtol(call.c_str(), nullptr, 10);
#if defined(__x86_64__)
    return number == 7 || number == 271;
#else
    return number == 73;
#endif
}

} // namespace

IdleReport WatchIdle(PtySession &s, double seconds) {
    using Clock = std::chrono::steady_clock;
    IdleReport report;
    pid_t pid = s.Pid();
    auto before = Sleeps(pid);
    auto start = Clock::now();
    auto end = start + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(seconds));
    while (Clock::now() < end) {
        s.Pump(50);
        std::string where;
        report.looks++;
        if (SleepsInPoll(pid, &where))
            report.in_poll++;
        else if (report.elsewhere.empty())
            report.elsewhere = where;
    }
    auto after = Sleeps(pid);
    report.seconds =
        std::chrono::duration<double>(Clock::now() - start).count();
    report.readable = before && after;
    if (report.readable) report.wakeups = *after - *before;
    return report;
}

::testing::AssertionResult IdlesInPoll(const IdleReport &report) {
    if (!report.readable)
        return ::testing::AssertionFailure() << "no /proc counters";
    std::ostringstream figures;
    figures << report.wakeups << " wake-ups in " << report.seconds
            << " s; asleep in poll at " << report.in_poll << " of "
            << report.looks << " looks";
    if (!report.elsewhere.empty())
        figures << "; elsewhere: " << report.elsewhere;
    // A wake-up at each whole second, and now and then one more when a poll
    // ends a little before the second it waited for. A program that ticks
    // at 100 Hz wakes a hundred times a second.
    double allowed = 2 * report.seconds + 2;
    if (double(report.wakeups) > allowed)
        return ::testing::AssertionFailure()
               << "wakes too often: " << figures.str();
    // It runs for well under a millisecond a second; a look may still find
    // it between waking and sleeping again, now and then, on a busy machine.
    if (report.looks < 10 || report.in_poll * 10 < report.looks * 9)
        return ::testing::AssertionFailure()
               << "not asleep in poll: " << figures.str();
    return ::testing::AssertionSuccess() << figures.str();
}

} // namespace tarvik::e2e
