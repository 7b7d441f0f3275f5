// The help file: unscrambling any bytes into the eleven pages without
// overrunning them, building tvhelp.hlp from the shipped pages and refusing
// pages that would not fit the viewer's window, and every shipped page as
// the viewer shows it.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/menu_database.h"
#include "help/help.h"
#include "launcher/launcher.h"
#include "platform/cell_mapper.h"
#include "platform/pc.h"
#include "platform/scripted/scripted_frontend.h"
#include "screen/screen.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// XOR with the one constant is its own inverse, so this same function turns plain text into file
// bytes and a built file back into plain text.
std::string Scramble(std::string plain) {
    for (char &c : plain)
        c = char(uint8_t(c) ^ password_scramble);
    return plain;
}

// Eleven page buffers of exactly HELP_PAGE_BYTES on the heap, so that the
// address sanitizer sees a write past any of them.
struct Pages {
    std::unique_ptr<char[]> buffers[HELP_PAGE_COUNT];
    char *pointers[HELP_PAGE_COUNT];
    Pages() {
        for (int k = 0; k < HELP_PAGE_COUNT; ++k) {
            buffers[k].reset(new char[HELP_PAGE_BYTES]);
            // The '?' filler holds no zero byte, so a page that UnscrambleHelp leaves untouched or
            // unterminated cannot pass for an empty one.
            memset(buffers[k].get(), '?', HELP_PAGE_BYTES);
            pointers[k] = buffers[k].get();
        }
    }
    // Takes plain text and scrambles it first, so the cases can be written readably. Returns the
    // count from UnscrambleHelp; the pages stay in the buffers until Page reads them.
    int Unscramble(const std::string &plain) {
        std::string data = Scramble(plain);
        return UnscrambleHelp(reinterpret_cast<const uint8_t *>(data.data()),
                              data.size(), pointers);
    }
    // Reads up to the first zero byte, so it depends on the terminator that Unscramble has to
    // leave in each buffer. Call it only after Unscramble.
    std::string Page(int k) const { return pointers[k]; }
};

// The end marker as its code page 437 byte, the lower right box corner. In the UTF-8 page sources
// the same character is U+2518.
const std::string END = "\xD9";

using tarvik::test::Slurp;

// Page numbers are padded to two digits: page 3 is page03.txt and page 10 is page10.txt.
fs::path PageSource(int k) {
    char name[16];
    snprintf(name, sizeof name, "page%02d.txt", k);
    return fs::path(TARVIK_SOURCE_DIR) / "data" / "help" / name;
}

// The position in the vector is the page number, which is the order HelpFileFromPages takes them
// in.
std::vector<std::string> ShippedPages() {
    std::vector<std::string> pages;
    for (int k = 0; k < HELP_FILE_PAGES; ++k)
        pages.push_back(Slurp(PageSource(k)));
    return pages;
}

// A folder of its own for drive C, with c:\tarvik in it, removed with
// everything in it.
struct TempRoot {
    tarvik::test::TempFolder folder{"tarvik-helpfile"};
    // A reference into the folder member, so it must stay declared after it: members are
    // initialised in declaration order.
    const fs::path &path = folder.Path();
    TempRoot() { fs::create_directories(path / "tarvik"); }
};

// UTF-8 of one code page 437 byte, as the terminal shows it.
std::string Utf8(uint8_t byte) {
    // The table gives a Unicode code point, and its size picks one, two or three UTF-8 bytes. Byte
    // 0x82 is U+00E9 and gives C3 A9; byte 0xD9 is U+2518 and gives E2 94 98.
    uint32_t c = CP437_TO_UNICODE[byte];
    std::string out;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | c >> 6);
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xE0 | c >> 12);
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------------------
// Unscrambling
// ---------------------------------------------------------------------------

