// The library functions whose bodies run as C++ while nothing could tell
// (see library-bodies.h): the body as the library loaded it, deep, and the
// words it calls holding the values they held then.
//
// What is held: one block, a root, of the registered functions' values,
// their bodies' copies and the values of the words they call; the C++ side
// keeps indices into it (node compaction moves nodes, and re-points the
// cells of the heap, not node ids kept in C++).
#include "runtime/evaluator/library-bodies.h"

#include <emmintrin.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/datatypes/object.h"
#include "runtime/datatypes/routine.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/evaluator/interpreter-blocks.h"
#include "runtime/evaluator/interpreter-calls.h"
#include "runtime/evaluator/interpreter-simple.h"
#include "runtime/evaluator/interpreter.h"
#include "runtime/memory/collector.h"

namespace kiv::interpreter::internal {

namespace {

// The functions with C++ bodies, in the order of `known`.
enum class Body : std::uint8_t { rejoin, empty_q, first, last, also, count };
constexpr auto body_count = static_cast<std::size_t>(Body::count);

struct Known {
    const char* name;
    // The words and inner blocks of the body as the library writes it, to
    // check at start-up that the C++ body is the one for it.
    const char* shape;
};
constexpr Known known[body_count] = {
    {"rejoin", "if empty? block: reduce block [ return block ] append either series? first block "
               "[ copy first block ] [ form first block ] next block"},
    {"empty?", "either none? data [ true ] [ 0 = length? data ]"},
    {"first", "pick s 1"},
    {"last", "pick s length? s"},
    {"also", "get/any 'value1"},
};

// Where each function's cells are in the held block: the function value,
// its body cell (the body's cells' copies follow, see Segment) and its
// words' pairs (a word of the body bound elsewhere than the function's
// context, then its value).
// With `globals`, every word is the global context's, at `index`.
constexpr std::int32_t max_global_words = 16;
struct Place {
    std::int32_t function = -1;
    std::int32_t body = -1;
    std::int32_t words = -1;
    std::int32_t word_count = 0;
    bool globals = false;
    std::int32_t index[max_global_words] = {};
};
Place places[body_count];
NodeId held = 0;
// Where rejoin's join starts: the cell after `if empty? block: reduce
// block [return block]`.
constexpr std::int32_t rejoin_join_at = 6;
// rejoin's segments: the join's cells, then the blocks of either's
// branches, `[copy first block]` and `[form first block]`.
constexpr std::size_t rejoin_branch_copy = 1;
constexpr std::size_t rejoin_branch_form = 2;

Cell* held_cells() { return memory::buffer_of(held)->cells(); }

// A block of the body to compare: the held cell that holds it (the
// body's copy, or an inner block's cell in its parent's copy), and where
// its cells' copy starts in the held block, from its cell `from` on.
struct Segment {
    std::int32_t block_at;
    std::int32_t copy_at;
    std::int32_t length;
    std::int32_t from;
};
// Each function's segments, parents before their inner blocks.
std::vector<Segment> segments[body_count];

// Appends the copy of the block's cells from `from` and its segment, then
// those of the inner blocks from there (the block's cell at `block_at` in
// the held block). GC: allocates; the held block is a root.
void copy_segments(Cell* list, std::int32_t block_at, std::int32_t from, std::vector<Segment>& out) {
    const Cell block = block::buffer(list)->cells()[block_at];
    const std::int32_t head = series::head(&block);
    const auto length = static_cast<std::int32_t>(block::buffer(&block)->length()) - head - from;
    const auto copy_at = static_cast<std::int32_t>(block::buffer(list)->length());
    for (std::int32_t i = 0; i < length; ++i)
        *memory::append_slot(list) = block::buffer(&block)->cells()[head + from + i];
    out.push_back(Segment{block_at, copy_at, length, from});
    for (std::int32_t i = 0; i < length; ++i) {
        const Cell c = block::buffer(list)->cells()[copy_at + i];
        if (c.is(Type::block) || c.is(Type::paren) || c.is(Type::path)) copy_segments(list, copy_at + i, 0, out);
    }
}

// The bits that differ between two cells (a cell is its four words, no
// padding), folded into `diff`: all zero while every pair compared holds
// the same bits.
inline __m128i cell_diff(const Cell* a, const Cell* b, __m128i diff) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    return _mm_or_si128(diff, _mm_xor_si128(x, y));
}
bool no_diff(__m128i diff) { return _mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) == 0xFFFF; }

