// The terminal front end on ncursesw. Output: page 0 of text memory rebuilt
// into one curses window per present, one doupdate, skipped when nothing
// changed. Input: the terminal in raw mode, bytes read here and decoded by
// KeyDecoder, independent of TERM. Signals: a self-pipe wakes the wait for
// resizes, continues and stop requests; crash signals put the terminal back
// with a reset string prepared at start-up.
#include "platform/terminal/terminal_frontend.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "launcher/link.h"
#include "platform/cell_mapper.h"
#include "platform/host.h"
#include "platform/key_decoder.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/picture_rows.h"

#include <curses.h>
#include <term.h>
// term.h names capabilities as macros; these collide with ordinary words.
#undef buttons
#undef columns
#undef lines

bool WriteToTerminal(int fd, const char *data, size_t length) {
    // A terminal that takes nothing for a second is given up on: the
    // program must still end. Counted in time, so that signals that cut
    // the waits short do not use the second up early.
    constexpr int64_t GIVE_UP_MS = 1000, WAIT_MS = 20;
    int saved = errno;
    size_t done = 0;
    int64_t since = MonotonicMs();
    while (done < length) {
        ssize_t n = write(fd, data + done, length - done);
        if (n > 0) {
            done += size_t(n);
            since = MonotonicMs();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Full for now (a non-blocking descriptor whose reader lags, or a
        // device out of room for the moment): wait until it takes more.
        if ((n < 0 && errno != EAGAIN && errno != EWOULDBLOCK &&
             errno != ENOSPC && errno != ENOBUFS) ||
            MonotonicMs() - since >= GIVE_UP_MS)
            break;
        struct pollfd out = {fd, POLLOUT, 0};
        int ready = poll(&out, 1, int(WAIT_MS));
        if (ready < 0 && errno != EINTR) break;
        // Ready by poll's measure yet taking nothing: not at once again.
        if (ready > 0) {
            struct timespec pause = {0, WAIT_MS * 1000000L};
            nanosleep(&pause, nullptr);
        }
    }
    errno = saved;
    return done == length;
}

namespace {

// State the signal handlers read: written once at start-up.
int wake_pipe[2] = {-1, -1};
struct termios saved_termios;
bool termios_saved = false;
char reset_string[512];
size_t reset_length = 0;

// Async-signal-safe: put the terminal back as far as a handler can.
void WriteReset() {
    if (reset_length)
        WriteToTerminal(STDOUT_FILENO, reset_string, reset_length);
    if (termios_saved) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_termios);
}

void Wake(char why) {
    int saved = errno;
    ssize_t ignored = write(wake_pipe[1], &why, 1);
    (void)ignored;
    errno = saved;
}

void OnStop(int) {
    Pc().stop_requested = 1;
    Wake('s');
}

void OnResize(int) {
    Wake('w');
}

void OnFatal(int sig) {
    WriteReset();
    signal(sig, SIG_DFL);
    raise(sig);
}

// The stop happens here, inside the handler, rather than after it returns:
// the kernel throws a stop away when the process group is orphaned (a
// program started straight by a terminal emulator, or whose shell has
// gone), and the program, running on, must set the terminal up again as
// after a continue.
void OnSuspend(int) {
    int saved = errno;
    WriteReset();
    signal(SIGTSTP, SIG_DFL);
    sigset_t tstp, old;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &tstp, &old);
    raise(SIGTSTP);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    // Continued, or the stop was refused.
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnSuspend;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &sa, nullptr);
    Wake('c');
    errno = saved;
}

void OnContinue(int) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnSuspend;
    sigaction(SIGTSTP, &sa, nullptr);
    Wake('c');
}

void Handle(int sig, void (*handler)(int), int flags = SA_RESTART) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sa.sa_flags = flags;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

// A terminfo string, or "" when the entry lacks it. We write these strings
// as they stand (the signal handlers must), never through tputs, so a
// padding request such as vt100's "$<2>" after sgr0 is taken out here:
// written as it stands it would show on the screen as text. The delays it
// asks for are for terminals of old; today's keep up, or use flow control.
std::string Capability(const char *name) {
    char *s = tigetstr(const_cast<char *>(name));
    if (s == nullptr || s == reinterpret_cast<char *>(-1)) return "";
    std::string text;
    for (const char *p = s; *p; p++) {
        if (p[0] == '$' && p[1] == '<') {
            const char *end = p + 2;
            while ((*end >= '0' && *end <= '9') || *end == '.' || *end == '*' ||
                   *end == '/')
                end++;
            if (*end == '>' && end > p + 2) {
                p = end;
                continue;
            }
        }
        text += *p;
    }
    return text;
}

void Send(const std::string &text) {
    WriteToTerminal(STDOUT_FILENO, text.data(), text.size());
}

// The largest terminal we draw on. A bigger one is taken as this size (the
// picture centred in its top left part): curses keeps three copies of the
// whole terminal, and 65535 x 65535 cells would not fit in memory.
constexpr int MAX_TERMINAL_ROWS = 200;
constexpr int MAX_TERMINAL_COLUMNS = 400;

// The fewest rows the picture is shown on: a terminal of 22 to 24 rows
// shows it without rows that carry nothing, or a view of it (PictureRows).
// tmux in a default xterm gives 23, and 22 leaves room for a status line.
constexpr int FEWEST_ROWS = 22;

// The key word of F3, which leaves even while the terminal is too small.
constexpr uint16_t F3_WORD = 0x3D00;

