#include "console/line-edit.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "runtime/text/case-folding.h"
#include "runtime/text/unicode.h"

namespace kiv::line_edit {

namespace {

namespace key = key_decoder::key;

constexpr char32_t esc = 0x1B;
constexpr int fallback_columns = 80;
constexpr int tab_cells = 4;
// The height taken for a screen whose height is unknown: no input reaches it.
constexpr int unknown_rows = 1 << 20;
// An input that ends this close to its row's end is checked against the
// screen before each draw, as one that spans rows is: it would wrap on a
// screen that was made a little narrower and has not been signalled yet.
constexpr int near_cells = 8;

void append_utf8(std::string& out, char32_t c) {
    std::uint8_t bytes[4];
    int n = unicode::encode_utf8_char(c, bytes);
    out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
}

bool sequence_byte(char32_t c) { return (c >= '0' && c <= '9') || c == ';'; }

// Writes an escape sequence that starts at text[i] (an ESC) and answers the
// index after it; it takes no cell.
std::size_t copy_escape(std::u32string_view text, std::size_t i, std::string& out) {
    out += '\x1b';
    ++i;
    if (i >= text.size() || (text[i] != '[' && text[i] != '(')) return i;
    out += static_cast<char>(text[i++]);
    while (i < text.size() && sequence_byte(text[i])) out += static_cast<char>(text[i++]);
    if (i < text.size()) append_utf8(out, text[i++]);
    return i;
}

// One printable character of `cells` cells at pos.
int put_cells(std::string& out, char32_t shown, int cells, int pos, int columns, bool& pending) {
    if (cells == 0) {
        append_utf8(out, shown);
        return pos;
    }
    // A wide character meeting the last cell of a row goes to the next row.
    if (cells == 2 && pos % columns == columns - 1) ++pos;
    append_utf8(out, shown);
    pos += cells;
    pending = pos % columns == 0;
    return pos;
}

}  // namespace

int cell_width(char32_t c) {
    if (c >= 0x1F300 && c <= 0x1F5FF) return 2;
    return unicode::display_width(c);
}

int advance(std::u32string_view text, int pos, int columns, bool hidden, std::string& out,
            bool& pending) {
    std::size_t i = 0;
    return advance_within(text, i, pos, columns, hidden, out, pending, no_limit);
}

int advance_within(std::u32string_view text, std::size_t& i, int pos, int columns, bool hidden,
                   std::string& out, bool& pending, int limit) {
    while (i < text.size()) {
        char32_t c = text[i];
        if (c == '\t') {
            if (pos + tab_cells > limit) break;
            for (int k = 0; k < tab_cells; ++k)
                pos = put_cells(out, hidden ? '*' : ' ', 1, pos, columns, pending);
            ++i;
        } else if (hidden) {
            if (pos + 1 > limit) break;
            pos = put_cells(out, '*', 1, pos, columns, pending);
            ++i;
        } else if (c == esc) {
            if (pos > limit) break;
            i = copy_escape(text, i, out);
        } else if (c == '\n') {
            // From a full row the terminal is already at the next row's start.
            const int next = pending ? pos : pos + columns - pos % columns;
            if (next >= limit) break;
            pos = next;
            pending = false;
            out += "\r\n";
            ++i;
        } else {
            const int cells = cell_width(c);
            const int start = cells == 2 && pos % columns == columns - 1 ? pos + 1 : pos;
            if (start + cells > limit) break;
            pos = put_cells(out, c, cells, pos, columns, pending);
            ++i;
        }
    }
    return pos;
}

Result Editor::edit(Io& io, std::u32string_view prompt, bool hidden, const History& history) {
    io_ = &io;
    prompt_.assign(prompt);
    hidden_ = hidden;
    history_pos_ = -1;
    entered_ = false;
    line_.clear();
    typed_.clear();
    cursor_ = 0;
    resized_ = false;
    read_size();
    if (!saved_.empty()) {
        line_ = saved_;
        cursor_ = saved_cursor_ <= line_.size() ? saved_cursor_ : line_.size();
    }
    first_refresh_ = true;
    full_ = true;
    dirty_ = true;
    redraw();
    Result result{{}, false, false};
    for (;;) {
        int c = key_decoder::read_key(io);
        if (io.resized()) on_resize();
        if (c == key::failed) {
            flush_typed();
            settle();
            result.input_ended = true;
            break;
        }
        // Characters gather while more keys wait, so that a paste goes into
        // the line at once and is drawn once.
        if (c > 31 && c != 127) {
            typed_ += static_cast<char32_t>(c);
        } else {
            flush_typed();
            if (on_key(c, history) == Step::finish) break;
        }
        if (!io.ready()) {
            flush_typed();
            redraw();
        }
    }
    go_below();
    if (entered_)
        result.add_to_history = !hidden_ && !line_.empty() &&
                                (history.count() == 0 || history.entry(0) != line_);
    result.line = line_;
    io_ = nullptr;
    return result;
}

// Keys that end the edit draw what came before them first.
Editor::Step Editor::on_key(int c, const History& history) {
    // Hidden input is never completed: a completion would show candidates
    // drawn from the secret and carry its text into the next, visible edit.
    if (c == '\t' && completer_ && !hidden_) {
        Step step = on_complete();
        if (step == Step::finish || !tab_goes_on_) return step;
    }
    switch (c) {
        case '\r':
            settle();
            saved_.clear();
            entered_ = true;
            return Step::finish;
        case 8:
        case 127:
            if (cursor_ == 0) return Step::go_on;
            line_.erase(--cursor_, 1);
            changed_from(cursor_);
            return Step::go_on;
        case key::left:
        case 2:
            if (cursor_ > 0) {
                --cursor_;
                dirty_ = true;
            }
            return Step::go_on;
        case key::right:
        case 6:
            if (cursor_ < line_.size()) {
                ++cursor_;
                dirty_ = true;
            }
            return Step::go_on;
        case key::up:
        case 16:
        case key::down:
        case 14: return on_history(c, history);
        case key::home:
        case 1:
            cursor_ = 0;
            dirty_ = true;
            return Step::go_on;
        case key::end:
        case 5:
            cursor_ = line_.size();
            dirty_ = true;
            return Step::go_on;
        case 4:  // Ctrl-D
            if (cursor_ == line_.size()) {
                if (!line_.empty()) return Step::go_on;
                settle();
                line_ = U"q";
                return Step::finish;
            }
            [[fallthrough]];
        case key::del:
            if (cursor_ < line_.size()) {
                line_.erase(cursor_, 1);
                changed_from(cursor_);
            }
            return Step::go_on;
        case 11:  // Ctrl-K
            if (cursor_ < line_.size()) {
                line_.erase(cursor_);
                changed_from(cursor_);
            }
            return Step::go_on;
        case 3:  // Ctrl-C
            settle();
            line_ = U"q";
            return Step::finish;
        case 27:
            settle();
            saved_.clear();
            line_ += esc;
            return Step::finish;
        default:
            if (c > 31 || c == '\t') {
                const char32_t typed = static_cast<char32_t>(c);
                insert(std::u32string_view(&typed, 1));
            }
            return Step::go_on;
    }
}

// Up walks to older entries and Down back to newer ones; stepping past
// either end empties the line.
Editor::Step Editor::on_history(int c, const History& history) {
    int n = history.count();
    if (c == key::up || c == 16) {
        if (history_pos_ >= n - 1) clear_line();
        else fetch(history, ++history_pos_);
    } else {
        if (history_pos_ < 0) clear_line();
        else fetch(history, history_pos_--);
    }
    return Step::go_on;
}

Editor::Step Editor::on_complete() {
    tab_goes_on_ = false;
    std::vector<Candidate> found = completer_(line_, cursor_);
    if (found.empty()) {
        tab_goes_on_ = true;
        return Step::go_on;
    }
    const Candidate& first = found.front();
    if (found.size() == 1) {
        line_ = first.text;
        cursor_ = first.index <= line_.size() ? first.index : line_.size();
        changed_from(0);
        return Step::go_on;
    }
    // The candidates stay shown after the prompt; the next edit starts
    // from the line with the common part inserted.
    saved_ = first.text;
    saved_cursor_ = first.index;
    line_.clear();
    for (std::size_t i = 1; i < found.size(); ++i) {
        line_ += found[i].text;
        line_ += U' ';
    }
    cursor_ = line_.size();
    changed_from(0);
    settle();
    line_.clear();
    return Step::finish;
}

void Editor::insert(std::u32string_view text) {
    if (text.empty()) return;
    changed_from(cursor_);
    line_.insert(cursor_, text);
    cursor_ += text.size();
}

void Editor::flush_typed() {
    insert(typed_);
    typed_.clear();
}

void Editor::fetch(const History& history, int index) {
    line_ = history.entry(index);
    cursor_ = line_.size();
    changed_from(0);
}

void Editor::clear_line() {
    line_.clear();
    cursor_ = 0;
    changed_from(0);
}

// The characters from index on differ from the ones drawn.
void Editor::changed_from(std::size_t index) {
    if (index < valid_) valid_ = index;
    dirty_ = true;
}

void Editor::read_size() {
    int columns, rows;
    if (io_->size(&columns, &rows) && columns > 0) {
        columns_ = columns;
        rows_ = rows;
    } else if (columns_ <= 0) {
        columns_ = fallback_columns;
    }
}

// The window's height; a screen of unknown height has room for any input.
int Editor::screen_rows() const { return rows_ > 0 ? rows_ : unknown_rows; }

// The size is read again at the next draw, from the terminal itself.
void Editor::on_resize() {
    resized_ = true;
    dirty_ = true;
}

bool Editor::ask_screen(ScreenReport* report) {
    return io_->screen_report(report) && report->row >= 0 && report->column >= 0 &&
           report->columns > 0 && report->rows > 0;
}

// Before a draw that the screen's answer can change, the terminal is asked
// where its cursor stands and how large its screen is, in the order of what
// was written: the size the system reports, and its signal, may lag behind
// the screen (a multiplexer rewraps its pane at once and tells the program
// later), and a draw laid out for another width moves over and erases the
// wrong rows. A size that is not the layout's is a resize; the same size
// still tells where the window lies, and draws nothing afresh even after a
// signal: a multiplexer signals late, or a size that changed and came back,
// and a needless draw that the screen changes under in flight lands at the
// wrong width. The answer takes a round trip to the
// terminal, so it is asked for only after a resize signal, after an answer
// that disagreed with the layout, and while the input (as drawn or as it is
// now) spans rows or nearly fills its first: on one row, short of its end,
// the prompt and line are drawn alike at any width the row holds them in,
// and a key costs only its own write.
void Editor::check_screen() {
    if (!resized_ && !doubt_ && !spans_rows()) return;
    ScreenReport report;
    const bool known = ask_screen(&report);
    if (known && report.columns == columns_ && report.rows == rows_) {
        const int top = term_row_ - report.row;
        doubt_ = top != top_;
        top_ = top;
        resized_ = false;
        return;
    }
    if (!known && !resized_) return;
    doubt_ = known && (report.columns != columns_ || report.rows != rows_);
    resized_ = false;
    relayout(known ? &report : nullptr);
}

// Whether the input, as drawn or as it is now, reaches past its first row
// or within near_cells of its end.
bool Editor::spans_rows() {
    const int last = columns_ - near_cells;
    if (last_end_ > last || last_pending_) return true;
    bool pending = prompt_pending_;
    scratch_.clear();
    const int end = advance(line_, line_pos_, columns_, hidden_, scratch_, pending);
    return end > last || pending;
}

// A terminal that rewraps its lines keeps the cursor on its cell, at the
// same offset from the start of the prompt's row, now counted in the new
// width, on the screen row the terminal reports (guessed without a report,
// from the size the system gives). Everything is drawn afresh.
void Editor::relayout(const ScreenReport* report) {
    const int old_columns = columns_;
    const int old_screen_row = term_row_ - top_;
    const int offset = term_row_ * old_columns + term_column_;
    if (report) {
        columns_ = report->columns;
        rows_ = report->rows;
    } else {
        read_size();
    }
    const int old_term_row = term_row_;
    term_row_ = offset / columns_;
    term_column_ = offset % columns_;
    wrap_pending_ = false;
    const int row = report ? report->row
                           : std::clamp(old_screen_row + term_row_ - old_term_row, 0,
                                        screen_rows() - 1);
    top_ = term_row_ - row;
    full_ = true;
}

// Where the edit starts: the prompt at the terminal cursor, on a screen of
// the size the terminal reports. Unknown, it is taken to stand on the last
// row, from where no row is thought reachable that is not.
void Editor::locate() {
    ScreenReport report;
    int row, column;
    if (ask_screen(&report)) {
        columns_ = report.columns;
        rows_ = report.rows;
        row = report.row;
        column = report.column;
    } else {
        row = rows_ > 0 ? rows_ - 1 : 0;
        column = 0;
    }
    resized_ = false;
    doubt_ = false;
    if (row >= screen_rows()) row = screen_rows() - 1;
    start_column_ = column % columns_;
    top_ = -row;
    term_row_ = 0;
    term_column_ = start_column_;
    wrap_pending_ = false;
}

void Editor::measure_prompt() {
    bool pending = false;
    scratch_.clear();
    line_pos_ = advance(prompt_, start_column_, columns_, false, scratch_, pending);
    prompt_pending_ = pending;
}

// The cell of the cursor's character.
void Editor::cursor_cell(int* row, int* column) {
    bool pending = prompt_pending_;
    scratch_.clear();
    const int cur = advance(std::u32string_view(line_).substr(0, cursor_), line_pos_, columns_,
                            hidden_, scratch_, pending);
    *row = cur / columns_;
    *column = cur % columns_;
    // A wide character meeting the last cell is drawn on the next row.
    if (!hidden_ && cursor_ < line_.size() && cell_width(line_[cursor_]) == 2 &&
        *column == columns_ - 1) {
        ++*row;
        *column = 0;
    }
}

// The position where character `index` of the line is drawn from.
int Editor::position_of(std::size_t index, bool* pending) {
    if (index == drawn_) {
        *pending = last_pending_;
        return last_end_;
    }
    *pending = prompt_pending_;
    scratch_.clear();
    return advance(std::u32string_view(line_).substr(0, index), line_pos_, columns_, hidden_,
                   scratch_, *pending);
}

// Draws what changed since the last draw: from the first changed character
// of the line to its end (characters added at the end are only written),
// or the prompt and the whole line when the layout itself changed, within
// the window of rows that shows the cursor; then places the cursor. Each
// draw costs the line's length at most.
void Editor::redraw() {
    if (!dirty_) return;
    dirty_ = false;
    if (first_refresh_) {
        first_refresh_ = false;
        locate();
        full_ = true;
    } else {
        check_screen();
    }
    if (full_) measure_prompt();
    const std::u32string_view line(line_);
    int row, column;
    cursor_cell(&row, &column);
    const int rows = screen_rows();
    int top = top_;
    if (row < top) top = row;
    if (row > top + rows - 1) top = row - rows + 1;
    std::size_t from = valid_ < drawn_ ? valid_ : drawn_;
    if (from > line.size()) from = line.size();
    bool pending = false;
    const int pos = full_ ? 0 : position_of(from, &pending);
    // At the end of a full row the terminal waits to wrap only right after
    // writing there; from the start of the next row a line feed in the text
    // would fall one row lower than the layout has it.
    const bool waiting = !full_ && pending && from == drawn_ && wrap_pending_;
    const long long limit = static_cast<long long>(top + rows) * columns_;
    if (full_ || top < top_ || pos / columns_ < top_ ||
        (pending && !waiting && line.find(U'\n', from) != std::u32string_view::npos)) {
        repaint(top);
    } else if (from < drawn_ || (from < line.size() && pos < limit)) {
        out_.clear();
        if (!waiting) move_to(pos / columns_, pos % columns_);
        if (from < drawn_) clear_below();
        write_line(from, pos, pending, limit, pos);
    }
    valid_ = line.size();
    full_ = false;
    move_to(row, column);
}

// Clears the screen from the input's first row on it and draws rows `top`
// on, with the prompt when its row is among them. When the prompt's row
// is still on the screen the input is written from there (the terminal
// scrolls as the text goes down); otherwise the screen's first row shows
// row `top` from now on.
void Editor::repaint(int top) {
    out_.clear();
    bool pending = false;
    int pos, began;
    std::size_t from = 0;
    if (top_ <= 0) {
        began = start_column_;
        move_to(start_column_ / columns_, start_column_ % columns_);
        out_ += "\x1b[J";
        pos = advance(prompt_, start_column_, columns_, false, out_, pending);
    } else {
        move_to(top_, 0);
        clear_below();
        term_row_ = top_ = top;
        began = top * columns_;
        // The first element drawn on row `top` or below: in the prompt, or
        // in the line after it. One that began on the row above (a Tab, a
        // line feed) is passed; a wide character moved down starts the row.
        const int row_start = top * columns_;
        auto skip = [&](std::u32string_view text, std::size_t& i, bool hidden) {
            scratch_.clear();
            pos = advance_within(text, i, pos, columns_, hidden, scratch_, pending, row_start);
            if (i >= text.size() || pos >= row_start) return;
            if (text[i] == '\t' || text[i] == '\n') {
                pos = advance(text.substr(i, 1), pos, columns_, hidden, scratch_, pending);
                ++i;
            } else {
                pos = row_start;
            }
        };
        std::size_t p = 0;
        pos = start_column_;
        skip(prompt_, p, false);
        if (p < prompt_.size()) {
            pending = false;
            if (pos > row_start) out_ += "\x1b[" + std::to_string(pos - row_start) + "C";
            pos = advance(std::u32string_view(prompt_).substr(p), pos, columns_, false, out_, pending);
        } else {
            pos = line_pos_;
            pending = prompt_pending_;
            skip(line_, from, hidden_);
            pending = false;
            if (pos > row_start) out_ += "\x1b[" + std::to_string(pos - row_start) + "C";
        }
    }
    write_line(from, pos, pending, static_cast<long long>(top + screen_rows()) * columns_, began);
}

// Sends out_, which leads the terminal cursor from `began` to `pos`, and
// the line from character `from` on, up to its end or the limit; the
// terminal cursor and the window follow.
void Editor::write_line(std::size_t from, int pos, bool pending, long long limit, int began) {
    std::size_t i = from;
    const int stop = limit < no_limit ? static_cast<int>(limit) : no_limit;
    const int end = advance_within(line_, i, pos, columns_, hidden_, out_, pending, stop);
    emit(out_);
    // Text that took cells leaves the terminal cursor at its end; otherwise
    // it stays where it was moved.
    if (end != began) {
        term_row_ = pending ? end / columns_ - 1 : end / columns_;
        term_column_ = pending ? columns_ - 1 : end % columns_;
        wrap_pending_ = pending;
        follow_scroll();
    }
    drawn_ = i;
    last_end_ = end;
    last_pending_ = pending;
}

// Before the edit ends, the screen is checked once more (the layout must
// be the screen's to reach the row below the input) and the part of the
// line below the window is written too, so that the whole input stays on
// the terminal above what follows.
void Editor::settle() {
    dirty_ = true;
    redraw();
    if (drawn_ >= line_.size()) return;
    out_.clear();
    move_to(last_end_ / columns_, last_end_ % columns_);
    write_line(drawn_, last_end_, false, no_limit, last_end_);
}

// Adds to out_ the erasing of the screen from the terminal cursor on. At
// the start of a row a terminal that rewraps its lines takes the erasing
// to end the line above there, so that cell is blanked by a space and the
// rest erased after it.
void Editor::clear_below() {
    if (term_column_ == 0 && !wrap_pending_)
        out_ += " \x1b[J\r";
    else
        out_ += "\x1b[J";
}

// Rows above the window cannot be reached: a row above it means the first.
void Editor::move_to(int row, int column) {
    if (row < top_) row = top_;
    if (row == term_row_ && column == term_column_ && !wrap_pending_) return;
    char buf[24];
    if (row < term_row_) {
        std::snprintf(buf, sizeof buf, "\x1b[%dA", term_row_ - row);
        emit(buf);
    }
    // From the last cell of a full row the terminal goes on by wrapping: a
    // blank written there makes it wrap, so that a terminal that rewraps its
    // lines on a resize keeps the two rows one line, as the layout has
    // them (a line feed would end the line there).
    int r = term_row_;
    if (wrap_pending_ && row > r) {
        emit(" ");
        ++r;
    }
    // Line feeds rather than a cursor move, so the terminal scrolls when the
    // row is below its last one.
    for (; r < row; ++r) emit("\n");
    emit("\r");
    if (column > 0) {
        std::snprintf(buf, sizeof buf, "\x1b[%dC", column);
        emit(buf);
    }
    term_row_ = row;
    term_column_ = column;
    wrap_pending_ = false;
    follow_scroll();
}

// The terminal scrolled when the cursor went below its last row.
void Editor::follow_scroll() {
    const int bottom = top_ + screen_rows() - 1;
    if (term_row_ > bottom) top_ += term_row_ - bottom;
}

// The edit is over: the cursor goes to the start of the row after the
// input, so what follows is printed below it.
void Editor::go_below() {
    int below = last_pending_ ? last_end_ / columns_ : last_end_ / columns_ + 1;
    // After an input that ends with a full row the row below may continue
    // it (see move_to): erased from its start, it no longer does, and what
    // follows begins a line of its own.
    if (last_pending_) {
        move_to(below, 0);
        emit("\x1b[K");
        return;
    }
    if (term_row_ == below && term_column_ == 0 && !wrap_pending_) return;
    move_to(below - 1, 0);
    emit("\r\n");
    term_row_ = below;
    follow_scroll();
}

void Editor::emit(std::string_view bytes) { io_->write(bytes.data(), bytes.size()); }

}  // namespace kiv::line_edit
