// Building the help file c:\tarvik\tvhelp.hlp from the help pages that ship
// with Tarvik (data/help/page00.txt to page10.txt), and checking that each
// page fits the help window as the viewer draws it.
//
// The pages are UTF-8 text; each character becomes its code page 437 byte.
// Plain, the help file is a DOS text file: the lines of each page end with
// CR LF, and the last line of each page ends with the marker 0xD9 (the
// single-line bottom-right corner) followed by CR LF. The CR after a marker
// is the byte the viewer drops, so every page after the first starts with
// the LF, which moves its first line down one row. Every byte is then
// XOR-ed with password_scramble.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/menu_database.h"
#include "help/help.h"
#include "launcher/launcher.h"
#include "platform/cell_mapper.h"
#include "platform/host.h"
#include "platform/pc.h"

namespace {

const char *const SHIPPED_PAGES[HELP_PAGE_COUNT] = {
#include "help_page00.inc"
    ,
#include "help_page01.inc"
    ,
#include "help_page02.inc"
    ,
#include "help_page03.inc"
    ,
#include "help_page04.inc"
    ,
#include "help_page05.inc"
    ,
#include "help_page06.inc"
    ,
#include "help_page07.inc"
    ,
#include "help_page08.inc"
    ,
#include "help_page09.inc"
    ,
#include "help_page10.inc"
};

// The viewer writes a page from row 2 of its text window of 18 rows and 55
// columns, and its buttons on row 18.
constexpr int WINDOW_COLUMNS = 55;
constexpr int FIRST_TEXT_ROW = 2;
constexpr int BUTTON_ROW = 18;

std::string Where(int page, int line) {
    return "help page " + std::to_string(page) + ", line " +
           std::to_string(line) + ": ";
}

// One line of a page in code page 437, or "" with a reason.
bool LineToCp437(const std::string &line, int page, int number,
                 std::string *out, std::string *why) {
    for (size_t at = 0; at < line.size();) {
        long code = NextUtf8(line, &at);
        if (code < 0) {
            *why = Where(page, number) + "not UTF-8";
            return false;
        }
        if (code < 0x20 || code == 0x7F) {
            *why = Where(page, number) + "control character " +
                   std::to_string(code) + " (write blanks, not tabs)";
            return false;
        }
        int cp437 = UnicodeToCp437(uint32_t(code));
        if (cp437 < 0) {
            char hex[24];
            snprintf(hex, sizeof hex, "U+%04lX", code);
            *why =
                Where(page, number) + hex + " has no code page 437 character";
            return false;
        }
        if (cp437 == HELP_PAGE_END) {
            *why = Where(page, number) +
                   "\u2518 ends a page in the help file; each page gets one "
                   "at the end of its last line";
            return false;
        }
        // Glyphs whose bytes the viewer's text output acts on instead of
        // showing them: bell, backspace, line feed, carriage return.
        if (cp437 == 0x07 || cp437 == 0x08 || cp437 == 0x0A || cp437 == 0x0D) {
            *why = Where(page, number) + "the character for byte " +
                   std::to_string(cp437) + " cannot be shown";
            return false;
        }
        *out += char(cp437);
    }
    return true;
}

// A page as the viewer holds it: the LF that the previous page's dropped CR
// leaves (not on page 0), the lines with CR LF between them, the marker.
bool PageBytes(const std::string &source, int page, std::string *out,
               std::string *why) {
    std::string text = source;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty()) {
        *why = "help page " + std::to_string(page) + " is empty";
        return false;
    }
    std::string bytes = page > 0 ? "\n" : "";
    size_t start = 0;
    for (int number = 1;; ++number) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (number > 1) bytes += "\r\n";
        if (!LineToCp437(line, page, number, &bytes, why)) return false;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    bytes += char(HELP_PAGE_END);
    *out = bytes;
    return true;
}

// Follows the page through the viewer's text output: CR to column 1, LF to
// the next row, wrap past column 55. The page fits when every character
// lands on rows 2-17 and no character reaches column 55, after which the
// text position would wrap and the line end open an empty row.
bool PageFits(const std::string &bytes, int page, std::string *why) {
    if (bytes.size() > size_t(HELP_PAGE_CHARS)) {
        *why = "help page " + std::to_string(page) + " is " +
               std::to_string(bytes.size()) + " bytes with its line ends " +
               "and end mark; a page holds " + std::to_string(HELP_PAGE_CHARS);
        return false;
    }
    int row = FIRST_TEXT_ROW, column = 1, line = 1;
    bool first_byte = true;
    for (char c : bytes) {
        if (c == '\r') {
            column = 1;
        } else if (c == '\n') {
            ++row;
            column = 1;
            if (!(page > 0 && first_byte)) ++line;
        } else {
            if (row >= BUTTON_ROW) {
                int room = BUTTON_ROW - FIRST_TEXT_ROW - (page > 0 ? 1 : 0);
                *why = Where(page, line) +
                       "the page runs into the button "
                       "row; it holds " +
                       std::to_string(room) + " lines";
                return false;
            }
            if (column >= WINDOW_COLUMNS) {
                *why = Where(page, line) + "longer than " +
                       std::to_string(WINDOW_COLUMNS - 1) +
                       " columns (the last line counts its end mark)";
                return false;
            }
            ++column;
        }
        first_byte = false;
    }
    return true;
}

} // namespace

std::string HelpFileFromPages(const std::vector<std::string> &pages,
                              std::string *why) {
    if (pages.size() != size_t(HELP_PAGE_COUNT)) {
        *why = "the help file needs " + std::to_string(HELP_PAGE_COUNT) +
               " pages, not " + std::to_string(pages.size());
        return "";
    }
    std::string plain;
    for (int k = 0; k < HELP_PAGE_COUNT; ++k) {
        std::string bytes;
        if (!PageBytes(pages[size_t(k)], k, &bytes, why) ||
            !PageFits(bytes, k, why))
            return "";
        plain += bytes;
        plain += '\r'; // dropped by the viewer
    }
    if (plain.size() > size_t(HELP_READ_BYTES)) {
        *why = "the help pages come to " + std::to_string(plain.size()) +
               " bytes; the viewer reads " + std::to_string(HELP_READ_BYTES);
        return "";
    }
    plain += '\n'; // so that the plain file ends as a text file does
    for (char &c : plain)
        c = char(uint8_t(c) ^ password_scramble);
    return plain;
}

std::string BuildHelpFile(std::string *why) {
    return HelpFileFromPages(
        std::vector<std::string>(SHIPPED_PAGES,
                                 SHIPPED_PAGES + HELP_PAGE_COUNT),
        why);
}

bool InstallHelpFile(std::string *report, std::string *why) {
    std::string data = BuildHelpFile(why);
    if (data.empty()) return false;
    std::string path = HostPath(HELP_FILE);
    DosFile *file = DosOpen(HELP_FILE, "wb");
    bool ok = file && DosWrite(file, data.data(), int(data.size())) >= 0;
    if (!file || DosClose(file) != 0 || !ok) {
        int error = errno;
        static char problem[DOS_MESSAGE_BYTES];
        *why = "cannot write " + path + ": " +
               (DosWriteProblem(HELP_FILE, problem, sizeof problem) != 0
                    ? std::string(problem)
                    : std::string(strerror(error ? error : EIO)));
        return false;
    }
    *report += "wrote    " + path + " (the help pages)\n";
    return true;
}
