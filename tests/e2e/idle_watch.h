// IdleWatch: how a program waiting for input idles, from what the kernel
// keeps for it. It counts the sleeps that ended (each is one wake-up) and
// looks again and again at where the process is. Neither figure moves when
// the machine is busy: a busy machine preempts a running program, which is
// not a sleep, and a program that waits in poll is found there however slow
// the rest of the machine is. Its CPU share, which load does move, belongs
// to the benchmarks.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "tests/e2e/pty_session.h"

namespace tarvik::e2e {

struct IdleReport {
    bool readable = false;     // /proc answered for the whole watch
    double seconds = 0;        // how long the watch lasted
    std::uint64_t wakeups = 0; // sleeps that ended (voluntary switches)
    int looks = 0;             // times the process state was read
    int in_poll = 0;           // of them, asleep in poll or ppoll
    std::string elsewhere;     // the first look that found it elsewhere

    // Wake-ups per second of the watch.
    double WakeupsPerSecond() const {
        return seconds > 0 ? double(wakeups) / seconds : 0;
    }
};

// Watches the session's process for about seconds, reading its output all
// the while so that it never blocks on a full terminal.
IdleReport WatchIdle(PtySession &s, double seconds);

// Passes when the report shows a program asleep in poll at nearly every
// look and waking at most about once a second, as the idle rule has it: it
// waits for input or the next whole second. A loop that spins is never
// found asleep; one that ticks wakes many times a second.
::testing::AssertionResult IdlesInPoll(const IdleReport &report);

} // namespace tarvik::e2e
