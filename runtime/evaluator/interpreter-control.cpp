// The control natives in place: `any`, `all`, `unless`, `switch`, `case`,
// `break` and `continue` called by a word with no refinements while not
// tracing, each holding the library's spec (see standard_native), their
// blocks written in the code and run where they stand: no block pushed as
// an argument, no entry dispatched, no protected call, no helper per
// expression. Anything else (another spec, a block that is computed, an
// operator after the block) takes the general call. Each opens the
// native's frames as its entry would, so that an error inside names it
// (`any` and `all` only once a condition could run something). The loops
// of several arguments, called the same way, fetch their arguments here
// and run their entries (call_loop).
#include "runtime/datatypes/fixed-words.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/routine.h"
#include "runtime/evaluator/interpreter-calls.h"
#include "runtime/evaluator/interpreter-simple.h"

namespace kiv::interpreter::internal {

namespace {

// Whether the `n` cells from `pos` are blocks with no operator after them:
// the arguments a call takes where they stand.
KIV_HOT bool blocks_in_place(const Cell* pos, const Cell* end, std::int32_t n) {
    const Cell* after = pos + n;
    if (after > end) return false;
    for (std::int32_t i = 0; i < n; ++i)
        if (!pos[i].is(Type::block)) return false;
    return no_operator_at(after, end);
}

// The cells of a block from its index (0 when negative) to its tail.
KIV_HOT Cell* block_start(const Cell* block, Cell** end) {
    memory::SeriesBuffer* b = block::buffer(block);
    const std::int32_t head = series::head(block);
    *end = b->cells_tail();
    Cell* pos = b->cells() + (head < 0 ? 0 : head);
    return pos < *end ? pos : *end;
}

// The argument cache of `fn` when it holds the library's spec for the
// native `slot`, remembered in its entry; else null. GC: may build the
// cache.
KIV_HOT const Cell* own_cache(const Cell* fn, natives::Native slot) {
    // Near the stacks' limits the general call, which pushes more cells,
    // meets a stack overflow where it does with the in-place ways off.
    if (!in_place_room()) [[unlikely]]
        return nullptr;
    const CallEntry& known = own_entries[static_cast<std::size_t>(slot)];
    if (function::more_of(fn) == known.more) [[likely]]
        return known.cache;
    return standard_native(fn, slot);
}

// Ends a native's call that chose a block: the block (null for none
// chosen) runs in the frame with its values from the frame's result slot,
// else the result is none; then the frame closes.
Status end_with_block(const Cell* block, Cell* base) {
    if (block) {
        state.stack_top = base;
        KIV_PROPAGATE(run_block(block, false));
    } else {
        none::make_at(base);
        state.stack_top = base + 1;
    }
    close_native_frame();
    return Status::ok;
}

// How far an expression of `any` or `all` went in place (at `pos`,
// into `out`, see call_any_all): as simple_value, its right operands plain
// numbers, plain paths or parens simple_paren computes, or chars and words
// compared with chars and words (see scalars_tail); an expression that
// starts with a paren or anything but a literal, a word holding a plain
// value and a plain path goes no further (no), `*fn` then holding the
// word's value when it starts with a word. PERF: a paren first goes
// straight to its run (simple_paren refuses most, after some work); a
// path operand is read in place rather than by the operator's call.
KIV_HOT Simple condition_in_place(Cell*& pos, Cell* end, Cell* out, const Cell** fn) {
    const Cell* v;
    if (pos->is(Type::word)) {
        v = word_slot_fast(pos);
        if (!v || !word_values.plain[v->type_id()]) {
            *fn = v;
            return Simple::no;
        }
    } else if (literals.plain[pos->type_id()]) {
        v = pos;
    } else {
        v = path_value_kept(pos);
        if (!v) return Simple::no;
    }
    *out = *v;
    ++pos;
    return simple_tail<true, true>(pos, end, out, fn);
}

// One expression of a block written in the code (`block`, its cells to
// `last`), at `at`, its value at `base` and the top just past it, as
// eval_expression evaluates it: while `untraced` (tracing off), one that
// condition_in_place takes whole is computed there with no call, and
// nothing could see a frame; any other first calls `framing` (which may
// open the caller's frame), then goes on from where the attempt stopped.
// `untraced` is read again after anything that ran code (only that can
// switch tracing on).
template <class Framing>
KIV_HOT Status condition_at(Cell*& at, Cell* last, const Cell* block, Cell* base, bool& untraced,
                            Framing framing) {
    Cell* after = at;
    const Cell* fn = nullptr;
    const Simple got = untraced ? condition_in_place(after, last, base, &fn) : Simple::no;
    if (got == Simple::whole) [[likely]] {
        at = after;
        state.stack_top = base + 1;
        return Status::ok;
    }
    state.stack_top = base;
    framing();
    if (got == Simple::partly) {
        // The operators go on from where the simple part stopped, at the
        // operator `fn`.
        state.stack_top = base + 1;
        at = after;
        KIV_PROPAGATE(infix_loop_from(fn, at, last, block));
    } else if (fn && untraced && is_callable_type(fn->type())) {
        KIV_PROPAGATE(eval_call_word(fn, at, last, block, 0));
    } else if (untraced && at->is(Type::path)) {
        // On from where condition_in_place's walk stopped (a method
        // called, `all [acct/withdraw amount]`); framing ran nothing.
        KIV_PROPAGATE(eval_unread(at, last, block, 0));
    } else {
        KIV_PROPAGATE(eval_expression(at, last, block, 0));
    }
    untraced = !tracing();
    return Status::ok;
}

// How far case_in_place went: it found the result (done), stopped at a
// truthy condition whose value does not run in place (chosen), or at a
// condition it does not compute (general).
enum class CaseStep : std::uint8_t { done, chosen, general };

// A one-argument leaf routine (a type predicate) that `fn` holds, called
// on the plain expression at `pos` (see call_routine_plain's frameless
// way) into `out`, `pos` moving past it; false, nothing changed, for
// anything else.
KIV_HOT bool leaf_condition(const Cell* routine, Cell*& pos, Cell* end, Cell* out) {
    if (!routine->is(Type::routine)) return false;
    // GC: the cache's first build may collect, which may move the value
    // `routine` points at.
    const Cell f = *routine;
    const Cell* cache = cached_arguments(&f);
    if (!(cache->header & cache_flag::leaf_routine) || arg_cache::mandatory(cache) != 1 ||
        !arg_cache::is_evaluated(cache + 1) || no_frame_room())
        return false;
    Cell* after = pos + 1;
    if (after >= end || simple_value<true>(after, end, flag::sub, out) != Simple::whole ||
        !accepts(cache + 1, out->type_id()))
        return false;
    routine::call_leaf_one(&f, out);
    pos = after;
    return true;
}

// The cells of a block of plain expressions computed one after the other
// (see simple_value), the last one's value into `out`, as the block loop
// would leave it; false for an empty block or one that goes further.
KIV_HOT bool plain_block_value(const Cell* block, Cell* out) {
    Cell* end;
    Cell* pos = block_start(block, &end);
    if (pos >= end) return false;
    while (pos < end)
        if (simple_value<true>(pos, end, 0, out) != Simple::whole) return false;
    return true;
}

// case's conditions from `at` (to `last`) while each is decided in place:
// a plain expression (condition_in_place) or a leaf predicate on one
// (leaf_condition). At the first truthy one whose value is a block of
// plain expressions, that value goes into `out`: done; any other truthy
// one leaves its condition's value in `chosen`, `at` at its value: chosen;
// when all are falsy `out` is none: done. Anything else, `at` at the
// condition: general. Runs nothing, so nothing can fail nor see a frame.
KIV_HOT CaseStep case_in_place(Cell*& at, Cell* last, Cell* out, Cell* chosen) {
    while (at < last) {
        Cell* after = at;
        const Cell* fn = nullptr;
        const Simple got = condition_in_place(after, last, chosen, &fn);
        if (got != Simple::whole && !(got == Simple::no && fn && leaf_condition(fn, after, last, chosen)))
            return CaseStep::general;
        // The errors (no value after the condition, an unset one) are the
        // general way's to raise.
        if (after >= last || chosen->is(Type::unset)) return CaseStep::general;
        if (!natives::truthy(chosen)) {
            at = after + 1;
            continue;
        }
        at = after;
        if (at->is(Type::block) && plain_block_value(at, out)) return CaseStep::done;
        return CaseStep::chosen;
    }
    none::make_at(out);
    return CaseStep::done;
}

// Runs the native `fn`'s entry on the arguments in its frame, with no
// refinement given, and closes the frame.
Status run_unrefined(const Cell* fn, const Cell* cache) {
    std::int32_t positions[1 + natives::max_refinements];
    const auto refinements = arg_cache::refinements(cache);
    clear_positions(positions, refinements);
    KIV_PROPAGATE(run_entry(fn, positions, refinements));
    close_native_frame();
    return Status::ok;
}

// A loop native's entry, its frame open with its arguments, then the frame
// closed. PERF: the loops' own specs take no refinement: their entry runs
// with no positions to clear nor entry to pick by the value's datatype.
[[gnu::always_inline]] inline Status run_loop_entry(const Cell* fn, const Cell* cache, natives::Native slot) {
    if (arg_cache::refinements(cache) != 0) return run_unrefined(fn, cache);
    std::int32_t check[1] = {0};
    KIV_PROPAGATE(run_entry_of(natives::entry(static_cast<std::int32_t>(slot)), check, 1));
    close_native_frame();
    return Status::ok;
}

}  // namespace

// `any` (with `any`) or `all` on a block written in the code: its
// expressions evaluated one by one at the frame's first cell, which keeps
// the last value, as the entry would. PERF: an expression of plain values
// and fast operators (see condition_in_place) is computed in that cell
// with no call; it can neither raise an error nor run anything, so nothing
// could see the native's frame, which opens only before the first
// expression that goes further (its values start at the same cell:
// in_place_room leaves room for it and for the cell). A block of such
// expressions opens no frame (`any [a/1 < b/1  n = (k - 1)]`).
template <bool any>
[[gnu::noinline]] Status call_any_all(const Cell* native, const Cell* word, Cell*& pos, Cell* end,
                                      const Cell* code) {
    const Cell f = *native;
    if (!own_cache(&f, any ? natives::Native::any : natives::Native::all) || !blocks_in_place(pos, end, 1))
        return call_native_other(native, word, pos, end, code);
    // The block is copied before anything can change the code.
    const Cell block = *pos++;
    Cell* const base = state.stack_top;
    Cell* last;
    Cell* at = block_start(&block, &last);
    bool framed = false;
    // Whether tracing is off, read again after anything that ran code
    // (only that can switch it on); the caller knows it is off as the
    // call starts.
    bool untraced = true;
    while (at < last) {
        KIV_PROPAGATE(condition_at(at, last, &block, base, untraced, [&]() KIV_HOT_LAMBDA {
            if (!framed) {
                open_frame(word::symbol_of(word), word::context_of(word), stack::header::interpreted_native, 0);
                framed = true;
            }
        }));
        const bool yes = natives::truthy(base);
        if (any ? yes : !yes) {
            if (!any) break;
            if (framed) close_native_frame();
            return Status::ok;
        }
        if (!any && at >= last) {
            if (framed) close_native_frame();
            return Status::ok;
        }
    }
    none::make_at(base);
    state.stack_top = base + 1;
    if (framed) close_native_frame();
    return Status::ok;
}

template Status call_any_all<true>(const Cell*, const Cell*, Cell*&, Cell*, const Cell*);
template Status call_any_all<false>(const Cell*, const Cell*, Cell*&, Cell*, const Cell*);

// The end of a call of if, either or unless whose frame holds its
// condition, computed by machine code (a call): the condition's datatype
// checked as the fetch checks it, then the branches taken as the
// interpreter takes them, so that the same cells are pushed: if's and
// either's plain ones run at the condition's cell (as call_conditional
// runs them), the others fetched and the entry run, as the general call
// runs them (unless's always: machine code pushes its block, as its
// general call does near the stacks' limits); the frame closes. `pos`
// stands past the condition and moves past the branches.
Status finish_conditional(const Cell* native, const Cell* word, Cell*& pos, Cell* end, const Cell* code) {
    const Cell f = *native;
    // The operators after the call take its value, as the argument's
    // evaluation applies them (the call may have made the next word an op).
    KIV_PROPAGATE(infix_loop(pos, end, code));
    const Cell* cache = cached_arguments(&f);
    Cell* const got = state.stack_arguments;
    if (!accepts(cache + 1, got->type_id())) {
        Call c{&f, word, word, pos, end, code, nullptr, nullptr, nullptr, false};
        return raise_expect_arg(c, cache + 1, got);
    }
    const auto slot = static_cast<natives::Native>(native::slot_of(&f));
    if (slot == natives::Native::either && plain_branches<2>(pos, end)) {
        const Cell* branch = pos;
        pos += 2;
        const bool yes = got->is(Type::logic) ? logic::get(got) : natives::truthy_strict(got);
        return end_with_block(yes ? branch : branch + 1, got);
    }
    if (slot == natives::Native::if_ && plain_branches<1>(pos, end)) {
        const Cell* branch = pos++;
        return end_with_block(natives::truthy(got) ? branch : nullptr, got);
    }
    KIV_PROPAGATE(fetch_plain_from(&f, word, cache, pos, end, code, 1));
    return run_unrefined(&f, cache);
}

// `unless`, as call_conditional runs `if`, the test reversed.
[[gnu::noinline]] Status call_unless(const Cell* native, const Cell* word, Cell*& pos, Cell* end,
                                     const Cell* code) {
    const Cell f = *native;
    const Cell* cache = own_cache(&f, natives::Native::unless);
    if (!cache) return call_native_other(native, word, pos, end, code);
    open_frame<false>(word::symbol_of(word), word::context_of(word), stack::header::interpreted_native, 0);
    const Cell* branch;
    KIV_PROPAGATE(fetch_conditional<1>(&f, word, cache, pos, end, code, branch));
    Cell* base = state.stack_arguments;
    return end_with_block(natives::truthy(base) ? nullptr : branch, base);
}

// `switch` on cases written in the code: the block after the matching case
// runs in the frame, as the entry runs it. Cases that are computed take
// the entry, the value already fetched.
[[gnu::noinline]] Status call_switch(const Cell* native, const Cell* word, Cell*& pos, Cell* end,
                                     const Cell* code) {
    const Cell f = *native;
    const Cell* cache = own_cache(&f, natives::Native::switch_);
    if (!cache) return call_native_other(native, word, pos, end, code);
    open_frame(word::symbol_of(word), word::context_of(word), stack::header::interpreted_native, 0);
    if (pos >= end) [[unlikely]]
        KIV_PROPAGATE(fetch_plain_from(&f, word, cache, pos, end, code));
    else
        KIV_PROPAGATE(fetch_entry<true>(&f, word, nullptr, nullptr, nullptr, cache + 1, true, pos, end, code));
    if (tracing() || !blocks_in_place(pos, end, 1)) [[unlikely]] {
        KIV_PROPAGATE(fetch_plain_from(&f, word, cache, pos, end, code, 1));
        return run_unrefined(&f, cache);
    }
    Cell* const base = state.stack_arguments;
    const Cell* cases = pos++;
    bool matched;
    const Cell* found = natives::find_case(base, cases, &matched);
    // The case block is copied: the run may change the cases' block.
    const Cell block = found ? *found : none::value;
    return end_with_block(found ? &block : nullptr, base);
}

// `case` on a block written in the code, as its entry runs it: the
// native's frame holds the block, an <anon> frame above it the
// conditions' values; a truthy condition's block (or the value after it)
// runs there and gives the result, a falsy one's is skipped unread.
// PERF: a condition of plain values and fast operators is computed in
// place (see condition_at). The conditions that case_in_place decides
// and a chosen block of plain expressions open no frame at all: nothing
// runs, nothing can fail, so nothing could see one (a parser's
// `case [integer? t [t] ...]`).
[[gnu::noinline]] Status call_case(const Cell* native, const Cell* word, Cell*& pos, Cell* end, const Cell* code) {
    const Cell f = *native;
    if (!own_cache(&f, natives::Native::case_) || !blocks_in_place(pos, end, 1))
        return call_native_other(native, word, pos, end, code);
    // The block is copied before anything can change the code.
    const Cell cases = *pos++;
    Cell* last;
    Cell* at = block_start(&cases, &last);
    Cell* const top = state.stack_top;
    Cell chosen;
    const CaseStep step = case_in_place(at, last, top, &chosen);
    if (step == CaseStep::done) {
        state.stack_top = top + 1;
        return Status::ok;
    }
    open_frame(word::symbol_of(word), word::context_of(word), stack::header::interpreted_native, 0);
    Cell* const result = stack::push_cell();
    *result = cases;
    none::make_at(result);
    if (at < last) {
        // PERF: the <anon> frame opened as the entry's push opens it, with
        // no word cell made for it nor call into the stack unit.
        open_frame(anon_symbol, state.global_context, stack::header::native, 0);
        Cell* const base = state.stack_arguments;
        // As in call_any_all, tracing is off as the call starts.
        bool untraced = true;
        // A condition case_in_place found truthy is not computed again.
        bool decided = step == CaseStep::chosen;
        if (decided) {
            *base = chosen;
            state.stack_top = base + 1;
        }
        while (at < last) {
            if (!decided) {
                KIV_PROPAGATE(condition_at(at, last, &cases, base, untraced, []() {}));
                if (at >= last) {
                    Cell w;
                    words::word(words::Sym::case_, &w);
                    return raise(ErrorId::script_need_value, &w);
                }
                if (base->is(Type::unset)) [[unlikely]]
                    return raise(ErrorId::script_no_return);
                if (!natives::truthy(base)) {
                    ++at;
                    continue;
                }
            }
            if (at->is(Type::block)) {
                const Cell block = *at++;
                KIV_PROPAGATE(run_block(&block, false));
            } else {
                KIV_PROPAGATE(eval_expression(at, last, &cases, 0));
            }
            *result = *(state.stack_top - 1);
            break;
        }
        close_native_frame();
    }
    close_native_frame();
    return Status::ok;
}

// `break` or (with `continue_`) `continue`: straight to the unwinding,
// without the entry's dispatch, from the native's frame as the entry has it.
[[gnu::noinline]] Status call_break(const Cell* native, const Cell* word, Cell*& pos, Cell* end,
                                    const Cell* code, bool continue_) {
    const Cell f = *native;
    const Cell* cache = own_cache(&f, continue_ ? natives::Native::continue_ : natives::Native::break_);
    if (!cache) return call_native_other(native, word, pos, end, code);
    open_frame(word::symbol_of(word), word::context_of(word), stack::header::interpreted_native, 0);
    return stack::throw_break(false, continue_, nullptr);
}

// A loop native of several arguments (`while`, `loop`, `repeat`,
// `foreach`, by `slot`) called by a word: its arguments fetched into its
// frame as the general fetch fetches them, then its entry. PERF: a first
// argument taken literally that is a word or block where it stands, the
// one evaluated argument and the blocks written in the code go without
// the general fetch's steps per argument (about 70 instructions of the 590
// of a `repeat` call of one round; `forever`'s one block gains nothing
// from it, and takes the general call). Any other
// shape (a paren or get-word taken literally, a computed block, tracing
// switched on by the evaluated argument, an operator after the last block)
// goes on with the general fetch from that argument, which raises the
// same errors.
[[gnu::noinline]] Status call_loop(const Cell* native, const Cell* word, Cell*& pos, Cell* end, const Cell* code,
                                   natives::Native slot) {
    const Cell f = *native;
    const Cell* cache = own_cache(&f, slot);
    if (!cache) return call_native_other(native, word, pos, end, code);
    const bool literal = slot == natives::Native::repeat || slot == natives::Native::foreach;
    const bool evaluated = literal || slot == natives::Native::loop;
    const std::int32_t arguments = arg_cache::mandatory(cache);
    open_frame(word::symbol_of(word), word::context_of(word), stack::header::interpreted_native, 0);
    std::int32_t from = 0;
    if (literal && pos < end && (pos->is(Type::word) || pos->is(Type::block)) && accepts(cache + 1, pos->type_id()))
        stack::push_copy(pos++), from = 1;
    if (evaluated && from == literal && pos < end) {
        KIV_PROPAGATE(eval_argument(pos, end, code));
        const Cell* const entry = cache + 1 + from;
        const Cell* got = state.stack_top - 1;
        if (!accepts(entry, got->type_id())) [[unlikely]] {
            Call c{&f, word, word, pos, end, code, nullptr, nullptr, nullptr, false};
            return raise_expect_arg(c, entry, got);
        }
        ++from;
    }
    if (from == literal + evaluated && !tracing() && blocks_in_place(pos, end, arguments - from)) {
        while (from < arguments) stack::push_copy(pos++), ++from;
    } else {
        KIV_PROPAGATE(fetch_plain_from(&f, word, cache, pos, end, code, from));
    }
    return run_loop_entry(&f, cache, slot);
}

// PERF: a loop a function's machine code starts at each call skips what
// the statement's general way does before the rounds: the dispatch on the
// word, and for `while` and `forever` on blocks in place call_loop's
// argument fetch and run_unrefined's positions and entry lookup (a third
// of the start of such a loop of one round). An operator after the loop
// takes its value as the general way's does, the word read once the
// rounds have run (they may have set it).
Status start_loop(const Cell* code, Cell* first, Cell*& pos, Cell* end, Cell* base) {
    if (!tracing() && pos->is(Type::word)) {
        const Cell* v = word_slot_fast(pos);
        if (v && v->is(Type::native)) {
            const auto slot = static_cast<natives::Native>(native::slot_of(v));
            const std::int32_t blocks = slot == natives::Native::while_ ? 2 : slot == natives::Native::forever ? 1 : 0;
            const bool counted = slot == natives::Native::loop || slot == natives::Native::repeat ||
                                 slot == natives::Native::foreach;
            const Cell* cache = blocks ? own_cache(v, slot) : nullptr;
            if (counted || (cache && blocks_in_place(pos + 1, end, blocks))) {
                state.stack_top = base;
                series::set_head(&state.near, pos - first);
                const Cell* word = pos++;
                if (counted) {
                    KIV_PROPAGATE(call_loop(v, word, pos, end, code, slot));
                    return infix_loop(pos, end, code);
                }
                const Cell f = *v;
                open_frame(word::symbol_of(word), word::context_of(word), stack::header::interpreted_native, 0);
                for (std::int32_t i = 0; i < blocks; ++i) stack::push_copy(pos++);
                KIV_PROPAGATE(run_loop_entry(&f, cache, slot));
                return infix_loop(pos, end, code);
            }
        }
    }
    return resume_statement(code, first, pos, end, base);
}

}  // namespace kiv::interpreter::internal
