// Terminal input decoder: the bytes that xterm-like terminals, tmux, rxvt,
// PuTTY, kitty and the Linux console send, turned into the key words BIOS
// function 00h returns on a US keyboard, and into mouse reports.
#include "platform/key_decoder.h"

#include <algorithm>

#include "platform/cell_mapper.h"
#include "platform/pc.h"

namespace {

constexpr uint8_t ESC = 0x1B;
constexpr uint8_t BEL = 0x07;
constexpr uint8_t CAN = 0x18;
constexpr uint8_t SUB = 0x1A;
constexpr uint16_t ESC_WORD = 0x011B;

// No key or mouse report comes near this length; a sequence that runs longer
// without its final byte is garbage, and the rest of it is skipped.
constexpr size_t MAX_SEQUENCE = 64;
constexpr int MAX_PARAMETERS = 4;
// Parameters are clamped here: past the last code point, and no overflow.
constexpr int PARAMETER_LIMIT = 0x110000;

// Modifier bits as xterm and kitty number them (the parameter is 1 + bits).
// Meta, Super and the lock bits above them are ignored.
constexpr unsigned MOD_SHIFT = 1;
constexpr unsigned MOD_ALT = 2;
constexpr unsigned MOD_CTRL = 4;
constexpr unsigned MOD_MASK = MOD_SHIFT | MOD_ALT | MOD_CTRL;

// SGR and X10 mouse button field: low two bits name the button, then
// modifier bits, then motion, then the wheel and the extra buttons.
constexpr int MOUSE_MOTION = 32;
constexpr int MOUSE_WHEEL_OR_EXTRA = 64 | 128;
constexpr int X10_OFFSET = 32;

// Bracketed paste: CSI 200 ~ opens the pasted text, CSI 201 ~ closes it.
constexpr int PASTE_START = 200;

// Keys that arrive only as sequences. Each group's order indexes its table.
enum NamedKey : uint8_t {
    SEQ_NONE,
    SEQ_UP,
    SEQ_DOWN,
    SEQ_RIGHT,
    SEQ_LEFT,
    SEQ_HOME,
    SEQ_END,
    SEQ_PAGE_UP,
    SEQ_PAGE_DOWN,
    SEQ_INSERT,
    SEQ_DELETE,
    SEQ_F1, // F1 to F12 follow in order
    SEQ_F10 = SEQ_F1 + 9,
    SEQ_F11,
    SEQ_F12,
    SEQ_KP_0, // keypad 0 to 9 follow in order, then the point
    SEQ_KP_5 = SEQ_KP_0 + 5,
    SEQ_KP_9 = SEQ_KP_0 + 9,
    SEQ_KP_DOT,
    SEQ_KP_PLUS,
    SEQ_KP_MINUS,
    SEQ_KP_STAR,
    SEQ_KP_SLASH,
    SEQ_KP_ENTER,
    SEQ_BACK_TAB,
};

// Grey cursor and editing keys, SEQ_UP to SEQ_DELETE. Shift leaves their
// word alone; Alt with any of them, and Ctrl with Up, Down, Ins and Del, are
// enhanced-only (ctrl 0).
struct GreyKey {
    uint16_t plain, ctrl;
};
constexpr GreyKey GREY_KEYS[] = {
    {0x4800, 0},      {0x5000, 0},      {0x4D00, 0x7400}, {0x4B00, 0x7300},
    {0x4700, 0x7700}, {0x4F00, 0x7500}, {0x4900, 0x8400}, {0x5100, 0x7600},
    {0x5200, 0},      {0x5300, 0},
};

// Keypad 0-9 and the point: the digit word (NumLock xor Shift), the cursor
// word otherwise (keypad 5 has none: 4C00 is enhanced-only), and Ctrl's.
struct KeypadDigit {
    uint16_t digit, cursor, ctrl;
};
constexpr KeypadDigit KEYPAD_DIGITS[] = {
    {0x5230, 0x5200, 0},      {0x4F31, 0x4F00, 0x7500}, {0x5032, 0x5000, 0},
    {0x5133, 0x5100, 0x7600}, {0x4B34, 0x4B00, 0x7300}, {0x4C35, 0, 0},
    {0x4D36, 0x4D00, 0x7400}, {0x4737, 0x4700, 0x7700}, {0x4838, 0x4800, 0},
    {0x4939, 0x4900, 0x8400}, {0x532E, 0x5300, 0},
};

// Keypad + - * / Enter. With Ctrl only Enter keeps a function 00h word.
struct KeypadOperator {
    uint16_t plain, ctrl;
};
constexpr KeypadOperator KEYPAD_OPERATORS[] = {
    {0x4E2B, 0}, {0x4A2D, 0}, {0x372A, 0}, {0x352F, 0}, {0x1C0D, 0x1C0A},
};

// Scan codes of the letters a to z.
constexpr uint8_t LETTER_SCAN[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
    0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
    0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};

// A key of the main block other than a letter: the characters it types and
// its Ctrl and Alt words (0: function 00h returns nothing for it).
struct MainKey {
    uint8_t scan;
    char normal, shifted;
    uint16_t ctrl, alt;
};
constexpr MainKey MAIN_KEYS[] = {
    {0x02, '1', '!', 0, 0x7800},      {0x03, '2', '@', 0x0300, 0x7900},
    {0x04, '3', '#', 0, 0x7A00},      {0x05, '4', '$', 0, 0x7B00},
    {0x06, '5', '%', 0, 0x7C00},      {0x07, '6', '^', 0x071E, 0x7D00},
    {0x08, '7', '&', 0, 0x7E00},      {0x09, '8', '*', 0, 0x7F00},
    {0x0A, '9', '(', 0, 0x8000},      {0x0B, '0', ')', 0, 0x8100},
    {0x0C, '-', '_', 0x0C1F, 0x8200}, {0x0D, '=', '+', 0, 0x8300},
    {0x1A, '[', '{', 0x1A1B, 0},      {0x1B, ']', '}', 0x1B1D, 0},
    {0x27, ';', ':', 0, 0},           {0x28, '\'', '"', 0, 0},
    {0x29, '`', '~', 0, 0},           {0x2B, '\\', '|', 0x2B1C, 0},
    {0x33, ',', '<', 0, 0},           {0x34, '.', '>', 0, 0},
    {0x35, '/', '?', 0, 0},           {0x39, ' ', ' ', 0x3920, 0x3920},
};

// Final bytes of CSI (after nothing or a 1, then the modifier) and of SS3,
// and the key each stands for. Extra modifier bits come with some forms.
struct FinalKey {
    uint8_t final;
    uint8_t key;
    uint8_t modifiers;
};
constexpr FinalKey CSI_FINAL_KEYS[] = {
    {'A', SEQ_UP, 0},           {'B', SEQ_DOWN, 0},
    {'C', SEQ_RIGHT, 0},        {'D', SEQ_LEFT, 0},
    {'H', SEQ_HOME, 0},         {'F', SEQ_END, 0},
    {'P', SEQ_F1, 0},           {'Q', SEQ_F1 + 1, 0},
    {'R', SEQ_F1 + 2, 0},       {'S', SEQ_F1 + 3, 0},
    {'E', SEQ_KP_5, 0},         {'G', SEQ_KP_5, 0}, // keypad 5, NumLock off
    {'Z', SEQ_BACK_TAB, 0},     {'a', SEQ_UP, MOD_SHIFT}, // rxvt Shift+arrows
    {'b', SEQ_DOWN, MOD_SHIFT}, {'c', SEQ_RIGHT, MOD_SHIFT},
    {'d', SEQ_LEFT, MOD_SHIFT},
};
// SS3 p-y are keypad 0-9, found by arithmetic.
constexpr FinalKey SS3_FINAL_KEYS[] = {
    {'A', SEQ_UP, 0},           {'B', SEQ_DOWN, 0},
    {'C', SEQ_RIGHT, 0},        {'D', SEQ_LEFT, 0},
    {'H', SEQ_HOME, 0},         {'F', SEQ_END, 0},
    {'P', SEQ_F1, 0},           {'Q', SEQ_F1 + 1, 0},
    {'R', SEQ_F1 + 2, 0},       {'S', SEQ_F1 + 3, 0},
    {'E', SEQ_KP_5, 0},         {'M', SEQ_KP_ENTER, 0},
    {'j', SEQ_KP_STAR, 0},      {'k', SEQ_KP_PLUS, 0},
    {'l', SEQ_KP_PLUS, 0},      {'m', SEQ_KP_MINUS, 0}, // l: the console's +
    {'n', SEQ_KP_DOT, 0},       {'o', SEQ_KP_SLASH, 0},
    {'a', SEQ_UP, MOD_CTRL},    {'b', SEQ_DOWN, MOD_CTRL}, // rxvt Ctrl+arrows
    {'c', SEQ_RIGHT, MOD_CTRL}, {'d', SEQ_LEFT, MOD_CTRL},
};
// The Linux console's application keypad sends SS3 Q R S for / * -. Its
// F2-F4 are CSI [B to [D, so nothing is lost there.
constexpr FinalKey LINUX_SS3_FINAL_KEYS[] = {
    {'Q', SEQ_KP_SLASH, 0}, {'R', SEQ_KP_STAR, 0}, {'S', SEQ_KP_MINUS, 0}};

// The numbers of CSI n ~. Home and End come as 1 and 4 (tmux, the console)
// or 7 and 8 (rxvt); 11-14 are F1-F4 on PuTTY and rxvt. Those with Shift set
// are Shift+F-keys on the Linux console and rxvt (23 and 24 are F11 and F12
// on xterm-like terminals); nothing else sends 25-34 for a key that
// function 00h would return.
struct TildeKey {
    uint8_t number;
    uint8_t key;
    uint8_t modifiers;
};
constexpr TildeKey TILDE_KEYS[] = {
    {1, SEQ_HOME, 0},
    {2, SEQ_INSERT, 0},
    {3, SEQ_DELETE, 0},
    {4, SEQ_END, 0},
    {5, SEQ_PAGE_UP, 0},
    {6, SEQ_PAGE_DOWN, 0},
    {7, SEQ_HOME, 0},
    {8, SEQ_END, 0},
    {11, SEQ_F1, 0},
    {12, SEQ_F1 + 1, 0},
    {13, SEQ_F1 + 2, 0},
    {14, SEQ_F1 + 3, 0},
    {15, SEQ_F1 + 4, 0},
    {17, SEQ_F1 + 5, 0},
    {18, SEQ_F1 + 6, 0},
    {19, SEQ_F1 + 7, 0},
    {20, SEQ_F1 + 8, 0},
    {21, SEQ_F10, 0},
    {23, SEQ_F11, 0},
    {24, SEQ_F12, 0},
    {25, SEQ_F1 + 2, MOD_SHIFT},
    {26, SEQ_F1 + 3, MOD_SHIFT},
    {28, SEQ_F1 + 4, MOD_SHIFT},
    {29, SEQ_F1 + 5, MOD_SHIFT},
    {31, SEQ_F1 + 6, MOD_SHIFT},
    {32, SEQ_F1 + 7, MOD_SHIFT},
    {33, SEQ_F1 + 8, MOD_SHIFT},
    {34, SEQ_F10, MOD_SHIFT},
};

template <typename Entry, size_t N>
const Entry *FindFinal(const Entry (&table)[N], uint8_t final) {
    for (const Entry &entry : table) {
        if (entry.final == final) {
            return &entry;
        }
    }
    return nullptr;
}

// Unicode's private use area, where kitty numbers its functional keys; the
// surrogates, which are no characters; and the last code point.
constexpr int PRIVATE_USE_FIRST = 0xE000;
constexpr int PRIVATE_USE_LAST = 0xF8FF;
constexpr int SURROGATE_FIRST = 0xD800;
constexpr int SURROGATE_LAST = 0xDFFF;
constexpr int MAX_CODE_POINT = 0x10FFFF;
// The 8-bit controls (C1) are the bytes 0x80-0x9F, each the same as ESC and
// the byte 0x40 below it: 0x9B is CSI (ESC [), 0x9C ST (ESC and a
// backslash).
constexpr uint8_t C1_FIRST = 0x80;
constexpr uint8_t C1_LAST = 0x9F;
constexpr uint8_t C1_TO_SEVEN_BIT = 0x40;
constexpr uint8_t C1_ST = 0x9C - C1_TO_SEVEN_BIT; // the backslash
constexpr uint8_t UTF8_C1_LEAD = 0xC2;            // U+0080-U+00BF start with it

uint8_t ShiftFlags(unsigned modifiers) {
    return static_cast<uint8_t>(((modifiers & MOD_SHIFT) ? SHIFT_LEFT : 0) |
                                ((modifiers & MOD_CTRL) ? SHIFT_CTRL : 0) |
                                ((modifiers & MOD_ALT) ? SHIFT_ALT : 0));
}

// xterm's modifier parameter: absent, 0 and 1 all mean none.
unsigned ModifierBits(int parameter) {
    return parameter > 1 ? static_cast<unsigned>(parameter - 1) & MOD_MASK : 0;
}

void EmitKey(std::vector<InputEvent> &out, uint16_t word, uint8_t flags) {
    out.push_back(InputEvent{InputEvent::KEY, word, flags, 0, 0, 0, false});
}

// The key that types printable ASCII c, and whether Shift is needed for it.
bool FindMainKey(uint8_t c, MainKey *key, bool *shifted) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        const int index = (c | 0x20) - 'a';
        const uint8_t scan = LETTER_SCAN[index];
        *key = MainKey{scan, static_cast<char>('a' + index),
                       static_cast<char>('A' + index),
                       static_cast<uint16_t>(scan << 8 | (index + 1)),
                       static_cast<uint16_t>(scan << 8)};
        *shifted = c <= 'Z';
        return true;
    }
    for (const MainKey &candidate : MAIN_KEYS) {
        if (c == static_cast<uint8_t>(candidate.normal) ||
            c == static_cast<uint8_t>(candidate.shifted)) {
            *key = candidate;
            *shifted = c == static_cast<uint8_t>(candidate.shifted) &&
                       candidate.shifted != candidate.normal;
            return true;
        }
    }
    return false;
}

