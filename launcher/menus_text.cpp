// Menus as text: the 340 fields of a data file written one entry a line, in
// the form of data/default_menus.txt, and read back. Export and import use
// it, and so do the built-in menus and the system menus file.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/menu_database.h"
#include "launcher/launcher.h"
#include "platform/cell_mapper.h"

namespace {

// data/default_menus.txt, embedded when the launcher is built.
const char DEFAULT_MENUS[] =
#include "default_menus.inc"
    ;

// The colour settings by their labels in the colour editor, slots 111-123.
const char *const COLOUR_LABELS[COLOUR_COUNT] = {
    "General Background",
    "Title",
    "Date",
    "Calendar Background",
    "Calendar Foreground",
    "Hotkey",
    "Menu Background",
    "Menu Foreground",
    "Menu Bar Background",
    "Menu Bar Foreground",
    "Menu Border",
    "Status Line Background",
    "Status Line Foreground",
};

// A bad file gets at most this many messages, so that a file that is not
// menus at all does not flood the terminal.
constexpr int MESSAGE_LIMIT = 20;

const char ENTRIES[] =
    "group, item, alias, command, password, speed, colour and option";

std::string ItemCode(int item) {
    return {char('A' + item / 10), char('0' + item % 10)};
}

bool IsPasswordSlot(int slot) {
    return slot < ITEM_COUNT || slot == SLOT_EDIT_PASSWORD;
}

bool IsColourSlot(int slot) {
    return slot >= SLOT_FIRST_COLOUR && slot < SLOT_FIRST_COLOUR + COLOUR_COUNT;
}

// What a field is, for messages.
std::string FieldName(int field) {
    if (field < FIRST_ALIAS_FIELD)
        return "the Menu Name of menu " + std::string(1, char('A' + field));
    if (field < FIRST_COMMAND_FIELD)
        return "the Command Alias of " + ItemCode(field - FIRST_ALIAS_FIELD);
    if (field < FIRST_OPTION_FIELD)
        return "the Command String of " + ItemCode(field - FIRST_COMMAND_FIELD);
    int slot = field - FIRST_OPTION_FIELD;
    if (slot < ITEM_COUNT) return "the password of " + ItemCode(slot);
    if (slot == SLOT_EDIT_PASSWORD) return "the edit password";
    if (slot == SLOT_SCREEN_SPEED) return "the screen speed";
    if (IsColourSlot(slot))
        return std::string("the colour ") +
               COLOUR_LABELS[slot - SLOT_FIRST_COLOUR];
    return "option slot " + std::to_string(slot);
}

// A colour as the colour editor writes it: a number 0-15.
bool IsColourValue(const std::string &value) {
    if (value.empty() || value.size() > 2 ||
        value.find_first_not_of("0123456789") != std::string::npos)
        return false;
    return std::stoi(value) <= 15;
}

bool IsSpeedValue(const std::string &value) {
    return value == "f" || value == "n";
}

// An item code A0-J9 as its index, or -1.
int ItemIndex(const std::string &code) {
    if (code.size() != 2 || code[0] < 'A' || code[0] > 'J' || code[1] < '0' ||
        code[1] > '9')
        return -1;
    return (code[0] - 'A') * 10 + (code[1] - '0');
}

// Whether a field holds text of the menu's screens (a name, an alias, a
// command), which goes out as UTF-8; option slots go as they stand.
bool IsText(int field) {
    return field < FIRST_OPTION_FIELD;
}

// Splits "<first> <rest>" at the first blank; rest is "" without one.
void Split(const std::string &text, std::string *first, std::string *rest) {
    size_t blank = text.find(' ');
    *first = text.substr(0, blank);
    *rest = blank == std::string::npos ? "" : text.substr(blank + 1);
}

// The state of one reading: the fields so far, the line that gave each, and
// the messages.
class Reader {
  public:
    explicit Reader(const std::string &name)
        : name_(name), fields_(DATA_FIELD_COUNT),
          given_on_(DATA_FIELD_COUNT, 0) {}

    void Line(int number, const std::string &line);

