// Tests of the terminal input decoder: byte strings in, BIOS key words with
// their shift flags and mouse reports out, with the time injected.
#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/pc.h"

namespace {

using namespace std::string_literals;

// A terminal does not say which Shift key is down, so every Shift case in the table expects the
// left one. Flags combine with |, as in C | A for Ctrl+Alt.
constexpr uint8_t S = SHIFT_LEFT;
constexpr uint8_t C = SHIFT_CTRL;
constexpr uint8_t A = SHIFT_ALT;

// Decoder options a case needs.
constexpr int NUMLOCK = 1;
// A separate bit from NUMLOCK, because Decode tests each with & and a case may set both. It
// changes what the same bytes mean: CSI 23 ~ gives no key without it and Shift+F1 (0x5400) with
// it, and ESC O S turns from F4 into keypad minus.
constexpr int LINUX = 2;

struct Key {
    uint16_t word;
    uint8_t flags;
    uint32_t untypable = 0; // a character CP437 lacks, with word 0
    // EXPECT_EQ on whole vectors needs this, and it makes a wrong shift flag fail a case just as a
    // wrong word does.
    bool operator==(const Key &) const = default;
};

void PrintTo(const Key &key, std::ostream *os) {
    char text[48];
    snprintf(text, sizeof text, "%04X/%02X", key.word, key.flags);
    *os << text;
    if (key.untypable != 0) {
        snprintf(text, sizeof text, " U+%04X", unsigned(key.untypable));
        *os << text;
    }
}

// The key events; a mouse report shows up as FFFF/FF so that it fails any
// comparison with keys.
std::vector<Key> KeysOf(const std::vector<InputEvent> &events) {
    std::vector<Key> keys;
    for (const InputEvent &event : events) {
        keys.push_back(
            event.kind == InputEvent::KEY
                ? Key{event.key_word, event.shift_flags, event.untypable}
                : Key{0xFFFF, 0xFF});
    }
    return keys;
}

// Feeds the first `first` bytes in one read and the rest `rest` at a time,
// all arriving at the same moment, then lets every delay run out.
std::vector<InputEvent> Decode(const std::string &bytes, int options,
                               size_t first, size_t rest) {
    // An Esc delay of 25 ms and a sequence timeout of 150 ms. The Tick further down has to use the
    // longer of the two, so change them together.
    KeyDecoder decoder(25, 150, (options & LINUX) != 0);
    decoder.SetNumLock((options & NUMLOCK) != 0);
    std::vector<InputEvent> out;
    const auto *data = reinterpret_cast<const uint8_t *>(bytes.data());
    size_t position = 0;
    size_t piece = first;
    // Once the first piece is in, rest sets the step and must not be 0, or the loop would never
    // end. Three bytes with first 1 and rest 3 go in as reads of 1 and 2, since the last piece is
    // clipped to what is left.
    while (position < bytes.size()) {
        const size_t count = std::min(piece, bytes.size() - position);
        // The clock stands still at 1000 for every piece, so no delay can run out between two
        // reads and a difference between splits can only come from the state the decoder carries
        // over.
        decoder.Feed(data + position, count, 1000, out);
        position += count;
        piece = rest;
    }
    // 150 ms after the last byte both delays are over: a trailing ESC becomes the Esc key and an
    // unfinished sequence is dropped. A deadline counts as reached at its exact millisecond.
    decoder.Tick(1000 + 150, out);
    // -1 means that the decoder waits for nothing. Any other value would show a partial sequence
    // that outlived its timeout.
    EXPECT_EQ(decoder.MsUntilDeadline(1000 + 150), -1) << "still pending";
    return out;
}

struct KeyCase {
    const char *name;
    // The modifier parameter in these sequences is 1 plus a sum of Shift 1, Alt 2, Ctrl 4 and Meta
    // 8. So 1;7P is 1 + 2 + 4, Alt and Ctrl with F1, and 1;10A is 1 + 1 + 8, which comes out as
    // plain Shift+Up because Meta is ignored.
    std::string bytes;
    // An empty list is a check too: the bytes must be swallowed without any event. It covers keys
    // that give no word, such as Ctrl+Up, as well as input that is malformed or unknown.
    std::vector<Key> expected;
    int options = 0;
};

const std::vector<KeyCase> &KeyCases() {
    static const std::vector<KeyCase> CASES = {
        // F-keys in every form.
        {"F1-F4 SS3",
         "\033OP\033OQ\033OR\033OS",
         {{0x3B00, 0}, {0x3C00, 0}, {0x3D00, 0}, {0x3E00, 0}}},
        {"F1-F5 Linux console",
         "\033[[A\033[[B\033[[C\033[[D\033[[E",
         {{0x3B00, 0}, {0x3C00, 0}, {0x3D00, 0}, {0x3E00, 0}, {0x3F00, 0}}},
        {"F1-F4 PuTTY and rxvt",
         "\033[11~\033[12~\033[13~\033[14~",
         {{0x3B00, 0}, {0x3C00, 0}, {0x3D00, 0}, {0x3E00, 0}}},
        {"F5-F10",
         "\033[15~\033[17~\033[18~\033[19~\033[20~\033[21~",
         {{0x3F00, 0},
          {0x4000, 0},
          {0x4100, 0},
          {0x4200, 0},
          {0x4300, 0},
          {0x4400, 0}}},
        {"F11 and F12 are enhanced-only", "\033[23~\033[24~", {}},
        {"Shift+F1 and Shift+F4",
         "\033[1;2P\033[1;2S",
         {{0x5400, S}, {0x5700, S}}},
        {"Shift+F1 as SS3 with modifier", "\033O2P", {{0x5400, S}}},
        {"Shift+F5 and Shift+F10",
         "\033[15;2~\033[21;2~",
         {{0x5800, S}, {0x5D00, S}}},
        {"Shift+F-keys of the Linux console",
         "\033[23~\033[24~\033[25~\033[26~\033[28~\033[29~\033[31~\033[34~",
         {{0x5400, S},
          {0x5500, S},
          {0x5600, S},
          {0x5700, S},
          {0x5800, S},
          {0x5900, S},
          {0x5A00, S},
          {0x5D00, S}},
         LINUX},
        {"Ctrl+F1 and Ctrl+F10",
         "\033[1;5P\033[21;5~",
         {{0x5E00, C}, {0x6700, C}}},
        {"Alt+F1 and Alt+F10",
         "\033[1;3P\033[21;3~",
         {{0x6800, A}, {0x7100, A}}},
        {"Alt wins over Ctrl", "\033[1;7P", {{0x6800, C | A}}},
        {"ESC before SS3 is Esc, then the key",
         "\033\033OP",
         {{0x011B, 0}, {0x3B00, 0}}},
        {"Meta is ignored", "\033[1;9P\033[1;10A", {{0x3B00, 0}, {0x4800, S}}},
        // A cursor-position report for row 1 looks like F3 with a modifier:
        // one that names no Shift, Alt or Ctrl is a report, never a key.
        {"cursor-position reports for row 1",
         "\033[1;1R\033[1;9R\033[1;17R\033[1;0R\033[1;80R",
         {}},
        {"rxvt Ctrl+F1 and Shift+F1",
         "\033[11^\033[23$",
         {{0x5E00, C}, {0x5400, S}}},

        // Cursor and editing keys.
        {"arrows CSI",
         "\033[A\033[B\033[C\033[D",
         {{0x4800, 0}, {0x5000, 0}, {0x4D00, 0}, {0x4B00, 0}}},
        {"arrows SS3",
         "\033OA\033OB\033OC\033OD",
         {{0x4800, 0}, {0x5000, 0}, {0x4D00, 0}, {0x4B00, 0}}},
        {"Home End in every form",
         "\033[H\033[F\033OH\033OF\033[1~\033[4~\033[7~\033[8~",
         {{0x4700, 0},
          {0x4F00, 0},
          {0x4700, 0},
          {0x4F00, 0},
          {0x4700, 0},
          {0x4F00, 0},
          {0x4700, 0},
          {0x4F00, 0}}},
        {"Ins Del PgUp PgDn",
         "\033[2~\033[3~\033[5~\033[6~",
         {{0x5200, 0}, {0x5300, 0}, {0x4900, 0}, {0x5100, 0}}},
        {"Shift keeps the grey word",
         "\033[1;2A\033[1;2H\033[3;2~\033[6;2~",
         {{0x4800, S}, {0x4700, S}, {0x5300, S}, {0x5100, S}}},
        {"rxvt Shift+arrows and Shift+Ins",
         "\033[a\033[d\033[2$",
         {{0x4800, S}, {0x4B00, S}, {0x5200, S}}},
        {"Ctrl+Left Right Home End PgUp PgDn",
         "\033[1;5D\033[1;5C\033[1;5H\033[1;5F\033[5;5~\033[6;5~",
         {{0x7300, C},
          {0x7400, C},
          {0x7700, C},
          {0x7500, C},
          {0x8400, C},
          {0x7600, C}}},
        {"rxvt Ctrl+arrows and Ctrl+PgUp",
         "\033Od\033Oc\033Oa\033[5^",
         {{0x7300, C}, {0x7400, C}, {0x8400, C}}},
        {"Ctrl+Up Down Ins Del Shift+Tab are enhanced-only",
         "\033[1;5A\033[1;5B\033[2;5~\033[3;5~\033[1;5Z",
         {}},
        {"Alt with cursor keys is enhanced-only",
         "\033[1;3A\033[1;3H\033[5;3~",
         {}},
        {"Shift+Tab", "\033[Z", {{0x0F00, S}}},
        {"Shift+Tab of the Linux console keymap", "\033\t", {{0x0F00, S}}},

        // Single bytes.
        {"Tab Enter Space", "\t\r ", {{0x0F09, 0}, {0x1C0D, 0}, {0x3920, 0}}},
        {"LF is Enter too", "\n", {{0x1C0D, 0}}},
        {"Esc alone, after the delay", "\033", {{0x011B, 0}}},
        {"Backspace as 7F and as 08", "\x7f\b", {{0x0E08, 0}, {0x0E08, 0}}},
        {"Ctrl+letters",
         "\x01\x04\x03\x1a",
         {{0x1E01, C}, {0x2004, C}, {0x2E03, C}, {0x2C1A, C}}},
        {"Ctrl with \\ ] 6 -",
         "\x1c\x1d\x1e\x1f",
         {{0x2B1C, C}, {0x1B1D, C}, {0x071E, C}, {0x0C1F, C}}},
        {"Ctrl+2", "\0"s, {{0x0300, C}}},
        {"printable ASCII",
         "a1`[;,./\\'-=",
         {{0x1E61, 0},
          {0x0231, 0},
          {0x2960, 0},
          {0x1A5B, 0},
          {0x273B, 0},
          {0x332C, 0},
          {0x342E, 0},
          {0x352F, 0},
          {0x2B5C, 0},
          {0x2827, 0},
          {0x0C2D, 0},
          {0x0D3D, 0}}},
        {"shifted characters carry Shift",
         "AZ!@^*)_+{|:\"~<>?",
         {{0x1E41, S},
          {0x2C5A, S},
          {0x0221, S},
          {0x0340, S},
          {0x075E, S},
          {0x092A, S},
          {0x0B29, S},
          {0x0C5F, S},
          {0x0D2B, S},
          {0x1A7B, S},
          {0x2B7C, S},
          {0x273A, S},
          {0x2822, S},
          {0x297E, S},
          {0x333C, S},
          {0x343E, S},
          {0x353F, S}}},

        // Alt as ESC plus a byte.
        {"Alt+letters",
         "\033a\033x\033A",
         {{0x1E00, A}, {0x2D00, A}, {0x1E00, A | S}}},
        {"Alt+digits - = Space",
         "\0331\0339\0330\033-\033=\033 ",
         {{0x7800, A},
          {0x8000, A},
          {0x8100, A},
          {0x8200, A},
          {0x8300, A},
          {0x3920, A}}},
        {"Alt+Shift+digit is Alt+digit", "\033!", {{0x7800, A | S}}},
        {"Alt+punctuation is enhanced-only", "\033;\033/\033`\033'", {}},
        {"Alt with Backspace and Enter is enhanced-only",
         "\033\x7f\033\r\033\b",
         {}},
        {"Ctrl+Alt+letter", "\033\x01", {{0x1E00, C | A}}},
        {"ESC ESC is Esc, then ESC starts again",
         "\033\033a",
         {{0x011B, 0}, {0x1E00, A}}},
        {"two lone ESCs", "\033\033", {{0x011B, 0}, {0x011B, 0}}},
        {"ESC before CSI is Esc, then the key",
         "\033\033[A\033\033[15;2~",
         {{0x011B, 0}, {0x4800, 0}, {0x011B, 0}, {0x5800, S}}},
        // Under any-motion tracking a report can follow Esc at once.
        {"ESC before a mouse report is Esc, then the report",
         "\033\033[<35;10;5M\033\033[M#!!",
         {{0x011B, 0}, {0xFFFF, 0xFF}, {0x011B, 0}, {0xFFFF, 0xFF}}},

        // The keypad in application mode.
        {"keypad NumLock off",
         "\033Op\033Oq\033Or\033Os\033Ot\033Ou\033Ov"
         "\033Ow\033Ox\033Oy\033On",
         {{0x5200, 0},
          {0x4F00, 0},
          {0x5000, 0},
          {0x5100, 0},
          {0x4B00, 0},
          {0x4D00, 0},
          {0x4700, 0},
          {0x4800, 0},
          {0x4900, 0},
          {0x5300, 0}}},
        {"keypad NumLock on",
         "\033Op\033Oq\033Or\033Os\033Ot\033Ou\033Ov"
         "\033Ow\033Ox\033Oy\033On",
         {{0x5230, 0},
          {0x4F31, 0},
          {0x5032, 0},
          {0x5133, 0},
          {0x4B34, 0},
          {0x4C35, 0},
          {0x4D36, 0},
          {0x4737, 0},
          {0x4838, 0},
          {0x4939, 0},
          {0x532E, 0}},
         NUMLOCK},
        {"keypad Shift inverts NumLock", "\033O2x", {{0x4838, S}}},
        {"keypad + - * / Enter",
         "\033Ok\033Om\033Oj\033Oo\033OM",
         {{0x4E2B, 0}, {0x4A2D, 0}, {0x372A, 0}, {0x352F, 0}, {0x1C0D, 0}}},
        {"keypad with Ctrl",
         "\033O5M\033O5k\033O5q\033O5x",
         {{0x1C0A, C}, {0x7500, C}}},
        {"Linux keypad + - * /",
         "\033Ol\033OS\033OR\033OQ",
         {{0x4E2B, 0}, {0x4A2D, 0}, {0x372A, 0}, {0x352F, 0}},
         LINUX},
        {"keypad 5 NumLock off", "\033[E\033OE\033[[G\033[G", {}},
        {"keypad 5 NumLock on",
         "\033[E\033OE\033[[G",
         {{0x4C35, 0}, {0x4C35, 0}, {0x4C35, 0}},
         NUMLOCK},

        // Text outside ASCII goes through CP437, scan code 0.
        {"UTF-8 in CP437",
         "\xc3\xa9\xc3\xbc\xe2\x96\x91",
         {{0x0082, 0}, {0x0081, 0}, {0x00B0, 0}}},
        // A character CP437 lacks is named, so that a field can say so.
        {"UTF-8 outside CP437",
         "\xe2\x82\xac\xf0\x9f\x98\x80",
         {{0, 0, 0x20AC}, {0, 0, 0x1F600}}},
        // CP437's glyphs for its control codes are text, not Ctrl+A, Esc or
        // Delete: typing one of them is no key that acts.
        {"glyphs of control codes",
         "\xe2\x98\xba\xe2\x86\x90\xe2\x8c\x82",
         {{0, 0, 0x263A}, {0, 0, 0x2190}, {0, 0, 0x2302}}},

        // kitty's CSI u and xterm's modifyOtherKeys.
        {"kitty Ctrl+Shift+A Alt+a Esc",
         "\033[97;6u\033[97;3u\033[27u",
         {{0x1E01, C | S}, {0x1E00, A}, {0x011B, 0}}},
        {"kitty Ctrl+Enter Ctrl+Backspace",
         "\033[13;5u\033[127;5u",
         {{0x1C0A, C}, {0x0E7F, C}}},
        {"kitty text", "\033[233u", {{0x0082, 0}}},
        {"kitty keys that do not map",
         "\033[9;5u\033[57399u\033[97;5:3u\033[55296u\033[1114112u",
         {}},
        {"kitty text CP437 lacks", "\033[8364u", {{0, 0, 0x20AC}}},
        {"modifyOtherKeys Ctrl+a", "\033[27;5;97~", {{0x1E01, C}}},

        // Malformed input: dropped whole, what follows decodes.
        {"unknown CSI",
         "\033[99~\033[?1;2c\033[>0u\033[1 q\033[2Ax",
         {{0x2D78, 0}}},
        {"control byte inside a sequence", "\033[1;2\x01", {{0x1E01, C}}},
        {"ESC inside a sequence", "\033[1;\033[A", {{0x4800, 0}}},
        {"ESC cuts an X10 report", "\033[M \033[B", {{0x5000, 0}}},
        {"UTF-8 inside a sequence", "\033[\xc3\xa9", {{0x0082, 0}}},
        {"Linux form cut by a control", "\033[[\x01", {{0x1E01, C}}},
        {"overlong CSI", "\033[" + std::string(100, '1') + "~x", {{0x2D78, 0}}},
        {"overlong SS3", "\033O" + std::string(100, '2') + "Px", {{0x2D78, 0}}},
        {"broken UTF-8",
         "\xc3"
         "a\xff"
         "b\x80\x80"
         "c\xe2\x82"
         "d",
         {{0x1E61, 0}, {0x3062, 0}, {0x2E63, 0}, {0x2064, 0}}},
        {"overlong and surrogate UTF-8",
         "\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80",
         {}},
        // 8-bit controls, raw and as UTF-8, stand for their 7-bit forms.
        {"8-bit CSI and SS3 keys",
         "\x8fS\x8f"
         "A\x9b"
         "5~\x9b"
         "3~\x9b"
         "1;5C\x9b<0;10;5M",
         {{0x3E00, 0},
          {0x4800, 0},
          {0x4900, 0},
          {0x5300, 0},
          {0x7400, C},
          {0xFFFF, 0xFF}}},
        {"8-bit CSI and SS3 as UTF-8",
         "\xc2\x9b"
         "A\xc2\x8fP",
         {{0x4800, 0}, {0x3B00, 0}}},
        {"ESC before an 8-bit CSI is Esc, then the key",
         "\033\x9b"
         "A\033\xc2\x9b"
         "B",
         {{0x011B, 0}, {0x4800, 0}, {0x011B, 0}, {0x5000, 0}}},
        {"other C1 controls and a stray ST give nothing",
         "\x85\xc2\x85\x9c\xc2\x9c"
         "x",
         {{0x2D78, 0}}},
        // No CSI comes of a continuation byte of a character that broke.
        {"a broken character keeps its continuation bytes",
         "\xe2\x9b"
         "A\x9b"
         "B",
         {{0x1E41, S}, {0x5000, 0}}},
        {"Alt with non-ASCII",
         "\033\xc3\xa9\033\xc3"
         "a",
         {{0x1E61, 0}}},
    };
    return CASES;
}

// Every case decodes the same in one read, split in two at each point, and
// one byte per read.
TEST(KeyDecoderTest, DecodesKeysInEveryReadSplit) {
    for (const KeyCase &c : KeyCases()) {
        const size_t size = c.bytes.size();
        EXPECT_EQ(KeysOf(Decode(c.bytes, c.options, size, size)), c.expected)
            << c.name;
        // A case of n bytes has n - 1 inner split points: ESC O P is read as 1 + 2 and as 2 + 1. A
        // case of a single byte skips this loop.
        for (size_t split = 1; split < size; ++split) {
            // Passing the full size as rest makes the second read take all that remains, so there
            // are exactly two reads.
            EXPECT_EQ(KeysOf(Decode(c.bytes, c.options, split, size)),
                      c.expected)
                << c.name << ", split at " << split;
        }
        // One byte per read makes the decoder keep its state over many reads in a row, which a
        // single split cannot show. ESC [ 1 ; 5 C, for one, arrives in six reads.
        EXPECT_EQ(KeysOf(Decode(c.bytes, c.options, 1, 1)), c.expected)
            << c.name << ", byte by byte";
    }
}

// Strings a terminal sends (replies to queries, late ones to another
// program's) are read up to their terminator and give nothing, however they
// are split; only the keys around them come through.
TEST(KeyDecoderTest, TerminalStringsGiveNothingInEveryReadSplit) {
    const std::vector<Key> A_AND_B = {{0x1E61, 0}, {0x3062, 0}};
    const KeyCase cases[] = {
        {"OSC colour reply", "a\033]11;rgb:0000/0000/0000\033\\b", A_AND_B},
        {"OSC title ended by BEL", "a\033]0;title\ab", A_AND_B},
        {"OSC with UTF-8 text", "a\033]2;ti\xc5\x93\xd1\x9c\ab", A_AND_B},
        {"DCS status reply", "a\033P1$r0m\033\\b", A_AND_B},
        {"DCS holds a BEL", "a\033P1+r\a5\033\\b", A_AND_B},
        {"APC graphics reply", "a\033_Gi=31;OK\033\\b", A_AND_B},
        {"PM and SOS", "a\033^pm 1\033\\\033X sos 2\033\\b", A_AND_B},
        {"two replies back to back",
         "\033]10;rgb:ffff/ffff/ffff\a\033]11;rgb:0/0/0\033\\",
         {}},
        {"CAN and SUB cancel a string",
         "\033P1\x18"
         "5\033]7\x1a"
         "6",
         {{0x0635, 0}, {0x0736, 0}}},
        {"an ESC that is not ST ends the string and starts a key",
         "\033]11;rgb:00\033[A",
         {{0x4800, 0}}},
        {"a reply after Esc", "\033\033]11;rgb:0/0/0\a", {{0x011B, 0}}},
        {"an empty OSC",
         "\033]\a"
         "5",
         {{0x0635, 0}}},
        {"a control byte is text of a string",
         "\033P\r\033X\033[A",
         {{0x4800, 0}}},
        {"8-bit OSC and ST",
         "a\x9d"
         "11;rgb:0000/0000/0000\x9c"
         "b",
         A_AND_B},
        {"8-bit DCS, APC, PM and SOS",
         "a\x90"
         "1$r0m\x9c\x9fGi=1;OK\x9c\x9e"
         "1\x9c\x98"
         "2\x9c"
         "b",
         A_AND_B},
        {"OSC and ST as UTF-8",
         "a\xc2\x9d"
         "0;t\xc2\x9c"
         "b",
         A_AND_B},
        // U+011C is C4 9C: its second byte is no ST.
        {"a character with the byte of ST in it",
         "a\033]2;\xc4\x9c"
         "3\x9c"
         "b",
         A_AND_B},
        {"an 8-bit CSI ends a string and starts a key",
         "\033]11;rgb:00\x9b"
         "A",
         {{0x4800, 0}}},
    };
    for (const KeyCase &c : cases) {
        const size_t size = c.bytes.size();
        EXPECT_EQ(KeysOf(Decode(c.bytes, 0, size, size)), c.expected) << c.name;
        for (size_t split = 1; split < size; ++split)
            EXPECT_EQ(KeysOf(Decode(c.bytes, 0, split, size)), c.expected)
                << c.name << ", split at " << split;
        EXPECT_EQ(KeysOf(Decode(c.bytes, 0, 1, 1)), c.expected)
            << c.name << ", byte by byte";
    }
    // Any length: a clipboard reply far longer than a read or a sequence.
    const std::string clipboard =
        "1\033]52;c;" + std::string(70000, '7') + "\a2";
    for (size_t piece : {clipboard.size(), size_t{4096}, size_t{1}})
        EXPECT_EQ(KeysOf(Decode(clipboard, 0, piece, piece)),
                  (std::vector<Key>{{0x0231, 0}, {0x0332, 0}}))
            << "pieces of " << piece;
}

// A string that never ends gives up after a second with nothing to read,
// and gives nothing; bytes that keep coming keep it open.
TEST(KeyDecoderTest, AStringThatNeverEndsGivesUpInSilence) {
    for (const std::string &opening :
         {"\033]11;rgb:00"s, "\033P1$r"s, "\033_G"s}) {
        KeyDecoder decoder;
        std::vector<InputEvent> out;
        auto feed = [&](const std::string &bytes, int64_t now) {
            decoder.Feed(reinterpret_cast<const uint8_t *>(bytes.data()),
                         bytes.size(), now, out);
        };
        feed(opening, 0);
        EXPECT_EQ(decoder.MsUntilDeadline(0), KeyDecoder::STRING_SILENCE_MS);
        decoder.Tick(900, out);
        feed("12", 900); // still the string's
        decoder.Tick(1899, out);
        EXPECT_TRUE(out.empty()) << opening;
        decoder.Tick(1900, out);
        EXPECT_TRUE(out.empty()) << opening;
        EXPECT_EQ(decoder.MsUntilDeadline(1900), -1) << opening;
        feed("5", 1901);
        EXPECT_EQ(KeysOf(out), (std::vector<Key>{{0x0635, 0}})) << opening;
    }
}

// ESC P, ESC X, ESC _ and ESC ^ open a string however long the silence
// after them: a reply cut there gives nothing, not Alt with the letter and
// then its text as keys.
TEST(KeyDecoderTest, AStringCutAfterItsOpeningStillGivesNothing) {
    for (const std::string &opening :
         {"\033P"s, "\033X"s, "\033_"s, "\033^"s, "\x90"s, "\xc2\x9f"s}) {
        KeyDecoder decoder;
        std::vector<InputEvent> out;
        auto feed = [&](const std::string &bytes, int64_t now) {
            decoder.Feed(reinterpret_cast<const uint8_t *>(bytes.data()),
                         bytes.size(), now, out);
        };
        feed(opening, 0);
        decoder.Tick(300, out);
        feed("1$r0m\033\\", 300);
        feed("5", 301);
        EXPECT_EQ(KeysOf(out), (std::vector<Key>{{0x0635, 0}})) << opening;
    }
}

// An Esc pressed while a string is still open (one whose end was lost) is
// the Esc key once nothing follows it for the sequence timeout: an ESC that
// begins ST has its backslash right behind it.
TEST(KeyDecoderTest, AnEscInAStringWithNothingAfterItIsEsc) {
    struct Case {
        const char *name;
        std::string then; // after the ESC, 100 ms on
        std::vector<Key> expected;
    } cases[] = {
        {"silence", "", {{0x011B, 0}, {0x0635, 0}}},
        {"ST cut between its bytes", "\\", {{0x0635, 0}}},
    };
    for (const Case &c : cases) {
        KeyDecoder decoder(25, 150);
        std::vector<InputEvent> out;
        auto feed = [&](const std::string &bytes, int64_t now) {
            decoder.Feed(reinterpret_cast<const uint8_t *>(bytes.data()),
                         bytes.size(), now, out);
        };
        feed("\033]0;abc", 0);
        decoder.Tick(300, out);
        feed("\033", 300);
        EXPECT_EQ(decoder.MsUntilDeadline(300), 150) << c.name;
        decoder.Tick(400, out);
        if (!c.then.empty()) feed(c.then, 400);
        decoder.Tick(449, out);
        EXPECT_TRUE(out.empty()) << c.name;
        decoder.Tick(c.then.empty() ? 450 : 1400, out);
        feed("5", 1400);
        EXPECT_EQ(KeysOf(out), c.expected) << c.name;
    }
}

// The same three bytes are fed each time, and only the NumLock state changes between reads. Keypad
// 8 is the Up key 0x4800 with NumLock off and the character 8, 0x4838, with it on; switching it
// off again must bring the first word back.
TEST(KeyDecoderTest, NumLockSelectsKeypadWords) {
    KeyDecoder decoder;
    std::vector<InputEvent> out;
    const std::string up = "\033Ox";
    const auto *bytes = reinterpret_cast<const uint8_t *>(up.data());
    decoder.Feed(bytes, up.size(), 0, out);
    decoder.SetNumLock(true);
    decoder.Feed(bytes, up.size(), 0, out);
    decoder.SetNumLock(false);
    decoder.Feed(bytes, up.size(), 0, out);
    EXPECT_EQ(KeysOf(out),
              (std::vector<Key>{{0x4800, 0}, {0x4838, 0}, {0x4800, 0}}));
}

// Time: a trailing ESC waits for the Esc delay, a started sequence for the
// sequence timeout, and what runs out of time never leaves a stray key.
class KeyDecoderTimingTest : public ::testing::Test {
  protected:
    // Events are appended to out and never cleared here, so a test that runs several rounds has to
    // clear it itself. The time is in milliseconds and comes from the test, so nothing depends on
    // a real clock.
    void Feed(const std::string &bytes, int64_t now) {
        decoder.Feed(reinterpret_cast<const uint8_t *>(bytes.data()),
                     bytes.size(), now, out);
    }
    KeyDecoder decoder{25, 150};
    std::vector<InputEvent> out;
};

TEST_F(KeyDecoderTimingTest, LoneEscComesAfterTheDelay) {
    Feed("\033", 100);
    // The ESC read at 100 falls due at 125. The answer is what remains at the time asked about: 25
    // at 100 and 15 at 110.
    EXPECT_EQ(decoder.MsUntilDeadline(100), 25);
    EXPECT_EQ(decoder.MsUntilDeadline(110), 15);
    // One millisecond before the deadline the ESC may still begin a sequence, so no key comes out.
    // At 125 exactly it does.
    decoder.Tick(124, out);
    EXPECT_TRUE(out.empty());
    decoder.Tick(125, out);
    EXPECT_EQ(KeysOf(out), (std::vector<Key>{{0x011B, 0}}));
    EXPECT_EQ(decoder.MsUntilDeadline(125), -1);
}

// The front end ticks only once it has read everything the terminal holds:
// an ESC is judged by the time with nothing to read, never by how late the
// next bytes were read.
TEST_F(KeyDecoderTimingTest, EscThenLetterIsAltUnlessSilenceCameBetween) {
    struct Case {
        int64_t gap;
        bool silence; // the terminal was found empty at the gap's end
        std::vector<Key> expected;
    };
    for (const Case &c : {Case{24, true, {{0x1E00, A}}},
                          Case{25, true, {{0x011B, 0}, {0x1E61, 0}}},
                          Case{300, false, {{0x1E00, A}}}}) {
        KeyDecoder fresh;
        out.clear();
        const uint8_t esc = 0x1B, a = 'a';
        fresh.Feed(&esc, 1, 0, out);
        if (c.silence) fresh.Tick(c.gap, out);
        fresh.Feed(&a, 1, c.gap, out);
        EXPECT_EQ(KeysOf(out), c.expected) << "gap " << c.gap;
    }
}

// A program held up (stopped, or busy) after the first bytes of a sequence
// finds the rest waiting when it reads again: however long that took, the
// bytes make the key, and no Esc and no stray characters come of them.
TEST_F(KeyDecoderTimingTest, ARestReadLateStillCompletesItsSequence) {
    struct Case {
        const char *name;
        std::string first, rest;
        std::vector<Key> expected;
    } cases[] = {
        {"Down cut after CSI", "1\033[", "B", {{0x0231, 0}, {0x5000, 0}}},
        {"Down cut after ESC", "1\033", "[B", {{0x0231, 0}, {0x5000, 0}}},
        {"Ctrl+Right cut inside its parameters",
         "\033[1;",
         "5C",
         {{0x7400, C}}},
        {"a paste cut inside", "\033[200~1", "2\033[201~", {}},
        {"a reply cut inside", "\033]11;rgb:00", "00/0000/0000\033\\", {}},
    };
    for (const Case &c : cases) {
        KeyDecoder fresh;
        out.clear();
        fresh.Feed(reinterpret_cast<const uint8_t *>(c.first.data()),
                   c.first.size(), 0, out);
        fresh.Feed(reinterpret_cast<const uint8_t *>(c.rest.data()),
                   c.rest.size(), 300000, out);
        fresh.Tick(600000, out);
        std::vector<Key> typed;
        for (const InputEvent &e : out)
            if (!e.pasted) typed.push_back({e.key_word, e.shift_flags});
        EXPECT_EQ(typed, c.expected) << c.name;
    }
}

TEST_F(KeyDecoderTimingTest, StartedSequenceWaitsForItsFinalByte) {
    Feed("\033", 0);
    Feed("[1", 20);
    // Each read starts the wait again: only silence counts.
    EXPECT_EQ(decoder.MsUntilDeadline(20), 150);
    Feed(";5", 160);
    decoder.Tick(309, out);
    EXPECT_TRUE(out.empty());
    Feed("C", 309);
    EXPECT_EQ(KeysOf(out), (std::vector<Key>{{0x7400, C}}));
    EXPECT_EQ(decoder.MsUntilDeadline(309), -1);
}

TEST_F(KeyDecoderTimingTest, TimedOutPartialsAreDropped) {
    struct Case {
        std::string partial;
        bool tail; // a CSI or SS3, whose tail may still come late
    } cases[] = {{"\033[1;", true},
                 {"\033O", true},
                 {"\033[<0;1", true},
                 {"\xe2\x96", false},
                 {"\033[" + std::string(70, '1'), true}};
    for (const Case &c : cases) {
        decoder = KeyDecoder(25, 150);
        out.clear();
        Feed(c.partial, 1000);
        EXPECT_EQ(decoder.MsUntilDeadline(1000), 150) << c.partial;
        decoder.Tick(1150, out);
        EXPECT_TRUE(out.empty()) << c.partial;
        const int64_t tail = c.tail ? KeyDecoder::LATE_TAIL_SILENCE_MS : 0;
        EXPECT_EQ(decoder.MsUntilDeadline(1150), c.tail ? tail : -1)
            << c.partial;
        decoder.Tick(1150 + tail, out);
        EXPECT_EQ(decoder.MsUntilDeadline(1150 + tail), -1) << c.partial;
        // Nothing of it lingers: the next bytes decode afresh.
        Feed("5", 1151 + tail);
        EXPECT_EQ(KeysOf(out), (std::vector<Key>{{0x0635, 0}})) << c.partial;
    }
}

// The tail of a CSI or SS3 that comes after the sequence timed out (a
// report held up on a slow link) is dropped, not typed: bytes that go on
// as a tail would (parameters, then intermediates, then one final byte;
// the three raw bytes of an X10 report) up to a second of silence.
TEST_F(KeyDecoderTimingTest, ALateTailOfATimedOutSequenceGivesNothing) {
    struct Case {
        const char *name;
        std::string first, late; // late: 300 ms after the first
        std::vector<Key> expected;
    } cases[] = {
        {"SGR report", "\033[<0;", "40;18M5", {{0x0635, 0}}},
        {"SGR report, its tail in two reads",
         "\033[<0;",
         "40;|18M5",
         {{0x0635, 0}}},
        {"Down", "\033[", "B5", {{0x0635, 0}}},
        {"F1 as SS3", "\033O", "P5", {{0x0635, 0}}},
        {"an intermediate", "\033[1", " q5", {{0x0635, 0}}},
        {"X10 report", "\033[M", " 5%5", {{0x0635, 0}}},
        {"8-bit CSI", "\x9b", "5~5", {{0x0635, 0}}},
        {"a byte no tail holds", "\033[1;", "\r5", {{0x1C0D, 0}, {0x0635, 0}}},
        {"a parameter after an intermediate", "\033[1 ", "5", {{0x0635, 0}}},
        {"a second of silence first", "\033[", "-5", {{0x0635, 0}}},
    };
    for (const Case &c : cases) {
        decoder = KeyDecoder(25, 150);
        out.clear();
        Feed(c.first, 0);
        decoder.Tick(150, out);
        int64_t now = 300;
        // '|' parts reads 10 ms apart; '-' is a second of silence.
        for (char byte : c.late) {
            if (byte == '|') {
                decoder.Tick(now, out);
                now += 10;
            } else if (byte == '-') {
                decoder.Tick(now + KeyDecoder::LATE_TAIL_SILENCE_MS, out);
                now += KeyDecoder::LATE_TAIL_SILENCE_MS;
            } else {
                Feed(std::string(1, byte), now);
            }
        }
        decoder.Tick(now + 2000, out);
        EXPECT_EQ(KeysOf(out), c.expected) << c.name;
        EXPECT_EQ(decoder.MsUntilDeadline(now + 2000), -1) << c.name;
    }
}

TEST_F(KeyDecoderTimingTest, DelaysComeFromTheConstructor) {
    KeyDecoder quick(10, 40);
    const uint8_t esc = 0x1B, bracket = '[';
    quick.Feed(&esc, 1, 0, out);
    EXPECT_EQ(quick.MsUntilDeadline(0), 10);
    quick.Feed(&bracket, 1, 5, out);
    EXPECT_EQ(quick.MsUntilDeadline(5), 40);
    quick.Tick(45, out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(quick.MsUntilDeadline(45), KeyDecoder::LATE_TAIL_SILENCE_MS);
}

// Bracketed paste: the text between CSI 200 ~ and CSI 201 ~ comes as keys
// marked pasted, whatever it holds; control bytes in it are dropped.
TEST(KeyDecoderPasteTest, TextBetweenTheMarkersIsMarkedPasted) {
    struct Pasted {
        uint16_t word;
        bool pasted;
        bool operator==(const Pasted &) const = default;
    };
    struct Case {
        const char *name;
        std::string bytes;
        std::vector<Pasted> expected;
    } cases[] = {
        {"text, then a typed key",
         "\033[200~aB$\033[201~c",
         {{0x1E61, true}, {0x3042, true}, {0x0524, true}, {0x2E63, false}}},
        {"line ends, tabs and Esc are dropped",
         "\033[200~a\r\nb\t\033\x7f\033[201~\r",
         {{0x1E61, true}, {0x3062, true}, {0x1C0D, false}}},
        {"a sequence in the text is only text",
         "\033[200~\033[A\033OP\033[201~",
         {{0x1A5B, true}, {0x1E41, true}, {0x184F, true}, {0x1950, true}}},
        {"UTF-8 in CP437", "\033[200~\xc3\xa9\033[201~", {{0x0082, true}}},
        {"UTF-8 outside CP437",
         "\033[200~\xe2\x82\xac\033[201~",
         {{0x0000, true}}},
        {"an end marker alone is nothing", "\033[201~x", {{0x2D78, false}}},
        {"8-bit markers",
         "\x9b"
         "200~ab\xc2\x9b"
         "201~c",
         {{0x1E61, true}, {0x3062, true}, {0x2E63, false}}},
        // Replies that come in the middle of a paste are no text of it.
        {"strings in the text are dropped",
         "\033[200~12\033]11;rgb:0000/0000/0000\a+\033P1$r0m\033\\3\x9d"
         "0;t\x9c=\033[201~",
         {{0x0231, true},
          {0x0332, true},
          {0x0D2B, true},
          {0x0433, true},
          {0x0D3D, true}}},
        {"a marker cut short is text",
         "\033[200~\033[20x\033[201~",
         {{0x1A5B, true}, {0x0332, true}, {0x0B30, true}, {0x2D78, true}}},
    };
    for (const Case &c : cases) {
        for (size_t piece : {c.bytes.size(), size_t{1}}) {
            KeyDecoder decoder;
            std::vector<InputEvent> out;
            const auto *data =
                reinterpret_cast<const uint8_t *>(c.bytes.data());
            for (size_t i = 0; i < c.bytes.size(); i += piece)
                decoder.Feed(data + i, std::min(piece, c.bytes.size() - i), 0,
                             out);
            std::vector<Pasted> got;
            for (const InputEvent &e : out)
                got.push_back({e.key_word, e.pasted});
            EXPECT_EQ(got, c.expected) << c.name << ", pieces of " << piece;
            EXPECT_EQ(decoder.MsUntilDeadline(0), -1) << c.name;
        }
    }
}

// A paste whose end marker is lost ends after a second with no bytes of it,
// so that what is typed next is typing again; bytes that keep coming keep it
// open.
TEST(KeyDecoderPasteTest, APasteWithoutItsEndMarkerEndsInSilence) {
    struct Step {
        std::string bytes;
        int64_t at;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
        std::vector<bool> pasted; // of each key, in order
    } cases[] = {
        {"silence ends it", {{"\033[200~a", 0}, {"c", 1000}}, {true, false}},
        {"a cut end marker is dropped",
         {{"\033[200~a\033[20", 0}, {"c", 1000}},
         {true, false}},
        {"bytes keep it open",
         {{"\033[200~", 0}, {"a", 900}, {"b", 1800}, {"c", 2799}},
         {true, true, true}},
    };
    for (const Case &c : cases) {
        KeyDecoder decoder;
        std::vector<InputEvent> out;
        for (const Step &step : c.steps) {
            // The terminal held nothing until these bytes came.
            decoder.Tick(step.at, out);
            decoder.Feed(reinterpret_cast<const uint8_t *>(step.bytes.data()),
                         step.bytes.size(), step.at, out);
        }
        std::vector<bool> pasted;
        for (const InputEvent &e : out)
            pasted.push_back(e.pasted);
        EXPECT_EQ(pasted, c.pasted) << c.name;
    }
    KeyDecoder decoder;
    std::vector<InputEvent> out;
    decoder.Feed(reinterpret_cast<const uint8_t *>("\033[200~"), 6, 0, out);
    EXPECT_EQ(decoder.MsUntilDeadline(400), 600);
    decoder.Tick(1000, out);
    EXPECT_EQ(decoder.MsUntilDeadline(1000), -1);
}

struct Mouse {
    // Positions are kept as the report counts them, from 1. SGR sends them as decimal numbers and
    // can reach 300; X10 sends one byte with 32 added, so \xff is column 255 - 32 = 223 and \xc8
    // is row 200 - 32 = 168.
    int16_t column, row;
    // A mask of the buttons held after the event: 1 for left, 2 for right, 4 for middle. The
    // terminal numbers them 0 left, 1 middle, 2 right, so the last two change places.
    uint8_t buttons;
    // True for a press or a release, even a release of a button that was not down; false for
    // motion.
    bool change;
    bool operator==(const Mouse &) const = default;
};

// The mask is a uint8_t, which a stream would print as a character, so it is converted to int to
// show as a number.
void PrintTo(const Mouse &m, std::ostream *os) {
    *os << "(" << m.column << "," << m.row << " buttons " << int(m.buttons)
        << (m.change ? " change)" : " motion)");
}

// One session, step by step: the decoder tracks the buttons across reports.
TEST(KeyDecoderMouseTest, ReportsCarryPositionAndButtonsDown) {
    struct Step {
        const char *name;
        std::string bytes;
        std::vector<Mouse> expected;
    };
    // The order matters, because each step starts from the buttons the one before it left down.
    // The SGR steps go 1, 1, 5, 7, then 3 when middle is released, 2 when left is released (20 is
    // button 0 plus the modifier bits 4 and 16) and 0 after right. A step added or moved changes
    // the masks expected after it.
    const Step steps[] = {
        {"SGR left press", "\033[<0;10;5M", {{10, 5, 1, true}}},
        {"SGR drag", "\033[<32;11;5M", {{11, 5, 1, false}}},
        {"SGR middle is driver bit 2", "\033[<1;11;5M", {{11, 5, 5, true}}},
        {"SGR right is driver bit 1", "\033[<2;11;5M", {{11, 5, 7, true}}},
        {"SGR release names its button", "\033[<1;12;6m", {{12, 6, 3, true}}},
        {"wheel ignored", "\033[<64;1;1M\033[<65;1;1M\033[<66;1;1M", {}},
        {"Shift and Ctrl bits ignored", "\033[<20;12;6m", {{12, 6, 2, true}}},
        {"SGR right release", "\033[<2;12;6m", {{12, 6, 0, true}}},
        {"release of a button not down", "\033[<0;1;1m", {{1, 1, 0, true}}},
        {"motion without buttons", "\033[<35;300;100M", {{300, 100, 0, false}}},
        {"X10 left press", "\033[M !%", {{1, 5, 1, true}}},
        {"X10 middle press", "\033[M!!%", {{1, 5, 5, true}}},
        {"X10 right press", "\033[M\"!%", {{1, 5, 7, true}}},
        {"X10 release is all buttons up", "\033[M#\"&", {{2, 6, 0, true}}},
        {"X10 coordinates above 0x7F",
         "\033[M \xff\xc8",
         {{223, 168, 1, true}}},
        {"X10 motion", "\033[M@\"\"", {{2, 2, 1, false}}},
        {"X10 wheel ignored", "\033[M`!!\033[Ma!!", {}},
        {"X10 release", "\033[M###", {{3, 3, 0, true}}},
    };
    // Made once, outside the loop, unlike in the key tests: a new decoder for each step would
    // forget which buttons are down.
    KeyDecoder decoder;
    for (const Step &step : steps) {
        std::vector<InputEvent> out;
        decoder.Feed(reinterpret_cast<const uint8_t *>(step.bytes.data()),
                     step.bytes.size(), 0, out);
        std::vector<Mouse> reports;
        for (const InputEvent &event : out) {
            // This stops the test at a key event, so the mouse fields below are read from mouse
            // reports only.
            ASSERT_EQ(event.kind, InputEvent::MOUSE) << step.name;
            reports.push_back(
                {event.column, event.row, event.buttons, event.button_change});
        }
        EXPECT_EQ(reports, step.expected) << step.name;
        EXPECT_EQ(decoder.MsUntilDeadline(0), -1) << step.name;
    }
}

TEST(KeyDecoderMouseTest, KeysAndReportsKeepTheirOrder) {
    // Five events with nothing between them: a left press, the key x, the release, an X10 report
    // and Up. The x directly after the final M checks that the SGR report ends there and does not
    // take the next byte as its own.
    const std::string bytes = "\033[<0;4;2Mx\033[<0;4;2m\033[M#!!\033[A";
    for (size_t first : {bytes.size(), size_t{1}}) {
        KeyDecoder decoder;
        std::vector<InputEvent> out;
        for (size_t i = 0; i < bytes.size(); i += first) {
            decoder.Feed(reinterpret_cast<const uint8_t *>(bytes.data()) + i,
                         std::min(first, bytes.size() - i), 0, out);
        }
        // An ASSERT, because the lines below index up to out[4] and would read past the end if an
        // event were lost.
        ASSERT_EQ(out.size(), 5u);
        EXPECT_EQ(out[0].kind, InputEvent::MOUSE);
        EXPECT_EQ(out[1].key_word, 0x2D78);
        EXPECT_EQ(out[2].kind, InputEvent::MOUSE);
        // The release has to clear the button that the press before the x set, so the key in
        // between must not disturb the button state.
        EXPECT_FALSE(out[2].buttons);
        EXPECT_EQ(out[3].kind, InputEvent::MOUSE);
        EXPECT_EQ(out[4].key_word, 0x4800);
    }
}

} // namespace
