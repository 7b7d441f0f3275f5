// The help viewer and the help menu on the scripted front end: the window,
// paging and the buttons that each page shows, the click areas, long pages,
// loading once per run, the failure messages, and the help menu over page 0
// with its sections, its hot keys and the entry it reopens on.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/menu_database.h"
#include "help/help.h"
#include "mainmenu/mainmenu.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/scripted/scripted_frontend.h"
#include "screen/screen.h"
#include "tests/scenario/temp_drive.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

using scenario_test::DriveLayout;
using scenario_test::TempDrive;

// The help file's name in c:\tarvik.
const std::string HELP_NAME = "tvhelp.hlp";

const ScriptStep ENTER = Bytes("\r");
const ScriptStep ESC = Bytes("\x1b");
const ScriptStep DOWN = Bytes("\x1b[B");
const ScriptStep F1 = Bytes("\x1bOP");
const ScriptStep PGUP = Bytes("\x1b[5~");
const ScriptStep PGDN = Bytes("\x1b[6~");

constexpr int RETURNED = 42; // exit code of a body whose call returned
constexpr uint8_t PATTERN_ATTRIBUTE = 0x1E;
constexpr uint8_t WINDOW_ATTRIBUTE = 0x07;
constexpr uint8_t BUTTON_ATTRIBUTE = 0x0F;
constexpr uint8_t MENU_HIGHLIGHT = 0x0F;

// The help file for pages of plain text: each page's lines with CR LF, its
// last line ended by the marker and CR LF, every byte scrambled. Pages after
// the first thus start with the LF.
std::string HelpFile(const std::vector<std::string> &pages) {
    std::string plain;
    for (const std::string &page : pages) {
        for (char c : page)
            plain += c == '\n' ? std::string("\r\n") : std::string(1, c);
        plain += "\xD9\r\n";
    }
    for (char &c : plain)
        c = char(uint8_t(c) ^ password_scramble);
    return plain;
}

std::vector<std::string> NumberedPages() {
    std::vector<std::string> pages;
    for (int k = 0; k < HELP_PAGE_COUNT; ++k)
        pages.push_back("This is page " + std::to_string(k) +
                        "\nIts second line");
    return pages;
}

// A drive C in a temporary folder with c:\tarvik in it, and the help file
// there when one is given.
DriveLayout HelpLayout(const std::optional<std::string> &help_file = {}) {
    DriveLayout layout;
    layout.name = "tarvik-help";
    layout.work = false;
    layout.timeout_s = 10;
    if (help_file) layout.files.push_back({HELP_NAME, *help_file});
    return layout;
}

// Fills the screen with distinct characters in PATTERN_ATTRIBUTE, so that
// whatever the viewer covers, shades or leaves shows.
void FillPattern() {
    for (int row = 1; row <= 25; ++row)
        for (int column = 1; column <= 80; ++column)
            WriteCell(uint8_t('0' + (row * 80 + column) % 64), uint8_t(row),
                      uint8_t(column), PATTERN_ATTRIBUTE);
}

void Boot() {
    FillBlankRun();
    InitVideo();
    ClearScreen();
    FillPattern();
}

ScenarioResult RunHelp(std::vector<ScriptStep> script,
                       const std::function<void()> &body,
                       const ScenarioOptions &options) {
    script.insert(script.begin(), WaitMs(10));
    return RunScenario(options, script, [&] {
        Boot();
        body();
        DosExit(RETURNED);
    });
}

ScenarioResult RunHelp(const TempDrive &drive, std::vector<ScriptStep> script,
                       const std::function<void()> &body) {
    return RunHelp(std::move(script), body, drive.Options());
}

// The section of pages 1 to 3, interactive.
ScenarioResult RunSection(const TempDrive &drive,
                          std::vector<ScriptStep> script) {
    return RunHelp(drive, std::move(script),
                   [] { ShowHelp(1, 3, help_loaded, 1); });
}

// The page whose "This is page N" line shows on row 6 or 7, or -1.
int PageShown(const ScenarioResult &r) {
    for (int row : {6, 7}) {
        std::string text = r.RowText(row).substr(9, 55);
        if (text.rfind("This is page ", 0) == 0) return atoi(text.c_str() + 13);
    }
    return -1;
}