// A main-block character with modifiers, by the BIOS's precedence: Alt, then
// Ctrl, then Shift. A shifted character brings the Shift flag with it.
void ComposeCharacter(uint8_t c, unsigned modifiers,
                      std::vector<InputEvent> &out) {
    MainKey key;
    bool shifted;
    if (!FindMainKey(c, &key, &shifted)) {
        return;
    }
    if (shifted) {
        modifiers |= MOD_SHIFT;
    }
    uint16_t word;
    if (modifiers & MOD_ALT) {
        word = key.alt;
    } else if (modifiers & MOD_CTRL) {
        word = key.ctrl;
    } else {
        const char typed = (modifiers & MOD_SHIFT) ? key.shifted : key.normal;
        word =
            static_cast<uint16_t>(key.scan << 8 | static_cast<uint8_t>(typed));
    }
    if (word != 0) {
        EmitKey(out, word, ShiftFlags(modifiers));
    }
}

// Text outside ASCII: the CP437 character with scan code 0, as Alt plus the
// keypad digits would give it. A character CP437 lacks comes as an event of
// its own that names it, so that a text field can say why it took nothing.
// So do the glyphs CP437 shows for its control codes (U+263A for 0x01,
// U+2190 for 0x1B, U+2302 for 0x7F): typed as text they would arrive as
// Ctrl+A, Esc or Delete, and a field could not keep the control byte in a
// line of the data file anyway.
void EmitText(uint32_t code_point, unsigned modifiers,
              std::vector<InputEvent> &out) {
    if (code_point >= C1_FIRST && code_point <= C1_LAST) {
        return; // U+0080-U+009F are controls, no text
    }
    const int byte = UnicodeToCp437(code_point);
    if (byte >= 0x80 && byte <= 0xFF) {
        EmitKey(out, static_cast<uint16_t>(byte), ShiftFlags(modifiers));
        return;
    }
    EmitKey(out, 0, ShiftFlags(modifiers));
    out.back().untypable = code_point;
}

