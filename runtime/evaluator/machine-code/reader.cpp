// The reader of machine code (see reader.h).
#include "runtime/evaluator/machine-code/reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "runtime/datatypes/context.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/native.h"
#include "runtime/datatypes/object.h"
#include "runtime/evaluator/argument-cache.h"
#include "runtime/evaluator/interpreter-internal.h"
#include "runtime/evaluator/natives/natives.h"

namespace kiv::machine_code {

using interpreter::internal::global_values;

// The function's argument cache as its more node keeps it. When that node's second cell is a
// block, the cache starts at that block's second cell, so cache[-1] is the block's first cell,
// which read_picked and read_plain_body take as the body. The answer is null when the second cell
// is no block, and cache_of counts that as a cache not built yet.
const Cell* kept_cache(const Cell& callable) {
    const Cell* kept = memory::buffer_of(function::more_of(&callable))->cells() + 1;
    if (!kept->is(Type::block)) return nullptr;
    return block::buffer(kept)->cells() + 1;
}

// Takes the call entry's own cache when the entry was made for this very function (its more node
// the same); otherwise takes the one kept in the function's more node, null when there is none.
const Cell* entry_cache(const interpreter::internal::CallEntry* entry, const Cell& native) {
    return entry->more == function::more_of(&native) ? entry->cache : kept_cache(native);
}

// A frame the made code can open itself: at most max_arguments mandatory arguments, no
// refinements, and at most max_frame_cells cells in all, arguments and locals together.
bool plain_frame(const Cell* cache) {
    return arg_cache::mandatory(cache) <= max_arguments && arg_cache::refinements(cache) == 0 &&
           arg_cache::frame_cells(cache) <= max_frame_cells;
}

// Sets unbuilt when no cache is kept, so read_stmt can fail the whole block and leave it to a
// later try, rather than hand the statement to the interpreter for good.
const Cell* Reader::cache_of(const Cell& callable) {
    const Cell* cache = kept_cache(callable);
    if (!cache) unbuilt = true;
    return cache;
}

// Only words bound to the global context with a nonnegative index have a global cell. The pointer
// is into global_cells as they are at read time, so what it holds is only a reading that the made
// code must check again with guards.
const Cell* Reader::global_value(const Cell& word) {
    if (word::context_of(&word) != global_context || word::index_of(&word) < 0) return nullptr;
    return global_cells + word::index_of(&word);
}

// Counts each block against max_blocks and its nesting against max_depth, so a body too wide or
// too deep is refused as a whole. It takes only a block or paren read from its head, not flagged
// library code, with 1 to max_block_cells cells. It copies the cells into out.cells and reads
// statements one after another, each starting where the last ended; one failing statement fails
// the block.
bool Reader::read_block(const Cell& code, Block& out, int depth) {
    if (++blocks > max_blocks || depth > max_depth) return false;
    if (!code.is(Type::block) && !code.is(Type::paren)) return false;
    if (series::head(&code) != 0) return false;
    memory::SeriesBuffer* b = block::buffer(&code);
    if (b->flags & memory::series_flag::library_code) return false;
    out.code = code;
    out.cells.assign(b->cells(), b->cells_tail());
    if (out.cells.empty() || out.cells.size() > max_block_cells) return false;
    int pos = 0;
    const int n = static_cast<int>(out.cells.size());
    while (pos < n) {
        Stmt s;
        if (!read_stmt(out, pos, s, depth)) return false;
        pos = s.end;
        out.stmts.push_back(std::move(s));
    }
    return true;
}

// In a loop (no fn) the words of the function running it count, through is_frame_word; in a
// function only words bound to its own context count.
bool Reader::is_local(const Cell& c, int& slot) {
    if (!fn) return is_frame_word(c, slot);
    if (!c.is(Type::word) || word::context_of(&c) != context) return false;
    // An argument, or a local past /local's own flag.
    const auto i = word::index_of(&c);
    // Index arity is /local's own flag. With arity 2 and 5 slots, indexes 0 and 1 are the
    // arguments, 2 is refused, and 3 and 4 are locals.
    if (i < 0 || i >= slots || i == arity) return false;
    slot = i;
    return true;
}

// The first word bound to a context whose values live on the stack fixes frame_context, and every
// later frame word must be bound to that same context, so one read sees a single function's frame.
// Global words, unbound words and negative indexes are refused. Later words' indexes are not
// checked against the frame's size here.
bool Reader::is_frame_word(const Cell& c, int& slot) {
    if (!c.is(Type::word)) return false;
    const NodeId ctx = word::context_of(&c);
    const auto i = word::index_of(&c);
    if (!ctx || i < 0 || ctx == global_context || (frame_context && ctx != frame_context)) return false;
    if (!frame_context) {
        const Cell* h = memory::buffer_of(ctx)->cells();
        if (!(h->header & context::flag::values_on_stack) || !context::values_of(h)) return false;
        frame_context = ctx;
    }
    slot = i;
    return true;
}

// Takes a loop's word (repeat's counter word, one of foreach's words) as a plain word with the
// same binding. It is recorded in words either by its global slot or, marked local, by its frame
// slot; any other word refuses the loop.
bool Reader::loop_word(const Cell& c) {
    const Cell word{static_cast<std::uint32_t>(Type::word), c.data1, c.data2, c.data3};
    LoopWord w;
    if (global_value(word)) {
        w.slot = word::index_of(&word);
    } else if (is_frame_word(word, w.slot)) {
        w.local = true;
    } else {
        return false;
    }
    words.push_back(w);
    return true;
}

// Only a global word whose value at read time is an integer, float or logic: the kinds a plain
// chain takes as operands.
bool Reader::is_global(const Cell& c, int& slot) {
    const Cell* v = c.is(Type::word) ? global_value(c) : nullptr;
    if (!v || (!v->is(Type::integer) && !v->is(Type::float_) && !v->is(Type::logic))) return false;
    slot = word::index_of(&c);
    return true;
}

// A global word holding any value that evaluating the word pushes as it is, for values chains and
// for words returned or set alone.
bool Reader::is_global_value(const Cell& c, int& slot) {
    const Cell* v = c.is(Type::word) ? global_value(c) : nullptr;
    if (!v || !interpreter::internal::pushed_as_is(v->type())) return false;
    slot = word::index_of(&c);
    return true;
}

// A global word holding a function! that is neither traced nor marked no-trace, whose frame is
// plain, whose cache marks a user body, and whose mandatory arguments are all evaluated.
bool Reader::is_callee(const Cell& c, Term& t) {
    if (!c.is(Type::word)) return false;
    const Cell* v = global_value(c);
    if (!v || !v->is(Type::function)) return false;
    if (v->header & (function::flag::trace | function::flag::no_trace)) return false;
    const Cell* cache = nullptr;
    // The same cell, bit for bit, as the function being read means a call of itself. It takes the
    // cache given for that function and is marked self, so read_term inlines no body for it.
    if (fn && std::memcmp(v, fn, sizeof(Cell)) == 0) {
        cache = own_cache;
        t.self = true;
    } else {
        cache = cache_of(*v);
        if (!cache) return false;
    }
    const auto n = arg_cache::mandatory(cache);
    if (!plain_frame(cache) || !(cache->header & interpreter::internal::cache_user_body())) return false;
    for (std::int32_t i = 1; i <= n; ++i)
        if (!arg_cache::is_evaluated(cache + i)) return false;
    t.fn = *v;
    // The copy runs from the body cell before the cache through the last mandatory entry, n + 2
    // cells. This is why callers take cache.size() - 2 as the count of arguments: with two
    // arguments the copy holds the body, the header and two entries.
    t.cache.assign(cache - 1, cache + 1 + n);
    return true;
}

// A global word whose value the fast kinds compute as a call, with exactly two mandatory arguments
// and no refinements. Only the cache header is copied; read_term reads the two arguments as plain
// chains.
bool Reader::is_action(const Cell& c, Term& t) {
    if (!c.is(Type::word)) return false;
    const Cell* v = global_value(c);
    if (!v) return false;
    t.math = fast::kind_of(v->type(), native::slot_of(v));
    if (!fast::emitted_as_call(t.math)) return false;
    const Cell* cache = cache_of(*v);
    if (!cache || arg_cache::mandatory(cache) != 2 || arg_cache::refinements(cache) != 0) return false;
    const std::uint32_t kind_bits = interpreter::internal::fast_bits_of(v);
    // The bits of the cache header under cache_infix_mask, above its low 24, must equal the
    // value's fast bits (nonzero), so a cache that does not carry this value's kind is refused.
    if (kind_bits == 0 || (cache->header & interpreter::internal::cache_infix_mask() & ~0x00FFFFFFu) != kind_bits)
        return false;
    t.fn = *v;
    t.cache.assign(cache, cache + 1);
    return true;
}

// The shift native with two evaluated arguments that both take integers. It has no fast kind of
// its own, so math is none, and the header and both entries are kept.
bool Reader::is_shift(const Cell& c, Term& t) {
    const Cell* v = c.is(Type::word) ? global_value(c) : nullptr;
    if (!v || !v->is(Type::native) || native::slot_of(v) != static_cast<std::uint32_t>(natives::Native::shift))
        return false;
    const Cell* cache = cache_of(*v);
    using interpreter::internal::entry_takes;
    if (!cache || arg_cache::mandatory(cache) != 2 || !arg_cache::is_evaluated(cache + 1) ||
        !arg_cache::is_evaluated(cache + 2) || !entry_takes(cache + 1, Type::integer) ||
        !entry_takes(cache + 2, Type::integer))
        return false;
    t.math = fast::Kind::none;
    t.fn = *v;
    t.cache.assign(cache, cache + 3);
    return true;
}

// `pick series index`, with pick's cache taking a block and then an integer. The series must be a
// local or a global word; the type of its value is left to the code's guards. The index is a plain
// chain. args hold the series chain, then the index chain, and the term ends where the index ends.
bool Reader::read_pick(Block& b, int pos, Term& t, int depth) {
    const Cell& c = b.cells[pos];
    const Cell* v = c.is(Type::word) ? global_value(c) : nullptr;
    if (!v || !v->is(Type::action) || native::slot_of(v) != static_cast<std::uint32_t>(Action::pick)) return false;
    const Cell* cache = cache_of(*v);
    using interpreter::internal::entry_takes;
    if (!cache || arg_cache::mandatory(cache) != 2 || arg_cache::refinements(cache) != 0 ||
        !arg_cache::is_evaluated(cache + 1) || !arg_cache::is_evaluated(cache + 2) ||
        !entry_takes(cache + 1, Type::block) || !entry_takes(cache + 2, Type::integer))
        return false;
    const int n = static_cast<int>(b.cells.size());
    // There must be room for pick, the series word and at least one cell of index.
    if (pos + 2 >= n) return false;
    Chain series;
    Term& w = series.first;
    w.at = pos + 1;
    w.end = series.end = pos + 2;
    if (is_local(b.cells[pos + 1], w.slot)) {
        w.kind = TermKind::local;
        w.inlined = inlining;
    } else if (b.cells[pos + 1].is(Type::word) && global_value(b.cells[pos + 1])) {
        w.kind = TermKind::global;
        w.slot = word::index_of(&b.cells[pos + 1]);
    } else {
        return false;
    }
    Chain index;
    if (!read_chain(b, pos + 2, index, Terms::plain, depth)) return false;
    t.kind = TermKind::pick;
    t.at = pos;
    t.end = index.end;
    t.fn = *v;
    t.cache.assign(cache, cache + 3);
    t.args.push_back(std::move(series));
    t.args.push_back(std::move(index));
    return true;
}

// length? of one series word, its cache taking both block and string as its single argument. The
// term ends after the word.
bool Reader::read_length(Block& b, int pos, Term& t, int depth) {
    const Cell& c = b.cells[pos];
    const Cell* v = c.is(Type::word) ? global_value(c) : nullptr;
    if (!v || !v->is(Type::action) || native::slot_of(v) != static_cast<std::uint32_t>(Action::length_q))
        return false;
    const Cell* cache = cache_of(*v);
    if (!cache || arg_cache::mandatory(cache) != 1 || arg_cache::refinements(cache) != 0 ||
        !arg_cache::is_evaluated(cache + 1) || !interpreter::internal::entry_takes(cache + 1, Type::block) ||
        !interpreter::internal::entry_takes(cache + 1, Type::string))
        return false;
    // The series' word alone: an operator after it would take the word as
    // its left operand, the action the operator's value.
    Chain series;
    if (pos + 1 >= static_cast<int>(b.cells.size()) || !read_chain(b, pos + 1, series, Terms::values, depth) ||
        !series.word_alone())
        return false;
    t.kind = TermKind::length;
    t.at = pos;
    t.end = series.end;
    t.fn = *v;
    t.cache.assign(cache, cache + 2);
    t.args.push_back(std::move(series));
    return true;
}

// A call of a function whose body is `pick <argument> <integer>` (cache_picks set, first argument
// taking a block), such as `first tree`. The body's three cells and pick's value are kept so the
// code can compare them where it runs. The argument must be a plain values term with no operator
// after it.
bool Reader::read_picked(Block& b, int pos, Term& t, int depth) {
    using interpreter::internal::entry_takes;
    const Cell& c = b.cells[pos];
    const Cell* v = c.is(Type::word) ? global_value(c) : nullptr;
    if (!v || !v->is(Type::function) || (v->header & (function::flag::trace | function::flag::no_trace))) return false;
    const Cell* cache = cache_of(*v);
    if (!cache || !(cache->header & interpreter::internal::cache_picks()) || !entry_takes(cache + 1, Type::block))
        return false;
    // The body as picks_argument reads it: `pick`, the argument, an integer.
    const Cell& body = cache[-1];
    if (!body.is(Type::block) || series::head(&body) < 0) return false;
    memory::SeriesBuffer* bb = block::buffer(&body);
    const Cell* bc = bb->cells() + series::head(&body);
    // Exactly three cells from the body's head, with a word first and an integer last; the middle
    // cell is not checked here.
    if (bb->cells_tail() - bc != 3 || !bc[0].is(Type::word) || !bc[2].is(Type::integer)) return false;
    const Cell* pick = global_value(bc[0]);
    if (!pick || !pick->is(Type::action) || native::slot_of(pick) != static_cast<std::uint32_t>(Action::pick))
        return false;
    const Cell* pick_cache = cache_of(*pick);
    if (!pick_cache || arg_cache::mandatory(pick_cache) != 2 || !arg_cache::is_evaluated(pick_cache + 1) ||
        !arg_cache::is_evaluated(pick_cache + 2) || !entry_takes(pick_cache + 1, Type::block) ||
        !entry_takes(pick_cache + 2, Type::integer))
        return false;
    Chain arg;
    if (pos + 1 >= static_cast<int>(b.cells.size()) || !read_chain(b, pos + 1, arg, Terms::values, depth) ||
        !arg.ops.empty() || !arg.first.plain())
        return false;
    t.kind = TermKind::picked;
    t.at = pos;
    t.end = arg.end;
    t.fn = *v;
    t.cache.assign(cache - 1, cache + 2);
    t.body.assign(bc, bc + 3);
    t.pick = *pick;
    t.args.push_back(std::move(arg));
    return true;
}

// A call of a routine whose cache has the leaf flag and one evaluated argument, such as `none?
// first tree`. The argument is either a picked call or a pure values term with no operator after
// it.
bool Reader::read_leaf(Block& b, int pos, Term& t, int depth) {
    const Cell& c = b.cells[pos];
    const Cell* v = c.is(Type::word) ? global_value(c) : nullptr;
    if (!v || !v->is(Type::routine)) return false;
    const Cell* cache = cache_of(*v);
    if (!cache || !(cache->header & interpreter::internal::cache_leaf_routine()) ||
        arg_cache::mandatory(cache) != 1 || !arg_cache::is_evaluated(cache + 1))
        return false;
    Chain arg;
    const int n = static_cast<int>(b.cells.size());
    if (pos + 1 >= n) return false;
    if (read_picked(b, pos + 1, arg.first, depth)) {
        arg.end = arg.first.end;
    } else if (!read_chain(b, pos + 1, arg, Terms::values, depth) || !arg.ops.empty() || !arg.first.pure()) {
        return false;
    }
    t.kind = TermKind::leaf;
    t.at = pos;
    t.end = arg.end;
    t.fn = *v;
    t.cache.assign(cache, cache + 2);
    t.args.push_back(std::move(arg));
    return true;
}

// `reduce [...]` with a block written in the code. Each value is read as a statement of its own: a
// values chain, or a call of a user function (is_callee) with its arguments and a cell after it
// that read_follow accepts. The statement spans the native and its block, and the cell after it
// must pass read_follow too.
bool Reader::read_reduce(Block& b, int pos, Stmt& s, int depth) {
    const Cell& c = b.cells[pos];
    const Cell* v = c.is(Type::word) ? global_value(c) : nullptr;
    if (!v || !v->is(Type::native) || native::slot_of(v) != static_cast<std::uint32_t>(natives::Native::reduce))
        return false;
    const Cell* cache = cache_of(*v);
    if (!cache || arg_cache::mandatory(cache) != 1 || !arg_cache::is_evaluated(cache + 1) ||
        !interpreter::internal::entry_takes(cache + 1, Type::block))
        return false;
    const int n = static_cast<int>(b.cells.size());
    if (pos + 1 >= n || !b.cells[pos + 1].is(Type::block)) return false;
    // The values: at most as many as the interpreter gathers on the stack.
    if (++blocks > max_blocks || depth + 1 > max_depth) return false;
    auto values = std::make_unique<Block>();
    const Cell& code = b.cells[pos + 1];
    if (series::head(&code) != 0) return false;
    memory::SeriesBuffer* vb = block::buffer(&code);
    if (vb->flags & memory::series_flag::library_code) return false;
    values->code = code;
    values->cells.assign(vb->cells(), vb->cells_tail());
    if (values->cells.empty() || values->cells.size() > natives::reduce_on_stack_cells) return false;
    for (int p = 0; p < static_cast<int>(values->cells.size());) {
        Stmt e;
        e.at = p;
        // An action call there opens its frame (the frameless way is the
        // block loop's and the arguments'): not read.
        if (!read_chain(*values, p, e.chain, Terms::values, depth + 1) || e.chain.first.kind == TermKind::action) {
            e.chain = Chain{};
            Chain call;
            // A value that is neither a values chain nor a user function's call refuses the whole
            // reduce.
            if (!is_callee(values->cells[p], call.first)) return false;
            call.first.kind = TermKind::call;
            call.first.at = p;
            if (!read_arguments(*values, p + 1, static_cast<int>(call.first.cache.size()) - 2, Terms::values,
                                call.first, depth + 1))
                return false;
            call.end = call.first.end;
            if (call.end < static_cast<int>(values->cells.size()) &&
                !read_follow(values->cells[call.end], call.follow_slot, call.follow_global))
                return false;
            e.chain = std::move(call);
        }
        e.end = p = e.chain.end;
        values->stmts.push_back(std::move(e));
    }
    s.kind = StmtKind::reduce_;
    s.at = pos;
    s.native = *v;
    s.blocks[0] = std::move(values);
    s.end = pos + 2;
    return s.end >= n || read_follow(b.cells[s.end], s.follow_slot, s.follow_global);
}

// Accepts the cell after a statement or a call, which the code checks at run time: any non-word
// passes. A global word holding no op now has its slot recorded as global. Any other word passes
// only as a local, with its slot, so an unbound word fails, and so does a global op, which would
// take the value before it.
bool Reader::read_follow(const Cell& c, int& slot, bool& global) {
    if (!c.is(Type::word)) return true;
    const Cell* v = global_value(c);
    if (v && !v->is(Type::op)) {
        slot = word::index_of(&c);
        global = true;
        return true;
    }
    return is_local(c, slot);
}

// A path or set-path read from its head, with 2 to max_path cells and a local or global word
// first; each later cell becomes a step. `now` follows the value the path reaches at read time and
// is used only to find a field's index in the object there. In a function a local's value is
// unknown, so `now` starts null and a field cannot be the first step after a local.
bool Reader::read_path(const Cell& c, Term& t, int depth, bool walks) {
    if ((!c.is(Type::path) && !c.is(Type::set_path)) || series::head(&c) != 0) return false;
    memory::SeriesBuffer* pb = block::buffer(&c);
    const Cell* pc = pb->cells();
    const std::ptrdiff_t n = pb->cells_tail() - pc;
    if (n < 2 || n > max_path || !pc[0].is(Type::word)) return false;
    Chain container;
    Term& w = container.first;
    const Cell* now = nullptr;  // the container the word holds now, when known
    if (is_local(pc[0], w.slot)) {
        w.kind = TermKind::local;
        w.inlined = inlining;
        // In a loop, the values of the frame it runs in are on the stack at read time, so the
        // container's current cell is read from the frame context.
        if (!fn) now = cage::at<Cell>(context::values_of(memory::buffer_of(frame_context)->cells())) + w.slot;
    } else if ((now = global_value(pc[0]))) {
        w.kind = TermKind::global;
        w.slot = word::index_of(&pc[0]);
    } else {
        return false;
    }
    w.at = w.end = container.end = 0;
    t.steps.clear();
    bool runs = false;
    for (std::ptrdiff_t i = 1; i < n; ++i) {
        PathStep step;
        if (!read_step(pc[i], now, step, depth, walks)) return false;
        runs = runs || step.selector == Selector::run;
        t.steps.push_back(std::move(step));
    }
    // A walk steps into blocks only.
    if (runs)
        for (const PathStep& step : t.steps)
            if (step.selector == Selector::field) return false;
    t.kind = runs ? TermKind::walk : TermKind::path;
    // The path's own cells are kept so that the code can compare the path it meets with the one
    // read.
    t.body.assign(pc, pc + n);
    t.args.push_back(std::move(container));
    return true;
}

// Takes only a walk, and only as its block's last cell. Its step chains all get the path's own
// position, since the steps have no cells of their own in the block.
bool Reader::read_walk(Block& b, int pos, Term& t, int depth) {
    // The path ends its block: a function it reaches takes no argument
    // after it, and the walk's last steps may call one where the code
    // stopped.
    t = Term{};
    if (pos + 1 != static_cast<int>(b.cells.size()) || !read_path(b.cells[pos], t, depth, true) ||
        t.kind != TermKind::walk)
        return false;
    t.at = pos;
    t.end = pos + 1;
    for (PathStep& step : t.steps) {
        step.sel->first.at = pos;
        step.sel->first.end = pos + 1;
    }
    return true;
}

// Reads one step of a path and moves `now` to the value the step selects, when that is known. An
// integer selects by itself. A get-word selects by the value of its local or global. A paren is
// read as a block and must be a simple value unless the path is a walk. A word is a field of the
// object held now, and its index and the words table are recorded for the code to check.
bool Reader::read_step(const Cell& sel, const Cell*& now, PathStep& step, int depth, bool walks) {
    const Cell* container = now;
    now = nullptr;
    step.sel = std::make_shared<Chain>();
    Term& g = step.sel->first;
    // The value an integer selects in the container now, when known. An
    // index not known (a function's argument, a paren) is taken as 1: a
    // field's step after it reads the words table of the block's first
    // value, which the code checks (a block of objects made alike).
    const auto picked = [&](std::int32_t index) {
        if (container && container->is(Type::block)) now = block::pick_cell(container, index);
    };
    if (sel.is(Type::integer)) {
        step.selector = Selector::integer;
        picked(integer::get(&sel));
    } else if (sel.is(Type::get_word)) {
        const Cell word{static_cast<std::uint32_t>(Type::word), sel.data1, sel.data2, sel.data3};
        const Cell* index = nullptr;
        if (is_local(word, g.slot)) {
            g.kind = TermKind::local;
            g.inlined = inlining;
            if (!fn) index = cage::at<Cell>(context::values_of(memory::buffer_of(frame_context)->cells())) + g.slot;
        } else if ((index = global_value(word))) {
            g.kind = TermKind::global;
            g.slot = word::index_of(&word);
        } else {
            return false;
        }
        step.selector = Selector::get;
        // For example, `grid/:r` in a loop where r holds 3 makes `now` grid's third value; in a
        // function r is unknown, so 1 is taken.
        picked(index && index->is(Type::integer) ? integer::get(index) : 1);
    } else if (sel.is(Type::paren)) {
        g.kind = TermKind::paren;
        g.paren = std::make_unique<Block>();
        if (!read_block(sel, *g.paren, depth + 1)) return false;
        g.simple_depth = simple_depth(*g.paren);
        step.selector = Selector::paren;
        if (g.simple_depth == 0 || g.simple_depth > interpreter::internal::simple_paren_max_depth) {
            // Not one simple_paren computes: run as a block by a walk.
            if (!walks) return false;
            g.simple_depth = 0;
            step.selector = Selector::run;
        }
        picked(1);
    } else if (sel.is(Type::word)) {
        // A field: the object the container holds now gives its words table.
        if (!container || !container->is(Type::object)) return false;
        const NodeId ctx = object::context_of(container);
        const std::int32_t index = context::find_word_as_bound(ctx, &sel);
        // A word that is not a field of the object held now at read time refuses the path.
        if (index < 0) return false;
        step.selector = Selector::field;
        step.table = context::header(ctx)->data1;  // the words table
        step.field = index;
        now = object::field_value(ctx, index);
    } else {
        return false;
    }
    return true;
}

// square-root or absolute whose cache takes integers and floats as its one argument, with no
// refinement; that argument is read after it as a plain chain.
bool Reader::read_root(Block& b, int pos, Term& t, int depth) {
    const Cell& c = b.cells[pos];
    const Cell* v = c.is(Type::word) ? global_value(c) : nullptr;
    if (!v || !((v->is(Type::native) &&
                 native::slot_of(v) == static_cast<std::uint32_t>(natives::Native::square_root)) ||
                (v->is(Type::action) && native::slot_of(v) == static_cast<std::uint32_t>(Action::absolute))))
        return false;
    const Cell* cache = cache_of(*v);
    using interpreter::internal::entry_takes;
    if (!cache || arg_cache::mandatory(cache) != 1 || arg_cache::refinements(cache) != 0 ||
        !entry_takes(cache + 1, Type::integer) || !entry_takes(cache + 1, Type::float_))
        return false;
    t.kind = TermKind::root;
    t.at = pos;
    t.fn = *v;
    t.cache.assign(cache, cache + 2);
    return read_arguments(b, pos + 1, 1, Terms::plain, t, depth);
}

// A term that computes without running anything: a root call, or a paren whose one statement is an
// operands chain that fills the paren with no follow word. Every term in that chain must be plain,
// a root call, or a paren that read_quiet took itself, whose simple_depth stays at its default 0.
bool Reader::read_quiet(Block& b, int pos, Term& t, int depth) {
    if (read_root(b, pos, t, depth)) return true;
    t = Term{};
    const Cell& c = b.cells[pos];
    if (!c.is(Type::paren) || series::head(&c) != 0) return false;
    if (++blocks > max_blocks || depth + 1 > max_depth) return false;
    memory::SeriesBuffer* pb = block::buffer(&c);
    if (pb->flags & memory::series_flag::library_code) return false;
    auto inner = std::make_unique<Block>();
    inner->code = c;
    inner->cells.assign(pb->cells(), pb->cells_tail());
    const int n = static_cast<int>(inner->cells.size());
    if (n == 0 || inner->cells.size() > max_block_cells) return false;
    Stmt s;
    if (!read_chain(*inner, 0, s.chain, Terms::operands, depth + 1) || s.chain.end != n ||
        s.chain.follow_slot >= 0)
        return false;
    const auto quiet = [](const Term& q) {
        return q.plain() || q.kind == TermKind::root || (q.kind == TermKind::paren && !q.simple_depth);
    };
    if (!quiet(s.chain.first)) return false;
    for (const Op& op : s.chain.ops)
        if (!quiet(op.right)) return false;
    s.end = n;
    inner->stmts.push_back(std::move(s));
    t.kind = TermKind::paren;
    t.at = pos;
    t.end = pos + 1;
    t.paren = std::move(inner);
    return true;
}

// An op whose fast kind, taken from its source type and its native slot, the code emits inline as
// an operator.
bool Reader::op_kind(const Cell* v, fast::Kind& k) {
    if (!v || !v->is(Type::op)) return false;
    k = fast::kind_of(op::source_type(v), native::slot_of(v));
    return fast::emitted_as_op(k);
}

// Only an equality or order operator whose cache takes char! on both sides may have a char literal
// as its right operand.
bool Reader::compares_chars(const Cell& v, fast::Kind k) {
    const fast::Rule rule = fast::rule_of(k);
    if (rule != fast::Rule::equality && rule != fast::Rule::order) return false;
    const Cell* cache = cache_of(v);
    using interpreter::internal::entry_takes;
    return cache && entry_takes(cache + 1, Type::char_) && entry_takes(cache + 2, Type::char_);
}

// Reads n argument chains one after another from pos. Running out of cells fails the read, and
// t.end is set after the last chain.
bool Reader::read_arguments(Block& b, int pos, int n, Terms terms, Term& t, int depth) {
    for (int i = 0; i < n; ++i) {
        Chain a;
        if (pos >= static_cast<int>(b.cells.size()) || !read_chain(b, pos, a, terms, depth)) return false;
        pos = a.end;
        t.args.push_back(std::move(a));
    }
    t.end = pos;
    return true;
}

// The tries go in order, and the Terms value widens what is taken. plain takes only literals,
// locals and numeric or logic globals. The others also take two-argument action and shift calls,
// and all but actions take a path. values adds any pushed global and picked and leaf calls. Only
// all adds parens, all/any, pick, length? and user function calls.
bool Reader::read_term(Block& b, int pos, Term& t, Terms terms, int depth) {
    const Cell& c = b.cells[pos];
    t.at = pos;
    t.end = pos + 1;
    // A path reads as path_value reads it wherever the interpreter takes
    // one so: not as an action's argument, which then opens its frame.
    if (c.is(Type::path)) {
        if (terms == Terms::plain || terms == Terms::actions || !read_path(c, t, depth)) return false;
        t.at = pos;
        t.end = pos + 1;
        return true;
    }
    if (c.is(Type::integer)) {
        t.kind = TermKind::integer;
        return true;
    }
    if (c.is(Type::float_)) {
        t.kind = TermKind::decimal;
        return true;
    }
    if (is_local(c, t.slot)) {
        t.kind = TermKind::local;
        t.inlined = inlining;
        return true;
    }
    if (is_global(c, t.slot) || (terms == Terms::values && is_global_value(c, t.slot))) {
        t.kind = TermKind::global;
        return true;
    }
    if (terms == Terms::plain) return false;
    if (is_action(c, t) || is_shift(c, t)) {
        t.kind = TermKind::action;
        return read_arguments(b, pos + 1, 2, Terms::plain, t, depth);
    }
    if (terms == Terms::values && (read_picked(b, pos, t, depth) || read_leaf(b, pos, t, depth))) return true;
    if (terms != Terms::all) return false;
    if (c.is(Type::paren)) {
        t.kind = TermKind::paren;
        t.paren = std::make_unique<Block>();
        if (!read_block(c, *t.paren, depth + 1)) return false;
        t.simple_depth = simple_depth(*t.paren);
        return true;
    }
    if (read_combined(b, pos, t, depth)) return true;
    if (read_pick(b, pos, t, depth) || read_length(b, pos, t, depth)) return true;
    if (is_callee(c, t)) {
        t.kind = TermKind::call;
        if (!read_arguments(b, pos + 1, static_cast<int>(t.cache.size()) - 2, Terms::values, t, depth)) return false;
        // The inlined body is optional: when it does not read, the call is still taken, and the
        // code makes it the general way.
        if (!t.self) read_plain_body(t, depth);
        return true;
    }
    return false;
}

// Reads a callee's body to compute in place when its cache marks a plain body. Every argument must
// be plain, and a reader for the callee (inlining on, sharing the block count) must read the body
// as one simple expression within simple_paren_max_depth, or as a whole pick. A body marked for
// picks is never inlined, and one without the plain mark may still be a whole all/any. On failure
// no body is attached, and the blocks count stays as it was.
bool Reader::read_plain_body(Term& t, int depth) {
    const Cell* cache = t.cache.data() + 1;
    if (cache->header & interpreter::internal::cache_picks()) return false;
    if (!(cache->header & interpreter::internal::cache_plain_body())) return read_combined_body(t, depth);
    // plain_body_call's arguments: plain expressions, computed in place
    // (a path among them takes the call's general way).
    for (const Chain& a : t.args) {
        if (!a.first.plain()) return false;
        for (const Op& op : a.ops)
            if (!op.right.plain()) return false;
    }
    Reader sub = reader_for(&t.fn, cache, function::context_of(&t.fn), arg_cache::mandatory(cache));
    sub.inlining = true;
    sub.blocks = blocks;
    auto body = std::make_unique<Block>();
    if (!sub.read_block(t.cache[0], *body, depth + 1)) return false;
    const int d = simple_depth(*body);
    // simple_depth 0 means no single simple expression, so only a whole pick is then accepted.
    if (d == 0 ? !whole_pick(*body) : d > interpreter::internal::simple_paren_max_depth) return false;
    blocks = sub.blocks;
    t.plain_body = std::move(body);
    return true;
}

// Inlines a callee whose body is a whole all/any. Because the callee has no locals and its
// arguments are simple chains, the code fills only the argument cells and then computes the
// conditions in place.
bool Reader::read_combined_body(Term& t, int depth) {
    const Cell* cache = t.cache.data() + 1;
    // No locals: the code fills no cells but the arguments'.
    if (arg_cache::frame_cells(cache) != arg_cache::mandatory(cache)) return false;
    // Arguments that run nothing, computed where the call's frame would
    // hold them.
    for (const Chain& a : t.args)
        if (!a.simple()) return false;
    Reader sub = reader_for(&t.fn, cache, function::context_of(&t.fn), arg_cache::mandatory(cache));
    sub.inlining = true;
    sub.blocks = blocks;
    auto body = std::make_unique<Block>();
    if (!sub.read_block(t.cache[0], *body, depth + 1) || !whole_combined(*body)) return false;
    blocks = sub.blocks;
    t.plain_body = std::move(body);
    return true;
}

// Reads a term and the operators after it from left to right, each op taking the term after it as
// its right operand. The chain stops at a non-word, or at a local, numeric global or non-op global
// word, which is recorded as the follow word the code checks. For example, `x + 1 * y z` reads x,
// then `+ 1` and `* y`, and stops at z.
bool Reader::read_chain(Block& b, int pos, Chain& ch, Terms terms, int depth) {
    if (terms == Terms::operands) {
        // A condition may start with a leaf call (`none? first tree`) or a
        // path, which the argument's evaluation reads in place too.
        if (!read_leaf(b, pos, ch.first, depth) && !read_term(b, pos, ch.first, Terms::plain, depth) &&
            !(b.cells[pos].is(Type::path) && read_term(b, pos, ch.first, Terms::values, depth)) &&
            !read_combined(b, pos, ch.first, depth) && !read_quiet(b, pos, ch.first, depth))
            return false;
    } else if (!read_term(b, pos, ch.first, terms, depth)) {
        return false;
    }
    int p = ch.first.end;
    const int n = static_cast<int>(b.cells.size());
    for (;;) {
        if (p >= n) break;
        const Cell& c = b.cells[p];
        if (!c.is(Type::word)) break;
        int slot;
        if (is_local(c, slot)) {
            ch.follow_slot = slot;
            ch.follow_inlined = inlining;
            break;
        }
        if (is_global(c, slot)) {
            ch.follow_slot = slot;
            ch.follow_global = true;
            break;
        }
        const Cell* v = global_value(c);
        Op op;
        if (!op_kind(v, op.kind)) {
            // A global word holding anything but an op (the next call's
            // function): the code makes sure it holds no op then.
            if (!v || v->is(Type::op)) return false;
            ch.follow_slot = word::index_of(&c);
            ch.follow_global = true;
            break;
        }
        // A call of all or any takes the operators after it into its
        // block's value: not read.
        if (ch.first.kind == TermKind::combined) return false;
        op.at = p;
        op.value = *v;
        // An operator as the block's last cell has no right operand.
        if (p + 1 >= n) return false;
        // A char written on the right of a comparison, in a chain that
        // may hold operands needing more than a number's cell.
        if (b.cells[p + 1].is(Type::char_) && (terms == Terms::operands || terms == Terms::all) &&
            compares_chars(*v, op.kind)) {
            op.right.kind = TermKind::character;
            op.right.at = p + 1;
            op.right.end = p + 2;
            p = op.right.end;
            ch.ops.push_back(std::move(op));
            continue;
        }
        // The right operand of an op: a number or a path, or in a chain
        // that may hold them an action call, a paren or a call, which the
        // op evaluates in its frame.
        const bool path_right = terms != Terms::plain && terms != Terms::actions && b.cells[p + 1].is(Type::path);
        if (path_right) {
            // A failed read may have counted blocks, so the count is restored before a walk is
            // tried.
            const int before = blocks;
            if (!read_term(b, p + 1, op.right, Terms::values, depth)) {
                blocks = before;
                if (terms != Terms::all || !read_walk(b, p + 1, op.right, depth)) return false;
            }
        } else if (!read_term(b, p + 1, op.right, Terms::plain, depth)) {
            if (terms == Terms::plain || terms == Terms::actions || terms == Terms::values) return false;
            if (terms == Terms::all && read_root(b, p + 1, op.right, depth)) {
                p = op.right.end;
                ch.ops.push_back(std::move(op));
                continue;
            }
            if (!read_pick(b, p + 1, op.right, depth) && !read_length(b, p + 1, op.right, depth) &&
                !read_term(b, p + 1, op.right, terms == Terms::all ? Terms::all : Terms::actions, depth) &&
                !(terms == Terms::operands && read_quiet(b, p + 1, op.right, depth)))
                return false;
        }
        p = op.right.end;
        ch.ops.push_back(std::move(op));
    }
    ch.end = p;
    // Only a values chain that is a word alone is copied as whatever value the word holds.
    ch.copied = terms == Terms::values && ch.word_alone();
    return true;
}

// Tries a full chain first. Otherwise it takes a values chain, kept only when it is a word alone
// (copied) or, where picked is allowed, a picked call with no operators after it.
bool Reader::read_chain_or_value(Block& b, int pos, Chain& ch, bool picked, int depth) {
    if (read_chain(b, pos, ch, Terms::all, depth)) return true;
    ch = Chain{};
    return read_chain(b, pos, ch, Terms::values, depth) &&
           (ch.copied || (picked && ch.first.kind == TermKind::picked && ch.ops.empty()));
}

// Falls back to read_helped only after read_own_stmt fails, and only when that failure was not
// caused by a cache not built yet.
bool Reader::read_stmt(Block& b, int pos, Stmt& s, int depth) {
    const int before = blocks;
    const bool was_unbuilt = unbuilt;
    if (read_own_stmt(b, pos, s, depth)) return true;
    // A read that failed on a cache not built yet may work at a later
    // try: left to it, not helped for good.
    if (unbuilt && !was_unbuilt) return false;
    // Blocks counted by the failed read are given back before the interpreter takes the statement.
    blocks = before;
    s = Stmt{};
    return read_helped(b, pos, s);
}

// Tries in turn the statement kinds the code handles: conditionals, reduce, loops and switches
// left to the interpreter, return with a plain value, jumps handed over, set-words, set-paths and,
// last, a plain chain. A return whose value does not read as a plain chain is reset and falls
// through to read_handed.
bool Reader::read_own_stmt(Block& b, int pos, Stmt& s, int depth) {
    const Cell& c = b.cells[pos];
    const int n = static_cast<int>(b.cells.size());
    s.at = pos;
    if (c.is(Type::word)) {
        const Cell* v = global_value(c);
        if (v && v->is(Type::native)) {
            const auto slot = static_cast<natives::Native>(native::slot_of(v));
            if (slot == natives::Native::either || slot == natives::Native::if_ ||
                slot == natives::Native::unless) {
                s.kind = StmtKind::conditional;
                s.branches = slot == natives::Native::either ? 2 : 1;
                s.negated = slot == natives::Native::unless;
                s.native = *v;
                if (pos + 1 >= n) return false;
                // The condition is an operands chain with no follow word, else a call of a user
                // function, else an all or any ending in such a call.
                if ((!read_chain(b, pos + 1, s.chain, Terms::operands, depth) || s.chain.follow_slot >= 0) &&
                    !read_condition_call(b, pos + 1, s.chain, depth) &&
                    !read_combined_call(b, pos + 1, s.chain, depth))
                    return false;
                int p = s.chain.end;
                // either reads two branch blocks, if and unless one; each must be a block written
                // there and read as a block of its own.
                for (int i = 0; i < s.branches; ++i, ++p) {
                    if (p >= n || !b.cells[p].is(Type::block)) return false;
                    s.blocks[i] = std::make_unique<Block>();
                    if (!read_block(b.cells[p], *s.blocks[i], depth + 1)) return false;
                }
                s.end = p;
                return p >= n || read_follow(b.cells[p], s.follow_slot, s.follow_global);
            }
            if (slot == natives::Native::reduce) return read_reduce(b, pos, s, depth);
            if (slot == natives::Native::while_ || slot == natives::Native::loop || slot == natives::Native::repeat ||
                slot == natives::Native::foreach || slot == natives::Native::forever ||
                slot == natives::Native::switch_ || slot == natives::Native::case_)
                return read_interpreted(b, pos, s, slot, depth);
            // In a loop's block too: the return leaves the loop for the
            // function running it (see Emitter::emit_return).
            if (slot == natives::Native::return_) {
                s.kind = StmtKind::return_;
                s.native = *v;
                if (pos + 1 < n && read_chain(b, pos + 1, s.chain, Terms::plain, depth) && s.chain.follow_slot < 0) {
                    s.end = s.chain.end;
                    // A word alone returns any value evaluating it pushes.
                    s.chain.copied = s.chain.word_alone();
                    return true;
                }
                s = Stmt{};
                s.at = pos;
            }
        }
    }
    if (read_handed(b, pos, s)) return true;
    int slot;
    const Cell as_word{static_cast<std::uint32_t>(Type::word), c.data1, c.data2, c.data3};
    const bool set_global = c.is(Type::set_word) && global_value(as_word);
    if (c.is(Type::set_word) && (set_global || is_local(as_word, slot))) {
        // A set-word of an argument or a global word taking a chain
        // that starts with a value.
        s.kind = StmtKind::set;
        s.set_global = set_global;
        // For a set, branches holds the target's slot, a global index or a local slot, since no
        // branch count is needed.
        s.branches = set_global ? word::index_of(&c) : slot;
        if (read_chosen(b, pos, s, depth)) return true;
        if (pos + 1 >= n || !read_chain_or_value(b, pos + 1, s.chain, true, depth)) return false;
        // A word alone: any value it holds that evaluating it pushes as it
        // is is copied, not numbers only.
        s.chain.copied = s.chain.word_alone();
        // A call first: made in the set-word's frame, or computed in
        // place as the interpreter computes it there (an action's, whose
        // arguments take every operator after it, the whole value).
        const Term& first = s.chain.first;
        const bool in_place =
            first.kind == TermKind::pick || first.kind == TermKind::length || first.kind == TermKind::picked;
        if ((first.kind == TermKind::action || in_place) && !s.chain.ops.empty()) return false;
        // The first term must be pure, all/any, a call, an action call, one computed in place, or
        // a simple paren within simple_paren_max_depth.
        if (!first.pure() && first.kind != TermKind::combined && first.kind != TermKind::call &&
            first.kind != TermKind::action && !in_place &&
            !(first.kind == TermKind::paren && first.simple_depth > 0 &&
              first.simple_depth <= interpreter::internal::simple_paren_max_depth))
            return false;
        s.end = s.chain.end;
        return true;
    }
    if (c.is(Type::set_path)) {
        // A set-path taking a value plain_set_path stores: pure terms,
        // simple parens and fast operators, the whole value (the
        // interpreter takes no other so).
        s.kind = StmtKind::set_path;
        // The set-path's value must be a simple chain with parens, read as Terms::all, after a
        // path read_path accepts.
        if (!read_path(c, s.path, depth) || pos + 1 >= n ||
            !read_chain(b, pos + 1, s.chain, Terms::all, depth) || !s.chain.simple_with_parens())
            return false;
        // A word alone stores any value it holds that is pushed as it is.
        s.chain.copied = s.chain.word_alone();
        s.path.at = pos;
        s.path.end = pos + 1;
        s.end = s.chain.end;
        return true;
    }
    s.kind = StmtKind::chain;
    // length? first is computed only as a set-word's value or an operand.
    if (!read_chain_or_value(b, pos, s.chain, false, depth) || s.chain.first.kind == TermKind::length) return false;
    // A word alone pushes any value it holds that evaluating it pushes as
    // it is, not numbers only (a function's last statement `result`).
    s.chain.copied = s.chain.word_alone();
    s.end = s.chain.end;
    return true;
}

// A condition that is a call of a user function with its arguments, its body inlined when
// read_plain_body takes it.
bool Reader::read_condition_call(Block& b, int pos, Chain& ch, int depth) {
    ch = Chain{};
    Term& t = ch.first;
    t.at = pos;
    if (!is_callee(b.cells[pos], t)) return false;
    t.kind = TermKind::call;
    if (!read_arguments(b, pos + 1, static_cast<int>(t.cache.size()) - 2, Terms::values, t, depth)) return false;
    if (!t.self) read_plain_body(t, depth);
    ch.end = t.end;
    return true;
}

// Takes a call whose inlined body is a whole all/any, followed by a cell read_follow accepts. On
// failure it restores the blocks count and clears the chain, so the caller can try another way.
bool Reader::read_inlined_condition(Block& b, int pos, Chain& ch, int depth) {
    const int before = blocks;
    if (read_condition_call(b, pos, ch, depth) && ch.first.plain_body && whole_combined(*ch.first.plain_body) &&
        (ch.end >= static_cast<int>(b.cells.size()) || read_follow(b.cells[ch.end], ch.follow_slot, ch.follow_global))) {
        // Only a local follow word read while inlining is marked as belonging to the inlined
        // frame.
        ch.follow_inlined = ch.follow_slot >= 0 && !ch.follow_global && inlining;
        return true;
    }
    blocks = before;
    ch = Chain{};
    return false;
}

bool Reader::read_combined_call(Block& b, int pos, Chain& ch, int depth) {
    ch = Chain{};
    // last_call lets read_combined take a call as its block's last condition; read_combined clears
    // it with its first exchange, and it is cleared here again.
    last_call = true;
    const bool ok = read_combined(b, pos, ch.first, depth);
    last_call = false;
    // The all/any must end in a call whose body is not inlined; others are read as plain
    // conditions elsewhere.
    if (!ok || !ends_in_call(ch.first)) return false;
    ch.end = ch.first.end;
    return true;
}

// A term is all/any whose last condition is a call with no inlined body. read_combined refuses an
// empty block, so the back() is there.
bool Reader::ends_in_call(const Term& t) {
    if (t.kind != TermKind::combined) return false;
    const Term& last = t.paren->stmts.back().chain.first;
    return last.kind == TermKind::call && !last.plain_body;
}

// `x: either c [1] [2]`: a set-word followed by either, if or unless. The condition must not be a
// call or end in one, and each branch must be one simple expression with depth 1 to
// simple_paren_max_depth. On failure the blocks count is restored.
bool Reader::read_chosen(Block& b, int pos, Stmt& s, int depth) {
    const int n = static_cast<int>(b.cells.size());
    const Cell* v = pos + 1 < n && b.cells[pos + 1].is(Type::word) ? global_value(b.cells[pos + 1]) : nullptr;
    if (!v || !v->is(Type::native)) return false;
    const auto slot = static_cast<natives::Native>(native::slot_of(v));
    if (slot != natives::Native::either && slot != natives::Native::if_ && slot != natives::Native::unless)
        return false;
    const int before = blocks;
    auto chosen = std::make_unique<Stmt>();
    bool ok = read_stmt(b, pos + 1, *chosen, depth) && chosen->kind == StmtKind::conditional &&
              chosen->chain.first.kind != TermKind::call && !ends_in_call(chosen->chain.first);
    for (int i = 0; ok && i < chosen->branches; ++i) {
        const int d = simple_depth(*chosen->blocks[i]);
        ok = d > 0 && d <= interpreter::internal::simple_paren_max_depth;
    }
    if (!ok) {
        blocks = before;
        return false;
    }
    s.kind = StmtKind::set_chosen;
    s.end = chosen->end;
    s.chosen = std::move(chosen);
    return true;
}

// break, continue, exit or return, written as a word or as a path headed by one, as a statement
// the code gives to the interpreter.
bool Reader::read_handed(Block& b, int pos, Stmt& s) {
    const Cell& c = b.cells[pos];
    const Cell* head = &c;
    if (c.is(Type::path)) {
        if (series::head(&c) != 0) return false;
        memory::SeriesBuffer* pb = block::buffer(&c);
        if (pb->cells_tail() == pb->cells()) return false;
        head = pb->cells();
    }
    const Cell* v = head->is(Type::word) ? global_value(*head) : nullptr;
    if (!v || !v->is(Type::native)) return false;
    switch (static_cast<natives::Native>(native::slot_of(v))) {
        case natives::Native::break_:
        case natives::Native::continue_:
        case natives::Native::exit:
        case natives::Native::return_: break;
        default: return false;
    }
    const auto slot = static_cast<natives::Native>(native::slot_of(v));
    // Only break or continue written as a bare word in a loop keeps its native.
    if (!fn && c.is(Type::word) && (slot == natives::Native::break_ || slot == natives::Native::continue_))
        s.native = *v;
    s.kind = StmtKind::handed;
    s.at = pos;
    // The statement runs to the block's end: everything after the jump is the interpreter's.
    s.end = static_cast<int>(b.cells.size());
    return true;
}

namespace {

// The statements of a block and of its branches that the code computes
// (values alone aside), and those the interpreter runs for it that
// read_helped took; of the block's own (not its branches'), those taken so
// and the loops, switches and cases the interpreter runs.
struct Counts {
    // computed counts statements beyond a bare value; helped counts those read_helped took;
    // own_run counts interpreted statements of the block itself.
    int computed = 0, helped = 0, own_run = 0;
};

// Walks a block's statements and, recursively, their branch blocks, which count with own false. An
// interpreted statement adds its helped flag (0 or 1) and, in the block itself, one to own_run;
// any other statement counts as computed unless it is one plain term with no operator.
void count_statements(const Block& b, Counts& n, bool own) {
    for (const Stmt& s : b.stmts) {
        if (s.kind == StmtKind::interpreted) {
            n.helped += s.helped;
            n.own_run += own;
        } else if (!(s.kind == StmtKind::chain && s.chain.ops.empty() && s.chain.first.plain())) {
            ++n.computed;
        }
        for (const auto& branch : s.blocks)
            if (branch) count_statements(*branch, n, false);
    }
}

}  // namespace

// Whether the code computes enough around what the interpreter runs for it. When nothing was
// helped it answers yes. A loop needs twice its own interpreted statements to be at most the
// computed ones: 4 computed allow 2, but not 3. A function needs helped at most equal to computed.
bool few_helped(const Block& b, const Block* cond, bool loop) {
    Counts n;
    count_statements(b, n, true);
    if (cond) count_statements(*cond, n, true);
    if (!n.helped) return true;
    return loop ? 2 * n.own_run <= n.computed : n.helped <= n.computed;
}

// Yes when any statement is computed beyond a bare value; otherwise yes only when nothing is
// interpreted. A block holding only a `while` gives no; a block holding only `x` gives yes.
bool worth_code(const Block& b) {
    bool interpreted = false;
    for (const Stmt& s : b.stmts) {
        if (s.kind == StmtKind::interpreted) {
            interpreted = true;
            continue;
        }
        if (s.kind == StmtKind::chain && s.chain.ops.empty() && s.chain.first.plain()) continue;
        return true;
    }
    return !interpreted;
}

bool Reader::read_interpreted(Block& b, int pos, Stmt& s, natives::Native slot, int depth) {
    // Only in a block of statements: a paren's value and a body computed
    // in place are the code's own.
    if (inlining || !b.code.is(Type::block)) return false;
    // The arguments as the native takes them: a block written there (b),
    // the loop's word or foreach's block of words (w), an expression (e).
    using N = natives::Native;
    // A shape string: one letter per argument, in order.
    const char* shape = slot == N::while_    ? "bb"
                        : slot == N::forever ? "b"
                        : slot == N::case_   ? "b"
                        : slot == N::loop    ? "eb"
                        : slot == N::switch_ ? "eb"
                                             : "web";
    const int n = static_cast<int>(b.cells.size());
    int p = pos + 1;
    for (const char* a = shape; *a; ++a) {
        if (p >= n) return false;
        const Cell& c = b.cells[static_cast<std::size_t>(p)];
        if (*a == 'e') {
            // An expression the code could compute, or a value written
            // there or held by a word (foreach's series), with no operator
            // after it.
            Chain ch;
            if (read_chain(b, p, ch, Terms::all, depth)) {
                p = ch.end;
                continue;
            }
            int local;
            const Cell* v = c.is(Type::word) ? global_value(c) : nullptr;
            if (!c.is(Type::block) && !(v && interpreter::internal::pushed_as_is(v->type())) &&
                !(c.is(Type::word) && is_local(c, local)))
                return false;
            ++p;
            const Cell* next = p < n && b.cells[static_cast<std::size_t>(p)].is(Type::word)
                                   ? global_value(b.cells[static_cast<std::size_t>(p)])
                                   : nullptr;
            if (next && next->is(Type::op)) return false;
            continue;
        }
        if (!c.is(Type::block) && !(*a == 'w' && c.is(Type::word))) return false;
        ++p;
    }
    s.kind = StmtKind::interpreted;
    s.at = pos;
    s.end = p;
    // switch and case keep no native; the loops keep the native the word holds.
    if (slot != N::switch_ && slot != N::case_) s.native = *global_value(b.cells[static_cast<std::size_t>(pos)]);
    // forever's rounds take machine code only with the in-place ways on.
    s.loop_code = (slot == N::while_ || (slot == N::forever && interpreter::internal::in_place)) &&
                  (p >= n || read_follow(b.cells[static_cast<std::size_t>(p)], s.follow_slot, s.follow_global));
    return true;
}

// A statement the reader cannot compute but whose end it can tell from what its words hold now.
// The interpreter runs it, and the code goes on after it.
bool Reader::read_helped(Block& b, int pos, Stmt& s) {
    if (inlining || !b.code.is(Type::block)) return false;
    const int end = expression_end(b, pos, 0);
    if (end < 0) return false;
    s.kind = StmtKind::interpreted;
    s.helped = true;
    s.at = pos;
    s.end = end;
    return true;
}

// A word's value at read time: a global's cell, or a cell in a context whose values are kept in a
// series rather than on the stack. It is null when the index is past that series' length, and for
// any other word.
const Cell* Reader::value_now(const Cell& w) {
    if (const Cell* v = global_value(w)) return v;
    const NodeId ctx = word::context_of(&w);
    const auto index = word::index_of(&w);
    if (!ctx || index < 0 || ctx == global_context) return nullptr;
    const Cell* h = memory::buffer_of(ctx)->cells();
    if (!context::values_of(h) || (h->header & context::flag::values_on_stack)) return nullptr;
    memory::SeriesBuffer* values = memory::buffer_of(context::values_of(h));
    if (static_cast<std::uint32_t>(index) >= values->length()) return nullptr;
    return values->cells() + index;
}

// Finds where count arguments end: an evaluated entry takes a whole expression, any other entry
// one cell. It answers -1 once the block runs out.
int Reader::arguments_end(const Block& b, int p, const Cell* entry, std::int32_t count, int depth) {
    for (std::int32_t i = 0; i < count; ++i, ++entry) {
        if (p < 0 || p >= static_cast<int>(b.cells.size())) return -1;
        p = arg_cache::is_evaluated(entry) ? expression_end(b, p, depth + 1) : p + 1;
    }
    return p;
}

// Finds the end of one term by what its words hold now. A set-word or set-path takes the
// expression after it. A local is one cell. A word or path reaching a callable takes its mandatory
// arguments and then, for a path, each refinement's arguments in the path's order. An op, a
// routine, an unknown word or an unknown field answers -1.
int Reader::term_end(const Block& b, int pos, int depth) {
    const int n = static_cast<int>(b.cells.size());
    if (pos >= n || depth > max_expression_depth) return -1;
    const Cell& c = b.cells[pos];
    if (c.is(Type::set_word) || c.is(Type::set_path)) return pos + 1 < n ? expression_end(b, pos + 1, depth + 1) : -1;
    const Cell* v = nullptr;
    const Cell* refs = nullptr;
    const Cell* refs_end = nullptr;
    if (c.is(Type::word)) {
        int slot;
        // A word of the code's own frame holds a value known at run time
        // only: read as a value (a function there makes the interpreter
        // end the statement elsewhere and finish the block).
        if (is_local(c, slot)) return pos + 1;
        v = value_now(c);
        if (!v) return -1;
    } else if (c.is(Type::path)) {
        // A path of a word holding a callable (its refinements after it),
        // or of an object's fields down to a method (refinements after it)
        // or to a value; anything else is read as a value.
        if (series::head(&c) != 0) return -1;
        memory::SeriesBuffer* pb = block::buffer(&c);
        refs = pb->cells();
        refs_end = pb->cells_tail();
        if (refs == refs_end || !refs->is(Type::word)) return -1;
        v = value_now(*refs++);
        if (!v) return -1;
        // Steps through object fields while the value is an object and the next path cell is a
        // word.
        while (v->is(Type::object) && refs < refs_end && refs->is(Type::word)) {
            const NodeId ctx = object::context_of(v);
            const std::int32_t index = context::find_word_as_bound(ctx, refs);
            if (index < 0) return -1;
            v = object::field_value(ctx, index);
            ++refs;
        }
        if (v->is(Type::object) && refs < refs_end) return -1;
        if (!v->is(Type::native) && !v->is(Type::action) && !v->is(Type::function)) return pos + 1;
    } else {
        return pos + 1;
    }
    if (v->is(Type::op) || v->is(Type::routine)) return -1;
    if (!v->is(Type::native) && !v->is(Type::action) && !v->is(Type::function)) return pos + 1;
    const Cell* cache = cache_of(*v);
    if (!cache) return -1;
    int p = arguments_end(b, pos + 1, cache + 1, arg_cache::mandatory(cache), depth);
    for (; refs && refs < refs_end; ++refs) {
        if (!refs->is(Type::word)) return -1;
        const Cell* e = interpreter::internal::find_refinement(cache, refs);
        if (!e) return -1;
        p = arguments_end(b, p, e + 1, arg_cache::refinement_arguments(e), depth);
    }
    return p;
}

// A term, then for each word holding an op after it, another term. For `a + f x` with f taking one
// argument: a ends at 1, + is an op, f at 2 takes x, so the expression ends at 4.
int Reader::expression_end(const Block& b, int pos, int depth) {
    const int n = static_cast<int>(b.cells.size());
    int p = term_end(b, pos, depth);
    while (p >= 0 && p < n && b.cells[p].is(Type::word)) {
        const Cell* v = value_now(b.cells[p]);
        if (!v || !v->is(Type::op)) break;
        p = term_end(b, p + 1, depth + 1);
    }
    return p;
}

// `all [...]` or `any [...]` with a block written there. Each condition is an operands chain, an
// inlined condition call, or, when last_call was set, a call that must be the last one. nesting is
// one more than the deepest nested all/any, and the term spans the native and its block.
bool Reader::read_combined(Block& b, int pos, Term& t, int depth) {
    const Cell& c = b.cells[pos];
    const Cell* v = c.is(Type::word) ? global_value(c) : nullptr;
    if (!v || !v->is(Type::native)) return false;
    const auto slot = static_cast<natives::Native>(native::slot_of(v));
    if (slot != natives::Native::all && slot != natives::Native::any) return false;
    const Cell* cache = cache_of(*v);
    if (!cache || arg_cache::mandatory(cache) != 1 || arg_cache::refinements(cache) != 0 ||
        !arg_cache::is_evaluated(cache + 1) || !interpreter::internal::entry_takes(cache + 1, Type::block))
        return false;
    const int n = static_cast<int>(b.cells.size());
    if (pos + 1 >= n || !b.cells[pos + 1].is(Type::block)) return false;
    if (++blocks > max_blocks || depth + 1 > max_depth) return false;
    const Cell& code = b.cells[pos + 1];
    if (series::head(&code) != 0) return false;
    memory::SeriesBuffer* cb = block::buffer(&code);
    if (cb->flags & memory::series_flag::library_code) return false;
    auto conds = std::make_unique<Block>();
    conds->code = code;
    conds->cells.assign(cb->cells(), cb->cells_tail());
    if (conds->cells.empty() || conds->cells.size() > max_block_cells) return false;
    int nesting = 0;
    const bool call_last = std::exchange(last_call, false);
    const int count = static_cast<int>(conds->cells.size());
    for (int p = 0; p < count;) {
        Stmt e;
        e.at = p;
        if (!read_chain(*conds, p, e.chain, Terms::operands, depth + 1) && !read_inlined_condition(*conds, p, e.chain, depth + 1) &&
            !(call_last && read_condition_call(*conds, p, e.chain, depth + 1) && e.chain.end == count))
            return false;
        if (e.chain.first.kind == TermKind::combined) nesting = std::max(nesting, e.chain.first.nesting);
        e.end = p = e.chain.end;
        conds->stmts.push_back(std::move(e));
    }
    t.kind = TermKind::combined;
    t.at = pos;
    t.end = pos + 2;
    t.any = slot == natives::Native::any;
    t.nesting = nesting + 1;
    t.fn = *v;
    t.cache.assign(cache, cache + 2);
    t.paren = std::move(conds);
    return true;
}

namespace {

// The block's one term when the block is that term alone, of the kind.
const Term* whole_term(const Block& b, TermKind kind) {
    if (b.stmts.size() != 1 || b.stmts[0].kind != StmtKind::chain) return nullptr;
    const Chain& ch = b.stmts[0].chain;
    if (ch.first.kind != kind || !ch.ops.empty() || ch.follow_slot >= 0 ||
        ch.end != static_cast<int>(b.cells.size()))
        return nullptr;
    return &ch.first;
}

}  // namespace

const Term* Reader::whole_pick(const Block& b) { return whole_term(b, TermKind::pick); }

const Term* Reader::whole_combined(const Block& b) { return whole_term(b, TermKind::combined); }

// The nesting of a block that is one chain statement filling it, with no follow word and only pure
// terms or simple parens. It answers 1 plus the deepest nested paren, so `a + (b * 2)` gives 2,
// and 0 for anything else.
int Reader::simple_depth(const Block& b) {
    if (b.stmts.size() != 1 || b.stmts[0].kind != StmtKind::chain) return 0;
    const Chain& ch = b.stmts[0].chain;
    if (ch.follow_slot >= 0 || ch.end != static_cast<int>(b.cells.size())) return 0;
    int inner = 0;
    const auto term = [&](const Term& t) {
        if (t.pure()) return true;
        if (t.kind != TermKind::paren || t.simple_depth == 0) return false;
        inner = std::max(inner, t.simple_depth);
        return true;
    };
    if (!term(ch.first)) return 0;
    for (const Op& op : ch.ops)
        if (!term(op.right)) return 0;
    return inner + 1;
}

Reader reader_for(const Cell* fn, const Cell* cache, NodeId context, std::int32_t arity) {
    // With a cache the frame's slots are its frame cells, locals included; without one only the
    // arity is known.
    Reader rd{fn, context, cache ? arg_cache::frame_cells(cache) : arity, arity, nullptr, 0, 0, {}, {}, {}};
    rd.global_cells = global_values.cells;
    rd.global_context = global_values.context;
    rd.own_cache = cache;
    return rd;
}

// Before a read, asks the interpreter's cached_arguments for the word values in the code that the
// reader needs a cache for. These are ops of a fast kind (through their function), actions and
// natives of a fast kind, pick and shift, since cache_of refuses a term when no cache is kept.
void build_caches(const Cell code) {
    each_word_value(code, 0, [](const Cell callable) {
        const bool fast_kind =
            fast::kind_of(callable.is(Type::op) ? op::source_type(&callable) : callable.type(),
                          native::slot_of(&callable)) != fast::Kind::none;
        // An op's cache is its function's, as the interpreter builds it.
        if (callable.is(Type::op) && fast_kind) {
            const Cell fn = interpreter::internal::op_function(&callable);
            interpreter::internal::cached_arguments(&fn);
        } else if (((callable.is(Type::action) || callable.is(Type::native)) && fast_kind) ||
                   (callable.is(Type::action) && native::slot_of(&callable) == static_cast<std::uint32_t>(Action::pick)) ||
                   (callable.is(Type::native) &&
                    native::slot_of(&callable) == static_cast<std::uint32_t>(natives::Native::shift))) {
            interpreter::internal::cached_arguments(&callable);
        }
    });
}

}  // namespace kiv::machine_code
