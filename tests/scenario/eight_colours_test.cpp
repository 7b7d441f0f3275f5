// Every screen of the program in the built-in colours, drawn as a terminal
// with 8 colours shows it: no two kinds of text side by side that the PC
// tells apart (a hot-key letter and its label, a total line and the tape
// above it) come out in the same colours.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "launcher/tarvik.h"
#include "platform/cell_mapper.h"
#include "tests/scenario/core_drive.h"
#include "tests/scenario/setup_fixture.h"

namespace {

using namespace core_test;
using namespace setup_test;

constexpr int B3 = 13;

// The stored form of a password, made in the parent.
std::string StoredForm(const char *password) {
    static char slot[OPTION_BYTES];
    char *kept = option_strings[0];
    option_strings[0] = slot;
    int result = StorePassword(0, password);
    option_strings[0] = kept;
    return result == 0 ? std::string(slot) : std::string();
}

// The colours the menus ship with (data/default_menus.txt), General
// Background to Status Line Foreground.
const char *const BUILT_IN_COLOURS[COLOUR_COUNT] = {
    "1", "15", "14", "3", "0", "4", "7", "0", "1", "15", "1", "7", "0"};

Fields Database(bool title_today, bool protect_a0) {
    Fields f = BlankFields();
    for (int g = 0; g < GROUP_COUNT; g++)
        f[MenuLine(g)] = std::string("Menu ") + char('A' + g);
    f[AliasLine(0)] = "Shell";
    f[CommandLine(0)] = "sh";
    if (protect_a0) f[OptionLine(0)] = StoredForm("pw");
    f[AliasLine(B3)] = "An item";
    f[CommandLine(B3)] = "true";
    f[OptionLine(SLOT_SCREEN_SPEED)] = "f";
    for (int k = 0; k < COLOUR_COUNT; k++)
        f[OptionLine(SLOT_FIRST_COLOUR + k)] = BUILT_IN_COLOURS[k];
    if (title_today) {
        f[OptionLine(SLOT_TITLE_MONTH)] = "12";
        f[OptionLine(SLOT_TITLE_DAY)] = "20";
    }
    return f;
}

// The look of a cell on a terminal with 8 colours: colours and bold.
std::tuple<int16_t, int16_t, uint8_t> Look(uint8_t ch, uint8_t attribute) {
    MappedCell m = MapCell(ch, attribute, ColourMode::COLOURS_8, true);
    return {m.foreground, m.background, m.style};
}

// Whether a cell shows text on the PC: a glyph that is no line or block of
// a frame, a shade or a shadow (code page 437's 0xB0 to 0xDF), in a colour
// other than its background's.
bool ShowsGlyph(const ScenarioResult &r, int row, int column) {
    uint8_t ch = r.Char(row, column), attribute = r.Attr(row, column);
    return ch != ' ' && ch != 0 && ch != 0xFF && (ch < 0xB0 || ch > 0xDF) &&
           (attribute & 0x0F) != (attribute >> 4);
}

// Each pair of attributes that glyphs side by side (in any of the eight
// directions) are drawn in, and look alike in 8 colours, once with a place.
std::vector<std::string> LookAlikes(const ScenarioResult &r) {
    std::vector<std::string> found;
    std::set<std::pair<uint8_t, uint8_t>> said;
    for (int row = 1; row <= 25; row++)
        for (int column = 1; column <= 80; column++) {
            if (!ShowsGlyph(r, row, column)) continue;
            uint8_t a = r.Attr(row, column);
            for (int dr = -1; dr <= 1; dr++)
                for (int dc = -1; dc <= 1; dc++) {
                    int nr = row + dr, nc = column + dc;
                    if (nr < 1 || nr > 25 || nc < 1 || nc > 80) continue;
                    if (!ShowsGlyph(r, nr, nc)) continue;
                    uint8_t b = r.Attr(nr, nc);
                    if (a == b ||
                        Look(r.Char(row, column), a) != Look(r.Char(nr, nc), b))
                        continue;
                    if (!said.insert({std::min(a, b), std::max(a, b)}).second)
                        continue;
                    std::ostringstream out;
                    out << std::hex << "attribute " << int(a) << " at row "
                        << std::dec << row << ", column " << column << " and "
                        << std::hex << int(b) << " beside it";
                    found.push_back(out.str());
                }
        }
    return found;
}

struct Screen {
    const char *name;
    Script keys;
    bool title_today = true;
    bool protect_a0 = false;
};

TEST(EightColours, NoTwoKindsOfTextOnAScreenLookAlike) {
    const Screen screens[] = {
        {"main screen", {}},
        {"title box", {}, false},
        {"help menu", {F1}},
        {"help page", Steps({{F1}, Type("p")})},
        {"setup menu", {F2}},
        {"setup help", {F2, F1}},
        {"item picker", Steps({{F2}, Type("i")})},
        {"item editor", Steps({{F2}, Type("ib3")})},
        {"item editor, full field notice",
         Steps({{F2}, Type("ib3"), Type(std::string(17, 'n'))})},
        {"colour editor", Steps({{F2}, Type("c")})},
        {"a colour chosen", Steps({{F2}, Type("cg")})},
        {"screen speed", Steps({{F2}, Type("s")})},
        {"set password picker", Steps({{F2}, Type("p")})},
        {"first password box", Steps({{F2}, Type("pb3")})},
        {"edit protection", Steps({{F2}, Type("e")})},
        {"move item", Steps({{F2}, Type("m")})},
        {"move item, second pick", Steps({{F2}, Type("mb3")})},
        {"item password", Type("0"), true, true},
        {"calculator with a total", Steps({{Key(0x3E00)}, Type("5+3\r7*")})},
    };
    for (const Screen &screen : screens) {
        TempDrive drive;
        drive.Put("tvdata.dat", DataFileBytes(Database(screen.title_today,
                                                       screen.protect_a0)));
        drive.Put("tvhelp.hlp", HelpFileBytes());
        Script script = screen.keys;
        script.insert(script.begin(), WaitMs(10));
        ScenarioResult r =
            RunScenario(drive.Options(), script, [] { TarvikMain(); });
        ASSERT_TRUE(r.exhausted) << screen.name << "\n" << r.Screen();

        for (const std::string &pair : LookAlikes(r))
            ADD_FAILURE() << screen.name << ": " << pair
                          << " look alike in 8 colours\n"
                          << r.Screen();
    }
}

} // namespace
