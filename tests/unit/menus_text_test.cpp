// Menus as text: what each entry sets, export and import giving the same
// data file back, an import refusing a bad file whole, and the system menus
// file that a new user gets.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "core/menu_database.h"
#include "help/help.h"
#include "launcher/launcher.h"
#include "tests/test_support.h"
#include "tests/unit/default_data_file.h"

namespace fs = std::filesystem;

namespace {

constexpr int ALIAS = GROUP_COUNT;           // field of A0's alias
constexpr int COMMAND = ALIAS + ITEM_COUNT;  // field of A0's command
constexpr int OPTION = COMMAND + ITEM_COUNT; // field of option slot 0

using tarvik::test::Slurp;

void Put(const fs::path &path, const std::string &data) {
    std::ofstream(path, std::ios::binary) << data;
}

// text n times over.
std::string Times(const std::string &text, int n) {
    std::string all;
    for (int i = 0; i < n; i++)
        all += text;
    return all;
}

// A password in the stored form, made as the setup menu makes it.
std::string StoredHash(const char *password) {
    if (!option_strings[0]) AllocateDatabase();
    EXPECT_EQ(StorePassword(0, password), 0);
    std::string stored = option_strings[0];
    option_strings[0][0] = '\0';
    return stored;
}

// The data file of fields, as the menu program writes it.
std::string DataFile(const MenuFields &fields) {
    std::string data;
    for (const std::string &field : fields)
        data += field + "\r\n";
    return data + "\xff";
}

// A drive C, a system menus file path and a work folder for every test.
class MenusText : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(temp.Path().empty());
        root = temp.Path();
        folder = root / "c" / "tarvik";
        data_path = folder / "tvdata.dat";
        backup_path = folder / "tvdata.bak";
        system_path = root / "etc-menus.txt";
        setenv("TARVIK_DRIVE_C", (root / "c").c_str(), 1);
        setenv("TARVIK_SYSTEM_MENUS", system_path.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("TARVIK_DRIVE_C");
        unsetenv("TARVIK_SYSTEM_MENUS");
    }

    // What an import of text does: answers its success, with the messages.
    bool Import(const std::string &text, std::string *why) {
        Put(root / "menus.txt", text);
        std::string report, warnings;
        return ImportMenus((root / "menus.txt").string(), &report, &warnings,
                           why);
    }

    tarvik::test::TempFolder temp{"tarvik-menus-text"};
    fs::path root, folder, data_path, backup_path, system_path;
};

} // namespace

