// Terminal control on a pseudo-terminal: standard input and output are
// pointed at its slave side for each test, and the test plays the terminal
// on the master side.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/tracked-alloc.h"
#include "runtime/state.h"
#include "tests/unit/runtime-support.h"
#include "view/backends/terminal/event-loop.h"
#include "view/backends/terminal/gui-print.h"
#include "view/backends/terminal/gui.h"
#include "view/backends/terminal/screen.h"
#include "view/backends/terminal/terminal-control.h"
#include "view/backends/terminal/timers.h"
#include "view/backends/terminal/widgets.h"

namespace kiv::gui {

namespace {

class TerminalControl : public ::testing::Test {
protected:
    int master = -1;
    int slave = -1;
    int saved_in = -1;
    int saved_out = -1;

    void SetUp() override {
        test::start_runtime();
        winsize ws{};
        ws.ws_col = 100;
        ws.ws_row = 30;
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
        // Text the test runner still buffers must not land on the terminal.
        std::fflush(nullptr);
        saved_in = ::dup(STDIN_FILENO);
        saved_out = ::dup(STDOUT_FILENO);
        ::dup2(slave, STDIN_FILENO);
        ::dup2(slave, STDOUT_FILENO);
        state = State{};
    }

    void TearDown() override {
        if (state.live) {
            answer("\x1b[1;1R\x1b[1;1R\x1b[1;1R");
            leave_terminal();
        }
        state = State{};
        ::dup2(saved_in, STDIN_FILENO);
        ::dup2(saved_out, STDOUT_FILENO);
        ::close(saved_in);
        ::close(saved_out);
        ::close(slave);
        ::close(master);
    }

    // What the program wrote up to and including the marker, which the test
    // writes last: a pseudo-terminal may pass bytes on with a delay, so the
    // reading waits for the marker instead of for a time (for up to a
    // minute a read, which only bytes that never come reach).
    std::string written_until_marker() {
        write_raw("|", 1);
        std::string seen;
        while (seen.empty() || seen.back() != '|') {
            pollfd pfd{master, POLLIN, 0};
            if (::poll(&pfd, 1, 60000) <= 0) break;
            char bytes[256];
            ssize_t n = ::read(master, bytes, sizeof bytes);
            if (n <= 0) break;
            seen.append(bytes, static_cast<std::size_t>(n));
        }
        return seen;
    }

    // The terminal answers or the user types.
    void answer(const std::string& bytes) { ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }

