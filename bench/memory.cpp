// Memory: peak resident set of the main menu and after a password check.
#include "bench/bench.h"

namespace tarvik::bench {

namespace {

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

} // namespace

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

} // namespace tarvik::bench