TEST(UnscrambleHelp, ElevenPagesInTheFileLayout) {
    std::string plain;
    for (int k = 0; k < HELP_PAGE_COUNT; ++k)
        plain += "page " + std::to_string(k) + "\r\nline two" + END + "\r\n";
    // Text after the eleventh page, with a marker of its own, must neither raise the count nor
    // write through a twelfth pointer.
    plain += "whatever follows is ignored" + END + "xx";
    Pages pages;
    EXPECT_EQ(pages.Unscramble(plain), HELP_PAGE_COUNT);
    EXPECT_EQ(pages.Page(0), "page 0\r\nline two" + END);
    // The CR after each marker is dropped; the LF opens the next page.
    EXPECT_EQ(pages.Page(1), "\npage 1\r\nline two" + END);
    EXPECT_EQ(pages.Page(10), "\npage 10\r\nline two" + END);
}

// Ending a page uses up two bytes: the marker, which stays as the last character of the page, and
// the byte after it, which is dropped whatever it is. The '-' in the cases is that dropped byte.
// In "ab", marker, marker, "c", the second marker is the dropped byte, so page 1 starts at "c" and
// only one page has ended.
TEST(UnscrambleHelp, MarkersOnlyEndAPageFromItsSecondByteOn) {
    struct Case {
        const char *name;
        std::string plain;
        // The return value expected: pages that reached their marker and dropped byte, not pages
        // that hold text.
        int ended;
        std::vector<std::string> pages;
    } cases[] = {
        {"a marker as the first byte stays in the page",
         END + "ab" + END + "-" + "c" + END + "-",
         2,
         {END + "ab" + END, "c" + END}},
        {"a marker as the second byte ends it",
         "a" + END + "-b" + END + "-",
         2,
         {"a" + END, "b" + END}},
        {"two markers in a row: the second is dropped",
         "ab" + END + END + "c",
         1,
         {"ab" + END, "c"}},
        {"a plain zero only shortens the text",
         std::string("ab\0cd", 5) + END + "-e" + END + "-",
         2,
         {"ab", "e" + END}},
    };
    for (const Case &c : cases) {
        Pages pages;
        EXPECT_EQ(pages.Unscramble(c.plain), c.ended) << c.name;
        // Compares just the pages a case lists; what the later buffers hold is left to the next
        // test.
        for (size_t k = 0; k < c.pages.size(); ++k)
            EXPECT_EQ(pages.Page(int(k)), c.pages[k])
                << c.name << ", page " << k;
    }
}

TEST(UnscrambleHelp, BadFilesEndAtTheDataAndCutLongPages) {
    // The most text a page keeps. The marker counts towards it: 899 letters and a marker fit
    // whole, while 1000 letters lose their last 100 and the marker too. Such a cut page still
    // counts as ended, since the scan goes on to the marker to find where the next page starts.
    const std::string a900(900, 'A');
    struct Case {
        const char *name;
        std::string plain;
        int ended;
        std::vector<std::string> pages; // the rest must be empty
    } cases[] = {
        {"empty", "", 0, {}},
        {"one byte", "x", 0, {"x"}},
        {"ends after a marker, before its dropped byte",
         "ab" + END,
         0,
         {"ab" + END}},
        {"three markers, then the data ends inside page 3",
         "a" + END + "-b" + END + "-c" + END + "-\nd",
         3,
         {"a" + END, "b" + END, "c" + END, "\nd"}},
        {"no markers: the first page keeps 900 bytes",
         std::string(HELP_READ_BYTES, 'A'),
         0,
         {a900}},
        {"a page of exactly 900 bytes is whole",
         std::string(899, 'B') + END + "-next" + END + "-",
         2,
         {std::string(899, 'B') + END, "next" + END}},
        {"an overlong page is cut, and the next is where it was",
         std::string(1000, 'L') + END + "-next" + END + "-",
         2,
         {std::string(900, 'L'), "next" + END}},
    };
    for (const Case &c : cases) {
        Pages pages;
        EXPECT_EQ(pages.Unscramble(c.plain), c.ended) << c.name;
        for (int k = 0; k < HELP_PAGE_COUNT; ++k) {
            // Pages beyond the listed ones must read as empty strings, so bad data still has to
            // leave all eleven buffers terminated.
            std::string want = size_t(k) < c.pages.size() ? c.pages[k] : "";
            EXPECT_EQ(pages.Page(k), want) << c.name << ", page " << k;
        }
    }
}

