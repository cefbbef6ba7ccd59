// What the interpreter's own files share: frames, one call in progress, the
// call and body runners and the call table. Not for other units: the
// natives reach the interpreter through interpreter-natives.h, machine code
// through interpreter-machine-code.h, both included here.
#pragma once

#include <cstdint>

#include "runtime/cell.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/word.h"
#include "runtime/evaluator/argument-cache.h"
#include "runtime/evaluator/interpreter-machine-code.h"
#include "runtime/evaluator/interpreter-natives.h"
#include "runtime/evaluator/interpreter.h"
#include "runtime/evaluator/natives/natives.h"
#include "runtime/fire.h"
#include "runtime/datatypes/stack.h"
#include "runtime/memory/memory.h"
#include "runtime/state.h"
#include "runtime/throw.h"

namespace kiv::interpreter::internal {

[[noreturn, gnu::cold, gnu::noinline]] void fire_with_word(ErrorId id, const Cell* word);
// The same raised by the pending code.
[[gnu::cold, gnu::noinline]] Status raise_with_word(ErrorId id, const Cell* word);

// ---------------------------------------------------------------------------
// Frames, inline: the same entries the stack unit writes, without a call.
// PERF: opening and closing frames is most of a call's cost.

// Whether the C++ stack has less than cpp_stack_reserve left. PERF: reads
// the stack pointer itself; taking the frame address would cost the caller
// its frame-pointer register.
inline bool cpp_stack_short() {
    std::uintptr_t sp;
    asm("mov %%rsp, %0" : "=r"(sp));
    return sp < reinterpret_cast<std::uintptr_t>(state.stack_low) + stack::cpp_stack_reserve;
}

// Whether a call frame could not be opened here without raising
// stack-overflow: the call stack full or the C++ stack nearly used up.
inline bool no_frame_room() { return state.frames_top >= state.frames_end || cpp_stack_short(); }

// Opens a frame with the function context's values word saved (0: no
// context). A full call stack, or (with `native_check`) a C++ stack
// nearly used up, goes through the stack unit, which raises
// stack-overflow (or finds that a cycle asked for the dead stack to be
// cleared, and returns).
// Frames opened without the native check are those of `either`, `if`,
// infix operators and set-words: code that recurses through them alone
// (a conditional whose branch is a word naming a block that holds the
// conditional) adds a call frame per level, so the frame limit ends it
// while the C++ stack still has plenty left (a few kilobytes a level
// even unoptimised, against the runtime thread's 512 MiB); every other
// call checks both. PERF: 5 instructions less a frame.
template <bool native_check = true>
inline void push_frame(std::uint32_t symbol, NodeId word_context, std::uint32_t header,
                        NodeId function_context, std::uint32_t saved_values) {
    if (state.frames_top >= state.frames_end || (native_check && cpp_stack_short())) [[unlikely]]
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
// 1 + natives::max_refinements entries. PERF: up to eight refinements take
// two vector stores; a loop counted to `refinements` becomes a string
// store, whose start-up costs more than the few stores it makes.
KIV_HOT void clear_positions(std::int32_t* positions, std::int32_t refinements) {
    static_assert(natives::max_refinements >= 8);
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
// The trace machinery's start-up.
void init_tracing();

// ---------------------------------------------------------------------------
// The call table (argument-cache.cpp).

namespace cache_flag = arg_cache::flag;
using arg_cache::accepts;
using arg_cache::any_but_unset;
using arg_cache::max_plain_arguments;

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
// The natives with ways of their own in interpreter-control.cpp, by slot:
// their argument caches when they hold the spec those ways rely on (see
// standard_native), and the check that remembers it.
extern CallEntry own_entries[natives::count + 1];
[[gnu::noinline]] const Cell* standard_native(const Cell* fn, natives::Native slot);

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
// The same for the paren's items from `pos` to `end`.
[[gnu::noinline]] bool simple_paren_items(Cell* pos, Cell* end, Cell* out);

// interpreter-paths.cpp: one read step that the datatype's own step
// would answer with nothing run and nothing raised: a block!'s value by an
// integer (none outside the block), an object's field by a word (not
// unset), a map's value by any key (none when absent).
// Answers the value's cell (valid until anything changes the container),
// or null for any other step, which goes through the datatype.
const Cell* step_in_place(const Cell* current, const Cell* selector);
// step_in_place's step on a map, for callers in other units (machine code).
const Cell* map_value_in_place(const Cell* map, const Cell* key);
// interpreter-paths.cpp: a path of a word and one selector or more whose
// read can neither fail nor run anything: each step in place
// (step_in_place), each selector an item as written, a get-word's value
// or a paren that simple_paren computes. Answers the value's cell (valid
// until anything changes the container), or null for any other path and
// for a value the walk would not push as it is (a function it calls, an
// unset value), which the caller evaluates the general way. PERF: such a
// read needs no walk: no selector pushed, no dispatch on the datatype
// (`heap/:i`, `body/x`, `vars/:name`, `a/:j/1`).
// Where a path's steps in place stopped: its first item (null when the
// walk could not start: then nothing else is set), the item of the next
// step, the end, the value so far and the one before it (null when that is
// the first word's), and whether the next item is a paren that
// simple_paren refused.
struct PathStop {
    Cell* first;
    Cell* item;
    Cell* last;
    const Cell* v;
    const Cell* parent;
    bool not_simple;
};
// path_value's walk: its value, or null with `stop` telling where the
// walk stopped, for read_stopped to go on from there.
[[gnu::noinline]] const Cell* walk_in_place(const Cell* path, PathStop* stop);
// path_value: that read of any code value, null for one that is not a
// path. path_number: the same when the value is a number, else null.
[[gnu::noinline]] const Cell* path_value(const Cell* value);
// path_value keeping where a path's walk stopped in kept_path_stop, for
// eval_unread to go on from there before anything runs.
extern PathStop kept_path_stop;
[[gnu::noinline]] const Cell* path_value_kept(const Cell* value);
[[gnu::noinline]] const Cell* path_number(const Cell* value);
// Whether there is room for an in-place way here: not near the stacks'
// limits (see plain_path_frames), where the general ways, which open more
// frames and push more cells, meet a stack overflow where they meet it
// with the in-place ways switched off. `frames_end` is null when the way
// is switched off. PERF: the limits are worked out at start-up. The stack
// pointer is read as cpp_stack_short reads it.
extern std::uintptr_t plain_native_low;
inline bool room_below(const stack::CallFrame* frames_end) {
    std::uintptr_t sp;
    asm("mov %%rsp, %0" : "=r"(sp));
    return state.frames_top < frames_end && state.stack_top + plain_path_cells < state.stack_end &&
           sp >= plain_native_low;
}
// Whether path_value and plain_set_path take a path here: not when
// KIV_PLAIN_PATHS=0 switches them off (for the tests that compare them
// with the walk), nor near the stacks' limits.
extern const stack::CallFrame* plain_frames_end;
inline bool plain_path_room() { return room_below(plain_frames_end); }
// in_place (interpreter-natives.h); in_place_room: whether the control
// natives take their in-place ways here, not near the stacks' limits.
extern const stack::CallFrame* in_place_frames_end;
inline bool in_place_room() { return room_below(in_place_frames_end); }

// interpreter-paths.cpp: a set-path whose steps up to the last path_value
// would read, storing `value` where the walk would with nothing else to
// do: a block's cell by an integer within it (no owner watching), an
// object's field that no change handler watches (marked written), a map's
// entry by any key that a map may hold (a new key added as the map's own
// step adds it, which may allocate: nothing is read after it). False,
// having changed nothing, for anything else (the walk then raises its
// errors, runs the handler).
[[gnu::noinline]] bool plain_set_path(const Cell* path, const Cell* value);
// interpreter-paths.cpp: the read of a path (or get-path, or with `get`
// one that calls nothing), pushed, while not tracing: each step in place
// where step_in_place takes it, else the datatype's; a function it
// reaches called with the items after it as refinements, `pos` moving
// past the arguments. eval_path's way when it sets nothing.
Status read_path(const Cell* path, Cell*& pos, Cell* end, const Cell* code, bool get);
// read_path of a path that starts an expression. PERF: a method called
// through its object's word (`s/start job now`) goes to its call without
// the walk's stop and read_stopped's tests: about a tenth of the
// instructions of a loop of such calls.
Status read_path_call(const Cell* path, Cell*& pos, Cell* end, const Cell* code);
// read_path from where walk_in_place stopped.
[[gnu::noinline]] Status read_stopped(const Cell* path, const PathStop& stop, Cell*& pos, Cell* end,
                                      const Cell* code, bool get);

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
// An error of a call's arguments or refinements, raised as `raise` does
// while the call's frame is the newest; when that frame names nothing (a
// function reached through a path), the error's `where` names the call
// (`word`: the word or path its message names) rather than a caller.
[[gnu::cold, gnu::noinline]] Status raise_call_error(const Cell* word, ErrorId id, const Cell* arg1,
                                                     const Cell* arg2 = nullptr, const Cell* arg3 = nullptr);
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
[[gnu::noinline]] Status run_other_body(const Cell* fn, const Cell* body, Cell* base);
// The calls of functions made without a frame (plain_body_call off while
// KIV_IN_PLACE=0): see interpreter-calls.cpp.
[[gnu::noinline]] bool picked_argument(const Cell* fn, const Cell* cache, Cell*& pos, Cell* end);
[[gnu::noinline]] bool plain_body_call(const Cell* fn, const Cell* cache, Cell*& pos, Cell* end);
// The functions whose calls plain_body_call refused again and again, by
// their more block's node: a table of one entry a slot, a newer function
// taking the slot. PERF: a body of words that is not one plain expression
// (a helper calling a native, `pick tokens pos`), or a call site whose
// arguments are not plain, costs each call the arguments computed for
// nothing (about 70 instructions, 1% of the calc bench); after
// max_plain_body_misses refusals in a row such a function's calls no longer
// try, until the next collection forgets the table. A refusal costs only
// time: the call then takes its frame, as every refused one does.
struct PlainBodyMiss {
    NodeId more;
    std::uint32_t misses;
};
constexpr std::uint32_t plain_body_miss_slots = 256;
constexpr std::uint32_t max_plain_body_misses = 8;
extern PlainBodyMiss plain_body_misses[plain_body_miss_slots];
// Not 0 when some function's calls no longer try, or KIV_IN_PLACE=0 (no
// function's do). PERF: while none is, a call tests only this.
extern std::uint32_t plain_body_skipping;
// Whether a function's calls still try plain_body_call.
KIV_HOT bool plain_body_wanted(const Cell* fn) {
    if (!plain_body_skipping) [[likely]]
        return true;
    const PlainBodyMiss& m = plain_body_misses[(function::more_of(fn) >> 2) % plain_body_miss_slots];
    return in_place && (m.more != function::more_of(fn) || m.misses < max_plain_body_misses);
}
// Counts a refusal of plain_body_call.
[[gnu::cold, gnu::noinline]] void plain_body_missed(const Cell* fn);
// Forgets the refusals (every collection does: it may renumber the nodes).
void forget_plain_body_misses();
[[gnu::noinline]] Status call_routine_plain(const Cell* routine, const Cell* word, Cell*& pos, Cell* end,
                                            const Cell* code);

// interpreter-control.cpp: `any` (true) or `all`, `unless`, `switch`, `case`,
// `break`, `continue` (with `continue_`) and the loops of several
// arguments (call_loop: `while`, `loop`, `repeat`, `foreach`, by `slot`)
// called by a word with no refinements while not tracing, their blocks
// taken where they stand in the code; the general call for any other
// shape or spec.
template <bool any>
[[gnu::noinline]] Status call_any_all(const Cell* native, const Cell* word, Cell*& pos, Cell* end,
                                      const Cell* code);
[[gnu::noinline]] Status call_unless(const Cell* native, const Cell* word, Cell*& pos, Cell* end,
                                     const Cell* code);
[[gnu::noinline]] Status call_switch(const Cell* native, const Cell* word, Cell*& pos, Cell* end,
                                     const Cell* code);
[[gnu::noinline]] Status call_case(const Cell* native, const Cell* word, Cell*& pos, Cell* end, const Cell* code);
[[gnu::noinline]] Status call_break(const Cell* native, const Cell* word, Cell*& pos, Cell* end,
                                    const Cell* code, bool continue_);
[[gnu::noinline]] Status call_loop(const Cell* native, const Cell* word, Cell*& pos, Cell* end, const Cell* code,
                                   natives::Native slot);

// interpreter-blocks.cpp.
// A paren met by the untraced block loop, run while tracing is still off.
// PERF: without eval_block's tracing test and its chain flag (about 3% of
// a loop whose statement is `(i)`).
[[gnu::noinline]] Status run_paren(const Cell* paren);

// interpreter-infix.cpp: applies the operators from the one at `pos` (a
// word holding `op`) on, left to right, to the value on top of the stack.
Status infix_loop_from(const Cell* op, Cell*& pos, Cell* end, const Cell* code);

// The op `op` applied in place to `left`, a value computed by the
// in-place expressions (see simple_tail), and the right operand at
// `operand`, when both are chars or both words and the op is a comparison
// whose argument cache is built already (building it may run a
// collection, which the caller's cells would not survive): its result in
// `left`. False, having changed nothing, otherwise. Nothing can fail nor
// run here.
[[gnu::noinline]] bool scalars_tail(const Cell* op, Cell* left, const Cell* operand);

// interpreter-expressions.cpp.
// A set-word expression at `pos`, its value not simple, while not tracing:
// `v` is the value of the word that starts it, or null. PERF: the block
// loop's simple attempt has looked that word up already.
Status eval_set_word_value(Cell*& pos, const Cell* v, Cell* end, const Cell* code);
// An expression that starts with a path, at `pos`, while not tracing.
Status eval_path_expression(Cell*& pos, Cell* end, const Cell* code);
// A value that starts with the path at `pos`, while not tracing, where
// walk_in_place stopped (`stop`), and the operators after it unless
// `flags` has no_infix: the arguments' and eval_expression's way on.
[[gnu::noinline]] Status eval_stopped_path(Cell*& pos, Cell* end, const Cell* code, const PathStop& stop,
                                           unsigned flags);
// A value that path_value_kept did not read, while not tracing, nothing
// run since: a path on from kept_path_stop, anything else evaluated.
[[gnu::noinline]] Status eval_unread(Cell*& pos, Cell* end, const Cell* code, unsigned flags);

// interpreter-calls.cpp: a function! `method` that a path reached, with
// no refinements, while not tracing: called as by a word (its frame
// <anon>), a copy of it kept below the frame; `name` names it in messages.
Status call_method(const Cell* method, const Cell* name, Cell*& pos, Cell* end, const Cell* code);
// read_stopped of a path evaluated as a value or a statement, while not
// tracing: the way every read of a path goes on once walk_in_place stopped
// (a set-word's value, an operand, an argument, a condition). PERF: a
// method its walk reached through its object's word (`job: s/finish
// now`, `print c/lookup k`) goes to call_method at once, and a native
// its first word holds to call_native_path, without read_stopped's call
// and tests.
KIV_HOT Status read_stopped_value(const Cell* path, const PathStop& stop, Cell*& pos, Cell* end,
                                         const Cell* code) {
    if (stop.first && stop.parent && stop.item == stop.last && stop.v->is(Type::function) &&
        stop.item[-1].is(Type::word) && path->is(Type::path) && !tracing() && in_place_room()) [[likely]] {
        const Cell name = stop.item[-1];
        const Cell fn = *stop.v;
        return call_method(&fn, &name, pos, end, code);
    }
    if (stop.first && !stop.parent && (stop.v->is(Type::native) || stop.v->is(Type::action)) &&
        path->is(Type::path) && !tracing() && in_place_room()) {
        // PERF: a native called with refinements (`bottom: take/last
        // heap`), as read_path_call calls it.
        const Cell p = *path;
        const Cell fn = *stop.v;
        return call_native_path(&fn, stop.first, &p, stop.first + 1, stop.last, pos, end, code);
    }
    return read_stopped(path, stop, pos, end, code, false);
}
// A set-word expression at `pos` whose word is of neither a global nor a
// function context (a method setting its object's fields), while not
// tracing.
Status eval_field_set(Cell*& pos, Cell* end, const Cell* code, unsigned flags);

}  // namespace kiv::interpreter::internal
