// The scripted front end and the forked scenario runner.
#include "platform/scripted/scripted_frontend.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "platform/machine.h"
#include "platform/pc.h"

namespace {

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int year, int month, int day) {
    // January and February count as months of the year before, so a leap day falls at the end of
    // the counted year.
    year -= month <= 2;
    // Eras are blocks of 400 years. The subtraction of 399 makes the division round down for
    // negative years, which keeps yoe within 0 to 399.
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    int64_t yoe = year - era * 400;
    // Days since 1 March, from 0. For 20 December the month becomes 9, (153 * 9 + 2) / 5 gives
    // 275, and adding 20 - 1 gives 294.
    int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146097 days, and 719468 is the day number of 1970-01-01 counted from 1 March of
    // year 0, so that date yields 0.
    return era * 146097 + doe - 719468;
}

// The exit code of a child whose program waited after its script ended.
constexpr int EXHAUSTED_EXIT = 97;
constexpr size_t OUTPUT_CAPACITY = 16384;

// What the child hands back through shared memory.
struct SharedResult {
    // Plain values and fixed arrays only: a pointer into the child's heap would mean nothing in
    // the parent.
    int exit_code;
    int exhausted;
    int returned;
    uint8_t text_memory[TEXT_MEMORY_SIZE];
    uint8_t video_mode;
    uint16_t cursor_shape;
    uint8_t cursor_row, cursor_column;
    uint8_t highlight_row, highlight_column;
    int presents;
    int64_t clock_ms;
    size_t output_length;
    char output[OUTPUT_CAPACITY];
    size_t error_length;
    char error[OUTPUT_CAPACITY];
};

// Runs in the child on each of its three ways out (script exhausted, Shutdown, body returned),
// before _exit discards the child's own memory. A child killed by a signal before then leaves the
// zeros set by RunScenario.
void Record(SharedResult *shared, const ScriptedFrontend &frontend) {
    Machine &m = Pc();
    memcpy(shared->text_memory, m.text_memory, TEXT_MEMORY_SIZE);
    shared->video_mode = m.video_mode;
    shared->cursor_shape = m.cursor_shape;
    shared->cursor_row = m.cursor_row[0];
    shared->cursor_column = m.cursor_column[0];
    shared->highlight_row = m.highlight_row;
    shared->highlight_column = m.highlight_column;
    shared->presents = frontend.presents;
    shared->clock_ms = frontend.clock_ms();
    // Longer output is cut to the first OUTPUT_CAPACITY bytes. The length travels separately, so
    // the text needs no terminator and may hold zero bytes.
    shared->output_length = std::min(m.standard_output.size(), OUTPUT_CAPACITY);
    memcpy(shared->output, m.standard_output.data(), shared->output_length);
    shared->error_length = std::min(m.error_output.size(), OUTPUT_CAPACITY);
    memcpy(shared->error, m.error_output.data(), shared->error_length);
}

} // namespace

ScriptStep Key(uint16_t word, uint8_t flags) {
    ScriptStep s{ScriptStep::KEY};
    s.word = word;
    s.flags = flags;
    return s;
}

ScriptStep Bytes(const std::string &bytes) {
    ScriptStep s{ScriptStep::BYTES};
    s.bytes = bytes;
    return s;
}

ScriptStep MouseAt(int column, int row, uint8_t buttons, bool change) {
    ScriptStep s{ScriptStep::MOUSE};
    s.column = column;
    s.row = row;
    s.buttons = buttons;
    s.change = change;
    return s;
}

ScriptStep WaitMs(int64_t ms) {
    ScriptStep s{ScriptStep::WAIT_MS};
    s.ms = ms;
    return s;
}

// The first report only moves the pointer there; the press and the release are marked as button
// changes.
std::vector<ScriptStep> Click(int column, int row) {
    return {MouseAt(column, row), MouseAt(column, row, 1, true),
            MouseAt(column, row, 0, true)};
}