// A key named by its code point, as kitty's CSI u and xterm's
// modifyOtherKeys report it: the unmodified character plus modifier bits.
void ComposeCodePoint(int code_point, unsigned modifiers,
                      std::vector<InputEvent> &out) {
    const uint8_t flags = ShiftFlags(modifiers);
    const bool alt = modifiers & MOD_ALT;
    const bool ctrl = modifiers & MOD_CTRL;
    switch (code_point) {
    case '\t':
        if (!alt && !ctrl) {
            EmitKey(out, (modifiers & MOD_SHIFT) ? 0x0F00 : 0x0F09, flags);
        }
        return;
    case '\r':
        if (!alt) {
            EmitKey(out, ctrl ? 0x1C0A : 0x1C0D, flags);
        }
        return;
    case ESC:
        if (!alt) {
            EmitKey(out, ESC_WORD, flags);
        }
        return;
    case '\b':
    case 0x7F:
        if (!alt) {
            EmitKey(out, ctrl ? 0x0E7F : 0x0E08, flags);
        }
        return;
    default:
        break;
    }
    if (code_point >= 0x20 && code_point < 0x7F) {
        ComposeCharacter(static_cast<uint8_t>(code_point), modifiers, out);
    } else if (code_point >= 0x80 && code_point <= MAX_CODE_POINT &&
               (code_point < SURROGATE_FIRST || code_point > SURROGATE_LAST) &&
               (code_point < PRIVATE_USE_FIRST ||
                code_point > PRIVATE_USE_LAST) &&
               !alt && !ctrl) {
        // Kitty's functional keys (keypad, modifiers, media keys) sit in the
        // private use area: keys the PC lacks, not text, so they fall out,
        // as do numbers that are no character at all.
        EmitText(static_cast<uint32_t>(code_point), modifiers, out);
    }
}

