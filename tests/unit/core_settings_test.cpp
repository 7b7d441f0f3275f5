// ApplySettings: the screen speed, the thirteen colours, the title date and
// the monochrome override, computed from the option strings.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "core/menu_database.h"
#include "launcher/launcher.h"
#include "screen/screen.h"

namespace {

// Option slots in buffers of the test's own, all empty.
class CoreSettings : public ::testing::Test {
  protected:
    // Points the global option table at this fixture's own buffers, so a test can write a slot and
    // ApplySettings finds it there. The display starts as colour, which keeps the monochrome
    // override out of the way until a test asks for it.
    void SetUp() override {
        memset(slots_, 0, sizeof slots_);
        for (int s = 0; s < OPTION_COUNT; s++)
            option_strings[s] = slots_[s];
        colour_display = 1;
        cga_adapter = 0;
        snow_wait = 0;
    }
    // The buffers die with the fixture, so the global pointers are cleared rather than left
    // dangling for the next test.
    void TearDown() override {
        for (int s = 0; s < OPTION_COUNT; s++)
            option_strings[s] = nullptr;
    }
    // The copy is unbounded: text and its terminator must fit in OPTION_BYTES.
    static void Set(int slot, const char *text) {
        strcpy(option_strings[slot], text);
    }
    // Views the colour structure as bytes so that a loop can index it; this relies on its fields
    // being single bytes in slot order.
    static const uint8_t *Colours() {
        return reinterpret_cast<const uint8_t *>(&colour);
    }

