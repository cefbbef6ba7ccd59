// What machine code (machine-code/) uses of the interpreter: the call table
// through which it finds a callable's argument cache, the bits of a cache
// header it tests, and the entries that hand a block, a body or an operator
// back to the interpreter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/cell.h"
#include "runtime/evaluator/interpreter-natives.h"
#include "runtime/evaluator/machine-code/machine-code.h"
#include "runtime/throw.h"

namespace kiv::interpreter::internal {

// How many parens nested in one another simple_paren (interpreter-simple.cpp)
// computes without running anything; deeper ones are evaluated the general
// way. Machine code computes as deep, no deeper.
constexpr std::int32_t simple_paren_max_depth = 8;

// Near the stacks' limits no path is read or set in place: the general way
// opens frames that the in-place one does not (a set-path's, an operator's
// whose operand is a path) and pushes more cells, so only it meets a stack
// overflow there, and it meets it where it does with the in-place ways
// off: the error's text and place do not depend on the way. In place
// needs more room than the general way may use for an expression of the
// in-place shapes (a set-path's frame, an operator's frame at each simple
// paren level, their cells), with room to spare: frames, argument cells
// and C++ stack bytes. Machine code checks the same frames and cells.
constexpr std::int32_t plain_path_frames = 32;
constexpr std::int32_t plain_path_cells = 128;
constexpr std::size_t plain_path_cpp_stack_bytes = std::size_t{64} << 10;
// plain_path_frames short of the call stack's limit (stack::frame_limit),
// set at start-up: plain_path_room's bound of the frames' top, which
// machine code's paths test too.
extern const stack::CallFrame* path_frames_end;

// An entry of the call table: a callable's more block and its argument
// cache.
struct CallEntry {
    NodeId more;         // 0: empty
    const Cell* cache;   // the argument cache's header cell
};

// Where machine code finds the call table (two entries a set: the set's
// byte offset is (more << 3) & set_mask) and the entries of `if`, `either`
// (2 in a row) and `return`, and the entries of the natives the interpreter
// runs in place (own_entries, by slot).
struct MachineCodeTables {
    CallEntry* call_entries;
    std::uintptr_t set_mask;
    CallEntry* conditionals;
    CallEntry* return_entry;
    CallEntry* pick_entry;
    CallEntry* reduce_entry;
    CallEntry* own_entries;
};
MachineCodeTables machine_code_tables();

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
// The cache header's flags of a function whose body picks from its
// argument (see picked_argument) and of a leaf routine.
std::uint32_t cache_picks();
std::uint32_t cache_plain_body();
std::uint32_t cache_leaf_routine();
// Whether evaluating a word holding a value of this datatype pushes it as
// it is (not a call, an op or an unset value).
bool pushed_as_is(Type type);
// The body of a function! called by the plain path, its frame open with
// the arguments fetched (the context's values at `base`, the body flag
// set): as call_function_plain runs it, return and exit taken.
Status run_function_body(const Cell* fn, Cell* base);

// Entry points for machine code (machine-code.h) handing a block back to the
// interpreter. resume_block finishes a block from a statement's start or
// (with `infix`) from an operator, its left value pushed at `base`; a null
// `saved_near` leaves `near` as the block leaves it (a loop's block).
Status resume_block(const Cell* code, Cell* first, Cell* pos, Cell* end, Cell* base, const Cell* saved_near,
                    bool chain, bool infix);
// resume_statement runs the one statement at `pos` as resume_block would,
// `pos` moved past it.
Status resume_statement(const Cell* code, Cell* first, Cell*& pos, Cell* end, Cell* base);
// start_native_path does the same for a statement that calls a native
// through a path of its first word, a set-word before it or none: the call
// made with no statement dispatch; anything else as resume_statement.
Status start_native_path(const Cell* code, Cell* first, Cell*& pos, Cell* end, Cell* base);
// start_loop does the same for a statement that starts with a loop's word
// (`while`, `forever`, `loop`, `repeat`, `foreach`): the native called with
// no statement dispatch, and for `while` and `forever` on blocks written in
// the code (tracing off, the native's own spec) its frame opened and its
// entry run with no argument fetch; anything else as resume_statement.
Status start_loop(const Cell* code, Cell* first, Cell*& pos, Cell* end, Cell* base);
// The rounds of such a `while` or `forever` whose loop code a function's
// machine code started itself, the native's frame (its blocks at `f`) and
// the loop's open as start_loop and the native open them: from where that
// code returned (`at`), as the native goes on from there; then both frames
// closed, the loop's value in the native's first cell, as start_loop
// leaves it.
Status finish_started_loop(Cell* f, bool while_, machine_code::LoopAt at);
// resume_set_word does the same inside the frame of a set-word, open at
// `base` with the word and the value so far pushed: it applies the
// operators (with `infix`, from `pos`), ends the set-word and goes on with
// the block.
Status resume_set_word(const Cell* code, Cell* first, Cell* pos, Cell* end, Cell* base,
                       const Cell* saved_near, bool chain, bool infix);
// resume_reduce ends a reduce of a short block that machine code began:
// its frame open at `base` (the block, then the cell of the result), the
// values of the expressions before `pos` gathered from base + 2 up to
// `top` (with `infix`, the last of them still to take the operators at
// `pos`), the rest evaluated and the block made, as the reduce entry
// would; the result in the frame's first cell.
Status resume_reduce(const Cell* code, Cell* pos, Cell* end, Cell* base, Cell* top, bool infix);
// finish_infix ends an op call whose frame holds both operands.
Status finish_infix(const Cell* kept_op, const Cell* word, Cell* pos, Cell* end, const Cell* code);
// finish_conditional ends a call of if, either or unless whose frame
// holds the condition, `pos` past it (moved past the branches).
Status finish_conditional(const Cell* native, const Cell* word, Cell*& pos, Cell* end, const Cell* code);
// The op as the function it wraps.
Cell op_function(const Cell* op);

// ---------------------------------------------------------------------------
// The call table (argument-cache.cpp).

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

// The argument cache of a callable when the table holds it, else null:
// nothing is built.
KIV_HOT const Cell* table_cache(const Cell* function) {
    const CallEntry* set = call_set(function::more_of(function));
    if (set[0].more == function::more_of(function)) [[likely]]
        return set[0].cache;
    if (set[1].more == function::more_of(function)) return set[1].cache;
    return nullptr;
}

// The argument cache of a callable, through the table.
KIV_HOT const Cell* cached_arguments(const Cell* function) {
    if (const Cell* cache = table_cache(function)) [[likely]]
        return cache;
    return fill_call_entry(function, call_set(function::more_of(function)));
}

}  // namespace kiv::interpreter::internal