// Whether a segment's cells are as copied: those of the block its held
// cell holds (which its parent's check found the same as the live one),
// or with `pos`, those from `pos` to `end` instead (a buffer the body's
// code grew is read as it was).
[[gnu::always_inline]] inline bool same_segment(const Segment& s, const Cell* h, const Cell* pos, const Cell* end) {
    if (!pos) {
        const Cell* block = h + s.block_at;
        memory::SeriesBuffer* b = block::buffer(block);
        pos = b->cells() + series::head(block) + s.from;
        end = b->cells_tail();
    }
    // PERF: one compare of the segment's bytes (a cell is its four words,
    // no padding), not a branch per cell.
    return end - pos == s.length &&
           std::memcmp(pos, h + s.copy_at, static_cast<std::size_t>(s.length) * sizeof(Cell)) == 0;
}

// Whether the function's body is as copied, deep: each segment (parents
// before their inner blocks) the same bits. With `pos`, the first
// segment's cells are those from `pos` to `end`.
bool same_body(Body which, const Cell* pos = nullptr, const Cell* end = nullptr) {
    const Cell* h = held_cells();
    for (const Segment& s : segments[static_cast<std::size_t>(which)]) {
        if (!same_segment(s, h, pos, end)) return false;
        pos = nullptr;
    }
    return true;
}

// Whether the path's cells from its head are the words of `spelled`
// (split at slashes).
bool path_of_words(const Cell* path, const std::string& spelled) {
    memory::SeriesBuffer* b = block::buffer(path);
    std::size_t from = 0;
    for (const Cell* c = b->cells() + series::head(path); c < b->cells_tail(); ++c) {
        if (from > spelled.size()) return false;
        std::size_t to = spelled.find('/', from);
        if (to == std::string::npos) to = spelled.size();
        if (!c->is(Type::word) || word::symbol_of(c) != symbol::make(spelled.substr(from, to - from).c_str()))
            return false;
        from = to + 1;
    }
    return from > spelled.size();
}

// Whether the block's cells from its head are the words, lit-words,
// paths of words, integers and inner blocks of `shape` (tokens split at
// spaces, from `at` on).
bool has_shape(const Cell* block, const std::vector<std::string>& shape, std::size_t& at) {
    memory::SeriesBuffer* b = block::buffer(block);
    for (const Cell* c = b->cells() + series::head(block); c < b->cells_tail(); ++c) {
        if (at >= shape.size()) return false;
        const std::string& t = shape[at++];
        if (t.size() > 1 && t.find('/') != std::string::npos) {
            if (!c->is(Type::path) || !path_of_words(c, t)) return false;
        } else if (t.size() > 1 && t[0] == '\'') {
            if (!c->is(Type::lit_word) || word::symbol_of(c) != symbol::make(t.substr(1).c_str())) return false;
        } else if (t == "[") {
            if (!c->is(Type::block) || !has_shape(c, shape, at)) return false;
            if (at >= shape.size() || shape[at++] != "]") return false;
        } else if (t[0] >= '0' && t[0] <= '9') {
            if (!c->is(Type::integer) || std::to_string(integer::get(c)) != t) return false;
        } else if (t.back() == ':' && t.size() > 1) {
            if (!c->is(Type::set_word) || word::symbol_of(c) != symbol::make(t.substr(0, t.size() - 1).c_str()))
                return false;
        } else if (!c->is(Type::word) || word::symbol_of(c) != symbol::make(t.c_str())) {
            return false;
        }
    }
    return at >= shape.size() || shape[at] == "]";
}