// The labels on row 22, in screen order, as they are drawn in bright white.
std::string Buttons(const ScenarioResult &r) {
    std::string found;
    struct Label {
        const char *text;
        int column;
    } labels[] = {{"<CANCEL>", 12}, {"<PGUP>", 46}, {"<PGDN>", 57}};
    for (const Label &label : labels) {
        if (r.RowText(22).substr(size_t(label.column - 1),
                                 strlen(label.text)) != label.text)
            continue;
        if (r.Attr(22, label.column) != BUTTON_ATTRIBUTE) continue;
        found += found.empty() ? "" : " ";
        found += label.text;
    }
    return found;
}

std::vector<ScriptStep> Then(std::vector<ScriptStep> steps,
                             const std::vector<ScriptStep> &more) {
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

} // namespace

TEST(HelpViewer, AStillCallDrawsTheWindowAndFirstPageAndReturnsAtOnce) {
    TempDrive drive(HelpLayout(HelpFile(NumberedPages())));
    ScenarioResult r =
        RunHelp(drive, {}, [] { ShowHelp(0, 1, help_loaded, 0); });
    ASSERT_EQ(r.exit_code, RETURNED) << r.Screen();
    // A double frame over rows 4-23, columns 9-66, light grey on black.
    EXPECT_EQ(r.Char(4, 9), 0xC9);
    EXPECT_EQ(r.Char(4, 66), 0xBB);
    EXPECT_EQ(r.Char(23, 9), 0xC8);
    EXPECT_EQ(r.Char(23, 66), 0xBC);
    EXPECT_EQ(r.Char(12, 66), 0xBA);
    EXPECT_EQ(r.Char(23, 30), 0xCD);
    for (int row = 4; row <= 23; ++row) {
        EXPECT_EQ(r.Attr(row, 9), WINDOW_ATTRIBUTE) << row;
        EXPECT_EQ(r.Attr(row, 66), WINDOW_ATTRIBUTE) << row;
    }
    // No shadow: the pattern beside and below the frame is untouched.
    EXPECT_EQ(r.Attr(24, 12), PATTERN_ATTRIBUTE);
    EXPECT_EQ(r.Attr(10, 67), PATTERN_ATTRIBUTE);
    EXPECT_EQ(r.Attr(10, 68), PATTERN_ATTRIBUTE);
    // Page 0 from window row 2 (screen row 6), column 10.
    EXPECT_EQ(r.RowText(6).substr(9, 15), "This is page 0 ");
    EXPECT_EQ(r.RowText(7).substr(9, 17), "Its second line\xD9 ");
    EXPECT_EQ(PageShown(r), 0);
    // A section of one page shows no buttons.
    EXPECT_EQ(r.RowText(22).substr(9, 56), std::string(56, ' '));
}

TEST(HelpViewer, LeavingPutsBackTheTextStateAndTheFrameStyle) {
    TempDrive drive(HelpLayout(HelpFile(NumberedPages())));
    ScenarioResult r = RunHelp(drive, {}, [] {
        SetTextColour(14);
        SetTextBackground(1);
        SetTextPosition(3, 7);
        window_style.two_tone = 1;
        window_style.frame_fg = 0;
        window_style.frame_bg = 7;
        window_style.shadow_on = 0;
        ShowHelp(4, 2, help_loaded, 0);
        char state[160];
        snprintf(state, sizeof state,
                 "colour %d on %d at %d,%d; corner %02X two_tone %d "
                 "frame %d on %d shadow %d",
                 TextColour(), TextBackground(), TextRow(), TextColumn(),
                 window_style.frame_chars[0], window_style.two_tone,
                 window_style.frame_fg, window_style.frame_bg,
                 window_style.shadow_on);
        std::string text = state;
        // The text window is the whole screen again.
        SetTextPosition(25, 80);
        text += TextRow() == 25 && TextColumn() == 80 ? "; whole screen" : "";
        SetTextPosition(1, 1);
        DosStandardOutput(text.c_str());
    });
    EXPECT_EQ(r.standard_output,
              "colour 14 on 1 at 3,7; corner DA two_tone 1 frame 0 on 7 "
              "shadow 1; whole screen");
    // The first page of a two-page section offers <CANCEL> and <PGDN>.
    EXPECT_EQ(PageShown(r), 4);
    EXPECT_EQ(Buttons(r), "<CANCEL> <PGDN>");
}