std::vector<ScriptStep> Type(const std::string &text) {
    std::vector<ScriptStep> steps;
    // One step for each byte, so each goes through the decoder in a Pump of its own and the
    // program can react in between.
    for (char c : text)
        steps.push_back(Bytes(std::string(1, c)));
    return steps;
}

ScriptedFrontend::ScriptedFrontend(std::vector<ScriptStep> script,
                                   ClockStart start)
    : script_(script.begin(), script.end()) {
    // The local time is counted as if it were UTC, so the host's time zone plays no part:
    // 1970-01-02 01:00:00 gives (86400 + 3600) * 1000 = 90000000.
    clock_ms_ = (DaysFromCivil(start.year, start.month, start.day) * 86400 +
                 start.hour * 3600 + start.minute * 60 + start.second) *
                    1000 +
                start.millisecond;
}

void ScriptedFrontend::Present() {
    presents++;
}

// Takes at most one step per call. False means that only time may have passed; true means that an
// input step was consumed.
bool ScriptedFrontend::Pump(int timeout_ms) {
    if (script_.empty()) {
        // RunScenario's callback ends the process here. With no callback set, the clock still
        // moves on by the timeout, so timed work in the program continues.
        if (on_exhausted) on_exhausted();
        clock_ms_ += std::max(timeout_ms, 0);
        return false;
    }
    ScriptStep &step = script_.front();
    if (step.kind == ScriptStep::WAIT_MS) {
        // A wait is used up over several calls, in place at the front of the queue. With 1000 ms
        // and timeouts of 300, the clock advances 300, 300, 300 and then 100, after which the step
        // goes.
        int64_t advance = std::min<int64_t>(std::max(timeout_ms, 0), step.ms);
        clock_ms_ += advance;
        step.ms -= advance;
        if (step.ms <= 0) script_.pop_front();
        return false;
    }
    switch (step.kind) {
    case ScriptStep::KEY:
        PushKey(step.word, step.flags);
        break;
    case ScriptStep::MOUSE:
        PushMouse(step.column, step.row, step.buttons, step.change);
        break;
    case ScriptStep::BYTES: {
        // Read afresh for each step, since the program can change the BIOS flags between steps.
        decoder_.SetNumLock(Pc().bios_data[0x17] & SHIFT_NUMLOCK);
        std::vector<InputEvent> events;
        decoder_.Feed(reinterpret_cast<const uint8_t *>(step.bytes.data()),
                      step.bytes.size(), clock_ms_, events);
        // A script's bytes are whole: settle a trailing Esc at once.
        decoder_.Tick(clock_ms_ + 1000, events);
        for (const InputEvent &e : events) {
            if (e.kind == InputEvent::KEY)
                PushKey(e.key_word, e.shift_flags, e.pasted, e.untypable);
            else
                PushMouse(e.column, e.row, e.buttons, e.button_change);
        }
        break;
    }
    case ScriptStep::WAIT_MS:
        break;
    }
    // Only now may the step go, because step refers to the queue's front element.
    script_.pop_front();
    clock_ms_ += 1;
    return true;
}

void ScriptedFrontend::Now(LocalTime *t) {
    LocalTimeAt(clock_ms_, true, t);
}

void ScriptedFrontend::Shutdown(int code) {
    // The callback must come first: _exit ends the process at once, without running exit handlers
    // or flushing stdio.
    if (on_shutdown) on_shutdown(code);
    _exit(code);
}

uint8_t ScenarioResult::Char(int row, int column, int page) const {
    // Mode 7 has a single page, so page is ignored there. Row 2, column 3 on 80 columns lies at
    // (80 + 2) * 2 = 164 bytes past the base. Row and column are not checked.
    size_t base = video_mode == 7 ? MONO_PAGE0 : COLOUR_PAGE0 + page * 0x1000;
    return text_memory[base + ((row - 1) * SCREEN_COLUMNS + column - 1) * 2];
}