// Appends the pairs of the words of the block (deep, from its cell `from`
// on; of a path, its first word, the one evaluated) bound elsewhere than
// `context`, each once: the word, the value it holds.
void add_words(const Cell* block, NodeId context, Cell* into, std::int32_t first_pair, std::int32_t& count,
               std::int32_t from = 0) {
    memory::SeriesBuffer* b = block::buffer(block);
    for (std::int32_t i = series::head(block) + from; i < static_cast<std::int32_t>(b->length()); ++i) {
        Cell c = block::buffer(block)->cells()[i];
        if (c.is(Type::block) || c.is(Type::paren)) {
            add_words(&c, context, into, first_pair, count);
            continue;
        }
        if (c.is(Type::path)) {
            memory::SeriesBuffer* p = block::buffer(&c);
            if (series::head(&c) >= static_cast<std::int32_t>(p->length())) continue;
            c = p->cells()[series::head(&c)];
        }
        bool seen = false;
        for (std::int32_t k = 0; k < count && !seen; ++k)
            seen = cell::same_bits(block::buffer(into)->cells() + first_pair + 2 * k, &c);
        if (c.is(Type::word) && word::context_of(&c) != context && !seen) {
            const Cell* v = word_slot_fast(&c);
            if (!v) fire(ErrorId::internal_not_done);
            const Cell value = *v;
            *memory::append_slot(into) = c;
            *memory::append_slot(into) = value;
            ++count;
        }
    }
}

// Whether function `which`'s words all hold the values they held at
// start-up.
bool same_words(Body which) {
    const Place& p = places[static_cast<std::size_t>(which)];
    const Cell* pairs = held_cells() + p.words;
    // PERF: words of the global context are read at their indices while
    // its values are cached, with no branch per word (about two thirds of
    // the loop below).
    if (p.globals && global_values.context == state.global_context) [[likely]] {
        const Cell* values = global_values.cells;
        __m128i diff = _mm_setzero_si128();
        for (std::int32_t i = 0; i < p.word_count; ++i) diff = cell_diff(values + p.index[i], pairs + 2 * i + 1, diff);
        return no_diff(diff);
    }
    for (std::int32_t i = 0; i < p.word_count; ++i) {
        const Cell* v = word_slot_fast(pairs + 2 * i);
        if (!v || !cell::same_bits(v, pairs + 2 * i + 1)) return false;
    }
    return true;
}

// Whether function `which`'s body and words are as they were at start-up.
bool still_boot(Body which) { return same_body(which) && same_words(which); }

// Room on the stacks for the frames the interpreted body would open on
// its way: below that the body runs interpreted, which meets the limit
// where it meets it.
bool room_for_body() {
    return state.frames_end - state.frames_top >= 16 && state.stack_end - state.stack_top >= 64 &&
           !cpp_stack_short();
}

// Whether the native or action `fn` takes the `count` arguments as its
// call with no refinements fetches them (the interpreted call raises the
// error otherwise).
bool native_takes(const Cell* fn, const Cell* args, std::int32_t count) {
    const Cell* cache = cached_arguments(fn);
    if (arg_cache::mandatory(cache) != count) return false;
    for (std::int32_t i = 0; i < count; ++i)
        if (!arg_cache::is_evaluated(cache + 1 + i) || !accepts(cache + 1 + i, args[i].type_id())) return false;
    return true;
}
// Calls the native or action `fn` held by `word` (a word of a library
// body, holding its start-up value) on the `count` arguments it takes, as
// its call by the word with no refinements would: a frame named by the
// word, the entry run, the result pushed.
Status call_native_word(const Cell* word, const Cell* fn, const Cell* args, std::int32_t count) {
    const Cell f = *fn;
    const Cell* cache = cached_arguments(&f);
    const auto refinements = arg_cache::refinements(cache);
    open_frame(word::symbol_of(word), word::context_of(word), stack::header::interpreted_native, 0);
    for (std::int32_t i = 0; i < count; ++i) stack::push_copy(args + i);
    std::int32_t positions[1 + natives::max_refinements];
    if (refinements > natives::max_refinements) fire(ErrorId::internal_not_done);
    clear_positions(positions, refinements);
    KIV_PROPAGATE(run_entry(&f, positions, refinements));
    close_native_frame();
    return Status::ok;
}

