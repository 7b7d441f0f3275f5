// The item editor on the scripted front end: the form, the line editor's
// keys and typing limits, over-long texts from the data file, the field
// ring, F2 and Esc, help, and insert mode lasting for the run.
#include <gtest/gtest.h>

#include "tests/scenario/core_drive.h"
#include "tests/scenario/setup_fixture.h"

namespace {

using namespace setup_test;

// Items are numbered through all the groups, ten to a group: B is group 1, so its item 3 is 1 * 10
// + 3.
constexpr int B3 = 13;          // the item every case edits
constexpr uint8_t LABEL = 0x3F; // white on cyan
constexpr uint8_t FIELD = 0x30; // black on cyan
// Where char is signed this value is negative, so a comparison with r.Char needs the cast to
// uint8_t. Strings taken with Text hold char and compare directly.
constexpr char SHADE = char(0xB1);

// In the order of the form, from top to bottom; To relies on it when it counts Enter keys.
enum Field { NAME, ALIAS, COMMAND };

// The database of every case: group B's name and item B3, the current group
// A, and insert mode as given.
struct Texts {
    // StartUp leaves every item empty, so the cases need texts of their own. A test overrides the
    // field it is about and can expect the other two unchanged.
    std::string name = "Menu B";
    std::string alias = "Alias";
    std::string command = "cmd";
};

// The closure copies texts, because it runs later, in the child's start-up. strcpy checks no
// length, so each text must fit its slot with the final zero; the longest used here are 40
// characters for the alias and 80 for the command.
std::function<void()> Prepare(Texts texts, int16_t insert = 1) {
    return [=] {
        strcpy(menu_names[1], texts.name.c_str());
        strcpy(command_aliases[B3], texts.alias.c_str());
        strcpy(command_strings[B3], texts.command.c_str());
        insert_mode = insert;
    };
}

// Opens the editor on B3, runs keys in the form, ends the form with finish
// and leaves the setup menu.
Outcome Edit(const Texts &texts, Script keys, ScriptStep finish = F2,
             int16_t insert = 1, ScenarioOptions options = {}) {
    // i opens the item editor and b3 picks the item. finish must be a key that closes the form, F2
    // or Esc; any other would leave the last q as text in a field, and the snapshot would never be
    // taken.
    return RunSetup(Prepare(texts, insert),
                    Steps({Type("ib3"), keys, {finish}, Type("q")}), options);
}

// Opens the editor on B3 and runs keys; the script ends inside the form.
Outcome Show(const Texts &texts, Script keys, ScenarioOptions options = {}) {
    // No key closes the form, so the run ends exhausted with the form still on the screen. Tests
    // look at run only, since state.taken stays 0.
    return RunSetup(Prepare(texts), Steps({Type("ib3"), keys}), options);
}

// Keys that move from Menu Name to a field.
Script To(Field field) {
    // Enter moves one field down and puts the cursor on its first character. It does not end the
    // form, so two of them reach Command String.
    if (field == ALIAS) return {ENTER};
    if (field == COMMAND) return {ENTER, ENTER};
    return {};
}

// The name is read from group 1, the group of B3, not from the current group A.
std::string Stored(const Snapshot &s, Field field) {
    if (field == NAME) return s.menu_names[1];
    if (field == ALIAS) return s.aliases[B3];
    return s.commands[B3];
}

std::string Repeat(char c, int n) {
    return std::string(size_t(n), c);
}

TEST(ItemEditor, LineEditorKeysAndTypingLimits) {
    const std::string a38 = Repeat('a', 38), a39 = Repeat('a', 39);
    const struct Case {
        const char *name;
        Field field;
        std::string before;
        int16_t insert;
        Script keys;
        std::string after;
    } cases[] = {
        {"Menu Name takes 16", NAME, "", 1, Type(Repeat('n', 20)),
         Repeat('n', 16)},
        {"Command Alias takes 39", ALIAS, "", 1, Type(Repeat('l', 45)),
         Repeat('l', 39)},
        {"Command String takes 79", COMMAND, "", 1, Type(Repeat('c', 85)),
         Repeat('c', 79)},
        {"insert at 38 takes one more", ALIAS, a38, 1, Type("XY"), "X" + a38},
        {"overwrite at 39 takes nothing", ALIAS, a39, 0, Type("Z"), a39},
        {"overwrite replaces, then appends", ALIAS, "abc", 0,
         Steps({Type("XY"), {END}, Type("d")}), "XYcd"},
        {"Ins toggles to overwrite", ALIAS, "abc", 1,
         Steps({{INS}, Type("XY")}), "XYc"},
        {"Ins twice is insert again", ALIAS, "abc", 1,
         Steps({{INS, INS}, Type("XY")}), "XYabc"},
        {"Ins from overwrite is insert", ALIAS, "abc", 0,
         Steps({{INS}, Type("XY")}), "XYabc"},
        {"Home and End", ALIAS, "abc", 1,
         Steps({{END}, Type("d"), {HOME}, Type("0")}), "0abcd"},
        {"Left and Right", ALIAS, "abc", 1,
         Steps({{RIGHT, RIGHT, LEFT}, Type("X")}), "aXbc"},
        {"Left at the start does nothing", ALIAS, "abc", 1,
         Steps({{LEFT}, Type("X")}), "Xabc"},
        {"Right at the end does nothing", ALIAS, "abc", 1,
         Steps({{END, RIGHT}, Type("d")}), "abcd"},
        {"Del deletes under the cursor", ALIAS, "abc", 1, {RIGHT, DEL}, "ac"},
        {"Del at the end does nothing", ALIAS, "abc", 1, {END, DEL}, "abc"},
        {"Backspace deletes to the left",
         ALIAS,
         "abc",
         1,
         {END, BACKSPACE, LEFT, BACKSPACE},
         "b"},
        {"Backspace on the first character deletes it", ALIAS, "abc", 1,
         Steps({{BACKSPACE}, Type("X")}), "Xbc"},
        {"Ctrl-D on the fifth of nine",
         NAME,
         "123456789",
         1,
         {RIGHT, RIGHT, RIGHT, RIGHT, CTRL_D},
         "1234"},
        {"Ctrl-D, then typing goes on at the cursor", COMMAND, "abcdef", 1,
         Steps({{RIGHT, RIGHT, CTRL_D}, Type("X")}), "abX"},
        {"the whole printable range, '~' and ' ' at its ends", COMMAND, "", 1,
         Type("vim ~/todo.txt {a,b} |&"), "vim ~/todo.txt {a,b} |&"},
        {"keys that are not handled",
         ALIAS,
         "abc",
         1,
         {PGUP, PGDN, F5, Bytes("\x1b[1;2C"), Bytes("\x1b[1;5D"), Bytes("\x01"),
          Key(0x0E7F)},
         "abc"},
        // Characters the PC lacks type nothing; the PC's glyphs for control
        // codes (U+2190 for Esc, U+2666 for Ctrl-D) are no keys that act.
        {"characters the PC lacks",
         ALIAS,
         "abc",
         1,
         {Bytes("\xe2\x82\xac\xe2\x86\x90\xe2\x99\xa6\xf0\x9f\x98\x80")},
         "abc"},
    };
    for (const Case &c : cases) {
        Texts texts;
        if (c.field == NAME) texts.name = c.before;
        if (c.field == ALIAS) texts.alias = c.before;
        if (c.field == COMMAND) texts.command = c.before;
        Outcome o = Edit(texts, Steps({To(c.field), c.keys}), F2, c.insert);
        ASSERT_TRUE(o.state.taken) << c.name << "\n" << o.run.Screen();
        EXPECT_EQ(Stored(o.state, c.field), c.after) << c.name;
        EXPECT_EQ(o.state.data_dirty, 1) << c.name;
    }
}

// Text that arrives at once, pasted or typed in one burst, goes into the
// field whole, up to the field's typing limit.
TEST(ItemEditor, APasteGoesInWholeUpToTheFieldsLimit) {
    // 55 characters, well within the limit of 79, with the spaces, $, | and > of a real shell
    // command.
    const std::string command =
        "grep -rn TODO $HOME/proj | sort | head -n 40 > todo.txt";
    std::string long_text;
    // A running alphabet rather than one repeated letter, so that a lost, doubled or misplaced
    // character shows in the result.
    for (int i = 0; long_text.size() < 200; i++)
        long_text += char('a' + i % 26);
    // Terminals put these two sequences around pasted text in bracketed paste mode. The whole
    // paste is one script step, so it arrives in one piece, and none of the markers may end up in
    // the field.
    auto paste = [](const std::string &text) {
        return Bytes("\x1b[200~" + text + "\x1b[201~");
    };
    const struct Case {
        const char *name;
        Field field;
        Script keys;
        std::string after;
    } cases[] = {
        {"a pasted command", COMMAND, {paste(command)}, command},
        {"the same typed in one burst", COMMAND, {Bytes(command)}, command},
        {"200 pasted characters keep the first 79",
         COMMAND,
         {paste(long_text)},
         long_text.substr(0, 79)},
        {"Menu Name keeps 16",
         NAME,
         {paste(long_text)},
         long_text.substr(0, 16)},
        // The line end of a copied line does not end the field, and the
        // pasted text goes in at the cursor.
        {"a line end in the paste stays in the field", ALIAS,
         Steps({{HOME, paste("ab\r\n")}, Type("c")}), "abcAlias"},
    };
    for (const Case &c : cases) {
        // Name and command start empty, so those cases get exactly the kept part of the text. The
        // alias keeps its default for the line end case: "ab" goes in before "Alias", the line end
        // is dropped, and c follows at the cursor, giving "abcAlias".
        Outcome o = Edit(Texts{"", "Alias", ""}, Steps({To(c.field), c.keys}));
        ASSERT_TRUE(o.state.taken) << c.name << "\n" << o.run.Screen();
        EXPECT_EQ(Stored(o.state, c.field), c.after) << c.name;
    }
}

// The PC's accented letters, symbols and line drawing, typed in UTF-8, go
// in as their code page 437 bytes and show as the PC shows them.
TEST(ItemEditor, TakesThePcsLettersTypedInUtf8) {
    const struct Case {
        const char *name;
        Field field;
        Script keys;
        std::string after;
    } cases[] = {
        {"an alias", ALIAS, {HOME, Bytes("Caf\xc3\xa9 ")}, "Caf\x82 Alias"},
        {"a command",
         COMMAND,
         {Bytes("echo Gr\xc3\xbc\xc3\x9f"
                "e \xc2\xa3\xc2\xbd ")},
         "echo Gr\x81\xe1"
         "e \x9c\xab cmd"},
        {"pasted into a name",
         NAME,
         {Bytes("\x1b[200~\xc3\x91u\xc3\xb1o \xe2\x95\x94\x1b[201~")},
         "\xa5u\xa4o \xc9Menu B"},
        {"overwriting", ALIAS, {INS, Bytes("\xc3\x84")}, "\x8elias"},
    };
    for (const Case &c : cases) {
        Outcome o = Edit(Texts{}, Steps({To(c.field), c.keys}));
        ASSERT_TRUE(o.state.taken) << c.name << "\n" << o.run.Screen();
        EXPECT_EQ(Stored(o.state, c.field), c.after) << c.name;
    }
    Outcome shown = Show(Texts{}, {ENTER, HOME, Bytes("Caf\xc3\xa9")});
    ASSERT_TRUE(shown.run.exhausted);
    EXPECT_EQ(Text(shown.run, 4, 1, 9), "Caf\x82"
                                        "Alias");
    EXPECT_EQ(shown.run.Attr(4, 4), FIELD);
}

// The key help box's last line, where a key that typed nothing says why.
constexpr int NOTICE_ROW = 16;
constexpr uint8_t NOTICE = 0x74; // a message's red on light grey

// The words on the notice line, or "" when it is blank (it is then as the
// box drew it: AFullFieldSaysSo compares every cell).
std::string Notice(const ScenarioResult &r) {
    std::string text = Text(r, NOTICE_ROW, 16, 50);
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    for (int column = 16; column <= 65; column++)
        if (r.Attr(NOTICE_ROW, column) != NOTICE)
            return "wrong colour at column " + std::to_string(column);
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A character the PC lacks types nothing, and is named on the notice line
// until the field is left, however many keys follow it (a paste, fast
// typing); the latest one is the one named.
TEST(ItemEditor, ACharacterThePcLacksIsNamedUntilTheFieldIsLeft) {
    const std::string euro = "\xe2\x82\xac", face = "\xf0\x9f\x98\x80";
    const std::string said = "Not typed: the PC has no character U+20AC.";
    const struct Case {
        const char *name;
        Script keys;
        std::string notice;
    } cases[] = {
        {"the first one", {Bytes("a" + euro)}, said},
        {"a code point past U+FFFF",
         {Bytes(face)},
         "Not typed: the PC has no character U+1F600."},
        {"a paste goes on past it",
         {Bytes("\x1b[200~Prix 5" + euro + " net\x1b[201~")},
         said},
        {"keys typed after it", {Bytes("a" + euro + "bc"), LEFT, DEL}, said},
        {"a second one is named in its place",
         {Bytes(euro + "x" + face)},
         "Not typed: the PC has no character U+1F600."},
        {"gone when the field is left", {Bytes(euro + "x"), ENTER}, ""},
        {"said again in the next field",
         {Bytes(euro + "x"), ENTER, Bytes(euro)},
         said},
    };
    for (const Case &c : cases) {
        Outcome o = Show(Texts{}, c.keys);
        ASSERT_TRUE(o.run.exhausted) << c.name;
        EXPECT_EQ(Notice(o.run), c.notice) << c.name << "\n" << o.run.Screen();
    }
    Outcome stored = Edit(Texts{}, {Bytes("a" + euro + "b")});
    ASSERT_TRUE(stored.state.taken);
    EXPECT_EQ(Stored(stored.state, NAME), "abMenu B");
    Outcome pasted =
        Edit(Texts{}, {Bytes("\x1b[200~Prix 5" + euro + " net\x1b[201~")});
    ASSERT_TRUE(pasted.state.taken);
    EXPECT_EQ(Stored(pasted.state, NAME), "Prix 5 netMenu B");
}

// A key that would add a character to a full field says so on the notice
// line, in place of the PC's beep, until the next key.
TEST(ItemEditor, AFullFieldSaysSo) {
    Texts full;
    full.name = Repeat('n', 16);
    full.command = Repeat('c', 79);
    const struct Case {
        const char *name;
        Script keys;
        std::string notice;
    } cases[] = {
        {"a full Menu Name", Type("x"),
         "This field is full: it takes 16 characters."},
        {"a full Command String", Steps({To(COMMAND), Type("x")}),
         "This field is full: it takes 79 characters."},
        {"overwriting a full field", Steps({{INS}, Type("x")}),
         "This field is full: it takes 16 characters."},
        {"a key that adds nothing", {RIGHT}, ""},
        {"gone with the next key", Steps({Type("x"), {LEFT}}), ""},
        {"a paste past the end",
         {Bytes("\x1b[200~xyz\x1b[201~")},
         "This field is full: it takes 16 characters."},
        {"room again after a delete", Steps({Type("x"), {DEL}, Type("y")}), ""},
        {"a field with room", Steps({To(ALIAS), Type("x")}), ""},
    };
    for (const Case &c : cases) {
        Outcome o = Show(full, c.keys);
        ASSERT_TRUE(o.run.exhausted) << c.name;
        EXPECT_EQ(Notice(o.run), c.notice) << c.name << "\n" << o.run.Screen();
    }
    // Gone, the box is as it was drawn, and the text as it was.
    Outcome before = Show(full, {});
    Outcome after = Show(full, Steps({Type("x"), {HOME}}));
    ASSERT_TRUE(after.run.exhausted);
    EXPECT_EQ(Page0(after.run), Page0(before.run)) << after.run.Screen();
}

// The data file can hold one character more than may be typed. Such a text survives F2 uncut, and
// typing works again only below the limit: one Del takes the alias from 40 to 39, still full, so x
// is refused; a second takes it to 38 and x fits.
TEST(ItemEditor, OverLongTextsAreKeptUntilShortened) {
    Texts texts;
    texts.alias = Repeat('a', 39) + "Z";   // 40: one over the typing limit
    texts.command = Repeat('c', 79) + "Z"; // 80
    const struct Case {
        const char *name;
        Script keys;
        int16_t insert;
        std::string alias, command;
    } cases[] = {
        {"untouched", {}, 1, texts.alias, texts.command},
        {"typing adds nothing",
         Steps({{ENTER}, Type("x"), {ENTER, END}, Type("y")}), 1, texts.alias,
         texts.command},
        {"overwriting changes nothing", Steps({To(ALIAS), Type("x")}), 0,
         texts.alias, texts.command},
        {"shortened, still no room", Steps({To(ALIAS), {DEL}, Type("x")}), 1,
         Repeat('a', 38) + "Z", texts.command},
        {"two shorter, one more", Steps({To(ALIAS), {DEL, DEL}, Type("x")}), 1,
         "x" + Repeat('a', 37) + "Z", texts.command},
    };
    // Both texts are compared in every case, so a text that is cut merely because the cursor
    // passed through its field is noticed.
    for (const Case &c : cases) {
        Outcome o = Edit(texts, c.keys, F2, c.insert);
        ASSERT_TRUE(o.state.taken) << c.name;
        EXPECT_EQ(std::string(o.state.aliases[B3]), c.alias) << c.name;
        EXPECT_EQ(std::string(o.state.commands[B3]), c.command) << c.name;
    }

    // 79 of the command string's 80 characters show; once the alias is
    // shortened its 40th column shows the shade again, not a stale letter.
    Outcome shown = Show(texts, {});
    // The untouched form shows the whole alias, its Z in column 40, but the command's last
    // character stays hidden and column 80 of its row is blank.
    ASSERT_TRUE(shown.run.exhausted);
    EXPECT_EQ(Text(shown.run, 6, 1, 79), Repeat('c', 79));
    EXPECT_EQ(shown.run.Char(6, 80), ' ');
    EXPECT_EQ(shown.run.Char(4, 40), 'Z');
    // Enter moves to the alias and Del shortens it to 39, which pulls the Z into column 39.
    Outcome shortened = Show(texts, {ENTER, DEL});
    ASSERT_TRUE(shortened.run.exhausted);
    EXPECT_EQ(Text(shortened.run, 4, 1, 39), Repeat('a', 38) + "Z");
    EXPECT_EQ(shortened.run.Char(4, 40), uint8_t(SHADE))
        << shortened.run.Screen();
}

TEST(ItemEditor, TheFormShowsTheItemInShadedFields) {
    Outcome o = Show(Texts{}, {});
    ASSERT_TRUE(o.run.exhausted);
    const ScenarioResult &r = o.run;
    EXPECT_EQ(Text(r, 1, 1, 17), "Menu Name:      " + std::string(" "));
    EXPECT_EQ(Text(r, 3, 1, 14), "Command Alias:");
    EXPECT_EQ(Text(r, 5, 1, 15), "Command String:");
    for (int row : {1, 3, 5})
        EXPECT_EQ(r.Attr(row, 1), LABEL) << row;
    // The label colour runs on past the words as far as the field below it is wide: column 40 for
    // the alias, 79 for the command.
    EXPECT_EQ(r.Attr(3, 40), LABEL);
    EXPECT_EQ(r.Attr(5, 79), LABEL);

    // The alias field is drawn one column wider than its typing limit of 39; the other two end
    // exactly at theirs.
    const struct {
        int row;
        std::string text;
        int shade_end; // last shaded column
    } fields[] = {{2, "Menu B", 16}, {4, "Alias", 40}, {6, "cmd", 79}};
    for (const auto &f : fields) {
        int length = int(f.text.size());
        EXPECT_EQ(Text(r, f.row, 1, length), f.text) << f.row;
        // Shade fills the rest of the field: "Alias" takes columns 1 to 5, so columns 6 to 40 are
        // 35 shaded cells.
        EXPECT_EQ(Text(r, f.row, length + 1, f.shade_end - length),
                  Repeat(SHADE, f.shade_end - length))
            << f.row;
        // The cell after the field must not be shaded, which pins its right end. For the command
        // that is column 80, still on the screen.
        EXPECT_NE(r.Char(f.row, f.shade_end + 1), uint8_t(SHADE)) << f.row;
        EXPECT_EQ(r.Attr(f.row, 1), FIELD) << f.row;
        EXPECT_EQ(r.Attr(f.row, f.shade_end), FIELD) << f.row;
    }
    EXPECT_EQ(Text(r, 10, 16, 27), "                  F1 = Help");
    EXPECT_EQ(Text(r, 15, 16, 39), "         CTRL-D = Erase to End-of-Line.");
    EXPECT_EQ(r.cursor_shape, 0x0607);
    EXPECT_EQ(r.cursor_row, 1);    // row 2, 0-based
    EXPECT_EQ(r.cursor_column, 0); // column 1
}

// Four Rights put the cursor on column 5, so Ctrl-D leaves "1234" and shades columns 5 to 16,
// twelve cells, not just the five that held text.
TEST(ItemEditor, CtrlDShadesFromTheCursorToTheFieldsEnd) {
    Texts texts;
    texts.name = "123456789";
    Outcome o = Show(texts, {RIGHT, RIGHT, RIGHT, RIGHT, CTRL_D});
    ASSERT_TRUE(o.run.exhausted);
    EXPECT_EQ(Text(o.run, 2, 1, 4), "1234");
    EXPECT_EQ(Text(o.run, 2, 5, 12), Repeat(SHADE, 12)) << o.run.Screen();
    EXPECT_EQ(o.run.cursor_column, 4); // still on column 5

    // Backspace on the first character keeps the cursor there.
    Outcome first = Show(texts, {BACKSPACE});
    // Eight characters are left and the freed ninth column turns to shade.
    ASSERT_TRUE(first.run.exhausted);
    EXPECT_EQ(Text(first.run, 2, 1, 9), "23456789" + std::string(1, SHADE));
    EXPECT_EQ(first.run.cursor_column, 0);
}

// Each case moves and then types X, which shows where the cursor landed. Up from Menu Name reaches
// Command String directly, so {UP, TAB} goes round the end of the ring and back to Menu Name.
TEST(ItemEditor, TheFieldsFormARing) {
    const struct Case {
        const char *name;
        Script moves;
        Field lands;
    } cases[] = {
        {"Up on Menu Name", {UP}, COMMAND},
        {"Down on Menu Name", {DOWN}, ALIAS},
        {"Tab on Menu Name", {TAB}, ALIAS},
        {"Up on Command Alias", {DOWN, UP}, NAME},
        {"Enter on Command String", {ENTER, ENTER, ENTER}, NAME},
        {"Tab on Command String", {UP, TAB}, NAME},
        {"Down on Command String", {UP, DOWN}, NAME},
    };
    for (const Case &c : cases) {
        Outcome o = Edit(Texts{}, Steps({c.moves, Type("X")}));
        ASSERT_TRUE(o.state.taken) << c.name;
        // Starts from the default texts and puts X in front of the expected field only. All three
        // are compared, so an X in the wrong field fails twice.
        Texts want;
        std::string *field = c.lands == NAME    ? &want.name
                             : c.lands == ALIAS ? &want.alias
                                                : &want.command;
        *field = "X" + *field;
        EXPECT_EQ(Stored(o.state, NAME), want.name) << c.name;
        EXPECT_EQ(Stored(o.state, ALIAS), want.alias) << c.name;
        EXPECT_EQ(Stored(o.state, COMMAND), want.command) << c.name;
    }
}

// The form works on copies until F2. With F2 these keys would have stored "NMenu B" and an empty
// command; Esc drops them.
TEST(ItemEditor, EscStoresNothingAndLeavesDataDirtyAlone) {
    Outcome o =
        Edit(Texts{},
             Steps({Type("N"), {ENTER, DEL}, Type("A"), {ENTER, CTRL_D}}), ESC);
    ASSERT_TRUE(o.state.taken);
    EXPECT_EQ(Stored(o.state, NAME), "Menu B");
    EXPECT_EQ(Stored(o.state, ALIAS), "Alias");
    EXPECT_EQ(Stored(o.state, COMMAND), "cmd");
    EXPECT_EQ(o.state.data_dirty, 0);
    // The main screen is back, the cursor hidden, shadows on.
    EXPECT_EQ(o.run.cursor_shape, 0x2000);
    EXPECT_EQ(o.state.shadow_on, 1);
    EXPECT_EQ(Text(o.run, 14, 8, 9), "B  Menu B") << o.run.Screen();
}

// The name belongs to the group of the edited item, 13 / 10 = 1, so menu_names[0] must stay "Menu
// A" although A is the current group.
TEST(ItemEditor, F2StoresTheMenuNameIntoThePickedItemsGroup) {
    // The main menu stands on group A; the picker goes to B3.
    Outcome o = Edit(Texts{}, Steps({Type("N"), {ENTER}, Type("x")}));
    ASSERT_TRUE(o.state.taken);
    EXPECT_EQ(std::string(o.state.menu_names[1]), "NMenu B");
    EXPECT_EQ(std::string(o.state.menu_names[0]), "Menu A");
    EXPECT_EQ(std::string(o.state.aliases[B3]), "xAlias");
    EXPECT_EQ(o.state.data_dirty, 1);
    // The main screen shows the stored texts.
    EXPECT_EQ(o.run.cursor_shape, 0x2000);
    EXPECT_EQ(Text(o.run, 14, 8, 10), "B  NMenu B") << o.run.Screen();
    EXPECT_EQ(Text(o.run, 16, 31, 10), "3  xAlias ");
}

TEST(ItemEditor, InsertModeHoldsForTheRun) {
    // Down and Ins switch to overwriting in the first form, and Esc drops its texts but not the
    // mode. In the second form X therefore replaces the A, giving "Xlias"; a mode reset on opening
    // would have given "XAlias".
    Outcome o = RunSetup(Prepare(Texts{}), Steps({Type("ib3"),
                                                  {DOWN, INS, ESC},
                                                  Type("ib3"),
                                                  {DOWN},
                                                  Type("X"),
                                                  {F2},
                                                  Type("q")}));
    ASSERT_TRUE(o.state.taken);
    EXPECT_EQ(std::string(o.state.aliases[B3]), "Xlias");
    EXPECT_EQ(o.state.insert_mode, 0);
}

TEST(ItemEditor, F1ShowsTheEditingHelpAndEditingGoesOn) {
    core_test::TempDrive drive;
    drive.Put("tvhelp.hlp", HelpFileBytes());
    // Down and Right first put the cursor on the second character of the alias, a place that can
    // be recognised after the help.
    Outcome help = Show(Texts{}, {DOWN, RIGHT, F1}, drive.Options());
    ASSERT_TRUE(help.run.exhausted);
    EXPECT_NE(help.run.Screen().find("Help page 6"), std::string::npos)
        << help.run.Screen();

    // Esc closes only the help. X then goes in at the remembered cursor, between A and l; had Esc
    // ended the form too, the alias would have stayed "Alias".
    Outcome edited = Edit(Texts{}, Steps({{DOWN, RIGHT, F1, ESC}, Type("X")}),
                          F2, 1, drive.Options());
    ASSERT_TRUE(edited.state.taken);
    EXPECT_EQ(std::string(edited.state.aliases[B3]), "AXlias");
}

// Help opened from the form hides the editing cursor, so the terminal's
// cursor stands on help's button; once help closes, the form's own cursor
// is back where typing goes.
TEST(ItemEditor, HelpFromTheFormHidesTheCursorOnItsButton) {
    core_test::TempDrive drive;
    drive.Put("tvhelp.hlp", HelpFileBytes());
    Outcome plain = Show(Texts{}, {DOWN, RIGHT}, drive.Options());
    ASSERT_TRUE(plain.run.exhausted);
    ASSERT_EQ(plain.run.cursor_shape & 0x2000, 0) << "the form shows it";

    Outcome help = Show(Texts{}, {DOWN, RIGHT, F1}, drive.Options());
    ASSERT_TRUE(help.run.exhausted);
    ASSERT_NE(help.run.Screen().find("<PGDN>"), std::string::npos)
        << help.run.Screen();
    EXPECT_NE(help.run.cursor_shape & 0x2000, 0) << help.run.Screen();
    EXPECT_EQ(help.run.highlight_row, 22);
    EXPECT_EQ(help.run.highlight_column, 57); // on <PGDN>

    Outcome back = Show(Texts{}, {DOWN, RIGHT, F1, ESC}, drive.Options());
    ASSERT_TRUE(back.run.exhausted);
    EXPECT_EQ(back.run.cursor_shape, plain.run.cursor_shape);
    EXPECT_EQ(back.run.cursor_row, plain.run.cursor_row);
    EXPECT_EQ(back.run.cursor_column, plain.run.cursor_column);
    EXPECT_EQ(back.run.highlight_row, plain.run.highlight_row);
    EXPECT_EQ(back.run.highlight_column, plain.run.highlight_column);
}

// After help, or after the message that there is none, the form is back as
// it was, every cell of all 80 columns. The message clears the whole screen,
// the help window only its middle.
TEST(ItemEditor, TheFormComesBackWholeAfterF1) {
    // One drive holds the help file and the other does not, so F1 takes both of its paths. The
    // cases below refer to these objects and do not copy them.
    core_test::TempDrive with_help, without_help;
    with_help.Put("tvhelp.hlp", HelpFileBytes());

    Outcome missing = Show(Texts{}, {DOWN, RIGHT, F1}, without_help.Options());
    ASSERT_TRUE(missing.run.exhausted);
    EXPECT_EQ(Text(missing.run, 1, 1, 36),
              "Unable to load help file tvhelp.hlp.")
        << missing.run.Screen();

    // The reference screen: the same moves without F1, so text, colours and cursor should match
    // exactly.
    Outcome plain = Show(Texts{}, {DOWN, RIGHT});
    ASSERT_TRUE(plain.run.exhausted);
    const struct {
        const char *name;
        const core_test::TempDrive &drive;
    } cases[] = {{"help shown", with_help},
                 {"help file missing", without_help}};
    for (const auto &c : cases) {
        // Esc closes the help, or is the key that ends the message.
        Outcome back = Show(Texts{}, {DOWN, RIGHT, F1, ESC}, c.drive.Options());
        ASSERT_TRUE(back.run.exhausted) << c.name;
        // Attribute and character are joined into one number, so a single comparison covers the
        // cell. ASSERT stops at the first difference; otherwise a form that did not come back
        // could print the screen up to 2000 times.
        for (int row = 1; row <= 25; row++)
            for (int column = 1; column <= 80; column++)
                ASSERT_EQ(back.run.Attr(row, column) << 8 |
                              back.run.Char(row, column),
                          plain.run.Attr(row, column) << 8 |
                              plain.run.Char(row, column))
                    << c.name << ": row " << row << ", column " << column
                    << "\n"
                    << back.run.Screen();
        // The cursor is not part of the cells, so its place needs its own check.
        EXPECT_EQ(back.run.cursor_row, plain.run.cursor_row) << c.name;
        EXPECT_EQ(back.run.cursor_column, plain.run.cursor_column) << c.name;
    }
}

} // namespace
