// PtySession: forkpty-based child process whose output is fed into a libvterm
// screen, with helpers to send keys and mouse reports and to wait on output.
#include "tests/e2e/pty_session.h"

#include <vterm.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "tests/test_support.h"

namespace tarvik::e2e {

namespace {

// The child gets this PATH unless only_env or pass_env drops it or the caller's env names its own.
// Start also searches the resulting PATH for argv[0].
constexpr const char *DEFAULT_PATH = "/usr/local/bin:/usr/bin:/bin";

// The lead byte carries the high bits and each byte after it the next six: U+20AC gives 0xE0 | 2,
// 0x80 | 0x02 and 0x80 | 0x2C, which is E2 82 AC.
void AppendUtf8(std::string &out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Lenient decoder: a malformed byte stands for itself.
std::u32string DecodeUtf8(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        // The lead byte tells how many bytes follow. A stray continuation byte (0x80 to 0xBF) gets
        // 0 and passes through as its own value.
        int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
        // A sequence cut off by the end of the text is not read past it: in "Caf\xC3" the last
        // byte, at 3, wants one more, 3 + 1 >= 4, so it stands alone as U+00C3.
        if (i + extra >= s.size()) extra = 0;
        char32_t c = extra == 0   ? b
                     : extra == 1 ? b & 0x1F
                     : extra == 2 ? b & 0x0F
                                  : b & 0x07;
        for (int k = 1; k <= extra; ++k)
            c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out += c;
        i += 1 + extra;
    }
    return out;
}

// Rounds a remaining wait up, so that a poll does not wake just before its deadline: 1.7 ms left
// is cut to 1 and returned as 2. With less than a whole millisecond left it answers 0, which
// callers take as time up.
int MillisUntil(PtySession::Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - PtySession::Clock::now())
                    .count();
    return left <= 0 ? 0 : static_cast<int>(left) + 1;
}

// Does the PATH search in the parent, because execve does none and a missing program can then be
// reported without a fork. A name with a slash is taken as it is, unchecked; an empty answer means
// not found.
std::string ResolveProgram(const std::string &name, const std::string &path) {
    if (name.find('/') != std::string::npos) return name;
    std::size_t start = 0;
    // The test is <= so that an empty last entry counts too: "/bin:" yields "/bin" and then "",
    // which stands for the current directory, as in a shell.
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower is undefined for negative values, which a plain char above 0x7F may have,
               // hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

// Bridges libvterm's C callbacks to the session.
struct PtyCallbacks {
    // Notes when the screen first changed after the last Send. Send clears first_change_at_, so
    // later damage leaves the time alone until the next Send.
    static int Damage(VTermRect, void *user) {
        auto *s = static_cast<PtySession *>(user);
        if (s->sent_at_ && !s->first_change_at_)
            s->first_change_at_ = PtySession::Clock::now();
        return 1;
    }

    // Copies the properties that tests ask about into modes_. Modes that are not handled here,
    // such as application cursor keys and bracketed paste, are picked out of the raw output by
    // ScanModes.
    static int SetTermProp(VTermProp prop, VTermValue *val, void *user) {
        auto &m = static_cast<PtySession *>(user)->modes_;
        switch (prop) {
        case VTERM_PROP_CURSORVISIBLE:
            m.cursor_visible = val->boolean;
            break;
        case VTERM_PROP_ALTSCREEN:
            m.alt_screen = val->boolean;
            break;
        case VTERM_PROP_MOUSE:
            m.mouse = val->number;
            break;
        case VTERM_PROP_TITLE:
            m.title = val->string ? val->string : "";
            break;
        default:
            break;
        }
        return 1; // accept, so libvterm records the new value
    }

    // Replies the emulated terminal makes (cursor reports, device
    // attributes) go back to the child as a real terminal's would.
    static void Output(const char *bytes, size_t len, void *user) {
        auto *session = static_cast<PtySession *>(user);
        // Held replies pile up in order until HoldReplies(false) sends them together, which lets a
        // test act as a terminal that is slow to answer.
        if (session->hold_replies_) {
            session->held_replies_.append(bytes, len);
            return;
        }
        int fd = session->master_;
        // This runs inside vterm_input_write, so it does not wait: any write error but EINTR,
        // EAGAIN from the non-blocking master included, ends the reply. With no child started
        // master_ is negative and nothing is written.
        while (fd >= 0 && len > 0) {
            ssize_t n = write(fd, bytes, len);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            bytes += n;
            len -= static_cast<size_t>(n);
        }
    }
};

namespace {

// libvterm keeps the pointer to this table and not a copy, so the table has to outlive every
// session. Callbacks left out are null and are skipped.
const VTermScreenCallbacks SCREEN_CALLBACKS = {
    .damage = &PtyCallbacks::Damage,
    .settermprop = &PtyCallbacks::SetTermProp,
};

} // namespace

PtySession::PtySession() {
    vt_ = vterm_new(rows_, columns_);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, &PtyCallbacks::Output, this);
    screen_ = vterm_obtain_screen(vt_);
    // Set before the reset below, so that properties the reset announces, such as a visible
    // cursor, already reach modes_.
    vterm_screen_set_callbacks(screen_, &SCREEN_CALLBACKS, this);
    // Without this libvterm has no second buffer and refuses a program's switch to the alternate
    // screen.
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
}

PtySession::~PtySession() {
    Close();
    // Comes after Close, and frees screen_ as well, which belongs to vt_.
    vterm_free(vt_);
}

// Ends the child and lets go of the terminal. It may be called again: reaped_ and the -1 in
// master_ make a second call do nothing, and Pump and Send return at once afterwards.
void PtySession::Close() {
    if (pid_ > 0 && !reaped_) {
        // The child leads its own session, so its group goes with it.
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        // Blocking is fine here, since SIGKILL cannot be caught or ignored; without the wait the
        // child would stay a zombie.
        Reap(true);
    }
    if (master_ >= 0) close(master_);
    master_ = -1;
}

// Builds the environment, finds the program, forks it onto a new pty and returns once the exec has
// worked or failed. On false, error_ says why. The child's output is not read here; that is left
// to Pump and the waits built on it. pid_ stays set after the child ends, so a session runs one
// program.
bool PtySession::Start(const std::vector<std::string> &argv, const Env &env,
                       const Options &options) {
    if (pid_ != -1) {
        error_ = "session already started";
        return false;
    }
    if (argv.empty()) {
        error_ = "empty argv";
        return false;
    }

    Env vars = {
        {"TERM", options.term}, {"PATH", DEFAULT_PATH}, {"LANG", "C.UTF-8"}};
    // With either option the three defaults go, options.term among them; TERM then comes from the
    // passed environment or from env.
    if (options.only_env || options.pass_env) vars.clear();
    if (options.pass_env)
        for (char **e = environ; *e; ++e) {
            std::string_view entry(*e);
            size_t equals = entry.find('=');
            if (equals == std::string_view::npos) continue;
            vars.push_back({std::string(entry.substr(0, equals)),
                            std::string(entry.substr(equals + 1))});
        }
    // The caller's variables are laid over the base by name. A repeated name keeps one entry with
    // the last value, so a test can append an override to a shared list.
    for (const auto &var : env) {
        auto it = std::find_if(vars.begin(), vars.end(), [&](const auto &v) {
            return v.first == var.first;
        });
        if (it != vars.end())
            it->second = var.second;
        else
            vars.push_back(var);
    }
    std::string search_path;
    std::vector<std::string> env_strings;
    for (const auto &[name, value] : vars) {
        if (name == "PATH") search_path = value;
        env_strings.push_back(name + "=" + value);
    }
    std::string program = ResolveProgram(argv[0], search_path);
    if (program.empty()) {
        error_ = argv[0] + ": not found in PATH " + search_path;
        return false;
    }

    // Everything the child touches is prepared before fork.
    std::vector<char *> argp, envp;
    // argp and envp point into argv, options.arg0 and env_strings, so none of these may change
    // before the fork. execve needs the null that ends each list.
    for (const auto &a : argv)
        argp.push_back(const_cast<char *>(a.c_str()));
    // This changes only the name the program sees for itself; the file to run was already found
    // from argv[0].
    if (!options.arg0.empty())
        argp[0] = const_cast<char *>(options.arg0.c_str());
    argp.push_back(nullptr);
    for (auto &e : env_strings)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const char *cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();

    columns_ = options.columns;
    rows_ = options.rows;
    // The emulator takes the same size as the pty below, so the first output is laid out as the
    // child meant it. The reset also clears what an earlier failed start may have left.
    vterm_set_size(vt_, rows_, columns_);
    vterm_screen_reset(screen_, 1);

    // The child reports a failed chdir/exec through this pipe; a successful
    // exec closes it.
    int report[2];
    // Close-on-exec is what makes this work: when exec succeeds the child's end closes by itself
    // and the parent reads end of file.
    if (pipe2(report, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return false;
    }

    struct winsize ws = {};
    ws.ws_row = static_cast<unsigned short>(rows_);
    ws.ws_col = static_cast<unsigned short>(columns_);
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) {
        error_ = std::string("forkpty: ") + std::strerror(errno);
        close(report[0]);
        close(report[1]);
        return false;
    }
    if (pid == 0) {
        int fd = report[1];
        sigset_t none;
        sigemptyset(&none);
        // A blocked signal stays blocked across exec and an ignored one stays ignored, so without
        // these resets the program would inherit the test runner's settings. sigaction refuses
        // SIGKILL and SIGSTOP, which does no harm.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl = {};
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig)
            sigaction(sig, &dfl, nullptr);
        // Closes what was inherited beyond the three standard descriptors, sparing the report
        // pipe: with fd 7 these calls close 3 to 6 and then 8 upwards. With fd 3 there is nothing
        // below it to close.
        if (fd > 3) close_range(3, fd - 1, 0);
        close_range(fd + 1, ~0U, 0);
        // The report is two ints: the step that failed, 1 for chdir or 2 for exec, and its errno.
        int failure[2] = {0, 0};
        if (cwd && chdir(cwd) != 0) {
            failure[0] = 1;
        } else {
            execve(program.c_str(), argp.data(), envp.data());
            // Reached only when execve failed, as it does not return otherwise.
            failure[0] = 2;
        }
        // Taken before the write below, which may set errno itself.
        failure[1] = errno;
        ssize_t ignored = write(fd, failure, sizeof failure);
        (void)ignored;
        // _exit and not exit, so that the copied test process does not run its exit handlers or
        // flush stdio buffers that the parent will flush too.
        _exit(127);
    }