// Where the labels <PGDN> and <CANCEL> start on screen row 22.
constexpr int PGDN_LABEL = 57, CANCEL_LABEL = 12;

TEST(HelpViewer, PagingKeysAndTheButtonsEachPageShows) {
    std::vector<std::string> pages = NumberedPages();
    pages[1] += "\nA third line, on page 1 only";
    TempDrive drive(HelpLayout(HelpFile(pages)));
    struct Case {
        const char *name;
        std::vector<ScriptStep> keys;
        int page; // -1: the viewer has closed
        const char *buttons;
        int highlight; // column of the button the hidden cursor is on
    } cases[] = {
        {"first page", {}, 1, "<CANCEL> <PGDN>", PGDN_LABEL},
        {"PgUp on the first page stays",
         {PGUP},
         1,
         "<CANCEL> <PGDN>",
         PGDN_LABEL},
        {"a middle page", {PGDN}, 2, "<CANCEL> <PGUP> <PGDN>", PGDN_LABEL},
        {"the last page", {PGDN, PGDN}, 3, "<CANCEL> <PGUP>", CANCEL_LABEL},
        {"PgUp goes back",
         {PGDN, PGDN, PGUP},
         2,
         "<CANCEL> <PGUP> <PGDN>",
         PGDN_LABEL},
        {"other keys stay",
         {PGDN, Bytes("x"), ENTER, Bytes("\x1b[A")},
         2,
         "<CANCEL> <PGUP> <PGDN>",
         PGDN_LABEL},
        {"PgDn on the last page closes", {PGDN, PGDN, PGDN}, -1, "", 0},
        {"Esc closes", {PGDN, ESC}, -1, "", 0},
    };
    for (const Case &c : cases) {
        ScenarioResult r = RunSection(drive, c.keys);
        if (c.page < 0) {
            EXPECT_EQ(r.exit_code, RETURNED) << c.name << "\n" << r.Screen();
            continue;
        }
        ASSERT_TRUE(r.exhausted) << c.name << "\n" << r.Screen();
        EXPECT_EQ(PageShown(r), c.page) << c.name << "\n" << r.Screen();
        EXPECT_EQ(Buttons(r), c.buttons) << c.name;
        // The highlight: the button that reads on, or on the last page the
        // one that closes.
        EXPECT_EQ(r.highlight_row, 22) << c.name;
        EXPECT_EQ(r.highlight_column, c.highlight) << c.name;
        // Each page is drawn on a blank window: nothing of a longer page
        // before it stays behind.
        std::string third = c.page == 1 ? "A third line" : "            ";
        EXPECT_EQ(r.RowText(9).substr(9, 12), third) << c.name;
    }
}

TEST(HelpViewer, ClickAreasAreOneColumnOffTheLabels) {
    TempDrive drive(HelpLayout(HelpFile(NumberedPages())));
    struct Case {
        int column;
        int page; // from page 2 of 3; -1: closed
    } cases[] = {
        {46, 2}, {47, 1},  {53, 1},  {54, 2}, // <PGUP> at 46-51
        {57, 2}, {58, 3},  {64, 3},  {65, 2}, // <PGDN> at 57-62
        {11, 2}, {12, -1}, {20, -1}, {21, 2}, // <CANCEL> at 12-19
    };
    for (const Case &c : cases) {
        ScenarioResult r = RunSection(drive, Then({PGDN}, Click(c.column, 22)));
        if (c.page < 0) {
            EXPECT_EQ(r.exit_code, RETURNED) << "column " << c.column;
        } else {
            ASSERT_TRUE(r.exhausted) << "column " << c.column;
            EXPECT_EQ(PageShown(r), c.page) << "column " << c.column;
        }
    }
    // Only row 22 has buttons.
    EXPECT_EQ(PageShown(RunSection(drive, Then({PGDN}, Click(50, 21)))), 2);
    // A right-button click does nothing.
    ScenarioResult right =
        RunSection(drive, {PGDN, MouseAt(60, 22), MouseAt(60, 22, 2, true),
                           MouseAt(60, 22, 0, true)});
    EXPECT_EQ(PageShown(right), 2);
}