// The cells of a body's inner block, from its head.
const Cell* inner_cells(const Cell* block_cell) {
    return block::buffer(block_cell)->cells() + series::head(block_cell);
}

// The datatypes of a first value that rejoin copies by the C++ body: the
// ones whose copy is plain (a port's would read).
bool plain_copy(Type t) {
    switch (t) {
        case Type::block: case Type::paren: case Type::string: case Type::file: case Type::url: case Type::tag:
        case Type::email: case Type::binary:
            return true;
        default: return false;
    }
}

// rejoin's join: `append either series? first block [copy first block]
// [form first block] next block` on the reduced block `reduced` (not
// empty), its value pushed, as the interpreted statement at `pos` would.
// False, having run nothing, when it could differ (a word of the body
// changed by the reduced code, the body changed, a first value the C++ way
// does not take, little room on the stacks).
bool join_reduced(const Cell* reduced, const Cell* pos, const Cell* end, Status& status) {
    // The cells the interpreted statement would read (a buffer the reduced
    // code grew is read as it was), the words they call, and first's body.
    // The branch either does not take is not read: its block is checked
    // once the branch is known.
    if (!reduced->is(Type::block) || !room_for_body() ||
        !same_segment(segments[static_cast<std::size_t>(Body::rejoin)][0], held_cells(), pos, end) ||
        !same_words(Body::rejoin) || !still_boot(Body::first))
        return false;
    const Cell* v = block::pick_cell(reduced, 1);
    if (!v) return false;
    const Cell value = *v;
    // pos: append either series? first block [copy ...] [form ...] next block
    const Cell* append_word = pos;
    const Cell* either_word = pos + 1;
    const Cell* series_q = word_slot_fast(pos + 2);
    Cell is_series = value;
    routine::call_leaf_one(series_q, &is_series);
    const bool series = is_series.is(Type::logic) && logic::get(&is_series);
    if (series && !plain_copy(value.type())) return false;
    const std::vector<Segment>& parts = segments[static_cast<std::size_t>(Body::rejoin)];
    if (!same_segment(parts[series ? rejoin_branch_copy : rejoin_branch_form], held_cells(), nullptr, nullptr))
        return false;
    const Cell* branch = inner_cells(series ? pos + 5 : pos + 6);
    const Cell* step_fn = word_slot_fast(branch);
    if (!native_takes(step_fn, &value, 1)) return false;
    Cell after = *reduced;
    series::set_head(&after, series::head(reduced) + 1);
    const Cell* append_fn = word_slot_fast(append_word);
    const Cell* either_fn = word_slot_fast(either_word);
    // The first argument's datatype, as the copy or the form gives it.
    Cell joined[2] = {value, after};
    if (!series) joined[0].header = static_cast<std::uint32_t>(Type::string);
    if (!native_takes(append_fn, joined, 2)) return false;
    if (!either_fn->is(Type::native)) return false;
    // The frames the interpreted statement has open at each step: append's,
    // then either's and the copy's or form's while the first value is made.
    const Cell append_value = *append_fn;
    open_frame(word::symbol_of(append_word), word::context_of(append_word), stack::header::interpreted_native, 0);
    open_frame<false>(word::symbol_of(either_word), word::context_of(either_word), stack::header::interpreted_native,
                      0);
    status = call_native_word(branch, step_fn, &value, 1);
    if (status == Status::thrown) return true;
    close_native_frame();
    stack::push_copy(&after);
    std::int32_t positions[1 + natives::max_refinements];
    const auto refinements = arg_cache::refinements(cached_arguments(&append_value));
    clear_positions(positions, refinements);
    status = run_entry(&append_value, positions, refinements);
    if (status == Status::thrown) return true;
    close_native_frame();
    return true;
}

