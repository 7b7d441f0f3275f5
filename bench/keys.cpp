// Keys: what a key writes to the terminal and how long it takes to get there,
// Tarvik (the main menu and the calculator) beside the floor and the bare
// poll loop.
#include "bench/bench.h"

namespace tarvik::bench {

namespace {

// The first three lists grow together, one entry for each accepted key; cpu_us can be shorter,
// since a key without process counters adds nothing to it. When a run yields no samples, why holds
// the reason the table gives.
struct KeySamples {
    std::vector<double> first_change_ms; // send to the first screen change
    std::vector<double> last_byte_ms;    // send to the last byte of the update
    std::vector<double> bytes;
    std::vector<double> cpu_us;
    int failures = 0;
    std::string why;
};

// What MeasureKeys needs to know of a program. Both functions take i, the number of keys that have
// taken effect so far, so the key sent and the screen expected for it stay in step.
struct KeyPlan {
    std::function<std::string(const PtySession &, int i)> bytes;
    std::function<bool(const PtySession &, int i)> shown;
    std::vector<int> clock_rows; // rows a key cannot change
};

// Sends one key at a time and waits until plan.shown accepts the screen before sending the next. A
// sample is kept only if the clock rows read the same before and after, so the byte count and
// times belong to the key alone. The caller launches the session and ends it.
KeySamples MeasureKeys(PtySession &s, const std::string &label,
                       const KeyPlan &plan, const Options &o) {
    KeySamples k;
    // With no clock rows this gives an empty text both times, and no sample is dropped on their
    // account.
    auto rows = [&]() {
        std::string text;
        for (int r : plan.clock_rows)
            text += s.RowText(r) + "\n";
        return text;
    };
    // Failed and discarded rounds count here too, so the loop ends even if no key ever shows: 10
    // keys wanted allow at most 33 rounds.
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
        // On a timeout i stays as it is, so the next round sends the same key again. A program
        // that has ended cannot answer any more, which stops the run.
        if (!s.WaitFor([&](const PtySession &p) { return plan.shown(p, i); },
                       2000)) {
            k.failures++;
            if (!s.Running()) break;
            continue;
        }
        // Both times are dereferenced unchecked: they rest on the Send and the WaitFor above
        // having succeeded.
        auto sent = *s.LastSendTime();
        auto matched = *s.LastMatchTime();
        auto first = s.FirstScreenChangeAfterSend().value_or(matched);
        // Take in the rest of the update.
        auto last = Settle(s, 10, 500).value_or(matched);
        // Read only after the update has settled, so the CPU figure covers all the work between
        // the two readings, polling included, and not just the time up to the first change.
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
        // i has already moved on, so the first key is printed as key 1, and a key dropped for the
        // clock leaves a gap in the numbers.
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
// The background of this one column stands for the whole row when telling which item is
// highlighted.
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
    // The highlight colour is taken from the screen, so one test serves both the floor and Tarvik.
    // If rows 13 and 14 look alike, plan.shown could never come true, hence the early return.
    Rgb highlight = s.Cell(FIRST_ITEM_ROW, ITEM_PROBE_COLUMN).bg;
    if (s.Cell(FIRST_ITEM_ROW + 1, ITEM_PROBE_COLUMN).bg == highlight) {
        End(s);
        KeySamples k;
        k.why = "no highlighted item on row 13";
        return k;
    }
    KeyPlan plan;
    // The arrow keys' bytes depend on the terminal's cursor key mode, so the mode is looked up at
    // each send.
    plan.bytes = [](const PtySession &p, int i) {
        return PtySession::KeyBytes(i % 2 ? "Up" : "Down",
                                    p.Modes().app_cursor_keys);
    };
    // For i = 0 (Down) row 14 must be highlighted and row 13 not; for i = 1 (Up) the reverse.
    // Checking both rows keeps a half-drawn update from passing.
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
    // The array's closing zero byte is left out of the count, giving 25 letters: i = 15 is p, i =
    // 16 is r, and i = 25 starts again at a. Neighbouring letters differ, so each key changes row
    // 10.
    auto letter = [](int i) {
        return KEY_LETTERS[i % int(sizeof KEY_LETTERS - 1)];
    };
    KeyPlan plan;
    plan.bytes = [letter](const PtySession &, int i) {
        return std::string(1, letter(i));
    };
    plan.shown = [letter](const PtySession &p, int i) {
        // For a this is "key 97 "; the closing space makes the whole number match, not just its
        // first digits.
        std::string want = "key " + std::to_string(int(letter(i))) + " ";
        return p.RowText(10).compare(0, want.size(), want) == 0;
    };
    plan.clock_rows = {1};
    KeySamples k = MeasureKeys(s, "poll loop", plan, o);
    End(s);
    return k;
}

// In the calculator, a digit and Klear entry in turn: the display shows
// 1.00, then 0.00.
KeySamples MeasureCalculatorKeys(const Program &p, const Options &o) {
    PtySession s;
    std::string why;
    KeySamples k;
    if (!Launch(s, p, &why)) {
        End(s);
        k.why = why;
        return k;
    }
    s.WaitQuiet(200, 3000);
    if (!s.SendKey("F4") ||
        !s.WaitFor(
            [](const PtySession &q) { return bool(q.Find("ESC (exit)")); },
            3000)) {
        End(s);
        k.why = "the calculator did not open";
        return k;
    }
    s.WaitQuiet(200, 3000);
    // The display's figures, row 18 columns 44-58.
    auto display = [](const PtySession &q) {
        // Blanks are dropped, so the figures compare equal wherever they stand in the field; a
        // character outside ASCII becomes a question mark and fails the match.
        std::string text;
        for (int column = 44; column <= 58; column++) {
            char32_t ch = q.Cell(18, column).ch;
            if (ch != ' ') text += ch < 0x80 ? char(ch) : '?';
        }
        return text;
    };
    KeyPlan plan;
    plan.bytes = [](const PtySession &, int i) {
        return std::string(i % 2 ? "k" : "1");
    };
    plan.shown = [display](const PtySession &q, int i) {
        return display(q) == (i % 2 ? "0.00" : "1.00");
    };
    k = MeasureKeys(s, "calculator", plan, o);
    s.SendKey("Esc");
    End(s);
    return k;
}

} // namespace

// The floor's Down/Up run is made once and serves as the comparison for all three screens, so the
// calculator and poll loop rows are set against a menu move.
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
    // Given as a plain count even when nothing was measured, so a failed run shows 0 here while
    // its other rows show the reason.
    t.Add(screen, "keys measured", Figure::Of(double(tarvik.bytes.size())),
          Figure::Of(double(floor.bytes.size())), "%.0f", NO_TARGET);

