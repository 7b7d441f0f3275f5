// PtySession: runs a program in a pseudo-terminal and keeps a libvterm model
// of its screen, so end-to-end tests can read every cell back.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace tarvik::e2e {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb &) const = default;
};

// One screen cell as the emulated terminal holds it. fg/bg are the colours
// as set, before any reverse-video swap.
struct ScreenCell {
    char32_t ch = U' ';   // first code point; U' ' if blank, 0 for the
                          // right half of a double-width character
    std::u32string chars; // every code point in the cell (with combining)
    int width = 1;        // 2 for a double-width character, 0 for its tail
    Rgb fg, bg;           // resolved through the terminal's palette
    int fg_index = -1;    // palette index, or -1 for direct RGB / default
    int bg_index = -1;
    bool default_fg = false;
    bool default_bg = false;
    bool bold = false;
    bool underline = false;
    bool blink = false;
    bool reverse = false;
};

// Terminal modes the child has switched, as the emulated terminal sees them.
struct TerminalModes {
    bool alt_screen = false;
    bool cursor_visible = true;
    int mouse = 0;                // VTERM_PROP_MOUSE_*: 0 none, 1 click,
                                  // 2 drag, 3 any motion
    bool sgr_mouse = false;       // ?1006 extended mouse coordinates
    bool app_cursor_keys = false; // ?1 (DECCKM)
    bool app_keypad = false;      // ESC = / ESC >
    bool bracketed_paste = false; // ?2004
    std::string title;
};

struct CellPos {
    int row = 0, col = 0; // 1-based
    bool operator==(const CellPos &) const = default;
};

enum class MouseButton {
    Left = 0,
    Middle = 1,
    Right = 2,
    None = 3,
    WheelUp = 64,
    WheelDown = 65
};
enum class MouseAction { Press, Release, Motion };
enum class MouseEncoding { Auto, Sgr, X10 };

// How to start the child: terminal size, TERM and working directory.
struct PtyOptions {
    int columns = 80;
    int rows = 25;
    std::string term = "xterm-256color";
    std::string cwd;       // empty: inherit the test's working directory
    std::string arg0;      // the name the program is given as argv[0] (a login
                           // shell's "-name"); empty: argv[0] itself
    bool only_env = false; // the environment is env alone: no TERM, PATH
                           // or LANG of the session's own
    bool pass_env = false; // the environment is the test's own, env on top
};

class PtySession {
  public:
    using Clock = std::chrono::steady_clock;
    using Env = std::vector<std::pair<std::string, std::string>>;

    using Options = PtyOptions;

    PtySession();
    ~PtySession();
    PtySession(const PtySession &) = delete;
    PtySession &operator=(const PtySession &) = delete;

    // Starts argv in a new pty. The child's environment holds only TERM,
    // PATH=/usr/local/bin:/usr/bin:/bin and LANG=C.UTF-8, then `env` on top
    // (same name overrides); with options.only_env, env alone; with
    // options.pass_env, the test's own environment and env on top. argv[0]
    // without a slash is looked up in that PATH. False (see Error()) if the
    // pty, fork or exec failed.
    bool Start(const std::vector<std::string> &argv, const Env &env = {},
               const Options &options = {});
    // Why the last Start failed.
    const std::string &Error() const { return error_; }
    // The child's process id, or -1 before Start.
    pid_t Pid() const { return pid_; }
    // Whether the child is still running (reaps it if it has exited).
    bool Running();

    // Reads whatever output arrives within timeout_ms into the screen model.
    // Returns the number of bytes read.
    std::size_t Pump(int timeout_ms);
    // Pumps until pred holds (true) or timeout_ms passes or the child's
    // output has ended without it holding (false).
    bool WaitFor(const std::function<bool(const PtySession &)> &pred,
                 int timeout_ms = 5000);
    // Pumps until text appears within one row of the screen.
    bool WaitForText(std::string_view text, int timeout_ms = 5000);
    // Pumps until the output since the last Send holds text as it was
    // written, whatever the screen shows by then (a program that writes it
    // and switches screens in one go leaves it on no screen).
    bool WaitForOutput(std::string_view text, int timeout_ms = 5000);
    // Pumps until no output has come for quiet_ms; false if output was
    // still flowing when timeout_ms ran out.
    bool WaitQuiet(int quiet_ms, int timeout_ms = 5000);
    // Waits for the child to exit and takes in its last output. Exit code,
    // or 128 + signal number if it was killed; nullopt on timeout.
    std::optional<int> WaitForExit(int timeout_ms = 5000);
    // The raw waitpid status once the child has been reaped.
    std::optional<int> WaitStatus() const { return wait_status_; }

    // Writes bytes to the child's terminal input. False if they could not
    // all be written within timeout_ms.
    bool Send(std::string_view bytes, int timeout_ms = 2000);
    // Sends a named key the way an xterm would in the current cursor-key
    // mode: "F1".."F12", "Up", "Down", "Left", "Right", "Home", "End",
    // "PgUp", "PgDn", "Insert", "Delete", "Enter", "Esc", "Tab", "BackTab",
    // "Backspace", "Space", any single character; prefixes "Shift+",
    // "Ctrl+", "Alt+" combine. Throws std::invalid_argument on an unknown
    // name.
    bool SendKey(std::string_view name);
    // The bytes an xterm sends for a named key (names as for SendKey).
    static std::string KeyBytes(std::string_view name, bool app_cursor_keys);
    // Sends a mouse report at a 1-based cell. Auto picks SGR when the child
    // turned on ?1006, else the X10 byte form.
    bool SendMouse(MouseButton button, int col, int row, MouseAction action,
                   MouseEncoding encoding = MouseEncoding::Auto);
    // The bytes of one mouse report (Auto counts as X10 here).
    static std::string MouseBytes(MouseButton button, int col, int row,
                                  MouseAction action, MouseEncoding encoding);

