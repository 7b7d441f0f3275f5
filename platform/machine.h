// The state of the emulated PC, for front ends and tests. The system never
// includes this header; it reaches the machine through platform/pc.h.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/types.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/frontend.h"
#include "platform/host.h"
#include "platform/mouse_state.h"

// Linear addresses of the emulated memory.
constexpr uint32_t TEXT_MEMORY_BASE = 0xB0000; // segment 0xB000
constexpr uint32_t TEXT_MEMORY_SIZE = 0x10000; // up to segment 0xBFFF
constexpr uint32_t COLOUR_PAGE0 = 0xB8000 - TEXT_MEMORY_BASE;
constexpr uint32_t COLOUR_PAGE1 = COLOUR_PAGE0 + 0x1000;
constexpr uint32_t MONO_PAGE0 = 0;
constexpr int SCREEN_COLUMNS = 80;
constexpr int SCREEN_ROWS = 25;
constexpr int KEY_BUFFER_SIZE = 15;

// The BIOS keyboard buffer: key words with the shift flags each came with,
// whether each came from a paste, when each came among all the input, and
// the character the PC lacks that each word 0 stands for.
struct KeyBuffer {
    uint16_t words[KEY_BUFFER_SIZE];
    uint8_t flags[KEY_BUFFER_SIZE];
    bool pasted[KEY_BUFFER_SIZE];
    uint64_t sequence[KEY_BUFFER_SIZE];  // Machine::input_sequence it came at
    uint32_t untypable[KEY_BUFFER_SIZE]; // Unicode code point, or 0
    int head;                            // index of the oldest word
    int count;                           // 0 to KEY_BUFFER_SIZE
    uint8_t last_flags;                  // shift flags of the word read last
    bool last_pasted;                    // the word read last came from a paste
    uint32_t last_untypable; // what the word read last stood for, or 0
};

// A key word that arrived while the buffer was full, waiting for room.
struct HeldKey {
    uint16_t word;
    uint8_t flags;      // shift flags
    bool pasted;        // came from a paste
    uint64_t sequence;  // Machine::input_sequence it came at
    uint32_t untypable; // a character the PC lacks (word 0), or 0
};

// The text services' state.
struct TextServices {
    uint8_t window_top, window_left, window_bottom, window_right; // 1-based
    uint8_t foreground;                                           // 0-15
    uint8_t background;                                           // 0-15
    int active_page;                                              // 0 or 1
    int cursor_display; // 1: the cursor follows the text position
    uint8_t row[2];     // text position per page, within the window
    uint8_t column[2];
};

// The mouse driver's state beyond its queue.
struct MouseDriver {
    bool present;     // a mouse can be reported
    int show_counter; // the pointer shows while this is 0
    bool reported;    // the terminal has reported the mouse
    bool keys_polled; // the keyboard was read or polled since a read last
                      // held a report back behind an unread key
    MouseState state;
};

// Failures the file and memory layers can be told to produce, and a limit
// they can be told to give up at sooner, for tests.
struct FaultPlan {
    int fail_allocations_after =
        -1;                     // allocations left before one fails; -1 never
    int fail_writes_after = -1; // file writes left before one fails (disk full)
    bool fail_rename = false;   // putting a written file in place fails
    int lock_wait_ms = 3000;    // DosLockFolder's wait for a lock that another
                                // program holds, before it gives up
};

// The system calls the file layer makes to read, write and put files in
// place, and the one that gives random bytes, behind one table that tests
// swap to make any one of them fail as the kernel would: EIO on a read,
// ENOSPC on a write, EMFILE on an open, no random bytes.
// HostOpenAtCall is openat with its mode always given.
int HostOpenAtCall(int folder, const char *path, int flags, mode_t mode);
struct HostCalls {
    int (*openat)(int folder, const char *path, int flags,
                  mode_t mode) = HostOpenAtCall;
    ssize_t (*read)(int fd, void *buffer, size_t count) = ::read;
    ssize_t (*write)(int fd, const void *data, size_t count) = ::write;
    int (*fsync)(int fd) = ::fsync;
    int (*close)(int fd) = ::close;
    int (*renameat2)(int from_folder, const char *from, int to_folder,
                     const char *to, unsigned flags) = ::renameat2;
    int (*unlinkat)(int folder, const char *path, int flags) = ::unlinkat;
    ssize_t (*getrandom)(void *buffer, size_t count,
                         unsigned flags) = ::getrandom;
};

// The old copy of a file written in an n mode, removed when the program ends.
struct OldCopy {
    int folder;       // open, the machine's own
    std::string name; // in folder
};

struct Machine {
    // Memory. Text memory has slack after it so that a block copy from any
    // segment and offset of 0xB000-0xBFFF stays inside the array.
    uint8_t text_memory[2 * TEXT_MEMORY_SIZE];
    uint8_t bios_data[256]; // segment 0x40

    // Video.
    uint8_t adapter;    // ADAPTER_* of pc.h
    uint8_t monitor;    // MONITOR_* of pc.h
    uint8_t video_mode; // 3 colour text, 7 monochrome text
    uint8_t startup_video_mode;
    uint16_t cursor_shape; // 0x2000 hidden
    uint8_t cursor_row[8]; // BIOS cursor per page, 0-based
    uint8_t cursor_column[8];
    uint8_t blink;                         // attribute bit 7 blinks (1) or not
    uint32_t blink_calls;                  // INT 10h AX=1003 calls made
    uint8_t status_port;                   // last value read from 0x3DA
    std::vector<uint8_t> mode_port_writes; // values written to 0x3D8

