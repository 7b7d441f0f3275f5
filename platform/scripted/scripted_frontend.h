// The test front end: input from a script of key words, terminal bytes,
// mouse reports and clock steps, and a virtual clock that moves on by each
// wait, so minutes of idling take no real time. RunScenario runs a body on it
// in a forked child so that program-wide state starts fresh and DosExit is
// real; the parent gets back the exit code, the text memory and the cursor.
#pragma once

#include <stdint.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/frontend.h"
#include "platform/key_decoder.h"

// One step of a script.
struct ScriptStep {
    enum Kind : uint8_t {
        KEY,     // word, flags: a BIOS key word
        BYTES,   // bytes: raw terminal input through the key decoder
        MOUSE,   // column, row, buttons, change: a report at a grid cell
        WAIT_MS, // ms: the clock runs on while nothing is typed
    } kind;
    uint16_t word = 0;
    uint8_t flags = 0;
    std::string bytes;
    int column = 0, row = 0;
    uint8_t buttons = 0;
    bool change = false;
    int64_t ms = 0;
};

// Script building helpers.
ScriptStep Key(uint16_t word, uint8_t flags = 0);
ScriptStep Bytes(const std::string &bytes);
ScriptStep MouseAt(int column, int row, uint8_t buttons = 0,
                   bool change = false);
ScriptStep WaitMs(int64_t ms);
// A left click at a cell: move, press, release.
std::vector<ScriptStep> Click(int column, int row);
// Each character of text as typed on a US keyboard, as key words.
std::vector<ScriptStep> Type(const std::string &text);

// Virtual clock start: local time as year, month, day, hour, minute, second.
struct ClockStart {
    int year = 2026, month = 12, day = 20, hour = 10, minute = 0, second = 0;
    int millisecond = 0;
};

class ScriptedFrontend : public Frontend {
  public:
    ScriptedFrontend(std::vector<ScriptStep> script, ClockStart start);
    void Present() override;
    bool Pump(int timeout_ms) override;
    void Now(LocalTime *time) override;
    void Shutdown(int code) override;
    bool HasMouse() override { return true; }

    // Runs when the script has nothing more to give and the program waits.
    std::function<void()> on_exhausted;
    // Runs from Shutdown with the exit code.
    std::function<void(int)> on_shutdown;
    int presents = 0; // Present calls
    int64_t clock_ms() const { return clock_ms_; }

  private:
    std::deque<ScriptStep> script_;
    int64_t clock_ms_; // virtual local time, ms since 1970 (as UTC)
    KeyDecoder decoder_;
};

// What a scenario left behind.
struct ScenarioResult {
    int exit_code = -1;     // DosExit's code; -1 when none was reached
    bool exhausted = false; // the program waited after the script ended
    bool returned = false;  // the body returned without DosExit
    int signal = 0;         // the child died of this signal
    std::vector<uint8_t> text_memory; // 64 KiB from segment 0xB000
    uint8_t video_mode = 0;
    uint16_t cursor_shape = 0;
    uint8_t cursor_row = 0, cursor_column = 0;       // page 0, 0-based
    uint8_t highlight_row = 0, highlight_column = 0; // 1-based; row 0: none
    std::string standard_output;
    std::string error_output; // DosErrorOutput text
    int presents = 0;
    int64_t clock_ms = 0; // virtual time when it ended

    // Page 0 (colour) or the monochrome page when video_mode is 7; page 1 of
    // the colour adapter with page = 1.
    uint8_t Char(int row, int column, int page = 0) const;
    uint8_t Attr(int row, int column, int page = 0) const;
    // Row text (1-based) as CP437 bytes.
    std::string RowText(int row, int page = 0) const;
    // The whole page as 25 lines, for failure messages.
    std::string Screen(int page = 0) const;
};

struct ScenarioOptions {
    uint8_t adapter = 0x08; // ADAPTER_VGA
    uint8_t monitor = 0x10; // MONITOR_ANALOG_COLOUR
    bool mouse = true;
    bool still_clock = false; // as TARVIK_CLOCK=off
    ClockStart clock;
    std::string drive_c;  // root of drive C; "" leaves the environment
    std::string work_dir; // current directory; "" leaves it
    int timeout_s = 30;   // the child is killed after this
};

// Runs body on a fresh machine with the scripted front end in a forked child.
ScenarioResult RunScenario(const ScenarioOptions &options,
                           std::vector<ScriptStep> script,
                           const std::function<void()> &body);
