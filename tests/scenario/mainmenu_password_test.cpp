// The password prompt on the scripted front end: checking, entering and
// replacing a password, the entry rules, and that nothing but asterisks
// ever reaches the screen.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "core/menu_database.h"
#include "mainmenu/mainmenu.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/scripted/scripted_frontend.h"
#include "screen/screen.h"

namespace {

const ScriptStep ENTER = Bytes("\r");
const ScriptStep ESC = Bytes("\x1b");
// The DEL byte, 0x7f, is what these scripts send for a Backspace key.
const ScriptStep BACKSPACE = Bytes("\x7f");
// This begins with the same byte as ESC, so the three bytes stay together in one step; a prompt
// that took the first one for Esc would cancel instead of ignoring the key.
const ScriptStep F1 = Bytes("\x1bOP");

constexpr int STORED_SLOT = 5; // holds "qz"
constexpr int EIGHT_SLOT = 6;  // holds "password"
constexpr int EMPTY_SLOT = 7;

// Mail slots: values the body hands to the parent in the unused monochrome
// memory of a colour run.
enum { MAIL_RESULT, MAIL_MATCHES, MAIL_EMPTY, MAIL_LEAKED, MAIL_COLOURS };
// One byte per slot, written at offset slot of the monochrome segment. Mailed reads the same cell
// back from the result's copy of text memory, so a value must fit in 0..255 to survive the trip.
void Mail(int slot, uint8_t value) {
    PokeByte(MONO_SEGMENT, uint16_t(slot), value);
}
uint8_t Mailed(const ScenarioResult &r, int slot) {
    return r.text_memory[MONO_PAGE0 + slot];
}

// Wraps the scenario's front end and compares the displayed page with the
// page as the password box left it whenever the screen is presented, which
// happens each time the prompt waits for a key. Only the entry cells may
// change, and only to asterisks and underscores.
class WatchingFrontend : public Frontend {
  public:
    explicit WatchingFrontend(Frontend *inner) : inner_(inner) {
        // The reference page is copied at construction, so the box must already be on the screen
        // by then and the prompt must not have started.
        memcpy(box_, DisplayedPage(), sizeof box_);
    }
    // The check comes before the page is passed on. The flag is only ever set here, so one bad
    // frame still counts after later frames have painted over it.
    void Present() override {
        const uint8_t *page = DisplayedPage();
        for (int cell = 0; cell < SCREEN_CELLS; cell++) {
            // Each cell is a character byte followed by an attribute byte, and rows and columns
            // count from 1. Cell 1232 gives 1232 / 80 + 1 = row 16 and 1232 % 80 + 1 = column 33,
            // the first entry cell.
            int row = cell / 80 + 1, column = cell % 80 + 1;
            uint8_t ch = page[cell * 2];
            // Nine cells, one more than a password can fill: columns 33 to 41.
            bool entry_cell = row == PASSWORD_ROW &&
                              column >= PASSWORD_COLUMN &&
                              column < PASSWORD_COLUMN + 9;
            bool same = ch == box_[cell * 2] &&
                        page[cell * 2 + 1] == box_[cell * 2 + 1];
            // Outside the entry a changed attribute alone is a leak. Inside it, a cell that
            // differs from the box in either byte must hold an asterisk or an underscore.
            if (!same && !(entry_cell && (ch == '*' || ch == '_')))
                Mail(MAIL_LEAKED, 1);
        }
        inner_->Present();
    }
    // The remaining calls go straight to the wrapped front end, so the script plays as it would
    // without the watcher.
    bool Pump(int timeout_ms) override { return inner_->Pump(timeout_ms); }
    void Now(LocalTime *time) override { inner_->Now(time); }
    void Shutdown(int code) override { inner_->Shutdown(code); }
    bool HasMouse() override { return inner_->HasMouse(); }