    // The parent's own copy of the writing end must go first, or the read below would not see end
    // of file after a successful exec.
    close(report[1]);
    int failure[2] = {0, 0};
    ssize_t got;
    do {
        got = read(report[0], failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    close(report[0]);

    pid_ = pid;
    master_ = master;
    // Keeps other programs the tests start from inheriting the master; a copy held by one of them
    // would keep the terminal from hanging up in Close.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    // Non-blocking, so that Pump can read until EAGAIN and Send can turn to reading when the
    // child's input is full.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);

    // A full report means that the step failed; a read of 0 bytes means the exec closed the pipe
    // and the program is running.
    if (got == static_cast<ssize_t>(sizeof failure)) {
        error_ =
            (failure[0] == 1 ? "chdir " + options.cwd : "exec " + program) +
            ": " + std::strerror(failure[1]);
        // The child is on its way to _exit, so it is waited for before Close, which then has only
        // the master left to close.
        Reap(true);
        Close();
        pid_ = -1; // nothing ran, so the session may be started again
        reaped_ = false;
        wait_status_.reset();
        return false;
    }
    error_.clear();
    return true;
}

// The one place that collects the child's status. Answers whether the child is gone, and once it
// is does not call waitpid again, since the number may then belong to another process.
bool PtySession::Reap(bool block) {
    if (pid_ <= 0 || reaped_) return reaped_;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
        reaped_ = true;
        wait_status_ = status;
    } else if (r < 0) {
        reaped_ = true; // not our child any more; nothing left to wait for
    }
    return reaped_;
}

// Asking may reap the child. Its status is kept in wait_status_, so a later WaitForExit still gets
// it.
bool PtySession::Running() {
    return pid_ > 0 && !Reap(false);
}

// Takes in one block of output. Times, counts and copies are recorded before libvterm parses the
// bytes, because parsing may call back into the session through Damage and Output.
void PtySession::Feed(const char *bytes, std::size_t len) {
    if (sent_at_ && !first_output_at_) first_output_at_ = Clock::now();
    bytes_received_ += len;
    bytes_since_send_ += len;
    output_.append(bytes, len);
    output_since_send_.append(bytes, len);
    // Stores the total length after this block: blocks of 10 and 5 bytes give ends 10 and 15, from
    // which OutputTime tells which block completed a text.
    arrivals_since_send_.push_back({output_since_send_.size(), Clock::now()});
    ScanModes(bytes, len);
    vterm_input_write(vt_, bytes, len);
}

// Waits up to timeout_ms for the first output, then takes what there is without waiting further. 0
// means that nothing came: time ran out, the poll was interrupted, or the terminal is closed.
std::size_t PtySession::Pump(int timeout_ms) {
    if (master_ < 0 || eof_) return 0;
    struct pollfd p = {master_, POLLIN, 0};
    if (poll(&p, 1, std::max(timeout_ms, 0)) <= 0) return 0;
    std::size_t total = 0;
    char buf[16384];
    for (;;) {
        ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) {
            Feed(buf, static_cast<std::size_t>(n));
            total += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) break;
        eof_ = true; // EIO: every slave side is closed
        break;
    }
    return total;
}

