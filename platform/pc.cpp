// The machine state, memory by segment and offset, I/O ports, the input
// queues the front ends fill, and the idle rule that keeps polling cheap.
#include "platform/pc.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "launcher/link.h"
#include "platform/machine.h"

namespace {

Machine machine;

// Polling rounds with nothing new before the machine presents the screen and
// sleeps. The menus poll the clock, the keyboard and the mouse in one pass, so
// this is about two passes.
constexpr int IDLE_THRESHOLD = 8;

// The longest idle wait, for a screen that does not read the clock: a day.
constexpr int64_t WAIT_WITHOUT_CLOCK_MS = 86400 * 1000;

// Maps segment:offset into text memory, or -1 outside it.
long TextIndex(uint16_t segment, uint16_t offset) {
    uint32_t linear = (uint32_t(segment) << 4) + offset;
    if (segment < 0xB000 || segment > 0xBFFF) return -1;
    return long(linear - TEXT_MEMORY_BASE);
}

// Maps segment:offset into the BIOS data area, or -1 outside it.
long BiosDataIndex(uint16_t segment, uint16_t offset) {
    uint32_t linear = (uint32_t(segment) << 4) + offset;
    if (linear < 0x400 || linear >= 0x500) return -1;
    return long(linear - 0x400);
}

} // namespace

Machine &Pc() {
    return machine;
}

void ResetMachine(uint8_t adapter, uint8_t monitor, bool mouse_present) {
    Machine &m = machine;
    // Keep the queues' storage; set every field to its power-on value.
    // Text memory itself is blanked below. The slack after it is zero from
    // start-up and only a copy running past 0xBFFF:FFFF writes into it, so it
    // is cleared only when something did: its pages stay out of the
    // resident set.
    uint8_t *slack = m.text_memory + TEXT_MEMORY_SIZE;
    for (uint32_t i = 0; i < TEXT_MEMORY_SIZE; i++)
        if (slack[i]) {
            memset(slack, 0, TEXT_MEMORY_SIZE);
            break;
        }
    memset(m.bios_data, 0, sizeof m.bios_data);
    m.adapter = adapter;
    m.monitor = monitor;
    bool mono = adapter == ADAPTER_HERCULES || monitor == MONITOR_MONOCHROME;
    m.video_mode = mono ? 7 : 3;
    m.startup_video_mode = m.video_mode;
    m.bios_data[BIOS_VIDEO_MODE] = m.video_mode;
    uint16_t crt = mono ? 0x3B4 : 0x3D4;
    m.bios_data[BIOS_CRT_PORT] = uint8_t(crt);
    m.bios_data[BIOS_CRT_PORT + 1] = uint8_t(crt >> 8);
    m.cursor_shape = 0x0607;
    memset(m.cursor_row, 0, sizeof m.cursor_row);
    memset(m.cursor_column, 0, sizeof m.cursor_column);
    m.blink = 1;
    m.blink_calls = 0;
    m.status_port = 0;
    m.mode_port_writes.clear();
    memset(&m.keys, 0, sizeof m.keys);
    m.held_keys.clear();
    m.mouse.present = mouse_present;
    m.mouse.show_counter = -1;
    m.mouse.reported = false;
    m.mouse.keys_polled = true;
    m.mouse.state.Reset();
    m.input_sequence = 0;
    m.text =
        TextServices{1, 1, SCREEN_ROWS, SCREEN_COLUMNS, 7, 0, 0, 1, {}, {}};
    for (int page = 0; page < 2; page++) {
        m.text.row[page] = 1;
        m.text.column[page] = 1;
    }
    // Both colour pages and the monochrome page start as grey blanks.
    for (uint32_t i = 0; i < TEXT_MEMORY_SIZE; i += 2) {
        m.text_memory[i] = ' ';
        m.text_memory[i + 1] = 0x07;
    }
    m.idle_rounds = 0;
    m.clock_read = false;
    m.clock_watch_until = 0;
    m.still_clock = false;
    m.highlight_row = 0;
    m.highlight_column = 0;
    m.frontend = nullptr;
    m.stop_handler = nullptr;
    m.stop_requested = 0;
    m.leave_check = nullptr;
    m.leave_requested = false;
    m.leave_refused = false;
    m.stopping = false;
    m.standard_output.clear();
    m.error_output.clear();
    m.launcher_report.clear();
    m.launcher_waits = false;
    m.swapped_out.clear();
    m.faults = FaultPlan{};
    m.host = HostCalls{};
}

