#include "console/line-edit.h"

#include <cstdio>

#include "runtime/case-folding.h"
#include "runtime/unicode.h"

namespace kiv::line_edit {

namespace {

namespace key = key_decoder::key;

constexpr char32_t esc = 0x1B;
constexpr int fallback_columns = 80;
constexpr int tab_cells = 4;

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
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = text[i];
        if (c == '\t') {
            for (int k = 0; k < tab_cells; ++k)
                pos = put_cells(out, hidden ? '*' : ' ', 1, pos, columns, pending);
            ++i;
        } else if (hidden) {
            pos = put_cells(out, '*', 1, pos, columns, pending);
            ++i;
        } else if (c == esc) {
            i = copy_escape(text, i, out);
        } else if (c == '\n') {
            // From a full row the terminal is already at the next row's start.
            if (!pending) pos += columns - pos % columns;
            pending = false;
            out += "\r\n";
            ++i;
        } else {
            pos = put_cells(out, c, cell_width(c), pos, columns, pending);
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
        if (io.resized()) {
            read_size();
            full_ = true;
            dirty_ = true;
        }
        if (c == key::failed) {
            flush_typed();
            redraw();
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
            redraw();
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
                redraw();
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
            redraw();
            line_ = U"q";
            return Step::finish;
        case 27:
            redraw();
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
    redraw();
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

// Draws what changed since the last draw: from the first changed character
// of the line to its end (characters added at the end are only written),
// or the prompt and the whole line when the layout itself changed; then
// places the cursor. Each draw costs the line's length at most.
void Editor::redraw() {
    if (!dirty_) return;
    dirty_ = false;
    if (first_refresh_) {
        first_refresh_ = false;
        int column = 0;
        if (!io_->cursor_column(&column) || column < 0) column = 0;
        start_column_ = column % columns_;
        term_row_ = 0;
        term_column_ = start_column_;
        wrap_pending_ = false;
        full_ = true;
    }
    std::u32string_view line(line_);
    std::size_t from = valid_ < drawn_ ? valid_ : drawn_;
    if (from > line.size()) from = line.size();
    if (!full_ && from == drawn_ && from == line.size()) {
        place(last_end_);  // only the cursor moved
        return;
    }
    bool all = full_;
    int pos = last_end_;
    bool pending = last_pending_;
    if (!all && from < drawn_) {
        pending = prompt_pending_;
        out_.clear();
        pos = advance(line.substr(0, from), line_pos_, columns_, hidden_, out_, pending);
    }
    // At the end of a full row the terminal waits to wrap only right after
    // writing there; from the start of the next row a line feed in the text
    // would fall one row lower than the layout has it.
    bool waiting = pending && from == drawn_ && wrap_pending_;
    if (!all && pending && !waiting && line.find(U'\n', from) != std::u32string_view::npos)
        all = true;
    out_.clear();
    int began;
    if (all) {
        move_to(0, start_column_);
        out_ += "\x1b[J";
        began = start_column_;
        pending = false;
        line_pos_ = advance(prompt_, start_column_, columns_, false, out_, pending);
        prompt_pending_ = pending;
        pos = line_pos_;
        from = 0;
    } else {
        if (!waiting) move_to(pos / columns_, pos % columns_);
        if (from < drawn_) out_ += "\x1b[J";
        began = pos;
    }
    int end = advance(line.substr(from), pos, columns_, hidden_, out_, pending);
    emit(out_);
    // Text that took cells leaves the terminal cursor at its end; otherwise
    // it stays where it was moved.
    if (end != began) {
        term_row_ = pending ? end / columns_ - 1 : end / columns_;
        term_column_ = pending ? columns_ - 1 : end % columns_;
        wrap_pending_ = pending;
    }
    drawn_ = line.size();
    valid_ = drawn_;
    last_end_ = end;
    last_pending_ = pending;
    full_ = false;
    place(end);
}

// The cursor goes to its character; `end` is where the line ends.
void Editor::place(int end) {
    int cur = end;
    if (cursor_ < line_.size()) {
        bool pending = prompt_pending_;
        out_.clear();
        cur = advance(std::u32string_view(line_).substr(0, cursor_), line_pos_, columns_, hidden_,
                      out_, pending);
    }
    int row = cur / columns_;
    int column = cur % columns_;
    // A wide character meeting the last cell is drawn on the next row.
    if (!hidden_ && cursor_ < line_.size() && cell_width(line_[cursor_]) == 2 &&
        column == columns_ - 1) {
        ++row;
        column = 0;
    }
    move_to(row, column);
}

void Editor::move_to(int row, int column) {
    if (row == term_row_ && column == term_column_ && !wrap_pending_) return;
    char buf[24];
    if (row < term_row_) {
        std::snprintf(buf, sizeof buf, "\x1b[%dA", term_row_ - row);
        emit(buf);
    }
    // Line feeds rather than a cursor move, so the terminal scrolls when the
    // row is below its last one.
    for (int r = term_row_; r < row; ++r) emit("\n");
    emit("\r");
    if (column > 0) {
        std::snprintf(buf, sizeof buf, "\x1b[%dC", column);
        emit(buf);
    }
    term_row_ = row;
    term_column_ = column;
    wrap_pending_ = false;
}

// The edit is over: the cursor goes to the start of the row after the
// input, so what follows is printed below it.
void Editor::go_below() {
    int below = last_pending_ ? last_end_ / columns_ : last_end_ / columns_ + 1;
    if (term_row_ == below && term_column_ == 0 && !wrap_pending_) return;
    move_to(below - 1, 0);
    emit("\r\n");
    term_row_ = below;
}

void Editor::emit(std::string_view bytes) { io_->write(bytes.data(), bytes.size()); }

}  // namespace kiv::line_edit
