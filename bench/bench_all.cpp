// bench_all: runs Tarvik, a benchmark program on its terminal front end and a
// plain ncursesw program (floor_program, the floor) in pseudo-terminals of
// 80x25 and prints, side by side, what each costs: CPU and wake-ups while a
// screen waits, start-up time, how long the title box of a day's first run
// stays, what a Down key writes and how long it takes, how soon Esc closes a
// pop-up menu, and peak memory.
//
// Every figure is measured on this run. Each waiting screen is measured over
// the same window as a floor of its own, and starts alternate between the
// two, so that the rest of the machine's work falls on both alike. A figure
// that misses its target is marked MISS; the exit code stays 0 as long as
// the measurements themselves could be taken.
//
// Usage: bench_all [--seconds N] [--quick] [--keys N] [--starts N]
//                  [--escapes N] [--bin-dir DIR] [--only SECTION] [--samples]
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/menu_database.h"
#include "tests/e2e/pty_session.h"

#ifndef TARVIK_BIN_DIR
#define TARVIK_BIN_DIR ""
#endif

namespace {

namespace fs = std::filesystem;
using tarvik::e2e::PtyOptions;
using tarvik::e2e::PtySession;
using tarvik::e2e::Rgb;
using Clock = PtySession::Clock;

// ---------------------------------------------------------------------------
// Options
// ---------------------------------------------------------------------------

const char *const SECTIONS[] = {"idle", "start-up", "keys", "esc", "memory"};

struct Options {
    double idle_seconds = 10;
    int keys = 40;
    int starts = 20;
    int escapes = 5;
    std::string bin_dir = TARVIK_BIN_DIR;
    std::string only;     // run just this section
    bool samples = false; // print every sample
};

void Usage(FILE *out) {
    fprintf(out,
            "usage: bench_all [--seconds N] [--quick] [--keys N] [--starts N]\n"
            "                 [--escapes N] [--bin-dir DIR] [--only SECTION] "
            "[--samples]\n"
            "  --seconds N    idle window of each screen in seconds "
            "(default 10;\n"
            "                 whole seconds count the clock's wake-ups "
            "evenly)\n"
            "  --quick        short windows and few samples, for smoke runs;\n"
            "                 its figures are not to be judged\n"
            "  --keys N       Down and Up keys sent (default 40)\n"
            "  --starts N     starts timed for the start-up figure "
            "(default 20)\n"
            "  --escapes N    pop-up menus closed with Esc (default 5)\n"
            "  --bin-dir DIR  where tarvik, tvinstall and the benchmark "
            "programs are\n"
            "  --only SECTION idle, start-up, keys, esc or memory\n"
            "  --samples      print each sample (to the error output)\n");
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
            // One second: every window of whole seconds holds as many clock
            // changes, so even the short one counts the right wake-ups.
            o->idle_seconds = 1;
            o->keys = 6;
            o->starts = 3;
            o->escapes = 1;
        } else if (a == "--seconds" && value(&v)) {
            o->idle_seconds = atof(v);
            if (!(o->idle_seconds > 0)) return false;
        } else if (a == "--keys" && value(&v)) {
            o->keys = atoi(v);
            if (o->keys < 0) return false;
        } else if (a == "--starts" && value(&v)) {
            o->starts = atoi(v);
            if (o->starts < 1) return false;
        } else if (a == "--escapes" && value(&v)) {
            o->escapes = atoi(v);
            if (o->escapes < 1) return false;
        } else if (a == "--bin-dir" && value(&v)) {
            o->bin_dir = v;
        } else if (a == "--only" && value(&v)) {
            o->only = v;
            if (std::find_if(std::begin(SECTIONS), std::end(SECTIONS),
                             [&](const char *s) { return o->only == s; }) ==
                std::end(SECTIONS))
                return false;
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

bool Wanted(const Options &o, const char *section) {
    return o.only.empty() || o.only == section;
}

// ---------------------------------------------------------------------------
// The table: each figure of Tarvik beside the same figure of the floor
// ---------------------------------------------------------------------------

// How a figure is held against its target: at most `ratio` times the
// floor's figure (0: no such bound) and below or at most `limit`.
enum class Compare { NONE, BELOW, AT_MOST };

struct Target {
    double ratio = 0;
    Compare compare = Compare::NONE;
    double limit = 0;
    std::string text = "-";

    bool Met(double value, std::optional<double> floor) const {
        if (ratio > 0) {
            if (!floor) return false;
            if (*floor > 0 ? value / *floor > ratio : value > *floor)
                return false;
        }
        switch (compare) {
        case Compare::BELOW:
            return value < limit;
        case Compare::AT_MOST:
            return value <= limit;
        case Compare::NONE:
            break;
        }
        return true;
    }
};

const Target NO_TARGET;
const Target IDLE_CPU_TARGET{1.5, Compare::BELOW, 0.1,
                             "<= 1.5x floor, < 0.1 %"};
const Target WAKEUP_TARGET{1.5, Compare::AT_MOST, 1.5,
                           "<= 1.5x floor, <= 1.5 /s"};
const Target START_TARGET{1.5, Compare::BELOW, 15, "<= 1.5x floor, < 15 ms"};
const Target DOWN_TARGET{1.2, Compare::NONE, 0, "<= 1.2x floor"};
const Target KEY_LATENCY_TARGET{0, Compare::BELOW, 2, "< 2 ms"};
const Target ESC_TARGET{0, Compare::BELOW, 40, "< 40 ms"};
const Target MENU_MEMORY_TARGET{0, Compare::BELOW, 4, "< 4 MiB"};
const Target CHECK_MEMORY_TARGET{0, Compare::BELOW, 12, "< 12 MiB"};

// A measured figure, or why it could not be measured.
struct Figure {
    std::optional<double> value;
    std::string why = "not measured";

    static Figure Of(double v) { return {v, ""}; }
    static Figure Missing(std::string why) { return {std::nullopt, why}; }
};

struct Row {
    std::string screen, figure, tarvik, floor, ratio, target;
    bool miss = false;
    bool missing = false; // a figure that was wanted could not be measured
};

class Table {
  public:
    // The floor's figure may be absent where it has no counterpart; pass
    // has_floor false then.
    void Add(const std::string &screen, const std::string &figure,
             const Figure &tarvik, const Figure &floor, const char *format,
             const Target &target, bool has_floor = true) {
        auto text = [&](const Figure &f) {
            if (!f.value) return "n/a (" + f.why + ")";
            char buffer[64];
            snprintf(buffer, sizeof buffer, format, *f.value);
            return std::string(buffer);
        };
        Row r;
        r.screen = screen;
        r.figure = figure;
        r.tarvik = text(tarvik);
        r.floor = has_floor ? text(floor) : "-";
        r.ratio = "-";
        if (has_floor && tarvik.value && floor.value && *floor.value > 0) {
            char buffer[32];
            snprintf(buffer, sizeof buffer, "%.2f",
                     *tarvik.value / *floor.value);
            r.ratio = buffer;
        }
        r.target = target.text;
        r.missing = !tarvik.value || (has_floor && !floor.value);
        bool judged = target.ratio > 0 || target.compare != Compare::NONE;
        if (tarvik.value && judged)
            r.miss = !target.Met(*tarvik.value,
                                 has_floor ? floor.value : std::nullopt);
        if (r.missing && judged) r.miss = true;
        misses_ += r.miss;
        missing_ += r.missing;
        rows_.push_back(r);
    }
    // A line of its own, such as what the machine was doing.
    void Note(const std::string &screen, const std::string &figure,
              const std::string &value) {
        rows_.push_back({screen, figure, value, "", "", "", false, false});
    }

    void Print(FILE *out) const {
        const char *heads[] = {"screen", "figure", "Tarvik",
                               "floor",  "ratio",  "target"};
        size_t w[6];
        for (int i = 0; i < 6; i++)
            w[i] = strlen(heads[i]);
        for (const Row &r : rows_) {
            const std::string *cells[] = {&r.screen, &r.figure, &r.tarvik,
                                          &r.floor,  &r.ratio,  &r.target};
            for (int i = 0; i < 6; i++)
                w[i] = std::max(w[i], cells[i]->size());
        }
        auto line = [&](const char *const c[6], const char *mark) {
            // Text left, figures right.
            char text[512];
            snprintf(text, sizeof text, "%-*s  %-*s  %*s  %*s  %*s  %-*s  %s",
                     int(w[0]), c[0], int(w[1]), c[1], int(w[2]), c[2],
                     int(w[3]), c[3], int(w[4]), c[4], int(w[5]), c[5], mark);
            size_t n = strlen(text);
            while (n > 0 && text[n - 1] == ' ')
                n--;
            fprintf(out, "%.*s\n", int(n), text);
        };
        line(heads, "");
        std::string rules[6];
        const char *rule[6];
        for (int i = 0; i < 6; i++) {
            rules[i] = std::string(w[i], '-');
            rule[i] = rules[i].c_str();
        }
        line(rule, "");
        std::string last_screen;
        for (const Row &r : rows_) {
            // A screen's name once, on its first row.
            const char *c[6] = {r.screen == last_screen ? "" : r.screen.c_str(),
                                r.figure.c_str(),
                                r.tarvik.c_str(),
                                r.floor.c_str(),
                                r.ratio.c_str(),
                                r.target.c_str()};
            last_screen = r.screen;
            line(c, r.miss ? "MISS" : "");
        }
    }

    int misses() const { return misses_; }
    int missing() const { return missing_; }

  private:
    std::vector<Row> rows_;
    int misses_ = 0;
    int missing_ = 0;
};

// ---------------------------------------------------------------------------
// Process counters from /proc
// ---------------------------------------------------------------------------

// A process that goes to sleep switches out voluntarily; each such switch is
// one wake-up when the sleep ends. Involuntary switches are preemptions of a
// running process: writing to a pseudo-terminal wakes the kernel worker that
// moves the bytes to the reader, and it often takes the writer's CPU there
// and then. Those are no wake-ups of the program and are counted apart.
struct ProcessCounters {
    uint64_t cpu_ns = 0;    // time on a CPU
    uint64_t wait_ns = 0;   // time runnable but waiting for a CPU
    uint64_t sleeps = 0;    // voluntary context switches
    uint64_t preempted = 0; // involuntary ones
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
                (name[0] == 'n' ? c.preempted : c.sleeps) = count;
                found++;
            }
        }
    }
    if (found != 2) return std::nullopt;
    return c;
}