TEST(HelpViewer, ThePgDnAreaStaysLiveOnTheLastPageAndCloses) {
    TempDrive drive(HelpLayout(HelpFile(NumberedPages())));
    ScenarioResult r = RunSection(drive, Then({PGDN, PGDN}, Click(60, 22)));
    EXPECT_EQ(r.exit_code, RETURNED) << r.Screen();
    // One page: no buttons at all, and the areas still answer.
    ScenarioResult one =
        RunHelp(drive, Click(15, 22), [] { ShowHelp(5, 1, help_loaded, 1); });
    EXPECT_EQ(one.exit_code, RETURNED);
}

TEST(HelpViewer, ThreeAreasShareOneLatch) {
    TempDrive drive(HelpLayout(HelpFile(NumberedPages())));
    // Pressed on the PgUp area, released on the Cancel area: a click there.
    ScenarioResult r =
        RunSection(drive, {PGDN, MouseAt(50, 22), MouseAt(50, 22, 1, true),
                           MouseAt(15, 22, 1), MouseAt(15, 22, 0, true)});
    EXPECT_EQ(r.exit_code, RETURNED) << r.Screen();
    // Pressed on an area, released on the page text: no click, and no
    // click later either when the pointer only passes over an area.
    ScenarioResult outside =
        RunSection(drive, {PGDN, MouseAt(60, 22), MouseAt(60, 22, 1, true),
                           MouseAt(30, 10, 1), MouseAt(30, 10, 0, true),
                           MouseAt(60, 22), MouseAt(15, 22)});
    EXPECT_TRUE(outside.exhausted) << "exit code " << outside.exit_code;
    EXPECT_EQ(PageShown(outside), 2);
}

// Under any-motion tracking a mouse report can follow Esc within the Esc
// delay; the Esc still closes the viewer.
TEST(HelpViewer, EscFollowedAtOnceByMotionCloses) {
    TempDrive drive(HelpLayout(HelpFile(NumberedPages())));
    ScenarioResult r =
        RunSection(drive, {Bytes("\x1b\x1b[<35;30;10M\x1b[<35;31;10M")});
    EXPECT_EQ(r.exit_code, RETURNED) << r.Screen();
}

TEST(HelpViewer, ALongPageWrapsAndScrollsInsideTheWindow) {
    std::vector<std::string> pages = NumberedPages();
    std::string long_page;
    for (int line = 1; line <= 25; ++line) {
        char text[16];
        snprintf(text, sizeof text, "line %02d", line);
        long_page += line == 10 ? std::string(120, 'x') : std::string(text);
        if (line < 25) long_page += '\n';
    }
    pages[1] = long_page;
    TempDrive drive(HelpLayout(HelpFile(pages)));
    ScenarioResult r = RunSection(drive, {});
    ASSERT_TRUE(r.exhausted) << r.Screen();
    // From row 3 of the window, 25 lines and two wrapped rows scroll it up
    // eleven rows: the 120 columns of line 10 open the window, in rows of 55.
    EXPECT_EQ(r.RowText(5).substr(9, 55), std::string(55, 'x')) << r.Screen();
    EXPECT_EQ(r.RowText(6).substr(9, 55), std::string(55, 'x'));
    EXPECT_EQ(r.RowText(7).substr(9, 11), "xxxxxxxxxx ");
    EXPECT_EQ(r.RowText(8).substr(9, 8), "line 11 ");
    EXPECT_EQ(r.RowText(21).substr(9, 8), "line 24 ");
    // Scrolling stayed inside the window: the frame and the column between
    // the window and the frame are whole, the pattern outside untouched.
    for (int row = 5; row <= 22; ++row) {
        EXPECT_EQ(r.Char(row, 9), 0xBA) << row;
        EXPECT_EQ(r.Char(row, 65), ' ') << row;
        EXPECT_EQ(r.Char(row, 66), 0xBA) << row;
    }
    EXPECT_EQ(r.Char(4, 30), 0xCD);
    EXPECT_EQ(r.Attr(3, 30), PATTERN_ATTRIBUTE);
    // The button row is written last and reads as it should.
    EXPECT_EQ(Buttons(r), "<CANCEL> <PGDN>");
}

