// Calls: a native, action, function or routine called by a word, its frame
// opened, its arguments fetched and its entry or body run; the common
// shapes (either and if with block branches, return, arithmetic on plain
// values, a body of user code with machine code) take ways of their own,
// each checking what it relies on. Inlined into the block loop's call
// dispatch; the general call and the rare shapes are in
// interpreter-calls.cpp. Not for other units.
#pragma once

#include <utility>

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/evaluator/actions.h"
#include "runtime/evaluator/argument-cache.h"
#include "runtime/evaluator/interpreter-arguments.h"
#include "runtime/evaluator/interpreter-blocks.h"
#include "runtime/evaluator/interpreter-internal.h"
#include "runtime/evaluator/library-bodies.h"
#include "runtime/evaluator/machine-code/machine-code.h"
#include "runtime/evaluator/natives/natives.h"
#include "runtime/datatypes/stack.h"

namespace kiv::interpreter::internal {

// Runs `entry` on the frame that holds its arguments, as a protected call:
// an error the entry raised as an exception goes on from here as the
// pending code, so the C++ unwinding stops at the nearest call; so does a
// want of the C++ memory that an entry grows with its data (a text's UTF-8
// copy, a codec's output), raised here as the no-memory error.
KIV_HOT Status run_entry_of(natives::Entry entry, const std::int32_t* positions, std::int32_t count) {
    return run_protected([&]() KIV_HOT_LAMBDA { return entry(positions, count); });
}

// Runs the entry of a native or action whose frame holds its arguments:
// a native's takes the check flag and the refinement positions, an
// action's the positions alone.
KIV_HOT Status run_entry(const Cell* fn, std::int32_t* positions, std::int32_t refinements) {
    const auto slot = static_cast<std::int32_t>(native::slot_of(fn));
    natives::Entry entry;
    if (fn->is(Type::native)) {
        entry = natives::entry(slot);
        refinements += 1;
    } else {
        entry = actions::entry(slot);
        positions += 1;
    }
    // PERF: the few faults on the hot call paths (an entry or refinement
    // count the tables do not hold, a set-word's unset value) fire rather
    // than raise: a return from them would cost the calls around.
    if (!entry) fire(ErrorId::internal_not_done);
    return run_entry_of(entry, positions, refinements);
}

// The arguments of `either` or `if` with the library's spec called by a
// word with no refinements, their frame open; `branch` receives the first
// branch. PERF: branches written as blocks in the code, with no operator
// after the last, are taken where they stand, without an evaluation, a
// type check and a push each (about 4% of fib's instructions). Anything
// else, or tracing turned on by the condition, takes the general fetch from
// the first branch on, which pushes them after the condition.
// Whether the branches at `pos` are taken where they stand (see
// fetch_conditional): blocks written in the code, no operator after the
// last, tracing off.
template <std::int32_t branches>
[[gnu::always_inline]] inline bool plain_branches(const Cell* pos, const Cell* end) {
    const Cell* const after = pos + branches;
    bool plain = !tracing() && after <= end && pos[0].is(Type::block);
    if constexpr (branches == 2) plain = plain && pos[1].is(Type::block);
    return plain && no_operator_at(after, end);
}

template <std::int32_t branches>
KIV_HOT Status fetch_conditional(const Cell* fn, const Cell* word, const Cell* cache, Cell*& pos,
                                 Cell* end, const Cell* code, const Cell*& branch) {
    branch = state.stack_arguments + 1;
    if (pos >= end) [[unlikely]]
        return fetch_plain_from(fn, word, cache, pos, end, code);
    KIV_PROPAGATE(eval_argument(pos, end, code));
    const Cell* const condition = cache + 1;
    const Cell* got = state.stack_top - 1;
    if (!accepts(condition, got->type_id())) [[unlikely]] {
        Call c{fn, word, word, pos, end, code, nullptr, nullptr, nullptr, false};
        return raise_expect_arg(c, condition, got);
    }
    if (!plain_branches<branches>(pos, end)) [[unlikely]]
        return fetch_plain_from(fn, word, cache, pos, end, code, 1);
    // The block that runs is copied before anything can change the code.
    branch = pos;
    pos += branches;
    return Status::ok;
}

// `either` (2 branches) or `if` (1) called by a word with no refinements
// while not tracing, as call_native_plain: its chosen block runs here,
// without the entry's dispatch (about 2% of fib's instructions).
// A native of either slot made with another spec takes the general call,
// out of line.
template <std::int32_t branches>
KIV_HOT Status call_conditional(const Cell* native, const Cell* word, Cell*& pos, Cell* end,
                                          const Cell* code) {
    const Cell f = *native;
    const Cell* const fn = &f;
    const CallEntry& known = conditional_entries[branches - 1];
    const Cell* cache = known.cache;
    if (function::more_of(&f) != known.more) [[unlikely]] {
        cache = standard_conditional<branches>(fn);
        if (!cache) return call_native_other(native, word, pos, end, code);
    }
    open_frame<false>(word::symbol_of(word), word::context_of(word), stack::header::interpreted_native, 0);
    const Cell* branch;
    KIV_PROPAGATE(fetch_conditional<branches>(fn, word, cache, pos, end, code, branch));
    Cell* base = state.stack_arguments;
    // PERF: a logic! condition, the common one, is read first.
    const bool yes = base->is(Type::logic) ? logic::get(base)
                     : branches == 2        ? natives::truthy_strict(base)
                                            : natives::truthy(base);
    // PERF: the branch's values start at the condition's cell, the frame's
    // result slot, so its last value needs no copy there.
    if (branches == 2 || yes) {
        state.stack_top = base;
        KIV_PROPAGATE(run_block(yes ? branch : branch + 1, false));
    } else {
        none::make_at(base);
        state.stack_top = base + 1;
    }
    close_native_frame();
    return Status::ok;
}

// The actions that a call with no refinements may carry out on the
// frame's arguments without the entry's dispatch and refinement positions,
// as the entry would: one value appended to a block with room (as the
// entry's own fast path does; the cache check makes sure that the value
// was evaluated, as the library's spec has it), pick and poke of a block by
// an integer, length? of a block and take of its first value (KIV_IN_PLACE=0
// leaves those two to their entries), and even? and odd? of an integer.
// True when done, the result in the frame's first
// cell; false, having changed nothing, for anything else (the entry raises
// the errors). PERF: about 4% of the alloc bench's instructions for
// append; a pick of a block costs a tenth of its entry's way. Only calls
// through eval_call_word try them: in the set-word path's copy of the call
// the compiler would stop inlining the stack pushes; a set-word calling
// one of them (acts_in_place) takes the frameless copy of the call, which
// tries them too.
constexpr bool acts_in_place(Action action) {
    return action == Action::append || action == Action::pick || action == Action::poke ||
           action == Action::even_q || action == Action::odd_q || action == Action::length_q ||
           action == Action::take;
}
KIV_HOT bool action_in_place(Action action, const Cell* cache, Cell* base) {
    switch (action) {
        case Action::append:
            return base->is(Type::block) && !series::is_block_like(base[1].type()) &&
                   arg_cache::is_evaluated(cache + 2) && block::append_cell_in_room(base, base + 1);
        case Action::pick: {
            if (!base->is(Type::block) || arg_cache::mandatory(cache) != 2 || !base[1].is(Type::integer)) return false;
            const Cell* v = block::pick_cell(base, integer::get(base + 1));
            *base = v ? *v : none::value;
            return true;
        }
        case Action::poke:
            if (!base->is(Type::block) || arg_cache::mandatory(cache) != 3 || !base[1].is(Type::integer) ||
                !block::poke_cell(base, integer::get(base + 1), base + 2))
                return false;
            *base = base[2];
            return true;
        case Action::length_q: {
            if (!base->is(Type::block) || arg_cache::mandatory(cache) != 1 || !in_place) return false;
            const auto units = static_cast<std::int32_t>(block::buffer(base)->used_bytes() / sizeof(Cell));
            const std::int32_t h = series::head(base);
            series::make_integer(base, h > units ? 0 : units - h);
            return true;
        }
        case Action::take:
            return base->is(Type::block) && arg_cache::mandatory(cache) == 1 && in_place && block::take_cell(base, false);
        case Action::even_q: case Action::odd_q:
            if (!base->is(Type::integer) || arg_cache::mandatory(cache) != 1) return false;
            logic::make_at(base, (integer::get(base) & 1) == (action == Action::odd_q ? 1 : 0));
            return true;
        default: return false;
    }
}

// The `computed` arguments of a native call left in the cells above its
// frame, just opened, by a frameless way that could not finish: they
// become the frame's first cells, their datatypes checked as the fetch
// checks them. PERF: out of line, as the rare way it is, so that the call
// holding it keeps fewer values at hand.
[[gnu::noinline]] inline Status take_computed(const Cell* fn, const Cell* word, const Cell* cache, Cell*& pos,
                                              Cell* end, const Cell* code, std::int32_t computed) {
    Cell* const base = state.stack_top;
    state.stack_top = base + computed;
    for (std::int32_t i = 0; i < computed; ++i) {
        if (!accepts(cache + 1 + i, base[i].type_id())) [[unlikely]] {
            Call c{fn, word, word, pos, end, code, nullptr, nullptr, nullptr, false};
            return raise_expect_arg(c, cache + 1 + i, base + i);
        }
    }
    return Status::ok;
}

// A native or action called by a word, with no refinements, while not
// tracing. PERF: its frame starts at the current top, with no copy of the
// native pushed below it: the frame's base is the result slot, and the
// native itself is copied into a local for messages, since the word may be
// set again while its arguments are evaluated. With the direct dispatch
// from eval_expression this saves about 4% of a fib call's instructions.
// With `frameless`, arithmetic on plain arguments may skip the frame (see
// below).
template <bool frameless = false>
KIV_HOT Status call_native_general(const Cell* native, const Cell* word, Cell*& pos, Cell* end, const Cell* code,
                                   unsigned flags) {
    const Cell f = *native;
    const Cell* const fn = &f;
    const Cell* cache = cached_arguments(fn);
    const auto refinements = arg_cache::refinements(cache);
    // PERF: the fast kind is in the cache header.
    const auto kind = static_cast<fast::Kind>((cache->header & cache_flag::fast_mask) >> cache_flag::fast_shift);
    std::int32_t computed = 0;  // arguments computed before the frame opens
    if (frameless && kind != fast::Kind::none) {
        // PERF: integer and float arithmetic or comparison whose two
        // arguments are plain values (or simple expressions of them) opens
        // no frame: computing them can neither raise an error nor run
        // anything, so nothing could see the frame. They are computed in
        // the next stack cells, where the frame would hold them; the general
        // way goes on from the first it could not compute (about 3% of the
        // return bench, which computes `remainder i 1000` each round). The
        // price: a second argument that is a call is looked up once more.
        Cell* const next = state.stack_top;
        if (next + 2 < state.stack_end) [[likely]] {
            computed = plain_arguments(pos, end, next, 2);
            if (computed == 2 && fast_math(kind, next, next + 1)) [[likely]] {
                state.stack_top = next + 1;
                return Status::ok;
            }
        }
    }
    open_frame(word::symbol_of(word), word::context_of(word), stack::header::interpreted_native, 0);
    if (frameless && computed) [[unlikely]]
        KIV_PROPAGATE(take_computed(fn, word, cache, pos, end, code, computed));
    KIV_PROPAGATE(fetch_plain_arguments(fn, word, cache, pos, end, code, computed));
    const auto slot = static_cast<std::int32_t>(native::slot_of(fn));
    if (kind != fast::Kind::none) {
        // PERF: the arithmetic and comparison of integers and floats
        // called by name needs no entry, as their operators (about a tenth
        // of a round of `add i 1` in a loop).
        Cell* base = state.stack_arguments;
        if (fast_math(kind, base, base + 1)) {
            close_native_frame();
            return Status::ok;
        }
    }
    if (frameless && fn->is(Type::action) && action_in_place(static_cast<Action>(slot), cache, state.stack_arguments)) {
        close_native_frame();
        return Status::ok;
    }
    if (fn->is(Type::native) && slot == static_cast<std::int32_t>(natives::Native::return_) && refinements == 0) {
        // PERF: straight to the unwinding, without the entry's dispatch.
        const Cell value = *state.stack_arguments;
        return stack::return_value(&value);
    }
    // The refinement positions are set up only for an entry: the paths
    // above read none.
    std::int32_t positions[1 + natives::max_refinements];
    if (refinements > natives::max_refinements) fire(ErrorId::internal_not_done);
    clear_positions(positions, refinements);
    KIV_PROPAGATE(run_entry(fn, positions, refinements));
    close_native_frame();
    return infix_unless(flags, pos, end, code);
}

// `return` with the library's spec called by a word with no refinements,
// while not tracing. PERF: a value of plain values and fast operators
// (which can neither raise an error nor run anything) returned to a body
// frame that the inline unwinding reaches opens no frame for the return
// (about 3% of the return bench's instructions). Anything else takes the
// general call, which computes the value again.
KIV_HOT Status call_return(const Cell* native, const Cell* word, Cell*& pos, Cell* end, const Cell* code) {
    const Cell* cache = return_entry.cache;
    if (function::more_of(native) != return_entry.more) [[unlikely]] {
        cache = standard_return(native);
        if (!cache) return call_native_other(native, word, pos, end, code);
    }
    Cell* const next = state.stack_top;
    Cell* after = pos;
    if (plain_argument(after, end, next) && accepts(cache + 1, next->type_id())) [[likely]] {
        if (stack::CallFrame* target = stack::near_body_frame(state.frames_top - 1)) [[likely]] {
            pos = after;
            const Cell value = *next;
            return stack::return_to(target, &value);
        }
    }
    return call_native_other(native, word, pos, end, code);
}

// The natives that take ways of their own when called by a word with no
// refinements while not tracing, by slot.
enum class NativeWay : std::uint8_t {
    general, either, if_, return_, reduce, unless, any, all, switch_, case_, break_, continue_, loop
};
struct NativeWays {
    NativeWay by_slot[256] = {};
    constexpr NativeWays() {
        static_assert(natives::capacity < 256);
        using natives::Native;
        const std::pair<Native, NativeWay> own[] = {
            {Native::either, NativeWay::either}, {Native::if_, NativeWay::if_},
            {Native::return_, NativeWay::return_}, {Native::reduce, NativeWay::reduce},
            {Native::unless, NativeWay::unless}, {Native::any, NativeWay::any}, {Native::all, NativeWay::all},
            {Native::switch_, NativeWay::switch_}, {Native::case_, NativeWay::case_}, {Native::break_, NativeWay::break_},
            {Native::continue_, NativeWay::continue_}, {Native::while_, NativeWay::loop},
            {Native::loop, NativeWay::loop}, {Native::repeat, NativeWay::loop}, {Native::foreach, NativeWay::loop}};
        for (const auto& [slot, way] : own) by_slot[static_cast<std::uint8_t>(slot)] = way;
    }
};
inline constexpr NativeWays native_ways;

// call_native_general, with the natives of native_ways on their own paths.
// (With the general call out of line, the recursion point spilled
// fewer registers: fib 20 and the return bench lost 0.9% and 0.4% of their
// instructions, but every other native call paid a second prologue, 3.6%
// more for the string bench.)
template <bool frameless = false>
KIV_HOT Status call_native_plain(const Cell* native, const Cell* word, Cell*& pos, Cell* end, const Cell* code,
                                 unsigned flags) {
    if (native->is(Type::native)) {
        // PERF: either and if first, as tests of their own (a dispatch on
        // the table first costs fib 3% of its instructions).
        const std::uint32_t slot = native::slot_of(native);
        if (slot == static_cast<std::uint32_t>(natives::Native::either)) {
            KIV_PROPAGATE(call_conditional<2>(native, word, pos, end, code));
            return infix_unless(flags, pos, end, code);
        }
        if (slot == static_cast<std::uint32_t>(natives::Native::if_)) {
            KIV_PROPAGATE(call_conditional<1>(native, word, pos, end, code));
            return infix_unless(flags, pos, end, code);
        }
        const NativeWay way = native_ways.by_slot[static_cast<std::uint8_t>(slot)];
        if (way != NativeWay::general) {
            switch (way) {
                case NativeWay::return_: KIV_PROPAGATE(call_return(native, word, pos, end, code)); break;
                case NativeWay::reduce: KIV_PROPAGATE(call_reduce(native, word, pos, end, code)); break;
                case NativeWay::unless: KIV_PROPAGATE(call_unless(native, word, pos, end, code)); break;
                case NativeWay::any: KIV_PROPAGATE(call_any_all<true>(native, word, pos, end, code)); break;
                case NativeWay::all: KIV_PROPAGATE(call_any_all<false>(native, word, pos, end, code)); break;
                case NativeWay::switch_: KIV_PROPAGATE(call_switch(native, word, pos, end, code)); break;
                case NativeWay::case_: KIV_PROPAGATE(call_case(native, word, pos, end, code)); break;
                case NativeWay::break_: return call_break(native, word, pos, end, code, false);
                case NativeWay::continue_: return call_break(native, word, pos, end, code, true);
                case NativeWay::loop:
                    KIV_PROPAGATE(call_loop(native, word, pos, end, code, static_cast<natives::Native>(slot)));
                    break;
                case NativeWay::general: case NativeWay::either: case NativeWay::if_: __builtin_unreachable();
            }
            return infix_unless(flags, pos, end, code);
        }
    }
    return call_native_general<frameless>(native, word, pos, end, code, flags);
}

// `take/last w` (the refinement the take entry reads as /last, alone),
// `w` a word holding a block with nothing that could be an operator after
// it: the value taken pushed and `pos` past `w`, as the call and its
// entry's own way for one value off a block leave them (with no frame,
// which nothing here could show: no error, no code run). False, having
// changed nothing, for anything else. PERF: a heap's or a stack's pop
// (`bottom: take/last heap`) without the frame, the argument's fetch and
// the refinements' positions (about 100 of its 330 instructions).
KIV_HOT bool take_last_in_place(const Cell* fn, const Cell* cache, const Cell* refs, const Cell* refs_end,
                                Cell*& pos, Cell* end) {
    if (!fn->is(Type::action) || native::slot_of(fn) != static_cast<std::uint32_t>(Action::take) || !in_place ||
        refs_end - refs != 1 || !refs->is(Type::word) || pos >= end || !pos->is(Type::word))
        return false;
    // The entry's third refinement (ordinals count from 1).
    constexpr std::uint32_t last_ordinal = 3;
    const Cell* v = word_slot_fast(pos);
    if (!v || !v->is(Type::block) || !no_operator_at(pos + 1, end)) return false;
    const Cell* e = find_refinement(cache, refs);
    if (arg_cache::mandatory(cache) != 1 || !arg_cache::is_evaluated(cache + 1) ||
        !accepts(cache + 1, static_cast<std::uint32_t>(Type::block)) || !e ||
        arg_cache::refinement_ordinal(e) != last_ordinal || arg_cache::refinement_arguments(e) != 0)
        return false;
    Cell* out = stack::push_copy(v);
    if (!block::take_cell(out, true)) {
        stack::drop(1);
        return false;
    }
    ++pos;
    return true;
}

// A native or action called through a path from a word holding it, while
// not tracing: as call_native_plain, without the general path walk or
// call_value's Call record set-up. The frame is named as a path call's is.
// GC: `refs` point into the path's buffer, as the general path call's do.
KIV_HOT Status native_path_call(const Cell* native, const Cell* word, const Cell* path, Cell* refs,
                                Cell* refs_end, Cell*& pos, Cell* end, const Cell* code) {
    const Cell f = *native;
    const Cell* const fn = &f;
    const Cell* cache = cached_arguments(fn);
    if (take_last_in_place(fn, cache, refs, refs_end, pos, end)) return Status::ok;
    const auto refinements = arg_cache::refinements(cache);
    std::int32_t positions[1 + natives::max_refinements];
    if (refinements > natives::max_refinements) fire(ErrorId::internal_not_done);
    clear_positions(positions, refinements);
    open_frame(anon_symbol, state.global_context, stack::header::interpreted_native, 0);
    KIV_PROPAGATE(fetch_plain_arguments(fn, word, cache, pos, end, code));
    KIV_PROPAGATE(apply_refinements(fn, word, path, cache, refs, refs_end, positions, pos, end, code));
    KIV_PROPAGATE(run_entry(fn, positions, refinements));
    // PERF: the frame has no function context to put back.
    close_native_frame();
    return Status::ok;
}

// The body of function `fn` (its argument cache `cache`, its body cell
// `body`) run in its open frame whose values start at `base`: by its machine
// code when it has some, else by the interpreter; return and exit end here.
[[gnu::always_inline]] inline Status run_body(const Cell* fn, const Cell* cache, const Cell* body, Cell* base) {
    // PERF: a body of user code runs from its head as a loop's rounds do,
    // with no test for library code nor for a negative head.
    Status s;
    if (cache->header & cache_flag::user_body) [[likely]] {
        const machine_code::Ran ran = machine_code::run(fn, cache, base);
        if (ran == machine_code::Ran::not_run) s = run_block<false, true>(body, true, series::head(body));
        else s = ran == machine_code::Ran::ok ? Status::ok : Status::thrown;
    } else {
        s = run_other_body(fn, body, base);
    }
    if (s == Status::thrown) [[unlikely]]
        return stack::take_body_exit();
    return Status::ok;
}

// A function! that changes no trace flag, called by a word (`word`, which
// names it in messages) with no refinements while not tracing; its frame
// is named by the symbol and context given (the word's, or <anon>'s for a
// path's call). PERF:
// as a native's, its frame starts at the current top with the function
// copied into a local (whose node ids keep it alive); its more block gives
// both the argument cache and the body (about 7% of a one-argument call in
// a loop).
KIV_HOT Status call_function_plain(const Cell* function, const Cell* word, std::uint32_t frame_symbol,
                                   NodeId frame_context, Cell*& pos, Cell* end, const Cell* code) {
    const Cell f = *function;
    const Cell* const fn = &f;
    const Cell* cache = cached_arguments(fn);
    // PERF: one test for both frameless ways.
    if (cache->header & (cache_flag::picks | cache_flag::plain_body | cache_flag::library_value)) [[unlikely]] {
        if (cache->header & cache_flag::picks) {
            if (picked_argument(fn, cache, pos, end)) return Status::ok;
        } else if (cache->header & cache_flag::library_value) {
            if (library_value_call(fn, cache, pos, end)) return Status::ok;
        } else if (plain_body_wanted(fn)) {
            if (plain_body_call(fn, cache, pos, end)) return Status::ok;
            plain_body_missed(fn);
        }
    }
    // PERF: a function's context is never 0, so opening and closing its
    // frame test for none.
    open_function_frame(frame_symbol, frame_context, function::context_of(&f));
    KIV_PROPAGATE(fetch_plain_arguments(fn, word, cache, pos, end, code));
    if (arg_cache::has_defaults(cache)) push_frame_defaults(cache);
    Cell* base = state.stack_arguments;
    context::set_values(memory::buffer_of(function::context_of(&f))->cells(), cage::offset_of(base));
    state.frames_top[-1].header |= stack::flag::body;
    // PERF: the body cell's copy just before the cache header, without the
    // more block's lookup. GC: `cache`, held across the arguments'
    // evaluation, pins the cache block.
    const Cell* body = cache - 1;
    KIV_PROPAGATE(run_body(fn, cache, body, base));
    close_function_frame();
    return Status::ok;
}

// With `frameless`, as call_native_general.
template <bool frameless = false>
KIV_HOT Status call_word(const Cell* fn, Cell*& pos, Cell* end, const Cell* code, unsigned flags) {
    Cell* const word = pos++;
    // PERF: straight to the plain call paths, without call_value's checks
    // and arguments.
    if (fn->is(Type::native) || fn->is(Type::action)) {
        // The native call applies the operators that follow itself, unless
        // it knows that none can: its last argument, evaluated, stopped at
        // no operator, and its arithmetic or append ran nothing since.
        // PERF: about 2% of the alloc bench's instructions.
        return call_native_plain<frameless>(fn, word, pos, end, code, flags);
    } else if (fn->is(Type::function) && !(fn->header & (function::flag::trace | function::flag::no_trace))) {
        KIV_PROPAGATE(call_function_plain(fn, word, word::symbol_of(word), word::context_of(word), pos, end, code));
    } else if (fn->is(Type::routine)) {
        KIV_PROPAGATE(call_routine_plain(fn, word, pos, end, code));
    } else {
        Cell* slot = stack::push_copy(fn);
        KIV_PROPAGATE(call_plain(slot, word, word, pos, end, code));
        *slot = *(state.stack_top - 1);
        state.stack_top = slot + 1;
    }
    return infix_unless(flags, pos, end, code);
}

}  // namespace kiv::interpreter::internal