    // While hold is true, the emulated terminal's replies (cursor reports,
    // device attributes) are kept back, as a slow link delays them; with
    // false, those kept are sent at once, and later ones go as they come.
    // False if the kept replies could not be written.
    bool HoldReplies(bool hold);

    // Resizes the pty (the child gets SIGWINCH) and the screen model.
    void Resize(int columns, int rows);
    // Sends sig to the child if it is still running.
    void Kill(int sig);

    // Screen size in cells.
    int Columns() const { return columns_; }
    int Rows() const { return rows_; }
    // The cell at a 1-based position; throws std::out_of_range outside.
    ScreenCell Cell(int row, int col) const;
    // One row as UTF-8, every column, blanks as spaces.
    std::string RowText(int row) const;
    // The whole screen as UTF-8 lines with trailing blanks cut, ready to
    // paste as an expected value.
    std::string ScreenText() const;
    // ScreenText() under a header with size, cursor and modes, for
    // failure messages.
    std::string Dump() const;
    // Where text first appears on the screen (row by row), if at all.
    std::optional<CellPos> Find(std::string_view text) const;
    // The 1-based cursor position.
    CellPos Cursor() const;
    // The terminal modes the child has set.
    const TerminalModes &Modes() const { return modes_; }
    // Empty if alternate screen is off, the cursor shows, and mouse
    // reporting and bracketed paste are off; otherwise what was left
    // switched.
    std::string UnrestoredModes() const;

    // Total bytes received from the child.
    std::size_t BytesReceived() const { return bytes_received_; }
    // Every byte read since Start, as it was written.
    const std::string &Output() const { return output_; }
    // Bytes received since the last Send.
    std::size_t BytesSinceSend() const { return bytes_since_send_; }
    // When the last Send started writing.
    std::optional<Clock::time_point> LastSendTime() const { return sent_at_; }
    // When the first output byte after the last Send was read.
    std::optional<Clock::time_point> FirstOutputAfterSend() const {
        return first_output_at_;
    }
    // When the screen first changed after the last Send.
    std::optional<Clock::time_point> FirstScreenChangeAfterSend() const {
        return first_change_at_;
    }
    // When the read that completed text in the output since the last Send
    // came in, if it has.
    std::optional<Clock::time_point> OutputTime(std::string_view text) const;
    // When the last successful WaitFor / WaitForText first saw its
    // condition hold.
    std::optional<Clock::time_point> LastMatchTime() const {
        return matched_at_;
    }

  private:
    friend struct PtyCallbacks;

    // Follows the raw output for the modes libvterm keeps to itself.
    struct ModeScanner {
        int state = 0;
        char leader = 0;
        std::string params, intermediates;
    };

    void Feed(const char *bytes, std::size_t len);
    void ScanModes(const char *bytes, std::size_t len);
    void ApplyPrivateModes(bool set);
    bool Reap(bool block);
    void Close();

    VTerm *vt_ = nullptr;
    VTermScreen *screen_ = nullptr;
    int master_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    bool eof_ = false;
    std::optional<int> wait_status_;
    int columns_ = 80;
    int rows_ = 25;
    std::string error_;
    TerminalModes modes_;
    ModeScanner scanner_;
    std::size_t bytes_received_ = 0;
    std::size_t bytes_since_send_ = 0;
    std::string output_;            // every byte read since Start
    std::string output_since_send_; // every byte read since the last Send
    // For each read since the last Send: the length of output_since_send_
    // after it, and when it came in.
    std::vector<std::pair<std::size_t, Clock::time_point>> arrivals_since_send_;
    std::optional<Clock::time_point> sent_at_;
    std::optional<Clock::time_point> first_output_at_;
    std::optional<Clock::time_point> first_change_at_;
    std::optional<Clock::time_point> matched_at_;
    bool hold_replies_ = false;
    std::string held_replies_; // replies kept back while hold_replies_
};

// Waits until pred holds (true) or ms pass (false), reading the terminal for
// pump_ms between each ask.
bool PumpUntil(PtySession &s, const std::function<bool()> &pred, int ms,
               int pump_ms = 10);

// The text of /proc/PID/name, or "" when the process is gone (it may end
// while it is read).
std::string ProcFile(pid_t pid, const std::string &name);
// The state letter of a process as /proc shows it ('T' stopped, 'Z' ended
// but not yet waited for), or '?' when there is no such process.
char ProcessState(pid_t pid);
// Whether the process's group is its terminal's foreground process group.
bool HoldsTerminal(pid_t pid);
// The children of a process, oldest first.
std::vector<pid_t> Children(pid_t pid);
// The first child of parent (one that has only one), once there is one
// (within three seconds), or -1.
pid_t ChildOf(PtySession &s, pid_t parent);
// The name a process runs under (its program's), or "" when it is gone.
std::string ProcessName(pid_t pid);

} // namespace tarvik::e2e
