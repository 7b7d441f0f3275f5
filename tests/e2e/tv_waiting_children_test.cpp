// tv's children that wait beside the menu on the screen: the next menu and
// the commands' shell, started ahead of their turn. However they are
// stopped from outside, leaving the menu ends them and tv.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "tests/e2e/installed_drive.h"
#include "tests/e2e/pty_session.h"

namespace {

using tarvik::e2e::PtySession;
using tarvik::e2e::PumpUntil;

const std::string TV = std::string(TARVIK_BIN_DIR) + "/tv";
const char STATUS_LINE[] = "<F1>Help"; // only the menu shows it

// The children of tv that wait out of the terminal's foreground: the next
// menu and the shell.
std::vector<pid_t> WaitingChildren(pid_t tv) {
    std::vector<pid_t> waiting;
    for (pid_t child : tarvik::e2e::Children(tv)) {
        const std::string name = tarvik::e2e::ProcessName(child);
        if ((name == "tarvik" || name == "sh") &&
            !tarvik::e2e::HoldsTerminal(child))
            waiting.push_back(child);
    }
    return waiting;
}

} // namespace

TEST(TvWaitingChildren, StoppedFromOutsideTheyDoNotHoldUpLeaving) {
    tarvik::e2e::InstalledDrive drive;
    ASSERT_TRUE(drive.Make("tv-waiting"));
    PtySession s;
    ASSERT_TRUE(s.Start({TV}, {{"TARVIK_DRIVE_C", drive.Drive().string()}}))
        << s.Error();
    ASSERT_TRUE(s.WaitForText(STATUS_LINE, 6000)) << s.Dump();
    std::vector<pid_t> waiting;
    ASSERT_TRUE(PumpUntil(
        s,
        [&] {
            waiting = WaitingChildren(s.Pid());
            return waiting.size() == 2;
        },
        3000))
        << waiting.size() << " children waiting";
    for (pid_t child : waiting)
        kill(child, SIGSTOP);
    ASSERT_TRUE(PumpUntil(
        s,
        [&] {
            for (pid_t child : waiting)
                if (tarvik::e2e::ProcessState(child) != 'T') return false;
            return true;
        },
        3000));
    s.SendKey("F3");
    auto status = s.WaitForExit(3000);
    ASSERT_TRUE(status.has_value()) << "tv waits for a stopped child";
    EXPECT_EQ(*status, 0) << s.Dump();
    EXPECT_EQ(s.UnrestoredModes(), "");
    for (pid_t child : waiting)
        EXPECT_EQ(tarvik::e2e::ProcessState(child), '?') << child;
}