// The condition is tested before the first wait and again after each Pump, ahead of the checks for
// time and end of file. So a timeout of 0 still tests once, and the last output of a child that
// has ended still counts.
bool PtySession::WaitFor(const std::function<bool(const PtySession &)> &pred,
                         int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (pred(*this)) {
            matched_at_ = Clock::now();
            return true;
        }
        int left = MillisUntil(deadline);
        if (eof_ || master_ < 0 || left == 0) return false;
        Pump(left);
    }
}

std::optional<PtySession::Clock::time_point>
PtySession::OutputTime(std::string_view text) const {
    // Searches the raw bytes since the last Send, escape sequences included, so a text broken up
    // by a colour change or cursor move is not found here though Find may see it on the screen.
    std::size_t at = output_since_send_.find(text);
    if (at == std::string::npos) return std::nullopt;
    // The first block whose end reaches the end of the text completed it: with ends 10 and 15, a
    // text of 4 bytes at 8 ends at 12 and gets the second block's time.
    for (const auto &[end, when] : arrivals_since_send_)
        if (end >= at + text.size()) return when;
    return std::nullopt;
}

bool PtySession::WaitForOutput(std::string_view text, int timeout_ms) {
    return WaitFor(
        [text](const PtySession &s) { return s.OutputTime(text).has_value(); },
        timeout_ms);
}