// A control byte as typed: Ctrl with a letter or with one of the keys whose
// Ctrl word carries a control character. Backspace, Tab and Enter are
// themselves; 0x00 is Ctrl+2 (or Ctrl+Space, which terminals send alike).
void DecodeControl(uint8_t c, std::vector<InputEvent> &out) {
    switch (c) {
    case '\b':
    case 0x7F:
        EmitKey(out, 0x0E08, 0);
        return;
    case '\t':
        EmitKey(out, 0x0F09, 0);
        return;
    case '\n': // Enter when the terminal still turns CR into LF
    case '\r':
        EmitKey(out, 0x1C0D, 0);
        return;
    case 0x00:
        ComposeCharacter('2', MOD_CTRL, out);
        return;
    case 0x1C:
        ComposeCharacter('\\', MOD_CTRL, out);
        return;
    case 0x1D:
        ComposeCharacter(']', MOD_CTRL, out);
        return;
    case 0x1E:
        ComposeCharacter('6', MOD_CTRL, out);
        return;
    case 0x1F:
        ComposeCharacter('-', MOD_CTRL, out);
        return;
    default:
        ComposeCharacter(static_cast<uint8_t>('a' + c - 1), MOD_CTRL, out);
        return;
    }
}

// The UTF-8 character at bytes[0, count): its length (code point set), 0
// when the bytes end inside it, or minus the number of bytes to drop.
// Overlong forms, surrogates, code points past U+10FFFF and lead bytes that
// no character has are malformed, and dropped with the continuation bytes
// that follow them up to their length, so that none of those is decoded
// afresh as an 8-bit control. A stray continuation byte drops alone, and a
// byte that cannot continue the character is not lost.
int DecodeUtf8(const uint8_t *bytes, size_t count, uint32_t *code_point) {
    const uint8_t lead = bytes[0];
    if (lead < 0xC0 || lead > 0xF7) {
        return -1;
    }
    const int length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    bool malformed = lead < 0xC2 || lead > 0xF4;
    // Range of the second byte.
    const uint8_t low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    const uint8_t high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    uint32_t value = lead & (0xFF >> (length + 1));
    for (int i = 1; i < length; ++i) {
        if (static_cast<size_t>(i) >= count) {
            return 0;
        }
        const uint8_t c = bytes[i];
        if (c < 0x80 || c > 0xBF) {
            return -i;
        }
        if (i == 1 && (c < low || c > high)) {
            malformed = true;
        }
        value = value << 6 | (c & 0x3F);
    }
    if (malformed) {
        return -length;
    }
    *code_point = value;
    return length;
}

// The 8-bit control at bytes[0, count), raw (a byte 0x80-0x9F, which no
// UTF-8 character starts with) or as UTF-8 (U+0080-U+009F, which a
// terminal in UTF-8 mode sends): answers its length, with *seven set to the
// byte that follows ESC in its 7-bit form; 0 when the bytes start with
// none, -1 when they end before telling.
int C1Control(const uint8_t *bytes, size_t count, uint8_t *seven) {
    int length = 1;
    uint8_t c = bytes[0];
    if (c == UTF8_C1_LEAD) {
        if (count < 2) {
            return -1;
        }
        c = bytes[1];
        length = 2;
    }
    if (c < C1_FIRST || c > C1_LAST) {
        return 0;
    }
    *seven = static_cast<uint8_t>(c - C1_TO_SEVEN_BIT);
    return length;
}

// Whether ESC c, or its 8-bit form, opens a sequence or a string.
bool OpensSomething(uint8_t c) {
    return c == '[' || c == 'O' || c == ']' || c == 'P' || c == 'X' ||
           c == '_' || c == '^';
}

// Milliseconds from since to now, saturating instead of overflowing.
int64_t Elapsed(int64_t now, int64_t since) {
    int64_t elapsed;
    if (__builtin_sub_overflow(now, since, &elapsed)) {
        return now > since ? INT64_MAX : INT64_MIN;
    }
    return elapsed;
}

} // namespace

// A CSI or SS3 sequence taken apart: ESC [ or ESC O, parameter bytes, then a
// final byte.
struct KeyDecoder::Sequence {
    bool csi;       // CSI rather than SS3
    uint8_t marker; // private marker < = > ? before the parameters, or 0
    bool irregular; // intermediate bytes, or a marker further in
    int count;      // parameters given, 0 when none; MAX_PARAMETERS + 1
                    // stands for more
    int value[MAX_PARAMETERS]; // each parameter's main value; empty is 0
    int sub[MAX_PARAMETERS];   // its first ':' sub-parameter, or 0 (kitty's
                               // event type on the modifier)
    uint8_t final;
};

KeyDecoder::KeyDecoder(int esc_delay_ms, int sequence_timeout_ms,
                       bool linux_console)
    : esc_delay_ms_(std::max(esc_delay_ms, 0)),
      sequence_timeout_ms_(std::max(sequence_timeout_ms, 0)),
      linux_console_(linux_console) {}