    bool Failed() const { return !messages_.empty(); }
    bool Given(int field) const { return given_on_[size_t(field)] != 0; }
    const MenuFields &Fields() const { return fields_; }
    std::string Messages() const {
        std::string text;
        int shown = 0;
        for (const std::string &message : messages_) {
            if (shown++ == MESSAGE_LIMIT) {
                text += "... and " +
                        std::to_string(messages_.size() - MESSAGE_LIMIT) +
                        " more bad lines\n";
                break;
            }
            text += message + "\n";
        }
        return text;
    }

  private:
    // The message quotes bytes of the file: shown escaped, they cannot
    // drive the terminal that shows it.
    void Bad(const std::string &what) {
        messages_.push_back(
            Printable(name_ + ", line " + std::to_string(line_) + ": " + what));
    }
    // Stores value in field; false after a message when it does not fit or
    // the field was given before, or when a password slot is given anything
    // but a stored hash unless the value is to stand as it is.
    bool Set(int field, const std::string &value, bool as_it_stands = false);
    // Whether value may stand in the screen speed or colour slot, after a
    // message when not; any value passes for the other slots. Empty passes:
    // a data file may hold an empty slot, and an export writes it so.
    bool CheckSetting(int slot, const std::string &value);
    void Group(const std::string &rest);
    void Item(const std::string &word, const std::string &rest);
    void Password(const std::string &rest);
    void Colour(const std::string &rest);
    void Option(const std::string &rest);

