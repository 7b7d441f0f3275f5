// The one interface between the emulated PC and the world: a front end shows
// the screen, takes input into the keyboard buffer and the mouse driver, and
// tells the time. platform/terminal and platform/scripted fill it in.
#pragma once

#include <stdint.h>

// A moment of local time.
struct LocalTime {
    uint16_t year;             // 1980-2099
    uint8_t month;             // 1-12
    uint8_t day;               // 1-31
    uint8_t weekday;           // 0-6, 0 = Sunday
    uint8_t hour;              // 0-23
    uint8_t minute;            // 0-59
    uint8_t second;            // 0-59
    uint8_t hundredths;        // 0-99
    int32_t ms_to_next_second; // 1-1000
    int64_t epoch_second;      // whole seconds since 1970, the zone aside:
                               // for spans of time, never shown
};

class Frontend {
  public:
    virtual ~Frontend() = default;
    // Shows page 0 of text memory and the cursor as they now stand. Cheap
    // when nothing changed since the last call.
    virtual void Present() = 0;
    // Moves pending input into the keyboard buffer and the mouse queue,
    // waiting up to timeout_ms (0: not at all) for some to arrive. Answers
    // true when input arrived.
    virtual bool Pump(int timeout_ms) = 0;
    // The local time now.
    virtual void Now(LocalTime *time) = 0;
    // Puts the terminal back; the process ends with code right after.
    virtual void Shutdown(int code) = 0;
    // Whether a mouse can be reported at all.
    virtual bool HasMouse() = 0;
};