void KeyDecoder::Feed(const uint8_t *bytes, size_t count, int64_t now_ms,
                      std::vector<InputEvent> &out) {
    if (count == 0) {
        return;
    }
    pending_.append(reinterpret_cast<const char *>(bytes), count);
    auto *data = reinterpret_cast<uint8_t *>(pending_.data());
    size_t size = pending_.size();
    size_t position = 0;
    while (position < size) {
        const uint8_t c = data[position];
        if (skipping_) {
            if (c >= 0x20 && c <= 0x3F) {
                ++position;
                continue;
            }
            skipping_ = false;
            if (c >= 0x40 && c <= 0x7E) {
                ++position; // the final byte ends the skipped sequence
                continue;
            }
        }
        if (tail_ != TAIL_NONE && ContinuesTail(c)) {
            ++position;
            continue;
        }
        if (in_string_) {
            const size_t used = SkipString(data + position, size - position);
            position += used;
            if (in_string_ && used == 0) {
                break; // an ESC that may begin ST, or a character cut short
            }
            continue; // the string goes on, or what ended it decodes next
        }
        uint8_t seven = 0;
        const int c1 = !pasting_ && c >= C1_FIRST
                           ? C1Control(data + position, size - position, &seven)
                           : 0;
        if (c1 < 0) {
            break;
        }
        if (c1 > 0 && !OpensSomething(seven)) {
            position += static_cast<size_t>(c1); // no key sends the others
            continue;
        }
        if (c1 > 0) {
            // An 8-bit opener is read as its 7-bit form, ESC and seven,
            // written over its own bytes; a raw one takes the byte before
            // it as well, which has been used (or a new first byte).
            if (c1 == 1 && position == 0) {
                pending_.insert(pending_.begin(), static_cast<char>(ESC));
                data = reinterpret_cast<uint8_t *>(pending_.data());
                size = pending_.size();
            } else if (c1 == 1) {
                --position;
            }
            data[position] = ESC;
            data[position + 1] = seven;
        }
        const size_t used =
            pasting_ ? DecodePaste(data + position, size - position, out)
                     : DecodeOne(data + position, size - position, out);
        if (used == 0) {
            break;
        }
        position += used;
    }
    pending_.erase(0, position);
    // Whatever is left open waits from the last bytes read: time counts
    // against it only while the terminal has nothing more to give.
    if (Open()) {
        pending_since_ms_ = now_ms;
    }
}

bool KeyDecoder::Open() const {
    return !pending_.empty() || skipping_ || pasting_ || in_string_ ||
           tail_ != TAIL_NONE;
}

bool KeyDecoder::OpenString(uint8_t c) {
    if (c != ']' && c != 'P' && c != 'X' && c != '_' && c != '^') {
        return false;
    }
    in_string_ = true;
    string_ends_at_bel_ = c == ']';
    return true;
}

bool KeyDecoder::ContinuesTail(uint8_t c) {
    switch (tail_) {
    case TAIL_RAW:
        // An X10 report's bytes are any but ESC.
        if (c == ESC) {
            break;
        }
        if (--tail_raw_left_ == 0) {
            tail_ = TAIL_NONE;
        }
        return true;
    case TAIL_PARAMETERS:
        if (c >= 0x30 && c <= 0x3F) {
            return true;
        }
        [[fallthrough]];
    case TAIL_INTERMEDIATES:
        if (c >= 0x20 && c <= 0x2F) {
            tail_ = TAIL_INTERMEDIATES;
            return true;
        }
        if (c >= 0x40 && c <= 0x7E) {
            tail_ = TAIL_NONE; // the final byte ends it
            return true;
        }
        break;
    case TAIL_NONE:
        break;
    }
    tail_ = TAIL_NONE; // no tail holds c: it decodes as it stands
    return false;
}

size_t KeyDecoder::SkipString(const uint8_t *bytes, size_t count) {
    for (size_t i = 0; i < count;) {
        const uint8_t c = bytes[i];
        if (c == ESC) {
            if (i + 1 == count) {
                return i; // ST may be cut between its two bytes
            }
            in_string_ = false;
            // ESC \ is ST. An ESC before anything else ends the string as
            // well and starts what it introduces, so a key pressed into a
            // string that lost its end is not lost with it.
            return bytes[i + 1] == '\\' ? i + 2 : i;
        }
        // CAN and SUB cancel a string, as on a VT terminal.
        if ((c == BEL && string_ends_at_bel_) || c == CAN || c == SUB) {
            in_string_ = false;
            return i + 1;
        }
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The 8-bit ST ends the string, and an 8-bit opener ends it as an
        // ESC does. Only where a character starts: text in UTF-8 holds the
        // bytes 0x80-0x9F inside its characters, so those are skipped whole.
        uint8_t seven;
        const int c1 = C1Control(bytes + i, count - i, &seven);
        if (c1 < 0) {
            return i;
        }
        if (c1 > 0 && (seven == C1_ST || OpensSomething(seven))) {
            in_string_ = false;
            return seven == C1_ST ? i + static_cast<size_t>(c1) : i;
        }
        uint32_t code_point;
        const int used = DecodeUtf8(bytes + i, count - i, &code_point);
        if (used == 0) {
            return i;
        }
        i += static_cast<size_t>(used < 0 ? -used : used);
    }
    return count;
}

size_t KeyDecoder::DecodePaste(const uint8_t *bytes, size_t count,
                               std::vector<InputEvent> &out) {
    const size_t first_event = out.size();
    size_t used = 1;
    const uint8_t c = bytes[0];
    // ESC, or an 8-bit control, and the byte of its 7-bit form.
    size_t opener = 0;
    uint8_t seven = 0;
    if (c == ESC) {
        if (count < 2) {
            return 0;
        }
        opener = 2;
        seven = bytes[1];
    } else if (c >= C1_FIRST) {
        const int c1 = C1Control(bytes, count, &seven);
        if (c1 < 0) {
            return 0;
        }
        opener = static_cast<size_t>(c1);
    }
    if (opener > 0) {
        // A string in the middle of a paste (a late reply) is dropped as
        // anywhere else. Otherwise the end marker, or a control in the
        // text, which is dropped: a paste is text, never keys that act.
        if (OpenString(seven)) {
            return opener;
        }
        static constexpr char END[] = "201~"; // after CSI
        const size_t length = sizeof END - 1;
        const size_t have = std::min(count - opener, length);
        if (seven == '[' &&
            std::equal(bytes + opener, bytes + opener + have, END)) {
            if (have < length) {
                return 0;
            }
            pasting_ = false;
            return opener + length;
        }
        // After a 7-bit ESC only the ESC goes: what follows is text.
        return c == ESC ? 1 : opener;
    }
    if (c >= 0x80) {
        uint32_t code_point;
        const int length = DecodeUtf8(bytes, count, &code_point);
        if (length == 0) {
            return 0;
        }
        if (length > 0) {
            EmitText(code_point, 0, out);
            used = static_cast<size_t>(length);
        } else {
            used = static_cast<size_t>(-length);
        }
    } else if (c >= 0x20 && c < 0x7F) {
        ComposeCharacter(c, 0, out);
    }
    // Line ends, tabs and the other control bytes of the text are dropped
    // too: a field holds one line, and Enter or Tab would leave it with the
    // rest of the paste still to come.
    for (size_t i = first_event; i < out.size(); ++i) {
        out[i].pasted = true;
    }
    return used;
}

