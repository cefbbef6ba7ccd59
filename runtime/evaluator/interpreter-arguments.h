// Fetching a call's arguments from the code, in spec order: the
// mandatory arguments, then each refinement the calling path asks for
// with its arguments. Every call path fetches here, so this is the order
// of evaluation. Evaluated arguments of plain values take the plain
// expressions' way (interpreter-simple.h); the rest, and the argument
// errors, are in interpreter-arguments.cpp. Not for other units.
#pragma once

#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/evaluator/argument-cache.h"
#include "runtime/evaluator/interpreter-internal.h"
#include "runtime/evaluator/interpreter-simple.h"
#include "runtime/evaluator/natives/natives.h"
#include "runtime/datatypes/stack.h"

namespace kiv::interpreter::internal {

// An evaluated argument, pushed. PERF: one of plain values and fast
// operators is computed here, in the next stack cell itself (always inside
// the stack; the push checks the room); a word calling a function goes
// straight to the call; the operators the simple part cannot apply go on
// from where it stopped. Anything else takes the whole evaluation.
// Called while not tracing. An op's right operand (`right_operand`)
// applies no operator after it.
template <bool right_operand = false>
KIV_HOT Status eval_argument(Cell*& pos, Cell* end, const Cell* code) {
    constexpr unsigned flags = flag::sub | (right_operand ? flag::no_infix : 0);
    const Cell* v = pos;
    if (pos->is(Type::word)) {
        v = word_slot_fast(pos);
        if (!v) [[unlikely]]
            return eval_expression(pos, end, code, flags);
        if (!word_values.plain[v->type_id()]) {
            if (is_callable_type(v->type())) return eval_call_word(v, pos, end, code, flags);
            return eval_expression(pos, end, code, flags);
        }
    } else if (!literals.plain[pos->type_id()]) {
        // PERF: a path the walk in place does not read (a method called,
        // `f obj/m a`) goes on from where it stopped, walked once.
        v = path_value_kept(pos);
        if (!v) return eval_unread(pos, end, code, flags);
    }
    Cell* const next = state.stack_top;
    *next = *v;
    Cell* after = pos + 1;
    if constexpr (right_operand) {
        stack::push_cell();
        pos = after;
        return Status::ok;
    }
    const Simple got = simple_tail(after, end, next);
    stack::push_cell();
    pos = after;
    // PERF: where it stopped, simple_tail found a word holding an op, so
    // the loop starts from it without infix_loop's tests.
    if (got == Simple::partly) return infix_loop_from(word_slot_fast(pos), pos, end, code);
    return Status::ok;
}

// One argument of a call whose frame is open, fetched as its cache entry
// says, pushed and, with `check`, checked against the entry (a refinement
// that is not used fetches its arguments unchecked, then drops them). An
// evaluated one with code left, while not tracing, through eval_argument;
// any other kind, the end of the code, an unchecked one or tracing, the
// general way, which fires the events. `path`, `refs` and `refs_end` name
// the call in messages. `untraced`: the caller knows tracing is off. PERF:
// a call's first argument is fetched before anything could switch tracing
// on, so it skips the test.
template <bool untraced = false>
KIV_HOT Status fetch_entry(const Cell* fn, const Cell* word, const Cell* path, Cell* refs, Cell* refs_end,
                           const Cell* entry, bool check, Cell*& pos, Cell* end, const Cell* code,
                           bool right_operand = false) {
    if (arg_cache::is_evaluated(entry) && pos < end && check && (untraced || !tracing())) [[likely]] {
        if (right_operand) KIV_PROPAGATE(eval_argument<true>(pos, end, code));
        else KIV_PROPAGATE(eval_argument(pos, end, code));
        const Cell* got = state.stack_top - 1;
        // PERF: the default typeset needs no bit lookup.
        const bool taken = entry->header & any_but_unset ? !got->is(Type::unset) : accepts(entry, got->type_id());
        if (!taken) [[unlikely]] {
            Call c{fn, word, word, pos, end, code, path, refs, refs_end, false};
            fire_expect_arg(c, entry, got);
        }
    } else {
        Call c{fn, word, word, pos, end, code, path, refs, refs_end, false};
        KIV_PROPAGATE(fetch_argument(c, entry, check, right_operand));
    }
    return Status::ok;
}

// The mandatory arguments of a call whose frame is open, from `from` on,
// left to right: every call path's arguments come from here (or, computed
// in place, from plain_arguments), so this is their order of evaluation.
// An infix call's second argument is its right operand. `untraced` as
// fetch_entry's, for the first argument. PERF: the common call needs no
// Call record unless an argument is not a plain evaluated one. Inlined
// into the call, a call level less (about 2% of fib's instructions).
template <bool untraced = false>
KIV_HOT Status fetch_mandatory(const Cell* fn, const Cell* word, const Cell* path, Cell* refs, Cell* refs_end,
                               const Cell* cache, Cell*& pos, Cell* end, const Cell* code, std::int32_t from = 0,
                               bool infix = false) {
    const auto mandatory = arg_cache::mandatory(cache);
    // PERF: a single argument without the loop's set-up.
    if (mandatory == 1 && from == 0)
        return fetch_entry<untraced>(fn, word, path, refs, refs_end, cache + 1, true, pos, end, code);
    if (from == 0 && mandatory > 0) {
        KIV_PROPAGATE(fetch_entry<untraced>(fn, word, path, refs, refs_end, cache + 1, true, pos, end, code));
        // PERF: a second and last argument, the commonest count after one,
        // without the loop's set-up (about 15 instructions a call; 1.5% of
        // the adventure and pretty benches). KIV_IN_PLACE=0 takes the loop,
        // for the tests that compare the two.
        if (mandatory == 2 && !infix && in_place) [[likely]]
            return fetch_entry(fn, word, path, refs, refs_end, cache + 2, true, pos, end, code);
        from = 1;
    }
    for (std::int32_t i = from; i < mandatory; ++i)
        KIV_PROPAGATE(fetch_entry(fn, word, path, refs, refs_end, cache + 1 + i, true, pos, end, code,
                                  infix && i == 1));
    return Status::ok;
}

// The mandatory arguments of a call by a word with no refinements, called
// while not tracing.
KIV_HOT Status fetch_plain_arguments(const Cell* fn, const Cell* word, const Cell* cache, Cell*& pos,
                                     Cell* end, const Cell* code, std::int32_t from = 0) {
    return fetch_mandatory<true>(fn, word, nullptr, nullptr, nullptr, cache, pos, end, code, from);
}

// The cells of a function's frame after its mandatory arguments, when
// it has some (arg_cache::has_defaults), as push_defaults pushes them: the
// walk of the cache's entries, for a frame with refinements, one near the
// stack's end or KIV_IN_PLACE=0 (for the tests that compare the two).
[[gnu::noinline]] inline void push_frame_defaults_walked(const Cell* cache) {
    push_defaults(cache);
}

// The cells of a frame's defaults written whatever their count, from the
// first (/local's flag): a frame of three locals or fewer takes no loop.
constexpr std::int32_t frame_defaults_stored = 4;

// push_frame_defaults_walked's cells for a frame of locals only, no
// refinements: /local's flag false and its words none. PERF: without a
// walk of the cache's entries, a call or a loop for the first few cells
// (the cells past the frame's end are free, none harms them): about a
// third of the defaults' instructions for a frame of one local.
KIV_HOT void push_frame_defaults(const Cell* cache) {
    Cell* const out = state.stack_top;
    Cell* const last = out + (arg_cache::frame_cells(cache) - arg_cache::mandatory(cache));
    // One test of the room for both the frame and the stored cells.
    if (arg_cache::refinements(cache) != 0 || !in_place || last + frame_defaults_stored >= state.stack_end)
        [[unlikely]] {
        push_frame_defaults_walked(cache);
        return;
    }
    logic::make_at(out, false);
    for (std::int32_t i = 1; i < frame_defaults_stored; ++i) none::make_at(out + i);
    for (Cell* c = out + frame_defaults_stored; c < last; ++c) none::make_at(c);
    state.stack_top = last;
}

// The refinements a calling path asks for, in path order, after the
// mandatory arguments: each refinement's arguments are fetched after it
// (unchecked and dropped when it is not used: a get-word item whose value
// is false or none). A function's or routine's refinement sets its frame
// slot, and its arguments go to the slots after it; a native's or
// action's sets its position in `positions`. PERF: inlined into the path
// calls of natives (about 13% of a loop round of `append/part out s 1`).
KIV_HOT Status apply_refinements(const Cell* fn, const Cell* word, const Cell* path, const Cell* cache, Cell* refs,
                                 Cell* refs_end, std::int32_t* positions, Cell*& pos, Cell* end, const Cell* code) {
    const bool slots = fn->is(Type::function) || fn->is(Type::routine);
    Cell* const base = state.stack_arguments;
    // The bits, by ordinal, of the refinements applied.
    std::uint64_t used = 0;
    for (Cell* item = refs; item < refs_end; ++item) {
        bool active = true;
        if (!item->is(Type::word)) [[unlikely]] {
            if (!item->is(Type::get_word)) {
                Cell bad = *item;
                return raise_call_error(word, ErrorId::script_bad_refine, &bad);
            }
            const Cell* v = word_slot(item);
            if (v->is(Type::unset)) return raise_with_word(ErrorId::script_no_value, item);
            active = natives::truthy(v);
        }
        const Cell* e = find_refinement(cache, item);
        if (!e) [[unlikely]] {
            Cell name = *word;
            Cell bad = *item;
            return raise_call_error(&name, ErrorId::script_no_refine, &name, &bad);
        }
        const std::uint64_t bit = std::uint64_t{1} << (arg_cache::refinement_ordinal(e) & 63);
        if (used & bit) [[unlikely]] {
            Cell p = path ? *path : *item;
            return raise_call_error(word, ErrorId::script_dup_refine, &p);
        }
        used |= bit;
        const auto count = arg_cache::refinement_arguments(e);
        const auto slot = arg_cache::refinement_slot(e);
        if (slots) logic::make_at(base + slot, active);
        else if (active)
            positions[arg_cache::refinement_ordinal(e)] = static_cast<std::int32_t>(state.stack_top - base);
        for (std::int32_t i = 0; i < count; ++i) {
            KIV_PROPAGATE(fetch_entry(fn, word, path, refs, refs_end, e + 1 + i, active, pos, end, code));
            if (!active) {
                stack::drop(1);
            } else if (slots) {
                base[slot + 1 + i] = *(state.stack_top - 1);
                stack::drop(1);
            }
        }
    }
    return Status::ok;
}

}  // namespace kiv::interpreter::internal