    KeySamples calc = MeasureCalculatorKeys(TarvikProgram(o, d), o);
    screen = "calculator, digit";
    t.Add(screen, "send to the screen change, median",
          Median(calc.first_change_ms, calc.why),
          Median(floor.first_change_ms, floor.why), "%.3f ms",
          KEY_LATENCY_TARGET);
    t.Add(screen, "send to the screen change, 90th pct", p90(calc), p90(floor),
          "%.3f ms", NO_TARGET);
    t.Add(screen, "CPU per key, median", Median(calc.cpu_us, calc.why),
          Median(floor.cpu_us, floor.why), "%.0f us", NO_TARGET);

    KeySamples poll = MeasurePollLoopKeys(o);
    screen = "front-end poll loop, letter";
    t.Add(screen, "send to the screen change, median",
          Median(poll.first_change_ms, poll.why),
          Median(floor.first_change_ms, floor.why), "%.3f ms",
          KEY_LATENCY_TARGET);
    // Unlike the two 90th percentile rows above, this one is held to the latency target.
    t.Add(screen, "send to the screen change, 90th pct", p90(poll), p90(floor),
          "%.3f ms", KEY_LATENCY_TARGET);
    t.Add(screen, "bytes written, median", Median(poll.bytes, poll.why),
          Median(floor.bytes, floor.why), "%.0f B", NO_TARGET);
}

} // namespace tarvik::bench