// A "Vm...:" line of /proc/PID/status in MiB.
std::optional<double> ReadStatusMiB(pid_t pid, const char *field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    size_t n = strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return double(strtoull(line.c_str() + n + 1, nullptr, 10)) / 1024;
    return std::nullopt;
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

std::string LoadAverages() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    if (!(in >> one >> five >> fifteen)) return "unknown";
    return one + " " + five + " " + fifteen;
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

// Waits until the second boundary, where the clocks redraw, is at least
// margin_ms away.
void ClearOfSecond(PtySession &s, int margin_ms) {
    if (WallMsIntoSecond() > 1000 - margin_ms)
        Drain(s, (1000 - WallMsIntoSecond() + 40) / 1000.0);
}

// Reads output until none has come for quiet_ms; answers when the last byte
// was read, if any came.
std::optional<Clock::time_point> Settle(PtySession &s, int quiet_ms,
                                        int timeout_ms) {
    std::optional<Clock::time_point> last;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    auto quiet_at = Clock::now() + std::chrono::milliseconds(quiet_ms);
    for (;;) {
        auto now = Clock::now();
        if (now >= quiet_at || now >= deadline) break;
        auto wait = std::min(quiet_at, deadline) - now;
        int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(wait)
                         .count()) +
                 1;
        if (s.Pump(ms) > 0) {
            last = Clock::now();
            quiet_at = *last + std::chrono::milliseconds(quiet_ms);
        }
    }
    return last;
}

