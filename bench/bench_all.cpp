// bench_all: runs programs on the terminal front end in a pseudo-terminal and
// prints what they cost: CPU and wake-ups while idle, and how long a key
// takes to reach the screen. Every figure is measured on this run; a figure
// that misses its target is marked MISS, and the exit code stays 0 as long as
// the measurements themselves could be taken.
//
// Usage: bench_all [--seconds N] [--quick] [--keys N] [--bin-dir DIR]
//                  [--only NAME] [--samples]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/pty_session.h"

#ifndef TARVIK_BIN_DIR
#define TARVIK_BIN_DIR ""
#endif

namespace {

using tarvik::e2e::PtySession;
using Clock = PtySession::Clock;

// ---------------------------------------------------------------------------
// Options
// ---------------------------------------------------------------------------

struct Options {
    double idle_seconds = 10;
    int keys = 50;
    std::string bin_dir = TARVIK_BIN_DIR;
    std::string only; // run just the subject of this name
    bool samples = false; // print every key sample
};

void Usage(FILE *out) {
    fprintf(out,
            "usage: bench_all [--seconds N] [--quick] [--keys N] "
            "[--bin-dir DIR] [--only NAME] [--samples]\n"
            "  --seconds N   idle window in seconds (default 10)\n"
            "  --quick       2-second idle window, for smoke runs\n"
            "  --keys N      keys sent for the latency figures (default 50)\n"
            "  --bin-dir DIR where the benchmark programs are\n"
            "  --only NAME   measure only the program of that name\n"
            "  --samples     print each key's timings (to the error output)\n");
}

bool ParseOptions(int argc, char **argv, Options *o) {
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&](const char **out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        const char *v = nullptr;
        if (a == "--quick") {
            o->idle_seconds = 2;
        } else if (a == "--seconds" && value(&v)) {
            o->idle_seconds = atof(v);
            if (!(o->idle_seconds > 0)) return false;
        } else if (a == "--keys" && value(&v)) {
            o->keys = atoi(v);
            if (o->keys < 0) return false;
        } else if (a == "--bin-dir" && value(&v)) {
            o->bin_dir = v;
        } else if (a == "--only" && value(&v)) {
            o->only = v;
        } else if (a == "--samples") {
            o->samples = true;
        } else if (a == "--help" || a == "-h") {
            Usage(stdout);
            exit(0);
        } else {
            return false;
        }
    }
    if (o->bin_dir.empty()) {
        // Beside this executable.
        char self[4096];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0) {
            self[n] = 0;
            std::string path = self;
            o->bin_dir = path.substr(0, path.rfind('/'));
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// The table
// ---------------------------------------------------------------------------

// How a figure is held against its target.
enum class Compare { NONE, BELOW, AT_MOST };

struct Target {
    Compare compare = Compare::NONE;
    double limit = 0;
    std::string text = "-";

    bool Met(double value) const {
        switch (compare) {
        case Compare::BELOW: return value < limit;
        case Compare::AT_MOST: return value <= limit;
        case Compare::NONE: break;
        }
        return true;
    }
};

const Target NO_TARGET;
const Target IDLE_CPU_TARGET{Compare::BELOW, 0.1, "< 0.1 %"};
const Target WAKEUP_TARGET{Compare::AT_MOST, 3, "<= 3 /s"};
const Target KEY_LATENCY_TARGET{Compare::BELOW, 2, "< 2 ms"};

struct Row {
    std::string program;
    std::string figure;
    std::string value;  // formatted with its unit, or why it is missing
    std::string target;
    bool miss = false;
};

class Table {
  public:
    void Add(const std::string &program, const std::string &figure,
             double value, const char *format, const Target &target) {
        char text[64];
        snprintf(text, sizeof text, format, value);
        bool miss = !target.Met(value);
        rows_.push_back({program, figure, text, target.text, miss});
        misses_ += miss;
    }
    // A figure that could not be measured.
    void Missing(const std::string &program, const std::string &figure,
                 const std::string &why, const Target &target) {
        rows_.push_back({program, figure, why, target.text, true});
        misses_++;
    }

    void Print(FILE *out) const {
        size_t w[4] = {7, 6, 5, 6};
        for (const Row &r : rows_) {
            w[0] = std::max(w[0], r.program.size());
            w[1] = std::max(w[1], r.figure.size());
            w[2] = std::max(w[2], r.value.size());
            w[3] = std::max(w[3], r.target.size());
        }
        auto line = [&](const std::string &a, const std::string &b,
                        const std::string &c, const std::string &d,
                        const char *mark) {
            fprintf(out, "%-*s  %-*s  %*s  %-*s  %s\n", int(w[0]), a.c_str(),
                    int(w[1]), b.c_str(), int(w[2]), c.c_str(), int(w[3]),
                    d.c_str(), mark);
        };
        line("program", "figure", "value", "target", "");
        std::string rule;
        for (size_t i = 0; i < 4; i++)
            rule += std::string(w[i], '-') + (i < 3 ? "  " : "");
        fprintf(out, "%s\n", rule.c_str());
        for (const Row &r : rows_)
            line(r.program, r.figure, r.value, r.target, r.miss ? "MISS" : "");
    }

    int misses() const { return misses_; }

  private:
    std::vector<Row> rows_;
    int misses_ = 0;
};

// ---------------------------------------------------------------------------
// Process counters from /proc
// ---------------------------------------------------------------------------

struct ProcessCounters {
    uint64_t cpu_ns = 0;        // time on a CPU
    uint64_t wait_ns = 0;       // time runnable but waiting for a CPU
    uint64_t switches = 0;      // voluntary + involuntary context switches
    uint64_t preempted = 0;     // the involuntary ones
};

std::optional<ProcessCounters> ReadCounters(pid_t pid) {
    ProcessCounters c;
    std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
    if (!(sched >> c.cpu_ns >> c.wait_ns)) return std::nullopt;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    int found = 0;
    while (std::getline(status, line)) {
        for (const char *name :
             {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
            size_t n = strlen(name);
            if (line.compare(0, n, name) == 0) {
                uint64_t count = strtoull(line.c_str() + n, nullptr, 10);
                c.switches += count;
                if (name[0] == 'n') c.preempted = count;
                found++;
            }
        }
    }
    if (found != 2) return std::nullopt;
    return c;
}

// Whole-machine CPU time from /proc/stat, in clock ticks: all of it, and the
// part a hypervisor gave to other guests (steal).
struct MachineTicks {
    uint64_t total = 0, steal = 0;
};

std::optional<MachineTicks> ReadMachineTicks() {
    std::ifstream stat("/proc/stat");
    std::string cpu;
    if (!(stat >> cpu) || cpu != "cpu") return std::nullopt;
    MachineTicks t;
    // user nice system idle iowait irq softirq steal; guest time is already
    // in user and nice.
    for (int i = 0; i < 8; i++) {
        uint64_t v;
        if (!(stat >> v)) return std::nullopt;
        t.total += v;
        if (i == 7) t.steal = v;
    }
    return t;
}

std::optional<double> LoadAverage() {
    std::ifstream in("/proc/loadavg");
    double one;
    if (!(in >> one)) return std::nullopt;
    return one;
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double Milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Milliseconds into the current second of the wall clock, as the programs
// read it for their clock display.
int WallMsIntoSecond() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return int(ts.tv_nsec / 1000000);
}

// Keeps reading the child's output for the given time, so it never blocks on
// a full terminal.
void Drain(PtySession &s, double seconds) {
    auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(seconds));
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        end - Clock::now())
                        .count();
        if (left <= 0) break;
        s.Pump(int(left) + 1);
    }
}