  private:
    char slots_[OPTION_COUNT][OPTION_BYTES];
};

TEST_F(CoreSettings, OnlyAnFOrFAsFirstCharacterMeansFastOutput) {
    struct Case {
        const char *speed;
        int16_t cga, snow_before, snow_after;
    };
    // A fast setting clears snow_wait whatever the adapter. Anything else sets it when cga_adapter
    // is 1 and leaves it as it was when that is 0, hence the two "n" rows with cga 0 that differ
    // only in their starting value. A leading space counts as the first character, so " f" is not
    // fast.
    const Case cases[] = {
        {"f", 1, 1, 0}, {"F", 1, 1, 0}, {"fast", 1, 1, 0}, {"f", 0, 1, 0},
        {"n", 1, 0, 1}, {"N", 1, 0, 1}, {"", 1, 0, 1},     {" f", 1, 0, 1},
        {"x", 1, 0, 1}, {"n", 0, 0, 0}, {"n", 0, 1, 1},    {"", 0, 1, 1},
    };
    for (const Case &c : cases) {
        Set(SLOT_SCREEN_SPEED, c.speed);
        cga_adapter = c.cga;
        snow_wait = c.snow_before;
        ApplySettings();
        EXPECT_EQ(snow_wait, c.snow_after)
            << '"' << c.speed << "\" cga " << c.cga << " snow_wait was "
            << c.snow_before;
    }
}

TEST_F(CoreSettings, ColourSlotsConvertAsDecimalNumbersIntoOneByte) {
    struct Case {
        const char *text;
        uint8_t value;
    };
    // Leading blanks and one sign are accepted, and conversion stops at the first non-digit, so
    // "0x10" gives 0 and "- 3" gives 0. The result keeps its low eight bits: 300 - 256 = 44, and
    // -1 becomes 255.
    const Case cases[] = {
        {" 12", 12},   {"", 0},    {"\t7", 7},  {"+5", 5},
        {"12abc", 12}, {"abc", 0}, {"-1", 255}, {"300", 44},
        {"0x10", 0},   {"  -", 0}, {"- 3", 0},  {"15 ", 15},
    };
    const int calendar_foreground = SLOT_FIRST_COLOUR + 4;
    for (const Case &c : cases) {
        Set(calendar_foreground, c.text);
        ApplySettings();
        EXPECT_EQ(colour.calendar_foreground, c.value) << '"' << c.text << '"';
    }
}

TEST_F(CoreSettings, EachColourComesFromItsOwnSlot) {
    // Every slot gets a different value, k + 2, so two colours swapped or shifted by one slot
    // would show.
    for (int k = 0; k < COLOUR_COUNT; k++)
        Set(SLOT_FIRST_COLOUR + k, std::to_string(k + 2).c_str());
    ApplySettings();
    EXPECT_EQ(colour.general_background, 2);
    EXPECT_EQ(colour.title, 3);
    EXPECT_EQ(colour.date, 4);
    EXPECT_EQ(colour.calendar_background, 5);
    EXPECT_EQ(colour.calendar_foreground, 6);
    EXPECT_EQ(colour.hotkey, 7);
    EXPECT_EQ(colour.menu_background, 8);
    EXPECT_EQ(colour.menu_foreground, 9);
    EXPECT_EQ(colour.menu_bar_background, 10);
    EXPECT_EQ(colour.menu_bar_foreground, 11);
    EXPECT_EQ(colour.menu_border, 12);
    EXPECT_EQ(colour.status_line_background, 13);
    EXPECT_EQ(colour.status_line_foreground, 14);
}

TEST_F(CoreSettings, TheTitleDateComesFromSlots126And127) {
    Set(SLOT_TITLE_MONTH, " 12");
    Set(SLOT_TITLE_DAY, "09");
    ApplySettings();
    EXPECT_EQ(title_month, 12);
    EXPECT_EQ(title_day, 9);
    // Applying again over 12 and 9 shows that empty or non-numeric text stores 0 instead of
    // leaving the earlier date.
    Set(SLOT_TITLE_MONTH, "");
    Set(SLOT_TITLE_DAY, "x");
    ApplySettings();
    EXPECT_EQ(title_month, 0);
    EXPECT_EQ(title_day, 0);
}

TEST_F(CoreSettings, AMonochromeDisplayTakesItsOwnColoursAndNeverWaits) {
    // Each value differs from the monochrome one at the same index, so a colour the override
    // missed would fail the comparison.
    const char *const chosen[COLOUR_COUNT] = {
        "1", "14", "3", "3", "9", "12", "2", "5", "4", "6", "1", "2", "11"};
    for (int k = 0; k < COLOUR_COUNT; k++)
        Set(SLOT_FIRST_COLOUR + k, chosen[k]);
    Set(SLOT_SCREEN_SPEED, "n");
    Set(105, "kept");
    // Holds copies of the text, not pointers, so a change made inside a slot is noticed: the
    // override must alter the computed colours and leave the options alone.
    std::vector<std::string> before;
    for (int s = 0; s < OPTION_COUNT; s++)
        before.push_back(option_strings[s]);

    colour_display = 0;
    // With speed "n" and this adapter a colour display would wait, so the 0 expected below can
    // only come from the override.
    cga_adapter = 1;
    snow_wait = 1;
    ApplySettings();
    const uint8_t monochrome[COLOUR_COUNT] = {0, 7, 15, 7, 0, 15, 7,
                                              0, 0, 15, 0, 0, 15};
    for (int k = 0; k < COLOUR_COUNT; k++)
        EXPECT_EQ(Colours()[k], monochrome[k]) << "colour " << k;
    EXPECT_EQ(snow_wait, 0);
    for (int s = 0; s < OPTION_COUNT; s++)
        EXPECT_EQ(option_strings[s], before[s]) << "slot " << s;
}

// The speed and colours a data file lacks are those of the menus that ship
// with Tarvik, as an import gives them; a file that ended early takes them
// all, since its last lines, the settings, may have moved.
TEST_F(CoreSettings, MissingSettingsAreThoseOfTheShippedMenus) {
    MenuFields shipped;
    std::string why;
    ASSERT_TRUE(
        MenusFromText(DefaultMenusText(), "default menus", &shipped, &why))
        << why;
    // The option slots are the last OPTION_COUNT fields of the menus, so slot 0 lies at
    // DATA_FIELD_COUNT - OPTION_COUNT.
    auto built_in = [&](int slot) {
        return shipped[size_t(DATA_FIELD_COUNT - OPTION_COUNT + slot)];
    };
    // A complete file, one short by a single line, and an empty one; one missing line is enough to
    // lose the file's own settings.
    for (int lines : {DATA_FIELD_COUNT, DATA_FIELD_COUNT - 1, 0}) {
        SCOPED_TRACE(lines);
        data_file_lines = int16_t(lines);
        // Emptied on each pass, since the previous one filled these slots with built-in values.
        for (int s = 0; s < OPTION_COUNT; s++)
            Set(s, "");
        Set(SLOT_SCREEN_SPEED, "n");
        Set(SLOT_FIRST_COLOUR + 2, "9");
        TakeBuiltInSettings();
        bool whole = lines == DATA_FIELD_COUNT;
        for (int s = SLOT_SCREEN_SPEED; s < SLOT_FIRST_COLOUR + COLOUR_COUNT;
             s++) {
            // Only the two slots filled above keep their own text, and only for a complete file.
            bool own =
                whole && (s == SLOT_SCREEN_SPEED || s == SLOT_FIRST_COLOUR + 2);
            EXPECT_EQ(option_strings[s],
                      own ? std::string(s == SLOT_SCREEN_SPEED ? "n" : "9")
                          : built_in(s))
                << "slot " << s;
        }
        // Slots outside the speed and colours are not filled in, including the one just past the
        // last colour.
        for (int s : {SLOT_EDIT_PASSWORD, SLOT_FIRST_COLOUR + COLOUR_COUNT,
                      SLOT_TITLE_MONTH, 0})
            EXPECT_STREQ(option_strings[s], "") << "slot " << s;
    }
}

} // namespace
