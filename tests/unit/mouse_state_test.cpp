// The mouse state: presses, releases and motion queued as the driver reports
// them, clamped to the range set, with no button left down.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/mouse_state.h"

namespace {

struct Reading {
    int16_t x, y, buttons;
};

Reading ReadMouse(MouseState &m) {
    Reading r;
    m.Read(&r.x, &r.y, &r.buttons);
    return r;
}

} // namespace

TEST(MouseState, PressAndReleaseTogetherGiveTwoReports) {
    MouseState m;
    m.Push(80, 40, 1, true);
    m.Push(80, 40, 0, true);
    Reading first = ReadMouse(m);
    EXPECT_EQ(first.buttons, 1);
    EXPECT_EQ(first.x, 80);
    Reading second = ReadMouse(m);
    EXPECT_EQ(second.buttons, 0);
    EXPECT_FALSE(m.Pending());
}

TEST(MouseState, MotionIsCoalescedAndAppliedUpToTheButtonChange) {
    MouseState m;
    m.Push(8, 8, 0, false);
    m.Push(16, 16, 0, false);
    m.Push(24, 24, 1, true); // press at the end of a drag
    m.Push(32, 32, 1, false);
    Reading r = ReadMouse(m);
    EXPECT_EQ(r.x, 24);
    EXPECT_EQ(r.buttons, 1);
    r = ReadMouse(m);
    EXPECT_EQ(r.x, 32);
    EXPECT_EQ(r.buttons, 1);
}

TEST(MouseState, AFloodNeverLeavesAButtonStuck) {
    MouseState m;
    for (int i = 0; i < 2000; i++) {
        m.Push(int16_t(i % 640), 0, 1, true);
        m.Push(int16_t(i % 640), 0, 0, true);
    }
    Reading r{};
    while (m.Pending())
        r = ReadMouse(m);
    EXPECT_EQ(r.buttons, 0);
}

TEST(MouseState, RangeClampsPositions) {
    MouseState m;
    m.SetVerticalRange(16, 100);
    m.Push(600, 180, 0, false);
    Reading r = ReadMouse(m);
    EXPECT_EQ(r.x, 600);
    EXPECT_EQ(r.y, 100);
    m.Push(600, 0, 0, false);
    EXPECT_EQ(ReadMouse(m).y, 16);
}

// Reports from the margin of a larger terminal (x or y outside 0-639, 0-199)
// are off the screen: nothing pressed there is seen, motion there alone is
// dropped, and a release there is read off the screen.
TEST(MouseState, OffTheScreenNothingStartsAndNothingIsLeftDown) {
    struct Event {
        int16_t x, y;
        uint8_t buttons;
    };
    struct Case {
        const char *name;
        std::vector<Event> events;
        std::vector<Reading> readings; // one Read per entry, until drained
        int16_t drawn_x, drawn_y;      // where the pointer is drawn at the end
    } cases[] = {
        {"motion in the margin is dropped",
         {{80, 40, 0}, {-8, 40, 0}, {640, 200, 0}},
         {{80, 40, 0}},
         80,
         40},
        {"a press and release in the margin are never seen",
         {{80, 40, 0}, {80, 200, 1}, {80, 200, 0}},
         {{80, 40, 0}},
         80,
         40},
        {"a drag in from the margin is motion with no button",
         {{80, 200, 1}, {80, 40, 1}, {88, 40, 0}},
         {{88, 40, 0}},
         88,
         40},
        {"a press inside released in the margin is released off the screen",
         {{80, 40, 1}, {80, 200, 1}, {80, 200, 0}},
         {{80, 40, 1}, {80, 200, 0}},
         80,
         40},
        {"back from the margin the pointer is on the screen again",
         {{80, 40, 1}, {-8, 40, 0}, {96, 48, 0}},
         {{80, 40, 1}, {-8, 40, 0}, {96, 48, 0}},
         96,
         48},
        {"a second button pressed in the margin is not seen",
         {{80, 40, 1}, {640, 40, 1}, {640, 40, 3}, {640, 40, 2}, {8, 8, 0}},
         {{80, 40, 1}, {640, 40, 0}, {8, 8, 0}},
         8,
         8},
    };
    for (const Case &c : cases) {
        MouseState m;
        uint8_t last = 0;
        for (const Event &e : c.events) {
            m.Push(e.x, e.y, e.buttons, e.buttons != last);
            last = e.buttons;
        }
        for (const Reading &want : c.readings) {
            Reading r = ReadMouse(m);
            EXPECT_EQ(r.x, want.x) << c.name;
            EXPECT_EQ(r.y, want.y) << c.name;
            EXPECT_EQ(r.buttons, want.buttons) << c.name;
        }
        EXPECT_FALSE(m.Pending()) << c.name;
        EXPECT_EQ(m.x(), c.drawn_x) << c.name;
        EXPECT_EQ(m.y(), c.drawn_y) << c.name;
    }
}

// Reports carry their place among all the input: a read stops short of
// those that came after a given place, and dropping what came before one
// takes it in unseen, keeping a button pressed there out of view until the
// terminal reports it up.
TEST(MouseState, ReadsStopAtAPlaceAndDroppedPressesStayUnseen) {
    struct Event {
        int16_t x;
        uint8_t buttons;
        uint64_t sequence;
    };
    struct Case {
        const char *name;
        std::vector<Event> events;
        uint64_t drop_before;          // 0: nothing dropped
        uint64_t read_before;          // of each read
        std::vector<Reading> readings; // one Read per entry
        bool pending;                  // something still queued after them
    } cases[] = {
        {"a read takes only what came before the place",
         {{8, 1, 1}, {8, 0, 3}},
         0,
         2,
         {{8, 0, 1}, {8, 0, 1}},
         true},
        {"a whole click dropped: only the motion after it is read",
         {{8, 1, 1}, {8, 0, 2}, {16, 0, 5}},
         3,
         NO_SEQUENCE,
         {{16, 0, 0}},
         false},
        {"a dropped press hides its drag and release; a new press shows",
         {{8, 1, 1}, {16, 1, 4}, {24, 0, 5}, {32, 1, 6}},
         3,
         NO_SEQUENCE,
         {{32, 0, 1}},
         false},
        {"a press dropped while still held stays unseen",
         {{8, 1, 1}, {16, 1, 4}},
         3,
         NO_SEQUENCE,
         {{16, 0, 0}},
         false},
    };
    for (const Case &c : cases) {
        MouseState m;
        uint8_t last = 0;
        for (const Event &e : c.events) {
            m.Push(e.x, 0, e.buttons, e.buttons != last, e.sequence);
            last = e.buttons;
        }
        if (c.drop_before) m.DropBefore(c.drop_before);
        for (const Reading &want : c.readings) {
            Reading r;
            m.Read(&r.x, &r.y, &r.buttons, c.read_before);
            EXPECT_EQ(r.x, want.x) << c.name;
            EXPECT_EQ(r.buttons, want.buttons) << c.name;
        }
        EXPECT_EQ(m.Pending(), c.pending) << c.name;
    }
    // A release dropped after its press was read leaves the button up.
    MouseState m;
    m.Push(8, 0, 1, true, 1);
    m.Push(8, 0, 0, true, 2);
    EXPECT_EQ(ReadMouse(m).buttons, 1);
    m.DropBefore(3);
    EXPECT_FALSE(m.Pending());
    EXPECT_EQ(ReadMouse(m).buttons, 0);
}
