// The mouse driver's event queue and its read rule: each read applies queued
// motion up to and including one button change, so that a press and a
// release that arrive together still give two reports. Free of curses.
#pragma once

#include <stdint.h>

#include <stddef.h>

#include <deque>

class MouseState {
  public:
    // Queues a report at pixel (x, y) with the buttons down after it. Runs of
    // pure motion are coalesced.
    void Push(int16_t x, int16_t y, uint8_t buttons, bool button_change);
    // Applies queued reports up to and including the first button change,
    // then answers the current position and buttons.
    void Read(int16_t *x, int16_t *y, int16_t *buttons);
    // Moves the pointer (driver function 4); queued motion stays queued.
    void Move(int16_t x, int16_t y);
    // Clamps the vertical range (driver function 8).
    void SetVerticalRange(int16_t minimum, int16_t maximum);
    // Pending reports, for tests and the idle logic.
    bool Pending() const { return !queue_.empty(); }
    int16_t x() const { return x_; }
    int16_t y() const { return y_; }
    uint8_t buttons() const { return buttons_; }
    // Forgets everything queued and centres the pointer (driver reset).
    void Reset();

  private:
    struct Report {
        int16_t x, y;
        uint8_t buttons;
        bool button_change;
    };
    std::deque<Report> queue_;
    int16_t x_ = 320, y_ = 100;
    uint8_t buttons_ = 0;
    int16_t y_min_ = 0, y_max_ = 199;
    static constexpr size_t MAX_QUEUED = 256;
};