TEST_F(MenusText, EachEntrySetsItsField) {
    const std::string hash = StoredHash("pw");
    struct Case {
        const char *name;
        std::string text;
        int field;
        std::string value;
    } cases[] = {
        {"a group", "group B Tools\n", 1, "Tools"},
        {"a group without a name", "group B\n", 1, ""},
        {"blanks after the first belong to the name", "group B  Two  \n", 1,
         " Two  "},
        {"an item's alias", "item A3 List | ls -l\n", ALIAS + 3, "List"},
        {"a command keeps its own pipes", "item A3 Count | ls | wc -l\n",
         COMMAND + 3, "ls | wc -l"},
        {"an item without a command", "item J9 Alias only\n", COMMAND + 99, ""},
        {"an alias entry may hold \" | \"", "alias B2 This | that\n",
         ALIAS + 12, "This | that"},
        {"a command entry", "command B2 echo hi,pause\n", COMMAND + 12,
         "echo hi,pause"},
        {"an item password", "password C4 " + hash + "\n", OPTION + 24, hash},
        {"the edit password", "password edit " + hash + "\n",
         OPTION + SLOT_EDIT_PASSWORD, hash},
        {"the screen speed", "speed n\n", OPTION + SLOT_SCREEN_SPEED, "n"},
        {"a colour by its label", "colour Menu Bar Background 12\n",
         OPTION + SLOT_FIRST_COLOUR + 8, "12"},
        {"a colour whose label starts like another's",
         "colour Menu Background 3\n", OPTION + SLOT_FIRST_COLOUR + 6, "3"},
        {"any option slot as it stands", "option 105 anything at all \n",
         OPTION + 105, "anything at all "},
        {"the title date slot", "option 126 12\n", OPTION + SLOT_TITLE_MONTH,
         "12"},
        // An option line takes a slot as it stands, whatever the named entry
        // would take: it is how an export writes what that entry refuses.
        {"a colour above 15", "option 112 20\n", OPTION + SLOT_FIRST_COLOUR + 1,
         "20"},
        {"a colour that is no number", "option 113 zz\n",
         OPTION + SLOT_FIRST_COLOUR + 2, "zz"},
        {"a screen speed of another letter", "option 110 F\n",
         OPTION + SLOT_SCREEN_SPEED, "F"},
        {"a password that is no stored hash", "option 109 \xC6\xD0\xD6\n",
         OPTION + SLOT_EDIT_PASSWORD, "\xC6\xD0\xD6"},
        {"CR LF line ends", "item A0 x | y\r\ngroup B z\r\n", COMMAND, "y"},
        {"a byte-order mark before line 1", "\xEF\xBB\xBFgroup A Mark\n", 0,
         "Mark"},
        {"comments and blank lines", "# group A No\n\n   \ngroup A Yes", 0,
         "Yes"},
        // Names, aliases and commands are UTF-8, each character stored as
        // its code page 437 byte; a length counts those characters.
        {"UTF-8 as code page 437", "item A0 Caf\xC3\xA9\ttab | x\n", ALIAS,
         "Caf\x82\ttab"},
        {"a command's accented letters and line drawing",
         "command A0 echo Gr\xC3\xBC\xC3\x9F\x65 \xC2\xBD \xE2\x95\x94\n",
         COMMAND,
         "echo Gr\x81\xE1"
         "e \xAB \xC9"},
        {"sixteen accented letters fill a Menu Name",
         "group A " + Times("\xC3\xA9", 16) + "\n", 0, std::string(16, '\x82')},
        {"no-break space is the last byte",
         "group A a\xC2\xA0"
         "b\n",
         0,
         "a\xFF"
         "b"},
        {"an option slot keeps its bytes", "option 105 \xC3\xA9\x82\n",
         OPTION + 105, "\xC3\xA9\x82"},
    };
    for (const Case &c : cases) {
        MenuFields fields;
        std::string why;
        ASSERT_TRUE(MenusFromText(c.text, "test", &fields, &why))
            << c.name << ": " << why;
        ASSERT_EQ(fields.size(), size_t(DATA_FIELD_COUNT));
        EXPECT_EQ(fields[size_t(c.field)], c.value) << c.name;
    }
}