uint8_t ScenarioResult::Attr(int row, int column, int page) const {
    size_t base = video_mode == 7 ? MONO_PAGE0 : COLOUR_PAGE0 + page * 0x1000;
    return text_memory[base + ((row - 1) * SCREEN_COLUMNS + column - 1) * 2 +
                       1];
}

std::string ScenarioResult::RowText(int row, int page) const {
    std::string text;
    for (int column = 1; column <= SCREEN_COLUMNS; column++)
        text += char(Char(row, column, page));
    return text;
}

std::string ScenarioResult::Screen(int page) const {
    std::string screen;
    for (int row = 1; row <= SCREEN_ROWS; row++) {
        std::string line = RowText(row, page);
        // Control codes would break up the printed lines. The cast keeps CP437 bytes from 0x80 up
        // from comparing as negative where char is signed.
        for (char &c : line)
            if ((unsigned char)c < 0x20) c = '.';
        screen += line + "\n";
    }
    return screen;
}

ScenarioResult RunScenario(const ScenarioOptions &options,
                           std::vector<ScriptStep> script,
                           const std::function<void()> &body) {
    ScenarioResult result;
    // MAP_SHARED lets the parent see what the child writes; after fork, ordinary memory is
    // separate.
    void *map = mmap(nullptr, sizeof(SharedResult), PROT_READ | PROT_WRITE,
                     MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return result;
    auto *shared = static_cast<SharedResult *>(map);
    memset(shared, 0, sizeof *shared);
    shared->exit_code = -1;
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        if (!options.drive_c.empty())
            setenv("TARVIK_DRIVE_C", options.drive_c.c_str(), 1);
        if (!options.work_dir.empty() && chdir(options.work_dir.c_str()) != 0)
            _exit(98);
        // The program a scenario runs is the menu, and its messages name
        // it so (DosProgramName), whatever test program forked it.
        program_invocation_short_name = const_cast<char *>("tarvik");
        ResetMachine(options.adapter, options.monitor, options.mouse);
        Pc().still_clock = options.still_clock;
        ScriptedFrontend frontend(std::move(script), options.clock);
        // Ends the child from inside Pump, so body never resumes. The parent learns of it from the
        // flag, not from the exit status.
        frontend.on_exhausted = [&] {
            Record(shared, frontend);
            shared->exhausted = 1;
            _exit(EXHAUSTED_EXIT);
        };
        // Does not exit itself, as Shutdown does so right after.
        frontend.on_shutdown = [&](int code) {
            Record(shared, frontend);
            shared->exit_code = code;
        };
        AttachFrontend(&frontend);
        // Counts real seconds, unlike the virtual clock, and catches a body that never ends.
        // Unless SIGALRM is handled, the parent finds it in result.signal. Zero sets no limit.
        alarm(unsigned(options.timeout_s));
        body();
        Record(shared, frontend);
        shared->returned = 1;
        _exit(0);
    }
    int status = 0;
    // The shared fields are read only after the child has ended. If fork failed, both lines are
    // skipped and exit_code stays -1.
    if (pid > 0) waitpid(pid, &status, 0);
    if (pid > 0 && WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.exit_code = shared->exit_code;
    result.exhausted = shared->exhausted;
    result.returned = shared->returned;
    // Everything is copied out, since the mapping is removed before the result is returned.
    result.text_memory.assign(shared->text_memory,
                              shared->text_memory + TEXT_MEMORY_SIZE);
    result.video_mode = shared->video_mode;
    result.cursor_shape = shared->cursor_shape;
    result.cursor_row = shared->cursor_row;
    result.cursor_column = shared->cursor_column;
    result.highlight_row = shared->highlight_row;
    result.highlight_column = shared->highlight_column;
    result.presents = shared->presents;
    result.clock_ms = shared->clock_ms;
    result.standard_output.assign(shared->output, shared->output_length);
    result.error_output.assign(shared->error, shared->error_length);
    munmap(map, sizeof(SharedResult));
    return result;
}