void KeyDecoder::Tick(int64_t now_ms, std::vector<InputEvent> &out) {
    if (!Open() || Elapsed(now_ms, pending_since_ms_) < WaitMs()) {
        return;
    }
    if (tail_ != TAIL_NONE) {
        tail_ = TAIL_NONE; // the late tail never came
        return;
    }
    // A lone ESC is the Esc key, inside a string as well (one whose end was
    // lost): an ESC that begins ST has its backslash right behind it.
    // Anything longer is a sequence that never finished, and none of it is
    // typed text; a CSI or SS3 leaves a late tail to drop. A paste or a
    // string whose end never came ends here, so that typing is never taken
    // for either.
    if (!pasting_ && pending_ == "\x1b") {
        EmitKey(out, ESC_WORD, 0);
    } else if (!pasting_ && !in_string_) {
        AwaitTail();
    }
    pending_.clear();
    skipping_ = false;
    pasting_ = false;
    in_string_ = false;
    if (tail_ != TAIL_NONE) {
        pending_since_ms_ = now_ms;
    }
}

void KeyDecoder::AwaitTail() {
    const size_t size = pending_.size();
    if (skipping_) {
        tail_ = TAIL_PARAMETERS;
    } else if (size < 2 || pending_[0] != ESC ||
               (pending_[1] != '[' && pending_[1] != 'O')) {
        return; // not a CSI or SS3 (a character cut short)
    } else if (pending_[1] == '[' && size >= 3 && pending_[2] == 'M') {
        // An X10 report has three bytes after CSI M, and the decoder waits
        // for all three: fewer came.
        tail_ = TAIL_RAW;
        tail_raw_left_ = static_cast<uint8_t>(6 - std::min<size_t>(size, 5));
    } else {
        const bool intermediate =
            std::any_of(pending_.begin() + 2, pending_.end(),
                        [](char c) { return c >= 0x20 && c <= 0x2F; });
        tail_ = intermediate ? TAIL_INTERMEDIATES : TAIL_PARAMETERS;
    }
}

int64_t KeyDecoder::MsUntilDeadline(int64_t now_ms) const {
    if (!Open()) {
        return -1;
    }
    const int64_t wait = WaitMs();
    const int64_t elapsed = Elapsed(now_ms, pending_since_ms_);
    // A clock that went backwards never makes the wait longer than its delay.
    return std::clamp<int64_t>(wait - std::max<int64_t>(elapsed, 0), 0, wait);
}

int KeyDecoder::WaitMs() const {
    if (pasting_) {
        return PASTE_SILENCE_MS;
    }
    if (in_string_) {
        // An ESC last may be the Esc key, pressed into a string that lost
        // its end.
        return pending_ == "\x1b" ? sequence_timeout_ms_ : STRING_SILENCE_MS;
    }
    if (tail_ != TAIL_NONE) {
        return LATE_TAIL_SILENCE_MS;
    }
    // Only ESC alone can still turn out to be the Esc key.
    const bool escape_only = !skipping_ && pending_ == "\x1b";
    return escape_only ? esc_delay_ms_ : sequence_timeout_ms_;
}

size_t KeyDecoder::DecodeOne(const uint8_t *bytes, size_t count,
                             std::vector<InputEvent> &out) {
    const uint8_t c = bytes[0];
    if (c == ESC) {
        return DecodeEscape(bytes, count, out);
    }
    if (c >= 0x80) {
        uint32_t code_point;
        const int used = DecodeUtf8(bytes, count, &code_point);
        if (used <= 0) {
            return static_cast<size_t>(-used);
        }
        EmitText(code_point, 0, out);
        return static_cast<size_t>(used);
    }
    if (c < 0x20 || c == 0x7F) {
        DecodeControl(c, out);
    } else {
        ComposeCharacter(c, 0, out);
    }
    return 1;
}

size_t KeyDecoder::DecodeEscape(const uint8_t *bytes, size_t count,
                                std::vector<InputEvent> &out) {
    if (count < 2) {
        return 0;
    }
    const uint8_t c = bytes[1];
    if (c == '[' || c == 'O') {
        return DecodeSequence(bytes, count, out);
    }
    // OSC, DCS, SOS, APC or PM. ESC ] is no key (Alt+] gives no word);
    // ESC P, ESC X, ESC _ and ESC ^ are Alt+Shift with P, X, _ and ^ as
    // well, which no screen acts on, and are always taken for a string, so
    // that a reply held up just after its opening gives nothing. The price:
    // such an Alt key swallows what is typed after it, until a second of
    // silence or a key that sends a sequence.
    if (OpenString(c)) {
        return 2;
    }
    if (c == ESC) {
        // Esc, and decoding starts again at the second ESC. An Esc followed
        // at once by a sequence (a mouse report under any-motion tracking)
        // is the Esc key and then that sequence, never Alt with it: rxvt's
        // way of sending Alt with an F-key or an arrow is given up so that
        // no Esc is ever lost.
        EmitKey(out, ESC_WORD, 0);
        return 1;
    }
    if (c >= 0x80) {
        // Before an 8-bit opener: Esc, then the sequence, as before ESC.
        uint8_t seven;
        const int c1 = C1Control(bytes + 1, count - 1, &seven);
        if (c1 < 0) {
            return 0;
        }
        if (c1 > 0 && OpensSomething(seven)) {
            EmitKey(out, ESC_WORD, 0);
            return 1;
        }
        // Alt with a character outside ASCII has no BIOS word: drop both.
        uint32_t code_point;
        const int used = DecodeUtf8(bytes + 1, count - 1, &code_point);
        if (used == 0) {
            return 0;
        }
        return 1 + static_cast<size_t>(used < 0 ? -used : used);
    }
    if (c >= 0x20 && c < 0x7F) {
        ComposeCharacter(c, MOD_ALT, out);
    } else if (c == '\t') {
        // The Linux console's keymap sends ESC Tab for Shift+Tab; Alt+Tab
        // would be dropped anyway.
        EmitKey(out, 0x0F00, SHIFT_LEFT);
    } else if (c >= 0x01 && c <= 0x1A && c != '\b' && c != '\n' && c != '\r') {
        // Ctrl+Alt+letter: the BIOS looks at Alt first.
        ComposeCharacter(static_cast<uint8_t>('a' + c - 1), MOD_ALT | MOD_CTRL,
                         out);
    }
    // Alt with Backspace, Enter and the other control bytes is enhanced-only.
    return 2;
}