TEST_F(MenusText, ExportThenImportGivesTheSameDataFileBack) {
    // Every kind of field, at its limits and where the text form is tight.
    MenuFields fields(DATA_FIELD_COUNT);
    fields[0] = "Sixteen chars ok";
    fields[1] = " Blanks around ";
    fields[2] = "#not a comment";
    fields[ALIAS + 0] = std::string(40, 'a');
    fields[COMMAND + 0] = std::string(39, 'b') + "," + std::string(40, 'c');
    fields[ALIAS + 1] = "Pipes | in the alias";
    fields[COMMAND + 1] = "ls | wc -l";
    fields[ALIAS + 2] = "Ends with a bar |";
    fields[COMMAND + 2] = "| starts with one";
    fields[COMMAND + 3] = "a command with no alias";
    fields[ALIAS + 4] = "an alias with no command";
    fields[ALIAS + 5] = "Old bytes \x82\xB3\xDB and a\ttab";
    fields[ALIAS + 6] = "  leading and trailing  ";
    fields[COMMAND + 6] = " |  ";
    // Aliases that an item line would take for a command without one.
    fields[ALIAS + 7] = "| starts with a bar";
    fields[COMMAND + 7] = "true";
    fields[ALIAS + 8] = "|";
    fields[COMMAND + 8] = "x";
    fields[ALIAS + 9] = "| ";
    // An alias of blanks alone, which an item line would refuse.
    fields[ALIAS + 10] = "   ";
    fields[COMMAND + 10] = "echo blank";
    fields[OPTION + 0] = StoredHash("first");
    fields[OPTION + 99] = StoredHash("last"); // J9, an empty item
    fields[OPTION + SLOT_EDIT_PASSWORD] = StoredHash("edit");
    fields[OPTION + SLOT_SCREEN_SPEED] = "n";
    for (int k = 0; k < COLOUR_COUNT; k++)
        fields[size_t(OPTION + SLOT_FIRST_COLOUR + k)] = std::to_string(k);
    // An empty colour stays empty rather than becoming the built-in one.
    fields[OPTION + SLOT_FIRST_COLOUR + 12] = "";
    fields[OPTION + SLOT_TITLE_MONTH] = "12";
    fields[OPTION + SLOT_TITLE_DAY] = "21";
    // The slots the menu does not use.
    for (int slot : {100, 104, 108, 124, 125, 128})
        fields[size_t(OPTION + slot)] = "slot " + std::to_string(slot);
    fields[OPTION + 129] = std::string(40, 'z');
    const std::string original = DataFile(fields);

    fs::create_directories(folder);
    Put(data_path, original);
    std::string text, warnings, why;
    ASSERT_TRUE(ExportMenus(&text, &warnings, &why)) << why;
    EXPECT_EQ(warnings, "");
    // The code page's characters go out as UTF-8, control bytes as they are.
    EXPECT_NE(text.find("\nitem A5 Old bytes \xC3\xA9\xE2\x94\x82\xE2\x96\x88 "
                        "and a\ttab\n"),
              std::string::npos)
        << text;
    std::string report;
    Put(root / "menus.txt", text);
    ASSERT_TRUE(
        ImportMenus((root / "menus.txt").string(), &report, &warnings, &why))
        << why << "\n"
        << text;
    EXPECT_EQ(Slurp(data_path), original) << text;
    EXPECT_EQ(Slurp(backup_path), original);

    // The order is fixed: the same menus give the same text.
    std::string again;
    ASSERT_TRUE(ExportMenus(&again, &warnings, &why)) << why;
    EXPECT_EQ(again, text);
}

