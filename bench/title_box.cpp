// Title box: how long the title box of a day's first run stays on screen.
#include "bench/bench.h"

namespace tarvik::bench {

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
        p.ready_text = "Tarvik Version " TARVIK_RELEASE;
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

} // namespace tarvik::bench
