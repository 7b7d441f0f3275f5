// The benchmarks' shared harness (bench.h): options, the table, /proc
// counters, the drive and the programs.
#include "bench/bench.h"

namespace tarvik::bench {

// ---------------------------------------------------------------------------
// Options
// ---------------------------------------------------------------------------

void Usage(FILE *out) {
    // The adjacent literals join into one format string with no arguments after it, so a percent
    // sign added to the text must be doubled.
    fprintf(out,
            "usage: bench_all [--seconds N] [--quick] [--keys N] [--starts N]\n"
            "                 [--escapes N] [--trips N] [--bin-dir DIR]\n"
            "                 [--only SECTION] [--samples]\n"
            "  --seconds N    idle window of each screen in seconds "
            "(default 10;\n"
            "                 whole seconds count the clock's wake-ups "
            "evenly)\n"
            "  --quick        short windows and few samples, for smoke runs;\n"
            "                 its figures are not to be judged\n"
            "  --keys N       Down and Up keys sent, and keys typed into the "
            "find box\n"
            "                 (default 40)\n"
            "  --starts N     starts timed for the start-up figure "
            "(default 20)\n"
            "  --escapes N    pop-up menus closed with Esc (default 5)\n"
            "  --trips N      launches timed for the round trip (default 20)\n"
            "  --bin-dir DIR  where tarvik, tv, tvinstall and the benchmark "
            "programs are\n"
            "  --only SECTION idle, start-up, keys, esc, find, memory or "
            "round-trip\n"
            "  --samples      print each sample (to the error output)\n");
}

// Reads the arguments from left to right, so a later option wins: "--quick --seconds 3" idles for
// 3 seconds with the other counts short, while "--seconds 3 --quick" idles for 1. False means an
// unknown option, a missing value or one out of range; *o then keeps whatever was set before it.
bool ParseOptions(int argc, char **argv, Options *o) {
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Takes the next argument as the option's value and moves i past it. With none left it
        // returns false, the && fails, and the chain falls through to the last else, which rejects
        // the option.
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
            o->trips = 3;
        } else if (a == "--seconds" && value(&v)) {
            o->idle_seconds = atof(v);
            // Written as a negation so that NaN, which atof can return and which fails every
            // comparison, is refused along with zero and negatives.
            if (!(o->idle_seconds > 0)) return false;
        } else if (a == "--keys" && value(&v)) {
            o->keys = atoi(v);
            // Zero is allowed here, whereas starts, escapes and trips must be at least 1.
            if (o->keys < 0) return false;
        } else if (a == "--starts" && value(&v)) {
            o->starts = atoi(v);
            if (o->starts < 1) return false;
        } else if (a == "--escapes" && value(&v)) {
            o->escapes = atoi(v);
            if (o->escapes < 1) return false;
        } else if (a == "--trips" && value(&v)) {
            o->trips = atoi(v);
            if (o->trips < 1) return false;
        } else if (a == "--bin-dir" && value(&v)) {
            o->bin_dir = v;
        } else if (a == "--only" && value(&v)) {
            o->only = v;
            // o->only is a std::string, so this compares the text and not the pointers. A misspelt
            // section is refused here instead of matching nothing in Wanted.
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
        // readlink does not end the string, so one byte is held back for the zero written below.
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0) {
            self[n] = 0;
            std::string path = self;
            // Cuts at the last slash: "/opt/t/bench_all" gives "/opt/t". Callers add the slash
            // again before a program's name.
            o->bin_dir = path.substr(0, path.rfind('/'));
        }
    }
    return true;
}

bool Wanted(const Options &o, const char *section) {
    // Without --only the string is empty and each section is wanted.
    return o.only.empty() || o.only == section;
}

// ---------------------------------------------------------------------------
// The table: each figure of Tarvik beside the same figure of the floor
// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// Process counters from /proc
// ---------------------------------------------------------------------------