// A menu that comes back after a launch takes no click whose press comes
// before its first screen or within this long of it: a double-click on an
// item launches it with its first click, and its second, made at once,
// would land on the menu that comes back and start whatever is there now.
// Desktops count two clicks as one gesture within 400 ms (GNOME, KDE) to
// 500 ms (Windows, the longest default), and the first screen comes at
// least a launch after the first click, so this covers the second click of
// any double-click; a click aimed at the new screen takes longer than that
// to make.
constexpr int64_t SETTLE_MS = 500;

// What the environment asks of the terminal, read once at start-up.
struct Settings {
    int colours = 0;               // TARVIK_COLORS: 0 unset, 1 mono, 8,
                                   // 16 or 256
    uint8_t adapter = ADAPTER_VGA; // TARVIK_DISPLAY
    bool mono_display = false;     // TARVIK_DISPLAY=mono or hercules
    bool colour_monitor = false;   // TARVIK_DISPLAY=cga or ega: a digital
                                   // colour monitor
    bool mouse_off = false;        // TARVIK_MOUSE=off
    bool still_clock = false;      // TARVIK_CLOCK=off
    int esc_delay = 25;            // ESCDELAY, ms
    std::string ignored;           // the values not understood, for the
                                   // warning; "" when all were
};

// Adds NAME="value" to the list of ignored settings, with what it takes.
void Ignore(Settings &settings, const char *name, const char *value,
            const char *takes) {
    std::string shown;
    for (const char *p = value; *p && shown.size() < 40; p++)
        shown += (*p >= 0x20 && *p < 0x7F) ? *p : '?';
    if (!settings.ignored.empty()) settings.ignored += "; ";
    settings.ignored +=
        std::string(name) + "=\"" + shown + "\" (it takes " + takes + ")";
}

// The value of a setting in lower case, so that OFF and Mono are understood
// as off and mono; nullptr when it is unset or empty. Ignore is given the
// value as it was written.
const char *SettingValue(const char *name, std::string *lowered) {
    const char *v = getenv(name);
    if (!v || !*v) return nullptr;
    lowered->clear();
    for (const char *p = v; *p; p++)
        lowered->push_back(char(tolower((unsigned char)*p)));
    return lowered->c_str();
}

// Reads TARVIK_COLORS, TARVIK_DISPLAY, TARVIK_MOUSE, TARVIK_CLOCK and
// ESCDELAY, in any letter case. An empty variable counts as unset; a value
// not understood is left out and named.
Settings ReadSettings() {
    Settings s;
    std::string lowered;
    if (const char *v = SettingValue("TARVIK_COLORS", &lowered)) {
        if (!strcmp(v, "mono"))
            s.colours = 1;
        else if (!strcmp(v, "8"))
            s.colours = 8;
        else if (!strcmp(v, "16"))
            s.colours = 16;
        else if (!strcmp(v, "256"))
            s.colours = 256;
        else
            Ignore(s, "TARVIK_COLORS", getenv("TARVIK_COLORS"),
                   "mono, 8, 16 or 256");
    }
    if (const char *v = SettingValue("TARVIK_DISPLAY", &lowered)) {
        if (!strcmp(v, "vga")) {
            s.adapter = ADAPTER_VGA;
        } else if (!strcmp(v, "ega") || !strcmp(v, "cga")) {
            s.adapter = v[0] == 'e' ? ADAPTER_EGA : ADAPTER_CGA;
            s.colour_monitor = true;
        } else if (!strcmp(v, "mcga")) {
            s.adapter = ADAPTER_MCGA;
        } else if (!strcmp(v, "hercules")) {
            s.adapter = ADAPTER_HERCULES;
            s.mono_display = true;
        } else if (!strcmp(v, "mono")) {
            s.adapter = 0x01; // monochrome display adapter
            s.mono_display = true;
        } else {
            Ignore(s, "TARVIK_DISPLAY", getenv("TARVIK_DISPLAY"),
                   "vga, ega, cga, mcga, mono or hercules");
        }
    }
    if (const char *v = SettingValue("TARVIK_MOUSE", &lowered)) {
        if (!strcmp(v, "off") || !strcmp(v, "0") || !strcmp(v, "no"))
            s.mouse_off = true;
        else if (strcmp(v, "on") && strcmp(v, "1") && strcmp(v, "yes"))
            Ignore(s, "TARVIK_MOUSE", getenv("TARVIK_MOUSE"), "on or off");
    }
    if (const char *v = SettingValue("TARVIK_CLOCK", &lowered)) {
        if (!strcmp(v, "off") || !strcmp(v, "0") || !strcmp(v, "no"))
            s.still_clock = true;
        else if (strcmp(v, "on") && strcmp(v, "1") && strcmp(v, "yes"))
            Ignore(s, "TARVIK_CLOCK", getenv("TARVIK_CLOCK"), "on or off");
    }
    if (const char *v = getenv("ESCDELAY"); v && *v) {
        char *end;
        errno = 0;
        long ms = strtol(v, &end, 10);
        if (*end == 0 && errno == 0 && ms >= 1 && ms <= 4999)
            s.esc_delay = int(ms);
        else
            Ignore(s, "ESCDELAY", v, "milliseconds from 1 to 4999");
    }
    return s;
}

// The colours the environment shows the terminal to have, whatever its
// terminfo entry says: 256 or 16, or 0 when it shows nothing. Entries often
// say 8 where the terminal has more (TERM=xterm from an xterm, screen or tmux
// inside a multiplexer), and text drawn in bright colours then vanishes.
int ColoursTheEnvironmentShows(const char *term) {
    auto set = [](const char *name) {
        const char *v = getenv(name);
        return v && *v;
    };
    if (set("VTE_VERSION") || set("XTERM_VERSION") || set("TMUX") ||
        set("STY") || !strncmp(term, "tmux", 4) || !strncmp(term, "screen", 6))
        return 256;
    if (const char *v = getenv("COLORTERM"); v && *v)
        return !strcmp(v, "truecolor") || !strcmp(v, "24bit") ||
                       strstr(v, "256")
                   ? 256
                   : 16;
    return 0;
}