// Looks at the whole screen, so text drawn before the last Send matches at once. Where the same
// words may still be showing, wait for them to go first, or use WaitForOutput, which looks only at
// output since that Send.
bool PtySession::WaitForText(std::string_view text, int timeout_ms) {
    return WaitFor(
        [text](const PtySession &s) { return s.Find(text).has_value(); },
        timeout_ms);
}

// True once no output has come for quiet_ms, or when the terminal is closed; false if timeout_ms
// runs out first. With WaitQuiet(30, 1000) and output at 10 and 25 ms, it returns at about 55 ms.
bool PtySession::WaitQuiet(int quiet_ms, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    auto quiet_from = Clock::now();
    for (;;) {
        if (eof_ || master_ < 0) return true;
        auto quiet_at = quiet_from + std::chrono::milliseconds(quiet_ms);
        if (Clock::now() >= quiet_at) return true;
        int left = MillisUntil(deadline);
        if (left == 0) return false;
        if (Pump(std::min(left, MillisUntil(quiet_at))) > 0)
            quiet_from = Clock::now();
    }
}

// Answers the exit status, or 128 plus the signal as a shell does, so SIGTERM (15) gives 143.
// Empty when nothing was started, time ran out, or the status could not be collected.
std::optional<int> PtySession::WaitForExit(int timeout_ms) {
    if (pid_ <= 0) return std::nullopt;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!Reap(false)) {
        int left = MillisUntil(deadline);
        if (left == 0) return std::nullopt;
        // After end of file Pump returns at once, so this sleeps a little instead of spinning
        // until the child can be reaped.
        if (eof_ || master_ < 0)
            poll(nullptr, 0, std::min(left, 5));
        else
            Pump(std::min(left, 10));
    }
    // Output written before exit is still in the pty; read until the slave
    // side reports closed (or stays silent, if a grandchild holds it open).
    while (!eof_ && master_ >= 0 && Pump(100) > 0) {
    }
    if (!wait_status_) return std::nullopt;
    int st = *wait_status_;
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return std::nullopt;
}