  private:
    // Borrowed: this class does not delete it.
    Frontend *inner_;
    uint8_t box_[SCREEN_CELLS * 2];
};

struct PromptCase {
    const char *name;
    int16_t mode;
    int16_t slot;
    std::vector<ScriptStep> script;
    // Compared with a result that was mailed as one byte, so it must lie in 0..255.
    int16_t result;
    // Only as many cells as the string is long are compared. A trailing blank, as in "******** ",
    // therefore also checks the ninth cell, and "" checks nothing.
    const char *shown;    // row 16 from column 33 afterwards
    const char *password; // a password the slot must match afterwards, or
                          // nullptr
    int slot_empty;       // 1 or 0 afterwards; -1: not looked at
};

// Builds the same starting state for each case, runs the prompt once against it and mails out what
// the test needs. The values mailed after PasswordPrompt exist only if it returns; if the script
// runs out first, only the screen and the scenario's own fields say anything.
ScenarioResult RunPrompt(const PromptCase &c) {
    ScenarioOptions options;
    options.timeout_s = 20;
    return RunScenario(options, c.script, [&] {
        FillBlankRun();
        InitVideo();
        AllocateDatabase();
        // Clearing the slots first is what makes EMPTY_SLOT empty and keeps a case from depending
        // on earlier contents.
        for (int s = 0; s < OPTION_COUNT; s++)
            option_strings[s][0] = '\0';
        ApplySettings();
        // Without both passwords the cases would test the wrong thing, so a failed store leaves
        // with code 99 before the prompt is reached.
        if (StorePassword(STORED_SLOT, "qz") != 0 ||
            StorePassword(EIGHT_SLOT, "password") != 0)
            DosExit(99);
        ClearScreen();
        DrawPasswordBox();
        // The watcher only ever writes 1, so the flag has to be zeroed before it is attached.
        Mail(MAIL_LEAKED, 0);
        // Attached after DrawPasswordBox, since the watcher takes the page as it stands now for
        // its reference.
        AttachFrontend(new WatchingFrontend(Pc().frontend));
        // Two arbitrary colours set just before the call; MAIL_COLOURS is 1 only if both are still
        // in force when the prompt returns.
        SetTextColour(5);
        SetTextBackground(6);

        int16_t result = PasswordPrompt(c.mode, c.slot);

        Mail(MAIL_RESULT, uint8_t(result));
        Mail(MAIL_COLOURS, TextColour() == 5 && TextBackground() == 6);
        Mail(MAIL_EMPTY, option_strings[c.slot][0] == '\0');
        // The slot is left unwritten when there is no password to try, and ExpectPrompt skips it
        // on the same condition.
        if (c.password)
            Mail(MAIL_MATCHES, uint8_t(PasswordMatches(c.slot, c.password)));
    });
}

// Joins the parts in order into one script. A single step such as ENTER goes in its own braces to
// become a one-step part, as in Keys({Type("qz"), {ENTER}}).
std::vector<ScriptStep>
Keys(std::initializer_list<std::vector<ScriptStep>> parts) {
    std::vector<ScriptStep> all;
    for (const auto &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

void ExpectPrompt(const PromptCase &c) {
    ScenarioResult r = RunPrompt(c);
    // The mailed values mean nothing unless the prompt returned, so this gives up on the case. It
    // leaves only this function, and the calling loop goes on to the next case.
    ASSERT_TRUE(r.returned) << c.name << ": the prompt did not return";
    EXPECT_EQ(Mailed(r, MAIL_RESULT), c.result) << c.name;
    // Columns count from 1 and string positions from 0, hence the - 1: column 33 is position 32.
    EXPECT_EQ(
        r.RowText(PASSWORD_ROW).substr(PASSWORD_COLUMN - 1, strlen(c.shown)),
        c.shown)
        << c.name;
    EXPECT_EQ(Mailed(r, MAIL_LEAKED), 0) << c.name << ": more than asterisks";
    EXPECT_EQ(Mailed(r, MAIL_COLOURS), 1) << c.name << ": text colours";
    if (c.password) {
        EXPECT_EQ(Mailed(r, MAIL_MATCHES), 1) << c.name;
    }
    if (c.slot_empty >= 0) {
        EXPECT_EQ(Mailed(r, MAIL_EMPTY), c.slot_empty) << c.name;
    }
}

// Eight characters fill the entry; a character past them is ignored, typed
// or pasted, and the box waits for Enter or Esc.
TEST(MainMenuPassword, KeysPastEightCharactersAreIgnored) {
    PromptCase c = {"a paste longer than the entry",
                    PASSWORD_CHECK,
                    EIGHT_SLOT,
                    {Bytes("\x1b[200~password123\x1b[201~"), Bytes("x")},
                    PASSWORD_ACCEPTED,
                    "******** ",
                    "password",
                    0};
    // The script has no Enter yet: eleven pasted characters and a typed x. The prompt must still
    // be waiting when the steps run out, which shows as exhausted.
    ScenarioResult waiting = RunPrompt(c);
    EXPECT_TRUE(waiting.exhausted) << "a key past the limit ended the entry";
    // Ten cells, so the two after the eight asterisks are seen to be blank.
    EXPECT_EQ(waiting.RowText(PASSWORD_ROW).substr(PASSWORD_COLUMN - 1, 10),
              "********  ");
    // With Enter added the same keys must be accepted, which shows that "123" and "x" were dropped
    // and "password" was kept.
    c.script.push_back(ENTER);
    ExpectPrompt(c);
}

// The cursor stays hidden over the asterisks: where the next key goes is
// the screen's highlight, for screen readers.
TEST(MainMenuPassword, WhereTheNextKeyGoesIsTheHighlight) {
    // typed counts the characters left in the entry, not the keys sent: "abc" and one Backspace
    // leave 2, so the highlight belongs at column 33 + 2 = 35.
    const struct {
        std::vector<ScriptStep> keys;
        int typed;
    } cases[] = {
        {{WaitMs(10)}, 0},
        {Type("ab"), 2},
        {Keys({Type("abc"), {Bytes("\x7f")}}), 2},
    };
    for (const auto &c : cases) {
        // Only the mode, slot and script matter here. RunPrompt does not read the expected result,
        // text or slot state, so those are fillers.
        PromptCase prompt = {
            "", PASSWORD_CHECK, STORED_SLOT, c.keys, PASSWORD_WRONG,
            "", nullptr,        -1};
        ScenarioResult r = RunPrompt(prompt);
        // No script here ends the entry, so the highlight is read while the prompt still waits for
        // a key.
        ASSERT_TRUE(r.exhausted) << c.typed;
        EXPECT_EQ(r.highlight_row, PASSWORD_ROW) << c.typed;
        EXPECT_EQ(r.highlight_column, PASSWORD_COLUMN + c.typed) << c.typed;
    }
}

TEST(MainMenuPassword, CheckingAgainstAStoredPassword) {
    // The take-back cases work by what is left in the entry. In "passworxy" the x is the eighth
    // character and the y is ignored, so one Backspace removes the x and d completes "password".
    // An empty entry against an empty slot is still PASSWORD_WRONG.
    const PromptCase cases[] = {
        {"the same letters", PASSWORD_CHECK, STORED_SLOT,
         Keys({Type("qz"), {ENTER}}), PASSWORD_ACCEPTED, "**______ ", "qz", 0},
        {"typed in one read", PASSWORD_CHECK, STORED_SLOT,
         Keys({{Bytes("qz\r")}}), PASSWORD_ACCEPTED, "**______ ", "qz", 0},
        {"pasted", PASSWORD_CHECK, STORED_SLOT,
         Keys({{Bytes("\x1b[200~qz\x1b[201~"), ENTER}}), PASSWORD_ACCEPTED,
         "**______ ", "qz", 0},
        {"the first letter alone", PASSWORD_CHECK, STORED_SLOT,
         Keys({Type("q"), {ENTER}}), PASSWORD_WRONG, "*_______", nullptr, -1},
        {"an extra letter", PASSWORD_CHECK, STORED_SLOT,
         Keys({Type("qzq"), {ENTER}}), PASSWORD_WRONG, "***_____", nullptr, -1},
        {"upper case", PASSWORD_CHECK, STORED_SLOT, Keys({Type("QZ"), {ENTER}}),
         PASSWORD_WRONG, "**______", nullptr, -1},
        {"Esc", PASSWORD_CHECK, STORED_SLOT, Keys({Type("q"), {ESC}}),
         PASSWORD_CANCELLED, "*_______", "qz", 0},
        {"a wrong letter taken back", PASSWORD_CHECK, STORED_SLOT,
         Keys({Type("qx"), {BACKSPACE}, Type("z"), {ENTER}}), PASSWORD_ACCEPTED,
         "**______", nullptr, -1},
        {"a wrong first letter taken back", PASSWORD_CHECK, STORED_SLOT,
         Keys({Type("x"), {BACKSPACE}, Type("qz"), {ENTER}}), PASSWORD_ACCEPTED,
         "**______", nullptr, -1},
        {"Backspace first does nothing", PASSWORD_CHECK, STORED_SLOT,
         Keys({{BACKSPACE}, Type("qz"), {ENTER}}), PASSWORD_ACCEPTED,
         "**______", nullptr, -1},
        {"'~' and function keys are ignored", PASSWORD_CHECK, STORED_SLOT,
         Keys({Type("q~"), {F1}, Type("z"), {ENTER}}), PASSWORD_ACCEPTED,
         "**______", nullptr, -1},
        // A check takes eight characters as an entry does: the ninth is
        // ignored, so a password typed the same way always matches.
        {"a ninth character is ignored", PASSWORD_CHECK, EIGHT_SLOT,
         Keys({Type("password1"), {ENTER}}), PASSWORD_ACCEPTED, "******** ",
         "password", 0},
        {"nine characters, then Esc", PASSWORD_CHECK, STORED_SLOT,
         Keys({Type("qzqzqzqzq"), {ESC}}), PASSWORD_CANCELLED, "******** ",
         "qz", 0},
        {"Backspace after the limit takes back the eighth", PASSWORD_CHECK,
         EIGHT_SLOT, Keys({Type("passworxy"), {BACKSPACE}, Type("d"), {ENTER}}),
         PASSWORD_ACCEPTED, "******** ", nullptr, -1},
        {"an empty slot matches nothing",
         PASSWORD_CHECK,
         EMPTY_SLOT,
         {ENTER},
         PASSWORD_WRONG,
         "________",
         nullptr,
         1},
    };
    for (const PromptCase &c : cases)
        ExpectPrompt(c);
}

TEST(MainMenuPassword, EnteringAndReplacingPasswords) {
    // RunPrompt stores the passwords afresh for each case, so a replaced or removed one does not
    // affect the next. Enter on an empty entry is accepted in both modes and leaves the slot
    // empty, while Esc leaves the slot as it was. Mode 3 has an empty script, so it must return
    // without waiting for a key.
    const PromptCase cases[] = {
        {"new: Enter at once stores nothing",
         PASSWORD_NEW,
         EMPTY_SLOT,
         {ENTER},
         PASSWORD_ACCEPTED,
         "________",
         nullptr,
         1},
        {"new: a password is stored", PASSWORD_NEW, EMPTY_SLOT,
         Keys({Type("a}b c"), {ENTER}}), PASSWORD_ACCEPTED, "*****___", "a}b c",
         0},
        {"new: eight characters, then Esc stores nothing", PASSWORD_NEW,
         EMPTY_SLOT, Keys({Type("12345678"), {ESC}}), PASSWORD_CANCELLED,
         "******** ", nullptr, 1},
        {"new: a ninth character is ignored", PASSWORD_NEW, EMPTY_SLOT,
         Keys({Type("123456789"), {ENTER}}), PASSWORD_ACCEPTED, "******** ",
         "12345678", 0},
        {"replace: nine characters, then Esc keeps the old", PASSWORD_REPLACE,
         STORED_SLOT, Keys({Type("123456789"), {ESC}}), PASSWORD_CANCELLED,
         "******** ", "qz", 0},
        {"new: Esc stores nothing", PASSWORD_NEW, EMPTY_SLOT,
         Keys({Type("ab"), {ESC}}), PASSWORD_CANCELLED, "**______", nullptr, 1},
        {"replace: Enter at once removes the password",
         PASSWORD_REPLACE,
         STORED_SLOT,
         {ENTER},
         PASSWORD_ACCEPTED,
         "________",
         nullptr,
         1},
        {"replace: Esc keeps the old password", PASSWORD_REPLACE, STORED_SLOT,
         Keys({Type("new"), {ESC}}), PASSWORD_CANCELLED, "***_____", "qz", 0},
        {"replace: a new password replaces the old", PASSWORD_REPLACE,
         STORED_SLOT, Keys({Type("new"), {ENTER}}), PASSWORD_ACCEPTED,
         "***_____", "new", 0},
        {"an unknown mode reads nothing",
         3,
         STORED_SLOT,
         {},
         PASSWORD_WRONG,
         "________",
         "qz",
         0},
    };
    for (const PromptCase &c : cases)
        ExpectPrompt(c);
}

} // namespace
