// The line editor's edit: one line read key by key from a terminal in raw
// mode, with in-place editing, history browsing, completion and hidden input,
// the prompt and the line redrawn and wrapped at the terminal's columns.
//
// Layout is linear: a position counts cells from column 0 of the row where
// the prompt starts, so column = position % columns and row = position /
// columns. The prompt starts at the column where the terminal cursor stood
// when the edit began.
//
// An input taller than the screen shows through a window of the screen's
// rows: the rows above it have scrolled off and cannot be reached again, so
// the window moves as little as keeps the cursor's row on the screen, down
// by writing on (the terminal scrolls) and up by drawing the screen afresh
// from its top; text below the window is written when the window gets
// there, or when the edit ends. A terminal that rewraps its lines when its
// width changes keeps the cursor on its character. A draw that the screen
// can change (after a resize signal or an answer that disagreed with the
// layout, or while the input spans rows or nearly fills its first) first
// asks the terminal for its cursor and size in the order of what was
// written (the size the system reports may lag behind the screen); when
// that size is not the layout's, the input is drawn afresh at the new width. A key on a shorter input costs only its own write.
// For such a terminal the input's rows stay one line: from a full row the
// cursor reaches the next by wrapping, never by a line feed, and no erase
// starts at a row's first cell (that would end the line above it). Widths: a Tab shows as four spaces, an escape
// sequence (ESC "[" or "(", digits and ";", one final character) takes no
// cell, U+1F300-U+1F5FF and East Asian wide characters take two, and a
// wide character that meets the last cell of a row moves to the next row,
// leaving that cell empty. Hidden input shows every character as "*" (a Tab
// as four). The terminal cursor is moved only relatively (rows up, line
// feeds down, carriage return and columns right), so the edit is right
// wherever the prompt starts and however the terminal scrolls.
//
// Keys that wait at once (a paste, keys typed ahead) are all taken before
// anything is drawn, and a draw writes the line only from its first changed
// character on (characters added at the end alone), so that drawing stays
// in proportion to the line whatever the number of keys.
//
// The editor holds plain text only; the caller moves it in and out of
// language values. Nothing here allocates a language value.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "console/key-decoder.h"

namespace kiv::line_edit {

struct ScreenReport {
    int row, column;
    int columns, rows;
};

// The terminal as the edit sees it: key bytes in, display bytes out.
class Io : public key_decoder::ByteSource {
public:
    virtual void write(const char* bytes, std::size_t count) = 0;
    // Columns and rows of the window; false when unknown.
    virtual bool size(int* columns, int* rows) = 0;
    // True once after each change of the window's size.
    virtual bool resized() = 0;
    // The terminal's own answer, in the order of what was written: the row
    // and column of its cursor (0-based) and the columns and rows of its
    // screen; false when unknown.
    virtual bool screen_report(ScreenReport* report) = 0;
    // Whether a byte can be read at once (keys pasted or typed ahead): the
    // edit takes them all before it draws.
    virtual bool ready() = 0;

protected:
    ~Io() = default;
};

// The history, newest entry first.
class History {
public:
    virtual int count() const = 0;
    virtual std::u32string entry(int index) const = 0;

protected:
    ~History() = default;
};

// Completion of the text before the cursor: none, one candidate (the new
// line, with index as its cursor) or several (the first is the line with
// the common part inserted and its cursor; the others are shown).
struct Candidate {
    std::u32string text;
    std::size_t index;
};
using Completer = std::vector<Candidate> (*)(const std::u32string& line, std::size_t cursor);

struct Result {
    std::u32string line;
    // The line goes to the head of the history: not hidden, not empty and
    // not the same text as the newest entry.
    bool add_to_history;
    // Reading the terminal failed: the input has ended.
    bool input_ended;
};

// Cells taken by text at position pos: answers the position after it and
// appends what the terminal is sent to out. `pending` tells whether the last
// character written filled the last cell of its row (the terminal then
// waits to wrap); it is read and updated.
int advance(std::u32string_view text, int pos, int columns, bool hidden, std::string& out,
            bool& pending);

constexpr int no_limit = 0x7FFFFFFF;

// advance from element i of the text, stopping before the first element
// whose cells would reach past position `limit` (a Tab is not cut, a line
// feed that would go to the row at `limit` stops); i is left at the first
// element not written.
int advance_within(std::u32string_view text, std::size_t& i, int pos, int columns, bool hidden,
                   std::string& out, bool& pending, int limit);

// Cells of one character: 0, 1 or 2.
int cell_width(char32_t c);

class Editor {
public:
    Result edit(Io& io, std::u32string_view prompt, bool hidden, const History& history);
    void set_completer(Completer completer) { completer_ = completer; }
    // Columns of the last edit (-1 before the first).
    int columns() const { return columns_; }

private:
    enum class Step { go_on, finish };