    std::string name_;
    MenuFields fields_;
    std::vector<int> given_on_; // line that set each field, 0: none
    std::vector<std::string> messages_;
    int line_ = 0;
};

bool Reader::CheckSetting(int slot, const std::string &value) {
    if (value.empty()) return true;
    if (slot == SLOT_SCREEN_SPEED && !IsSpeedValue(value)) {
        Bad("the screen speed is \"" + value +
            "\"; write f (fast) or n (snow-free)");
        return false;
    }
    if (IsColourSlot(slot) && !IsColourValue(value)) {
        Bad(FieldName(FIRST_OPTION_FIELD + slot) + " is \"" + value +
            "\"; a colour is a number from 0 to 15");
        return false;
    }
    return true;
}

bool Reader::Set(int field, const std::string &text, bool as_it_stands) {
    if (given_on_[size_t(field)] != 0) {
        Bad(FieldName(field) + " was already given on line " +
            std::to_string(given_on_[size_t(field)]));
        return false;
    }
    std::string value = text, problem;
    if (IsText(field) && !Cp437FromUtf8(text, &value, &problem)) {
        Bad(FieldName(field) + " holds " + problem);
        return false;
    }
    if (value.find('\0') != std::string::npos) {
        Bad(FieldName(field) + " holds a NUL byte");
        return false;
    }
    if (value.size() > size_t(DataFieldChars(field))) {
        Bad(FieldName(field) + " is " + std::to_string(value.size()) +
            " characters long; at most " +
            std::to_string(DataFieldChars(field)) + " fit");
        return false;
    }
    if (!as_it_stands && field >= FIRST_OPTION_FIELD &&
        IsPasswordSlot(field - FIRST_OPTION_FIELD) && !value.empty() &&
        !IsStoredPassword(value.c_str())) {
        // A password written here in plain words would lock the item for
        // good, and leave the password readable in every user's data file.
        Bad(FieldName(field) +
            " is not a stored password hash; set passwords in the menu's "
            "setup (F2) and copy them from tvinstall --export");
        return false;
    }
    fields_[size_t(field)] = value;
    given_on_[size_t(field)] = line_;
    return true;
}

void Reader::Group(const std::string &rest) {
    std::string letter, name;
    Split(rest, &letter, &name);
    if (letter.size() != 1 || letter[0] < 'A' || letter[0] > 'J') {
        Bad("no menu \"" + letter + "\": the menus are A to J");
        return;
    }
    Set((letter[0] - 'A'), name);
}

// item A0 <alias> | <command>, alias A0 <alias>, command A0 <command>.
// An item line splits at the first " | ", so the pipes of a command stay in
// the command.
void Reader::Item(const std::string &word, const std::string &rest) {
    std::string code, value;
    Split(rest, &code, &value);
    int item = ItemIndex(code);
    if (item < 0) {
        Bad("no item \"" + code + "\": the items are A0 to J9");
        return;
    }
    if (word == "alias") {
        Set(FIRST_ALIAS_FIELD + item, value);
    } else if (word == "command") {
        Set(FIRST_COMMAND_FIELD + item, value);
    } else {
        size_t bar = value.compare(0, 2, "| ") == 0 ? 0 : value.find(" | ");
        std::string alias = value.substr(0, bar);
        // The alias is left out, or is blanks alone: an item without one
        // is an empty item, and its command would never be offered; one of
        // blanks would be offered on a row that shows nothing.
        if (alias.find_first_not_of(' ') == std::string::npos) {
            Bad("item " + code +
                (bar == std::string::npos ? " has no Command Alias"
                                          : " has a command but no Command "
                                            "Alias") +
                "; write item " + code + " <alias> | <command>, or alias " +
                code + " <alias> and command " + code +
                " <command> on lines of their own");
            return;
        }
        if (Set(FIRST_ALIAS_FIELD + item, alias) && bar != std::string::npos)
            Set(FIRST_COMMAND_FIELD + item, value.substr(bar + 3));
    }
}

void Reader::Password(const std::string &rest) {
    std::string target, value;
    Split(rest, &target, &value);
    if (target == "edit") {
        Set(FIRST_OPTION_FIELD + SLOT_EDIT_PASSWORD, value);
        return;
    }
    int item = ItemIndex(target);
    if (item < 0) {
        Bad("no item \"" + target +
            "\": a password is for an item A0 to J9, or edit");
        return;
    }
    Set(FIRST_OPTION_FIELD + item, value);
}

void Reader::Colour(const std::string &rest) {
    for (int k = 0; k < COLOUR_COUNT; k++) {
        size_t length = strlen(COLOUR_LABELS[k]);
        if (rest.compare(0, length, COLOUR_LABELS[k]) != 0 ||
            (rest.size() > length && rest[length] != ' '))
            continue;
        std::string value = rest.size() > length ? rest.substr(length + 1) : "";
        if (CheckSetting(SLOT_FIRST_COLOUR + k, value))
            Set(FIRST_OPTION_FIELD + SLOT_FIRST_COLOUR + k, value);
        return;
    }
    std::string labels;
    for (int k = 0; k < COLOUR_COUNT; k++)
        labels += std::string(k ? ", " : "") + COLOUR_LABELS[k];
    Bad("no colour \"" + rest + "\": the colours are " + labels);
}

void Reader::Option(const std::string &rest) {
    std::string number, value;
    Split(rest, &number, &value);
    if (number.empty() || number.size() > 3 ||
        number.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(number) >= OPTION_COUNT) {
        Bad("no option slot \"" + number + "\": the slots are 0 to " +
            std::to_string(OPTION_COUNT - 1));
        return;
    }
    // The slot as it stands, whatever the named entries would take: an
    // export writes here what they cannot carry (a colour above 15, a
    // password of an older program), and an import must give it back.
    Set(FIRST_OPTION_FIELD + std::stoi(number), value, true);
}

void Reader::Line(int number, const std::string &line) {
    line_ = number;
    if (line.find_first_not_of(' ') == std::string::npos || line[0] == '#')
        return;
    std::string word, rest;
    Split(line, &word, &rest);
    if (word == "group") {
        Group(rest);
    } else if (word == "item" || word == "alias" || word == "command") {
        Item(word, rest);
    } else if (word == "password") {
        Password(rest);
    } else if (word == "speed") {
        if (CheckSetting(SLOT_SCREEN_SPEED, rest))
            Set(FIRST_OPTION_FIELD + SLOT_SCREEN_SPEED, rest);
    } else if (word == "colour") {
        Colour(rest);
    } else if (word == "option") {
        Option(rest);
    } else {
        Bad("unknown entry \"" + word + "\"; the entries are " + ENTRIES);
    }
}

// Appends "<entry> <value>", without the blank when the value is empty.
void Entry(std::string *text, const std::string &entry,
           const std::string &value) {
    *text += entry + (value.empty() ? "" : " " + value) + "\n";
}

// The UTF-8 sequence of a code point below U+10000.
void AppendUtf8(uint32_t code, std::string *out) {
    if (code < 0x80) {
        *out += char(code);
    } else if (code < 0x800) {
        *out += char(0xC0 | code >> 6);
        *out += char(0x80 | (code & 0x3F));
    } else {
        *out += char(0xE0 | code >> 12);
        *out += char(0x80 | (code >> 6 & 0x3F));
        *out += char(0x80 | (code & 0x3F));
    }
}

// Whether an item line gives this alias back: it is split at the first
// " | ", so the alias may hold none, nor end with " |"; a value that begins
// with "| " is refused as a command without an alias, so the alias may not
// begin so, nor be "|" followed by a command; and an alias of blanks alone
// is refused as no alias, as is one that holds nothing else but carriage
// returns, which the end of a line loses.
bool FitsItemLine(const std::string &alias) {
    return alias.find_first_not_of(" \r") != std::string::npos &&
           alias.find(" | ") == std::string::npos &&
           (alias.size() < 2 ||
            alias.compare(alias.size() - 2, 2, " |") != 0) &&
           alias[0] != '|';
}

// Feeds the lines of text to reader.
void ReadLines(const std::string &text, Reader *reader) {
    // A byte-order mark, as some editors write one, is not part of line 1.
    size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    int number = 0;
    for (std::string line : SplitLines(text.substr(at))) {
        // CR LF ends a line too. A value cannot end in CR: an export could
        // not write it so that it reads back.
        while (!line.empty() && line.back() == '\r')
            line.pop_back();
        reader->Line(++number, line);
    }
}

} // namespace