TEST(HelpViewer, PagesAreReadOnceAndLaterDisplaysNeedNoFile) {
    TempDrive drive(HelpLayout(HelpFile(NumberedPages())));
    fs::path help_path = drive.File(HELP_NAME);
    ScenarioResult r = RunHelp(drive, {}, [&] {
        ShowHelp(0, 1, help_loaded, 0);
        if (help_loaded != 1) DosExit(1);
        fs::remove(help_path);
        ShowHelp(9, 1, help_loaded, 0);
    });
    EXPECT_EQ(r.exit_code, RETURNED);
    EXPECT_EQ(PageShown(r), 9) << r.Screen();
}

TEST(HelpViewer, AFileThatCannotBeOpenedShowsTheMessageAndNoHelp) {
    struct Case {
        const char *name;
        std::function<void(const TempDrive &)> make;
    } cases[] = {
        {"missing", [](const TempDrive &) {}},
        {"a folder of that name",
         [](const TempDrive &d) { fs::create_directory(d.File(HELP_NAME)); }},
        {"unreadable",
         [](const TempDrive &d) {
             d.Put(HELP_NAME, HelpFile(NumberedPages()));
             chmod(d.File(HELP_NAME).c_str(), 0);
         }},
    };
    for (const Case &c : cases) {
        TempDrive drive(HelpLayout());
        c.make(drive);
        if (std::string(c.name) == "unreadable" &&
            access(drive.File(HELP_NAME).c_str(), R_OK) == 0)
            continue; // the superuser reads it anyway
        auto body = [] {
            ShowHelp(1, 3, help_loaded, 1);
            DosExit(help_loaded == 0 ? RETURNED : 1);
        };
        // The message waits for a key.
        ScenarioResult waiting = RunHelp(drive, {}, body);
        ASSERT_TRUE(waiting.exhausted) << c.name;
        EXPECT_EQ(waiting.RowText(1).substr(0, 37),
                  "Unable to load help file tvhelp.hlp. ")
            << c.name << "\n"
            << waiting.Screen();
        EXPECT_EQ(waiting.RowText(2).substr(0, 71),
                  "Use tvinstall again to recover the file or use a previous "
                  "disk backup. ")
            << c.name;
        EXPECT_EQ(waiting.Char(3, 1), ' ');
        // Then the viewer returns without drawing its window.
        ScenarioResult after = RunHelp(drive, {Bytes("x")}, body);
        EXPECT_EQ(after.exit_code, RETURNED) << c.name;
        EXPECT_NE(after.Char(4, 9), 0xC9) << c.name;
        EXPECT_EQ(PageShown(after), -1) << c.name;
    }
}

TEST(HelpViewer, AReadOnlyHelpFileIsReadNormally) {
    TempDrive drive(HelpLayout(HelpFile(NumberedPages())));
    chmod(drive.File(HELP_NAME).c_str(), 0444);
    ScenarioResult r =
        RunHelp(drive, {}, [] { ShowHelp(3, 1, help_loaded, 0); });
    EXPECT_EQ(r.exit_code, RETURNED);
    EXPECT_EQ(PageShown(r), 3) << r.Screen();
}

TEST(HelpViewer, AnAllocationThatFailsShowsTheMessageAndAnotherCallLoads) {
    TempDrive drive(HelpLayout(HelpFile(NumberedPages())));
    // The first page buffer, the sixth, and the read buffer after the
    // eleven page buffers.
    for (int allowed : {0, 5, HELP_PAGE_COUNT}) {
        auto body = [allowed] {
            Pc().faults.fail_allocations_after = allowed;
            ShowHelp(2, 1, help_loaded, 0);
            if (help_loaded != 0) DosExit(1);
            Pc().faults.fail_allocations_after = -1;
        };
        ScenarioResult waiting = RunHelp(drive, {}, body);
        ASSERT_TRUE(waiting.exhausted) << allowed;
        EXPECT_EQ(waiting.RowText(1).substr(0, 45),
                  "Could not allocate memory for Help displays. ")
            << allowed << "\n"
            << waiting.Screen();
        EXPECT_EQ(waiting.Char(2, 1), ' ');

        ScenarioResult again = RunHelp(drive, {Bytes("x")}, [&] {
            body();
            ShowHelp(2, 1, help_loaded, 0);
        });
        EXPECT_EQ(again.exit_code, RETURNED) << allowed;
        EXPECT_EQ(PageShown(again), 2) << allowed << "\n" << again.Screen();
    }
}