    KeyBuffer keys;
    // Keys the front end took in while the buffer was full, oldest first;
    // each moves into the buffer as the program takes a word out, so a
    // paste or a burst of typing loses nothing.
    std::deque<HeldKey> held_keys;
    MouseDriver mouse;
    // Keys and mouse reports are numbered as they come, so that the
    // program takes them in that order though they wait in two queues.
    uint64_t input_sequence; // the number the next input gets
    TextServices text;

    // The idle rule: polling services count rounds with nothing new; past a
    // threshold the screen is presented and the front end waits.
    int idle_rounds;
    // The wait ends at the next whole second only for a screen that reads
    // the clock; one that watches it for a timed event alone (the blanker
    // beside a still clock) may be left asleep until that event is due.
    bool clock_read;           // the clock was read since the last wait
    int64_t clock_watch_until; // epoch second the screen next needs the
                               // clock at, or 0: every second
    bool still_clock;          // TARVIK_CLOCK=off: no running clock

    // Where the screen on show has its highlight, 1-based; row 0: none.
    uint8_t highlight_row;
    uint8_t highlight_column;

    Frontend *frontend;
    void (*stop_handler)();           // runs when a stop was requested
    volatile int stop_requested;      // set by SIGTERM, SIGHUP, SIGINT
    int (*leave_check)();             // may F3 leave unasked? (see
                                      // SetLeaveCheck)
    bool leave_requested;             // F3 while the terminal was too
                                      // small for the screen
    bool leave_refused;               // and leave_check said no
    bool stopping;                    // the stop handler is running
    std::string standard_output;      // DosStandardOutput text, replayed
                                      // after the terminal is put back
    std::string error_output;         // DosErrorOutput text, written
                                      // after the terminal is put back
    std::string launcher_report;      // said to the launcher last, or ""
    bool launcher_waits;              // then wait for the launcher's leave
    std::vector<OldCopy> swapped_out; // old copies of "wn" files, removed at
                                      // the program's end
    FaultPlan faults;
    HostCalls host;
};

// The one machine.
Machine &Pc();

// The arrival number of the key word the program reads next, or UINT64_MAX
// when the buffer is empty (held keys always come after the buffer's).
inline uint64_t NextKeySequence(const Machine &m) {
    return m.keys.count ? m.keys.sequence[m.keys.head] : UINT64_MAX;
}

// Puts the machine in its power-on state for an adapter and monitor: memory
// blank, BIOS data set, empty buffers, no front end. Tests call it too.
void ResetMachine(uint8_t adapter, uint8_t monitor, bool mouse_present);

// Writes a report (see SetLaunchReport) to the launcher's pipe, if it
// named one.
void ReportToLauncher(const std::string &report);
// After "launch": waits until the launcher that started the program lets it
// end (it closes the go pipe), so that tearing the process down (half a
// millisecond of the kernel's time) never holds up the commands' start.
void AwaitLauncherRelease();
// The pipe the launcher gave the program its go on, which the launcher
// holds open as long as it runs; -1 when the program was not started that
// way (or has not had its go yet). A front end waits on it beside its input:
// once it reads as closed, the launcher has gone and the program ends as on
// a hang-up (see LauncherGone).
int LauncherLink();
// Reads what woke a wait on LauncherLink; answers true, with a stop
// requested, when the launcher has gone.
bool LauncherGone();

// Connects the front end that polling services present to and wait on.
void AttachFrontend(Frontend *frontend);

// Front ends: queue a key word with its shift flags, whether it came from a
// paste, and for text the PC's character set lacks, its code point with the
// word 0 (held until the buffer has room when it is full); and a mouse
// report at cell (column, row) of the 80 x 25 picture, 1-based. A cell
// outside the picture (column below 1 or above 80, row below 1 or above 25)
// is off the screen: see MouseState::Push. settling: the screen has only
// just come up, and a button this report presses makes no click.
void PushKey(uint16_t word, uint8_t shift_flags, bool pasted = false,
             uint32_t untypable = 0);
void PushMouse(int column, int row, uint8_t buttons, bool button_change,
               bool settling = false);
// Moves held keys into the buffer while it has room; the keyboard service
// calls it after taking a word out.
void RefillKeyBuffer();

// A moment as local time (utc: as if the local zone were UTC, for a clock
// that must not depend on the zone), and the host clock's time now.
void LocalTimeAt(int64_t ms_since_epoch, bool utc, LocalTime *time);
void HostLocalTime(LocalTime *time);

// The start of page 0 as the display shows it (colour or monochrome).
const uint8_t *DisplayedPage();

// One polling round of a service that found nothing new. Past the idle
// threshold it presents the screen and waits for input or the next second.
void IdleRound();
// Something new was found: the idle count starts again.
void NotIdle();
// Waits for input (or the next second) without counting: for services that
// block, such as BiosReadKey on an empty buffer.
void WaitForInput();

// Runs the stop handler if a stop was requested; called by every polling
// service.
void CheckStop();
