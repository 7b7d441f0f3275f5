// Keyboard and mouse input: key codes from BIOS key words and shift flags,
// the three reading modes, mouse change reports, cell positions and clicks.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/scripted/scripted_frontend.h"
#include "screen/screen.h"

namespace {

// Offset in the BIOS data area of the byte that holds the state of the shift and lock keys.
constexpr int BDA_KEYBOARD_FLAGS = 0x17;

// Puts the mouse globals back to "not started yet". mouse_present starts at 1 and is cleared once
// InitMouse finds no mouse, so without this a test without a mouse would affect the next.
void ResetInputState() {
    mouse_initialised = 0;
    mouse_present = 1;
    mouse_button_count = 0;
    last_mouse_x = last_mouse_y = last_mouse_buttons = 0;
}

void Boot(bool mouse) {
    ResetMachine(ADAPTER_VGA, MONITOR_ANALOG_COLOUR, mouse);
    ResetInputState();
}

// Writes a key code to standard output, where a scenario's parent reads it.
void Report(int code) {
    char text[16];
    snprintf(text, sizeof text, "%d;", code);
    DosStandardOutput(text);
}

// A key word holds the scan code in its high byte and the character in its low byte. Plain
// characters answer the low byte; function and keypad keys answer the scan code plus a base chosen
// by the shift flags. Alt+A is 1024 + 0x1E = 1054, and both Shifts with F1 are 768 + 0x54. Keypad
// 8 is K_UP with Num Lock on or off, so its character '8' is ignored.
TEST(ScreenInputTest, KeyWordsBecomeKeyCodes) {
    struct Case {
        const char *name;
        uint16_t word;
        uint8_t flags;
        bool numlock;
        int16_t code;
    } cases[] = {
        {"letter", 0x1E61, 0, false, 'a'},
        {"shifted letter", 0x1E41, SHIFT_LEFT, false, 'A'},
        {"Esc", 0x011B, 0, false, K_ESC},
        {"Backspace", 0x0E08, 0, false, K_BACKSPACE},
        {"Enter", 0x1C0D, 0, false, K_ENTER},
        {"keypad Enter", 0x1C0D, 0, true, K_ENTER},
        {"Ctrl+D", 0x2004, SHIFT_CTRL, false, 4},
        {"keypad star", 0x372A, 0, false, '*'},
        {"Alt with keypad digits", 0x00E9, 0, false, 0xE9},
        {"F1", 0x3B00, 0, false, K_F1},
        {"F10", 0x4400, 0, false, K_F10},
        {"keypad 8, Num Lock on", 0x4838, 0, true, K_UP},
        {"keypad 8, Num Lock off", 0x4800, 0, false, K_UP},
        {"keypad 7, Num Lock on", 0x4737, 0, true, K_HOME},
        {"keypad minus", 0x4A2D, 0, false, K_PAD_MINUS},
        {"keypad plus", 0x4E2B, 0, false, K_PAD_PLUS},
        {"Del", 0x5300, 0, false, K_DEL},
        {"Shift+Tab", 0x0F00, SHIFT_LEFT, false, K_SHIFT_TAB},
        {"Shift+F1", 0x5400, SHIFT_RIGHT, false, K_SHIFT_F1},
        {"both Shifts+F1", 0x5400, SHIFT_LEFT | SHIFT_RIGHT, false, 768 + 84},
        {"Alt+A", 0x1E00, SHIFT_ALT, false, 1054},
        {"Alt+F1", 0x6800, SHIFT_ALT, false, K_ALT_F1},
        {"Alt+X", 0x2D00, SHIFT_ALT, false, K_ALT_X},
        // Ctrl, and Alt with a Shift, land in ranges no screen acts on.
        {"Ctrl+F1", 0x5E00, SHIFT_CTRL, false, K_BASE_CTRL + 0x5E},
        {"Ctrl+Alt+Del", 0x5300, SHIFT_CTRL | SHIFT_ALT, false,
         K_BASE_CTRL + 0x53},
        {"Ctrl+keypad 8", 0x8D00, SHIFT_CTRL, false, K_BASE_CTRL + 0x8D},
        {"Alt+Shift+F1", 0x6800, SHIFT_ALT | SHIFT_LEFT, false,
         K_BASE_ALT_SHIFT + 0x68},
        {"key word 0", 0x0000, 0, false, 256 + 0xFF},
    };
    for (const Case &c : cases) {
        // A fresh machine for each case, so that Num Lock or a key left from one cannot change the
        // next.
        Boot(false);
        if (c.numlock) Pc().bios_data[BDA_KEYBOARD_FLAGS] |= SHIFT_NUMLOCK;
        PushKey(c.word, c.flags);
        EXPECT_EQ(GetKey(GET_KEY_WAIT), c.code) << c.name;
    }
}

TEST(ScreenInputTest, PollingAnswersAtOnceAndTakesOneKey) {
    Boot(false);
    EXPECT_EQ(GetKey(GET_KEY_POLL), K_NONE);
    PushKey(0x1E61, 0);
    PushKey(0x3B00, 0);
    EXPECT_EQ(GetKey(GET_KEY_POLL), 'a');
    // A poll takes a single key and leaves F1 in the buffer for the next call.
    EXPECT_EQ(Pc().keys.count, 1);
    EXPECT_EQ(GetKey(GET_KEY_POLL), K_F1);
    EXPECT_EQ(GetKey(GET_KEY_POLL), K_NONE);

    PushKey(0x1E61, 0);
    PushKey(0x3000, 0);
    FlushKeys();
    EXPECT_EQ(Pc().keys.count, 0);
}

// With no front end nothing can fill an empty buffer: a wait for a key ends
// at once with a message instead of hanging whatever called it; so does one
// whose only key is a paste, which a menu drops.
TEST(ScreenInputDeathTest, AWaitWithNoFrontEndAndNoKeyFailsAtOnce) {
    Boot(false);
    // EXPECT_DEATH runs its statement in a child process, so the buffer in this process stays as
    // it was for the checks that follow.
    EXPECT_DEATH(GetKey(GET_KEY_WAIT), "no front end");
    EXPECT_DEATH(GetKey(GET_KEY_FLUSH), "no front end");
    PushKey(0x1E61, 0, true);
    EXPECT_DEATH(GetKey(GET_KEY_WAIT), "no front end");
}

// Pasted keys reach GetKey only while a text field waits for a key;
// anywhere else they are read and dropped.
TEST(ScreenInputTest, PastedKeysReachOnlyATextField) {
    Boot(false);
    PushKey(0x1E61, 0, true);
    PushKey(0x3062, 0);
    PushKey(0x2E63, 0, true);
    // The pasted 'a' ahead of it is dropped on the way to the typed 'b'. The next poll drops the
    // pasted 'c' as well, and the count of 0 shows that it was taken out and not left waiting.
    EXPECT_EQ(GetKey(GET_KEY_POLL), 'b');
    EXPECT_EQ(key_pasted, 0);
    EXPECT_EQ(GetKey(GET_KEY_POLL), K_NONE);
    EXPECT_EQ(Pc().keys.count, 0);

    text_entry = 1;
    PushKey(0x1E61, 0, true);
    PushKey(0x3062, 0);
    EXPECT_EQ(GetKey(GET_KEY_WAIT), 'a');
    // key_pasted describes the key just returned, so it goes back to 0 with the typed 'b' that
    // follows.
    EXPECT_EQ(key_pasted, 1);
    EXPECT_EQ(GetKey(GET_KEY_WAIT), 'b');
    EXPECT_EQ(key_pasted, 0);
    // ResetInputState does not touch this flag, so it is cleared here for the tests that run
    // later.
    text_entry = 0;
}

TEST(ScreenInputTest, FlushThenWaitIgnoresKeysTypedBefore) {
    ScenarioOptions options;
    // The two keys pushed inside are in the buffer before GetKey is called and must be thrown
    // away. The scripted key comes during the wait, and its low byte 0x7A is 122.
    ScenarioResult result = RunScenario(options, {Key(0x2C7A)}, [] {
        PushKey(0x1E61, 0);
        PushKey(0x3B00, 0);
        Report(GetKey(GET_KEY_FLUSH));
    });
    EXPECT_TRUE(result.returned);
    EXPECT_EQ(result.standard_output, "122;");
}

// A click counts when the button comes up, wherever the pointer is by then, so a button still held
// or mere motion does not end the wait.
TEST(ScreenInputTest, WaitKeyOrClickEndsOnKeyOrAnyButtonReleased) {
    struct Case {
        const char *name;
        std::vector<ScriptStep> script;
        bool ends;
    } cases[] = {
        {"key", {Key(0x1E61)}, true},
        {"left click", {MouseAt(5, 5, 1, true), MouseAt(5, 5, 0, true)}, true},
        {"right click", {MouseAt(5, 5, 2, true), MouseAt(6, 5, 0, true)}, true},
        {"press held",
         {MouseAt(5, 5, 1, true), MouseAt(9, 9, 1, false)},
         false},
        {"motion only", {MouseAt(5, 5), MouseAt(70, 20)}, false},
    };
    for (const Case &c : cases) {
        ScenarioOptions options;
        ScenarioResult result = RunScenario(options, c.script, [] {
            ResetInputState();
            WaitKeyOrClick();
            Report(GetKey(GET_KEY_POLL));
        });
        EXPECT_EQ(result.returned, c.ends) << c.name;
        // A wait that does not end uses up its script, so a run either returns or is exhausted.
        EXPECT_EQ(result.exhausted, !c.ends) << c.name;
        // The key that ended the wait was dropped.
        if (c.ends) {
            EXPECT_EQ(result.standard_output, "0;") << c.name;
        }
    }
}

TEST(ScreenInputTest, MouseStartsLazilyAndReportsOnlyChanges) {
    Boot(true);
    // The value -1 cannot come from a report, so it shows below that MouseStatus leaves the record
    // alone when it answers 0.
    MouseRecord record = {-1, -1, -1};
    EXPECT_EQ(MouseStatus(&record), 0) << "nothing moved since the reset";
    // Nothing called InitMouse here: the first MouseStatus started the mouse itself.
    EXPECT_EQ(mouse_initialised, 1);
    EXPECT_EQ(mouse_button_count, 3);
    EXPECT_EQ(Pc().mouse.show_counter, 0) << "pointer shown";
    EXPECT_EQ(record.column, -1);

    PushMouse(12, 7, MOUSE_LEFT, true);
    ASSERT_EQ(MouseStatus(&record), 1);
    EXPECT_EQ(record.column, 12);
    EXPECT_EQ(record.row, 7);
    EXPECT_EQ(record.buttons, MOUSE_LEFT);

    record = {-1, -1, -1};
    EXPECT_EQ(MouseStatus(&record), 0) << "held still";
    EXPECT_EQ(MouseStatus(&record), 0);
    EXPECT_EQ(record.column, -1);
}

// A cell is 8 by 8 pixels and cells count from 1, so x = 639 gives 639 / 8 + 1 = 80 and y = 199
// gives 25. The point 7,7 lies in the same cell as 0,0 and is still reported, so a change is not
// judged by the cell.
TEST(ScreenInputTest, PixelsMapToCells) {
    struct Case {
        int16_t x, y, column, row;
    } cases[] = {
        {0, 0, 1, 1},
        {7, 7, 1, 1},
        {8, 8, 2, 2},
        {639, 199, 80, 25},
    };
    Boot(true);
    InitMouse();
    for (const Case &c : cases) {
        Pc().mouse.state.Push(c.x, c.y, 0, false);
        MouseRecord record;
        ASSERT_EQ(MouseStatus(&record), 1) << c.x << "," << c.y;
        EXPECT_EQ(record.column, c.column) << c.x << "," << c.y;
        EXPECT_EQ(record.row, c.row) << c.x << "," << c.y;
    }
}

TEST(ScreenInputTest, MoveShowAndHideDriveTheDriver) {
    Boot(true);
    EXPECT_EQ(MoveMouse(10, 5), 1);
    // The pointer goes to the top left pixel of the cell: (10 - 1) * 8 = 72 across and (5 - 1) * 8
    // = 32 down.
    EXPECT_EQ(Pc().mouse.state.x(), 72);
    EXPECT_EQ(Pc().mouse.state.y(), 32);
    EXPECT_EQ(HideMouse(), 1);
    // The driver counts hides and shows: 0 is visible, and a hide takes it to -1, so each hide
    // needs a show of its own.
    EXPECT_EQ(Pc().mouse.show_counter, -1);
    EXPECT_EQ(ShowMouse(), 1);
    EXPECT_EQ(Pc().mouse.show_counter, 0);
}

TEST(ScreenInputTest, WithoutMouseEveryOperationAnswersZero) {
    Boot(false);
    EXPECT_EQ(InitMouse(), 0);
    EXPECT_EQ(mouse_present, 0);
    MouseRecord record = {-1, -1, -1};
    // A report is waiting, yet MouseStatus must still answer 0 and leave the record as it is.
    PushMouse(5, 5, MOUSE_LEFT, true);
    EXPECT_EQ(MouseStatus(&record), 0);
    EXPECT_EQ(record.column, -1);
    EXPECT_EQ(ShowMouse(), 0);
    EXPECT_EQ(HideMouse(), 0);
    EXPECT_EQ(MoveMouse(3, 3), 0);
}

// A rectangle at rows 5-7, columns 10-20, fed through the driver one report
// at a time.
class ScreenMouseClickTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Boot(true);
        InitMouse();
    }
    // Answers MouseInRegion for the report of a mouse at (column, row).
    int16_t At(int column, int row, uint8_t buttons) {
        // The last argument says whether the buttons changed, which is worked out from the call
        // before. MouseStatus must answer 1 each time, so two calls in a row need a different cell
        // or different buttons.
        PushMouse(column, row, buttons, buttons != last_buttons_);
        last_buttons_ = buttons;
        EXPECT_EQ(MouseStatus(&record_), 1);
        // The region is given as top, bottom, left, right: rows 5 to 7, then columns 10 to 20.
        return MouseInRegion(&record_, &latch_, 5, 7, 10, 20);
    }
    MouseRecord record_ = {};
    // Remembers between reports that the left button went down inside the region. MouseInRegion
    // sets it on such a press and clears it when it answers a click.
    int16_t latch_ = 0;
    uint8_t last_buttons_ = 0;
};