TEST(HelpViewer, BadHelpFilesShowWhatTheyHoldWithoutHarm) {
    const std::string good = HelpFile(NumberedPages());
    std::vector<std::string> overlong = NumberedPages();
    overlong[0] = std::string(1000, 'L');
    std::string random;
    uint32_t seed = 12345;
    for (int i = 0; i < 9900; ++i) {
        seed = seed * 1103515245 + 12345;
        random += char(seed >> 16);
    }
    const char *a_row =
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"; // 55
    struct Case {
        const char *name;
        std::string file;
        int16_t page; // shown still; its rows 6 to 8 from column 10
        const char *rows[3];
    } cases[] = {
        {"empty", "", 1, {"", "", ""}},
        // Ends after "Its" on the second line of page 1.
        {"short", good.substr(0, 53), 1, {"", "This is page 1", "Its"}},
        {"no markers: page 0 cut at 900 bytes",
         std::string(9900, char('A' ^ password_scramble)),
         0,
         {a_row, a_row, a_row}},
        {"no markers: the pages after it are empty",
         std::string(9900, char('A' ^ password_scramble)),
         1,
         {"", "", ""}},
        {"an overlong page leaves the next one in place",
         HelpFile(overlong),
         1,
         {"", "This is page 1", "Its second line\xD9"}},
        {"random bytes", random, 10, {nullptr, nullptr, nullptr}},
    };
    for (const Case &c : cases) {
        TempDrive drive(HelpLayout(c.file));
        int16_t page = c.page;
        ScenarioResult r =
            RunHelp(drive, {}, [page] { ShowHelp(page, 1, help_loaded, 0); });
        ASSERT_EQ(r.exit_code, RETURNED) << c.name;
        for (int i = 0; i < 3; ++i) {
            if (c.rows[i] == nullptr) continue;
            std::string want = c.rows[i];
            EXPECT_EQ(r.RowText(6 + i).substr(9, want.size() + 1), want + " ")
                << c.name << ", row " << 6 + i << "\n"
                << r.Screen();
        }
        // Every page of the file can be paged through to the end.
        ScenarioResult walk =
            RunHelp(drive, std::vector<ScriptStep>(HELP_PAGE_COUNT, PGDN),
                    [] { ShowHelp(0, HELP_PAGE_COUNT, help_loaded, 1); });
        EXPECT_EQ(walk.exit_code, RETURNED) << c.name << "\n" << walk.Screen();
    }
}

// ---------------------------------------------------------------------------
// The help menu
// ---------------------------------------------------------------------------

namespace {

ScenarioResult RunMenu(const TempDrive &drive, std::vector<ScriptStep> script) {
    return RunHelp(
        std::move(script),
        [] {
            std::vector<uint8_t> before(FarPointer(0xB800, 0),
                                        FarPointer(0xB800, 0) + 4000);
            HelpMenu();
            bool same =
                std::equal(before.begin(), before.end(), FarPointer(0xB800, 0));
            DosExit(same ? RETURNED : 1);
        },
        drive.Options());
}

// The help menu's highlighted entry (rows 11-14), or -1.
int MenuHighlight(const ScenarioResult &r) {
    if (r.RowText(10).substr(22, 1) != "\xDA") return -1;
    for (int entry = 0; entry < 4; ++entry)
        if (r.Attr(11 + entry, 30) == MENU_HIGHLIGHT) return entry;
    return -1;
}

} // namespace

TEST(HelpMenu, OpensOverPageZeroWithTheFourEntries) {
    TempDrive drive(HelpLayout(HelpFile(NumberedPages())));
    ScenarioResult r = RunMenu(drive, {});
    ASSERT_TRUE(r.exhausted);
    EXPECT_EQ(PageShown(r), 0) << r.Screen();
    EXPECT_EQ(r.RowText(11).substr(23, 25), " Program Use             ");
    EXPECT_EQ(r.RowText(12).substr(23, 25), " Editing (General info)  ");
    EXPECT_EQ(r.RowText(13).substr(23, 25), " Editing (Detailed info) ");
    EXPECT_EQ(r.RowText(14).substr(23, 25), " Quit                    ");
    EXPECT_EQ(r.Char(15, 23), 0xC0);
    EXPECT_EQ(r.Char(15, 49), 0xD9);
    EXPECT_EQ(MenuHighlight(r), 0);
    EXPECT_EQ(r.Attr(13, 26), 0x7F); // the d of "Editing (Detailed info)"
}

