#include "console/terminal.h"

#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string>

#include "runtime/platform/raw-modes.h"
#include "runtime/platform/terminal-output.h"
#include "runtime/state.h"

namespace kiv::terminal {

namespace {

// How long the terminal may take to report the cursor position; one that
// never answers is not asked again.
constexpr int report_wait_ms = 300;

bool initialised = false;
bool console = false;
bool reports_answered = true;

// The modes found before the edit, put back after it and on every exit.
termios saved_modes;
volatile std::sig_atomic_t raw_active = 0;
volatile std::sig_atomic_t window_changed = 0;
void (*previous_restore)() = nullptr;

// Bytes read while waiting for a cursor report (keys typed ahead); they are
// served before anything else is read.
std::string typed_ahead;

line_edit::Editor the_editor;

void on_window_change(int) { window_changed = 1; }

// Async-signal-safe: runs from the fatal and interrupt handlers.
void restore_modes() {
    if (raw_active) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
        raw_active = 0;
    }
    if (previous_restore) previous_restore();
}

void enter_raw_mode() {
    if (::tcgetattr(STDIN_FILENO, &saved_modes) != 0) return;
    termios raw = platform::raw_modes(saved_modes);
    raw_active = 1;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) raw_active = 0;
}

void leave_raw_mode() {
    if (!raw_active) return;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
    raw_active = 0;
}

std::int64_t now_ms() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits for standard input for ever, or until the window changes size:
// the signal is held back outside the wait itself, so that a change that
// comes just before the wait still ends it. Answers poll's result, 0 for a
// change.
int wait_input_or_resize(pollfd* pfd) {
    sigset_t winch, outside;
    sigemptyset(&winch);
    sigaddset(&winch, SIGWINCH);
    ::pthread_sigmask(SIG_BLOCK, &winch, &outside);
    int ready = 0;
    if (!window_changed) {
        sigset_t inside = outside;
        sigdelset(&inside, SIGWINCH);
        ready = ::ppoll(pfd, 1, nullptr, &inside);
        if (ready < 0 && errno == EINTR && window_changed) ready = 0;
    }
    ::pthread_sigmask(SIG_SETMASK, &outside, nullptr);
    return ready;
}

// One byte of standard input, waiting at most timeout_ms (for ever when
// negative). A wait for ever ends with timed_out when the window changes
// size, so that the editor draws the line again at once; a wait with a
// limit goes on.
int read_tty_byte(int timeout_ms) {
    std::int64_t deadline = timeout_ms < 0 ? 0 : now_ms() + timeout_ms;
    for (;;) {
        pollfd pfd{STDIN_FILENO, POLLIN, 0};
        int ready;
        if (timeout_ms < 0) {
            ready = wait_input_or_resize(&pfd);
            if (ready == 0) return key_decoder::ByteSource::timed_out;
        } else {
            std::int64_t left = deadline - now_ms();
            ready = ::poll(&pfd, 1, left > 0 ? static_cast<int>(left) : 0);
        }
        if (ready < 0) {
            if (errno == EINTR) continue;
            return key_decoder::ByteSource::failed;
        }
        if (ready == 0) return key_decoder::ByteSource::timed_out;
        unsigned char b;
        ssize_t n = ::read(STDIN_FILENO, &b, 1);
        if (n == 1) return b;
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return key_decoder::ByteSource::failed;
    }
}

bool digits_and_semicolon(const std::string& s, std::size_t from, std::size_t to) {
    bool semicolon = false;
    for (std::size_t i = from; i < to; ++i) {
        if (s[i] == ';') semicolon = true;
        else if (s[i] < '0' || s[i] > '9') return false;
    }
    return semicolon;
}

// A number of a cursor report (digits only); none stands for 1, as in
// every control sequence.
int report_number(const std::string& s, std::size_t from, std::size_t to) {
    if (from >= to) return 1;
    int n = 0;
    for (std::size_t i = from; i < to; ++i) n = std::min(n * 10 + (s[i] - '0'), 100000);
    return n;
}