TEST_F(ScreenMouseClickTest, PressAndReleaseInsideClicksOnceOnRelease) {
    EXPECT_EQ(At(12, 6, MOUSE_LEFT), 0);
    EXPECT_EQ(latch_, 1);
    EXPECT_EQ(At(14, 6, MOUSE_LEFT), 0) << "dragging inside";
    EXPECT_EQ(At(14, 6, 0), 1);
    EXPECT_EQ(latch_, 0);
    // The latch was cleared by the click, so more movement with the button up does not click
    // again.
    EXPECT_EQ(At(15, 6, 0), 0);
}

TEST_F(ScreenMouseClickTest, ReleaseOutsideClicksOnFirstReportBackInside) {
    EXPECT_EQ(At(12, 6, MOUSE_LEFT), 0);
    EXPECT_EQ(At(40, 6, MOUSE_LEFT), 0) << "dragged out";
    EXPECT_EQ(At(40, 6, 0), 0) << "released outside";
    EXPECT_EQ(latch_, 1) << "outside reports leave the latch alone";
    // The latch is still set from the press, so the first report inside with the button up
    // completes the click, even though the release came at column 40.
    EXPECT_EQ(At(18, 7, 0), 1);
    EXPECT_EQ(latch_, 0);
}

TEST_F(ScreenMouseClickTest, APressOutsideDraggedInsideIsNoClick) {
    EXPECT_EQ(At(40, 6, MOUSE_LEFT), 0) << "pressed on empty screen";
    EXPECT_EQ(At(12, 6, MOUSE_LEFT), 0) << "dragged inside";
    // A button that is down inside is not enough to set the latch: the press itself has to happen
    // there.
    EXPECT_EQ(latch_, 0);
    EXPECT_EQ(At(12, 6, 0), 0) << "released inside";
    // The next press inside is a click again.
    EXPECT_EQ(At(13, 6, MOUSE_LEFT), 0);
    EXPECT_EQ(At(13, 6, 0), 1);
}