    Step on_key(int c, const History& history);
    Step on_history(int c, const History& history);
    Step on_complete();
    void insert(std::u32string_view text);
    void flush_typed();
    void fetch(const History& history, int index);
    void clear_line();
    void changed_from(std::size_t index);
    void read_size();
    void on_resize();
    bool ask_screen(ScreenReport* report);
    void check_screen();
    bool spans_rows();
    void relayout(const ScreenReport* report);
    int screen_rows() const;
    void locate();
    void measure_prompt();
    void cursor_cell(int* row, int* column);
    int position_of(std::size_t index, bool* pending);
    void redraw();
    void repaint(int top);
    void write_line(std::size_t from, int pos, bool pending, long long limit, int began);
    void settle();
    void clear_below();
    void move_to(int row, int column);
    void follow_scroll();
    void go_below();
    void emit(std::string_view bytes);

    Io* io_ = nullptr;
    std::u32string line_;
    std::size_t cursor_ = 0;
    std::u32string prompt_;
    bool hidden_ = false;
    int history_pos_ = -1;
    int columns_ = -1;
    int rows_ = -1;
    // The prompt's start, in cells from column 0 of its row (a resize may
    // make it a row or more).
    int start_column_ = 0;
    bool first_refresh_ = true;
    // A change of the window's size was signalled and not yet drawn.
    bool resized_ = false;
    // The terminal's last answer disagreed with the layout: the next draw
    // asks again.
    bool doubt_ = false;
    // The row of the layout on the screen's first row (negative while the
    // prompt's row is further down).
    int top_ = 0;
    // Where the terminal cursor stands, relative to the prompt's first row;
    // wrap_pending: it sits in the last column after writing there.
    int term_row_ = 0;
    int term_column_ = 0;
    bool wrap_pending_ = false;
    // What the screen shows: the prompt, ending at line_pos_ (the terminal
    // then waiting to wrap when prompt_pending_), and the first drawn_
    // characters of the line as it was drawn, ending at last_end_ (the rest
    // lies below the window).
    int line_pos_ = 0;
    bool prompt_pending_ = false;
    std::size_t drawn_ = 0;
    int last_end_ = 0;
    bool last_pending_ = false;
    // Changes not drawn yet: the line's first valid_ characters are still
    // the ones drawn; full: the prompt too is drawn again; dirty: the line
    // or the cursor changed.
    std::size_t valid_ = 0;
    bool full_ = true;
    bool dirty_ = false;
    // Characters typed inside the line and not yet inserted: a paste goes
    // in at once.
    std::u32string typed_;
    bool entered_ = false;      // the edit ended with Enter
    bool tab_goes_on_ = false;  // no completion: Tab is typed
    std::string out_;
    std::string scratch_;  // what measuring would write, thrown away
    // Kept across edits: the text and cursor a multi-candidate completion
    // leaves for the next edit to start from.
    std::u32string saved_;
    std::size_t saved_cursor_ = 0;
    Completer completer_ = nullptr;
};

}  // namespace kiv::line_edit