std::vector<std::string> SplitLines(const std::string &text) {
    std::vector<std::string> lines;
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
    }
    return lines;
}

const char *DefaultMenusText() {
    return DEFAULT_MENUS;
}

bool MenusFromText(const std::string &text, const std::string &name,
                   MenuFields *fields, std::string *why) {
    Reader reader(name);
    ReadLines(text, &reader);
    if (reader.Failed()) {
        *why = reader.Messages();
        return false;
    }
    *fields = reader.Fields();
    // The screen speed and the colours that the text leaves out are the
    // built-in ones: empty, every colour would be black on black.
    Reader defaults("default menus");
    ReadLines(DEFAULT_MENUS, &defaults);
    for (int slot = 0; slot < OPTION_COUNT; slot++)
        if ((slot == SLOT_SCREEN_SPEED || IsColourSlot(slot)) &&
            !reader.Given(FIRST_OPTION_FIELD + slot))
            (*fields)[size_t(FIRST_OPTION_FIELD + slot)] =
                defaults.Fields()[size_t(FIRST_OPTION_FIELD + slot)];
    return true;
}

std::string Utf8FromCp437(const std::string &bytes) {
    std::string text;
    for (char c : bytes) {
        uint8_t byte = uint8_t(c);
        // ASCII and the control bytes stand for themselves: a tab in a
        // command is a tab, not the PC's glyph for byte 9.
        AppendUtf8(byte < 0x80 ? byte : CP437_TO_UNICODE[byte], &text);
    }
    return text;
}

long NextUtf8(const std::string &text, size_t *at) {
    uint8_t lead = uint8_t(text[*at]);
    int extra = lead < 0x80             ? 0
                : (lead & 0xE0) == 0xC0 ? 1
                : (lead & 0xF0) == 0xE0 ? 2
                : (lead & 0xF8) == 0xF0 ? 3
                                        : -1;
    if (extra < 0 || *at + size_t(extra) >= text.size()) return -1;
    long code = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra; k++) {
        uint8_t next = uint8_t(text[*at + size_t(k)]);
        if ((next & 0xC0) != 0x80) return -1;
        code = code << 6 | (next & 0x3F);
    }
    static const long SMALLEST[] = {0, 0x80, 0x800, 0x10000};
    if (code < SMALLEST[extra] || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF))
        return -1;
    *at += size_t(extra) + 1;
    return code;
}