TEST(HelpMenu, HotKeysInEitherCaseOpenTheirSections) {
    TempDrive drive(HelpLayout(HelpFile(NumberedPages())));
    struct Case {
        const char *key;
        int page;
        const char *buttons;
    } cases[] = {
        {"p", 1, "<CANCEL> <PGDN>"}, {"P", 1, "<CANCEL> <PGDN>"},
        {"e", 4, "<CANCEL> <PGDN>"}, {"E", 4, "<CANCEL> <PGDN>"},
        {"d", 6, "<CANCEL> <PGDN>"}, {"D", 6, "<CANCEL> <PGDN>"},
    };
    for (const Case &c : cases) {
        ScenarioResult r = RunMenu(drive, {Bytes(c.key)});
        ASSERT_TRUE(r.exhausted) << c.key;
        EXPECT_EQ(PageShown(r), c.page) << c.key << "\n" << r.Screen();
        EXPECT_EQ(Buttons(r), c.buttons) << c.key;
        EXPECT_EQ(MenuHighlight(r), -1) << c.key; // the menu is covered
    }
    // The sections' last pages: 3 of pages 1-3, 5 of 4-5, 8 of 6-8.
    EXPECT_EQ(PageShown(RunMenu(drive, {Bytes("p"), PGDN, PGDN})), 3);
    EXPECT_EQ(PageShown(RunMenu(drive, {Bytes("e"), PGDN})), 5);
    EXPECT_EQ(PageShown(RunMenu(drive, {Bytes("d"), PGDN, PGDN})), 8);
}

// Each entry opens its own run of pages: PgDn walks from the section's first
// page to its last, which offers no PgDn, and one more PgDn closes it, the
// menu back on that entry.
TEST(HelpMenu, EachSectionRunsFromItsFirstPageToItsLast) {
    TempDrive drive(HelpLayout(HelpFile(NumberedPages())));
    struct Section {
        const char *key;
        int first, count, entry;
    } sections[] = {{"p", 1, 3, 0}, {"e", 4, 2, 1}, {"d", 6, 3, 2}};
    for (const Section &c : sections) {
        std::vector<ScriptStep> keys = {Bytes(c.key)};
        for (int i = 0; i < c.count; i++, keys.push_back(PGDN)) {
            ScenarioResult r = RunMenu(drive, keys);
            ASSERT_TRUE(r.exhausted) << c.key << "\n" << r.Screen();
            EXPECT_EQ(PageShown(r), c.first + i) << c.key << " page " << i;
            EXPECT_EQ(Buttons(r), i == c.count - 1 ? "<CANCEL> <PGUP>"
                                  : i == 0         ? "<CANCEL> <PGDN>"
                                                   : "<CANCEL> <PGUP> <PGDN>")
                << c.key << " page " << i;
        }
        ScenarioResult closed = RunMenu(drive, keys);
        ASSERT_TRUE(closed.exhausted) << c.key;
        EXPECT_EQ(PageShown(closed), 0) << c.key << "\n" << closed.Screen();
        EXPECT_EQ(MenuHighlight(closed), c.entry) << c.key;
    }
}

TEST(HelpMenu, ReopensOnTheEntryChosenLast) {
    TempDrive drive(HelpLayout(HelpFile(NumberedPages())));
    struct Case {
        std::vector<ScriptStep> keys;
        int highlighted;
    } cases[] = {
        {{Bytes("e"), ESC}, 1},
        {{Bytes("d"), PGDN, PGDN, PGDN}, 2},
        {{Bytes("p"), PGDN, ESC}, 0},
        // Help asked for inside the help menu: it stays on its entry.
        {{DOWN, DOWN, F1}, 2},
        {Then({DOWN}, Click(8, 25)), 1},
    };
    for (const Case &c : cases) {
        ScenarioResult r = RunMenu(drive, c.keys);
        ASSERT_TRUE(r.exhausted) << r.Screen();
        EXPECT_EQ(MenuHighlight(r), c.highlighted) << r.Screen();
        EXPECT_EQ(PageShown(r), 0);
    }
}

