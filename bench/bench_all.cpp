// bench_all: runs Tarvik, a benchmark program on its terminal front end and a
// plain ncursesw program (floor_program, the floor) in pseudo-terminals of
// 80x25 and prints, side by side, what each costs: CPU and wake-ups while a
// screen waits, start-up time, how long the title box of a day's first run
// stays, what a Down key writes and how long it takes, how soon Esc closes a
// pop-up menu, how soon the find box opens and answers a key, peak memory, and
// the round trip of a launch: Enter on an item to its command's output, and
// back to the menu.
//
// Every figure is measured on this run. Each waiting screen is measured over
// the same window as a floor of its own, and starts alternate between the
// two, so that the rest of the machine's work falls on both alike. A figure
// that misses its target is marked MISS; the exit code stays 0 as long as
// the measurements themselves could be taken.
//
// Usage: bench_all [--seconds N] [--quick] [--keys N] [--starts N]
//                  [--escapes N] [--trips N] [--bin-dir DIR] [--only SECTION]
//                  [--samples]
//
// Each figure is measured in a file of its own beside the shared harness
// (bench.h); this file runs the ones wanted and prints the table.
#include "bench/bench.h"

using namespace tarvik::bench;

int main(int argc, char **argv) {
    Options o;
    if (!ParseOptions(argc, argv, &o)) {
        Usage(stderr);
        return 2;
    }
    printf("Tarvik benchmarks: 80x25 pseudo-terminals, TERM=xterm-256color; "
           "idle window %.3g s a screen, %d starts, %d keys, %d Esc, %d "
           "launches\n"
           "floor: bench/floor_program, plain ncursesw (getch with keypad, "
           "timeout to the next second); for a launch, a shell loop that\n"
           "starts it and runs the same command\n\n",
           o.idle_seconds, o.starts, o.keys, o.escapes, o.trips);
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
    if (Wanted(o, "find")) RunFind(o, drive, table);
    if (Wanted(o, "memory")) RunMemory(o, drive, protected_drive, table);
    if (Wanted(o, "round-trip")) RunRoundTrip(o, root, table);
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