bool Cp437FromUtf8(const std::string &text, std::string *bytes,
                   std::string *problem) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        uint8_t lead = uint8_t(text[at]);
        if (lead < 0x80) {
            out += char(lead);
            at++;
            continue;
        }
        size_t start = at;
        long code = NextUtf8(text, &at);
        char words[160];
        if (code < 0) {
            snprintf(words, sizeof words,
                     "the byte \\x%02x, which is not UTF-8; menus text is "
                     "read as UTF-8",
                     unsigned(lead));
            *problem = words;
            return false;
        }
        int byte = UnicodeToCp437(uint32_t(code));
        if (byte < 0x80) {
            // Not in code page 437, or one of its glyphs for a control
            // code (U+263A is byte 1), which a field cannot keep as text.
            snprintf(words, sizeof words,
                     " (U+%04lX), a character that the menu's character set, "
                     "code page 437, %s",
                     code, byte < 0 ? "lacks" : "has only as a control code");
            *problem = "\"" + text.substr(start, at - start) + "\"" + words;
            return false;
        }
        out += char(byte);
    }
    *bytes = out;
    return true;
}

std::string Printable(const std::string &text) {
    std::string shown;
    static const char HEX[] = "0123456789abcdef";
    auto escape = [&](unsigned char c) {
        shown += "\\x";
        shown += HEX[c >> 4];
        shown += HEX[c & 15];
    };
    const unsigned char *p = (const unsigned char *)text.data();
    size_t size = text.size();
    for (size_t at = 0; at < size;) {
        unsigned char c = p[at];
        if (c < 0x20 || c == 0x7F) {
            escape(c);
            at++;
            continue;
        }
        if (c < 0x80) {
            shown += char(c);
            at++;
            continue;
        }
        // A UTF-8 sequence passes whole when it is well formed: the right
        // number of continuation bytes, no overlong form, no surrogate, at
        // most U+10FFFF. C1 controls (U+0080-U+009F) are escaped as well,
        // since some terminals act on them.
        size_t length = c >= 0xC2 && c <= 0xDF   ? 2
                        : c >= 0xE0 && c <= 0xEF ? 3
                        : c >= 0xF0 && c <= 0xF4 ? 4
                                                 : 0;
        bool good = length != 0 && at + length <= size;
        for (size_t k = 1; good && k < length; k++)
            good = (p[at + k] & 0xC0) == 0x80;
        if (good && length == 3)
            good = !(c == 0xE0 && p[at + 1] < 0xA0) &&
                   !(c == 0xED && p[at + 1] >= 0xA0);
        if (good && length == 4)
            good = !(c == 0xF0 && p[at + 1] < 0x90) &&
                   !(c == 0xF4 && p[at + 1] >= 0x90);
        if (good && c == 0xC2 && p[at + 1] < 0xA0) good = false;
        if (!good) {
            escape(c);
            at++;
            continue;
        }
        shown.append(text, at, length);
        at += length;
    }
    return shown;
}

