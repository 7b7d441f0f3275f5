// Fuzz target for the terminal input decoder. The input is cut into reads at
// pseudo-random points; the decoder must not crash, must decode reads that
// arrive at one moment as one read, must never ask to sleep past its longest
// delay, and must have settled everything once that sleep is over. A terminal
// string made of the input's own bytes, put in front of it, must change
// nothing of what the input gives.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/key_decoder.h"

namespace {

constexpr int ESC_DELAY_MS = 25;
constexpr int SEQUENCE_TIMEOUT_MS = 150;
constexpr int64_t LONG_AFTER_MS = 1000000;
constexpr uint8_t KNOWN_FLAGS = 0x02 | 0x04 | 0x08; // Shift, Ctrl, Alt
constexpr uint8_t KNOWN_BUTTONS = 0x07;

// xorshift64, seeded from the input so that every run of an input is alike.
struct Random {
    uint64_t state;
    uint64_t Next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    uint64_t Below(uint64_t limit) { return Next() % limit; }
};

void Check(bool holds) {
    if (!holds) {
        abort();
    }
}

void CheckEvents(const std::vector<InputEvent> &events) {
    for (const InputEvent &event : events) {
        if (event.kind == InputEvent::KEY) {
            Check((event.shift_flags & ~KNOWN_FLAGS) == 0);
            // Text the PC lacks comes as the word 0 naming a code point
            // past ASCII, never a surrogate.
            if (event.untypable != 0)
                Check(event.key_word == 0 && event.untypable >= 0x80 &&
                      event.untypable <= 0x10FFFF &&
                      (event.untypable < 0xD800 || event.untypable > 0xDFFF));
        } else {
            Check(event.kind == InputEvent::MOUSE);
            Check(event.column >= 1 && event.row >= 1);
            Check((event.buttons & ~KNOWN_BUTTONS) == 0);
        }
    }
}

bool SameEvents(const std::vector<InputEvent> &a,
                const std::vector<InputEvent> &b) {
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(),
        [](const InputEvent &x, const InputEvent &y) {
            return x.kind == y.kind &&
                   (x.kind == InputEvent::KEY
                        ? x.key_word == y.key_word &&
                              x.shift_flags == y.shift_flags &&
                              x.pasted == y.pasted && x.untypable == y.untypable
                        : x.column == y.column && x.row == y.row &&
                              x.buttons == y.buttons &&
                              x.button_change == y.button_change);
        });
}

// The longest wait the decoder may ask for with these delays.
int Longest(int esc_delay, int timeout) {
    return std::max({esc_delay, timeout, KeyDecoder::PASTE_SILENCE_MS,
                     KeyDecoder::STRING_SILENCE_MS});
}

// The input's bytes as the body of a terminal string: without the bytes
// that end one (ESC, CAN, SUB, and BEL for an OSC), opened by the kind the
// options choose and closed by its terminator.
std::string AsString(const uint8_t *data, size_t size, uint8_t options) {
    static const char *const OPENINGS[] = {"\x1b]", "\x1bP", "\x1b_", "\x1b^",
                                           "\x1bX"};
    const size_t kind = (options >> 2) % 5;
    std::string text = OPENINGS[kind];
    text += '1'; // a DCS, APC, PM or SOS goes on with text at once
    for (size_t i = 0; i < size; ++i) {
        const uint8_t c = data[i];
        if (c != 0x1B && c != 0x18 && c != 0x1A && (c != 0x07 || kind != 0)) {
            text += static_cast<char>(c);
        }
    }
    text += (options & 0x40) && kind == 0 ? "\x07" : "\x1b\\";
    return text;
}

KeyDecoder MakeDecoder(uint8_t options, int esc_delay, int timeout) {
    KeyDecoder decoder(esc_delay, timeout, (options & 1) != 0);
    decoder.SetNumLock((options & 2) != 0);
    return decoder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte chooses the options; the rest is what the terminal sent.
    const uint8_t options = data[0];
    ++data;
    --size;
    uint64_t seed = 0xCBF29CE484222325u; // FNV-1a
    for (size_t i = 0; i < size; ++i) {
        seed = (seed ^ data[i]) * 0x100000001B3u;
    }
    Random random{seed | 1};

    // One read, then all the time in the world.
    KeyDecoder whole = MakeDecoder(options, ESC_DELAY_MS, SEQUENCE_TIMEOUT_MS);
    std::vector<InputEvent> expected;
    whole.Feed(data, size, 0, expected);
    whole.Tick(LONG_AFTER_MS, expected);
    Check(whole.MsUntilDeadline(LONG_AFTER_MS) == -1);
    CheckEvents(expected);

    // The same bytes in pieces at the same moment decode the same.
    KeyDecoder pieces = MakeDecoder(options, ESC_DELAY_MS, SEQUENCE_TIMEOUT_MS);
    std::vector<InputEvent> got;
    for (size_t position = 0; position < size;) {
        const size_t count =
            std::min<size_t>(1 + random.Below(16), size - position);
        pieces.Feed(data + position, count, 0, got);
        position += count;
        const int64_t wait = pieces.MsUntilDeadline(0);
        Check(wait >= -1 && wait <= Longest(ESC_DELAY_MS, SEQUENCE_TIMEOUT_MS));
    }
    pieces.Tick(LONG_AFTER_MS, got);
    Check(pieces.MsUntilDeadline(LONG_AFTER_MS) == -1);
    Check(SameEvents(expected, got));

    // Pieces with time moving on and odd delays: sleeping for the time the
    // decoder asks, then ticking, settles whatever was pending.
    const int esc_delay = static_cast<int>(random.Below(60));
    const int timeout = static_cast<int>(random.Below(300));
    const int longest = Longest(esc_delay, timeout);
    KeyDecoder timed = MakeDecoder(options, esc_delay, timeout);
    std::vector<InputEvent> events;
    int64_t now = static_cast<int64_t>(random.Below(1ull << 40)) - (1ll << 39);
    for (size_t position = 0; position < size;) {
        const size_t count =
            std::min<size_t>(1 + random.Below(24), size - position);
        now +=
            static_cast<int64_t>(random.Below(4) == 0 ? 0 : random.Below(200));
        timed.Feed(data + position, count, now, events);
        position += count;
        const int64_t wait = timed.MsUntilDeadline(now);
        Check(wait >= -1 && wait <= longest);
        if (wait >= 0 && random.Below(2) == 0) {
            now += wait;
            timed.Tick(now, events);
            Check(timed.MsUntilDeadline(now) == -1);
        }
    }
    timed.Tick(now + LONG_AFTER_MS, events);
    Check(timed.MsUntilDeadline(now + LONG_AFTER_MS) == -1);
    CheckEvents(events);

    // A string in front, read in pieces, leaves the input's events as they
    // were: nothing of it comes through, and it ends where its terminator is.
    const std::string wrapped =
        AsString(data, size, options) + std::string(data, data + size);
    const auto *bytes = reinterpret_cast<const uint8_t *>(wrapped.data());
    KeyDecoder after = MakeDecoder(options, ESC_DELAY_MS, SEQUENCE_TIMEOUT_MS);
    std::vector<InputEvent> behind;
    for (size_t position = 0; position < wrapped.size();) {
        const size_t count =
            std::min<size_t>(1 + random.Below(32), wrapped.size() - position);
        after.Feed(bytes + position, count, 0, behind);
        position += count;
    }
    after.Tick(LONG_AFTER_MS, behind);
    Check(after.MsUntilDeadline(LONG_AFTER_MS) == -1);
    Check(SameEvents(expected, behind));
    return 0;
}
