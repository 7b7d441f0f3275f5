// Start-up: from exec to the finished first screen, Tarvik beside the floor.
#include "bench/bench.h"

namespace tarvik::bench {

namespace {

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

} // namespace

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

} // namespace tarvik::bench
