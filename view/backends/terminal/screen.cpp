#include "view/backends/terminal/screen.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/handle.h"
#include "runtime/tracked-alloc.h"
#include "runtime/text/unicode.h"
#include "view/backends/terminal/cells.h"
#include "view/backends/terminal/dispatch.h"
#include "view/backends/terminal/render.h"
#include "view/backends/terminal/terminal-control.h"
#include "view/backends/terminal/widgets.h"

namespace kiv::gui {

namespace {

void append(raw::RawArray<char>& out, const char* text) {
    const std::size_t n = std::strlen(text);
    out.reserve(out.count + static_cast<std::uint32_t>(n));
    std::memcpy(out.items + out.count, text, n);
    out.count += static_cast<std::uint32_t>(n);
}

void appendf(raw::RawArray<char>& out, const char* format, int a, int b = 0, int c = 0) {
    char text[48];
    std::snprintf(text, sizeof text, format, a, b, c);
    append(out, text);
}

// cp is printable (a code point up to 0x10FFFF), so the encoder never fires.
void append_utf8(raw::RawArray<char>& out, std::uint32_t cp) {
    out.reserve(out.count + 4);
    out.count += static_cast<std::uint32_t>(
        unicode::encode_utf8_char(cp, reinterpret_cast<std::uint8_t*>(out.items + out.count)));
}

// What a cell's character prints as: controls, surrogates and values past
// the last code point become a space, so cell contents can never reach the
// terminal as control sequences.
std::uint32_t printable(std::uint32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return ' ';
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return ' ';
    return cp;
}

// The SGR parameters of a colour, foreground or background.
void append_color(raw::RawArray<char>& out, CellColor color, bool back) {
    const std::uint32_t value = color_value_of(color);
    switch (color_kind_of(color)) {
    case color_kind::none:
        append(out, back ? "49" : "39");
        return;
    case color_kind::basic: {
        const std::uint32_t v = value & 0x1F;
        if (v <= 7) appendf(out, "%d", static_cast<int>(v + (back ? 40 : 30)));
        else if (v == 8) append(out, "0");
        else if (v == 9) append(out, back ? "49" : "39");
        else if (v <= 17) appendf(out, "%d", static_cast<int>(v - 10 + (back ? 100 : 90)));
        else append(out, back ? "49" : "39");
        return;
    }
    case color_kind::xterm:
        appendf(out, back ? "48;5;%d" : "38;5;%d", static_cast<int>(value & 0xFF));
        return;
    case color_kind::truecolor:
        appendf(out, back ? "48;2;%d;%d;%d" : "38;2;%d;%d;%d", static_cast<int>((value >> 16) & 0xFF),
                static_cast<int>((value >> 8) & 0xFF), static_cast<int>(value & 0xFF));
        return;
    default:
        append(out, "0");
    }
}

}  // namespace

// --- the window stack ---

void make_window(WindowRecord* record) {
    if (state.windows.room == 0) state.windows.reserve(4);
    state.windows.push(record);
}

void activate_window(WindowRecord* record) {
    state.active_window = record;
    const WidgetId window_id = record->widget ? record->widget->id : 0;
    set_focus(record->focus ? record->focus : record->widget, record);
    // A face hidden or disabled while another window was shown keeps the
    // focus no longer.
    give_up_focus();
    // The focus actors may have closed this window and freed its record.
    Widget* window = widget_at(window_id);
    record = window ? window->window : nullptr;
    if (record && record->caret_count == 0 && state.live) hide_cursor();
    state.pressed.clear();
    state.hovered = nullptr;
    state.capture = nullptr;
}

void remove_window(WindowRecord* record) {
    for (std::uint32_t i = 0; i < state.windows.count; ++i) {
        if (state.windows[i] != record) continue;
        state.windows.erase_at(i);
        break;
    }
    if (state.active_window == record) state.active_window = nullptr;
    memory::resize(record, 0);
    // The window drawn next may be smaller than the one closed, and in the
    // alternate screen nothing else erases what lies outside it.
    if (state.alt_screen) state.clear_screen = true;
    if (state.windows.count > 0) activate_window(state.windows[state.windows.count - 1]);
}

// --- frames ---

void mark_dirty() { state.dirty = true; }

void size_canvas(WindowRecord* record) {
    if (!state.live || !record) return;
    int width = cells_of(record->max_x - record->min_x);
    int height = cells_of(record->max_y - record->min_y);
    if (width > state.columns) width = state.columns;
    if (height > state.rows) height = state.rows;
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    if (width == state.canvas_width && height == state.canvas_height) return;
    if (width > state.canvas_width || height > state.canvas_height || !state.canvas) {
        memory::resize(state.canvas, 0);
        state.canvas = nullptr;
        if (width > 0 && height > 0)
            state.canvas = static_cast<CanvasCell*>(
                memory::allocate_zeroed(sizeof(CanvasCell) * static_cast<std::size_t>(width) * height));
    }
    state.canvas_width = width;
    state.canvas_height = height;
}

namespace {

void render_tree(Widget* w) {
    if (!w || (w->flags & widget_flag::hidden)) return;
    int x = 0, y = 0;
    absolute_offset(w, &x, &y);
    const WidgetId id = w->id;
    w->render(x, y, w);
    // GC: a draw block's set-word may run a change handler, which could
    // close the window: the record is looked up again.
    if (id && !(w = widget_at(id))) return;
    const Cell* pane = face_value(&w->face, face_field::pane);
    if (!pane->is(Type::block)) return;
    const std::int32_t n = block::ks_length(pane);
    const std::int32_t start = static_cast<std::int32_t>(pane->data1);
    for (std::int32_t i = 0; i < n; ++i) {
        const Cell* child = block::ks_abs_at(pane, start + i);
        if (Widget* cw = face_handle_q(child)) render_tree(cw);
    }
}

}  // namespace

void render_window(WindowRecord* record) {
    if (state.canvas)
        std::memset(state.canvas, 0,
                    sizeof(CanvasCell) * static_cast<std::size_t>(state.canvas_width) * state.canvas_height);
    if (record && state.canvas) render_tree(record->widget);
}

Widget* caret_focus() {
    Widget* f = state.focused;
    return f && (f->flags & widget_flag::takes_caret) ? f : nullptr;
}

void style_difference(const CanvasCell& p, const CanvasCell& q, raw::RawArray<char>& out) {
    using namespace cell_style;
    // SGR 22 ends bold and dim together, so `term` follows what the
    // terminal shows and a cell keeping one of them gets it back.
    std::uint32_t term = p.style;
    auto toggle = [&](std::uint32_t bit, const char* on, const char* off) {
        if ((q.style & bit) == (term & bit)) return;
        if (q.style & bit) {
            append(out, on);
            term |= bit;
        } else {
            append(out, off);
            term &= ~bit;
        }
    };
    auto normal_intensity = [&](std::uint32_t bit, const char* on) {
        if ((q.style & bit) == (term & bit)) return;
        if (q.style & bit) {
            append(out, on);
            term |= bit;
        } else {
            append(out, "\x1b[22m");
            term &= ~(bold | dim);
        }
    };
    normal_intensity(dim, "\x1b[2m");
    toggle(reverse, "\x1b[7m", "\x1b[27m");
    normal_intensity(bold, "\x1b[1m");
    if ((q.style & dim) && !(term & dim)) {
        append(out, "\x1b[2m");
        term |= dim;
    }
    toggle(italic, "\x1b[3m", "\x1b[23m");
    toggle(strike, "\x1b[9m", "\x1b[29m");
    toggle(underline, "\x1b[4m", "\x1b[24m");
    if (p.fore != q.fore) {
        append(out, "\x1b[");
        append_color(out, q.fore, false);
        append(out, "m");
    }
    if (p.back != q.back) {
        append(out, "\x1b[");
        append_color(out, q.back, true);
        append(out, "m");
    }
}

namespace {

// A cell that shows as the terminal's own blank: a space on the default
// background with no attribute that marks a space.
bool default_blank(const CanvasCell& cell) {
    using namespace cell_style;
    return (cell.ch == 0 || cell.ch == ' ') && color_kind_of(cell.back) == color_kind::none &&
           !(cell.style & (reverse | underline | strike | password | wide_right));
}

// Rows that rows [first, last) of the drawn inline view take on the
// terminal at its present width, with the row lengths the frame recorded.
int rows_taken(int first, int last) {
    const int columns = state.columns > 0 ? state.columns : 1;
    int n = 0;
    for (int row = first; row < last; ++row) {
        const int length = row < static_cast<int>(state.row_lengths.count) ? state.row_lengths[row] : 0;
        n += length > columns ? (length + columns - 1) / columns : 1;
    }
    return n;
}

// The row, within its own wrapped row, of the cell where the cursor rests.
int cursor_sub_row() { return state.columns > 0 ? state.view_cursor_x / state.columns : 0; }

// How many lines printed in the alternate screen are kept: more than any
// terminal leaves free under a view.
constexpr std::uint32_t printed_lines_kept = 200;

// Writes the last lines printed in the alternate screen on the bottom rows
// of the screen, below a view of `view_rows` rows, each cut to the width.
void append_printed(raw::RawArray<char>& out, int view_rows) {
    const raw::RawArray<std::uint32_t>& text = state.printed;
    const int free_rows = state.rows - view_rows;
    if (free_rows <= 0 || text.empty()) return;
    // Back from the end over the lines that fit; a line feed ends a line,
    // so one at the very end starts none. An empty line starts at its own
    // line feed.
    std::uint32_t end = text.count;
    if (text[end - 1] == '\n') --end;
    std::uint32_t first = end;
    int lines = 0;
    for (;;) {
        while (first > 0 && text[first - 1] != '\n') --first;
        ++lines;
        if (first == 0 || lines == free_rows) break;
        --first;
    }
    int row = state.rows - lines + 1;
    std::uint32_t i = first;
    while (i < end) {
        appendf(out, "\x1b[%d;1H", row++);
        int used = 0;
        for (; i < end && text[i] != '\n'; ++i) {
            const int w = char_width(text[i]);
            // Past the width nothing more of the line is written.
            if (used + w > state.columns) used = state.columns + 1;
            if (used > state.columns) continue;
            append_utf8(out, text[i]);
            used += w;
        }
        append(out, "\x1b[K");
        ++i;
    }
    append(out, "\x1b[H");
}

}  // namespace

bool compose_frame() {
    const int width = state.canvas_width, height = state.canvas_height;
    if (width < 1 || height < 1 || !state.canvas) return false;
    raw::RawArray<char>& out = state.output;
    if (out.room == 0) out.reserve(2000);
    out.clear();
    const bool inline_view = !state.alt_screen;
    if (inline_view) {
        append(out, "\r");
        if (state.view_lines > 0) appendf(out, "\x1b[%dA", state.view_lines);
        append(out, "\x1b[0J");
        state.row_lengths.clear();
    } else {
        append(out, state.clear_screen ? "\x1b[H\x1b[2J" : "\x1b[H");
        state.clear_screen = false;
        append_printed(out, height);
    }
    CanvasCell current{};
    for (int row = 0; row < height; ++row) {
        const CanvasCell* cells = state.canvas + static_cast<std::size_t>(row) * width;
        // Inline, the rows were cleared: a row is written up to its last
        // cell that shows more than a blank, and that length is what a
        // terminal that rewraps on a resize wraps.
        int used = width;
        if (inline_view) {
            while (used > 0 && default_blank(cells[used - 1])) --used;
            state.row_lengths.push(used);
        }
        for (int col = 0; col < used; ++col) {
            const CanvasCell& cell = cells[col];
            // Every row prints exactly `width` columns: a wide character
            // only together with its right half, a right half or a
            // zero-width character left alone by later drawing as a space.
            std::uint32_t ch = cell.ch == 0 ? ' ' : printable(cell.ch);
            const bool right_half = (cell.style & cell_style::wide_right) != 0;
            if (right_half && col > 0 &&
                !(cells[col - 1].style & (cell_style::wide_right | cell_style::password)) &&
                char_width(printable(cells[col - 1].ch)) == 2)
                continue;
            if (right_half) {
                ch = ' ';
            } else {
                const int w = char_width(ch);
                const bool has_right = col + 1 < width && (cells[col + 1].style & cell_style::wide_right);
                if (w == 0 || (w == 2 && !has_right)) ch = ' ';
            }
            style_difference(current, cell, out);
            current = cell;
            if (cell.style & cell_style::password) append(out, "*");
            else append_utf8(out, ch);
        }
        if (row + 1 < height) {
            current.back = 0;
            append(out, "\x1b[49m\r\n");
        }
    }
    style_difference(current, CanvasCell{}, out);
    // The cursor goes to the caret, or (inline) to the start of the last
    // row, where a resize's rewrapping cannot move it to another row.
    if (caret_focus() && !(state.caret_x < 0 && state.caret_y < 0)) {
        append(out, "\r");
        const int up = height - (state.caret_y + 1);
        if (up > 0) appendf(out, "\x1b[%dA", up);
        if (state.caret_x > 0) appendf(out, "\x1b[%dC", state.caret_x);
        state.view_lines = state.caret_y;
        // The terminal stops the cursor at its last column.
        state.view_cursor_x = std::clamp(state.caret_x, 0, std::max(state.columns - 1, 0));
    } else {
        if (inline_view) append(out, "\r");
        state.view_lines = height - 1;
        state.view_cursor_x = 0;
    }
    return true;
}

void present() {
    // The canvas is sized before the inline view's top is clamped, so the
    // clamp sees the height about to be drawn.
    if (state.dirty && state.active_window) size_canvas(state.active_window);
    if (state.alt_screen) {
        state.view_top = 0;
    } else if (state.rows < state.view_top + state.canvas_height) {
        state.view_top = state.rows - state.canvas_height;
    }
    if (!state.dirty || !state.active_window) return;
    state.caret_x = -1;
    state.caret_y = -1;
    render_window(state.active_window);
    Widget* caret = caret_focus();
    if (!caret) hide_cursor();
    std::fflush(stdout);
    if (!compose_frame()) return;
    write_raw(state.output.items, state.output.count);
    state.output.clear();
    state.shown = true;
    state.dirty = false;
    if (caret) show_cursor();
    std::fflush(stdout);
}

// --- inline and fullscreen ---

void erase_view() {
    if (!state.shown) return;
    raw::RawArray<char> text;
    append(text, "\r");
    // Up to the view's top, counted at the terminal's present width: a
    // resize may have rewrapped the rows above the cursor.
    const int up = rows_taken(0, state.view_lines) + cursor_sub_row();
    if (up > 0) appendf(text, "\x1b[%dA", up);
    // The rows from the view's top down are cleared even when the cursor
    // rests on the top row (a one-row view, a caret on row 0).
    append(text, "\x1b[0J");
    write_raw(text.items, text.count);
    memory::resize(text.items, 0);
    state.view_lines = 0;
    state.view_cursor_x = 0;
}

void leave_inline() {
    // The cursor rests view_lines rows below the view's top; move it under
    // the view's last row whatever row the caret was on, counted at the
    // terminal's present width.
    const int down = rows_taken(state.view_lines, state.canvas_height) - 1 - cursor_sub_row();
    if (down > 0) cursor_down(down);
    write_raw("\r\n", 2);
}

void enter_alt_screen() {
    if (!state.fullscreen || state.alt_screen) return;
    alt_screen_on();
    state.alt_screen = true;
}

void leave_alt_screen() {
    if (!state.alt_screen) return;
    alt_screen_off();
    state.alt_screen = false;
}

void keep_printed(const Cell* value, bool newline) {
    if (!state.live || !state.alt_screen || !value->is(Type::string)) return;
    raw::RawArray<std::uint32_t>& text = state.printed;
    const TextSpan span = TextSpan::of(value);
    for (std::int32_t i = 0; i < span.length; ++i) {
        const std::uint32_t cp = span.at(i);
        if (cp == 0x1B) {
            // A sequence (ESC [ parameters, then its final byte) styles or
            // moves; what it says means nothing on these rows.
            if (i + 1 < span.length && span.at(i + 1) == '[') {
                i += 2;
                while (i < span.length && !(span.at(i) >= 0x40 && span.at(i) <= 0x7E)) ++i;
            }
            continue;
        }
        if (cp == '\n') text.push(cp);
        else if (cp == '\t') text.push(' ');
        else if (printable(cp) == cp) text.push(cp);
    }
    if (newline) text.push('\n');
    // Only the last lines are kept.
    std::uint32_t lines = 0;
    std::uint32_t cut = text.count;
    while (cut > 0) {
        if (text[cut - 1] == '\n' && ++lines > printed_lines_kept) break;
        --cut;
    }
    if (cut > 0) {
        std::memmove(text.items, text.items + cut, sizeof(std::uint32_t) * (text.count - cut));
        text.count -= cut;
    }
}

void resized(int columns, int rows) {
    // An inline view drawn at the old size is taken off (a terminal may
    // have rewrapped its rows) and drawn afresh at the new size by the next
    // frame, from where it started; the cursor report that answers tells
    // the view's new row.
    if (!state.alt_screen && state.shown) {
        erase_view();
        state.shown = false;
        query_cursor();
    }
    mark_dirty();
    for (std::uint32_t i = 0; i < state.windows.count; ++i) {
        Widget* w = state.windows[i]->widget;
        if (!w) continue;
        const WidgetId id = w->id;
        EventRecord record{};
        record.widget = w;
        record.x = static_cast<float>(columns);
        record.y = static_cast<float>(rows);
        w->event(event_type::resize, &record);
        // GC: the engine runs actors, which may close windows.
        if (widget_at(id) && w->face.is(Type::object)) send_to_awake(event_type::resize, &record, 0);
        // The window may have closed meanwhile: later windows are looked up
        // afresh, and the loop stops if this one vanished.
        if (!widget_at(id)) break;
    }
    // The alternate screen's old contents mean nothing at the new size:
    // the screen is cleared and the frame drawn whole at once.
    if (state.alt_screen) {
        write_raw("\x1b[2J", 4);
        mark_dirty();
        present();
    }
}

void teardown() {
    // Destroying a window removes it from the stack: walk a copy.
    raw::RawArray<WindowRecord*> windows;
    for (WindowRecord* r : state.windows) windows.push(r);
    for (WindowRecord* r : windows) {
        bool alive = false;
        for (WindowRecord* s : state.windows) alive |= s == r;
        if (alive && r->widget) destroy_window_tree(r->widget);
    }
    memory::resize(windows.items, 0);
    memory::resize(state.canvas, 0);
    state.canvas = nullptr;
    reset_session();
}

}  // namespace kiv::gui