std::string MenusToText(const MenuFields &fields, std::string *warnings) {
    auto option = [&](int slot) -> const std::string & {
        return fields[size_t(FIRST_OPTION_FIELD + slot)];
    };
    std::string text =
        "# Tarvik's menus, one entry a line; tvinstall --import reads them "
        "back.\n"
        "# A field that no line names is empty. tvinstall(1) lists the "
        "entries.\n";
    std::vector<bool> written(OPTION_COUNT, false);
    bool apart = true; // a blank line before the next group
    for (int group = 0; group < GROUP_COUNT; group++) {
        std::string letter(1, char('A' + group));
        bool items = false;
        for (int item = group * 10; item < group * 10 + 10; item++)
            items = items ||
                    !fields[size_t(FIRST_ALIAS_FIELD + item)].empty() ||
                    !fields[size_t(FIRST_COMMAND_FIELD + item)].empty() ||
                    !option(item).empty();
        // Menus with items stand apart; empty ones stay together.
        if (apart || items) text += "\n";
        apart = items;
        Entry(&text, "group " + letter, Utf8FromCp437(fields[size_t(group)]));
        for (int digit = 0; digit < 10; digit++) {
            int item = group * 10 + digit;
            std::string code = ItemCode(item);
            const std::string alias =
                Utf8FromCp437(fields[size_t(FIRST_ALIAS_FIELD + item)]);
            const std::string command =
                Utf8FromCp437(fields[size_t(FIRST_COMMAND_FIELD + item)]);
            if (FitsItemLine(alias)) {
                Entry(&text, "item " + code,
                      alias + (command.empty() ? "" : " | " + command));
            } else {
                if (!alias.empty()) Entry(&text, "alias " + code, alias);
                if (!command.empty()) Entry(&text, "command " + code, command);
            }
            // A password that is not a stored hash goes out as its option
            // slot, below.
            if (option(item).empty() || IsStoredPassword(option(item).c_str()))
                written[size_t(item)] = true;
            if (!option(item).empty() && written[size_t(item)])
                Entry(&text, "password " + code, option(item));
        }
    }
    text += "\n";
    const std::string &edit = option(SLOT_EDIT_PASSWORD);
    if (edit.empty() || IsStoredPassword(edit.c_str())) {
        if (!edit.empty()) Entry(&text, "password edit", edit);
        written[SLOT_EDIT_PASSWORD] = true;
    }
    // An empty speed or colour is written too: left out, an import would
    // give the built-in one instead.
    if (option(SLOT_SCREEN_SPEED).empty() ||
        IsSpeedValue(option(SLOT_SCREEN_SPEED))) {
        Entry(&text, "speed", option(SLOT_SCREEN_SPEED));
        written[SLOT_SCREEN_SPEED] = true;
    }
    for (int k = 0; k < COLOUR_COUNT; k++) {
        const std::string &value = option(SLOT_FIRST_COLOUR + k);
        if (!value.empty() && !IsColourValue(value)) continue;
        Entry(&text, std::string("colour ") + COLOUR_LABELS[k], value);
        written[size_t(SLOT_FIRST_COLOUR + k)] = true;
    }
    // Every other slot as it stands: the title date, the slots the menu does
    // not use, and settings and passwords the named entries cannot hold.
    bool first = true;
    for (int slot = 0; slot < OPTION_COUNT; slot++) {
        if (written[size_t(slot)] || option(slot).empty()) continue;
        if (first)
            text += "# Option slots as they stand; 126 and 127 are the month "
                    "and day the\n# title screen was last shown.\n";
        first = false;
        if (IsPasswordSlot(slot))
            text += "# " + FieldName(FIRST_OPTION_FIELD + slot) +
                    " is not a stored password hash: no password opens it,\n"
                    "# and tvinstall --clear-password " +
                    (slot == SLOT_EDIT_PASSWORD ? "edit" : ItemCode(slot)) +
                    " removes it.\n";
        Entry(&text, "option " + std::to_string(slot), option(slot));
    }

    // Read the text back, so that what an import would give back otherwise
    // is said now rather than found out then.
    Reader reader("");
    ReadLines(text, &reader);
    if (reader.Failed()) {
        *warnings += "an import would refuse this text:\n" + reader.Messages();
        return text;
    }
    for (int field = 0; field < DATA_FIELD_COUNT; field++) {
        const std::string &back = reader.Fields()[size_t(field)];
        if (back == fields[size_t(field)]) continue;
        *warnings += FieldName(field) +
                     " cannot be written as text as it is: an import gives "
                     "it back as \"" +
                     Printable(IsText(field) ? Utf8FromCp437(back) : back) +
                     "\"\n";
    }
    return text;
}

std::string DataFileBytes(const MenuFields &fields) {
    std::string data;
    for (const std::string &field : fields)
        data += field + "\r\n";
    data += char(DATA_END_BYTE);
    return data;
}