std::optional<ProcessCounters> ReadCounters(pid_t pid) {
    ProcessCounters c;
    // schedstat starts with the time spent on a CPU and the time spent waiting for one, both in
    // nanoseconds. The read fails once the process is gone, and the caller gets nullopt.
    std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
    if (!(sched >> c.cpu_ns >> c.wait_ns)) return std::nullopt;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    int found = 0;
    while (std::getline(status, line)) {
        for (const char *name :
             {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
            size_t n = strlen(name);
            // The match must start at column 0: "voluntary_ctxt_switches:" is also the tail of the
            // nonvoluntary name, and a search anywhere in the line would count that line twice.
            if (line.compare(0, n, name) == 0) {
                uint64_t count = strtoull(line.c_str() + n, nullptr, 10);
                (name[0] == 'n' ? c.preempted : c.sleeps) = count;
                found++;
            }
        }
    }
    // Both counts are required, so that a missing line is not reported as zero switches.
    if (found != 2) return std::nullopt;
    return c;
}

// A "Vm...:" line of /proc/PID/status in MiB.
std::optional<double> ReadStatusMiB(pid_t pid, const char *field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // The field is given without its colon, which is checked separately so that a name that is
    // only the start of a longer one does not match. The kernel gives these sizes in kB, hence the
    // division: "VmHWM: 5120 kB" gives 5.0.
    size_t n = strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return double(strtoull(line.c_str() + n + 1, nullptr, 10)) / 1024;
    return std::nullopt;
}

std::optional<MachineTicks> ReadMachineTicks() {
    std::ifstream stat("/proc/stat");
    std::string cpu;
    // The first line, labelled plain "cpu", sums all the cores; the lines for single cores, such
    // as "cpu0", follow it.
    if (!(stat >> cpu) || cpu != "cpu") return std::nullopt;
    MachineTicks t;
    // user nice system idle iowait irq softirq steal; guest time is already
    // in user and nice.
    for (int i = 0; i < 8; i++) {
        uint64_t v;
        if (!(stat >> v)) return std::nullopt;
        t.total += v;
        // Steal is the eighth column and is part of the total too, so the two can be divided to
        // give a share.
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
    // A duration counted in double keeps the fraction: 1500 ms gives 1.5, not 1.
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
        // The cast above drops the fraction of a millisecond, so one is added: with 5.7 ms left,
        // Pump gets 6.
        s.Pump(int(left) + 1);
    }
}

// Waits until the second boundary, where the clocks redraw, is at least
// margin_ms away.
void ClearOfSecond(PtySession &s, int margin_ms) {
    // With a margin of 150, a call at 900 ms is past 850 and drains for 1000 - 900 + 40 = 140 ms,
    // which ends about 40 ms into the next second, after the clocks have redrawn. A call at 800 ms
    // returns at once.
    if (WallMsIntoSecond() > 1000 - margin_ms)
        Drain(s, (1000 - WallMsIntoSecond() + 40) / 1000.0);
}

// Reads output until none has come for quiet_ms; answers when the last byte
// was read, if any came.
std::optional<Clock::time_point> Settle(PtySession &s, int quiet_ms,
                                        int timeout_ms) {
    std::optional<Clock::time_point> last;
    // The deadline stays fixed while quiet_at moves with each arrival, so a program that never
    // stops writing still ends the wait. With quiet_ms 50 and bytes read at 10 and 40 ms, the loop
    // ends near 90 ms and returns the 40 ms point.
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
    // For ten values, p = 50 gives rank 5, the fifth smallest and not a mean of the middle two; p
    // = 95 gives 9.5, rounded up to 10.
    size_t rank = size_t(std::ceil(p / 100.0 * double(values.size())));
    // Brings p = 0, which computes rank 0, up to the smallest value. There must be at least one
    // value, which Median and the other callers check first.
    rank = std::clamp<size_t>(rank, 1, values.size());
    return values[rank - 1];
}

Figure Median(const std::vector<double> &values, const std::string &why) {
    if (values.empty()) return Figure::Missing(why);
    return Figure::Of(Percentile(values, 50));
}

std::string Text(const std::string &format, double value) {
    char buffer[64];
    // The format must hold exactly one conversion, for a double, such as "%.2f ms". A result
    // longer than 63 characters is cut.
    snprintf(buffer, sizeof buffer, format.c_str(), value);
    return buffer;
}

// ---------------------------------------------------------------------------
// The data file Tarvik runs on
// ---------------------------------------------------------------------------

std::optional<DataFile> ReadData(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in),
                      std::istreambuf_iterator<char>()};
    // A file that could not be opened has the fail bit set without end of file, and ends here.
    if (!in.good() && !in.eof()) return std::nullopt;
    DataFile d;
    size_t start = 0, end;
    // Takes only lines closed by CR LF and stops at DATA_LINES of them; a file with fewer is
    // refused below.
    while (int(d.lines.size()) < DATA_LINES &&
           (end = bytes.find("\r\n", start)) != std::string::npos) {
        d.lines.push_back(bytes.substr(start, end - start));
        start = end + 2;
    }
    if (int(d.lines.size()) != DATA_LINES) return std::nullopt;
    // Whatever follows the last counted line is kept byte for byte, so that WriteData can put it
    // back unchanged.
    d.tail = bytes.substr(start);
    return d;
}