// rejoin's body from its frame (`base` its block): the first statement,
// `if empty? block: reduce block [return block]`, interpreted; the join
// as C++ when join_reduced takes it, else the rest interpreted.
Status run_rejoin(const Cell* body, Cell* base) {
    Cell near_copy = state.near;
    const Cell code = *body;
    memory::SeriesBuffer* b = block::buffer(&code);
    Cell* first = b->cells();
    Cell* end = b->cells_tail();
    Cell* pos = first + series::head(&code);
    Cell* const top = state.stack_top;
    // The reduce and the test of its result, interpreted as the block loop
    // runs a statement: the user's code runs there.
    Status s = Status::ok;
    const Cell* fn = nullptr;
    Cell* stop = nullptr;
    const Step step = simple_expression(pos, end, top, &fn, &stop);
    if (step != Step::done) {
        s = run_statement<true>(step, fn, stop, pos, first, end, top, &code);
        if (collector::stack_to_clear) [[unlikely]]
            collector::clear_dead_stack();
    }
    if (s == Status::ok && pos < end) {
        state.stack_top = top;
        bool done = false;
        if (pos - first == rejoin_join_at && !tracing()) done = join_reduced(base, pos, end, s);
        if (done) {
            pos = end;
        } else {
            const BlockRan ran = run_library_statements(pos, first, end, top, &code, tracing());
            s = ran == BlockRan::thrown ? Status::thrown : Status::ok;
            if (ran == BlockRan::traced)
                s = trace_event(Event::exit, &code, nullptr, nullptr, state.stack_top - 1);
        }
    }
    state.near = near_copy;
    if (s == Status::thrown) return s;
    *state.stack_arguments = *top;
    state.stack_top = top + 1;
    return Status::ok;
}

// empty?: `either none? data [true] [0 = length? data]` on a none or a
// series whose length is its tail less its head, its value into `out`.
// False, having changed nothing, for anything else.
bool empty_value(const Cell* value, Cell* out) {
    bool empty;
    switch (value->type()) {
        case Type::none: empty = true; break;
        case Type::block: case Type::paren: case Type::string: case Type::file: case Type::url: case Type::tag:
        case Type::email: case Type::binary:
            empty = series::head(value) >= static_cast<std::int32_t>(block::buffer(value)->length());
            break;
        default: return false;
    }
    logic::make_at(out, empty);
    return true;
}

bool run_empty(Cell* base) {
    if (!room_for_body() || !still_boot(Body::empty_q) || !empty_value(base, base)) return false;
    state.stack_top = base + 1;
    return true;
}

// first: `pick s 1`, as pick's call by the body's word. False, having run
// nothing, when the body or a word changed or pick refuses the argument.
bool run_first(const Cell* body, Cell* base, Status& status) {
    if (!room_for_body() || !still_boot(Body::first)) return false;
    const Cell* pick_word = inner_cells(body);
    const Cell* pick_fn = word_slot_fast(pick_word);
    const Cell args[2] = {*base, integer::make_cell(1)};
    if (!native_takes(pick_fn, args, 2)) return false;
    status = call_native_word(pick_word, pick_fn, args, 2);
    if (status == Status::thrown) return true;
    *base = *(state.stack_top - 1);
    state.stack_top = base + 1;
    return true;
}

