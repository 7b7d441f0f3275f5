// The benchmarks' shared harness: options, the table that prints each figure
// beside its floor, process counters from /proc, the drive Tarvik runs on, and
// the programs started in pseudo-terminals. Each figure has a file of its own
// (idle.cpp, start_up.cpp, title_box.cpp, keys.cpp, escape.cpp,
// find_box.cpp, memory.cpp, round_trip.cpp) that adds its
// rows to the table; bench_all.cpp runs them in turn.
#pragma once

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

namespace tarvik::bench {

namespace fs = std::filesystem;
using tarvik::e2e::PtyOptions;
using tarvik::e2e::PtySession;
using tarvik::e2e::Rgb;
using Clock = PtySession::Clock;

// ---------------------------------------------------------------------------
// Options
// ---------------------------------------------------------------------------

inline const char *const SECTIONS[] = {"idle", "start-up", "keys",      "esc",
                                       "find", "memory",   "round-trip"};

struct Options {
    double idle_seconds = 10;
    int keys = 40;
    int starts = 20;
    int escapes = 5;
    int trips = 20; // launches timed for the round trip
    std::string bin_dir = TARVIK_BIN_DIR;
    std::string only;     // run just this section
    bool samples = false; // print every sample
};

void Usage(FILE *out);

bool ParseOptions(int argc, char **argv, Options *o);

bool Wanted(const Options &o, const char *section);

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

inline const Target NO_TARGET;
inline const Target IDLE_CPU_TARGET{1.5, Compare::BELOW, 0.1,
                                    "<= 1.5x floor, < 0.1 %"};
inline const Target WAKEUP_TARGET{1.5, Compare::AT_MOST, 1.5,
                                  "<= 1.5x floor, <= 1.5 /s"};
inline const Target START_TARGET{1.5, Compare::BELOW, 15,
                                 "<= 1.5x floor, < 15 ms"};
inline const Target DOWN_TARGET{1.2, Compare::NONE, 0, "<= 1.2x floor"};
inline const Target KEY_LATENCY_TARGET{0, Compare::BELOW, 2, "< 2 ms"};
inline const Target ESC_TARGET{0, Compare::BELOW, 40, "< 40 ms"};
inline const Target FIND_TARGET{0, Compare::BELOW, 1, "< 1 ms"};
inline const Target MENU_MEMORY_TARGET{0, Compare::BELOW, 4, "< 4 MiB"};
inline const Target CHECK_MEMORY_TARGET{0, Compare::BELOW, 12, "< 12 MiB"};
inline const Target TRIP_TARGET{1.2, Compare::NONE, 0, "<= 1.2x floor"};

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

std::optional<ProcessCounters> ReadCounters(pid_t pid);

// A "Vm...:" line of /proc/PID/status in MiB.
std::optional<double> ReadStatusMiB(pid_t pid, const char *field);

// Whole-machine CPU time from /proc/stat, in clock ticks: all of it, and the
// part a hypervisor gave to other guests (steal).
struct MachineTicks {
    uint64_t total = 0, steal = 0;
};

std::optional<MachineTicks> ReadMachineTicks();

std::string LoadAverages();

double Seconds(Clock::duration d);

double Milliseconds(Clock::duration d);

// Milliseconds into the current second of the wall clock, as the programs
// read it for their clock display.
int WallMsIntoSecond();

// Keeps reading the child's output for the given time, so it never blocks on
// a full terminal.
void Drain(PtySession &s, double seconds);

// Waits until the second boundary, where the clocks redraw, is at least
// margin_ms away.
void ClearOfSecond(PtySession &s, int margin_ms);

// Reads output until none has come for quiet_ms; answers when the last byte
// was read, if any came.
std::optional<Clock::time_point> Settle(PtySession &s, int quiet_ms,
                                        int timeout_ms);

// Nearest-rank percentile of values (sorted here).
double Percentile(std::vector<double> values, double p);

Figure Median(const std::vector<double> &values, const std::string &why);

std::string Text(const std::string &format, double value);

// ---------------------------------------------------------------------------
// The data file Tarvik runs on
// ---------------------------------------------------------------------------

inline constexpr int DATA_LINES = 340;
inline constexpr int ALIAS_LINE = 10; // index of item 0's alias among the lines
inline constexpr int OPTION_LINE = 210; // index of option slot 0

struct DataFile {
    std::vector<std::string> lines;
    std::string tail; // anything after the 340th line end
};

std::optional<DataFile> ReadData(const fs::path &path);

bool WriteData(const fs::path &path, const DataFile &d);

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
bool SkipTitleToday(const Drive &d);

// The stored form of an edit password, made by the password store itself.
std::optional<std::string> StoredPassword(const char *password);

inline constexpr char EDIT_PASSWORD[] = "pw";

// Installs the default menus and help into root/c, with the title box
// skipped and at least two items in group A; with an edit password when
// protected.
bool MakeDrive(const Options &o, const fs::path &root, bool protect, Drive *d,
               std::string *why);

// ---------------------------------------------------------------------------
// Programs
// ---------------------------------------------------------------------------

// The main screen's last row, drawn last, and the floor's copy of it.
inline const char STATUS_LINE[] = "<F4> Calculator";
inline const char SETUP_MENU_TEXT[] = "Edit Protection";

struct Program {
    std::string name;
    std::vector<std::string> argv;
    PtySession::Env env;
    std::string cwd;
    std::string ready_text;       // on screen once the program is up
    std::string quit;             // bytes that end it from its first screen
    const Drive *drive = nullptr; // Tarvik's, checked for today before a start
};

Program TarvikProgram(const Options &o, const Drive &d);

Program FloorProgram(const Options &o);

Program PollLoopProgram(const Options &o);

// When a start began (just before the fork) and when Start returned (the
// exec has happened by then, though this side may have been kept off the
// CPU for a while after it).
struct StartTimes {
    Clock::time_point fork, returned;
};

// Starts a program and waits for its first screen; the error is in why.
bool Launch(PtySession &s, const Program &p, std::string *why,
            StartTimes *times = nullptr, int timeout_ms = 8000);

void End(PtySession &s);

// A key, and text that shows once the screen has taken it (empty: wait for
// the output to stop).
struct Step {
    const char *key;
    const char *shows;
};

bool Walk(PtySession &s, const std::vector<Step> &steps, std::string *why);

// ---------------------------------------------------------------------------
// The figures, each in a file of its own; each adds its rows to t
// ---------------------------------------------------------------------------

// Idle: CPU share and wake-ups of every waiting screen beside the floor's.
void RunIdle(const Options &o, const Drive &d, Table &t);
// Start-up: exec to the finished first screen.
void RunStartUp(const Options &o, const Drive &d, Table &t);
// Title box: how long the title box of a day's first run stays.
void RunTitle(const Options &o, const Drive &d, Table &t);
// Keys: what a Down key writes and how long it takes to reach the screen.
void RunKeys(const Options &o, const Drive &d, Table &t);
// Esc: how soon a pop-up menu closes.
void RunEsc(const Options &o, const Drive &d, Table &t);
// Find box: how soon '/' opens it and how soon it answers a key.
void RunFind(const Options &o, const Drive &d, Table &t);
// Memory: peak resident set in the main menu and after a password check.
void RunMemory(const Options &o, const Drive &d, const Drive &protected_drive,
               Table &t);
// Round trip: Enter on an item to its command's output and back to the menu,
// through tv on a drive of its own under root.
void RunRoundTrip(const Options &o, const fs::path &root, Table &t);

} // namespace tarvik::bench