// Writes the bytes and starts a new measurement: the times, counts and output "since send" all
// begin again here. False means no terminal, a write error or time up, and part of the bytes may
// have gone by then.
bool PtySession::Send(std::string_view bytes, int timeout_ms) {
    if (master_ < 0) return false;
    Pump(0); // output already on its way is not a reply to these bytes
    sent_at_ = Clock::now();
    first_output_at_.reset();
    first_change_at_.reset();
    bytes_since_send_ = 0;
    output_since_send_.clear();
    arrivals_since_send_.clear();
    auto deadline = *sent_at_ + std::chrono::milliseconds(timeout_ms);
    while (!bytes.empty()) {
        ssize_t n = write(master_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // EAGAIN means the child's input queue is full, which is worth waiting for; other errors
        // are final.
        if (n < 0 && errno != EAGAIN) return false;
        int left = MillisUntil(deadline);
        if (left == 0) return false;
        // Keep reading while waiting, so a child blocked on output can
        // get back to reading its input.
        struct pollfd p[1] = {{master_, POLLOUT, 0}};
        if (poll(p, 1, std::min(left, 10)) == 0) Pump(0);
    }
    return true;
}

// Turns a key name into the bytes an xterm-like terminal sends. Modifiers are stripped first, then
// the name is looked up among the cursor, function and control keys, and what is left must be a
// single character. Names ignore case; an unknown one throws.
std::string PtySession::KeyBytes(std::string_view name, bool app_cursor_keys) {
    const std::string original(name);
    int mods = 0; // xterm modifier bits: 1 Shift, 2 Alt, 4 Ctrl
    // Prefixes may come in any order, so the list is gone through until none matches. A prefix is
    // taken only if something follows it, which makes "Ctrl++" Ctrl with the plus key.
    for (bool more = true; more && name.size() > 1;) {
        more = false;
        for (auto [prefix, bit] :
             {std::pair{"Shift+", 1}, {"Alt+", 2}, {"Ctrl+", 4}}) {
            std::string_view p(prefix);
            if (name.size() > p.size() &&
                EqualsIgnoreCase(name.substr(0, p.size()), p)) {
                mods |= bit;
                name.remove_prefix(p.size());
                more = true;
            }
        }
    }
    // xterm sends the modifier bits plus one: Ctrl+Left has bits 4 and becomes ESC [ 1 ; 5 D.
    const std::string m = std::to_string(1 + mods);
    auto is = [&](std::initializer_list<std::string_view> names) {
        for (auto n : names)
            if (EqualsIgnoreCase(name, n)) return true;
        return false;
    };

    static const std::pair<const char *, char> LETTER_KEYS[] = {
        {"Up", 'A'},   {"Down", 'B'}, {"Right", 'C'},
        {"Left", 'D'}, {"Home", 'H'}, {"End", 'F'}};
    for (auto [key, final] : LETTER_KEYS) {
        if (!is({key})) continue;
        if (mods) return "\x1b[1;" + m + final;
        // A program that turned on application cursor keys expects ESC O A for Up, and ESC [ A
        // otherwise.
        return std::string(app_cursor_keys ? "\x1bO" : "\x1b[") + final;
    }
    static const std::pair<const char *, char> SS3_KEYS[] = {
        {"F1", 'P'}, {"F2", 'Q'}, {"F3", 'R'}, {"F4", 'S'}};
    for (auto [key, final] : SS3_KEYS) {
        if (!is({key})) continue;
        if (mods) return "\x1b[1;" + m + final;
        return std::string("\x1bO") + final;
    }
    static const std::pair<const char *, int> TILDE_KEYS[] = {
        {"Insert", 2}, {"Ins", 2},    {"Delete", 3}, {"Del", 3},
        {"PgUp", 5},   {"PageUp", 5}, {"PgDn", 6},   {"PageDown", 6},
        {"F5", 15},    {"F6", 17},    {"F7", 18},    {"F8", 19},
        {"F9", 20},    {"F10", 21},   {"F11", 23},   {"F12", 24}};
    for (auto [key, code] : TILDE_KEYS) {
        if (!is({key})) continue;
        // Delete becomes ESC [ 3 ~ and Ctrl+Delete ESC [ 3 ; 5 ~.
        std::string out = "\x1b[" + std::to_string(code);
        if (mods) out += ";" + m;
        return out + "~";
    }

    // For the keys below and for characters, Alt is sent as an ESC in front.
    const std::string alt = (mods & 2) ? "\x1b" : "";
    if (is({"BackTab"}) || (is({"Tab"}) && (mods & 1))) return "\x1b[Z";
    if (is({"Tab"})) return alt + "\t";
    if (is({"Enter", "Return"})) return alt + "\r";
    if (is({"Esc", "Escape"})) return alt + "\x1b";
    if (is({"Backspace"})) return alt + "\x7f";
    // Ctrl+Space is a zero byte, built with a count because a literal would end at it and be
    // empty.
    if (is({"Space"})) return alt + ((mods & 4) ? std::string(1, '\0') : " ");

    std::u32string cps = DecodeUtf8(name);
    if (cps.size() != 1)
        throw std::invalid_argument("unknown key name: " + original);
    char32_t c = cps[0];
    // Shift changes only a to z; for other shifted characters name the result itself, such as "!".
    if ((mods & 1) && c >= U'a' && c <= U'z') c -= 32;
    // Ctrl keeps the low five bits: "d" is 0x64 and becomes 0x04, "[" is 0x5B and becomes 0x1B.
    // Characters outside these ranges, such as digits, are sent unchanged.
    if (mods & 4) {
        if ((c >= U'a' && c <= U'z') || (c >= U'@' && c <= U'_'))
            c &= 0x1F;
        else if (c == U'?')
            c = 0x7F;
    }
    std::string out = alt;
    AppendUtf8(out, c);
    return out;
}

bool PtySession::SendKey(std::string_view name) {
    // Depends on the mode seen in the output read so far, so let the program finish setting up its
    // screen before sending cursor keys.
    return Send(KeyBytes(name, modes_.app_cursor_keys));
}

// Columns and rows count from 1. The SGR form writes numbers in decimal and tells a release by its
// final "m"; the older form packs each value into one byte.
std::string PtySession::MouseBytes(MouseButton button, int col, int row,
                                   MouseAction action, MouseEncoding encoding) {
    int code = static_cast<int>(button);
    if (encoding == MouseEncoding::Sgr) {
        if (action == MouseAction::Motion) code += 32;
        return "\x1b[<" + std::to_string(code) + ";" + std::to_string(col) +
               ";" + std::to_string(row) +
               (action == MouseAction::Release ? "m" : "M");
    }
    // Each value is sent as 32 more than itself, and 32 + 223 = 255 is the most a byte holds.
    if (col < 1 || row < 1 || col > 223 || row > 223)
        throw std::invalid_argument("X10 mouse report cannot carry " +
                                    std::to_string(col) + "," +
                                    std::to_string(row));
    // The older form has one release code for all buttons and cannot say which was let go. Codes
    // from 64 up are kept as they are.
    if (action == MouseAction::Release && code < 64) code = 3;
    if (action == MouseAction::Motion) code += 32;
    std::string out = "\x1b[M";
    // Code 0 at column 10, row 5 gives the bytes 32, 42 and 37 after ESC [ M.
    out += static_cast<char>(32 + code);
    out += static_cast<char>(32 + col);
    out += static_cast<char>(32 + row);
    return out;
}

bool PtySession::SendMouse(MouseButton button, int col, int row,
                           MouseAction action, MouseEncoding encoding) {
    // Uses the form the program asked for, as ScanModes last saw it.
    if (encoding == MouseEncoding::Auto)
        encoding = modes_.sgr_mouse ? MouseEncoding::Sgr : MouseEncoding::X10;
    return Send(MouseBytes(button, col, row, action, encoding));
}

bool PtySession::HoldReplies(bool hold) {
    hold_replies_ = hold;
    if (hold || held_replies_.empty()) return true;
    std::string replies;
    // Emptied before sending, so a reply goes out once. As this uses Send, releasing replies also
    // restarts the time measurement.
    replies.swap(held_replies_);
    return Send(replies);
}

// The emulator is resized first, so the redraw is read into a screen of the new size; setting the
// pty's size then makes the kernel send SIGWINCH to the foreground group. A size set before Start
// is replaced by the one in its options.
void PtySession::Resize(int columns, int rows) {
    columns_ = columns;
    rows_ = rows;
    vterm_set_size(vt_, rows, columns);
    if (master_ >= 0) {
        struct winsize ws = {};
        ws.ws_row = static_cast<unsigned short>(rows);
        ws.ws_col = static_cast<unsigned short>(columns);
        ioctl(master_, TIOCSWINSZ, &ws);
    }
}

void PtySession::Kill(int sig) {
    // Running reaps an ended child, so the signal cannot reach another process that has been given
    // the same number.
    if (Running()) kill(pid_, sig);
}

// Rows and columns count from 1 here and from 0 in libvterm. A position off the screen throws
// rather than reading as blank.
ScreenCell PtySession::Cell(int row, int col) const {
    if (row < 1 || row > rows_ || col < 1 || col > columns_)
        throw std::out_of_range("cell " + std::to_string(row) + "," +
                                std::to_string(col) + " outside " +
                                std::to_string(columns_) + "x" +
                                std::to_string(rows_));
    VTermScreenCell vc;
    std::memset(&vc, 0, sizeof vc);
    vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &vc);

    ScreenCell c;
    // libvterm marks the right half of a double-width character this way. Width 0 tells RowText
    // and Find to skip the cell.
    if (vc.chars[0] == static_cast<uint32_t>(-1)) {
        c.ch = 0;
        c.width = 0;
    } else {
        // A cell may hold a base character with combining marks; chars keeps them all and ch only
        // the first. A blank cell has empty chars and a space in ch.
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && vc.chars[i]; ++i)
            c.chars += static_cast<char32_t>(vc.chars[i]);
        c.ch = c.chars.empty() ? U' ' : c.chars[0];
        c.width = vc.width;
    }
    auto resolve = [this](VTermColor color, Rgb &rgb, int &index) {
        // The index must be read first, because the conversion below overwrites the colour with
        // its RGB value. -1 means the colour is not a palette entry.
        index = VTERM_COLOR_IS_INDEXED(&color) ? color.indexed.idx : -1;
        vterm_screen_convert_color_to_rgb(screen_, &color);
        rgb = {color.rgb.red, color.rgb.green, color.rgb.blue};
    };
    c.default_fg = VTERM_COLOR_IS_DEFAULT_FG(&vc.fg);
    c.default_bg = VTERM_COLOR_IS_DEFAULT_BG(&vc.bg);
    resolve(vc.fg, c.fg, c.fg_index);
    resolve(vc.bg, c.bg, c.bg_index);
    c.bold = vc.attrs.bold;
    c.underline = vc.attrs.underline != 0;
    c.blink = vc.attrs.blink;
    c.reverse = vc.attrs.reverse;
    return c;
}