// Nearest-rank percentile of sorted values.
double Percentile(const std::vector<double> &sorted, double p) {
    size_t rank = size_t(std::ceil(p / 100.0 * double(sorted.size())));
    rank = std::clamp<size_t>(rank, 1, sorted.size());
    return sorted[rank - 1];
}

// ---------------------------------------------------------------------------
// Subjects: the programs measured, one block of rows each
// ---------------------------------------------------------------------------

struct Subject {
    std::string name;                 // first column of its rows
    std::vector<std::string> argv;    // argv[0] relative to the bin dir
    PtySession::Env env;
    std::string ready_text;           // on screen once the program is up
    // Keys for the latency figures: the bytes of key number i, and whether
    // the screen shows its effect. Without these there are no key figures.
    std::function<std::string(int i)> key;
    std::function<bool(const PtySession &, int i)> key_shown;
    // Rows whose changes a key cannot cause (the clock), so a sample during
    // which they changed is taken again.
    std::vector<int> clock_rows;
    std::string quit;                 // bytes that end the program
};

// Letters without q, which ends the poll loop.
const char KEY_LETTERS[] = "abcdefghijklmnoprstuvwxyz";

Subject PollLoopSubject() {
    Subject s;
    s.name = "poll loop";
    s.argv = {"poll_loop_program"};
    s.ready_text = "Poll loop:";
    auto letter = [](int i) {
        return KEY_LETTERS[i % int(sizeof KEY_LETTERS - 1)];
    };
    s.key = [letter](int i) { return std::string(1, letter(i)); };
    s.key_shown = [letter](const PtySession &p, int i) {
        std::string want = "key " + std::to_string(int(letter(i))) + " ";
        return p.RowText(10).compare(0, want.size(), want) == 0;
    };
    s.clock_rows = {1};
    s.quit = "q";
    return s;
}