// How a terminfo entry can be used, read without starting curses.
struct EntryInfo {
    bool known = false;  // terminfo has it
    bool cursor = false; // it can place the cursor
    int colours = 0;     // 0: none
    // The strings of the modes we set and take back, and kmous, which says
    // whether the terminal reports a mouse; "" where the entry lacks one.
    std::string smcup, rmcup, smkx, rmkx, cnorm, sgr0, clear, kmous;
};

EntryInfo ProbeEntry(const char *name) {
    EntryInfo info;
    int error = 0;
    TERMINAL *saved = cur_term;
    if (setupterm(const_cast<char *>(name), STDOUT_FILENO, &error) != OK)
        return info;
    info.known = true;
    char *cup = tigetstr(const_cast<char *>("cup"));
    info.cursor = cup != nullptr && cup != reinterpret_cast<char *>(-1);
    info.colours = std::max(0, tigetnum(const_cast<char *>("colors")));
    info.smcup = Capability("smcup");
    info.rmcup = Capability("rmcup");
    info.smkx = Capability("smkx");
    info.rmkx = Capability("rmkx");
    info.cnorm = Capability("cnorm");
    info.sgr0 = Capability("sgr0");
    info.clear = Capability("clear");
    info.kmous = Capability("kmous");
    del_curterm(cur_term);
    set_curterm(saved);
    return info;
}

// The string that takes back every mode Start sets on a terminal of entry.
std::string ModesReset(const EntryInfo &entry) {
    return "\033[?1006l\033[?1003l\033[?1002l\033[?1000l\033[?2004l"
           "\033[?1036r" +
           entry.rmkx + entry.cnorm + entry.sgr0 + entry.rmcup;
}

// The terminfo entry to drive the terminal with: TERM's own, or, when more
// colours are wanted than it has, TERM-256color (TERM-16color), else
// xterm-256color (xterm-16color), the entries of the same terminals with
// those colours. The modes we set and take back stay those of TERM's entry.
std::string EntryFor(const std::string &term, int wanted, int has) {
    if (wanted <= has || wanted < 16) return term;
    const char *suffix = wanted >= 256 ? "-256color" : "-16color";
    for (const std::string &name :
         {term + suffix, std::string("xterm") + suffix}) {
        EntryInfo info = ProbeEntry(name.c_str());
        if (info.known && info.cursor && info.colours >= wanted) return name;
    }
    return term;
}