// Reads the answer "ESC [ row ; column R"; every other byte met meanwhile
// is kept for the editor.
bool read_cursor_report(int* row, int* column) {
    std::string seen;
    std::int64_t deadline = now_ms() + report_wait_ms;
    for (;;) {
        std::int64_t left = deadline - now_ms();
        int b = read_tty_byte(left > 0 ? static_cast<int>(left) : 0);
        if (b < 0) {
            typed_ahead += seen;
            return false;
        }
        seen += static_cast<char>(b);
        std::size_t esc = seen.rfind('\x1b');
        if (b != 'R' || esc == std::string::npos || esc + 1 >= seen.size() || seen[esc + 1] != '[')
            continue;
        if (!digits_and_semicolon(seen, esc + 2, seen.size() - 1)) continue;
        std::size_t semicolon = seen.find(';', esc);
        *row = report_number(seen, esc + 2, semicolon) - 1;
        *column = report_number(seen, semicolon + 1, seen.size() - 1) - 1;
        typed_ahead += seen.substr(0, esc);
        return true;
    }
}

class TerminalIo final : public line_edit::Io {
public:
    int next(int timeout_ms) override {
        if (!typed_ahead.empty()) {
            int b = static_cast<unsigned char>(typed_ahead.front());
            typed_ahead.erase(0, 1);
            return b;
        }
        return read_tty_byte(timeout_ms);
    }
    void write(const char* bytes, std::size_t count) override {
        platform::write_stdout(bytes, count);
    }
    bool size(int* columns, int* rows) override { return window_size(columns, rows); }
    bool ready() override {
        if (!typed_ahead.empty()) return true;
        pollfd pfd{STDIN_FILENO, POLLIN, 0};
        return ::poll(&pfd, 1, 0) > 0;
    }
    bool resized() override {
        if (!window_changed) return false;
        window_changed = 0;
        return true;
    }
    // The cursor's cell, then the screen's last cell: the cursor is saved,
    // sent as far down and right as the screen lets it and restored, all
    // in one write, so that both answers describe the same screen.
    bool screen_report(line_edit::ScreenReport* report) override {
        if (!reports_answered) return false;
        static constexpr char ask[] = "\x1b[6n\x1b" "7\x1b[9999;9999H\x1b[6n\x1b" "8";
        platform::write_stdout(ask, sizeof ask - 1);
        int last_row = 0, last_column = 0;
        reports_answered = read_cursor_report(&report->row, &report->column) &&
                           read_cursor_report(&last_row, &last_column);
        report->columns = last_column + 1;
        report->rows = last_row + 1;
        return reports_answered;
    }
};

void install_window_handler() {
    struct sigaction action {};
    action.sa_handler = on_window_change;
    sigemptyset(&action.sa_mask);
    // Interrupted reads elsewhere go on by themselves; poll still returns.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGWINCH, &action, nullptr);
}

}  // namespace

void init() {
    if (initialised) return;
    initialised = true;
    console = ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
    if (!console) return;
    install_window_handler();
    previous_restore = state.restore_terminal;
    state.restore_terminal = restore_modes;
}

bool is_console() { return console; }

bool window_size(int* columns, int* rows) { return platform::terminal_size(columns, rows); }

line_edit::Editor& editor() { return the_editor; }

line_edit::Result edit(std::u32string_view prompt, bool hidden, const line_edit::History& history) {
    TerminalIo io;
    enter_raw_mode();
    line_edit::Result result = the_editor.edit(io, prompt, hidden, history);
    leave_raw_mode();
    return result;
}

void set_title(std::string_view title) {
    if (!platform::stdout_is_terminal()) return;
    std::string sequence = "\x1b]0;";
    sequence += title;
    sequence += '\x07';
    platform::write_stdout(sequence.data(), sequence.size());
}

}  // namespace kiv::terminal