    static tcflag_t local_modes() {
        termios t{};
        ::tcgetattr(STDIN_FILENO, &t);
        return t.c_lflag;
    }
};

TEST_F(TerminalControl, EnterSavesTheModesOnceAndLeaveRestoresThem) {
    ASSERT_TRUE(local_modes() & ECHO);
    enter_terminal();
    ASSERT_TRUE(state.live);
    EXPECT_EQ(local_modes() & (ECHO | ICANON | ISIG), 0u);
    EXPECT_EQ(state.columns, 100);
    EXPECT_EQ(state.rows, 30);
    // A nested entry asks for the cursor again but keeps the first modes.
    enter_terminal();
    EXPECT_EQ(written_until_marker(), "\x1b[6n\x1b[6n|");
    answer("\x1b[4;1R\x1b[4;1Rtyped");
    EXPECT_EQ(leave_terminal(), 1);
    EXPECT_FALSE(state.live);
    const tcflag_t restored = local_modes();
    EXPECT_TRUE(restored & ECHO);
    EXPECT_TRUE(restored & ICANON);
    // The answers and the keys typed meanwhile are gone: nothing reaches
    // the console's next read.
    int pending = -1;
    ::ioctl(STDIN_FILENO, FIONREAD, &pending);
    EXPECT_EQ(pending, 0);
    EXPECT_EQ(leave_terminal(), 0);
}

TEST_F(TerminalControl, CursorSequencesOnlyOnAChange) {
    enter_terminal();
    written_until_marker();
    hide_cursor();
    hide_cursor();
    show_cursor();
    show_cursor();
    cursor_down(0);
    cursor_down(3);
    EXPECT_EQ(written_until_marker(), "\x1b[?25l\x1b[?25h\x1b[3B|");
}

TEST_F(TerminalControl, NothingIsSentWhileNotLive) {
    hide_cursor();
    mouse_on();
    query_cursor();
    alt_screen_on();
    cursor_down(2);
    EXPECT_EQ(written_until_marker(), "|");
    EXPECT_FALSE(state.cursor_hidden);
}

TEST_F(TerminalControl, SizeFallsBackTo80x24) {
    winsize ws{};
    ::ioctl(master, TIOCSWINSZ, &ws);
    EXPECT_EQ(fetch_console_size(), -1);
    EXPECT_EQ(state.columns, 80);
    EXPECT_EQ(state.rows, 24);
    ws.ws_col = 132;
    ws.ws_row = 43;
    ::ioctl(master, TIOCSWINSZ, &ws);
    EXPECT_EQ(fetch_console_size(), 0);
    EXPECT_EQ(state.columns, 132);
    EXPECT_EQ(state.rows, 43);
}

TEST_F(TerminalControl, ExitPathPutsTheTerminalBack) {
    enter_terminal();
    state.mouse_tracking = true;
    hide_cursor();
    written_until_marker();
    answer("\x1b[2;1R");
    ASSERT_NE(kiv::state.restore_terminal, nullptr);
    kiv::state.restore_terminal();
    EXPECT_EQ(written_until_marker(), "\x1b[?1000l\x1b[?1003l\x1b[?1015l\x1b[?1006l\x1b[?25h|");
    EXPECT_FALSE(state.live);
    EXPECT_TRUE(local_modes() & ECHO);
    // A second way out finds nothing left to do.
    kiv::state.restore_terminal();
    EXPECT_EQ(written_until_marker(), "|");
}

// A widget handler that ends the running loop at its first `time` event and
// notes whether the terminal was set up then.
int live_at_time = -1;
int quit_on_time(int type, EventRecord*) {
    if (type == event_type::time) {
        live_at_time = state.live ? 1 : 0;
        post_quit_msg();
    }
    return 0;
}

TEST_F(TerminalControl, TheFirstWaitingLoopSetsUpTheTerminalBesideANoWaitWindow) {
    // Two open windows, the first shown without waiting: no loop runs yet.
    for (int i = 0; i < 2; ++i) {
        auto* record = static_cast<WindowRecord*>(memory::allocate_zeroed(sizeof(WindowRecord)));
        record->widget = make_widget(nullptr);
        record->widget->window = record;
        make_window(record);
    }
    Widget* last = state.windows[1]->widget;
    last->event = quit_on_time;
    add_timer(last, 1);
    answer("\x1b[1;1R");
    live_at_time = -1;
    do_events(false);
    clear_timers();
    EXPECT_EQ(live_at_time, 1);
    // The loop's end put the terminal back and closed the windows.
    EXPECT_FALSE(state.live);
    EXPECT_TRUE(local_modes() & ECHO);
    EXPECT_EQ(state.windows.count, 0u);
}

TEST_F(TerminalControl, PrintErasesTheInlineViewAndAsksWhereTheTextEnded) {
    enter_terminal();
    answer("\x1b[5;1R");
    written_until_marker();
    state.shown = true;
    state.view_lines = 2;
    before_print();
    EXPECT_FALSE(state.shown);
    EXPECT_EQ(written_until_marker(), "\r\x1b[2A\x1b[0J|");
    after_print();
    EXPECT_TRUE(state.dirty);
    EXPECT_EQ(written_until_marker(), "\x1b[6n|");
    answer("\x1b[7;1R");
}

// In the alternate screen a print steps out to the normal screen, where the
// text stays, and the view's screen comes back cleared; the last lines
// printed are drawn on the bottom rows the view leaves free, one row a
// line, without escape sequences or controls, cut to the width.
TEST_F(TerminalControl, PrintInTheAlternateScreenIsKeptAndShownUnderTheView) {
    state.fullscreen = true;
    enter_terminal();
    enter_alt_screen();
    written_until_marker();
    ASSERT_EQ(state.columns, 100);
    ASSERT_EQ(state.rows, 30);
    before_print();
    EXPECT_EQ(written_until_marker(), "\x1b[?1049l|");
    after_print();
    EXPECT_EQ(written_until_marker(), "\x1b[?1049h\x1b[2J|");
    EXPECT_TRUE(state.dirty);
    EXPECT_TRUE(state.clear_screen);

    const std::string wide(120, 'w');
    struct Print {
        std::string text;
        bool newline;
    };
    struct Case {
        std::vector<Print> prints;
        int view_rows;
        std::string rows;  // what the frame writes before the view
    };
    const Case cases[] = {
        {{{"one", true}, {"two\tb", true}}, 2, "\x1b[29;1Hone\x1b[K\x1b[30;1Htwo b\x1b[K"},
        {{{"\x1b[31mred\x1b[0m", true}, {"a", false}, {"b\x07", true}}, 2,
         "\x1b[29;1Hred\x1b[K\x1b[30;1Hab\x1b[K"},
        {{{"x\ny\nz", false}}, 28, "\x1b[29;1Hy\x1b[K\x1b[30;1Hz\x1b[K"},
        {{{"", true}, {"end", true}}, 2, "\x1b[29;1H\x1b[K\x1b[30;1Hend\x1b[K"},
        {{{wide, true}}, 2, "\x1b[30;1H" + std::string(100, 'w') + "\x1b[K"},
        {{{"hidden", true}}, 30, ""},
        {{}, 2, ""},
    };
    for (const Case& c : cases) {
        state.printed.clear();
        for (const Print& p : c.prints) {
            Cell text = test::string_of(p.text.c_str());
            keep_printed(&text, p.newline);
        }
        state.canvas_width = 4;
        state.canvas_height = c.view_rows;
        state.canvas = static_cast<CanvasCell*>(
            memory::allocate_zeroed(sizeof(CanvasCell) * 4 * static_cast<std::size_t>(c.view_rows)));
        state.clear_screen = false;
        ASSERT_TRUE(compose_frame());
        const std::string out(state.output.items, state.output.count);
        const std::string want = "\x1b[H" + c.rows + (c.rows.empty() ? "" : "\x1b[H");
        EXPECT_EQ(out.substr(0, want.size()), want) << c.rows;
        EXPECT_NE(out.substr(want.size(), 3), "\x1b[H") << c.rows;
        memory::resize(state.canvas, 0);
        state.canvas = nullptr;
    }
    // Only the last 200 lines are kept.
    state.printed.clear();
    for (int i = 1; i <= 250; ++i) {
        Cell text = test::string_of(("line " + std::to_string(i)).c_str());
        keep_printed(&text, true);
    }
    std::string kept;
    for (std::uint32_t cp : state.printed) kept.push_back(static_cast<char>(cp));
    EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), 200);
    EXPECT_EQ(kept.substr(0, 8), "line 51\n");
    memory::resize(state.printed.items, 0);
    memory::resize(state.output.items, 0);
}

}  // namespace

}  // namespace kiv::gui
