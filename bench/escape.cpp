// Esc: how soon a pop-up menu closes after Esc, Tarvik beside stock curses.
#include "bench/bench.h"

namespace tarvik::bench {

namespace {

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

} // namespace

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

} // namespace tarvik::bench
