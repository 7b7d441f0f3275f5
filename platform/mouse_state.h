// The mouse driver's event queue and its read rule: each read applies queued
// motion up to and including one button change, so that a press and a
// release that arrive together still give two reports. Each report carries
// its place among all the input, so that a read can stop short of what came
// after a key, and the changes no screen read can be dropped. Free of
// curses.
#pragma once

#include <stdint.h>

#include <stddef.h>

#include <deque>

// No sequence number: the end of time.
constexpr uint64_t NO_SEQUENCE = UINT64_MAX;

class MouseState {
  public:
    // Queues a report at pixel (x, y) with the buttons down after it. Runs of
    // pure motion are coalesced. The picture is x 0-639, y 0-199; a report
    // outside it comes from the margin of a larger terminal and is off the
    // screen: a button pressed there is never seen down, motion there with
    // no button down is dropped, and a release there (or a drag with a
    // button pressed inside) is read with the pointer off the screen, where
    // it lies in no rectangle of any screen.
    // sequence: the report's place among all the input, rising.
    // hide_press: a button this report presses is kept out of view, as one
    // pressed off the picture is, until the terminal reports it up: the
    // click it begins is no click (see PushMouse).
    void Push(int16_t x, int16_t y, uint8_t buttons, bool button_change,
              uint64_t sequence = 0, bool hide_press = false);
    // Applies queued reports that came before `before` (all of them with
    // NO_SEQUENCE), up to and including the first button change, then
    // answers the current position and buttons. Off the screen, the
    // position answered is the one the report gave (one cell past an edge,
    // as the front ends clamp it).
    void Read(int16_t *x, int16_t *y, int16_t *buttons,
              uint64_t before = NO_SEQUENCE);
    // The sequence of the oldest queued report, and of the oldest queued
    // button change; NO_SEQUENCE when there is none.
    uint64_t NextSequence() const;
    uint64_t NextChange() const;
    // Takes the reports that came before `sequence` in without reporting
    // their button changes, as if nobody had read the mouse while they were
    // made: the pointer moves, a button they released is up, and a button
    // they pressed stays out of view until the terminal reports it up.
    void DropBefore(uint64_t sequence);
    // Moves the pointer (driver function 4); queued motion stays queued.
    void Move(int16_t x, int16_t y);
    // Clamps the vertical range (driver function 8).
    void SetVerticalRange(int16_t minimum, int16_t maximum);
    // Pending reports, for tests and the idle logic.
    bool Pending() const { return !queue_.empty(); }
    // The pointer as drawn: the last position on the screen.
    int16_t x() const { return x_; }
    int16_t y() const { return y_; }
    uint8_t buttons() const { return buttons_; }
    // Whether the last report read left the pointer off the screen.
    bool off_screen() const { return off_screen_; }
    // Forgets everything queued and centres the pointer (driver reset).
    void Reset();

  private:
    struct Report {
        int16_t x, y;
        uint8_t buttons; // as the driver shows them
        bool button_change;
        uint8_t reported;  // as the terminal reported them
        uint64_t sequence; // its place among all the input
    };
    // Takes a report into the current state.
    void Apply(const Report &report);

    std::deque<Report> queue_;
    int16_t x_ = 320, y_ = 100;
    uint8_t buttons_ = 0;
    bool off_screen_ = false;
    int16_t off_x_ = 0, off_y_ = 0; // where the pointer is off the screen
    int16_t y_min_ = 0, y_max_ = 199;
    uint8_t reported_buttons_ = 0; // buttons down as the terminal reports
    uint8_t pressed_off_ = 0;      // buttons pressed off the screen and not
                                   // yet released: never seen down
    static constexpr size_t MAX_QUEUED = 256;
};
