// The scripted front end and the forked scenario runner that every screen's
// scenarios rely on: virtual time, scripted input, exit codes, stop requests.
#include <gtest/gtest.h>

#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/scripted/scripted_frontend.h"

namespace {

// Polls the clock as the menus do until it has changed count times.
void WaitSecondChanges(int count) {
    uint8_t h, m, s, hs;
    DosGetTime(&h, &m, &s, &hs);
    uint8_t last = s;
    while (count > 0) {
        BiosKeyWaiting();
        DosGetTime(&h, &m, &s, &hs);
        if (s != last) {
            last = s;
            count--;
        }
    }
}

} // namespace

// Two minutes of virtual time pass while the program polls; a front end that
// slept them for real would not reach the exit code before the child's
// timeout (30 s) ends it.
TEST(ScenarioRunner, VirtualTimeRunsOnWhileTheProgramPolls) {
    ScenarioResult r = RunScenario({}, {WaitMs(600000)}, [] {
        WaitSecondChanges(121);
        DosExit(3);
    });
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_GE(r.clock_ms % 86400000, (10 * 3600 + 121) * 1000LL);
    EXPECT_LT(r.clock_ms % 86400000, (10 * 3600 + 122) * 1000LL);
    // About one wait per second: the idle rule sleeps to the next second.
    EXPECT_LE(r.presents, 130);
}

TEST(ScenarioRunner, ScriptedKeysAndBytesReachTheBiosAndTheScreen) {
    std::vector<ScriptStep> script = {Key(0x1E61), Bytes("\x1bOP"), WaitMs(50),
                                      Bytes("Z")};
    ScenarioResult r = RunScenario({}, script, [] {
        for (int i = 0; i < 3; i++) {
            uint16_t word = BiosReadKey();
            PokeWord(0xB800, uint16_t(i * 2), uint16_t(0x0700 | (word >> 8)));
        }
        DosExit(0);
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.Char(1, 1), 0x1E); // 'a'
    EXPECT_EQ(r.Char(1, 2), 0x3B); // F1
    EXPECT_EQ(r.Char(1, 3), 0x2C); // 'Z'
}

TEST(ScenarioRunner, AProgramThatWaitsPastTheScriptIsReported) {
    ScenarioResult r = RunScenario({}, {Key(0x011B)}, [] {
        BiosReadKey();
        PokeWord(0xB800, 0, 0x0758);
        BiosReadKey(); // nothing more will come
    });
    EXPECT_TRUE(r.exhausted);
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_EQ(r.Char(1, 1), 'X');
}

TEST(ScenarioRunner, AStopRequestRunsTheStopHandlerAtTheNextPoll) {
    ScenarioResult r = RunScenario({}, {WaitMs(5000)}, [] {
        SetStopHandler([] { DosStandardOutput("saved"); });
        Pc().stop_requested = 1;
        for (;;)
            BiosKeyWaiting();
    });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.standard_output, "saved");
}

TEST(ScenarioRunner, MouseReportsAndClicksReachTheDriver) {
    std::vector<ScriptStep> script = Click(12, 5);
    ScenarioResult r = RunScenario({}, script, [] {
        int16_t buttons_count;
        MouseDriverReset(&buttons_count);
        int16_t x, y, b, seen = 0;
        int16_t last_b = 0;
        while (seen < 2) {
            MouseDriverRead(&x, &y, &b);
            if (b != last_b) {
                PokeWord(0xB800, uint16_t(seen * 2),
                         uint16_t(0x0730 + b + (x / 8 == 11 && y / 8 == 4)));
                last_b = b;
                seen++;
            }
        }
        DosExit(0);
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.Char(1, 1), '2'); // pressed at column 12, row 5
    EXPECT_EQ(r.Char(1, 2), '1'); // released there
}