// Words of text in lines of at most width characters; a word longer than a
// line is cut into pieces that fit.
std::vector<std::string> WrapWords(const std::string &text, int width) {
    std::vector<std::string> lines;
    std::string line;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(at, end - at);
        at = end + 1;
        if (word.empty()) continue;
        if (!line.empty() && int(line.size() + 1 + word.size()) <= width) {
            line += " " + word;
            continue;
        }
        if (!line.empty()) lines.push_back(line);
        while (int(word.size()) > width) {
            lines.push_back(word.substr(0, size_t(width)));
            word.erase(0, size_t(width));
        }
        line = word;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

class TerminalFrontend : public Frontend {
  public:
    // Sets the terminal up; answers false with a reason when it cannot.
    bool Start(std::string *why);
    uint8_t adapter() const { return adapter_; }
    uint8_t monitor() const { return monitor_; }
    bool mouse_wanted() const { return mouse_wanted_; }
    bool still_clock() const { return still_clock_; }
    // The warning line on the settings not understood, or "".
    const std::string &warning() const { return warning_; }

    void Present() override;
    bool Pump(int timeout_ms) override;
    void Now(LocalTime *time) override;
    void Shutdown(int code) override;
    bool HasMouse() override { return mouse_wanted_; }

  private:
    void ChooseColours(const Settings &settings, int entry_colours);
    void InitPairs();
    void ChooseModes(const EntryInfo &entry, const EntryInfo &drawing,
                     bool other_drawing, bool linux_console);
    void EnterModes();
    void Resize();
    void Draw(bool whole);
    void DrawNotice();
    bool Focus(int *row, int *column) const;
    int TerminalRow(int row) const;
    int GridRow(int terminal_row) const;
    int DriverPointer() const;
    int DrawnPointer() const;

    ColourMode colour_mode_ = ColourMode::COLOURS_16;
    bool utf8_ = true;
    bool mouse_wanted_ = true;
    bool still_clock_ = false;
    uint8_t adapter_ = ADAPTER_VGA;
    uint8_t monitor_ = MONITOR_ANALOG_COLOUR;
    std::string warning_;
    std::string enter_modes_;
    std::string modes_reset_; // takes back enter_modes_
    std::string exit_clear_;  // clears the screen at exit, or ""
    KeyDecoder *decoder_ = nullptr;
    WINDOW *screen_ = nullptr;
    int top_ = 0, left_ = 0;   // grid offset in a larger terminal
    int height_ = SCREEN_ROWS; // terminal rows the picture has, 22-25
    bool too_small_ = false;
    bool notice_refused_ = false; // the notice says F3 needs a larger
                                  // terminal
    PictureRows rows_;            // the picture's rows the terminal shows
    bool force_ = true;           // redraw even if text memory is unchanged
    uint8_t last_page_[SCREEN_ROWS * SCREEN_COLUMNS * 2];
    int last_cursor_ = -1;  // cursor state last drawn, packed
    int last_pointer_ = -1; // pointer cell last drawn, or -1
    int real_pointer_ = -1; // the picture's cell where the terminal last
                            // reported the mouse, or -1 before any
    uint8_t last_blink_ = 0xFF;
    bool shut_down_ = false;
    bool returns_ = false;    // back after a launch: clicks wait to settle
    int64_t settled_at_ = -1; // monotonic ms when clicks count again; -1
                              // until the first screen is drawn
};

// Whether the display is monochrome before curses is asked (see
// MonochromeAsked). NO_COLOR counts only when set and not empty, as every
// variable does.
bool Monochrome(const Settings &settings, int entry_colours) {
    const char *no_color = getenv("NO_COLOR");
    return settings.mono_display || settings.colours == 1 ||
           (settings.colours == 0 &&
            (entry_colours < 8 || (no_color && *no_color)));
}

// Decided before curses starts colour: a monochrome display (NO_COLOR, a
// colourless entry, TARVIK_DISPLAY=mono or hercules) never gets a colour
// sent, so the terminal shows its own.
void TerminalFrontend::ChooseColours(const Settings &settings,
                                     int entry_colours) {
    if (Monochrome(settings, entry_colours) || !has_colors()) {
        colour_mode_ = ColourMode::MONO;
        return;
    }
    // COLORS is known only once colour is started.
    start_color();
    int colours = settings.colours ? std::min(settings.colours, int(COLORS))
                                   : int(COLORS);
    // Every pair of a foreground and a different background has a pair of
    // its own: 240 for 16 colours, 56 for 8.
    if (colours >= 16 && COLOR_PAIRS < 256) colours = 8;
    if (colours < 8 || COLOR_PAIRS < 64) {
        colour_mode_ = ColourMode::MONO;
        return;
    }
    colour_mode_ = colours >= 256  ? ColourMode::COLOURS_256
                   : colours >= 16 ? ColourMode::COLOURS_16
                                   : ColourMode::COLOURS_8;
}

// Every cell, attribute 0x07 and the margins too, is drawn in a pair of
// explicit colours: pair 0 would be the terminal's default colours, which a
// light theme shows as dark on white.
void TerminalFrontend::InitPairs() {
    if (colour_mode_ == ColourMode::MONO) return;
    for (int pair = 1; pair < 256 && pair < COLOR_PAIRS; pair++) {
        int16_t fg, bg;
        if (PairColours(uint8_t(pair), colour_mode_, &fg, &bg))
            init_pair(short(pair), fg, bg);
    }
}

void TerminalFrontend::EnterModes() {
    Send(enter_modes_);
}

namespace {

// Why a terminal type will not do.
std::string UnknownTerminal(const char *term) {
    return std::string("The terminal type \"") + term +
           "\" is unknown here or cannot place the cursor; set TERM to one "
           "that terminfo knows (for example xterm-256color).";
}

// Keeps the terminal's settings for the way out, and takes the signals
// that must put them back or wake a wait. The handlers go in before curses
// starts, so curses leaves these signals to us instead of installing its
// own. False (why set) when the wake pipe cannot be made.
bool CatchSignals(std::string *why) {
    if (tcgetattr(STDIN_FILENO, &saved_termios) == 0) termios_saved = true;
    if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        *why = "Tarvik could not create its signal pipe.";
        return false;
    }
    Handle(SIGTERM, OnStop);
    Handle(SIGHUP, OnStop);
    Handle(SIGINT, OnStop);
    Handle(SIGWINCH, OnResize);
    Handle(SIGTSTP, OnSuspend);
    Handle(SIGCONT, OnContinue);
    // Every signal that would end the program with the terminal still in
    // our modes puts it back first: the crash signals, SIGQUIT, and those
    // that limits, timers and other programs send.
    for (int sig : {SIGQUIT, SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGUSR1,
                    SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF})
        Handle(sig, OnFatal, SA_RESETHAND);
    signal(SIGPIPE, SIG_IGN);
    // Past the file size limit a write fails with EFBIG, and a save that
    // meets it takes its error path like any other failed write.
    signal(SIGXFSZ, SIG_IGN);
    return true;
}

// Starts curses on the terminal with the entry type, in raw mode with no
// echo; false when curses cannot.
bool StartCurses(const std::string &type) {
    // Curses takes its first size from LINES and COLUMNS when they are set:
    // the terminal's, kept within MAX_TERMINAL_ROWS and MAX_TERMINAL_COLUMNS,
    // as a huge size would make newterm fail.
    struct winsize ws;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row && ws.ws_col) {
        setenv(
            "LINES",
            std::to_string(std::min(int(ws.ws_row), MAX_TERMINAL_ROWS)).c_str(),
            1);
        setenv("COLUMNS",
               std::to_string(std::min(int(ws.ws_col), MAX_TERMINAL_COLUMNS))
                   .c_str(),
               1);
    }
    SCREEN *s = newterm(type.c_str(), stdout, stdin);
    if (!s) return false;
    set_term(s);
    raw();
    noecho();
    nonl();
    typeahead(-1); // we read the input ourselves; curses must not peek
    idlok(stdscr, FALSE);
    // Until it has been suspended and resumed once, curses sends its
    // output in pieces, a write at every cursor movement: the terminal
    // (and a screen reader watching it) would see the cursor stop by the
    // clock each second before it goes back to the highlight. Suspended
    // here, before anything is drawn, and resumed by the update, it sends
    // each update whole, the cursor's last move included, in one write.
    endwin();
    doupdate();
    return true;
}

} // namespace