void AttachFrontend(Frontend *frontend) {
    machine.frontend = frontend;
    machine.mouse.present =
        machine.mouse.present && frontend != nullptr && frontend->HasMouse();
}

uint8_t PeekByte(uint16_t segment, uint16_t offset) {
    long i = TextIndex(segment, offset);
    if (i >= 0) return machine.text_memory[i];
    i = BiosDataIndex(segment, offset);
    if (i >= 0) {
        if (i == BIOS_KEYBOARD_FLAGS)
            return uint8_t((machine.keys.last_flags & 0x0F) |
                           (machine.bios_data[i] & 0xF0));
        return machine.bios_data[i];
    }
    return 0xFF;
}

uint16_t PeekWord(uint16_t segment, uint16_t offset) {
    return uint16_t(PeekByte(segment, offset) |
                    PeekByte(segment, uint16_t(offset + 1)) << 8);
}

void PokeByte(uint16_t segment, uint16_t offset, uint8_t value) {
    long i = TextIndex(segment, offset);
    if (i >= 0) {
        machine.text_memory[i] = value;
        return;
    }
    i = BiosDataIndex(segment, offset);
    if (i >= 0) machine.bios_data[i] = value;
}

void PokeWord(uint16_t segment, uint16_t offset, uint16_t value) {
    PokeByte(segment, offset, uint8_t(value));
    PokeByte(segment, uint16_t(offset + 1), uint8_t(value >> 8));
}

uint8_t *FarPointer(uint16_t segment, uint16_t offset) {
    long i = TextIndex(segment, offset);
    return i >= 0 ? machine.text_memory + i : nullptr;
}

uint8_t PortIn(uint16_t port) {
    if (port == 0x3DA) {
        // Bits 0 (display enable off) and 3 (vertical retrace) flip on every
        // read, so a wait for either edge ends on the next read.
        machine.status_port ^= 0x09;
        return machine.status_port;
    }
    return 0xFF;
}

void PortOut(uint16_t port, uint8_t value) {
    if (port == 0x3D8) {
        machine.mode_port_writes.push_back(value);
        // Bit 5 of the CGA mode register selects blinking.
        if (machine.adapter == ADAPTER_CGA) machine.blink = (value >> 5) & 1;
    }
}

void DisableInterrupts() {}
void EnableInterrupts() {}

const uint8_t *DisplayedPage() {
    return machine.text_memory +
           (machine.video_mode == 7 ? MONO_PAGE0 : COLOUR_PAGE0);
}

void PushKey(uint16_t word, uint8_t shift_flags, bool pasted,
             uint32_t untypable) {
    // Every key queues behind the ones already waiting, so that none
    // overtakes another on its way into the buffer.
    machine.held_keys.push_back(HeldKey{word, shift_flags, pasted,
                                        machine.input_sequence++, untypable});
    RefillKeyBuffer();
}

void RefillKeyBuffer() {
    KeyBuffer &k = machine.keys;
    while (k.count < KEY_BUFFER_SIZE && !machine.held_keys.empty()) {
        const HeldKey held = machine.held_keys.front();
        machine.held_keys.pop_front();
        int tail = (k.head + k.count) % KEY_BUFFER_SIZE;
        k.words[tail] = held.word;
        k.flags[tail] = held.flags;
        k.pasted[tail] = held.pasted;
        k.sequence[tail] = held.sequence;
        k.untypable[tail] = held.untypable;
        k.count++;
    }
}

void PushMouse(int column, int row, uint8_t buttons, bool button_change,
               bool settling) {
    if (!machine.mouse.present) return;
    // Off the picture, one cell beyond its edge is as far as it matters.
    if (column < 0) column = 0;
    if (column > SCREEN_COLUMNS + 1) column = SCREEN_COLUMNS + 1;
    if (row < 0) row = 0;
    if (row > SCREEN_ROWS + 1) row = SCREEN_ROWS + 1;
    machine.mouse.reported = true;
    machine.mouse.state.Push(int16_t((column - 1) * 8), int16_t((row - 1) * 8),
                             buttons, button_change, machine.input_sequence++,
                             settling);
}