// ---------------------------------------------------------------------------
// Building tvhelp.hlp
// ---------------------------------------------------------------------------

TEST(HelpFileBuilder, TheShippedPagesRoundTripInTheFileLayout) {
    std::string why;
    std::string file = BuildHelpFile(&why);
    ASSERT_FALSE(file.empty()) << why;
    ASSERT_LE(file.size(), size_t(HELP_READ_BYTES) + 1); // and a final LF
    // BuildHelpFile is given no pages, so this ties what it builds to the page files in the source
    // tree, byte for byte.
    EXPECT_EQ(file, HelpFileFromPages(ShippedPages(), &why));

    Pages pages;
    ASSERT_EQ(UnscrambleHelp(reinterpret_cast<const uint8_t *>(file.data()),
                             file.size(), pages.pointers),
              HELP_PAGE_COUNT);
    // Plain, the file is a DOS text file ending in CR LF.
    std::string plain = Scramble(file);
    // The CR is the byte dropped after the last marker, and the LF is the one byte allowed beyond
    // HELP_READ_BYTES above.
    EXPECT_EQ(plain.substr(plain.size() - 3), END + "\r\n");
    for (int k = 0; k < HELP_PAGE_COUNT; ++k) {
        std::string page = pages.Page(k);
        ASSERT_LE(page.size(), size_t(HELP_PAGE_CHARS)) << k;
        EXPECT_EQ(page.back(), '\xD9') << k;
        // The line end after each marker is CR LF. The CR is dropped and the LF is left as the
        // first byte of the next page, so every page but page 0 starts with one.
        EXPECT_EQ(page[0] == '\n', k > 0) << k;
        // Back in UTF-8, a page is its source: LF line ends, the end mark
        // as the box corner it is.
        std::string utf8;
        // Starts past that opening LF, which belongs to the file layout and is not in the page
        // source.
        for (size_t i = k > 0 ? 1 : 0; i < page.size(); ++i)
            if (page[i] == '\n')
                utf8 += '\n';
            else if (page[i] != '\r')
                utf8 += Utf8(uint8_t(page[i]));
        std::string source = Slurp(PageSource(k));
        // The source is expected to end in one LF, and the end mark takes its place, right after
        // the last character of the text.
        EXPECT_EQ(utf8, source.substr(0, source.size() - 1) + "\u2518") << k;
    }
}

// The help reads right without UTF-8 too, where the viewer draws near-ASCII
// glyphs: a page's characters beyond ASCII are lines and arrows, which come
// out as lines and arrows (+ - | ^ v < >), never letters or signs, which
// would read as other ones (é as e, ß as B, ½ as %).
TEST(HelpFileBuilder, EveryShippedPageReadsRightWithoutUtf8) {
    std::string why, file = BuildHelpFile(&why);
    ASSERT_FALSE(file.empty()) << why;
    Pages pages;
    ASSERT_EQ(UnscrambleHelp(reinterpret_cast<const uint8_t *>(file.data()),
                             file.size(), pages.pointers),
              HELP_PAGE_COUNT);
    for (int k = 0; k < HELP_PAGE_COUNT; ++k) {
        const std::string page = pages.Page(k);
        // The last byte is the end mark, which every page has, so only the text before it is
        // checked.
        for (char c : page.substr(0, page.size() - 1)) {
            const uint8_t byte = uint8_t(c);
            if (byte == '\r' || byte == '\n' || (byte >= 0x20 && byte < 0x7F))
                continue;
            // In code page 437, 0xB3 to 0xDA are the box-drawing characters and 0x18 to 0x1B the
            // four arrows. An accented letter such as 0x82 is in neither range and fails.
            const bool lines = byte >= 0xB3 && byte <= 0xDA;
            const bool arrows = byte >= 0x18 && byte <= 0x1B;
            EXPECT_TRUE(lines || arrows) << "page " << k << ": " << Utf8(byte)
                                         << " shows as " << Cp437ToAscii(byte);
        }
    }
}

