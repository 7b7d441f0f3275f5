// Terminal input decoder: raw bytes and their arrival time in; BIOS key words
// with their shift flags, and mouse reports, out. Free of curses, so both
// front ends and the tests use it directly.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// One decoded input.
struct InputEvent {
    enum Kind : uint8_t { KEY, MOUSE } kind = KEY;
    uint16_t key_word = 0;   // KEY: scan code << 8 | character, as INT 16h 00h
    uint8_t shift_flags = 0; // KEY: SHIFT_LEFT, SHIFT_CTRL, SHIFT_ALT of pc.h
    int16_t column = 0;      // MOUSE: terminal column, 1-based
    int16_t row = 0;         // MOUSE: terminal row, 1-based
    uint8_t buttons = 0;     // MOUSE: buttons down after the report, driver
                             // order (bit 0 left, bit 1 right, bit 2 middle)
    bool button_change = false; // MOUSE: a press or release, not motion alone
    bool pasted = false;        // KEY: a character of a bracketed paste
    uint32_t untypable = 0;     // KEY: text that no character of the PC's
                                // set can hold, as its Unicode code point;
                                // key_word is then 0
};

class KeyDecoder {
  public:
    // A paste whose end marker has not come after this long with no bytes
    // of it is taken as ended, so that a lost marker cannot make typing
    // count as pasted text for long.
    static constexpr int PASTE_SILENCE_MS = 1000;
    // A terminal string (OSC, DCS, APC, PM, SOS) is read up to its
    // terminator whatever its length, and nothing of it is kept. One whose
    // terminator has not come after this long with no bytes gives up, so a
    // string that never ends cannot swallow what is typed after it for long.
    static constexpr int STRING_SILENCE_MS = 1000;
    // The tail of a CSI or SS3 that timed out, when it comes late (a report
    // held up on a slow link), is dropped until this long passes with no
    // bytes after the timeout, so that it is never typed as keys.
    static constexpr int LATE_TAIL_SILENCE_MS = 1000;

    // esc_delay_ms: how long a trailing ESC waits before it counts as a lone
    // Esc. sequence_timeout_ms: how long a started CSI or SS3 sequence waits
    // for its final byte, and an ESC inside a string for the backslash of
    // ST. linux_console: TERM names the Linux console, whose Shift+F-key
    // strings differ.
    KeyDecoder(int esc_delay_ms = 25, int sequence_timeout_ms = 150,
               bool linux_console = false);

    // Decodes bytes read at now_ms, appending complete events. They always
    // continue what is pending, however late they are read: bytes that sat
    // in the terminal while the program was held up are the rest of the
    // sequence they follow. Feed never settles anything by time.
    void Feed(const uint8_t *bytes, size_t count, int64_t now_ms,
              std::vector<InputEvent> &out);
    // The terminal has nothing more to read at now_ms: a pending lone ESC, a
    // stale partial sequence, a paste or a string whose end never came is
    // settled once its time since the last bytes is up. Call it only after
    // reading everything the terminal holds, so that only time with nothing
    // to read counts.
    void Tick(int64_t now_ms, std::vector<InputEvent> &out);
    // Milliseconds from now_ms until Tick has something to settle, or -1 when
    // nothing is pending.
    int64_t MsUntilDeadline(int64_t now_ms) const;
    // Emulated NumLock, which selects the keypad's digit words.
    void SetNumLock(bool on) { numlock_ = on; }

  private:
    struct Sequence; // a parsed CSI or SS3 sequence

    // Where a late tail is, once its sequence timed out: what the next byte
    // may be.
    enum Tail : uint8_t {
        TAIL_NONE,          // no tail is awaited
        TAIL_PARAMETERS,    // parameter bytes, intermediates or the final
        TAIL_INTERMEDIATES, // intermediates or the final
        TAIL_RAW,           // tail_raw_left_ bytes of an X10 report
    };

    // Decodes the key, sequence or character at the start of bytes[0, count):
    // answers how many bytes it used, or 0 when they end before it does.
    size_t DecodeOne(const uint8_t *bytes, size_t count,
                     std::vector<InputEvent> &out);
    // The same for bytes that start with ESC.
    size_t DecodeEscape(const uint8_t *bytes, size_t count,
                        std::vector<InputEvent> &out);
    // ESC [ or ESC O and what follows.
    size_t DecodeSequence(const uint8_t *bytes, size_t count,
                          std::vector<InputEvent> &out);
    void InterpretSequence(const Sequence &sequence,
                           std::vector<InputEvent> &out);
    // Inside a terminal string: answers how many bytes belong to it (the
    // terminator included), clearing in_string_ where it ends. 0 with
    // in_string_ still set: the bytes end in an ESC that may begin ST, or
    // inside a character, so they wait.
    size_t SkipString(const uint8_t *bytes, size_t count);
    // Opens the string whose 7-bit opener ends in c (']', 'P', 'X', '_' or
    // '^'), or answers false.
    bool OpenString(uint8_t c);
    // After a sequence timed out: whether byte c goes on as its late tail
    // (then it is used), updating tail_.
    bool ContinuesTail(uint8_t c);
    // Anything open: pending bytes, a skip, a paste, a string or a tail.
    bool Open() const;
    // The sequence in pending_ (or being skipped) has timed out: sets tail_
    // to what of its tail may still come.
    void AwaitTail();
    // The same inside a bracketed paste: text up to the end marker, each
    // character a key marked pasted; control bytes are dropped.
    size_t DecodePaste(const uint8_t *bytes, size_t count,
                       std::vector<InputEvent> &out);
    void InterpretTilde(const Sequence &sequence, unsigned modifiers, bool rxvt,
                        std::vector<InputEvent> &out);
    // Emits a key that arrives only as a sequence (a NamedKey, defined with
    // the decoder).
    void EmitNamedKey(int key, unsigned modifiers,
                      std::vector<InputEvent> &out) const;
    void MouseReport(int button_field, int column, int row, bool sgr,
                     bool release, std::vector<InputEvent> &out);
    // How long after pending_since_ms_ time alone settles the pending bytes
    // or the skip.
    int WaitMs() const;

    int esc_delay_ms_;
    int sequence_timeout_ms_;
    bool linux_console_;
    bool numlock_ = false;
    std::string pending_; // bytes of an unfinished sequence
    int64_t pending_since_ms_ = 0;
    uint8_t mouse_buttons_ = 0; // buttons down, driver order
    bool skipping_ = false;     // dropping the rest of an overlong sequence,
                                // up to its final byte; started at
                                // pending_since_ms_
    bool pasting_ = false;      // inside a bracketed paste; its last bytes
                                // came at pending_since_ms_
    bool in_string_ = false;    // inside a terminal string; its last bytes
                                // came at pending_since_ms_
    bool string_ends_at_bel_ = false; // the string is an OSC, which BEL
                                      // ends as well as ST
    Tail tail_ = TAIL_NONE;           // a late tail awaited since
                                      // pending_since_ms_
    uint8_t tail_raw_left_ = 0;       // TAIL_RAW: bytes still to come, 1-3
};
