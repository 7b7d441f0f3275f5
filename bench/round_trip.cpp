// Round trip: Enter on an item to the command's output, and the command's
// end to the menu whole again, Tarvik's tv beside a shell loop around the
// floor program that runs the same command.
#include "bench/bench.h"

namespace tarvik::bench {

namespace {

// The command both sides run: shell builtins only, so that the figures are
// the launchers' own. It prints the mark the bench writes before each
// launch, so that an earlier launch's output, still on the normal screen
// when the menu leaves it, is not taken for this one's.
const char TRIP_COMMAND[] = "read mark <trip-mark; echo \"$mark\"";
const char TRIP_MARK_FILE[] = "trip-mark";

struct TripSamples {
    std::vector<double> to_output_ms; // Enter to the mark on the screen
    std::vector<double> to_menu_ms;   // the mark to the menu's last row
    std::string why = "no round trip measured";
};

// One side of the round trip: tv over a drive whose item A0 runs the command,
// or the floor, a shell loop that starts floor_program and runs the command
// after each Enter. Both start in folder, where the mark file is.
struct TripSide {
    Program program;
    fs::path folder;
    PtySession session;
    TripSamples samples;
    bool up = false;
};

// Launches the item once and times both halves into side.samples; false when
// the round trip could not be made.
bool OneTrip(TripSide &side, int n, const Options &o) {
    PtySession &s = side.session;
    TripSamples &f = side.samples;
    if (side.program.drive && !SkipTitleToday(*side.program.drive)) {
        f.why = "data file unreadable";
        return false;
    }
    std::string mark = "trip " + std::to_string(n) + " of " + side.program.name;
    {
        std::ofstream out(side.folder / TRIP_MARK_FILE, std::ios::trunc);
        out << mark << "\n";
        if (!out.flush()) {
            f.why = "cannot write the mark";
            return false;
        }
    }
    ClearOfSecond(s, 150);
    s.WaitQuiet(20, 1000);
    if (!s.SendKey("Enter")) {
        f.why = "could not send Enter";
        return false;
    }
    // The mark is read in the output rather than on the screen: it often
    // comes in one read with the menu that covers it again.
    if (!s.WaitForOutput(mark, 5000)) {
        f.why = "the command's output never came";
        fprintf(stderr, "%s: %s\n%s\n", side.program.name.c_str(),
                f.why.c_str(), s.Dump().c_str());
        return false;
    }
    auto sent = *s.LastSendTime();
    auto output = *s.OutputTime(mark);
    if (!s.WaitForText(STATUS_LINE, 8000)) {
        f.why = "the menu never came back";
        fprintf(stderr, "%s: %s\n%s\n", side.program.name.c_str(),
                f.why.c_str(), s.Dump().c_str());
        return false;
    }
    auto menu = *s.LastMatchTime();
    f.to_output_ms.push_back(Milliseconds(output - sent));
    f.to_menu_ms.push_back(Milliseconds(menu - output));
    if (o.samples)
        fprintf(stderr,
                "round trip %s %d: Enter to the first byte %.3f ms, to the "
                "output %.3f ms, output to the menu %.3f ms\n",
                side.program.name.c_str(), n,
                Milliseconds(s.FirstOutputAfterSend().value_or(sent) - sent),
                f.to_output_ms.back(), f.to_menu_ms.back());
    // Let the menu finish drawing before the next Enter.
    s.WaitQuiet(30, 1000);
    return true;
}

// A drive whose item A0 runs TRIP_COMMAND; false (why says) when it could
// not be made.
bool MakeTripDrive(const Options &o, const fs::path &root, Drive *d,
                   std::string *why) {
    if (!MakeDrive(o, root, false, d, why)) return false;
    auto data = ReadData(d->data());
    if (!data) {
        *why = "data file unreadable";
        return false;
    }
    constexpr int COMMAND_LINE = ALIAS_LINE + ITEM_COUNT; // item 0's command
    data->lines[ALIAS_LINE] = "Round trip";
    data->lines[COMMAND_LINE] = TRIP_COMMAND;
    if (!WriteData(d->data(), *data)) {
        *why = "could not write the data file";
        return false;
    }
    return true;
}

} // namespace

void RunRoundTrip(const Options &o, const fs::path &root, Table &t) {
    std::string screen = "launch round trip, item A0";
    Drive drive;
    std::string why;
    TripSide sides[2];
    TripSide &tarvik = sides[0], &floor = sides[1];
    if (!MakeTripDrive(o, root / "trip", &drive, &why)) {
        tarvik.samples.why = floor.samples.why = why;
    } else {
        tarvik.program.name = "Tarvik";
        tarvik.program.argv = {o.bin_dir + "/tv"};
        tarvik.program.env = drive.env();
        tarvik.program.drive = &drive;
        floor.program.name = "floor";
        floor.program.argv = {"/bin/sh", "-c",
                              std::string("while \"$0\"; do ") + TRIP_COMMAND +
                                  "; done",
                              o.bin_dir + "/floor_program"};
        for (TripSide &side : sides) {
            side.folder = root / ("trip start " + side.program.name);
            fs::create_directories(side.folder);
            side.program.cwd = side.folder.string();
            side.program.ready_text = STATUS_LINE;
            side.up = Launch(side.session, side.program, &side.samples.why);
            if (side.up) side.session.WaitQuiet(200, 3000);
        }
        // In turn, so a change in the machine's load falls on both alike.
        for (int i = 0; i < o.trips; i++)
            for (TripSide &side : sides)
                if (side.up) side.up = OneTrip(side, i, o);
        for (TripSide &side : sides)
            End(side.session);
    }
    t.Add(screen, "Enter to the command's output, median",
          Median(tarvik.samples.to_output_ms, tarvik.samples.why),
          Median(floor.samples.to_output_ms, floor.samples.why), "%.2f ms",
          TRIP_TARGET);
    t.Add(screen, "command's end to the menu whole, median",
          Median(tarvik.samples.to_menu_ms, tarvik.samples.why),
          Median(floor.samples.to_menu_ms, floor.samples.why), "%.2f ms",
          TRIP_TARGET);
    auto fastest = [](const std::vector<double> &ms, const std::string &why) {
        return ms.empty() ? Figure::Missing(why)
                          : Figure::Of(*std::min_element(ms.begin(), ms.end()));
    };
    t.Add(screen, "  fastest Enter to output",
          fastest(tarvik.samples.to_output_ms, tarvik.samples.why),
          fastest(floor.samples.to_output_ms, floor.samples.why), "%.2f ms",
          NO_TARGET);
    t.Add(screen, "  fastest end to menu",
          fastest(tarvik.samples.to_menu_ms, tarvik.samples.why),
          fastest(floor.samples.to_menu_ms, floor.samples.why), "%.2f ms",
          NO_TARGET);
    t.Add(screen, "  trips timed",
          Figure::Of(double(tarvik.samples.to_output_ms.size())),
          Figure::Of(double(floor.samples.to_output_ms.size())), "%.0f",
          NO_TARGET);
}

} // namespace tarvik::bench
