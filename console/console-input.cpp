#include "console/console-input.h"

#include <string>
#include <cstring>
#include <vector>

#include "console/console-words.h"
#include "console/terminal.h"
#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string-storage.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/evaluator/interpreter.h"
#include "runtime/datatypes/stack.h"
#include "runtime/memory/collector.h"
#include "runtime/memory/data-buffer.h"
#include "runtime/memory/memory.h"
#include "runtime/services/standard-input.h"
#include "runtime/state.h"
#include "runtime/text/unicode.h"

namespace kiv::console_input {

namespace {

constexpr Size fallback_size{80, 50};

// GC: the line and history of the current `ask`, and the line and code of
// a completion while it runs, collector roots.
Cell edit_line;
Cell edit_history;
Cell completion_line;
Cell completion_code;
bool roots_registered = false;
Size last_size{0, 0};

void keep_cells() {
    if (roots_registered) return;
    roots_registered = true;
    collector::register_root_cell(&edit_line);
    collector::register_root_cell(&edit_history);
    collector::register_root_cell(&completion_line);
    collector::register_root_cell(&completion_code);
}

std::u32string text_of(Cell* value) {
    std::u32string text;
    std::int32_t n = string::ks_length(value);
    const std::uint8_t* p = string::ks_head(value);
    const std::uint32_t unit = string::buffer(value)->unit();
    text.reserve(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i, p += unit) text += static_cast<char32_t>(string::get_char(p, unit));
    return text;
}

void append_text(Cell* value, const std::u32string& text) {
    memory::SeriesBuffer* b = string::buffer(value);
    for (char32_t c : text) b = string::append_char(b, c);
}

// The value cell of a field, or null when the object or field is absent.
Cell* field_of(const Cell* object, const char* name) {
    if (!object || !object->is(Type::object)) return nullptr;
    NodeId ctx = object::context_of(object);
    std::int32_t i = context::find_word(ctx, symbol::make(name), true);
    return i < 0 ? nullptr : object::field_value(ctx, i);
}

// Tab in the editor: kiv-complete-ctx/complete-input on the line at the
// cursor, in console mode, both words read as the console's (a user's
// `try: 1` leaves Tab working). It runs inside `try`, so an error in it (an
// unreadable folder, say) cannot unwind through the edit and leave the
// terminal in raw mode. An error, or a result that is not a block of texts,
// counts as nothing to complete: the Tab is typed.
std::vector<line_edit::Candidate> complete(const std::u32string& line, std::size_t cursor) {
    std::vector<line_edit::Candidate> found;
    keep_cells();
    const Cell* at = field_of(console_words::value_of("kiv-complete-ctx"), "complete-input");
    if (!at || !at->is(Type::function)) return found;
    const Cell function = *at;
    at = console_words::value_of("try");
    if (!at || !at->is(Type::native)) return found;
    const Cell guard = *at;
    // GC: the line is rooted before the block is made.
    string::make_at(&completion_line, static_cast<std::int64_t>(line.size()) + 1);
    append_text(&completion_line, line);
    series::set_head(&completion_line, static_cast<std::int64_t>(cursor));
    block::make_at(&completion_code, 3);
    Cell flag;
    logic::make_at(&flag, true);
    block::append_value(&completion_code, &function);
    block::append_value(&completion_code, &completion_line);
    block::append_value(&completion_code, &flag);
    Cell name;
    word::load("try", &name);
    Cell result;
    const Status status =
        interpreter::call_with_arguments(&guard, &name, &completion_code, 1, &result);
    none::make_at(&completion_line);
    none::make_at(&completion_code);
    if (status == Status::thrown) {
        stack::rethrow_pending_error();
        state.thrown_code = 0;
        return found;
    }
    if (!result.is(Type::block)) return found;
    // Nothing below allocates a language value: the result's cells stay put.
    const std::int32_t count = block::ks_length(&result);
    const Cell* value = block::ks_head(&result);
    for (std::int32_t i = 0; i < count; ++i, ++value) {
        if (!series::is_any_string(value->type())) return {};
        Cell text = *value;
        if (i > 0) {
            found.push_back({text_of(&text), 0});
            continue;
        }
        // The first value: the whole line, its index the new cursor.
        const std::int32_t index = series::head(&text);
        series::set_head(&text, 0);
        std::u32string whole = text_of(&text);
        const std::size_t position = index < 0 ? 0 : static_cast<std::size_t>(index);
        found.push_back({whole, position < whole.size() ? position : whole.size()});
    }
    return found;
}

// The history block read from its head; entries that are not strings read
// as empty lines.
class BlockHistory final : public line_edit::History {
public:
    explicit BlockHistory(const Cell* block) : block_(*block) {}
    int count() const override { return static_cast<int>(block::buffer(&block_)->length()); }
    std::u32string entry(int index) const override {
        Cell* c = block::buffer(&block_)->cells() + index;
        if (!c->is(Type::string)) return {};
        Cell copy = *c;
        return text_of(&copy);
    }

private:
    Cell block_;
};

// The end of the run of ASCII bytes that starts at p.
// PERF: eight bytes a step; most lines are ASCII through and through.
const std::uint8_t* ascii_run(const std::uint8_t* p, const std::uint8_t* end) {
    for (; end - p >= 8; p += 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        if (word & 0x8080808080808080u) break;
    }
    while (p < end && *p < 0x80) ++p;
    return p;
}

// Appends the code points of a line of UTF-8 (checked) to the string, as
// appending characters stores them (unit 1 kept for ASCII only).
void append_line(Cell* line, const std::uint8_t* p, std::size_t size) {
    const std::uint8_t* end = p + size;
    memory::SeriesBuffer* b = string::buffer(line);
    while (p < end) {
        if (*p >= 0x80) {
            int length = static_cast<int>(end - p);
            b = string::append_char(b, static_cast<std::uint32_t>(unicode::read_utf8_char(p, &length)));
            p += length;
            continue;
        }
        const std::uint8_t* run = ascii_run(p, end);
        if (b->unit() == 1) {
            // PERF: a run of ASCII onto 1-byte text is one reservation and
            // a copy.
            const NodeId node = b->node;
            std::memcpy(memory::alloc_tail_bytes(b, run - p), p, static_cast<std::size_t>(run - p));
            b = memory::buffer_of(node);
        } else {
            for (; p < run; ++p) b = string::append_char(b, *p);
        }
        p = run;
    }
}

// Appends one line of standard input (not the line editor's) to the
// string; false, the string untouched, when the input had ended. The
// whole line is taken before it is decoded, so that a line that is not
// UTF-8 leaves the next one to be read whole. A line that the heap could
// not hold stops with no-memory before its bytes outgrow the heap's size.
// GC: the line's bytes lie outside the heap (the read-ahead block or
// `spill`).
bool append_input_line(Cell* line) {
    memory::DataBuffer spill;
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    switch (standard_input::read_line(spill, memory::area_bytes(), &bytes, &size)) {
        case standard_input::LineRead::ended: return false;
        case standard_input::LineRead::too_long:
            spill.release();
            memory::fire_no_memory();
        case standard_input::LineRead::line: break;
    }
    // Only what follows the leading ASCII can fail to be UTF-8.
    const auto ascii = static_cast<std::size_t>(ascii_run(bytes, bytes + size) - bytes);
    string::check_utf8(bytes + ascii, static_cast<std::int64_t>(size - ascii));
    append_line(line, bytes, size);
    return true;
}

// system/console/size follows the window, as the editor reads it.
void store_size() {
    std::int32_t i = context::find_word(context::global(), symbol::make("system"), true);
    if (i < 0) return;
    Cell* size = field_of(field_of(context::slot(context::global(), i), "console"), "size");
    Size now = console_size();
    if (size) *size = pair::make_cell(now.columns, now.rows);
}

void refresh_size() {
    int columns, rows;
    if (terminal::window_size(&columns, &rows)) last_size = {columns, rows};
    store_size();
}

}  // namespace

void set_buffer_history(const Cell* line, const Cell* history) {
    keep_cells();
    edit_line = *line;
    edit_history = *history;
}

bool read_input(const Cell* prompt, bool hidden) {
    terminal::init();
    if (!terminal::is_console()) return append_input_line(&edit_line);
    Cell shown = *prompt;
    std::u32string prompt_text = text_of(&shown);
    refresh_size();
    terminal::editor().set_completer(complete);
    line_edit::Result r = terminal::edit(prompt_text, hidden, BlockHistory(&edit_history));
    refresh_size();
    if (r.input_ended) return false;
    append_text(&edit_line, r.line);
    if (r.add_to_history) block::insert_value(&edit_history, &edit_line, false, true);
    return true;
}

void input_stdin(Cell* line) { append_input_line(line); }

std::int32_t read_stdin(Cell* binary, std::int32_t count) {
    if (count <= 0) return 0;
    std::uint8_t* p = memory::alloc_tail_bytes(binary::buffer(binary), count);
    long n = standard_input::read_bytes(p, static_cast<std::size_t>(count));
    // alloc_tail_bytes may have moved the buffer; p points into the new one.
    binary::buffer(binary)->set_tail(p + (n > 0 ? n : 0));
    return static_cast<std::int32_t>(n);
}

Size init_console(const Cell* title) {
    Cell t = *title;
    std::u32string text = text_of(&t);
    std::string utf8;
    for (char32_t c : text) {
        std::uint8_t bytes[4];
        int n = unicode::encode_utf8_char(c < 0x20 ? U' ' : c, bytes);
        utf8.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
    }
    terminal::set_title(utf8);
    terminal::init();
    if (terminal::is_console()) refresh_size();
    else store_size();
    return console_size();
}

Size console_size() {
    if (last_size.columns <= 0 || last_size.rows <= 0) return fallback_size;
    return last_size;
}

}  // namespace kiv::console_input