std::vector<Subject> Subjects() { return {PollLoopSubject()}; }

// ---------------------------------------------------------------------------
// Measurements
// ---------------------------------------------------------------------------

// CPU share and wake-ups over the idle window; the screen must have settled.
bool MeasureIdle(PtySession &s, const Subject &subject, const Options &o,
                 Table &table) {
    auto before = ReadCounters(s.Pid());
    size_t bytes_before = s.BytesReceived();
    auto start = Clock::now();
    Drain(s, o.idle_seconds);
    auto end = Clock::now();
    auto after = ReadCounters(s.Pid());
    size_t bytes_after = s.BytesReceived();
    if (!before || !after || !s.Running()) {
        const char *why = s.Running() ? "no /proc counters" : "program ended";
        table.Missing(subject.name, "idle CPU, share of one core", why,
                      IDLE_CPU_TARGET);
        table.Missing(subject.name, "idle wake-ups per second", why,
                      WAKEUP_TARGET);
        return false;
    }
    double wall = Seconds(end - start);
    double cpu = double(after->cpu_ns - before->cpu_ns) / 1e9;
    double switches = double(after->switches - before->switches);
    table.Add(subject.name, "idle CPU, share of one core", cpu / wall * 100,
              "%.4f %%", IDLE_CPU_TARGET);
    table.Add(subject.name, "idle wake-ups per second", switches / wall,
              "%.2f /s", WAKEUP_TARGET);
    // Switches the program did not ask for: other work taking its CPU.
    table.Add(subject.name, "  of which preempted",
              double(after->preempted - before->preempted) / wall, "%.2f /s",
              NO_TARGET);
    table.Add(subject.name, "idle output to the terminal",
              double(bytes_after - bytes_before) / wall, "%.1f B/s",
              NO_TARGET);
    return true;
}

std::string Rows(const PtySession &s, const std::vector<int> &rows) {
    std::string text;
    for (int r : rows) text += s.RowText(r) + "\n";
    return text;
}

// Time from a key's bytes reaching the terminal to the screen change they
// cause, over o.keys keys; and the output one key costs.
bool MeasureKeys(PtySession &s, const Subject &subject, const Options &o,
                 Table &table) {
    if (!subject.key || o.keys == 0) return true;
    std::vector<double> latencies, bytes, cpu;
    int attempts = 0, failures = 0;
    for (int i = 0; int(latencies.size()) < o.keys && attempts < 3 * o.keys;
         i++, attempts++) {
        // Keep clear of the second boundary, where the clock redraws.
        if (!subject.clock_rows.empty() && WallMsIntoSecond() > 880)
            Drain(s, (1000 - WallMsIntoSecond() + 40) / 1000.0);
        s.WaitQuiet(15, 1000);
        std::string clock = Rows(s, subject.clock_rows);
        auto before = ReadCounters(s.Pid());
        if (!s.Send(subject.key(i))) {
            failures++;
            continue;
        }
        if (!s.WaitFor([&](const PtySession &p) {
                return subject.key_shown(p, i);
            }, 2000)) {
            failures++;
            if (!s.Running()) break;
            continue;
        }
        auto sent = *s.LastSendTime();
        auto shown = s.FirstScreenChangeAfterSend().value_or(*s.LastMatchTime());
        // Take in the rest of the update before counting its bytes.
        s.WaitQuiet(10, 500);
        auto after = ReadCounters(s.Pid());
        if (Rows(s, subject.clock_rows) != clock) continue; // the clock moved
        latencies.push_back(Milliseconds(shown - sent));
        bytes.push_back(double(s.BytesSinceSend()));
        double cpu_us = 0, wait_us = 0;
        if (before && after) {
            cpu_us = double(after->cpu_ns - before->cpu_ns) / 1e3;
            wait_us = double(after->wait_ns - before->wait_ns) / 1e3;
            cpu.push_back(cpu_us);
        }
        if (o.samples) {
            // The program's share ends with its first output byte; the rest
            // is this side reading it into the screen model.
            auto output = s.FirstOutputAfterSend().value_or(shown);
            fprintf(stderr,
                    "%s key %d: first output %.3f ms, screen %.3f ms, "
                    "%zu B, CPU %.0f us, waiting for a CPU %.0f us\n",
                    subject.name.c_str(), i, Milliseconds(output - sent),
                    Milliseconds(shown - sent), s.BytesSinceSend(), cpu_us,
                    wait_us);
        }
    }
    const char *figures[] = {"key to screen, median", "key to screen, 90th pct",
                             "key to screen, max"};
    if (latencies.empty()) {
        std::string why = "no key shown (" + std::to_string(failures) +
                          " failed)";
        for (const char *f : figures)
            table.Missing(subject.name, f, why, KEY_LATENCY_TARGET);
        return false;
    }
    std::sort(latencies.begin(), latencies.end());
    std::sort(bytes.begin(), bytes.end());
    table.Add(subject.name, figures[0], Percentile(latencies, 50), "%.3f ms",
              KEY_LATENCY_TARGET);
    table.Add(subject.name, figures[1], Percentile(latencies, 90), "%.3f ms",
              KEY_LATENCY_TARGET);
    table.Add(subject.name, figures[2], latencies.back(), "%.3f ms",
              KEY_LATENCY_TARGET);
    if (!cpu.empty()) {
        std::sort(cpu.begin(), cpu.end());
        table.Add(subject.name, "CPU time per key, median",
                  Percentile(cpu, 50), "%.0f us", NO_TARGET);
    }
    table.Add(subject.name, "bytes written per key, median",
              Percentile(bytes, 50), "%.0f B", NO_TARGET);
    table.Add(subject.name, "keys measured", double(latencies.size()), "%.0f",
              NO_TARGET);
    if (failures)
        table.Missing(subject.name, "keys not shown within 2 s",
                      std::to_string(failures), NO_TARGET);
    return true;
}