// last: `pick s length? s` on a block, as the interpreter's in-place
// steps run it: length? of a block counts its cells from its head, and
// pick of a block by an integer reads the cell (none past either end),
// neither running nor raising anything; the value into `out` (read
// before or after the check of the body and its words). False,
// having changed nothing, for another datatype, or when pick's argument
// cache would not let the interpreter take its in-place step (or is not
// built yet: nothing here allocates).
bool last_value(const Cell* value, Cell* out) {
    if (!value->is(Type::block)) return false;
    // The body's `pick` read from its copy: the live body may have changed
    // (still_boot tells, after).
    const Cell* pick_fn = word_slot_fast(held_cells() + segments[static_cast<std::size_t>(Body::last)][0].copy_at);
    if (!pick_fn || !pick_fn->is(Type::action)) return false;
    const Cell* pick_cache = table_cache(pick_fn);
    if (!pick_cache || arg_cache::mandatory(pick_cache) != 2) return false;
    const auto units = static_cast<std::int32_t>(block::buffer(value)->used_bytes() / sizeof(Cell));
    const std::int32_t head = series::head(value);
    const Cell* v = block::pick_cell(value, head > units ? 0 : units - head);
    *out = v ? *v : none::value;
    return true;
}

bool run_last(Cell* base) {
    if (!base->is(Type::block) || !room_for_body() || !still_boot(Body::last) || !last_value(base, base))
        return false;
    state.stack_top = base + 1;
    return true;
}

// also: `get/any 'value1`, the frame's first value, which is where the
// result goes. False, having run nothing, when the body or get changed.
bool run_also(Cell* base) {
    if (!room_for_body() || !still_boot(Body::also)) return false;
    state.stack_top = base + 1;
    return true;
}

}  // namespace

namespace {

// The functions' more nodes, read from the held block again after each
// collection (node compaction may move them). PERF: every call of a
// library function asks whether it is one of these.
NodeId body_mores[body_count];
std::uint32_t mores_cycle = ~0u;

void refresh_mores() {
    if (collector::cycle_count() != mores_cycle) [[unlikely]] {
        const Cell* cells = held_cells();
        for (std::size_t i = 0; i < body_count; ++i) body_mores[i] = function::more_of(cells + places[i].function);
        mores_cycle = collector::cycle_count();
    }
}

// Which of the functions `fn` is (Body::count for none of them).
Body body_of(const Cell* fn) {
    refresh_mores();
    const NodeId more = function::more_of(fn);
    std::size_t which = 0;
    while (which < body_count && body_mores[which] != more) ++which;
    return static_cast<Body>(which);
}

}  // namespace

bool run_library_body(const Cell* fn, const Cell* body, Cell* base, Status& status) {
    if (!held || !in_place || state.trace_run) return false;
    status = Status::ok;
    switch (body_of(fn)) {
        case Body::rejoin:
            if (series::head(body) != 0 || block::buffer(body)->length() <= rejoin_join_at) return false;
            status = run_rejoin(body, base);
            return true;
        case Body::empty_q: return run_empty(base);
        case Body::first: return run_first(body, base, status);
        case Body::last: return run_last(base);
        case Body::also: return run_also(base);
        case Body::count: return false;
    }
    return false;
}

bool library_value_call(const Cell* fn, const Cell* cache, Cell*& pos, Cell* end) {
    Cell* const next = state.stack_top;
    // No room for the frames the call would open: the call raises its
    // stack-overflow.
    if (!held || !in_place || state.trace_run || tracing() || pos >= end || next + 1 >= state.stack_end ||
        no_frame_room() || !room_for_body() || !arg_cache::is_evaluated(cache + 1))
        return false;
    // PERF: only these two carry the flag (see bind_library_bodies).
    refresh_mores();
    const NodeId more = function::more_of(fn);
    const Body which = more == body_mores[static_cast<std::size_t>(Body::empty_q)] ? Body::empty_q : Body::last;
    if (which == Body::last && more != body_mores[static_cast<std::size_t>(Body::last)]) return false;
    Cell* after = pos;
    if (simple_value<true>(after, end, flag::sub, next) != Simple::whole || !accepts(cache + 1, next->type_id()))
        return false;
    // The value computed before the checks of the body and its words: a
    // datatype the C++ body refuses (last of a string) costs no more than
    // its computation before the call takes its frame.
    Cell value;
    if (!(which == Body::empty_q ? empty_value(next, &value) : last_value(next, &value)) || !still_boot(which))
        return false;
    *next = value;
    state.stack_top = next + 1;
    pos = after;
    return true;
}

}  // namespace kiv::interpreter::internal