size_t KeyDecoder::DecodeSequence(const uint8_t *bytes, size_t count,
                                  std::vector<InputEvent> &out) {
    if (count < 3) {
        return 0;
    }
    const bool csi = bytes[1] == '[';
    if (csi && bytes[2] == '[') {
        // Linux console F1-F5 (CSI [A to [E) and keypad 5 (CSI [G): one more
        // byte, whatever it is, so that CSI [ is not taken for a broken CSI.
        if (count < 4) {
            return 0;
        }
        const uint8_t c = bytes[3];
        if (c < 0x20 || c > 0x7E) {
            return 3;
        }
        if (c >= 'A' && c <= 'E') {
            EmitNamedKey(SEQ_F1 + (c - 'A'), 0, out);
        } else if (c == 'G') {
            EmitNamedKey(SEQ_KP_5, 0, out);
        }
        return 4;
    }
    if (csi && bytes[2] == 'M') {
        // X10 mouse: three raw bytes, each offset by 32, which may be above
        // 0x7F. Only an ESC among them says the report was cut off.
        for (size_t i = 3; i < 6; ++i) {
            if (i >= count) {
                return 0;
            }
            if (bytes[i] == ESC) {
                return i;
            }
        }
        MouseReport(bytes[3] - X10_OFFSET, bytes[4] - X10_OFFSET,
                    bytes[5] - X10_OFFSET, false, false, out);
        return 6;
    }

    Sequence sequence{};
    sequence.csi = csi;
    int colons = 0;    // ':' seen in the current parameter
    bool plain = true; // only digits so far
    for (size_t i = 2;; ++i) {
        if (i >= count) {
            return 0;
        }
        if (i >= MAX_SEQUENCE) {
            skipping_ = true;
            return i;
        }
        const uint8_t c = bytes[i];
        if (c >= '0' && c <= '9') {
            sequence.count = std::max(sequence.count, 1);
            const int index = sequence.count - 1;
            if (index < MAX_PARAMETERS && colons < 2) {
                int &slot =
                    colons == 0 ? sequence.value[index] : sequence.sub[index];
                slot = std::min(slot * 10 + (c - '0'), PARAMETER_LIMIT);
            }
        } else if (c == ';') {
            sequence.count =
                std::min(std::max(sequence.count, 1) + 1, MAX_PARAMETERS + 1);
            colons = 0;
            plain = false;
        } else if (c == ':') {
            sequence.count = std::max(sequence.count, 1);
            colons = std::min(colons + 1, 2);
            plain = false;
        } else if (c >= 0x3C && c <= 0x3F) {
            if (i == 2) {
                sequence.marker = c;
            } else {
                sequence.irregular = true;
            }
            plain = false;
        } else if (c == '$' && csi && plain && sequence.count > 0) {
            // rxvt ends Shift+editing keys with $ where xterm has ~.
            sequence.final = c;
            InterpretSequence(sequence, out);
            return i + 1;
        } else if (c >= 0x20 && c <= 0x2F) {
            sequence.irregular = true;
            plain = false;
        } else if (c >= 0x40 && c <= 0x7E) {
            sequence.final = c;
            InterpretSequence(sequence, out);
            return i + 1;
        } else {
            // No sequence holds this byte: drop what came before it, and
            // decode the byte afresh.
            return i;
        }
    }
}