// Runs one subject through every measurement. False when it could not be
// measured at all.
bool Measure(const Subject &subject, const Options &o, Table &table) {
    PtySession s;
    std::vector<std::string> argv = subject.argv;
    argv[0] = o.bin_dir + "/" + argv[0];
    if (!s.Start(argv, subject.env)) {
        fprintf(stderr, "%s: %s\n", subject.name.c_str(), s.Error().c_str());
        table.Missing(subject.name, "start", s.Error(), NO_TARGET);
        return false;
    }
    if (!s.WaitForText(subject.ready_text, 5000)) {
        fprintf(stderr, "%s: \"%s\" never showed\n%s\n", subject.name.c_str(),
                subject.ready_text.c_str(), s.Dump().c_str());
        table.Missing(subject.name, "start", "screen never showed", NO_TARGET);
        return false;
    }
    // Let the first screen finish and the program reach its idle wait.
    s.WaitQuiet(200, 3000);
    bool ok = MeasureIdle(s, subject, o, table);
    ok = MeasureKeys(s, subject, o, table) && ok;
    if (!subject.quit.empty() && s.Running()) {
        s.Send(subject.quit);
        if (!s.WaitForExit(2000)) {
            table.Missing(subject.name, "exit", "did not end on its quit key",
                          NO_TARGET);
            ok = false;
        }
    }
    return ok;
}

} // namespace

int main(int argc, char **argv) {
    Options o;
    if (!ParseOptions(argc, argv, &o)) {
        Usage(stderr);
        return 2;
    }
    printf("Tarvik benchmarks: 80x25 pseudo-terminal, TERM=xterm-256color, "
           "idle window %.3g s, %d keys\n\n",
           o.idle_seconds, o.keys);
    fflush(stdout);
    Table table;
    auto ticks_before = ReadMachineTicks();
    auto load = LoadAverage();
    bool ok = true;
    int measured = 0;
    for (const Subject &subject : Subjects()) {
        if (!o.only.empty() && subject.name != o.only) continue;
        measured++;
        ok = Measure(subject, o, table) && ok;
    }
    // What else the machine was doing: latency tails follow these.
    auto ticks_after = ReadMachineTicks();
    if (load) table.Add("machine", "load average at start", *load, "%.2f",
                        NO_TARGET);
    if (ticks_before && ticks_after &&
        ticks_after->total > ticks_before->total)
        table.Add("machine", "CPU taken by the host (steal)",
                  double(ticks_after->steal - ticks_before->steal) * 100 /
                      double(ticks_after->total - ticks_before->total),
                  "%.2f %%", NO_TARGET);
    table.Print(stdout);
    if (measured == 0) {
        fprintf(stderr, "bench_all: no program named \"%s\"\n", o.only.c_str());
        return 2;
    }
    printf("\n%d figure(s) missed their target.\n", table.misses());
    // Misses are results, not failures; a measurement that could not be
    // taken is.
    return ok ? 0 : 1;
}
