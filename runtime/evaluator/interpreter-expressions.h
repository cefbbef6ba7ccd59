// The parts of expressions that the block loop and the calls inline: the
// operators that follow a value, a set-word taking a call's result. The rest is in interpreter-expressions.cpp and
// interpreter-infix.cpp. Not for other units.
#pragma once

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/series.h"
#include "runtime/evaluator/interpreter-internal.h"
#include "runtime/datatypes/stack.h"

namespace kiv::interpreter::internal {

// Applies the operators that follow `pos`, left to right, to the value on
// top of the stack. PERF: the common case, a word that starts the next
// expression, costs no call; one that found the operator already goes
// straight to infix_loop_from without looking it up again.
KIV_HOT Status infix_loop(Cell*& pos, Cell* end, const Cell* code) {
    if (pos >= end || !pos->is(Type::word)) return Status::ok;
    const Cell* v = word_slot_fast(pos);
    if (!v || !v->is(Type::op)) [[likely]]
        return Status::ok;
    return infix_loop_from(v, pos, end, code);
}

// infix_loop unless `flags` hold no_infix.
KIV_HOT Status infix_unless(unsigned flags, Cell*& pos, Cell* end, const Cell* code) {
    if (flags & flag::no_infix) return Status::ok;
    return infix_loop(pos, end, code);
}

// set_word_end's way while tracing or for a store that a change handler or
// the context unit takes (interpreter-expressions.cpp).
[[gnu::noinline]] Status set_word_end_other(Cell*& pos, Cell* end, const Cell* code);

// The end of set_word_to, once the value is pushed in its frame.
// The word set is the frame's copy, as in eval_set_word.
// PERF: the slot is found from the frame's cell itself, which nothing
// changes before the store (the data stack does not move); the rarer ways
// (tracing, an unset value, a store the context unit takes) go out of
// line. Tracing is read once: a store into a slot runs nothing that could
// switch it on.
[[gnu::always_inline]] inline Status set_word_end(Cell*& pos, Cell* end, const Cell* code) {
    Cell* base = state.stack_arguments;
    Cell* slot;
    if (!tracing() && !base[1].is(Type::unset) && (slot = store_slot(base))) [[likely]] {
        *slot = base[1];
        base[0] = base[1];
        // PERF: the frame has no function context to put back.
        close_native_frame();
        // As below: the call applied the operators that follow.
        return Status::ok;
    }
    return set_word_end_other(pos, end, code);
}

// A set-word whose value starts with a call, while not tracing: `value`
// makes the call, pushing its result, and applies the operators after it.
// As eval_set_word does, in the same frame, without its general dispatch.
template <class Value>
KIV_HOT Status set_word_to(Cell* word, Cell*& pos, Cell* end, const Cell* code, Value value) {
    open_frame<false>(word::symbol_of(word), word::context_of(word), stack::header::interpreted_native, 0);
    *stack::push_cell() = *word;
    KIV_PROPAGATE(value());
    return set_word_end(pos, end, code);
}

// PERF: as a set-word taking a call, in set_word_to's frame, without
// eval_set_word's general dispatch and the second stored test, and inline
// in the block loop, without a call level of its own (together about 5% of
// the return bench's instructions).
KIV_HOT Status eval_set_word_partly(Cell*& pos, Cell* stop, const Cell* op, Cell* end, const Cell* code) {
    Cell* const word = pos;
    pos = stop;
    const Cell left = *state.stack_top;
    return set_word_to(word, pos, end, code, [&]() KIV_HOT_LAMBDA {
        stack::push_copy(&left);
        return infix_loop_from(op, pos, end, code);
    });
}

}  // namespace kiv::interpreter::internal