TEST(HelpFileBuilder, RefusesPagesThatDoNotFitOrCannotBeShown) {
    // One short of the 54 columns a line may have, which leaves room for the end mark when it is
    // the last line.
    const std::string w53(53, 'w');
    // Joins the lines without a final LF, so the end mark lands on the last of them: lines(2, "x")
    // is "x\nx".
    auto lines = [](int count, const std::string &line) {
        std::string page;
        for (int i = 0; i < count; ++i)
            page += (i ? "\n" : "") + line;
        return page;
    };
    // The end mark takes a column, so a last line of 54 characters is refused though the same line
    // fits higher up. Page 0 holds 16 lines and page 7 only 15, because the LF that opens a later
    // page uses up a row. The overlong form C0 A0 would decode to a space, and must be refused as
    // bad UTF-8 instead.
    struct Case {
        const char *name;
        int page;
        std::string text;
        const char *reason; // "" when the page fits
    } cases[] = {
        {"54 columns", 3, "x\n" + w53 + "w\nend", ""},
        {"55 columns", 3, "x\n" + w53 + "ww\nend",
         "help page 3, line 2: longer than 54 columns"},
        {"a last line of 53 and the end mark", 3, "x\n" + w53, ""},
        {"a last line of 54 and the end mark", 3, "x\n" + w53 + "w",
         "help page 3, line 2: longer than 54 columns"},
        {"16 lines on page 0", 0, lines(16, w53), ""},
        {"17 lines on page 0", 0, lines(17, "x"),
         "help page 0, line 17: the page runs into the button row; it holds "
         "16 lines"},
        {"15 lines on page 7", 7, lines(15, w53), ""},
        {"16 lines on page 7", 7, lines(16, "x"),
         "help page 7, line 16: the page runs into the button row; it holds "
         "15 lines"},
        {"CR LF line ends", 5, "one\r\ntwo\r\n", ""},
        {"box characters and arrows", 5,
         "\u250c\u2500\u2510 \u2191\u2193 "
         "\u2550\u2551 \u00e9",
         ""},
        {"the end mark inside a page", 2, "ab\u2518cd",
         "help page 2, line 1: \u2518 ends a page"},
        {"a tab", 1, "a\tb", "help page 1, line 1: control character 9"},
        {"no code page 437 character", 1, "ok\n\u20ac",
         "help page 1, line 2: U+20AC has no code page 437 character"},
        {"not UTF-8", 1, "caf\xC3", "help page 1, line 1: not UTF-8"},
        {"an overlong UTF-8 form", 1, "\xC0\xA0", "not UTF-8"},
        {"a glyph the text output would act on", 1, "\u25d8",
         "help page 1, line 1: the character for byte 8 cannot be shown"},
        {"empty", 4, "\n", "help page 4 is empty"},
    };
    for (const Case &c : cases) {
        // The other ten pages are valid, so a refusal can come only from the page under test.
        std::vector<std::string> pages(HELP_FILE_PAGES, "fine");
        pages[size_t(c.page)] = c.text;
        std::string why;
        std::string file = HelpFileFromPages(pages, &why);
        if (c.reason[0] == '\0') {
            EXPECT_FALSE(file.empty()) << c.name << ": " << why;
        } else {
            EXPECT_TRUE(file.empty()) << c.name;
            // The reason is looked for as a part of the message, so a case may give just the piece
            // that matters.
            EXPECT_NE(why.find(c.reason), std::string::npos)
                << c.name << ": " << why;
        }
    }
    // A wrong number of pages is refused as a whole, with an empty result and a message that names
    // the count needed.
    std::string why;
    EXPECT_EQ(HelpFileFromPages(std::vector<std::string>(10, "x"), &why), "");
    EXPECT_NE(why.find("11 pages"), std::string::npos) << why;
}

