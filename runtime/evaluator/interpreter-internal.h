// What the interpreter's own files share: the fast word read, one call in
// progress, and the call and body runners. Not for other units.
#pragma once

#include <cstdint>

#include "runtime/cell.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/word.h"
#include "runtime/evaluator/argument-cache.h"
#include "runtime/evaluator/interpreter.h"
#include "runtime/fire.h"
#include "runtime/interface/compiled.h"
#include "runtime/interface/stack.h"
#include "runtime/memory/memory.h"
#include "runtime/state.h"
#include "runtime/throw.h"

// The hot paths' small functions: always inlined in an optimised build.
// An unoptimised build (the sanitizer build) keeps them as calls, so that
// deep recursion does not grow every level's native frame by the locals of
// everything inlined into it.
#ifdef __OPTIMIZE__
#define KIV_HOT [[gnu::always_inline]] inline
#define KIV_HOT_LAMBDA __attribute__((always_inline))
#else
#define KIV_HOT inline
#define KIV_HOT_LAMBDA
#endif

namespace kiv::interpreter::internal {

constexpr std::int32_t compiled_max_refinements = compiled::max_refinements;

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

[[noreturn, gnu::cold, gnu::noinline]] void fire_with_word(ErrorId id, const Cell* word);
// The same raised by the pending code.
[[gnu::cold, gnu::noinline]] Status raise_with_word(ErrorId id, const Cell* word);

// ---------------------------------------------------------------------------
// Frames, inline: the same entries the stack unit writes, without a call.
// PERF: opening and closing frames is most of a call's cost.

// Whether the native stack has less than native_reserve left. PERF: reads
// the stack pointer itself; taking the frame address would cost the caller
// its frame-pointer register.
inline bool native_stack_short() {
    std::uintptr_t sp;
    asm("mov %%rsp, %0" : "=r"(sp));
    return sp < reinterpret_cast<std::uintptr_t>(state.stack_low) + stack::native_reserve;
}

// Whether a call frame could not be opened here without raising
// stack-overflow: the call stack full or the native stack nearly used up.
inline bool no_frame_room() { return state.frames_top >= state.frames_end || native_stack_short(); }

// Opens a frame with the function context's values word saved (0: no
// context). A full call stack, or (with `native_check`) a native stack
// nearly used up, goes through the stack unit, which raises
// stack-overflow (or finds that a cycle asked for the dead stack to be
// cleared, and returns).
// Frames opened without the native check are those of `either`, `if`,
// infix operators and set-words: code that recurses through them alone
// (a conditional whose branch is a word naming a block that holds the
// conditional) adds a call frame per level, so the frame limit ends it
// while the native stack still has plenty left (a few kilobytes a level
// even unoptimised, against the runtime thread's 512 MiB); every other
// call checks both. PERF: 5 instructions less a frame.
template <bool native_check = true>
inline void push_frame(std::uint32_t symbol, NodeId word_context, std::uint32_t header,
                        NodeId function_context, std::uint32_t saved_values) {
    if (state.frames_top >= state.frames_end || (native_check && native_stack_short())) [[unlikely]]
        stack::check_frame_room();
    stack::CallFrame* e = state.frames_top++;
    *e = stack::CallFrame{header, cage::offset_of(state.stack_arguments), word_context, symbol, function_context,
                          saved_values};
    state.stack_arguments = state.stack_top;
}

// Opens a frame, the function context's values word saved when there is a
// context.
template <bool native_check = true>
inline void open_frame(std::uint32_t symbol, NodeId word_context, std::uint32_t header,
                        NodeId function_context) {
    push_frame<native_check>(symbol, word_context, header, function_context,
               function_context ? context::values_of(memory::buffer_of(function_context)->cells()) : 0);
}

// open_frame for a function's frame, whose context is never 0. PERF: no
// test for one (see call_function_plain).
inline void open_function_frame(std::uint32_t symbol, NodeId word_context, NodeId function_context) {
    push_frame(symbol, word_context, stack::header::interpreted_function, function_context,
               context::values_of(memory::buffer_of(function_context)->cells()));
}

// Drops the newest frame `e`, keeping its result pushed.
inline void leave_frame(const stack::CallFrame* e) {
    state.stack_top = state.stack_arguments + 1;
    state.stack_arguments = cage::at<Cell>(e->saved_base);
}

// Closes the newest frame keeping its result pushed (the function
// context's values put back when it has one).
inline void close_frame() {
    stack::CallFrame* e = --state.frames_top;
    if (e->function_context) context::set_values(memory::buffer_of(e->function_context)->cells(), e->saved_values);
    leave_frame(e);
}

// close_frame for a frame opened with a function context. PERF: no test
// for one (see call_function_plain).
inline void close_function_frame() {
    stack::CallFrame* e = --state.frames_top;
    context::set_values(memory::buffer_of(e->function_context)->cells(), e->saved_values);
    leave_frame(e);
}

// close_frame for a frame opened without a function context. PERF: no
// test for one.
inline void close_native_frame() { leave_frame(--state.frames_top); }

// Sets a native's check flag (positions[0]) and marks its `refinements`
// refinements unused (-1 from positions[1]); the array holds
// 1 + compiled_max_refinements entries. PERF: up to eight refinements take
// two vector stores; a loop counted to `refinements` becomes a string
// store, whose start-up costs more than the few stores it makes.
KIV_HOT void clear_positions(std::int32_t* positions, std::int32_t refinements) {
    static_assert(compiled_max_refinements >= 8);
    positions[0] = 0;
    if (refinements <= 8) [[likely]] {
        for (std::int32_t k = 1; k <= 8; ++k) positions[k] = -1;
    } else {
        for (std::int32_t k = 1; k <= refinements; ++k) positions[k] = -1;
    }
}

// One call in progress.
struct Call {
    const Cell* fn;          // the function value (natives, actions, functions, routines)
    const Cell* fn_word;     // the word that names it in messages and events
    const Cell* frame_name;  // the word that names its frame
    Cell*& pos;              // where its arguments come from
    Cell* end;
    const Cell* code;        // the block holding them (null: none)
    const Cell* path;        // the calling path, or null
    Cell* refs;              // the refinements the path asks for, up to refs_end
    Cell* refs_end;
    bool infix;              // the left operand is pushed and starts the frame
};

// The argument cache of a callable (its header cell, the entries after
// it), built on the first call.
const Cell* build_cache(const Cell* function);
inline const Cell* argument_cache(const Cell* function) {
    const Cell* c = memory::buffer_of(function::more_of(function))->cells() + 1;
    if (c->is(Type::block)) [[likely]]
        return block::buffer(c)->cells() + 1;
    return build_cache(function);
}

// Opens the frame, fetches the arguments, calls and closes; the result is
// the top cell (the frame's base).
Status invoke(Call& c);
// Calls a function value met in code: a copy of it is pushed first and
// the result takes its cell.
Status call_value(const Cell* fn, const Cell* word, const Cell* frame_name, Cell*& pos, Cell* end,
                  const Cell* code, const Cell* path, Cell* refs, Cell* refs_end);
// Runs a function!'s body in its frame (the current one): the context's
// values are the frame's cells, return and exit stop here, the result is
// the frame's first cell. The frame is left open.
Status run_body(const Cell* fn, const Cell* name);
// Evaluates a paren, its value pushed.
Status eval_paren(const Cell* paren, std::uint32_t frame_symbol);

// The rounds of `while`, `repeat`, `loop` and `foreach`, with their blocks run in place.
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

// An entry of the call table: a callable's more block and its argument
// cache.
struct CallEntry {
    NodeId more;         // 0: empty
    const Cell* cache;   // the argument cache's header cell
};

// Where native code finds the call table (two entries a set: the set's
// byte offset is (more << 3) & set_mask) and the entries of `if`, `either`
// (2 in a row) and `return`.
struct NativeCodeTables {
    CallEntry* call_entries;
    std::uintptr_t set_mask;
    CallEntry* conditionals;
    CallEntry* return_entry;
};
NativeCodeTables native_code_tables();
// The argument cache of a callable through the call table. GC: may build it.
const Cell* cached_arguments_of(const Cell* function);

// Computes the expression at `pos` into `out` when it is made of plain
// values and fast operators only (nothing runs, nothing can fail), `pos`
// moving past it; false otherwise, `pos` unchanged and `out` holding
// anything. Tracing must be off: such an expression fires no events.
bool eval_simple(Cell*& pos, Cell* end, Cell* out);

// Whether an argument cache entry is an evaluated argument taking `type`.
bool entry_takes(const Cell* entry, Type type);
// The bits of an op's cache header that pick its arithmetic after an
// operand that needed a call (its kind, and that it takes one that way).
std::uint32_t cache_infix_mask();
// The bits of that mask's arithmetic kind which a cache of the callable (a
// native, action or op) holds when its calls may compute it without the
// entry; 0 when they may not.
std::uint32_t fast_bits_of(const Cell* callable);
// The cache header's flag of a body of user code run from its head.
std::uint32_t cache_user_body();
// The body of a function! called by the plain path, its frame open with
// the arguments fetched (the context's values at `base`, the body flag
// set): as call_function_plain runs it, return and exit taken.
Status run_function_body(const Cell* fn, Cell* base);

// Entry points for native code (native-code.h) handing a block back to the
// interpreter. resume_block finishes a block from a statement's start or
// (with `infix`) from an operator, its left value pushed at `base`; a null
// `saved_near` leaves `near` as the block leaves it (a loop's block).
Status resume_block(const Cell* code, Cell* first, Cell* pos, Cell* end, Cell* base, const Cell* saved_near,
                    bool chain, bool infix);
// resume_set_word does the same inside the frame of a set-word, open at
// `base` with the word and the value so far pushed: it applies the
// operators (with `infix`, from `pos`), ends the set-word and goes on with
// the block.
Status resume_set_word(const Cell* code, Cell* first, Cell* pos, Cell* end, Cell* base,
                       const Cell* saved_near, bool chain, bool infix);
// finish_infix ends an op call whose frame holds both operands.
Status finish_infix(const Cell* kept_op, const Cell* word, Cell* pos, Cell* end, const Cell* code);
// The op as the function it wraps.
Cell op_function(const Cell* op);

// The trace machinery's start-up.
void init_tracing();

// ---------------------------------------------------------------------------
// The call table (argument-cache.cpp).

namespace cache_flag = arg_cache::flag;
using arg_cache::accepts;
using arg_cache::any_but_unset;
using arg_cache::max_plain_arguments;

// The argument caches of the callables called lately, by their more
// block's node. PERF: the cache is otherwise four dependent loads away
// (the more block, its cache cell, the cache block). Neither block moves
// but in a collection, which clears the table. Two ways a set: with one,
// two callables of a loop that share a set (node numbering decides) would
// miss on every call.
constexpr std::uint32_t call_set_count = 128;
extern CallEntry call_entries[call_set_count * 2];
// The argument caches of the `if` (index 0) and `either` (1) natives
// found to hold the library's spec, of the `return` native and of the
// `pick` action and of the `reduce` native (see standard_conditional,
// standard_return, standard_pick, standard_reduce).
extern CallEntry conditional_entries[2];
extern CallEntry return_entry;
extern CallEntry pick_entry;
extern CallEntry reduce_entry;
// Builds the callable's cache and enters it in its set. GC: may allocate.
[[gnu::noinline]] const Cell* fill_call_entry(const Cell* function, CallEntry* set);

// The table's set for a more block.
KIV_HOT CallEntry* call_set(NodeId more) {
    // The set's byte offset straight from the node id: ((more >> 1) & mask)
    // entries of 16 bytes. PERF: a shift and a mask, where the entry index
    // would take two shifts.
    static_assert(sizeof(CallEntry) == 16);
    const std::uintptr_t offset = (std::uintptr_t{more} << 3) & (((call_set_count - 1) << 1) * sizeof(CallEntry));
    return reinterpret_cast<CallEntry*>(reinterpret_cast<char*>(call_entries) + offset);
}

// The argument cache of a callable, through the table.
KIV_HOT const Cell* cached_arguments(const Cell* function) {
    CallEntry* set = call_set(function::more_of(function));
    if (set[0].more == function::more_of(function)) [[likely]]
        return set[0].cache;
    if (set[1].more == function::more_of(function)) return set[1].cache;
    return fill_call_entry(function, set);
}

// Whether a function's body cell is a block of three cells from its head:
// a word, the word of the function's first argument and an integer.
KIV_HOT bool picks_argument(const Cell* fn, const Cell* body) {
    if (!body->is(Type::block) || series::head(body) < 0) return false;
    memory::SeriesBuffer* b = block::buffer(body);
    const Cell* c = b->cells() + series::head(body);
    return b->cells_tail() - c == 3 && c[0].is(Type::word) && c[1].is(Type::word) &&
           word::context_of(c + 1) == function::context_of(fn) && word::index_of(c + 1) == 0 && c[2].is(Type::integer);
}

// The fast kind of a native or action, as cache header bits.
std::uint32_t fast_bits(const Cell* fn);
// The argument cache of an `if` or `either` native (branches 1 or 2), a
// `return` native and a `pick` action when it holds the spec the
// interpreter's own ways rely on, which is then remembered in its entry;
// else null. GC: may build the cache.
template <std::int32_t branches>
[[gnu::noinline]] const Cell* standard_conditional(const Cell* fn);
[[gnu::noinline]] const Cell* standard_return(const Cell* fn);
[[gnu::noinline]] const Cell* standard_pick(const Cell* fn);
[[gnu::noinline]] const Cell* standard_reduce(const Cell* fn);

// ---------------------------------------------------------------------------
// What the evaluator's units call of each other out of line.

// interpreter-simple.cpp: a paren holding one expression of plain values
// and fast operators (see simple_value) and nothing else, its value
// computed into `out` without running anything. False for any other paren
// (`out` then holds anything), which the caller evaluates the general way.
// PERF: such a paren needs no block run (its `near` and depth count), and
// an operator taking it as its right operand no frame: `(i + j - 1) * (i +
// j - 2)` is computed in place.
[[gnu::noinline]] bool simple_paren(const Cell* paren, Cell* out);

// interpreter-arguments.cpp.
Status fetch_argument(Call& c, const Cell* entry, bool check, bool infix_second);
Status fetch_arguments(Call& c, const Cell* cache, std::int32_t already, std::int32_t* positions);
// The general fetch from the argument `from` on, out of line.
[[gnu::noinline]] Status fetch_plain_from(const Cell* fn, const Cell* word, const Cell* cache, Cell*& pos,
                                          Cell* end, const Cell* code, std::int32_t from = 0);
// The cells of a function's frame after its mandatory arguments: false and
// none for each refinement and its arguments, false and none for the locals.
void push_defaults(const Cell* cache);
// The cache entry of the refinement a path item names, or null.
const Cell* find_refinement(const Cell* cache, const Cell* item);
// The argument error of a call whose argument `value` its entry refuses,
// raised by the pending code, or as the exception. PERF: fire where a
// return from the check costs the call path that holds it (fetch_entry,
// inlined into the plain calls: about 1% of a loop of calls).
[[gnu::cold, gnu::noinline]] Status raise_expect_arg(const Call& c, const Cell* entry, const Cell* value);
[[noreturn, gnu::cold, gnu::noinline]] void fire_expect_arg(const Call& c, const Cell* entry, const Cell* value);

// interpreter-calls.cpp.
// A word holding a function value of any kind, at `pos`, called with no
// refinements while not tracing; `pos` moves past its arguments and the
// operators that follow.
Status eval_call_word(const Cell* fn, Cell*& pos, Cell* end, const Cell* code, unsigned flags);
// Checks an infix call's left operand against the first argument.
Status check_left(const Call& c, const Cell* cache);
// call_native_general out of line.
[[gnu::noinline]] Status call_native_other(const Cell* native, const Cell* word, Cell*& pos, Cell* end,
                                          const Cell* code);
// `reduce` called by a word with no refinements while not tracing.
[[gnu::noinline]] Status call_reduce(const Cell* native, const Cell* word, Cell*& pos, Cell* end, const Cell* code);
// A native or action called through a path of refinement words, while not
// tracing (native_path_call out of line).
Status call_native_path(const Cell* native, const Cell* word, const Cell* path, Cell* refs, Cell* refs_end,
                        Cell*& pos, Cell* end, const Cell* code);
// A function or routine called by a word, with no refinements, while not
// tracing; its frame is named `frame_name` (the word, or <anon> for a
// function reached through a path).
Status call_plain(Cell* fn, const Cell* word, const Cell* frame_name, Cell*& pos, Cell* end, const Cell* code);
// A function body that is not a block of user code from its head: a block
// of the library's, or anything else (the result is none).
[[gnu::noinline]] Status run_other_body(const Cell* body, Cell* base);
[[gnu::noinline]] bool picked_argument(const Cell* fn, const Cell* cache, Cell*& pos, Cell* end);
[[gnu::noinline]] bool plain_body_call(const Cell* fn, const Cell* cache, Cell*& pos, Cell* end);
[[gnu::noinline]] Status call_routine_plain(const Cell* routine, const Cell* word, Cell*& pos, Cell* end,
                                            const Cell* code);

// interpreter-blocks.cpp.
// A paren met by the untraced block loop, run while tracing is still off.
// PERF: without eval_block's tracing test and its chain flag (about 3% of
// a loop whose statement is `(i)`).
[[gnu::noinline]] Status run_paren(const Cell* paren);

// interpreter-infix.cpp: applies the operators from the one at `pos` (a
// word holding `op`) on, left to right, to the value on top of the stack.
Status infix_loop_from(const Cell* op, Cell*& pos, Cell* end, const Cell* code);

// interpreter-expressions.cpp.
// A set-word expression at `pos`, its value not simple, while not tracing:
// `v` is the value of the word that starts it, or null. PERF: the block
// loop's simple attempt has looked that word up already.
Status eval_set_word_value(Cell*& pos, const Cell* v, Cell* end, const Cell* code);
// An expression that starts with a path, at `pos`, while not tracing.
Status eval_path_expression(Cell*& pos, Cell* end, const Cell* code);

// interpreter-paths.cpp: the function a path of two words calls when the
// first holds an object and the second names a field of it holding a
// function (`p/step`): the field's cell, its word in `*name`; null for any
// other path, which eval_path takes. Runs nothing.
const Cell* method_path(const Cell* path, Cell* name);
// The call of a method_path's function `method`, `pos` past the path, while
// not tracing: as eval_path calls it, its frame unnamed.
Status call_method(const Cell* method, const Cell* name, Cell*& pos, Cell* end, const Cell* code);
// A set-word expression at `pos` whose word is of neither a global nor a
// function context (a method setting its object's fields), while not
// tracing.
Status eval_field_set(Cell*& pos, Cell* end, const Cell* code, unsigned flags);

}  // namespace kiv::interpreter::internal