void KeyDecoder::InterpretSequence(const Sequence &sequence,
                                   std::vector<InputEvent> &out) {
    const uint8_t final = sequence.final;
    if (sequence.csi && sequence.marker == '<') {
        if ((final == 'M' || final == 'm') && sequence.count >= 3 &&
            !sequence.irregular) {
            MouseReport(sequence.value[0], sequence.value[1], sequence.value[2],
                        true, final == 'm', out);
        }
        return;
    }
    if (sequence.marker != 0 || sequence.irregular) {
        return; // replies and keys of protocols we never ask for
    }
    const int first = sequence.count > 0 ? sequence.value[0] : 0;

    if (!sequence.csi) {
        // SS3 carries its modifier alone (SS3 2P) or after a 1 (SS3 1;2P).
        const int parameter = sequence.count >= 2   ? sequence.value[1]
                              : sequence.count == 1 ? first
                                                    : 1;
        const unsigned modifiers = ModifierBits(parameter);
        if (final >= 'p' && final <= 'y') {
            EmitNamedKey(SEQ_KP_0 + (final - 'p'), modifiers, out);
            return;
        }
        const FinalKey *entry =
            linux_console_ ? FindFinal(LINUX_SS3_FINAL_KEYS, final) : nullptr;
        if (entry == nullptr) {
            entry = FindFinal(SS3_FINAL_KEYS, final);
        }
        if (entry != nullptr) {
            EmitNamedKey(entry->key, modifiers | entry->modifiers, out);
        }
        return;
    }

    const int parameter = sequence.count >= 2 ? sequence.value[1] : 1;
    if (sequence.count >= 2 && sequence.sub[1] == 3) {
        return; // kitty's key release event
    }
    const unsigned modifiers = ModifierBits(parameter);
    if (final == '~' && sequence.count == 1 && first == PASTE_START) {
        // Bracketed paste: what follows up to the end marker is text.
        pasting_ = true;
        return;
    }
    switch (final) {
    case '~':
        InterpretTilde(sequence, modifiers, false, out);
        return;
    // rxvt's suffixes: $ Shift, ^ Ctrl, @ Ctrl+Shift.
    case '$':
        InterpretTilde(sequence, modifiers | MOD_SHIFT, true, out);
        return;
    case '^':
        InterpretTilde(sequence, modifiers | MOD_CTRL, true, out);
        return;
    case '@':
        InterpretTilde(sequence, modifiers | MOD_CTRL | MOD_SHIFT, true, out);
        return;
    case 'u':
        if (first > 0) {
            ComposeCodePoint(first, modifiers, out);
        }
        return;
    default:
        break;
    }
    // Letter keys carry nothing or a 1 before the modifier.
    if (first > 1) {
        return;
    }
    // CSI 1 ; m R is also the cursor-position report for row 1, column m.
    // Only Shift, Alt and Ctrl (m of 2 to 8) make it F3: m of 1 names no
    // modifier, and Meta and the bits above it, which the PC lacks, are
    // dropped here rather than ignored as with the other keys.
    if (final == 'R' && sequence.count >= 2 &&
        (parameter < 2 || parameter > 8)) {
        return;
    }
    if (const FinalKey *entry = FindFinal(CSI_FINAL_KEYS, final)) {
        EmitNamedKey(entry->key, modifiers | entry->modifiers, out);
    }
}

void KeyDecoder::InterpretTilde(const Sequence &sequence, unsigned modifiers,
                                bool rxvt, std::vector<InputEvent> &out) {
    const int number = sequence.count > 0 ? sequence.value[0] : 0;
    if (number == 27 && !rxvt) {
        // xterm's modifyOtherKeys: CSI 27 ; modifier ; code point ~.
        if (sequence.count == 3) {
            ComposeCodePoint(sequence.value[2], modifiers, out);
        }
        return;
    }
    for (const TildeKey &entry : TILDE_KEYS) {
        if (entry.number != number) {
            continue;
        }
        int key = entry.key;
        unsigned extra = entry.modifiers;
        if ((key == SEQ_F11 || key == SEQ_F12) && (linux_console_ || rxvt)) {
            key = SEQ_F1 + (key - SEQ_F11);
            extra = MOD_SHIFT;
        }
        EmitNamedKey(key, modifiers | extra, out);
        return;
    }
}

void KeyDecoder::EmitNamedKey(int key, unsigned modifiers,
                              std::vector<InputEvent> &out) const {
    const bool alt = modifiers & MOD_ALT;
    const bool ctrl = modifiers & MOD_CTRL;
    const bool shift = modifiers & MOD_SHIFT;
    uint8_t flags = ShiftFlags(modifiers);
    uint16_t word = 0;
    if (key >= SEQ_UP && key <= SEQ_DELETE) {
        const GreyKey &grey = GREY_KEYS[key - SEQ_UP];
        word = alt ? 0 : ctrl ? grey.ctrl : grey.plain;
    } else if (key >= SEQ_F1 && key <= SEQ_F10) {
        const int base = alt ? 0x68 : ctrl ? 0x5E : shift ? 0x54 : 0x3B;
        word = static_cast<uint16_t>((base + key - SEQ_F1) << 8);
    } else if (key >= SEQ_KP_0 && key <= SEQ_KP_DOT) {
        // On the keypad Shift inverts NumLock, as on the PC. Alt with the
        // keypad digits composes a character on release, which a terminal
        // cannot report.
        const KeypadDigit &pad = KEYPAD_DIGITS[key - SEQ_KP_0];
        word = alt                 ? 0
               : ctrl              ? pad.ctrl
               : numlock_ != shift ? pad.digit
                                   : pad.cursor;
    } else if (key >= SEQ_KP_PLUS && key <= SEQ_KP_ENTER) {
        const KeypadOperator &pad = KEYPAD_OPERATORS[key - SEQ_KP_PLUS];
        word = alt ? 0 : ctrl ? pad.ctrl : pad.plain;
    } else if (key == SEQ_BACK_TAB) {
        word = (alt || ctrl) ? 0 : 0x0F00;
        flags |= SHIFT_LEFT;
    }
    // F11 and F12 have only enhanced words: nothing.
    if (word != 0) {
        EmitKey(out, word, flags);
    }
}

void KeyDecoder::MouseReport(int button_field, int column, int row, bool sgr,
                             bool release, std::vector<InputEvent> &out) {
    if (button_field < 0 || (button_field & MOUSE_WHEEL_OR_EXTRA) != 0 ||
        column < 1 || row < 1) {
        return; // the wheel is ignored; a position below 1 is garbage
    }
    // The terminal numbers left, middle, right; the driver's bits are left,
    // right, middle. Code 3 names no button.
    static constexpr uint8_t DRIVER_BUTTON[4] = {0x01, 0x04, 0x02, 0x00};
    const uint8_t button = DRIVER_BUTTON[button_field & 3];
    const bool motion = (button_field & MOUSE_MOTION) != 0;
    bool change = true;
    if (sgr ? release : (button == 0 && !motion)) {
        // SGR names the button released; X10 says only that all are up.
        mouse_buttons_ = (sgr && button != 0)
                             ? static_cast<uint8_t>(mouse_buttons_ & ~button)
                             : 0;
    } else if (motion || button == 0) {
        change = false;
    } else {
        mouse_buttons_ |= button;
    }
    out.push_back(InputEvent{InputEvent::MOUSE, 0, 0,
                             static_cast<int16_t>(std::min(column, INT16_MAX)),
                             static_cast<int16_t>(std::min(row, INT16_MAX)),
                             mouse_buttons_, change});
}