TEST(HelpFileBuilder, InstallingAlwaysWritesTheHelpFileAndKeepsTheMenus) {
    TempRoot temp;
    const fs::path &root = temp.path;
    // Points drive C at the temporary folder. It has to be set before InstallDefaults runs, so
    // that the installer works on this folder.
    setenv("TARVIK_DRIVE_C", root.c_str(), 1);
    // The unnamed stream closes at the end of the statement, so the bytes are on disk before the
    // install. The 0xFF byte and binary mode make any rewriting of the menus show.
    std::ofstream(root / "tarvik" / "tvdata.dat", std::ios::binary)
        << "my menus\r\n\xff";
    std::ofstream(root / "tarvik" / "tvhelp.hlp", std::ios::binary)
        << "damaged";

    std::string report, warnings, why;
    ASSERT_TRUE(InstallDefaults(false, &report, &warnings, &why)) << why;
    // The old file held "damaged", so a match proves that an existing help file is replaced, while
    // the menu file next to it stays as it was.
    EXPECT_EQ(Slurp(root / "tarvik" / "tvhelp.hlp"), BuildHelpFile(&why));
    EXPECT_EQ(Slurp(root / "tarvik" / "tvdata.dat"), "my menus\r\n\xff");
    EXPECT_NE(report.find((root / "tarvik" / "tvhelp.hlp").string()),
              std::string::npos)
        << report;
    unsetenv("TARVIK_DRIVE_C");
}

// Each shipped page in the viewer's window, read back from the screen: every
// line where it belongs, nothing wrapped, nothing under the button row.
TEST(HelpFileBuilder, EveryShippedPageReadsAsWrittenInTheViewer) {
    TempRoot temp;
    const fs::path &root = temp.path;
    std::string why, file = BuildHelpFile(&why);
    ASSERT_FALSE(file.empty()) << why;
    // Written before the scenarios start, in the folder they use as drive C, so that the viewer
    // loads the file just built.
    std::ofstream(root / "tarvik" / "tvhelp.hlp", std::ios::binary) << file;
    ScenarioOptions options;
    options.drive_c = root.string();

    for (int16_t k = 0; k < HELP_FILE_PAGES; ++k) {
        // Each page gets a run of its own, so nothing drawn for one page can be left on the screen
        // of the next.
        ScenarioResult r = RunScenario(options, {}, [k] {
            FillBlankRun();
            InitVideo();
            ClearScreen();
            ShowHelp(k, 1, help_loaded, 0);
            // The exit code carries the load state out of the scenario: anything but 1 in
            // help_loaded gives exit code 1, and the check below stops the test before it compares
            // a screen.
            DosExit(help_loaded == 1 ? 0 : 1);
        });
        ASSERT_EQ(r.exit_code, 0) << k;
        // The window's rows 1-18 are screen rows 5-22, columns 10-64; the
        // page starts on its row 2, or on row 3 after its opening LF.
        std::vector<std::string> shown;
        for (int row = 5; row <= 22; ++row) {
            std::string line;
            for (int column = 10; column <= 64; ++column)
                line += Utf8(r.Char(row, column));
            // Cells after the text read as spaces, so trailing ones are cut here and from the
            // expected lines below; spaces at the end of a source line are therefore not compared.
            while (!line.empty() && line.back() == ' ')
                line.pop_back();
            shown.push_back(line);
        }
        std::string source = Slurp(PageSource(k));
        // The loop below takes a line only when it finds its LF, so a last line without one would
        // be missed.
        if (source.empty() || source.back() != '\n') source += '\n';
        std::vector<std::string> expected(18);
        // Index 0 stands for screen row 5. Page 0 starts at index 1, screen row 6; the others
        // start at index 2, screen row 7, since their opening LF moves them down.
        size_t row = k > 0 ? 2 : 1, start = 0;
        for (size_t end; (end = source.find('\n', start)) != std::string::npos;
             start = end + 1, ++row)
            if (row < 17) expected[row] = source.substr(start, end - start);
        // After the loop row is one past the last line, so row - 1 is where the end mark goes. The
        // check keeps a page with too many lines from indexing past the vector.
        ASSERT_LT(row - 1, expected.size()) << k;
        expected[row - 1] += "\u2518";
        for (std::string &line : expected)
            while (!line.empty() && line.back() == ' ')
                line.pop_back();
        // Comparing all 18 rows at once also catches text where none belongs, such as the rest of
        // a wrapped line. On failure the whole screen is printed.
        EXPECT_EQ(shown, expected) << "page " << k << "\n" << r.Screen();
    }
}