// A double-width character takes two columns but is added once, so a position in this string is
// not a column; Find does that mapping.
std::string PtySession::RowText(int row) const {
    std::string out;
    for (int col = 1; col <= columns_; ++col) {
        ScreenCell c = Cell(row, col);
        if (c.width == 0) continue;
        if (c.chars.empty()) out += ' ';
        for (char32_t cp : c.chars)
            AppendUtf8(out, cp);
    }
    return out;
}

std::string PtySession::ScreenText() const {
    std::string out;
    for (int row = 1; row <= rows_; ++row) {
        std::string line = RowText(row);
        // On a blank row the search answers npos, and npos + 1 wraps to 0, so the whole line is
        // erased.
        line.erase(line.find_last_not_of(' ') + 1);
        if (row > 1) out += '\n';
        out += line;
    }
    return out;
}

std::string PtySession::Dump() const {
    CellPos cur = Cursor();
    std::string out = "--- screen " + std::to_string(columns_) + "x" +
                      std::to_string(rows_) + ", cursor " +
                      std::to_string(cur.row) + "," + std::to_string(cur.col) +
                      (modes_.cursor_visible ? "" : " (hidden)") +
                      (modes_.alt_screen ? ", alternate screen" : "") +
                      ", mouse " + std::to_string(modes_.mouse) + ", " +
                      std::to_string(bytes_received_) + " bytes read ---\n";
    return out + ScreenText() + "\n--- end of screen ---";
}