namespace kiv::interpreter {

using namespace internal;

void bind_library_bodies() {
    held = 0;
    collector::register_root(&held);
    held = memory::alloc_cells(64);
    Cell list;
    block::init_at(&list, held);
    for (std::size_t i = 0; i < body_count; ++i) {
        Cell* f = object::resolve_path(known[i].name);
        if (!f || !f->is(Type::function)) fire(ErrorId::internal_not_done);
        const Cell fn = *f;
        const Cell body = *function::more_cell(&fn, function::more::body);
        // (Split by hand: a string stream would link the C++ locales in.)
        std::vector<std::string> shape(1);
        for (const char* c = known[i].shape; *c; ++c) {
            if (*c != ' ') shape.back() += *c;
            else if (!shape.back().empty()) shape.emplace_back();
        }
        std::size_t at = 0;
        if (!body.is(Type::block) || series::head(&body) != 0 ||
            !(block::buffer(&body)->flags & memory::series_flag::library_code) || !has_shape(&body, shape, at) ||
            at != shape.size())
            fire(ErrorId::internal_not_done);
        Place& p = places[i];
        p.function = static_cast<std::int32_t>(block::buffer(&list)->length());
        *memory::append_slot(&list) = fn;
        p.body = static_cast<std::int32_t>(block::buffer(&list)->length());
        *memory::append_slot(&list) = body;
        segments[i].clear();
        copy_segments(&list, p.body, static_cast<Body>(i) == Body::rejoin ? rejoin_join_at : 0, segments[i]);
        p.words = static_cast<std::int32_t>(block::buffer(&list)->length());
        p.word_count = 0;
        // rejoin's reduce runs interpreted: its join checks the words after it.
        add_words(&body, function::context_of(&fn), &list, p.words, p.word_count,
                  static_cast<Body>(i) == Body::rejoin ? rejoin_join_at : 0);
        p.globals = p.word_count <= max_global_words;
        for (std::int32_t k = 0; k < p.word_count && p.globals; ++k) {
            const Cell* word = block::buffer(&list)->cells() + p.words + 2 * k;
            p.globals = word::context_of(word) == state.global_context && word::index_of(word) >= 0;
            p.index[k] = word::index_of(word);
        }
    }
    // rejoin's join checks the block of either's branch it takes only.
    const std::vector<Segment>& rejoin = segments[static_cast<std::size_t>(Body::rejoin)];
    if (rejoin.size() != 3 || rejoin[rejoin_branch_copy].block_at != rejoin[0].copy_at + 5 ||
        rejoin[rejoin_branch_form].block_at != rejoin[0].copy_at + 6)
        fire(ErrorId::internal_not_done);
    // empty? and last are called without a frame when their C++ bodies
    // take the argument (GC: may build the caches; the functions are held).
    for (const Body which : {Body::empty_q, Body::last}) {
        const Cell fn = held_cells()[places[static_cast<std::size_t>(which)].function];
        const Cell* cache = argument_cache(&fn);
        if (arg_cache::mandatory(cache) != 1 || arg_cache::has_defaults(cache)) fire(ErrorId::internal_not_done);
        const_cast<Cell*>(cache)->header |= cache_flag::library_value;
    }
    // rejoin's join calls series? as a leaf, without a frame.
    Cell* series_q = object::resolve_path("series?");
    if (!series_q || !series_q->is(Type::routine) || !routine::is_leaf(series_q)) fire(ErrorId::internal_not_done);
}

}  // namespace kiv::interpreter