TEST_F(ScreenMouseClickTest, MovingThePointerIsNotAMouseReport) {
    EXPECT_EQ(At(12, 6, MOUSE_LEFT), 0);
    EXPECT_EQ(At(40, 6, 0), 0) << "released outside: the latch stays armed";
    // A screen moves the pointer onto its highlighted row; that must not
    // count as the user coming back with the button up.
    MoveMouse(15, 6);
    EXPECT_EQ(MouseStatus(&record_), 0);
    EXPECT_EQ(latch_, 1);
}

TEST_F(ScreenMouseClickTest, RightButtonNeverClicks) {
    EXPECT_EQ(At(12, 6, MOUSE_RIGHT), 0);
    EXPECT_EQ(At(12, 6, 0), 0);
    // Right and middle together do not set the latch either: only the left button does.
    EXPECT_EQ(At(12, 6, MOUSE_RIGHT | MOUSE_MIDDLE), 0);
    EXPECT_EQ(At(13, 6, 0), 0);
    EXPECT_EQ(latch_, 0);
}

TEST_F(ScreenMouseClickTest, EdgesAreInclusive) {
    struct Case {
        int column, row;
        bool inside;
    } cases[] = {
        {10, 5, true}, {20, 7, true},  {10, 7, true},  {20, 5, true},
        {9, 6, false}, {21, 6, false}, {15, 4, false}, {15, 8, false},
    };
    for (const Case &c : cases) {
        latch_ = 0;
        At(c.column, c.row, MOUSE_LEFT);
        EXPECT_EQ(latch_, c.inside ? 1 : 0) << c.column << "," << c.row;
        // Set by hand, because a press outside leaves the latch at 0. The release is then judged
        // by its position alone, and an outside cell must answer 0 even with the latch set.
        latch_ = 1;
        EXPECT_EQ(At(c.column, c.row, 0), c.inside ? 1 : 0)
            << c.column << "," << c.row;
    }
}

} // namespace
