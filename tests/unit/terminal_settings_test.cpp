// What the environment asks of the terminal's colours: the variables that
// make the display monochrome, an empty one counting as unset.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/terminal/terminal_frontend.h"

namespace {

// Checks MonochromeAsked against a table of environments and colour counts. For each case an
// Environment object clears the variables listed here, sets those the case names and restores the
// earlier values when it is destroyed. A variable that a case sets but this list lacks would stay
// set for later cases.
const char *const VARIABLES[] = {"NO_COLOR", "TARVIK_COLORS", "TARVIK_DISPLAY"};

// Sets the variables for one case, and puts them back as they were.
class Environment {
  public:
    explicit Environment(
        const std::vector<std::pair<const char *, const char *>> &set) {
        for (const char *name : VARIABLES) {
            const char *value = getenv(name);
            // Copied before the unsetenv, since the pointer from getenv need not survive a change
            // to the environment. nullopt marks a variable that was unset, which the destructor
            // must tell from one set to "".
            saved_.emplace_back(name, value ? std::optional<std::string>(value)
                                            : std::nullopt);
            unsetenv(name);
        }
        for (const auto &[name, value] : set)
            setenv(name, value, 1);
    }
    ~Environment() {
        for (const auto &[name, value] : saved_)
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
    }

  private:
    std::vector<std::pair<const char *, std::optional<std::string>>> saved_;
};

TEST(TerminalSettings, WhatMakesTheDisplayMonochrome) {
    struct Case {
        const char *name;
        std::vector<std::pair<const char *, const char *>> set;
        // Passed to MonochromeAsked: with no variables set, 256 expects false and 2 expects true,
        // yet 2 with TARVIK_COLORS=16 expects false.
        int entry_colours;
        bool monochrome;
    } cases[] = {
        {"nothing set", {}, 256, false},
        {"NO_COLOR set", {{"NO_COLOR", "1"}}, 256, true},
        {"NO_COLOR with any value", {{"NO_COLOR", "0"}}, 256, true},
        {"NO_COLOR empty counts as unset", {{"NO_COLOR", ""}}, 256, false},
        {"colours named outweigh NO_COLOR",
         {{"NO_COLOR", "1"}, {"TARVIK_COLORS", "256"}},
         256,
         false},
        {"an empty TARVIK_COLORS names none",
         {{"NO_COLOR", "1"}, {"TARVIK_COLORS", ""}},
         256,
         true},
        {"TARVIK_COLORS=mono", {{"TARVIK_COLORS", "mono"}}, 256, true},
        {"an entry without colours", {}, 2, true},
        {"an entry without colours, colours named",
         {{"TARVIK_COLORS", "16"}},
         2,
         false},
        {"a monochrome adapter", {{"TARVIK_DISPLAY", "hercules"}}, 256, true},
    };
    for (const Case &c : cases) {
        // Needs its name: an unnamed temporary would be destroyed, and the variables restored,
        // before the check below ran.
        Environment environment(c.set);
        EXPECT_EQ(MonochromeAsked(c.entry_colours), c.monochrome) << c.name;
    }
}

} // namespace
