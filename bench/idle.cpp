// Idle: CPU share and wake-ups of each waiting screen of Tarvik, each measured
// over the same window as a floor of its own.
#include "bench/bench.h"

namespace tarvik::bench {

namespace {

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

} // namespace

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
    // With the date and time kept still, for screen readers: the main menu
    // sleeps until the blanker is due.
    Program still = tarvik;
    still.env.push_back({"TARVIK_CLOCK", "off"});
    MeasureIdle(still, {}, "main menu, clock off", o, &ours, &floor);
    AddIdle(t, "main menu, TARVIK_CLOCK=off", ours, floor);
    // The front end alone, polling as the menus do.
    MeasureIdle(PollLoopProgram(o), {}, "poll loop", o, &ours, &floor);
    AddIdle(t, "front-end poll loop", ours, floor);
}

} // namespace tarvik::bench
