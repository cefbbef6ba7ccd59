// What the natives that run code use of the interpreter: the fast word
// read (the value cell of a word without a lookup in the common cases), the
// argument cache of a callable, parens, in-place loop rounds and plain
// expressions computed in place. The interpreter's own files share the rest
// in interpreter-internal.h.
#pragma once

#include <cstdint>

#include "runtime/cell.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/word.h"
#include "runtime/memory/memory.h"
#include "runtime/state.h"
#include "runtime/throw.h"

// The hot paths' small functions: always inlined in an optimised build.
// An unoptimised build (the sanitizer build) keeps them as calls, so that
// deep recursion does not grow every level's C++ stack frame by the locals of
// everything inlined into it.
#ifdef __OPTIMIZE__
#define KIV_HOT [[gnu::always_inline]] inline
#define KIV_HOT_LAMBDA __attribute__((always_inline))
#else
#define KIV_HOT inline
#define KIV_HOT_LAMBDA
#endif

namespace kiv::interpreter::internal {

// Symbols of the frame names <body> and <anon>.
extern std::uint32_t body_symbol;
extern std::uint32_t anon_symbol;

// The context node of an empty cache: no word is ever bound to it, so the
// lookups compare against it without testing for an unbound word first.
constexpr NodeId no_context = 0xFFFFFFFF;

// The global context and the address of its values, kept between lookups.
// PERF: a global word costs no node-to-buffer step (about 6% of a while
// round with 5 lookups). The values block's moves clear the cache: an
// expansion through the memory unit's move watch, every collection through
// its hook (node compaction may also renumber the nodes). Keeping the first
// value's address instead would need the node and the offset checked before
// each use, which costs more instructions and branches a lookup.
struct GlobalValues {
    NodeId context;  // the global context's node, no_context while the cache is empty
    Cell* cells;     // its first value
};
extern GlobalValues global_values;

// The global value cell at the index when the cache holds the context, else
// null.
KIV_HOT Cell* cached_global(NodeId context, std::int32_t index) {
    const GlobalValues& g = global_values;
    if (context != g.context) return nullptr;
    // PERF: the cells are there whenever the context is; telling so spares
    // the callers a test of the result (about 3% of a while round).
    if (!g.cells) __builtin_unreachable();
    return g.cells + index;
}
// Fills the cache from the global context (its node given).
void cache_global_values(NodeId context);

// The header cell of the function context last read, kept between
// lookups. PERF: a function's own words skip the node-to-buffer step. A
// context's header buffer never grows, so only a collection moves it, and
// every collection clears the cache.
struct LocalContext {
    NodeId context;  // no_context while the cache is empty
    const Cell* header;
};
extern LocalContext local_context;

// Clears the lookup caches: both above and the call cache (every
// collection does).
void forget_lookup_caches();

// The value cell of a word of a context whose values are on the stack,
// from its header cell: null while the function does not run.
KIV_HOT Cell* stack_value(const Cell* header, std::int32_t index) {
    if (!context::values_of(header)) return nullptr;
    // PERF: the values are there when the function runs; telling so
    // spares the callers a second test of the result.
    Cell* values = cage::at<Cell>(context::values_of(header));
    if (!values) __builtin_unreachable();
    return values + index;
}

// The value cell of a word when it can be read at once, else null: an
// unresolved word, a context without values (a function that does not
// run) and, unless `objects`, a word of an object's context (a set-word
// stores into such a field through the context unit, which marks it
// written and runs the change handler). The slow path goes through the
// context unit, which raises the right error.
template <bool objects>
KIV_HOT Cell* context_slot(const Cell* word) {
    const auto index = word::index_of(word);
    if (index < 0) [[unlikely]]
        return nullptr;
    if (Cell* v = cached_global(word::context_of(word), index)) [[likely]]
        return v;
    if (word::context_of(word) == local_context.context) [[likely]]
        return stack_value(local_context.header, index);
    if (!word::context_of(word)) [[unlikely]]
        return nullptr;
    if (word::context_of(word) == state.global_context) [[unlikely]]
        cache_global_values(word::context_of(word));
    const Cell* h = memory::buffer_of(word::context_of(word))->cells();
    if (!context::values_of(h)) [[unlikely]]
        return nullptr;
    if constexpr (!objects) {
        if ((h->header & context::flag::kind_mask) ==
            static_cast<std::uint32_t>(context::Kind::object) << context::flag::kind_shift)
            return nullptr;
    }
    if (h->header & context::flag::values_on_stack) {
        local_context = LocalContext{word::context_of(word), h};
        return cage::at<Cell>(context::values_of(h)) + index;
    }
    return memory::buffer_of(context::values_of(h))->cells() + index;
}
KIV_HOT Cell* word_slot_fast(const Cell* word) { return context_slot<true>(word); }
Cell* word_slot_slow(const Cell* word);
// The value cell a set-word may store into directly: a word of a global or
// function context; null otherwise.
KIV_HOT Cell* plain_slot(const Cell* word) { return context_slot<false>(word); }
// context::direct_field's cell, the field marked written: the caller
// stores into it at once.
Cell* marked_field_slot(const Cell* word);
// The value cell a set-word stores into at once: plain_slot's, or an
// object field's, marked written. Null when the store goes through the
// context unit (a change handler to run, an unresolved word, an error).
// PERF: a method setting its object's fields stores as a function sets its
// own words.
KIV_HOT Cell* store_slot(const Cell* word) {
    if (Cell* slot = plain_slot(word)) [[likely]]
        return slot;
    return marked_field_slot(word);
}
inline Cell* word_slot(const Cell* word) {
    Cell* slot = word_slot_fast(word);
    return slot ? slot : word_slot_slow(word);
}
// Whether the cell at `after` (the end at `end`) leaves the value before it
// alone: past the end, no word, or a word holding anything but an op. A
// word not found the fast way counts as one that might hold an op.
[[gnu::always_inline]] inline bool no_operator_at(const Cell* after, const Cell* end) {
    if (after >= end || !after->is(Type::word)) return true;
    const Cell* v = word_slot_fast(after);
    return v && !v->is(Type::op);
}

// Whether the control natives, the loops and the actions' entries take
// their in-place ways (KIV_IN_PLACE=0 switches them off, for the tests that
// compare them with the general calls).
extern bool in_place;

// The argument cache of a callable (its header cell, the entries after
// it), built on the first call.
const Cell* build_cache(const Cell* function);
inline const Cell* argument_cache(const Cell* function) {
    const Cell* c = memory::buffer_of(function::more_of(function))->cells() + 1;
    if (c->is(Type::block)) [[likely]]
        return block::buffer(c)->cells() + 1;
    return build_cache(function);
}

// Evaluates a paren, its value pushed.
Status eval_paren(const Cell* paren);

// The rounds of `while`, `repeat`, `loop`, `forever`, `until` and `foreach`,
// with their blocks run in place.
// PERF: each round's blocks skip a call level (about 50 instructions a
// while round). Called with the loop frame open; answers ok when the loop
// ends or breaks (the frame's first cell holding what the last round or
// the break left), thrown for any other pending code.
// while: `f` holds the condition block and then the body; the result is
// unset when the condition fails.
Status while_rounds(Cell* f);
// repeat: `f` holds the word, the count and the body; the word takes 1 to
// `count`.
Status repeat_rounds(Cell* f, std::int32_t count);
// loop: `f` holds the count and then the body.
Status count_rounds(Cell* f, std::int32_t count);
// foreach with one word over a block-like series: the word takes each
// value from the cursor on, the cursor moving past it before the round.
Status foreach_block_rounds(Cell* cursor, const Cell* word, const Cell* body);
// forever and until: `f` holds the body; until ends at a round whose value
// is truthy (the strict test), forever only at break.
Status forever_rounds(Cell* f);
Status until_rounds(Cell* f);
// foreach with a block of `count` words over a block-like series: the words
// take the values from the cursor on, the cursor moving past them before
// the round.
Status foreach_words_rounds(Cell* cursor, const Cell* words, std::int32_t count, const Cell* body);
// The most words such a round sets in place (and machine code sets).
constexpr std::int32_t words_in_place_most = 8;

// Computes the expression at `pos` into `out` when it is made of plain
// values and fast operators only (nothing runs, nothing can fail), `pos`
// moving past it; false otherwise, `pos` unchanged and `out` holding
// anything. Tracing must be off: such an expression fires no events.
bool eval_simple(Cell*& pos, Cell* end, Cell* out);
// eval_expression of the expression at `pos` (before `end`; no flags),
// its value pushed. PERF: one that starts with plain values and fast
// operators, then meets an operator they cannot compute, goes on from
// there, not from its start again (reduce [1 + rand 10]).
Status eval_pushed(Cell*& pos, Cell* end, const Cell* code);

}  // namespace kiv::interpreter::internal