TEST(HelpMenu, QuitAndEscPutTheScreenBackExactly) {
    TempDrive drive(HelpLayout(HelpFile(NumberedPages())));
    const std::vector<ScriptStep> ways[] = {
        {ESC},
        {Bytes("q")},
        {Bytes("Q")},
        {DOWN, DOWN, DOWN, ENTER},
        Click(30, 14),
        {Bytes("p"), PGDN, PGDN, ESC, Bytes("Q")},
        {Bytes("d"), PGDN, PGDN, PGDN, Bytes("e"), ESC, ESC},
    };
    for (const auto &way : ways) {
        ScenarioResult r = RunMenu(drive, way);
        EXPECT_EQ(r.exit_code, RETURNED) << r.Screen();
    }
}

TEST(HelpMenu, WithoutAHelpFileTheMessageShowsAndTheScreenComesBack) {
    TempDrive drive(HelpLayout());
    ScenarioResult waiting = RunMenu(drive, {});
    ASSERT_TRUE(waiting.exhausted);
    EXPECT_EQ(waiting.RowText(1).substr(0, 36),
              "Unable to load help file tvhelp.hlp.");
    EXPECT_EQ(RunMenu(drive, {Bytes("x")}).exit_code, RETURNED);
}

TEST(HelpMenu, OnACgaItTurnsBlinkingOffAgainWhenItCloses) {
    TempDrive drive(HelpLayout(HelpFile(NumberedPages())));
    ScenarioOptions options = drive.Options();
    options.adapter = ADAPTER_CGA;
    options.monitor = MONITOR_COLOUR;
    ScenarioResult r = RunHelp(
        {ESC},
        [] {
            Pc().mode_port_writes.clear();
            HelpMenu();
            const auto &writes = Pc().mode_port_writes;
            if (writes.empty() || writes.back() != 0x09) DosExit(1);
        },
        options);
    EXPECT_EQ(r.exit_code, RETURNED);
}

TEST(HelpMenu, F1FromTheMainMenuAndBackLeavesTheMainScreenAsItWas) {
    TempDrive drive(HelpLayout(HelpFile(NumberedPages())));
    auto run = [&](std::vector<ScriptStep> script) {
        script.insert(script.begin(), WaitMs(10));
        return RunScenario(drive.Options(), script, [] {
            FillBlankRun();
            InitVideo();
            AllocateDatabase();
            for (int g = 0; g < GROUP_COUNT; g++)
                snprintf(menu_names[g], MENU_NAME_BYTES, "Menu %c", 'A' + g);
            for (int i = 0; i < ITEM_COUNT; i++)
                command_aliases[i][0] = '\0';
            for (int s = 0; s < OPTION_COUNT; s++)
                option_strings[s][0] = '\0';
            strcpy(command_aliases[0], "First item");
            for (int k = 0; k < COLOUR_COUNT; k++)
                strcpy(option_strings[SLOT_FIRST_COLOUR + k],
                       k == 0 ? "1" : "14");
            ApplySettings();
            last_second = ReadTime();
            ReadDate();
            DrawMainScreen();
            help_menu_screen = HelpMenu;
            std::vector<uint8_t> before(FarPointer(0xB800, 0),
                                        FarPointer(0xB800, 0) + 4000);
            MainMenuLoop();
            bool same =
                std::equal(before.begin(), before.end(), FarPointer(0xB800, 0));
            DosExit(same ? RETURNED : 1);
        });
    };
    // On the way: the menu, then the pages of Program Use.
    EXPECT_EQ(MenuHighlight(run({F1})), 0);
    EXPECT_EQ(PageShown(run({F1, Bytes("P"), PGDN})), 2);
    ScenarioResult back = run({F1, Bytes("P"), PGDN, PGDN, ESC});
    EXPECT_EQ(MenuHighlight(back), 0) << back.Screen();
    // Q leaves help; Enter then ends the loop on the item it was on.
    ScenarioResult r =
        run({F1, Bytes("P"), PGDN, PGDN, ESC, Bytes("Q"), ENTER});
    EXPECT_EQ(r.exit_code, RETURNED) << r.Screen();
    // The main screen's highlight comes back with it: the item's alias.
    EXPECT_EQ(r.highlight_row, 13);
    EXPECT_EQ(r.highlight_column, 34);
}