// Nearest-rank percentile of values (sorted here).
double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    size_t rank = size_t(std::ceil(p / 100.0 * double(values.size())));
    rank = std::clamp<size_t>(rank, 1, values.size());
    return values[rank - 1];
}

Figure Median(const std::vector<double> &values, const std::string &why) {
    if (values.empty()) return Figure::Missing(why);
    return Figure::Of(Percentile(values, 50));
}

std::string Text(const std::string &format, double value) {
    char buffer[64];
    snprintf(buffer, sizeof buffer, format.c_str(), value);
    return buffer;
}

// ---------------------------------------------------------------------------
// The data file Tarvik runs on
// ---------------------------------------------------------------------------

constexpr int DATA_LINES = 340;
constexpr int ALIAS_LINE = 10;   // index of item 0's alias among the lines
constexpr int OPTION_LINE = 210; // index of option slot 0

struct DataFile {
    std::vector<std::string> lines;
    std::string tail; // anything after the 340th line end
};

std::optional<DataFile> ReadData(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in),
                      std::istreambuf_iterator<char>()};
    if (!in.good() && !in.eof()) return std::nullopt;
    DataFile d;
    size_t start = 0, end;
    while (int(d.lines.size()) < DATA_LINES &&
           (end = bytes.find("\r\n", start)) != std::string::npos) {
        d.lines.push_back(bytes.substr(start, end - start));
        start = end + 2;
    }
    if (int(d.lines.size()) != DATA_LINES) return std::nullopt;
    d.tail = bytes.substr(start);
    return d;
}

bool WriteData(const fs::path &path, const DataFile &d) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const std::string &line : d.lines)
        out << line << "\r\n";
    out << d.tail;
    return bool(out.flush());
}

// A drive for Tarvik: c/tarvik with the data and help files.
struct Drive {
    fs::path root; // $HOME and the drive's parent
    fs::path drive;
    fs::path folder() const { return drive / "tarvik"; }
    fs::path data() const { return folder() / "tvdata.dat"; }
    PtySession::Env env() const {
        return {{"TARVIK_DRIVE_C", drive.string()}, {"HOME", root.string()}};
    }
};

// Today's month and day in slots 126 and 127, so that Tarvik opens without
// the title box of a day's first run. Checked before every start, in case
// the run crosses midnight.
bool SkipTitleToday(const Drive &d) {
    auto data = ReadData(d.data());
    if (!data) return false;
    time_t now = time(nullptr);
    struct tm today;
    localtime_r(&now, &today);
    std::string month = std::to_string(today.tm_mon + 1);
    std::string day = std::to_string(today.tm_mday);
    std::string &m = data->lines[OPTION_LINE + SLOT_TITLE_MONTH];
    std::string &dd = data->lines[OPTION_LINE + SLOT_TITLE_DAY];
    if (m == month && dd == day) return true;
    m = month;
    dd = day;
    return WriteData(d.data(), *data);
}

// The stored form of an edit password, made by the password store itself.
std::optional<std::string> StoredPassword(const char *password) {
    static bool allocated = false;
    if (!allocated) {
        AllocateDatabase();
        allocated = true;
    }
    if (StorePassword(SLOT_EDIT_PASSWORD, password) != 0) return std::nullopt;
    return std::string(option_strings[SLOT_EDIT_PASSWORD]);
}

constexpr char EDIT_PASSWORD[] = "pw";