// The modes we set, and the string that takes every one of them back, for
// the terminal's entry; drawing is the entry curses drives it with, another
// one when other_drawing is set.
void TerminalFrontend::ChooseModes(const EntryInfo &entry,
                                   const EntryInfo &drawing, bool other_drawing,
                                   bool linux_console) {
    // Bracketed paste (2004) marks pasted text, so that a paste goes into
    // a field whole and starts nothing anywhere else. S7C1T (ESC SP F) asks
    // for replies and keys in 7-bit form, should a command have switched
    // the terminal to 8-bit controls (the decoder reads both); it stays
    // set, the terminal's own default. A terminal without it takes it as
    // an escape sequence it does not know, and shows nothing, but for the
    // Linux console, which would print the F and sends no 8-bit controls.
    enter_modes_ =
        entry.smcup + entry.smkx + "\033[?1036s\033[?1036h\033[?2004h";
    if (!linux_console) enter_modes_ += "\033 F";
    if (mouse_wanted_)
        enter_modes_ += "\033[?1000h\033[?1002h\033[?1003h\033[?1006h";
    std::string reset = ModesReset(entry);
    // Curses, driving the terminal with another entry, set that entry's
    // modes too (its alternate screen, its keypad mode).
    if (other_drawing)
        reset += drawing.rmkx + drawing.cnorm + drawing.sgr0 + drawing.rmcup;
    modes_reset_ = reset;
    // Without an alternate screen (the Linux console, vt100) there is no
    // screen of the user's to go back to, and the menu left standing would
    // take the shell's prompt and z.bat's output over its status line: a
    // clear screen, in the terminal's own colours, takes its place.
    if (entry.rmcup.empty()) exit_clear_ = entry.clear;
    reset += exit_clear_;
    reset_length = std::min(reset.size(), sizeof reset_string);
    memcpy(reset_string, reset.data(), reset_length);
}

bool TerminalFrontend::Start(std::string *why) {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        *why = "Tarvik needs a terminal on its standard input and output.";
        return false;
    }
    Settings settings = ReadSettings();
    if (!settings.ignored.empty())
        warning_ = "Tarvik ignored " + settings.ignored + ".\n";
    setlocale(LC_ALL, "");
    const char *codeset = nl_langinfo(CODESET);
    utf8_ = codeset && (!strcmp(codeset, "UTF-8") || !strcmp(codeset, "utf8"));
    if (!CatchSignals(why)) return false;

    const char *term = getenv("TERM");
    if (!term || !*term) {
        *why = "TERM is not set; Tarvik needs to know the terminal.";
        return false;
    }
    // A terminal that cannot place the cursor (TERM=dumb) would get the
    // screen as one run-on line of text.
    EntryInfo entry = ProbeEntry(term);
    if (!entry.known || !entry.cursor) {
        *why = UnknownTerminal(term);
        return false;
    }
    int wanted = settings.colours;
    if (wanted == 0 && entry.colours >= 8)
        wanted = std::max(entry.colours, ColoursTheEnvironmentShows(term));
    std::string type = EntryFor(term, wanted, entry.colours);
    EntryInfo drawing = type == term ? entry : ProbeEntry(type.c_str());
    if (!StartCurses(type)) {
        *why = UnknownTerminal(term);
        return false;
    }
    ChooseColours(settings,
                  settings.colours > 1 ? settings.colours : drawing.colours);
    InitPairs();

    bool linux_console = strncmp(term, "linux", 5) == 0;
    mouse_wanted_ =
        !linux_console && !entry.kmous.empty() && !settings.mouse_off;
    still_clock_ = settings.still_clock;
    // The adapter the video query reports.
    adapter_ = settings.adapter;
    monitor_ = colour_mode_ == ColourMode::MONO ? MONITOR_MONOCHROME
               : settings.colour_monitor        ? MONITOR_COLOUR
                                                : MONITOR_ANALOG_COLOUR;
    decoder_ = new KeyDecoder(settings.esc_delay, 150, linux_console);

    ChooseModes(entry, drawing, type != term, linux_console);
    EnterModes();
    screen_ = newwin(SCREEN_ROWS, SCREEN_COLUMNS, 0, 0);
    leaveok(screen_, TRUE);
    Resize();
    // What was typed before the menu came up (keys pressed while the last
    // item's commands ran, a second Enter at the launcher's pause) is
    // thrown away, as the PC's menu emptied the keyboard buffer at start.
    tcflush(STDIN_FILENO, TCIFLUSH);
    // Clicks made as it comes up are dropped too (SETTLE_MS), by a menu
    // that tv says comes back after a launch.
    const char *returns = getenv(MENU_RETURNS_VARIABLE);
    returns_ = returns && strcmp(returns, "1") == 0;
    unsetenv(MENU_RETURNS_VARIABLE);
    return true;
}