void CheckStop() {
    Machine &m = machine;
    if (m.leave_requested && !m.stopping) {
        // F3 on a terminal too small for the screen: it leaves as F3 does
        // at the main menu, unless leaving would ask for a password that
        // nobody can give on a screen they cannot see.
        m.leave_requested = false;
        if (m.leave_check == nullptr || m.leave_check() != 0)
            m.stop_requested = 1;
        else
            m.leave_refused = true;
    }
    if (!m.stop_requested || m.stopping) return;
    m.stopping = true;
    if (m.stop_handler) m.stop_handler();
    DosExit(1);
}

void NotIdle() {
    machine.idle_rounds = 0;
}

void WaitForInput() {
    CheckStop();
    Machine &m = machine;
    m.idle_rounds = 0;
    if (!m.frontend) return;
    m.frontend->Present();
    LocalTime now;
    m.frontend->Now(&now);
    // Nothing a screen shows changes between whole seconds, and only a
    // screen that reads the clock changes at one: any other sleeps until
    // input comes (a day at a time).
    int64_t wait_ms = WAIT_WITHOUT_CLOCK_MS;
    if (m.clock_read) {
        wait_ms = now.ms_to_next_second;
        if (m.clock_watch_until > now.epoch_second + 1)
            wait_ms += (m.clock_watch_until - now.epoch_second - 1) * 1000;
    }
    m.clock_read = false;
    if (m.frontend->Pump(int(std::min(wait_ms, WAIT_WITHOUT_CLOCK_MS))))
        m.clock_watch_until = 0;
    CheckStop();
}

void IdleRound() {
    CheckStop();
    if (++machine.idle_rounds < IDLE_THRESHOLD) return;
    WaitForInput();
}

LeaveCheck SetLeaveCheck(LeaveCheck check) {
    LeaveCheck previous = machine.leave_check;
    machine.leave_check = check;
    return previous;
}

StopHandler SetStopHandler(StopHandler handler) {
    StopHandler previous = machine.stop_handler;
    machine.stop_handler = handler;
    return previous;
}

namespace {

// The pipe the launcher names in the environment variable, or -1. Only a
// pipe: a number that names some other file of the user's is never used.
int LauncherPipe(const char *variable) {
    const char *named = getenv(variable);
    if (named == nullptr || *named == '\0') return -1;
    char *end;
    long fd = strtol(named, &end, 10);
    if (*end != '\0' || fd < 3 || fd > 1024) return -1;
    struct stat st;
    if (fstat(int(fd), &st) != 0 || !S_ISFIFO(st.st_mode)) return -1;
    return int(fd);
}

} // namespace

void SetLeftReport() {
    machine.launcher_report = MenuReport(REPORT_LEFT);
    machine.launcher_waits = false;
}

int SetLaunchReport(const char *batch) {
    if (LauncherPipe(MENU_REPORT_VARIABLE) < 0) return 0;
    machine.launcher_report = MenuReport(REPORT_LAUNCH, batch);
    machine.launcher_waits = true;
    return 1;
}

void ReportToLauncher(const std::string &report) {
    int fd = LauncherPipe(MENU_REPORT_VARIABLE);
    if (fd < 0) return;
    // In one write: up to PIPE_BUF bytes reach the launcher whole.
    ssize_t ignored = write(fd, report.data(), report.size());
    (void)ignored;
}

// The launcher's go pipe, kept for AwaitLauncherRelease and LauncherLink;
// -1: none.
int launcher_go = -1;

void WaitForLauncher() {
    int fd = LauncherPipe(MENU_GO_VARIABLE);
    if (fd < 0) return;
    unsetenv(MENU_GO_VARIABLE);
    char go = 0;
    ssize_t n;
    while ((n = read(fd, &go, 1)) < 0 && errno == EINTR) {
    }
    if (n != 1 || go != MENU_GO_BYTE) _exit(1);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    launcher_go = fd;
}

void AwaitLauncherRelease() {
    if (launcher_go < 0) return;
    // Any signal ends the wait too: then the program ends as it would
    // have.
    char byte;
    ssize_t ignored = read(launcher_go, &byte, 1);
    (void)ignored;
}

int LauncherLink() {
    return launcher_go;
}

bool LauncherGone() {
    if (launcher_go < 0) return false;
    // The launcher sends nothing after the go: what comes is dropped, and
    // only the pipe's end counts.
    char said[16];
    ssize_t n = read(launcher_go, said, sizeof said);
    if (n != 0) return false;
    // Closed for good: never waited on again, and the program leaves as
    // on SIGHUP, its edits saved and the terminal put back.
    close(launcher_go);
    launcher_go = -1;
    machine.stop_requested = 1;
    return true;
}