// Installs the default menus and help into root/c, with the title box
// skipped and at least two items in group A; with an edit password when
// protected.
bool MakeDrive(const Options &o, const fs::path &root, bool protect, Drive *d,
               std::string *why) {
    d->root = root;
    d->drive = root / "c";
    std::error_code ec;
    fs::create_directories(d->drive, ec);
    PtySession install;
    if (!install.Start({o.bin_dir + "/tvinstall"}, d->env())) {
        *why = install.Error();
        return false;
    }
    auto status = install.WaitForExit(10000);
    if (!status || *status != 0) {
        *why = "tvinstall failed";
        return false;
    }
    auto data = ReadData(d->data());
    if (!data) {
        *why = "tvinstall wrote no data file of 340 lines";
        return false;
    }
    // Down within a group needs two items in it.
    for (int i = 0; i < 2; i++)
        if (data->lines[ALIAS_LINE + i].empty())
            data->lines[ALIAS_LINE + i] = "Item " + std::to_string(i);
    if (protect) {
        auto stored = StoredPassword(EDIT_PASSWORD);
        if (!stored) {
            *why = "no password hash could be made";
            return false;
        }
        data->lines[OPTION_LINE + SLOT_EDIT_PASSWORD] = *stored;
    }
    if (!WriteData(d->data(), *data) || !SkipTitleToday(*d)) {
        *why = "could not write the data file";
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Programs
// ---------------------------------------------------------------------------

// The main screen's last row, drawn last, and the floor's copy of it.
const char STATUS_LINE[] = "<F4> Calculator";
const char SETUP_MENU_TEXT[] = "Edit Protection";

struct Program {
    std::string name;
    std::vector<std::string> argv;
    PtySession::Env env;
    std::string cwd;
    std::string ready_text;       // on screen once the program is up
    std::string quit;             // bytes that end it from its first screen
    const Drive *drive = nullptr; // Tarvik's, checked for today before a start
};

Program TarvikProgram(const Options &o, const Drive &d) {
    Program p;
    p.name = "Tarvik";
    p.argv = {o.bin_dir + "/tarvik"};
    p.env = d.env();
    p.cwd = d.folder().string();
    p.ready_text = STATUS_LINE;
    p.quit = PtySession::KeyBytes("F3", true);
    p.drive = &d;
    return p;
}

Program FloorProgram(const Options &o) {
    Program p;
    p.name = "floor";
    p.argv = {o.bin_dir + "/floor_program"};
    p.ready_text = STATUS_LINE;
    p.quit = "q";
    return p;
}

Program PollLoopProgram(const Options &o) {
    Program p;
    p.name = "poll loop";
    p.argv = {o.bin_dir + "/poll_loop_program"};
    p.ready_text = "Poll loop:";
    p.quit = "q";
    return p;
}

// When a start began (just before the fork) and when Start returned (the
// exec has happened by then, though this side may have been kept off the
// CPU for a while after it).
struct StartTimes {
    Clock::time_point fork, returned;
};

// Starts a program and waits for its first screen; the error is in why.
bool Launch(PtySession &s, const Program &p, std::string *why,
            StartTimes *times = nullptr, int timeout_ms = 8000) {
    if (p.drive && !SkipTitleToday(*p.drive)) {
        *why = "data file unreadable";
        return false;
    }
    PtyOptions options;
    options.cwd = p.cwd;
    auto fork = Clock::now();
    if (!s.Start(p.argv, p.env, options)) {
        *why = s.Error();
        return false;
    }
    if (times) *times = {fork, Clock::now()};
    if (!s.WaitForText(p.ready_text, timeout_ms)) {
        *why = "\"" + p.ready_text + "\" never showed";
        fprintf(stderr, "%s: %s\n%s\n", p.name.c_str(), why->c_str(),
                s.Dump().c_str());
        return false;
    }
    return true;
}

void End(PtySession &s) {
    if (!s.Running()) return;
    s.Kill(SIGTERM);
    if (!s.WaitForExit(3000)) {
        s.Kill(SIGKILL);
        s.WaitForExit(1000);
    }
}

// A key, and text that shows once the screen has taken it (empty: wait for
// the output to stop).
struct Step {
    const char *key;
    const char *shows;
};

bool Walk(PtySession &s, const std::vector<Step> &steps, std::string *why) {
    for (const Step &step : steps) {
        if (!s.SendKey(step.key)) {
            *why = std::string("could not send ") + step.key;
            return false;
        }
        if (step.shows[0] && !s.WaitForText(step.shows, 3000)) {
            *why = std::string("\"") + step.shows + "\" never showed";
            fprintf(stderr, "after %s: %s\n%s\n", step.key, why->c_str(),
                    s.Dump().c_str());
            return false;
        }
        s.WaitQuiet(50, 2000);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Idle: CPU share and wake-ups of a waiting screen
// ---------------------------------------------------------------------------

struct IdleFigures {
    Figure cpu, typical_second, wakeups, output;
};

IdleFigures MissingIdle(const std::string &why) {
    Figure f = Figure::Missing(why);
    return {f, f, f, f};
}

// A program brought to a waiting screen, for an idle window.
struct Waiting {
    const Program *program;
    std::vector<Step> steps;
    std::string label;
    PtySession session;
    std::optional<ProcessCounters> before, after;
    std::vector<double> second_us; // CPU time in each whole second
    size_t bytes_before = 0, bytes_after = 0;
    std::string why;
};

IdleFigures Figures(Waiting &w, double wall, const Options &o) {
    if (!w.why.empty()) return MissingIdle(w.why);
    if (!w.before || !w.after) return MissingIdle("no /proc counters");
    const ProcessCounters &a = *w.after, &b = *w.before;
    IdleFigures f;
    f.cpu = Figure::Of(double(a.cpu_ns - b.cpu_ns) / 1e9 / wall * 100);
    // One busy moment (often another process's doing) moves the mean of a
    // short window a long way; the median second shows the usual cost.
    f.typical_second =
        w.second_us.empty()
            ? Figure::Missing("window under a second")
            : Figure::Of(Percentile(w.second_us, 50) / 1e6 * 100);
    f.wakeups = Figure::Of(double(a.sleeps - b.sleeps) / wall);
    f.output = Figure::Of(double(w.bytes_after - w.bytes_before) / wall);
    if (o.samples) {
        fprintf(stderr,
                "idle %s: %.3f s, CPU %.0f us, %llu sleeps, %llu preempted, "
                "%zu B; CPU us each second:",
                w.label.c_str(), wall, double(a.cpu_ns - b.cpu_ns) / 1e3,
                (unsigned long long)(a.sleeps - b.sleeps),
                (unsigned long long)(a.preempted - b.preempted),
                w.bytes_after - w.bytes_before);
        for (double us : w.second_us)
            fprintf(stderr, " %.0f", us);
        fprintf(stderr, "\n");
    }
    return f;
}

// Measures a screen of Tarvik's and the floor over the same idle window, so
// that whatever else the machine does falls on both alike. The figures of
// the two go to tarvik and floor.
void MeasureIdle(const Program &p, const std::vector<Step> &steps,
                 const std::string &label, const Options &o,
                 IdleFigures *tarvik, IdleFigures *floor) {
    Program floor_program = FloorProgram(o);
    Waiting both[2];
    both[0].program = &p;
    both[0].steps = steps;
    both[0].label = label;
    both[1].program = &floor_program;
    both[1].label = "floor beside " + label;
    for (Waiting &w : both)
        if (!Launch(w.session, *w.program, &w.why) ||
            !Walk(w.session, w.steps, &w.why))
            if (w.why.empty()) w.why = "could not be started";
    // Let the screens finish and the programs reach their idle wait.
    for (Waiting &w : both) {
        w.session.WaitQuiet(100, 3000);
        w.before = ReadCounters(w.session.Pid());
        w.bytes_before = w.session.BytesReceived();
    }
    auto start = Clock::now();
    auto end = start + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(o.idle_seconds));
    // Keep reading both, so neither blocks on a full terminal, and stop on
    // time: a window running over would take in another clock change. The
    // CPU time is read at each whole second of the window as well.
    auto next_second = start + std::chrono::seconds(1);
    uint64_t last_cpu[2];
    for (int i = 0; i < 2; i++)
        last_cpu[i] = both[i].before ? both[i].before->cpu_ns : 0;
    for (auto now = start; now < end; now = Clock::now()) {
        if (now >= next_second) {
            next_second += std::chrono::seconds(1);
            for (int i = 0; i < 2; i++) {
                auto c = ReadCounters(both[i].session.Pid());
                if (!c || !both[i].before) continue;
                both[i].second_us.push_back(double(c->cpu_ns - last_cpu[i]) /
                                            1e3);
                last_cpu[i] = c->cpu_ns;
            }
        }
        auto until = std::min(end, next_second);
        int left = int(
            std::chrono::duration_cast<std::chrono::milliseconds>(until - now)
                .count());
        for (Waiting &w : both)
            w.session.Pump(std::clamp(left / 2, 0, 20));
    }
    double wall = Seconds(Clock::now() - start);
    for (int i = 0; i < 2; i++) {
        Waiting &w = both[i];
        w.after = ReadCounters(w.session.Pid());
        w.bytes_after = w.session.BytesReceived();
        // The last second, when the window ends on one.
        if (w.before && w.after && wall - double(w.second_us.size()) > 0.99)
            w.second_us.push_back(double(w.after->cpu_ns - last_cpu[i]) / 1e3);
        if (w.why.empty() && !w.session.Running()) w.why = "program ended";
        End(w.session);
    }
    *tarvik = Figures(both[0], wall, o);
    *floor = Figures(both[1], wall, o);
}

void AddIdle(Table &t, const std::string &screen, const IdleFigures &tarvik,
             const IdleFigures &floor) {
    t.Add(screen, "idle CPU, share of one core", tarvik.cpu, floor.cpu,
          "%.4f %%", IDLE_CPU_TARGET);
    t.Add(screen, "  in the median second", tarvik.typical_second,
          floor.typical_second, "%.4f %%", NO_TARGET);
    t.Add(screen, "idle wake-ups (sleeps ended)", tarvik.wakeups, floor.wakeups,
          "%.2f /s", WAKEUP_TARGET);
    t.Add(screen, "idle output to the terminal", tarvik.output, floor.output,
          "%.1f B/s", NO_TARGET);
}

void RunIdle(const Options &o, const Drive &d, Table &t) {
    const Step setup = {"F2", SETUP_MENU_TEXT};
    const struct {
        const char *screen;
        std::vector<Step> steps;
    } screens[] = {
        {"main menu", {}},
        {"help menu", {{"F1", " Program Use "}}},
        {"help viewer", {{"F1", " Program Use "}, {"p", "1 of 3"}}},
        {"setup menu", {setup}},
        {"item picker", {setup, {"i", "Select Item to Edit"}}},
        {"item editor",
         {setup,
          {"i", "Select Item to Edit"},
          {"a", ""},
          {"0", "Command String:"}}},
        {"colour editor", {setup, {"c", "Status Line Foreground"}}},
        // Adjusting a colour: the main screen alone.
        {"colour adjusting",
         {setup, {"c", "Status Line Foreground"}, {"g", STATUS_LINE}}},
        {"screen speed", {setup, {"s", "for FAST screens"}}},
        {"password entry",
         {setup,
          {"p", "Select Item to Password-Protect"},
          {"Enter", "Password can be 8 characters long."}}},
        {"move item picker", {setup, {"m", "Select Item to Move"}}},
        {"calculator", {{"F4", "ESC (exit)"}}},
    };
    Program tarvik = TarvikProgram(o, d);
    IdleFigures ours, floor;
    for (const auto &screen : screens) {
        MeasureIdle(tarvik, screen.steps, screen.screen, o, &ours, &floor);
        AddIdle(t, screen.screen, ours, floor);
    }
    // The front end alone, polling as the menus do.
    MeasureIdle(PollLoopProgram(o), {}, "poll loop", o, &ours, &floor);
    AddIdle(t, "front-end poll loop", ours, floor);
}

// ---------------------------------------------------------------------------
// Start-up: exec to the finished first screen
// ---------------------------------------------------------------------------

struct StartFigures {
    std::vector<double> ms;
    std::string why = "no start measured";
};

// One start, timed into f, then left the way a user leaves.
void TimeStart(const Program &p, int i, const Options &o, StartFigures *f) {
    PtySession s;
    StartTimes times;
    if (!Launch(s, p, &f->why, &times)) {
        End(s);
        return;
    }
    // From the fork: the moment Start returns can come well after the exec
    // when the child keeps this side off the CPU, which would make a start
    // look shorter than it was. The fork and exec cost both programs alike.
    double ms = Milliseconds(*s.LastMatchTime() - times.fork);
    f->ms.push_back(ms);
    if (o.samples)
        fprintf(stderr,
                "start %s %d: %.3f ms, of which %.3f ms to Start's "
                "return\n",
                p.name.c_str(), i, ms,
                Milliseconds(times.returned - times.fork));
    s.WaitQuiet(20, 1000);
    s.Send(p.quit);
    if (!s.WaitForExit(3000)) End(s);
}

void RunStartUp(const Options &o, const Drive &d, Table &t) {
    // In turn, so a change in the machine's load falls on both alike.
    StartFigures tarvik, floor;
    for (int i = 0; i < o.starts; i++) {
        TimeStart(FloorProgram(o), i, o, &floor);
        TimeStart(TarvikProgram(o, d), i, o, &tarvik);
    }
    std::string screen = "start-up";
    t.Add(screen, "fork to the full main screen, median",
          Median(tarvik.ms, tarvik.why), Median(floor.ms, floor.why), "%.2f ms",
          START_TARGET);
    auto fastest = [](const StartFigures &f) {
        return f.ms.empty()
                   ? Figure::Missing(f.why)
                   : Figure::Of(*std::min_element(f.ms.begin(), f.ms.end()));
    };
    t.Add(screen, "  fastest", fastest(tarvik), fastest(floor), "%.2f ms",
          NO_TARGET);
    t.Add(screen, "  starts timed", Figure::Of(double(tarvik.ms.size())),
          Figure::Of(double(floor.ms.size())), "%.0f", NO_TARGET);
}

// The title box of a day's first run, from its first sight to the main
// screen. It stays for four changes of the clock's seconds, so three to four
// seconds; printed here, since a busy machine stretches it.
void RunTitle(const Options &o, const Drive &d, Table &t) {
    Figure shown = Figure::Missing("data file unreadable");
    auto data = ReadData(d.data());
    // Month 0 is never today's.
    if (data) data->lines[OPTION_LINE + SLOT_TITLE_MONTH] = "0";
    if (data && WriteData(d.data(), *data)) {
        Program p = TarvikProgram(o, d);
        p.drive = nullptr; // keep the title
        p.ready_text = "Tarvik Version 2.8";
        PtySession s;
        std::string why;
        if (!Launch(s, p, &why))
            shown = Figure::Missing(why);
        else if (Clock::time_point title_at = *s.LastMatchTime();
                 !s.WaitForText(STATUS_LINE, 8000))
            shown = Figure::Missing("the main screen never showed");
        else
            shown = Figure::Of(Seconds(*s.LastMatchTime() - title_at));
        End(s);
    }
    t.Add("title box", "shown until the main screen (3 to 4 s)", shown,
          Figure::Missing("none"), "%.2f s", NO_TARGET, false);
}

// ---------------------------------------------------------------------------
// Keys: what a key writes and how long it takes
// ---------------------------------------------------------------------------

struct KeySamples {
    std::vector<double> first_change_ms; // send to the first screen change
    std::vector<double> last_byte_ms;    // send to the last byte of the update
    std::vector<double> bytes;
    std::vector<double> cpu_us;
    int failures = 0;
    std::string why;
};

struct KeyPlan {
    std::function<std::string(const PtySession &, int i)> bytes;
    std::function<bool(const PtySession &, int i)> shown;
    std::vector<int> clock_rows; // rows a key cannot change
};

KeySamples MeasureKeys(PtySession &s, const std::string &label,
                       const KeyPlan &plan, const Options &o) {
    KeySamples k;
    auto rows = [&]() {
        std::string text;
        for (int r : plan.clock_rows)
            text += s.RowText(r) + "\n";
        return text;
    };
    int attempts = 0;
    for (int i = 0; int(k.bytes.size()) < o.keys && attempts < 3 * o.keys + 3;
         attempts++) {
        ClearOfSecond(s, 120);
        s.WaitQuiet(15, 1000);
        std::string clock = rows();
        auto before = ReadCounters(s.Pid());
        if (!s.Send(plan.bytes(s, i))) {
            k.failures++;
            continue;
        }
        if (!s.WaitFor([&](const PtySession &p) { return plan.shown(p, i); },
                       2000)) {
            k.failures++;
            if (!s.Running()) break;
            continue;
        }
        auto sent = *s.LastSendTime();
        auto matched = *s.LastMatchTime();
        auto first = s.FirstScreenChangeAfterSend().value_or(matched);
        // Take in the rest of the update.
        auto last = Settle(s, 10, 500).value_or(matched);
        auto after = ReadCounters(s.Pid());
        i++; // the key took effect: the next one is the other way
        if (rows() != clock) continue; // the clock moved: not the key's bytes
        k.first_change_ms.push_back(Milliseconds(first - sent));
        k.last_byte_ms.push_back(Milliseconds(last - sent));
        k.bytes.push_back(double(s.BytesSinceSend()));
        double cpu_us = 0, wait_us = 0;
        if (before && after) {
            cpu_us = double(after->cpu_ns - before->cpu_ns) / 1e3;
            wait_us = double(after->wait_ns - before->wait_ns) / 1e3;
            k.cpu_us.push_back(cpu_us);
        }
        if (o.samples)
            fprintf(
                stderr,
                "%s key %d: first output %.3f ms, screen %.3f ms, last "
                "byte %.3f ms, %zu B, CPU %.0f us, waiting for a CPU "
                "%.0f us\n",
                label.c_str(), i,
                Milliseconds(s.FirstOutputAfterSend().value_or(first) - sent),
                Milliseconds(first - sent), Milliseconds(last - sent),
                s.BytesSinceSend(), cpu_us, wait_us);
    }
    if (k.bytes.empty())
        k.why = "no key shown (" + std::to_string(k.failures) + " failed)";
    return k;
}

// Down and Up in turn between items 0 and 1 of the list: each changes rows
// 13 and 14, the one highlighted and the one not.
constexpr int FIRST_ITEM_ROW = 13;
constexpr int ITEM_PROBE_COLUMN = 40;

KeySamples MeasureDownUp(const Program &p, const Options &o) {
    PtySession s;
    std::string why;
    if (!Launch(s, p, &why)) {
        End(s);
        KeySamples k;
        k.why = why;
        return k;
    }
    s.WaitQuiet(200, 3000);
    Rgb highlight = s.Cell(FIRST_ITEM_ROW, ITEM_PROBE_COLUMN).bg;
    if (s.Cell(FIRST_ITEM_ROW + 1, ITEM_PROBE_COLUMN).bg == highlight) {
        End(s);
        KeySamples k;
        k.why = "no highlighted item on row 13";
        return k;
    }
    KeyPlan plan;
    plan.bytes = [](const PtySession &p, int i) {
        return PtySession::KeyBytes(i % 2 ? "Up" : "Down",
                                    p.Modes().app_cursor_keys);
    };
    plan.shown = [highlight](const PtySession &p, int i) {
        int on = FIRST_ITEM_ROW + (i % 2 ? 0 : 1);
        int off = FIRST_ITEM_ROW + (i % 2 ? 1 : 0);
        return p.Cell(on, ITEM_PROBE_COLUMN).bg == highlight &&
               !(p.Cell(off, ITEM_PROBE_COLUMN).bg == highlight);
    };
    plan.clock_rows = {1};
    KeySamples k = MeasureKeys(s, p.name + " Down/Up", plan, o);
    End(s);
    return k;
}

// Letters without q, which ends the poll loop.
const char KEY_LETTERS[] = "abcdefghijklmnoprstuvwxyz";

KeySamples MeasurePollLoopKeys(const Options &o) {
    Program p = PollLoopProgram(o);
    PtySession s;
    std::string why;
    if (!Launch(s, p, &why)) {
        End(s);
        KeySamples k;
        k.why = why;
        return k;
    }
    s.WaitQuiet(200, 3000);
    auto letter = [](int i) {
        return KEY_LETTERS[i % int(sizeof KEY_LETTERS - 1)];
    };
    KeyPlan plan;
    plan.bytes = [letter](const PtySession &, int i) {
        return std::string(1, letter(i));
    };
    plan.shown = [letter](const PtySession &p, int i) {
        std::string want = "key " + std::to_string(int(letter(i))) + " ";
        return p.RowText(10).compare(0, want.size(), want) == 0;
    };
    plan.clock_rows = {1};
    KeySamples k = MeasureKeys(s, "poll loop", plan, o);
    End(s);
    return k;
}

void RunKeys(const Options &o, const Drive &d, Table &t) {
    if (o.keys == 0) return;
    KeySamples floor = MeasureDownUp(FloorProgram(o), o);
    KeySamples tarvik = MeasureDownUp(TarvikProgram(o, d), o);
    std::string screen = "main menu, Down";
    t.Add(screen, "bytes written, median", Median(tarvik.bytes, tarvik.why),
          Median(floor.bytes, floor.why), "%.0f B", DOWN_TARGET);
    t.Add(screen, "send to the last byte, median",
          Median(tarvik.last_byte_ms, tarvik.why),
          Median(floor.last_byte_ms, floor.why), "%.3f ms", DOWN_TARGET);
    t.Add(screen, "send to the screen change, median",
          Median(tarvik.first_change_ms, tarvik.why),
          Median(floor.first_change_ms, floor.why), "%.3f ms",
          KEY_LATENCY_TARGET);
    auto p90 = [](const KeySamples &k) {
        return k.first_change_ms.empty()
                   ? Figure::Missing(k.why)
                   : Figure::Of(Percentile(k.first_change_ms, 90));
    };
    t.Add(screen, "send to the screen change, 90th pct", p90(tarvik),
          p90(floor), "%.3f ms", NO_TARGET);
    t.Add(screen, "CPU per key, median", Median(tarvik.cpu_us, tarvik.why),
          Median(floor.cpu_us, floor.why), "%.0f us", NO_TARGET);
    t.Add(screen, "keys measured", Figure::Of(double(tarvik.bytes.size())),
          Figure::Of(double(floor.bytes.size())), "%.0f", NO_TARGET);

    KeySamples poll = MeasurePollLoopKeys(o);
    screen = "front-end poll loop, letter";
    t.Add(screen, "send to the screen change, median",
          Median(poll.first_change_ms, poll.why),
          Median(floor.first_change_ms, floor.why), "%.3f ms",
          KEY_LATENCY_TARGET);
    t.Add(screen, "send to the screen change, 90th pct", p90(poll), p90(floor),
          "%.3f ms", KEY_LATENCY_TARGET);
    t.Add(screen, "bytes written, median", Median(poll.bytes, poll.why),
          Median(floor.bytes, floor.why), "%.0f B", NO_TARGET);
}

// ---------------------------------------------------------------------------
// Esc: a pop-up menu closed
// ---------------------------------------------------------------------------

struct EscSamples {
    std::vector<double> ms;
    std::string why = "not measured";
};

// Opens the pop-up with open_key, sends Esc and times it until the menu is
// gone from the screen, escapes times over.
EscSamples MeasureEsc(const Program &p, const char *open_key,
                      const Options &o) {
    EscSamples e;
    PtySession s;
    if (!Launch(s, p, &e.why)) {
        End(s);
        return e;
    }
    s.WaitQuiet(200, 3000);
    for (int i = 0; i < o.escapes; i++) {
        if (!Walk(s, {{open_key, SETUP_MENU_TEXT}}, &e.why)) break;
        ClearOfSecond(s, 120);
        s.WaitQuiet(20, 1000);
        if (!s.SendKey("Esc")) {
            e.why = "could not send Esc";
            break;
        }
        if (!s.WaitFor(
                [](const PtySession &q) { return !q.Find(SETUP_MENU_TEXT); },
                5000)) {
            e.why = "the menu stayed open";
            break;
        }
        double ms = Milliseconds(*s.LastMatchTime() - *s.LastSendTime());
        e.ms.push_back(ms);
        if (o.samples)
            fprintf(stderr, "%s Esc %d: %.3f ms\n", p.name.c_str(), i, ms);
        s.WaitQuiet(30, 1000);
    }
    End(s);
    return e;
}

void RunEsc(const Options &o, const Drive &d, Table &t) {
    EscSamples floor = MeasureEsc(FloorProgram(o), "m", o);
    EscSamples tarvik = MeasureEsc(TarvikProgram(o, d), "F2", o);
    t.Add("setup menu, Esc", "Esc to the menu closed, median",
          Median(tarvik.ms, tarvik.why), Median(floor.ms, floor.why), "%.1f ms",
          ESC_TARGET);
    auto slowest = [](const EscSamples &e) {
        return e.ms.empty()
                   ? Figure::Missing(e.why)
                   : Figure::Of(*std::max_element(e.ms.begin(), e.ms.end()));
    };
    t.Add("setup menu, Esc", "  slowest", slowest(tarvik), slowest(floor),
          "%.1f ms", ESC_TARGET);
}

// ---------------------------------------------------------------------------
// Memory: peak resident set
// ---------------------------------------------------------------------------

Figure MenuPeak(const Program &p) {
    PtySession s;
    std::string why;
    Figure f = Figure::Missing("not measured");
    if (Launch(s, p, &why)) {
        s.WaitQuiet(200, 3000);
        auto hwm = ReadStatusMiB(s.Pid(), "VmHWM");
        f = hwm ? Figure::Of(*hwm) : Figure::Missing("no VmHWM");
    } else {
        f = Figure::Missing(why);
    }
    End(s);
    return f;
}

// The edit password asked for on F2 (F3 asks the same question, then ends
// the program, and its memory with it), typed and checked; the peak read
// once the setup menu is up.
void CheckPeaks(const Options &o, const Drive &protected_drive, Figure *before,
                Figure *after) {
    PtySession s;
    std::string why;
    *before = *after = Figure::Missing("not measured");
    if (!Launch(s, TarvikProgram(o, protected_drive), &why) ||
        !Walk(s, {{"F2", "Password :"}}, &why)) {
        *before = *after = Figure::Missing(why);
        End(s);
        return;
    }
    auto hwm = ReadStatusMiB(s.Pid(), "VmHWM");
    *before = hwm ? Figure::Of(*hwm) : Figure::Missing("no VmHWM");
    for (const char *c : {"p", "w"}) {
        s.Send(c);
        s.WaitQuiet(20, 1000);
    }
    s.SendKey("Enter");
    if (!s.WaitForText(SETUP_MENU_TEXT, 3000)) {
        fprintf(stderr, "password check: the setup menu never showed\n%s\n",
                s.Dump().c_str());
        *after = Figure::Missing("password not accepted");
    } else {
        hwm = ReadStatusMiB(s.Pid(), "VmHWM");
        *after = hwm ? Figure::Of(*hwm) : Figure::Missing("no VmHWM");
    }
    End(s);
}

void RunMemory(const Options &o, const Drive &d, const Drive &protected_drive,
               Table &t) {
    Figure floor = MenuPeak(FloorProgram(o));
    Figure menu = MenuPeak(TarvikProgram(o, d));
    t.Add("memory", "peak resident (VmHWM), main menu", menu, floor, "%.2f MiB",
          MENU_MEMORY_TARGET);
    Figure before, after;
    CheckPeaks(o, protected_drive, &before, &after);
    t.Add("memory", "  password box up, before the check", before, floor,
          "%.2f MiB", NO_TARGET, false);
    t.Add("memory", "  after the password check", after, floor, "%.2f MiB",
          CHECK_MEMORY_TARGET, false);
}

} // namespace

int main(int argc, char **argv) {
    Options o;
    if (!ParseOptions(argc, argv, &o)) {
        Usage(stderr);
        return 2;
    }
    printf("Tarvik benchmarks: 80x25 pseudo-terminals, TERM=xterm-256color; "
           "idle window %.3g s a screen, %d starts, %d keys, %d Esc\n"
           "floor: bench/floor_program, plain ncursesw (getch with keypad, "
           "timeout to the next second)\n\n",
           o.idle_seconds, o.starts, o.keys, o.escapes);
    fflush(stdout);

    char pattern[] = "/tmp/tarvik-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        perror("bench_all: mkdtemp");
        return 1;
    }
    fs::path root = pattern;
    Drive drive, protected_drive;
    std::string why;
    if (!MakeDrive(o, root / "plain", false, &drive, &why) ||
        !MakeDrive(o, root / "protected", true, &protected_drive, &why)) {
        fprintf(stderr, "bench_all: %s\n", why.c_str());
        fs::remove_all(root);
        return 1;
    }

    Table table;
    auto ticks_before = ReadMachineTicks();
    std::string load_before = LoadAverages();
    auto started = Clock::now();
    if (Wanted(o, "idle")) RunIdle(o, drive, table);
    if (Wanted(o, "start-up")) {
        RunStartUp(o, drive, table);
        RunTitle(o, drive, table);
    }
    if (Wanted(o, "keys")) RunKeys(o, drive, table);
    if (Wanted(o, "esc")) RunEsc(o, drive, table);
    if (Wanted(o, "memory")) RunMemory(o, drive, protected_drive, table);
    double took = Seconds(Clock::now() - started);

    // What else the machine was doing: latency tails follow these.
    auto ticks_after = ReadMachineTicks();
    table.Note("machine", "load average (1, 5, 15 min) at start", load_before);
    table.Note("machine", "load average (1, 5, 15 min) at end", LoadAverages());
    if (ticks_before && ticks_after && ticks_after->total > ticks_before->total)
        table.Note("machine", "CPU taken by the host (steal)",
                   Text("%.2f %%",
                        double(ticks_after->steal - ticks_before->steal) * 100 /
                            double(ticks_after->total - ticks_before->total)));
    table.Note("machine", "run time", Text("%.1f s", took));
    table.Print(stdout);
    fs::remove_all(root);

    printf("\n%d figure(s) missed their target.\n", table.misses());
    // Misses are results, not failures; a measurement that could not be
    // taken is.
    if (table.missing()) {
        printf("%d figure(s) could not be measured.\n", table.missing());
        return 1;
    }
    return 0;
}
