// Fuzz target for the terminal input decoder. The input is cut into reads at
// pseudo-random points; the decoder must not crash, must decode reads that
// arrive at one moment as one read, must never ask to sleep past its longest
// delay, and must have settled everything once that sleep is over (but for
// the late tail of a sequence that timed out, which it then awaits for a
// second more). A terminal string made of the input's own bytes, opened and
// ended in its 7-bit or 8-bit form and put in front of it, must change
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
            // past ASCII and the 8-bit controls, never a surrogate.
            if (event.untypable != 0)
                Check(event.key_word == 0 && event.untypable >= 0xA0 &&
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
                     KeyDecoder::STRING_SILENCE_MS,
                     KeyDecoder::LATE_TAIL_SILENCE_MS});
}

// Ticks at now, long after the last bytes, and again a late tail's second
// later: by then everything has settled.
void Settle(KeyDecoder &decoder, int64_t now, std::vector<InputEvent> &out) {
    decoder.Tick(now, out);
    const int64_t wait = decoder.MsUntilDeadline(now);
    Check(wait == -1 || wait == KeyDecoder::LATE_TAIL_SILENCE_MS);
    decoder.Tick(now + KeyDecoder::LATE_TAIL_SILENCE_MS, out);
    Check(decoder.MsUntilDeadline(now + KeyDecoder::LATE_TAIL_SILENCE_MS) ==
          -1);
}

// The input's bytes as the body of a terminal string, opened by the kind
// the options choose and closed by its terminator, each in its 7-bit form,
// raw 8-bit or 8-bit as UTF-8 as form chooses. Left out: the bytes that
// end a string (ESC, CAN, SUB, BEL for an OSC, and the 8-bit controls raw
// and as UTF-8), and after a raw ST everything past ASCII, which could
// take the ST for a byte of a character cut short.
std::string AsString(const uint8_t *data, size_t size, uint8_t options,
                     uint64_t form) {
    static const char OPENINGS[] = {']', 'P', '_', '^', 'X'};
    const size_t kind = (options >> 2) % 5;
    const uint64_t opening_form = form % 3, end_form = form / 3 % 3;
    auto control = [](char seven, uint64_t how) {
        const char c1 = static_cast<char>(seven + 0x40);
        return how == 0   ? std::string{'\x1b', seven}
               : how == 1 ? std::string{c1}
                          : std::string{'\xc2', c1};
    };
    std::string text = control(OPENINGS[kind], opening_form);
    for (size_t i = 0; i < size; ++i) {
        const uint8_t c = data[i];
        const bool ends = c == 0x1B || c == 0x18 || c == 0x1A ||
                          (c == 0x07 && kind == 0) ||
                          (c >= 0x80 && c <= 0x9F) || c == 0xC2;
        if (!ends && (c < 0x80 || end_form != 1)) {
            text += static_cast<char>(c);
        }
    }
    text += (options & 0x40) && kind == 0 ? "\x07" : control('\\', end_form);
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
    Settle(whole, LONG_AFTER_MS, expected);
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
    Settle(pieces, LONG_AFTER_MS, got);
    Check(SameEvents(expected, got));

    // Pieces with time moving on and odd delays: sleeping for the time the
    // decoder asks, then ticking, settles whatever was pending, and at the
    // most leaves a late tail awaited.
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
            const int64_t after = timed.MsUntilDeadline(now);
            Check(after == -1 || after == KeyDecoder::LATE_TAIL_SILENCE_MS);
        }
    }
    Settle(timed, now + LONG_AFTER_MS, events);
    CheckEvents(events);

    // A string in front, read in pieces, leaves the input's events as they
    // were: nothing of it comes through, and it ends where its terminator is.
    const std::string wrapped = AsString(data, size, options, random.Below(9)) +
                                std::string(data, data + size);
    const auto *bytes = reinterpret_cast<const uint8_t *>(wrapped.data());
    KeyDecoder after = MakeDecoder(options, ESC_DELAY_MS, SEQUENCE_TIMEOUT_MS);
    std::vector<InputEvent> behind;
    for (size_t position = 0; position < wrapped.size();) {
        const size_t count =
            std::min<size_t>(1 + random.Below(32), wrapped.size() - position);
        after.Feed(bytes + position, count, 0, behind);
        position += count;
    }
    Settle(after, LONG_AFTER_MS, behind);
    Check(SameEvents(expected, behind));
    return 0;
}
