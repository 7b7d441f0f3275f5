// Help end to end: the real tarvik in a pseudo-terminal with the help file
// tvinstall writes. F1 opens the help menu over page 0, the sections page
// with PgDn and close with Esc, Q brings the main screen back exactly as it
// was, the pages read as written, box characters and all, and waiting in
// the help sleeps in poll, waking about once a second.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/idle_watch.h"
#include "tests/e2e/installed_drive.h"
#include "tests/e2e/pty_session.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;
using tarvik::e2e::PtySession;
using tarvik::test::Slurp;

namespace {

const std::string BIN_DIR = TARVIK_BIN_DIR;
const char STATUS_LINE[] = "<F1>Help";
constexpr int WAIT_MS = 5000;

// The lines of a shipped help page, as written in data/help.
std::vector<std::string> PageLines(int page) {
    char name[16];
    snprintf(name, sizeof name, "page%02d.txt", page);
    std::stringstream text(
        Slurp(fs::path(TARVIK_SOURCE_DIR) / "data" / "help" / name));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

// Columns from..to of a row as UTF-8, trailing blanks cut.
std::string Cells(const PtySession &s, int row, int from, int to) {
    std::string text;
    for (int column = from; column <= to; ++column) {
        for (char32_t c : s.Cell(row, column).chars) {
            if (c < 0x80) {
                text += char(c);
            } else if (c < 0x800) {
                text += char(0xC0 | c >> 6);
                text += char(0x80 | (c & 0x3F));
            } else {
                text += char(0xE0 | c >> 12);
                text += char(0x80 | (c >> 6 & 0x3F));
                text += char(0x80 | (c & 0x3F));
            }
        }
        if (s.Cell(row, column).chars.empty()) text += ' ';
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

std::string RightTrimmed(std::string text) {
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// The button row of the window from column 10, trailing blanks cut:
// <CANCEL> at screen columns 12-19, <PGUP> at 46-51, <PGDN> at 57-62.
std::string Buttons(bool cancel, bool pgup, bool pgdn) {
    std::string row(55, ' ');
    if (cancel) row.replace(2, 8, "<CANCEL>");
    if (pgup) row.replace(36, 6, "<PGUP>");
    if (pgdn) row.replace(47, 6, "<PGDN>");
    return RightTrimmed(row);
}

// Every cell of the screen but the clock (row 1, columns 67-74), which runs
// on while the help is open.
std::string Picture(const PtySession &s) {
    std::ostringstream out;
    for (int row = 1; row <= 25; ++row)
        for (int column = 1; column <= 80; ++column) {
            if (row == 1 && column >= 67 && column <= 74) continue;
            auto cell = s.Cell(row, column);
            // A cell never written and one written with a blank look alike.
            std::u32string chars = cell.chars.empty() ? U" " : cell.chars;
            for (char32_t c : chars)
                out << uint32_t(c) << ',';
            out << cell.fg_index << '/' << cell.bg_index << '/'
                << int(cell.fg.r) << '.' << int(cell.fg.g) << '.'
                << int(cell.fg.b) << '/' << int(cell.bg.r) << '.'
                << int(cell.bg.g) << '.' << int(cell.bg.b) << '/' << cell.bold
                << cell.reverse << ';';
        }
    return out.str();
}

class Help : public ::testing::Test {
  protected:
    void SetUp() override {
        // tvinstall writes the help file and the default menus.
        ASSERT_TRUE(installed.Make("tarvik-help-e2e", ""));
        root = installed.Root();
        folder = installed.Folder();
        env = {{"TARVIK_DRIVE_C", root.string()}, {"HOME", root.string()}};
        ASSERT_TRUE(fs::exists(folder / "tvhelp.hlp"));
    }

    void StartTarvik(PtySession &s) {
        tarvik::e2e::PtyOptions options;
        options.cwd = folder.string();
        ASSERT_TRUE(s.Start({BIN_DIR + "/tarvik"}, env, options)) << s.Error();
        ASSERT_TRUE(s.WaitForText(STATUS_LINE, WAIT_MS)) << s.Dump();
        ASSERT_TRUE(s.WaitQuiet(300)) << s.Dump();
    }

    // Waits for a page of a section, "k of n" in its heading.
    void WaitForPage(PtySession &s, const char *heading) {
        ASSERT_TRUE(s.WaitForText(heading, WAIT_MS)) << s.Dump();
        ASSERT_TRUE(s.WaitQuiet(100)) << s.Dump();
    }

    // The page's lines in the window: rows 5-22, columns 10-64; page 0 from
    // window row 2, the others from row 3.
    void ExpectPage(const PtySession &s, int page) {
        std::vector<std::string> lines = PageLines(page);
        int first_row = page == 0 ? 6 : 7;
        for (size_t i = 0; i < lines.size(); ++i) {
            std::string want = RightTrimmed(lines[i]);
            if (i + 1 == lines.size()) want += "\u2518"; // the end mark
            int row = first_row + int(i);
            if (page == 0 && row >= 10 && row <= 16) continue; // the menu
            EXPECT_EQ(Cells(s, row, 10, 64), want)
                << "page " << page << ", line " << i + 1 << "\n"
                << s.Dump();
        }
    }

    tarvik::e2e::InstalledDrive installed;
    fs::path root, folder;
    PtySession::Env env;
};

} // namespace

TEST_F(Help, F1ProgramUseTwoPagesOnEscAndQuitLeaveTheMainScreenAsItWas) {
    PtySession s;
    StartTarvik(s);
    const std::string main_screen = Picture(s);

    s.SendKey("F1");
    ASSERT_TRUE(s.WaitForText(" Editing (Detailed info) ", WAIT_MS))
        << s.Dump();
    ASSERT_TRUE(s.WaitQuiet(100));
    ExpectPage(s, 0);

    s.SendKey("P");
    WaitForPage(s, "1 of 3");
    ExpectPage(s, 1);
    EXPECT_EQ(Cells(s, 22, 10, 64), Buttons(true, false, true));
    s.SendKey("PgDn");
    WaitForPage(s, "2 of 3");
    ExpectPage(s, 2);
    EXPECT_EQ(Cells(s, 22, 10, 64), Buttons(true, true, true));
    s.SendKey("PgDn");
    WaitForPage(s, "3 of 3");
    ExpectPage(s, 3);
    EXPECT_EQ(Cells(s, 22, 10, 64), Buttons(true, true, false));

    s.SendKey("Esc");
    ASSERT_TRUE(s.WaitFor(
        [](const PtySession &p) {
            return !p.Find("3 of 3") && p.Find(" Program Use ");
        },
        WAIT_MS))
        << s.Dump();
    s.SendKey("Q");
    ASSERT_TRUE(s.WaitFor(
        [&](const PtySession &p) { return Picture(p) == main_screen; },
        WAIT_MS))
        << s.Dump();
    EXPECT_TRUE(s.Running());
}

TEST_F(Help, TheEditingSectionsReadAsWritten) {
    PtySession s;
    StartTarvik(s);
    s.SendKey("F1");
    ASSERT_TRUE(s.WaitForText(" Program Use ", WAIT_MS)) << s.Dump();
    s.SendKey("e");
    WaitForPage(s, "Editing (General info) ─");
    ExpectPage(s, 4);
    s.SendKey("PgDn");
    WaitForPage(s, "2 of 2");
    ExpectPage(s, 5);
    // PgDn on the last page closes the section; the menu is back on it.
    s.SendKey("PgDn");
    ASSERT_TRUE(s.WaitForText(" Editing (General info)  ", WAIT_MS))
        << s.Dump();
    s.SendKey("d");
    WaitForPage(s, "1 of 3");
    ExpectPage(s, 6);
    // The buttons answer the mouse: a click on the PgDn area.
    s.SendMouse(tarvik::e2e::MouseButton::Left, 60, 22,
                tarvik::e2e::MouseAction::Press);
    s.SendMouse(tarvik::e2e::MouseButton::Left, 60, 22,
                tarvik::e2e::MouseAction::Release);
    WaitForPage(s, "2 of 3");
    ExpectPage(s, 7);
    s.SendKey("PgDn");
    WaitForPage(s, "3 of 3");
    ExpectPage(s, 8);
    s.SendKey("Esc");
    ASSERT_TRUE(s.WaitForText(" Quit ", WAIT_MS)) << s.Dump();
    s.SendKey("Esc");
    ASSERT_TRUE(s.WaitFor([](const PtySession &p) { return !p.Find(" Quit "); },
                          WAIT_MS))
        << s.Dump();
}

TEST_F(Help, WaitingInTheHelpMenuAndTheViewerSleepsInPoll) {
    PtySession s;
    StartTarvik(s);
    s.SendKey("F1");
    ASSERT_TRUE(s.WaitForText(" Program Use ", WAIT_MS)) << s.Dump();
    ASSERT_TRUE(s.WaitQuiet(200));
    EXPECT_TRUE(tarvik::e2e::IdlesInPoll(tarvik::e2e::WatchIdle(s, 3)))
        << "in the help menu";
    s.SendKey("p");
    WaitForPage(s, "1 of 3");
    EXPECT_TRUE(tarvik::e2e::IdlesInPoll(tarvik::e2e::WatchIdle(s, 3)))
        << "in the viewer";
}