void TerminalFrontend::Resize() {
    struct winsize ws;
    int rows = LINES, cols = COLS;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row && ws.ws_col) {
        rows = std::min(int(ws.ws_row), MAX_TERMINAL_ROWS);
        cols = std::min(int(ws.ws_col), MAX_TERMINAL_COLUMNS);
    }
    // When curses cannot take the new size it keeps the old one, and we
    // draw for the size it has.
    if (resize_term(rows, cols) != OK) {
        rows = LINES;
        cols = COLS;
    }
    too_small_ = rows < FEWEST_ROWS || cols < SCREEN_COLUMNS;
    height_ = std::min(rows, SCREEN_ROWS);
    top_ = too_small_ || rows <= SCREEN_ROWS ? 0 : (rows - SCREEN_ROWS) / 2;
    left_ = too_small_ ? 0 : (cols - SCREEN_COLUMNS) / 2;
    rows_.Forget();
    // A notice of before says nothing of this size.
    Pc().leave_refused = false;
    notice_refused_ = false;
    int width = std::min(cols, SCREEN_COLUMNS);
    wresize(screen_, height_, width);
    mvwin(screen_, top_, left_);
    // The margins are blanks of attribute 0x07, light grey on black as the
    // PC shows them, not the terminal's default colours.
    cchar_t blank;
    wchar_t space[2] = {L' ', 0};
    MappedCell grey = MapCell(' ', 0x07, colour_mode_, utf8_);
    setcchar(&blank, space, 0, grey.pair, nullptr);
    wbkgrndset(stdscr, &blank);
    werase(stdscr);
    wnoutrefresh(stdscr);
    clearok(curscr, TRUE);
    force_ = true;
}

// The terminal row (0-based, within the picture) of screen row row (0-based),
// or -1 for a row a short terminal leaves out.
int TerminalFrontend::TerminalRow(int row) const {
    return rows_.TerminalRow(row + 1);
}

// The screen row (1-based, unclamped) that a terminal row (1-based) shows.
int TerminalFrontend::GridRow(int terminal_row) const {
    return rows_.PictureRow(terminal_row - top_);
}

// Where the terminal's cursor stands (0-based screen row and column): at
// the text position while the cursor shows; while it is hidden, on the
// highlight of the screen on show, so that screen readers and braille
// displays follow it. Answers false for a hidden cursor with no highlight.
bool TerminalFrontend::Focus(int *row, int *column) const {
    const Machine &m = Pc();
    bool hidden = (m.cursor_shape & 0x2000) || !m.text.cursor_display;
    if (!hidden) {
        *row = std::min(int(m.cursor_row[0]), SCREEN_ROWS - 1);
        *column = std::min(int(m.cursor_column[0]), SCREEN_COLUMNS - 1);
        return true;
    }
    if (m.highlight_row == 0) return false;
    *row = m.highlight_row - 1;
    *column = m.highlight_column - 1;
    return true;
}

// Rebuilds the rows that changed since the last present (every row when
// whole) and hands them to curses, which sends only the differences.
void TerminalFrontend::Draw(bool whole) {
    Machine &m = Pc();
    const uint8_t *page = DisplayedPage();
    int pointer = DrawnPointer();
    int height = height_;
    int width = SCREEN_COLUMNS;
    if (m.blink != last_blink_) whole = true;
    cchar_t row[SCREEN_COLUMNS];
    const int row_bytes = SCREEN_COLUMNS * 2;
    for (int r = 0; r < SCREEN_ROWS; r++) {
        int shown = TerminalRow(r);
        if (shown < 0 || shown >= height) continue;
        bool pointer_row =
            (pointer >= 0 && pointer / SCREEN_COLUMNS == r) ||
            (last_pointer_ >= 0 && last_pointer_ / SCREEN_COLUMNS == r);
        // The span of the row that changed: all of it for a whole redraw or
        // the pointer's row, else from the first to the last changed cell.
        int first = 0, last = width - 1;
        if (!whole && !pointer_row) {
            const uint8_t *now = page + r * row_bytes;
            const uint8_t *was = last_page_ + r * row_bytes;
            if (memcmp(now, was, row_bytes) == 0) continue;
            while (first < width &&
                   memcmp(now + first * 2, was + first * 2, 2) == 0)
                first++;
            while (last > first &&
                   memcmp(now + last * 2, was + last * 2, 2) == 0)
                last--;
        }
        for (int c = first; c <= last; c++) {
            int index = r * SCREEN_COLUMNS + c;
            uint8_t ch = page[index * 2];
            uint8_t attribute = page[index * 2 + 1];
            // The driver's text pointer inverts the cell's attribute.
            if (index == pointer)
                attribute =
                    PointerAttribute(attribute, m.blink != 0, colour_mode_);
            attr_t attrs = 0;
            if (m.blink && (attribute & 0x80)) {
                attrs |= A_BLINK;
                attribute &= 0x7F;
            }
            MappedCell cell = MapCell(ch, attribute, colour_mode_, utf8_);
            if (cell.style & MONO_BOLD) attrs |= A_BOLD;
            if (cell.style & MONO_UNDERLINE) attrs |= A_UNDERLINE;
            if (cell.style & MONO_REVERSE) attrs |= A_REVERSE;
            wchar_t text[2] = {wchar_t(cell.code_point), 0};
            setcchar(&row[c], text, attrs, cell.pair, nullptr);
        }
        mvwadd_wchnstr(screen_, shown, first, row + first, last - first + 1);
    }
    bool hidden = (m.cursor_shape & 0x2000) || !m.text.cursor_display;
    int cursor_row = 0, cursor_col = 0;
    bool placed = Focus(&cursor_row, &cursor_col);
    // On a row left out, the cursor stands on the nearest row shown above
    // (the view and the rows left out are chosen to keep the focus shown).
    int shown_row = -1;
    for (int r = cursor_row; r >= 0 && shown_row < 0; r--)
        shown_row = TerminalRow(r);
    cursor_row = std::min(std::max(shown_row, 0), std::max(height - 1, 0));
    cursor_col = std::min(cursor_col, std::max(width - 1, 0));
    // The cursor ends every update on the highlight, the clock's too, so a
    // braille display is never pulled away from it. With no highlight, a
    // hidden cursor is left where the update ends instead of being moved
    // back to the corner each time.
    leaveok(screen_, placed ? FALSE : TRUE);
    wmove(screen_, cursor_row, cursor_col);
    wnoutrefresh(screen_);
    curs_set(hidden ? 0 : 1);
    doupdate();
    memcpy(last_page_, page, sizeof last_page_);
    last_pointer_ = pointer;
    last_blink_ = m.blink;
}

