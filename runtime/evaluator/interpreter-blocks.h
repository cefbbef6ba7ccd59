// The block loop: a block's statements evaluated one by one, simple ones
// computed in place and the rest dispatched by their first value, with
// `near` following the statements. Inlined into the calls that run bodies
// and branches, the loops and the parens. Not for other units.
#pragma once

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/unset.h"
#include "runtime/evaluator/interpreter-expressions.h"
#include "runtime/evaluator/interpreter-internal.h"
#include "runtime/evaluator/interpreter-simple.h"
#include "runtime/datatypes/stack.h"
#include "runtime/memory/collector.h"

namespace kiv::interpreter::internal {

// A set-word of a plain slot at `pos` whose value starts with a path
// (interpreter-blocks.cpp), the top at the statement's cell.
[[gnu::noinline]] Status eval_set_word_path(Cell*& pos, Cell* end, const Cell* code);

// What simple_expression did.
enum class Step : std::uint8_t { done, call, set, partly, set_partly, path, paren, other };

// One whole expression of plain values and fast operators (or a set-word
// taking one), computed in `next`, the block's result cell, and pushed:
// done. A word holding a function value: call, with the value in `fn`. A
// set-word whose value does not start simple: set, with the value of the
// word that starts it in `fn` (left as it was, null, for anything else). A
// plain value, or a set-word's, computed up to an operator it cannot
// apply: partly or set_partly, the value so far in `next` (not pushed) and
// `*stop` at the operator (for set_partly, its value in `fn`). A paren or
// a path: paren or path. Anything else: other. `pos` moves only when done.
// Runs nothing, so it neither raises an error nor switches tracing on; the
// caller knows tracing is off.
KIV_HOT Step simple_expression(Cell*& pos, Cell* end, Cell* next, const Cell** fn, Cell** stop) {
    // PERF: the value is computed in the next stack cell itself, `next`,
    // which is always inside the stack; the push checks the room.
    Cell* after = pos;
    if (pos->is(Type::word)) {
        const Cell* v = word_slot_fast(pos);
        if (!v) return Step::other;
        if (!word_values.plain[v->type_id()]) {
            if (!is_callable_type(v->type())) return Step::other;
            *fn = v;
            return Step::call;
        }
        *next = *v;
        ++after;
        if (simple_tail(after, end, next) != Simple::whole) {
            *stop = after;
            return Step::partly;
        }
    } else if (pos->is(Type::set_word)) {
        Cell* slot = pos + 1 < end ? plain_slot(pos) : nullptr;
        if (!slot) return Step::other;
        ++after;
        const Simple got = simple_value(after, end, 0, next, fn);
        if (got != Simple::whole) [[unlikely]] {
            *stop = after;
            return got == Simple::no ? Step::set : Step::set_partly;
        }
        *slot = *next;
    } else {
        const Simple got = simple_value(after, end, 0, next);
        if (got == Simple::no)
            return pos->is(Type::path) ? Step::path : pos->is(Type::paren) ? Step::paren : Step::other;
        if (got == Simple::partly) {
            *stop = after;
            return Step::partly;
        }
    }
    // The push, from the cell already at hand. PERF: the top is not read
    // again.
    state.stack_top = next + 1;
    if (next + 1 >= state.stack_end) [[unlikely]]
        stack::overflow_arguments();
    pos = after;
    return Step::done;
}

// What a block run saves as it starts and puts back as it leaves: one
// helper for the block loop (run_block_body) and for the rest of a block
// that machine code started (resume_block, resume_set_word). The machine
// code's own blocks mirror it (emit_level and emit_statements in
// machine-code/emitter.cpp). A block opens no frame: it saves the `near` it found
// (save_near), which names the block's statements while it runs, and its
// value goes at `base`, the top as it started.
struct BlockExit {
    // The `near` to put back on every way out; null when the caller puts
    // it back itself (a loop does, once, for all its rounds).
    const Cell* saved_near;
    Cell* base;