// Whatever a slot holds, an export writes it so that its import takes it
// back byte for byte: a colour above 15 or that is no number, a screen speed
// the setup does not write, and passwords that are not stored hashes (a
// password of an older program that scrambled it, or a damaged one) go out
// on their option lines, the passwords with a word on what they do.
TEST_F(MenusText, AnExportOfSettingsTheEntriesRefuseImportsAsItIs) {
    std::string scrambled; // "secret", as an older program stored it
    for (char c : std::string("secret"))
        scrambled += char(uint8_t(c) ^ password_scramble);
    MenuFields fields(DATA_FIELD_COUNT);
    fields[0] = "Menus";
    fields[OPTION + 3] = scrambled;                // A3
    fields[OPTION + SLOT_EDIT_PASSWORD] = "plain"; // a damaged one
    const int COLOUR = OPTION + SLOT_FIRST_COLOUR;
    fields[COLOUR + 1] = "20"; // Title
    fields[COLOUR + 4] = " 12";
    fields[COLOUR + 5] = "abc";
    fields[COLOUR + 6] = "-1";
    fields[OPTION + SLOT_SCREEN_SPEED] = "x";
    const std::string original = DataFile(fields);
    fs::create_directories(folder);
    Put(data_path, original);

    std::string text, warnings, why;
    ASSERT_TRUE(ExportMenus(&text, &warnings, &why)) << why;
    EXPECT_EQ(warnings, "");
    for (const std::string &line : std::vector<std::string>{
             "\noption 112 20\n", "\noption 115  12\n", "\noption 116 abc\n",
             "\noption 117 -1\n", "\noption 110 x\n", "\noption 109 plain\n",
             "\noption 3 " + scrambled + "\n",
             "\n# the password of A3 is not a stored password hash: no "
             "password "
             "opens it,\n# and tvinstall --clear-password A3 removes it.\n",
             "\n# the edit password is not a stored password hash: no password "
             "opens it,\n# and tvinstall --clear-password edit removes it.\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_EQ(text.find("\npassword "), std::string::npos) << text;
    EXPECT_EQ(text.find("\ncolour Title"), std::string::npos) << text;

    ASSERT_TRUE(Import(text, &why)) << why << "\n" << text;
    EXPECT_EQ(Slurp(data_path), original) << text;
}

// What no text can carry is named, with what an import gives instead.
TEST_F(MenusText, ExportNamesWhatAnImportWouldNotGiveBack) {
    MenuFields fields(DATA_FIELD_COUNT);
    fields[ALIAS + 7] = "ends in a carriage return\r";
    fs::create_directories(folder);
    Put(data_path, DataFile(fields));
    std::string text, warnings, why;
    ASSERT_TRUE(ExportMenus(&text, &warnings, &why)) << why;
    EXPECT_EQ(warnings,
              "the Command Alias of A7 cannot be written as text as it is: an "
              "import gives it back as \"ends in a carriage return\"\n");
    MenuFields imported;
    ASSERT_TRUE(MenusFromText(text, "export", &imported, &why)) << why;
    EXPECT_EQ(imported[ALIAS + 7], "ends in a carriage return");

    // A file cut short is exported as the menu reads it, and said to be
    // damaged.
    Put(data_path, "Short\r\nfile\r\n");
    warnings.clear();
    ASSERT_TRUE(ExportMenus(&text, &warnings, &why)) << why;
    EXPECT_NE(text.find("\ngroup A Short\ngroup B file\n"), std::string::npos)
        << text;
    EXPECT_NE(warnings.find("is damaged: it ends after line 2 of 340"),
              std::string::npos)
        << warnings;
}

TEST_F(MenusText, ExportWithoutMenusSaysSo) {
    std::string text, warnings, why;
    EXPECT_FALSE(ExportMenus(&text, &warnings, &why));
    EXPECT_NE(why.find("no menus to export"), std::string::npos) << why;
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(MenusText, AnImportGivesANewUserTheFolderAndTheFiles) {
    std::string why;
    ASSERT_TRUE(Import("group A Mine\nitem A0 Hi | echo hi\n", &why)) << why;
    // The fields the text gives; the built-in speed and colours.
    MenuFields defaults, fields(DATA_FIELD_COUNT);
    ASSERT_TRUE(MenusFromText(DefaultMenusText(), "default", &defaults, &why));
    for (int slot = SLOT_SCREEN_SPEED; slot < SLOT_FIRST_COLOUR + COLOUR_COUNT;
         slot++)
        fields[size_t(OPTION + slot)] = defaults[size_t(OPTION + slot)];
    fields[0] = "Mine";
    fields[ALIAS] = "Hi";
    fields[COMMAND] = "echo hi";
    EXPECT_EQ(Slurp(data_path), DataFile(fields));
    EXPECT_TRUE(fs::exists(folder / "tvhelp.hlp"));
    EXPECT_FALSE(fs::exists(backup_path));
}

// Something in the place of tvdata.bak that the old menus cannot be copied
// to (a folder, a named pipe, a read-only file) is named with what it is
// and the command that clears it, and the import, like --reset, changes
// nothing.
TEST_F(MenusText, ABackupThatCannotBeWrittenIsNamedWithItsFix) {
    std::string why;
    ASSERT_TRUE(Import("group A Old\n", &why)) << why;
    const std::string old = Slurp(data_path);
    const std::string bak = backup_path.string();
    struct Case {
        const char *what;
        void (*make)(const fs::path &);
        std::string message;
    } cases[] = {
        {"a folder", [](const fs::path &p) { fs::create_directory(p); },
         bak +
             " is not a regular file (it is a folder); move it out of the "
             "way: mv " +
             bak + " " + bak + ".old"},
        {"a named pipe", [](const fs::path &p) { mkfifo(p.c_str(), 0600); },
         bak +
             " is not a regular file (it is a named pipe); move it out of "
             "the way: mv " +
             bak + " " + bak + ".old"},
        {"a read-only file",
         [](const fs::path &p) {
             Put(p, "kept\n");
             chmod(p.c_str(), 0444);
         },
         bak + " is read-only; make it writable with: chmod u+w " + bak},
    };
    for (const Case &c : cases) {
        fs::remove_all(backup_path);
        c.make(backup_path);
        for (bool reset : {false, true}) {
            std::string report, warnings;
            why.clear();
            bool done = reset ? InstallDefaults(true, &report, &warnings, &why)
                              : Import("group A New\n", &why);
            EXPECT_FALSE(done) << c.what;
            EXPECT_NE(why.find("cannot copy " + data_path.string() + " to " +
                               bak + ": " + c.message),
                      std::string::npos)
                << c.what << ": " << why;
            EXPECT_EQ(Slurp(data_path), old) << c.what;
        }
    }
    fs::remove_all(backup_path);
}

TEST_F(MenusText, AnImportWithABadLineNamesItAndWritesNothing) {
    const std::string hash = StoredHash("pw");
    std::string damaged = hash;
    damaged[10] = '!';
    const std::string good = "group A Lab\nitem A0 Hello | echo hi\n";
    struct Case {
        std::string line; // becomes line 3
        const char *message;
    } cases[] = {
        {"grup A x", "unknown entry \"grup\""},
        {"Group A x", "unknown entry \"Group\""},
        {"group K Extra", "no menu \"K\""},
        {"group", "no menu \"\""},
        {"item A10 x | y", "no item \"A10\""},
        {"item a0 x | y", "no item \"a0\""},
        {"password K0 " + hash, "no item \"K0\""},
        {"group B " + std::string(17, 'n'),
         "the Menu Name of menu B is 17 characters long; at most 16"},
        {"item B1 " + std::string(41, 'a') + " | x",
         "the Command Alias of B1 is 41 characters long; at most 40"},
        {"command B1 " + std::string(81, 'c'),
         "the Command String of B1 is 81 characters long; at most 80"},
        {"option 100 " + std::string(41, 'o'),
         "option slot 100 is 41 characters long; at most 40"},
        {"password A0 secret", "the password of A0 is not a stored password"},
        {"password edit secret", "the edit password is not a stored"},
        {"password A1 " + damaged, "the password of A1 is not a stored"},
        {"password A1 " + hash.substr(0, 39),
         "the password of A1 is not a stored"},
        {"colour Title 16", "the colour Title is \"16\"; a colour is a number "
                            "from 0 to 15"},
        {"colour Title -1", "the colour Title is \"-1\""},
        {"colour Titel 3", "no colour \"Titel 3\""},
        {"speed fast", "the screen speed is \"fast\"; write f (fast) or n "
                       "(snow-free)"},
        {"option 130 x", "no option slot \"130\""},
        // A value that begins with "| " is a command without an alias.
        {"item A4 | onlycmd",
         "item A4 has a command but no Command Alias; write item A4 <alias> "
         "| <command>"},
        {"item A4 | ", "item A4 has a command but no Command Alias"},
        // So is one whose alias is empty or blanks alone.
        {"item A4  | onlycmd", "item A4 has a command but no Command Alias"},
        {"item A4    | onlycmd", "item A4 has a command but no Command Alias"},
        {"item A4", "item A4 has no Command Alias; write item A4 <alias>"},
        {"item A4   ", "item A4 has no Command Alias"},
        // Bytes that would drive the terminal are shown escaped.
        {"\x1b]0;PWNED\x07\x1b[2J",
         "unknown entry \"\\x1b]0;PWNED\\x07\\x1b[2J\""},
        {"colour Title \x9b\xff", "the colour Title is \"\\x9b\\xff\""},
        {"option x y", "no option slot \"x\""},
        {"group A Again",
         "the Menu Name of menu A was already given on line 1"},
        {"alias A0 Again",
         "the Command Alias of A0 was already given on line 2"},
        {std::string("item B0 nul\0byte", 16),
         "the Command Alias of B0 holds a NUL byte"},
        // Text is UTF-8, and only characters the menu can show and type.
        {"item B0 Price \xE2\x82\xAC | x",
         "the Command Alias of B0 holds \"\xE2\x82\xAC\" (U+20AC), a "
         "character that the menu's character set, code page 437, lacks"},
        {"command B1 \xE2\x98\xBA",
         "the Command String of B1 holds \"\xE2\x98\xBA\" (U+263A), a "
         "character that the menu's character set, code page 437, has only "
         "as a control code"},
        {"group B Caf\x82",
         "the Menu Name of menu B holds the byte \\x82, which is not UTF-8"},
        {"group B \xC3(",
         "the Menu Name of menu B holds the byte \\xc3, which is not UTF-8"},
        {"group B " + Times("\xC3\xA9", 17),
         "the Menu Name of menu B is 17 characters long; at most 16"},
    };
    for (const Case &c : cases) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        const std::string before = "the user's menus\r\n\xff";
        Put(data_path, before);
        std::string why;
        EXPECT_FALSE(Import(good + c.line + "\nitem J9 Last | true\n", &why))
            << c.line;
        const std::string where = "menus.txt, line 3: ";
        EXPECT_NE(why.find(where + c.message), std::string::npos)
            << c.line << "\n"
            << why;
        EXPECT_EQ(why.find("line 1:"), std::string::npos) << why;
        EXPECT_EQ(why.find("line 4:"), std::string::npos) << why;
        EXPECT_EQ(Slurp(data_path), before) << c.line;
        EXPECT_FALSE(fs::exists(backup_path)) << c.line;
        EXPECT_FALSE(fs::exists(folder / "tvhelp.hlp")) << c.line;
    }

    // Every bad line is named, in order, not only the first.
    std::string why;
    EXPECT_FALSE(Import("grup A\ngroup A ok\nitem Z9 x\n", &why));
    EXPECT_LT(why.find("line 1: unknown entry"), why.find("line 3: no item"))
        << why;
    EXPECT_EQ(why.find("line 2:"), std::string::npos) << why;
}

// A file that leaves out the screen speed or a colour gets the built-in
// one, so that menus written by hand are not black on black; a slot named
// with no value stays empty.
TEST_F(MenusText, SettingsAFileLeavesOutAreTheBuiltIns) {
    MenuFields defaults;
    std::string why;
    ASSERT_TRUE(MenusFromText(DefaultMenusText(), "default", &defaults, &why))
        << why;
    const int TITLE = OPTION + SLOT_FIRST_COLOUR + 1;
    const int SPEED = OPTION + SLOT_SCREEN_SPEED;
    ASSERT_NE(defaults[size_t(TITLE)], "");
    struct Case {
        const char *text;
        std::map<int, std::string> given; // the fields the text sets
    } cases[] = {
        {"", {}},
        {"group A Mine\nitem A0 Shell | sh\n", {}},
        {"colour Title 3\nspeed n\n", {{TITLE, "3"}, {SPEED, "n"}}},
        {"option 112 4\noption 110 f\n", {{TITLE, "4"}, {SPEED, "f"}}},
        {"colour Title\nspeed\n", {{TITLE, ""}, {SPEED, ""}}},
    };
    for (const Case &c : cases) {
        MenuFields fields;
        ASSERT_TRUE(MenusFromText(c.text, "test", &fields, &why)) << why;
        for (int slot = SLOT_SCREEN_SPEED;
             slot < SLOT_FIRST_COLOUR + COLOUR_COUNT; slot++) {
            auto given = c.given.find(OPTION + slot);
            EXPECT_EQ(fields[size_t(OPTION + slot)],
                      given != c.given.end() ? given->second
                                             : defaults[size_t(OPTION + slot)])
                << c.text << " slot " << slot;
        }
    }

    // An import of an empty file: the data file gets the colours too.
    ASSERT_TRUE(Import("", &why)) << why;
    EXPECT_NE(Slurp(data_path).find("\r\n" + defaults[size_t(TITLE)] + "\r\n"),
              std::string::npos);
    MenuFields imported(DATA_FIELD_COUNT);
    for (int slot = SLOT_SCREEN_SPEED; slot < SLOT_FIRST_COLOUR + COLOUR_COUNT;
         slot++)
        imported[size_t(OPTION + slot)] = defaults[size_t(OPTION + slot)];
    EXPECT_EQ(Slurp(data_path), DataFile(imported));
}

// Bytes that could act on a terminal are shown as \xNN; text, including
// well-formed UTF-8, is shown as it is.
TEST(Printable, EscapesControlBytesAndBrokenUtf8) {
    const struct {
        std::string text, shown;
    } cases[] = {
        {"plain text | with c:\\tarvik", "plain text | with c:\\tarvik"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"\x1b]0;PWNED\x07\x1b[2J", "\\x1b]0;PWNED\\x07\\x1b[2J"},
        {std::string("a\0b\tc\rd\x7f", 8), "a\\x00b\\x09c\\x0dd\\x7f"},
        {"\xff\xfe", "\\xff\\xfe"},
        {"cut \xC3", "cut \\xc3"},                    // a sequence cut short
        {"\xC0\x80", "\\xc0\\x80"},                   // overlong
        {"\xED\xA0\x80", "\\xed\\xa0\\x80"},          // a surrogate
        {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"}, // past U+10FFFF
        {"\xC2\x9B"
         "2J",
         "\\xc2\\x9b2J"},           // C1 control sequence introducer
        {"\x82\xB3", "\\x82\\xb3"}, // code page bytes
    };
    for (const auto &c : cases)
        EXPECT_EQ(Printable(c.text), c.shown) << c.shown;
}

TEST_F(MenusText, ANewUserGetsTheSystemMenusFileWhenThereIsOne) {
    const std::string hash = StoredHash("admin");
    Put(system_path,
        "group A Shop\nitem A0 Till | till\npassword edit " + hash + "\n");
    std::string report, warnings, why;
    ASSERT_TRUE(InstallDefaults(false, &report, &warnings, &why)) << why;
    EXPECT_EQ(warnings, "");
    EXPECT_NE(report.find("the menus of " + system_path.string()),
              std::string::npos)
        << report;
    MenuFields fields;
    ASSERT_TRUE(MenusFromText(Slurp(system_path), "x", &fields, &why));
    EXPECT_EQ(Slurp(data_path), DataFile(fields));
    EXPECT_TRUE(fs::exists(folder / "tvhelp.hlp"));

    // The user's own menus stay; --reset puts the system menus back.
    MenuFields own(DATA_FIELD_COUNT);
    own[0] = "My menus";
    const std::string mine = DataFile(own);
    Put(data_path, mine);
    ASSERT_TRUE(InstallDefaults(false, &report, &warnings, &why)) << why;
    EXPECT_EQ(Slurp(data_path), mine);
    ASSERT_TRUE(InstallDefaults(true, &report, &warnings, &why)) << why;
    EXPECT_EQ(Slurp(data_path), DataFile(fields));
    EXPECT_EQ(Slurp(backup_path), mine);
}

// The system menus file gives every new user their commands: one that
// another user could have changed is not used.
TEST_F(MenusText, ASystemMenusFileOthersMayWriteIsNotUsed) {
    std::string why;
    const std::string defaults = DefaultDataFile(&why);
    ASSERT_NE(defaults, "") << why;
    struct Case {
        const char *name;
        mode_t file_mode, folder_mode;
        const char *refused; // the path named in the advice; "" when used
    } cases[] = {
        {"a file of its own", 0644, 0755, ""},
        {"a file in a sticky shared folder", 0644, 01777, ""},
        {"a file others may write", 0666, 0755, "file"},
        {"a file its group may write", 0664, 0755, "file"},
        {"a folder others may write", 0644, 0777, "folder"},
    };
    for (const Case &c : cases) {
        fs::remove_all(folder);
        Put(system_path, "group A Planted\n");
        ASSERT_EQ(chmod(system_path.c_str(), c.file_mode), 0);
        ASSERT_EQ(chmod(root.c_str(), c.folder_mode), 0);
        std::string report, warnings;
        bool installed = InstallDefaults(false, &report, &warnings, &why);
        chmod(root.c_str(), 0700);
        ASSERT_TRUE(installed) << c.name << ": " << why;
        if (*c.refused == '\0') {
            EXPECT_NE(Slurp(data_path), defaults) << c.name;
            EXPECT_EQ(warnings, "") << c.name;
            continue;
        }
        EXPECT_EQ(Slurp(data_path), defaults) << c.name;
        std::string named = std::string(c.refused) == "file"
                                ? system_path.string()
                                : root.string();
        EXPECT_NE(warnings.find(named + " may be written by other users"),
                  std::string::npos)
            << c.name << ": " << warnings;
        EXPECT_NE(warnings.find("chmod go-w " + named), std::string::npos)
            << c.name << ": " << warnings;
    }

    // Every folder on the file's real path counts: a link to a file in a
    // shared folder, and a shared folder further up.
    for (const char *layout : {"link", "grandparent"}) {
        fs::remove_all(folder);
        fs::remove(system_path);
        fs::path shared = root / "shared";
        fs::remove_all(shared);
        fs::path file = std::string(layout) == "link"
                            ? shared / "menus.txt"
                            : shared / "inner" / "menus.txt";
        fs::create_directories(file.parent_path());
        Put(file, "group A Planted\n");
        ASSERT_EQ(chmod(file.c_str(), 0644), 0);
        ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
        fs::create_symlink(file, system_path);
        std::string report, warnings;
        ASSERT_TRUE(InstallDefaults(false, &report, &warnings, &why)) << why;
        EXPECT_EQ(Slurp(data_path), defaults) << layout;
        EXPECT_NE(warnings.find(shared.string() + " may be written by other"),
                  std::string::npos)
            << layout << ": " << warnings;
        fs::remove(system_path);
        fs::remove_all(shared);
    }

    // A file another user owns (only root can give one away to test this).
    if (geteuid() != 0) return;
    fs::remove_all(folder);
    Put(system_path, "group A Planted\n");
    ASSERT_EQ(chmod(system_path.c_str(), 0644), 0);
    ASSERT_EQ(chown(system_path.c_str(), 4242, 4242), 0);
    std::string report, warnings;
    ASSERT_TRUE(InstallDefaults(false, &report, &warnings, &why)) << why;
    EXPECT_EQ(Slurp(data_path), defaults);
    EXPECT_NE(warnings.find(system_path.string() +
                            " belongs to another user (uid 4242)"),
              std::string::npos)
        << warnings;

    // A link another user owns in a shared sticky folder, to a file that is
    // safe: she can point it elsewhere whenever she likes. The same link of
    // the user's own is followed.
    const fs::path sticky = root / "sticky", link = sticky / "menus.txt";
    const fs::path safe = root / "safe-menus.txt";
    fs::create_directory(sticky);
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    Put(safe, "group A Planted\n");
    ASSERT_EQ(chmod(safe.c_str(), 0644), 0);
    fs::create_symlink(safe, link);
    setenv("TARVIK_SYSTEM_MENUS", link.c_str(), 1);
    for (uid_t owner : {uid_t(4242), getuid()}) {
        ASSERT_EQ(lchown(link.c_str(), owner, owner), 0);
        fs::remove_all(folder);
        warnings.clear();
        ASSERT_TRUE(InstallDefaults(false, &report, &warnings, &why)) << why;
        if (owner == getuid()) {
            EXPECT_NE(Slurp(data_path), defaults) << "the user's own link";
            EXPECT_EQ(warnings, "");
            continue;
        }
        EXPECT_EQ(Slurp(data_path), defaults);
        EXPECT_NE(warnings.find(link.string() +
                                " is a symbolic link that belongs to another "
                                "user (uid 4242), who could point it at "
                                "other commands; make it root's: chown -h "
                                "root " +
                                link.string()),
                  std::string::npos)
            << warnings;
    }
}

TEST_F(MenusText, AnUnusableSystemMenusFileIsNamedAndTheDefaultsInstalled) {
    std::string why;
    const std::string defaults = DefaultDataFile(&why);
    ASSERT_NE(defaults, "") << why;
    struct Case {
        const char *name;
        bool folder; // the path is a folder, not a file
        const char *text;
        const char *message; // after the path; "" when no warning is due
    } cases[] = {
        {"no system menus file", false, nullptr, ""},
        {"a bad line", false, "group A Fine\nitem A0 x | y\ncolor Title 1\n",
         ", line 3: unknown entry \"color\""},
        {"a folder in its place", true, nullptr, ": it is a folder"},
    };
    for (const Case &c : cases) {
        fs::remove_all(folder);
        fs::remove_all(system_path);
        if (c.folder) fs::create_directories(system_path);
        if (c.text) Put(system_path, c.text);
        std::string report, warnings;
        ASSERT_TRUE(InstallDefaults(false, &report, &warnings, &why))
            << c.name << ": " << why;
        EXPECT_EQ(Slurp(data_path), defaults) << c.name;
        if (*c.message == '\0') {
            EXPECT_EQ(warnings, "") << c.name;
            continue;
        }
        EXPECT_NE(warnings.find("the system menus file " +
                                system_path.string() + " cannot be used"),
                  std::string::npos)
            << c.name << ": " << warnings;
        EXPECT_NE(warnings.find(system_path.string() + c.message),
                  std::string::npos)
            << c.name << ": " << warnings;
    }
}
