// Find box: how soon '/' shows the find box over the main menu, and how soon
// the box answers a key typed into it (its list narrowed or widened again).
#include "bench/bench.h"

namespace tarvik::bench {

namespace {

constexpr char BOX_TITLE[] = "Find an item";
// The find text's first cell, row 4 column 23: the typed letter, or the
// underscore of an empty field.
constexpr int FIELD_ROW = 4;
constexpr int FIELD_COLUMN = 23;

struct FindSamples {
    std::vector<double> open_change_ms; // '/' to the first change on screen
    std::vector<double> open_whole_ms;  // '/' to the whole box with its list
    std::vector<double> key_change_ms;  // a key to the field and list redrawn
    std::vector<double> key_last_ms;    // a key to the last byte of the update
    std::string why = "not measured";
};

// The box is whole once its last row, the keys and the count, is drawn.
bool BoxWhole(const PtySession &s) {
    return s.Find(BOX_TITLE) && s.Find("Esc closes") && s.Find(" found");
}

char32_t FieldCell(const PtySession &s) {
    return s.Cell(FIELD_ROW, FIELD_COLUMN).ch;
}

FindSamples MeasureFind(const Program &p, const Options &o) {
    FindSamples f;
    PtySession s;
    if (!Launch(s, p, &f.why)) {
        End(s);
        return f;
    }
    s.WaitQuiet(200, 3000);
    int opens = std::max(1, std::min(o.keys, 20));
    for (int i = 0; i < opens; i++) {
        ClearOfSecond(s, 120);
        s.WaitQuiet(15, 1000);
        if (!s.Send("/") || !s.WaitFor(BoxWhole, 2000)) {
            f.why = "the find box did not open";
            break;
        }
        auto sent = *s.LastSendTime();
        double whole = Milliseconds(*s.LastMatchTime() - sent);
        double change = Milliseconds(
            s.FirstScreenChangeAfterSend().value_or(*s.LastMatchTime()) - sent);
        f.open_whole_ms.push_back(whole);
        f.open_change_ms.push_back(change);
        if (o.samples)
            fprintf(stderr, "find box open %d: change %.3f ms, whole %.3f ms\n",
                    i, change, whole);
        Settle(s, 10, 500);

        // In the box: 's' narrows the list of the default menus, Backspace
        // widens it again, by turns.
        for (int k = 0; k < std::max(2, o.keys / opens); k++) {
            bool typing = k % 2 == 0;
            ClearOfSecond(s, 120);
            s.WaitQuiet(15, 1000);
            if (!s.Send(typing ? "s" : "\x7f") ||
                !s.WaitFor(
                    [&](const PtySession &q) {
                        return FieldCell(q) == (typing ? U's' : U'_');
                    },
                    2000)) {
                f.why = "the find box did not take a key";
                break;
            }
            auto key_sent = *s.LastSendTime();
            auto shown = *s.LastMatchTime();
            auto first = s.FirstScreenChangeAfterSend().value_or(shown);
            auto last = Settle(s, 10, 500).value_or(shown);
            f.key_change_ms.push_back(Milliseconds(first - key_sent));
            f.key_last_ms.push_back(Milliseconds(last - key_sent));
            if (o.samples)
                fprintf(stderr,
                        "find box key %d: change %.3f ms, last byte %.3f ms\n",
                        k, Milliseconds(first - key_sent),
                        Milliseconds(last - key_sent));
        }
        // A second Backspace leaves the text empty whatever came last.
        s.Send("\x7f\x1b");
        if (!s.WaitFor([](const PtySession &q) { return !q.Find(BOX_TITLE); },
                       3000)) {
            f.why = "the find box did not close";
            break;
        }
        s.WaitQuiet(30, 1000);
    }
    End(s);
    if (!f.open_whole_ms.empty()) f.why.clear();
    return f;
}

} // namespace

void RunFind(const Options &o, const Drive &d, Table &t) {
    FindSamples f = MeasureFind(TarvikProgram(o, d), o);
    auto p90 = [&](const std::vector<double> &v) {
        return v.empty() ? Figure::Missing(f.why)
                         : Figure::Of(Percentile(v, 90));
    };
    const Figure none = Figure::Missing("none");
    std::string screen = "find box, /";
    t.Add(screen, "send to the screen change, median",
          Median(f.open_change_ms, f.why), none, "%.3f ms", FIND_TARGET, false);
    t.Add(screen, "send to the whole box, median",
          Median(f.open_whole_ms, f.why), none, "%.3f ms", FIND_TARGET, false);
    t.Add(screen, "send to the whole box, 90th pct", p90(f.open_whole_ms), none,
          "%.3f ms", NO_TARGET, false);
    screen = "find box, a key";
    t.Add(screen, "send to the screen change, median",
          Median(f.key_change_ms, f.why), none, "%.3f ms", FIND_TARGET, false);
    t.Add(screen, "send to the last byte, median", Median(f.key_last_ms, f.why),
          none, "%.3f ms", NO_TARGET, false);
    t.Add(screen, "send to the screen change, 90th pct", p90(f.key_change_ms),
          none, "%.3f ms", NO_TARGET, false);
}

} // namespace tarvik::bench