    // Keeps `near` in *copy, unless `copy` is null, for the exit to put
    // back.
    static const Cell* save_near(Cell* copy) {
        if (copy) *copy = state.near;
        return copy;
    }
    void put_near_back() const {
        if (saved_near) state.near = *saved_near;
    }
    // A code pending: `near` back, the status handed on.
    Status thrown() const {
        put_near_back();
        return Status::thrown;
    }
    // The block done: `near` back, its value copied to the frame's first
    // argument cell with `chain`, the top just past the value.
    Status done(bool chain) const {
        put_near_back();
        if (chain) *state.stack_arguments = *base;
        state.stack_top = base + 1;
        return Status::ok;
    }
};

// A statement simple_expression left (`step`, with its `fn` and `stop`),
// from `pos` in the block whose cells start at `first` and whose value
// goes at `base`: the top back at `base`, `near` at the statement (unless
// `library`: the library's own code leaves `near` at the user's
// expression), then its evaluation. Shared by the block loop and
// resume_block.
template <bool library = false>
[[gnu::always_inline]] inline Status run_statement(Step step, const Cell* fn, Cell* stop, Cell*& pos, Cell* first,
                                                   Cell* end, Cell* base, const Cell* code) {
    state.stack_top = base;
    if constexpr (!library) series::set_head(&state.near, pos - first);
    switch (step) {
        case Step::call: return eval_call_word(fn, pos, end, code, 0);
        case Step::set:
            // PERF: a value that starts with a path goes its own way, tested
            // here, out of the simple statements' code (tested in
            // simple_expression, fib took 1% more, the while bench 0.4%).
            if (pos[1].is(Type::path)) return eval_set_word_path(pos, end, code);
            return eval_set_word_value(pos, fn, end, code);
        case Step::path: return eval_path_expression(pos, end, code);
        case Step::paren: {
            // PERF: a paren goes without the general dispatch.
            const Status s = run_paren(pos++);
            if (s == Status::ok && pos < end && pos->is(Type::word)) return infix_loop(pos, end, code);
            return s;
        }
        case Step::partly:
            // PERF: the operators go on from where the simple attempt
            // stopped, without computing its part again.
            stack::push_cell();
            pos = stop;
            return infix_loop_from(word_slot_fast(pos), pos, end, code);
        case Step::set_partly: return eval_set_word_partly(pos, stop, fn, end, code);
        default:
            // A set-word left here is of neither a global nor a function
            // context (a method setting its object's fields).
            if (pos->is(Type::set_word)) return eval_field_set(pos, end, code, 0);
            return eval_expression(pos, end, code, 0);
    }
}

// How a block's statements ended: all run with tracing off or on at the
// end, or a code pending.
enum class [[nodiscard]] BlockRan : std::uint8_t { untraced, traced, thrown };

// The statements of a block of the library's own code (interpreter-blocks.cpp).
[[gnu::noinline]] BlockRan run_library_statements(Cell* pos, Cell* first, Cell* end, Cell* base, const Cell* code,
                                                  bool traced);

// The statements of a block from `pos` on (there is one at least), each
// value at `base`: simple ones computed in place, the others through
// run_statement; `traced` tells whether tracing is on as they start. With
// `library`, `near` is left at the user's expression, else it follows the
// statements (the caller has set it to the block).
template <bool library>
KIV_HOT BlockRan run_statements(Cell* pos, Cell* first, Cell* end, Cell* base, const Cell* code, bool traced) {
    if (!traced) [[likely]] {
        for (;;) {
            // PERF: an expression of plain values and fast operators, or a
            // set-word taking one, is computed here without a call; it
            // cannot raise an error, so `near` need not follow it. A word
            // calling a function goes straight to the call (about 13% of a
            // while round).
            const Cell* fn = nullptr;
            Cell* stop = nullptr;
            const Step step = simple_expression(pos, end, base, &fn, &stop);
            if (step == Step::done) {
                if (pos < end) continue;
                return BlockRan::untraced;
            }
            // PERF: the top goes back to the block's cell only before an
            // expression that pushes on its own; a simple one writes that
            // cell directly.
            const Status s = run_statement<library>(step, fn, stop, pos, first, end, base, code);
            if (collector::stack_to_clear) [[unlikely]]
                collector::clear_dead_stack();
            if (s == Status::thrown) [[unlikely]]
                return BlockRan::thrown;
            // Code ran: tracing may be on now, for the rest. PERF: the
            // untraced expressions loop on their own, so none of them tests
            // the flag again (about 4% of a while loop's instructions).
            if (tracing()) [[unlikely]]
                break;
            if (pos >= end) return BlockRan::untraced;
        }
    }
    // The rest of the block, expression by expression, with their events.
    while (pos < end) {
        state.stack_top = base;
        if constexpr (!library) series::set_head(&state.near, pos - first);
        if (eval_expression(pos, end, code, 0) == Status::thrown) [[unlikely]]
            return BlockRan::thrown;
    }
    return tracing() ? BlockRan::traced : BlockRan::untraced;
}

// eval_block's body, inlined into the call paths. PERF: a function body
// and a conditional's branch skip one call level (about 2% of fib's
// instructions).
// `near` is put back as it was when the block ends, unless `leaves_near`:
// then the caller puts it back (a loop does, once, for all its rounds).
// With `user_code` the caller knows the block is not the library's own
// code and gives its start index (see user_block). `entry_traced`:
// whether tracing is on as the block starts (run_block knows).
template <bool leaves_near, bool user_code, bool entry_traced>
KIV_HOT Status run_block_body(const Cell* block, bool chain, std::int32_t start) {
    // PERF: a block evaluation opens no call frame: nothing unwinds to one
    // (break, return and throw target loops, bodies and catches), and names
    // of <body> frames never show. Its cells start at the current top.
    [[maybe_unused]] Cell near_copy;
    const Cell* const saved_near = BlockExit::save_near(leaves_near ? nullptr : &near_copy);
    Cell code = *block;
    // Whether tracing is on, read again after anything that ran code (only
    // that can switch it on). PERF: kept in a local, the simple
    // expressions and the exit of a block of them test nothing (about 3%
    // of a while loop's instructions).
    bool traced = entry_traced;
    if constexpr (entry_traced) {
        KIV_PROPAGATE(trace_event(Event::enter, &code, nullptr, nullptr, nullptr));
        traced = tracing();
    }
    memory::SeriesBuffer* b = block::buffer(&code);
    Cell* first = b->cells();
    Cell* end = b->cells_tail();
    std::int32_t index = start;
    if constexpr (!user_code) {
        index = series::head(&code);
        if (index < 0) index = 0;
    }
    Cell* pos = first + index;
    Cell* const base = state.stack_top;
    const BlockExit exit{saved_near, base};
    if (pos >= end) {
        unset::make_at(stack::push_cell());
    } else {
        BlockRan ran;
        if (!user_code && (b->flags & memory::series_flag::library_code)) [[unlikely]] {
            ran = run_library_statements(pos, first, end, base, &code, traced);
        } else {
            state.near = code;
            ran = run_statements<false>(pos, first, end, base, &code, traced);
        }
        if (ran == BlockRan::thrown) [[unlikely]]
            return exit.thrown();
        traced = ran == BlockRan::traced;
    }
    if (traced) [[unlikely]]
        if (trace_event(Event::exit, &code, nullptr, nullptr, state.stack_top - 1) == Status::thrown)
            return exit.thrown();
    return exit.done(chain);
}

template <bool leaves_near, bool user_code>
[[gnu::noinline]] Status run_block_traced(const Cell* block, bool chain, std::int32_t start) {
    return run_block_body<leaves_near, user_code, true>(block, chain, start);
}

// PERF: a block that starts while tracing is off knows it in its first
// expression, so neither a loop's rounds nor other blocks test it there.
template <bool leaves_near = false, bool user_code = false>
KIV_HOT Status run_block(const Cell* block, bool chain, std::int32_t start = 0) {
    if (tracing()) [[unlikely]]
        return run_block_traced<leaves_near, user_code>(block, chain, start);
    return run_block_body<leaves_near, user_code, false>(block, chain, start);
}

}  // namespace kiv::interpreter::internal
