// The link between tv and the menu program: the menu's report as the menu
// writes it and as tv reads it, byte by byte as it comes down the pipe.
#include <gtest/gtest.h>

#include <string>

#include "launcher/link.h"

namespace {

using namespace std::string_literals;

// Gives an answer its enumerator's name, so a failed comparison prints words such as LEFT instead
// of a bare number. The switch has no default, which lets a compiler's switch warning point at an
// enumerator added later.
const char *Named(MenuSaid said) {
    switch (said) {
    case MenuSaid::UNFINISHED:
        return "UNFINISHED";
    case MenuSaid::LAUNCH:
        return "LAUNCH";
    case MenuSaid::LEFT:
        return "LEFT";
    case MenuSaid::NO_REPORT:
        return "NO_REPORT";
    }
    return "?";
}

} // namespace

// Each row is the sum of the bytes received so far, not one read. UNFINISHED means more bytes
// could still complete a report, NO_REPORT that none could: "launch 1234567" is refused at its
// seventh digit, before any line end, while "launch 999999\n" goes on waiting for its text.
TEST(MenuReport, ReadAsItComesDownThePipe) {
    struct Case {
        const char *name;
        // A std::string and not a char pointer, because one row holds a zero byte: with the s
        // suffix its literal keeps all 13 bytes, 9 of header and 4 of text.
        std::string said;
        MenuSaid answer;
        std::string batch; // on LAUNCH
    } cases[] = {
        {"nothing yet", "", MenuSaid::UNFINISHED, ""},
        {"the start of left", "lef", MenuSaid::UNFINISHED, ""},
        {"left without its line end", "left", MenuSaid::UNFINISHED, ""},
        {"left", "left\n", MenuSaid::LEFT, ""},
        {"what follows a whole report is not looked at", "left\nlaunch 1\nx",
         MenuSaid::LEFT, ""},
        {"a longer word", "lefty\n", MenuSaid::NO_REPORT, ""},
        {"left with a blank", "left \n", MenuSaid::NO_REPORT, ""},
        {"left after other bytes", "xleft\n", MenuSaid::NO_REPORT, ""},
        {"the start of launch", "launc", MenuSaid::UNFINISHED, ""},
        {"launch without its length", "launch ", MenuSaid::UNFINISHED, ""},
        {"part of the length", "launch 1", MenuSaid::UNFINISHED, ""},
        {"the length and no text", "launch 3\n", MenuSaid::UNFINISHED, ""},
        {"part of the text", "launch 3\nab", MenuSaid::UNFINISHED, ""},
        {"the whole text", "launch 3\nabc", MenuSaid::LAUNCH, "abc"},
        {"bytes after the text stay out of it", "launch 3\nabcdef",
         MenuSaid::LAUNCH, "abc"},
        {"an empty text", "launch 0\n", MenuSaid::LAUNCH, ""},
        {"leading zeros", "launch 007\ncls\ntv\n", MenuSaid::LAUNCH,
         "cls\ntv\n"},
        {"any byte in the text", "launch 4\n\0\n\r\xff"s, MenuSaid::LAUNCH,
         "\0\n\r\xff"s},
        {"six digits still to be told", "launch 999999\nabc",
         MenuSaid::UNFINISHED, ""},
        {"seven digits", "launch 1234567", MenuSaid::NO_REPORT, ""},
        {"no digits", "launch \nabc", MenuSaid::NO_REPORT, ""},
        {"a sign", "launch -3\nabc", MenuSaid::NO_REPORT, ""},
        {"a blank after the length", "launch 3 \nabc", MenuSaid::NO_REPORT, ""},
        {"a CR LF line end", "launch 3\r\nabc", MenuSaid::NO_REPORT, ""},
        {"no blank after the word", "launch3\nabc", MenuSaid::NO_REPORT, ""},
        {"another case", "Launch 3\nabc", MenuSaid::NO_REPORT, ""},
        {"another word", "lunch 3\nabc", MenuSaid::NO_REPORT, ""},
    };
    for (const Case &c : cases) {
        // No row expects this word as its text, so it shows both that an answer other than LAUNCH
        // leaves batch alone and that "launch 0\n" really empties it.
        std::string batch = "untouched";
        const MenuSaid answer = ReadMenuReport(c.said, &batch);
        EXPECT_STREQ(Named(answer), Named(c.answer)) << c.name;
        if (c.answer == MenuSaid::LAUNCH)
            EXPECT_EQ(batch, c.batch) << c.name;
        else
            EXPECT_EQ(batch, "untouched") << c.name;
    }
}

// What the menu writes is read back whole, and every part of it that has
// come so far asks for more.
TEST(MenuReport, WhatTheMenuWritesIsReadBack) {
    // Lengths of 0, 21 and 4000 bytes; the second has line ends of its own, which must not be
    // taken for the end of the report.
    const std::string texts[] = {"", "cls\n\nc:\ncd\\tarvik\ntv\n",
                                 std::string(4000, 'x')};
    for (const std::string &text : texts) {
        const std::string report = MenuReport(REPORT_LAUNCH, text.c_str());
        std::string batch;
        EXPECT_EQ(ReadMenuReport(report, &batch), MenuSaid::LAUNCH);
        EXPECT_EQ(batch, text);
        // Stops one byte short of the whole report, which would be LAUNCH. The ASSERT ends the
        // test at the first wrong prefix, where the longest text could otherwise fail thousands of
        // times.
        for (size_t cut = 0; cut < report.size(); cut++)
            ASSERT_EQ(ReadMenuReport(report.substr(0, cut), &batch),
                      MenuSaid::UNFINISHED)
                << "the first " << cut << " bytes of " << text.size();
    }
    const std::string left = MenuReport(REPORT_LEFT);
    std::string batch;
    EXPECT_EQ(left, "left\n");
    EXPECT_EQ(ReadMenuReport(left, &batch), MenuSaid::LEFT);
    // The cuts run from nothing to "left"; only the fifth byte, the line end, completes the
    // report.
    for (size_t cut = 0; cut < left.size(); cut++)
        EXPECT_EQ(ReadMenuReport(left.substr(0, cut), &batch),
                  MenuSaid::UNFINISHED);
}