// Answers the first match from the top, within a single row, as the cell where it starts. An empty
// text is found at 1,1.
std::optional<CellPos> PtySession::Find(std::string_view text) const {
    std::u32string needle = DecodeUtf8(text);
    if (needle.empty()) return CellPos{1, 1};
    for (int row = 1; row <= rows_; ++row) {
        std::u32string line;
        std::vector<int> cols;
        for (int col = 1; col <= columns_; ++col) {
            ScreenCell c = Cell(row, col);
            if (c.width == 0) continue;
            std::u32string cps = c.chars.empty() ? U" " : c.chars;
            line += cps;
            // Keeps one column for each code point of line. With a double-width character in
            // column 1 and "a" after it, cols is {1, 3}, so "a" at index 1 is reported in column
            // 3.
            cols.insert(cols.end(), cps.size(), col);
        }
        std::size_t at = line.find(needle);
        if (at != std::u32string::npos) return CellPos{row, cols[at]};
    }
    return std::nullopt;
}

CellPos PtySession::Cursor() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return {pos.row + 1, pos.col + 1};
}

// Lists what a program left switched on, joined by "; ", and is empty when none of these four
// remain. Keypad, cursor key and SGR modes are not among them.
std::string PtySession::UnrestoredModes() const {
    std::string out;
    auto add = [&out](const std::string &what) {
        out += (out.empty() ? "" : "; ") + what;
    };
    if (modes_.alt_screen) add("alternate screen still on");
    if (!modes_.cursor_visible) add("cursor still hidden");
    if (modes_.mouse != VTERM_PROP_MOUSE_NONE)
        add("mouse reporting still on (mode " + std::to_string(modes_.mouse) +
            ")");
    if (modes_.bracketed_paste) add("bracketed paste still on");
    return out;
}

// Follows escape sequences one byte at a time. The state lives in scanner_ between calls, since a
// read may end in the middle of a sequence. ESC [ ? 1006 h gives leader "?", params "1006" and the
// final "h", which sets the mode.
void PtySession::ScanModes(const char *bytes, std::size_t len) {
    ModeScanner &sc = scanner_;
    for (std::size_t i = 0; i < len; ++i) {
        auto c = static_cast<unsigned char>(bytes[i]);
        switch (sc.state) {
        case 0: // ground
            if (c == 0x1B) sc.state = 1;
            break;
        case 1: // after ESC
            sc.state = 0;
            if (c == '[') {
                sc.state = 2;
                sc.leader = 0;
                sc.params.clear();
                sc.intermediates.clear();
            } else if (c == '=') {
                modes_.app_keypad = true;
            } else if (c == '>') {
                modes_.app_keypad = false;
            } else if (c == 'c') { // full reset
                modes_.app_keypad = modes_.app_cursor_keys = false;
                modes_.sgr_mouse = modes_.bracketed_paste = false;
            } else if (c == 0x1B) {
                sc.state = 1;
            }
            break;
        case 2: // inside CSI
            // An ESC drops the unfinished sequence and begins another; CAN (0x18) and SUB (0x1A)
            // cancel it.
            if (c == 0x1B) {
                sc.state = 1;
            } else if (c == 0x18 || c == 0x1A || c >= 0x80) {
                sc.state = 0;
            } else if (c >= 0x30 && c <= 0x3F) {
                // The leader counts only as the first byte after the bracket; later ones join the
                // parameters.
                if (std::strchr("<=>?", c) && sc.params.empty() && !sc.leader)
                    sc.leader = static_cast<char>(c);
                else
                    sc.params += static_cast<char>(c);
            } else if (c >= 0x20 && c <= 0x2F) {
                sc.intermediates += static_cast<char>(c);
            } else if (c >= 0x40 && c <= 0x7E) {
                sc.state = 0;
                // Only "?" sequences ending in h (set) or l (reset) change private modes. The
                // other branch is the soft reset, ESC [ ! p.
                if (sc.leader == '?' && sc.intermediates.empty() &&
                    (c == 'h' || c == 'l'))
                    ApplyPrivateModes(c == 'h');
                else if (!sc.leader && sc.intermediates == "!" && c == 'p')
                    modes_.app_keypad = modes_.app_cursor_keys = false;
            }
            break;
        }
    }
}