bool WriteData(const fs::path &path, const DataFile &d) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const std::string &line : d.lines)
        out << line << "\r\n";
    out << d.tail;
    // Flushing pushes the buffered bytes out now, so that a failed write shows in the result and
    // not unnoticed in the destructor.
    return bool(out.flush());
}

// Today's month and day in slots 126 and 127, so that Tarvik opens without
// the title box of a day's first run. Checked before every start, in case
// the run crosses midnight.
bool SkipTitleToday(const Drive &d) {
    auto data = ReadData(d.data());
    if (!data) return false;
    time_t now = time(nullptr);
    struct tm today;
    localtime_r(&now, &today);
    // tm_mon counts from 0. The numbers carry no leading zero: 7 March is stored as "3" and "7".
    std::string month = std::to_string(today.tm_mon + 1);
    std::string day = std::to_string(today.tm_mday);
    // These are references into data->lines, so the assignments below change what WriteData
    // writes.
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
    // Zero means success, and the result is then read from the same slot of option_strings. The
    // return copies it, so a later call cannot change it.
    if (StorePassword(SLOT_EDIT_PASSWORD, password) != 0) return std::nullopt;
    return std::string(option_strings[SLOT_EDIT_PASSWORD]);
}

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
    // No exit within ten seconds and a non-zero exit status both count as failure.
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
    // The order matters: SkipTitleToday reads the file again and writes the dates into it. Run
    // first, its dates would be overwritten by the older copy held in data.
    if (!WriteData(d->data(), *data) || !SkipTitleToday(*d)) {
        *why = "could not write the data file";
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Programs
// ---------------------------------------------------------------------------

Program TarvikProgram(const Options &o, const Drive &d) {
    Program p;
    p.name = "Tarvik";
    p.argv = {o.bin_dir + "/tarvik"};
    p.env = d.env();
    p.cwd = d.folder().string();
    p.ready_text = STATUS_LINE;
    p.quit = PtySession::KeyBytes("F3", true);
    // Only the address is kept, so the Drive must outlive the Program. Launch uses it to refresh
    // the dates before each start.
    p.drive = &d;
    return p;
}

Program FloorProgram(const Options &o) {
    Program p;
    p.name = "floor";
    p.argv = {o.bin_dir + "/floor_program"};
    // The same text as Tarvik's, so both are timed to the same point. No drive is set, so Launch
    // touches no data file for the floor.
    p.ready_text = STATUS_LINE;
    p.quit = "q";
    return p;
}

Program PollLoopProgram(const Options &o) {
    Program p;
    p.name = "poll loop";
    p.argv = {o.bin_dir + "/poll_loop_program"};
    // The start of the heading that the program prints on row 1 after filling its text rows.
    p.ready_text = "Poll loop:";
    p.quit = "q";
    return p;
}

// Starts a program and waits for its first screen; the error is in why.
bool Launch(PtySession &s, const Program &p, std::string *why,
            StartTimes *times, int timeout_ms) {
    // Done before the clock is read, so that the file work is not part of the start-up time.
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
    // The moments just before and just after Start, stored before the wait, so they are filled in
    // even if the first screen never shows.
    if (times) *times = {fork, Clock::now()};
    if (!s.WaitForText(p.ready_text, timeout_ms)) {
        *why = "\"" + p.ready_text + "\" never showed";
        fprintf(stderr, "%s: %s\n%s\n", p.name.c_str(), why->c_str(),
                s.Dump().c_str());
        // The program may still be running at this point; the caller has to call End.
        return false;
    }
    return true;
}

void End(PtySession &s) {
    // Makes End harmless after a program that has quit by itself.
    if (!s.Running()) return;
    s.Kill(SIGTERM);
    if (!s.WaitForExit(3000)) {
        // SIGKILL cannot be caught, so it is kept for a program that ignores SIGTERM for three
        // seconds.
        s.Kill(SIGKILL);
        s.WaitForExit(1000);
    }
}

bool Walk(PtySession &s, const std::vector<Step> &steps, std::string *why) {
    for (const Step &step : steps) {
        if (!s.SendKey(step.key)) {
            *why = std::string("could not send ") + step.key;
            return false;
        }
        // An empty text means there is nothing to wait for, as with the "a" step on the way to the
        // item editor; only the quiet wait below then separates the keys.
        if (step.shows[0] && !s.WaitForText(step.shows, 3000)) {
            *why = std::string("\"") + step.shows + "\" never showed";
            fprintf(stderr, "after %s: %s\n%s\n", step.key, why->c_str(),
                    s.Dump().c_str());
            return false;
        }
        // The awaited text can arrive before the rest of the screen, so the next key is held until
        // the output pauses.
        s.WaitQuiet(50, 2000);
    }
    return true;
}

} // namespace tarvik::bench