// A terminal too small for the picture shows only the notice, on a cleared
// terminal: no part of a screen the user cannot see whole, and nothing of
// the picture from before the terminal shrank.
void TerminalFrontend::DrawNotice() {
    char size[80];
    snprintf(size, sizeof size, "Tarvik needs %dx%d, have %dx%d",
             SCREEN_COLUMNS, FEWEST_ROWS, COLS, LINES);
    std::string text = size;
    // F3 leaves from here as from the main menu, but the edit password
    // cannot be asked on a screen nobody can see.
    if (notice_refused_)
        text += ". F3 asks for the edit password: make the terminal larger "
                "first.";
    std::vector<std::string> lines = WrapWords(text, COLS > 2 ? COLS - 2 : 1);
    werase(stdscr);
    attron(A_REVERSE);
    int first = std::max(0, LINES - int(lines.size()));
    for (size_t i = 0; i < lines.size() && first + int(i) < LINES; i++) {
        std::string line = COLS > 2 ? " " + lines[i] + " " : lines[i];
        mvaddnstr(first + int(i), 0, line.c_str(), COLS);
    }
    attroff(A_REVERSE);
    leaveok(stdscr, TRUE);
    wnoutrefresh(stdscr);
    curs_set(0);
    doupdate();
}

// The driver's pointer cell while it shows, or -1: where a screen has put
// it (onto its highlight) or the terminal's reports have taken it.
int TerminalFrontend::DriverPointer() const {
    const Machine &m = Pc();
    if (!m.mouse.present || !m.mouse.reported || m.mouse.show_counter < 0)
        return -1;
    return (m.mouse.state.y() / 8) * SCREEN_COLUMNS + m.mouse.state.x() / 8;
}

// The cell the pointer block is drawn on while the driver's pointer shows,
// or -1: where the terminal last reported the mouse. A screen that moves
// the driver's pointer cannot move the terminal's own, and a block drawn
// anywhere else would be a second pointer, away from where a click lands.
int TerminalFrontend::DrawnPointer() const {
    return DriverPointer() < 0 ? -1 : real_pointer_;
}

void TerminalFrontend::Present() {
    Machine &m = Pc();
    if (too_small_) {
        // The notice changes with the size, which forces a present, and
        // when F3 was refused.
        if (force_ || m.leave_refused != notice_refused_) {
            notice_refused_ = m.leave_refused;
            DrawNotice();
        }
        force_ = false;
        return;
    }
    int pointer = DrawnPointer();
    int focus_row = -1, focus_column = -1;
    Focus(&focus_row, &focus_column);
    // A short terminal shows the rows this picture can do without least;
    // a change of them moves every row below.
    bool moved =
        rows_.Choose(DisplayedPage(), height_, focus_row + 1, focus_column + 1);
    int cursor = (m.cursor_shape & 0x2000 ? 1 : 0) |
                 m.text.cursor_display << 1 | m.cursor_row[0] << 2 |
                 m.cursor_column[0] << 8 | m.highlight_row << 15 |
                 m.highlight_column << 20;
    if (!force_ && !moved && cursor == last_cursor_ &&
        pointer == last_pointer_ && m.blink == last_blink_ &&
        memcmp(last_page_, DisplayedPage(), sizeof last_page_) == 0)
        return;
    bool whole = force_ || moved;
    force_ = false;
    last_cursor_ = cursor;
    Draw(whole);
    if (returns_ && settled_at_ < 0) settled_at_ = MonotonicMs() + SETTLE_MS;
}

// Reads at most this many buffers of input in one pump (64 KiB), so that a
// flood cannot hold the program up; what is left is read at the next pump.
constexpr int MAX_READS_PER_PUMP = 16;

// Reads what the terminal holds into the decoder, buffer by buffer, until a
// poll finds nothing more to read, or until a read that left nothing pending
// and did not fill the buffer (then nothing waits to be judged): answers
// true then, and false when it stopped at MAX_READS_PER_PUMP with more
// perhaps waiting. readable: a wait has just found input. A pending Esc or
// sequence is judged only after this has found the terminal empty, so that
// time the program spent held up (stopped, busy, or starved of the CPU)
// while the rest of a sequence sat unread never counts against it.
bool ReadWaitingInput(KeyDecoder &decoder, bool readable,
                      std::vector<InputEvent> &events) {
    for (int reads = 0; reads < MAX_READS_PER_PUMP; reads++) {
        if (!readable) {
            struct pollfd fd = {STDIN_FILENO, POLLIN, 0};
            if (poll(&fd, 1, 0) <= 0 ||
                !(fd.revents & (POLLIN | POLLHUP | POLLERR)))
                return true;
        }
        readable = false;
        uint8_t buffer[4096];
        ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0) {
            int64_t now = MonotonicMs();
            decoder.Feed(buffer, size_t(n), now, events);
            if (size_t(n) < sizeof buffer && decoder.MsUntilDeadline(now) < 0)
                return true;
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            // The terminal has gone: end as a hang-up would.
            Pc().stop_requested = 1;
            return true;
        }
    }
    return false;
}