void PtySession::ApplyPrivateModes(bool set) {
    std::size_t start = 0;
    const std::string &p = scanner_.params;
    // One sequence may carry several modes, as in "1;1006". An empty parameter reads as 0, which
    // matches none of them.
    while (start <= p.size()) {
        std::size_t end = p.find_first_of(";:", start);
        if (end == std::string::npos) end = p.size();
        int mode = std::atoi(p.substr(start, end - start).c_str());
        if (mode == 1) modes_.app_cursor_keys = set;
        if (mode == 1006) modes_.sgr_mouse = set;
        if (mode == 2004) modes_.bracketed_paste = set;
        start = end + 1;
    }
}

bool PumpUntil(PtySession &s, const std::function<bool()> &pred, int ms,
               int pump_ms) {
    // Pumping between tests keeps the child's output moving; a child whose terminal is full would
    // block and the condition might not come true.
    return tarvik::test::Eventually(pred, ms, [&] { s.Pump(pump_ms); });
}

std::string ProcFile(pid_t pid, const std::string &name) {
    // Plain reads: a process that ends meanwhile makes read fail with
    // ESRCH, which a stream would throw as an exception.
    int fd = open(("/proc/" + std::to_string(pid) + "/" + name).c_str(),
                  O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    std::string text;
    char block[4096];
    for (;;) {
        ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        // An error part way drops what was read, so callers get a whole file or "".
        if (n < 0) text.clear();
        if (n <= 0) break;
        text.append(block, size_t(n));
    }
    close(fd);
    return text;
}

namespace {

// The fields of /proc/PID/stat after the command's name (which may hold
// anything, so they are read after its closing parenthesis), or "".
std::string StatAfterName(pid_t pid) {
    std::string text = ProcFile(pid, "stat");
    // The last parenthesis is the right one even if the name has its own: for "42 (a) b) S 1" this
    // leaves " S 1".
    size_t paren = text.rfind(')');
    return paren == std::string::npos ? "" : text.substr(paren + 1);
}

} // namespace

char ProcessState(pid_t pid) {
    std::string fields = StatAfterName(pid);
    // Index 0 is the space after the parenthesis and 1 the state letter. '?' means that the
    // process is gone or could not be read.
    return fields.size() < 2 ? '?' : fields[1];
}

bool HoldsTerminal(pid_t pid) {
    // state ppid pgrp session tty_nr tpgid
    std::istringstream fields(StatAfterName(pid));
    std::string state;
    // The starting values -1 and -2 differ, so a process that cannot be read counts as not holding
    // the terminal.
    long ppid = 0, group = -1, session = 0, tty = 0, foreground = -2;
    fields >> state >> ppid >> group >> session >> tty >> foreground;
    return group == foreground;
}

// The kernel lists here the children started by the process's main thread. Empty when there are
// none or the process is gone.
std::vector<pid_t> Children(pid_t pid) {
    std::istringstream list(
        ProcFile(pid, "task/" + std::to_string(pid) + "/children"));
    std::vector<pid_t> children;
    pid_t child;
    while (list >> child)
        children.push_back(child);
    return children;
}

// Waits up to 3 seconds for parent to have a child, reading the session's output meanwhile; -1 if
// none appears. With several, the first listed is taken.
pid_t ChildOf(PtySession &s, pid_t parent) {
    pid_t child = -1;
    PumpUntil(
        s,
        [&] {
            std::vector<pid_t> children = Children(parent);
            if (!children.empty()) child = children.front();
            return child > 0;
        },
        3000);
    return child;
}

// The kernel cuts this name to 15 characters, so compare longer program names by their start.
std::string ProcessName(pid_t pid) {
    std::string name = ProcFile(pid, "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

} // namespace tarvik::e2e