bool TerminalFrontend::Pump(int timeout_ms) {
    Machine &m = Pc();
    decoder_->SetNumLock(m.bios_data[0x17] & SHIFT_NUMLOCK);
    int64_t now = MonotonicMs();
    int64_t deadline = decoder_->MsUntilDeadline(now);
    int wait = timeout_ms;
    if (deadline >= 0 && deadline < wait) wait = int(deadline);
    if (wait < 0) wait = 0;
    // The launcher's link only ever wakes the wait when the launcher ends.
    struct pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0},
                            {wake_pipe[0], POLLIN, 0},
                            {LauncherLink(), POLLIN, 0}};
    int ready = poll(fds, 3, wait);
    if (ready > 0 && fds[2].revents) LauncherGone();
    std::vector<InputEvent> events;
    now = MonotonicMs();
    if (ready > 0 && (fds[1].revents & POLLIN)) {
        char why[64];
        ssize_t n;
        bool resized = false, continued = false;
        while ((n = read(wake_pipe[0], why, sizeof why)) > 0)
            for (ssize_t i = 0; i < n; i++) {
                if (why[i] == 'w') resized = true;
                if (why[i] == 'c') continued = true;
            }
        if (continued) {
            // Back from a suspend: raw mode, our modes and the whole picture.
            reset_prog_mode();
            EnterModes();
            // The reset showed the cursor behind curses' back; once curses
            // knows, the next present hides it again if it should be.
            curs_set(1);
            resized = true;
        }
        if (resized) {
            Resize();
            Present();
        }
    }
    // A wait that ran out found the terminal empty. Otherwise (input came,
    // or a signal ended the wait) what it holds is read before anything
    // pending is judged.
    bool readable =
        ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR));
    bool empty = ready == 0;
    if (readable || (!empty && decoder_->MsUntilDeadline(now) >= 0))
        empty = ReadWaitingInput(*decoder_, readable, events);
    if (empty) decoder_->Tick(MonotonicMs(), events);
    // While the terminal is too small the user sees only the notice, so
    // keys, pastes and mouse reports are read and thrown away: kept, they
    // would act on a screen nobody can see (start an item, switch a menu,
    // fill a password) as soon as it came back. Only F3 acts: it leaves.
    if (too_small_) {
        for (const InputEvent &e : events)
            if (e.kind == InputEvent::KEY && e.key_word == F3_WORD && !e.pasted)
                m.leave_requested = true;
        return false;
    }
    bool settling = returns_ && (settled_at_ < 0 || now < settled_at_);
    if (returns_ && !settling) returns_ = false;
    for (const InputEvent &e : events) {
        if (e.kind == InputEvent::KEY) {
            PushKey(e.key_word, e.shift_flags, e.pasted, e.untypable);
            continue;
        }
        int column = e.column - left_, row = GridRow(e.row);
        if (column >= 1 && column <= SCREEN_COLUMNS && row >= 1 &&
            row <= SCREEN_ROWS)
            real_pointer_ = (row - 1) * SCREEN_COLUMNS + column - 1;
        PushMouse(column, row, e.buttons, e.button_change, settling);
    }
    return !events.empty();
}

void TerminalFrontend::Now(LocalTime *t) {
    HostLocalTime(t);
    // Wake just after the boundary, so the new second is what we read.
    t->ms_to_next_second += 1;
}

void TerminalFrontend::Shutdown(int) {
    if (shut_down_) return;
    shut_down_ = true;
    // The program ends here: the reset takes back every mode the screen
    // set (keypad, cursor, attributes, alternate screen, mouse, paste) and
    // the settings go back as they were, so curses' own endwin, which
    // would send the same in two more writes and then park the cursor on
    // the user's screen, is not needed. One write, since every write to a
    // pseudo-terminal wakes the kernel's worker that passes it on.
    Send(modes_reset_ + exit_clear_);
    if (termios_saved) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_termios);
    // The terminal is no longer the program's: a signal from here on (while
    // a launched menu waits to be let go, the commands have the terminal)
    // must not touch it.
    reset_length = 0;
    termios_saved = false;
    // What the program wrote to standard output while the screen was ours.
    const std::string &out = Pc().standard_output;
    if (!out.empty()) {
        fputs(out.c_str(), stdout);
        fflush(stdout);
    }
}

TerminalFrontend frontend;

} // namespace

bool MonochromeAsked(int entry_colours) {
    return Monochrome(ReadSettings(), entry_colours);
}

std::string TerminalResetString(bool keep_cursor) {
    const char *term = getenv("TERM");
    if (!term || !*term) return "";
    EntryInfo entry = ProbeEntry(term);
    if (!entry.known) return "";
    // Leaving the alternate screen also puts the cursor back where it was
    // when the screen was entered, on the normal screen too. Saved around
    // the reset (DECSC, DECRC), it stays below what is on the screen; the
    // attributes DECRC brings back are then reset once more.
    if (keep_cursor) return "\0337" + ModesReset(entry) + "\0338" + entry.sgr0;
    // As at the front end's own exit: with no alternate screen, the menu
    // left standing is cleared away.
    return ModesReset(entry) + (entry.rmcup.empty() ? entry.clear : "");
}

int RunOnTerminal(void (*program)()) {
    WaitForLauncher();
    std::string why;
    if (!frontend.Start(&why)) {
        if (termios_saved) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_termios);
        fprintf(stderr, "%s\n%s", why.c_str(), frontend.warning().c_str());
        return 1;
    }
    ResetMachine(frontend.adapter(), frontend.monitor(),
                 frontend.mouse_wanted());
    Pc().still_clock = frontend.still_clock();
    // Said once the terminal is the user's again, with any other error.
    Pc().error_output = frontend.warning();
    AttachFrontend(&frontend);
    program();
    DosExit(0);
}
