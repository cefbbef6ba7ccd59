// The interpreter: evaluates code held as values. A block is walked
// expression by expression; each expression leaves one value on the
// argument stack. Words are read from their contexts, set-words and
// set-paths assign, paths select and call, parens nest, and natives,
// actions, functions and routines are called with their arguments fetched
// from the code as their specs say. Infix operators apply strictly left to
// right, with no precedence.
//
// Positions in code are cell pointers into the code block's buffer. They
// stay readable when the code changes under them: a pointer on the C++
// stack pins its buffer, and a buffer abandoned by expansion keeps its
// bytes while pinned.
//
// Flow: Status::thrown means a break, continue, return, exit, throw or error
// code is pending (state.thrown_code) and the stacks stand as its thrower
// set them; callers return at once. An error raised as a C++ exception
// (fire) passes through the interpreter's own code, which holds nothing
// that needs undoing on the C++ stack, to the nearest boundary listed below
// ("Where an error changes channel"), most often the call of the native or
// action that raised it, and goes on from there as the pending code.
//
// The argument cache: the first call of a function, native, action or
// routine builds from its spec a block of entries (one typeset! per
// argument, one refinement! per refinement, an integer! for the locals) and
// keeps it in the second cell of the value's "more" block; every later call
// walks it.
//
// GC: evaluation runs any code, so everything here may allocate and
// collect.
//
// Map of the ways in. Every one answers a Status but seven: simple_paren,
// eval_simple and plain_set_path answer whether they computed the value
// (or stored it) in place, path_value and walk_in_place the value's cell or
// null (each leaving the rest to the general ways when not), and
// prepare_calls and share_calls, which run no code, answer nothing (a spec
// they cannot read fires). Files are interpreter-<name>
// in this folder unless named in full. Other units use the first group (and
// runtime/interface/eval-api.h, which the interpreter installs at start-up,
// with the datatypes); the natives also
// use what interpreter-natives.h declares, and machine code what
// interpreter-machine-code.h declares; the rest are the interpreter's own
// (interpreter-internal.h).
//
//   function                   file             what it runs; when
//   -------------------------- ---------------- -------------------------------------------------------
//   from other units
//   eval_block                 blocks.cpp       a block in a <body> frame; natives and routines run a block
//   eval::block_value          eval-api.h       the same for the datatypes (object specs, change handlers)
//   eval_expression            expressions.cpp  one expression at a position; natives that walk code
//   eval_next_at               blocks.cpp       the next expression of code; do/next, reduce
//   eval_path                  paths.cpp        a path (get, set or call); path natives, set-paths,
//                                               tracing (the full walk), else read_path
//   eval_paren                 blocks.cpp       a paren; apply, parse rules
//   call_with_arguments        calls.cpp        a function value with its arguments given; apply,
//                                               callbacks, actors, the console's and the view's hooks
//   eval::call_function        eval-api.h       the same for the datatypes (function bodies they run)
//   trace_event                trace.cpp        a trace event; every traced step
//   start_trace, end_trace     trace.cpp        a tracing run's start and end; `do` with a callback
//   prepare_calls              argument-cache.cpp  a function's argument cache made now; the console's
//                                               own functions, before the user's words can change
//   share_calls                argument-cache.cpp  a model's argument cache copied to a function that
//                                               shares its context; collect's keep
//
//   blocks
//   run_block, run_block_body  blocks.h         a block's statements, traced or not; eval_block, bodies
//   run_paren                  blocks.cpp       a paren met by the untraced block loop
//   simple_paren               simple.cpp       a paren of plain values and fast operators, in place
//   eval_simple                simple.cpp       an expression of plain values, in place; reduce
//   resume_block               blocks.cpp       the rest of a block that machine code hands back
//   resume_statement           blocks.cpp       one statement machine code has the interpreter run
//                                               (a loop, switch or case among its own)
//   resume_set_word            expressions.cpp  the same inside a set-word's frame
//   while_rounds, repeat_rounds, count_rounds, foreach_block_rounds, foreach_words_rounds,
//   forever_rounds, until_rounds
//                              loops.cpp        the rounds of while, repeat, loop, foreach (one word or a
//                                               block of words, set in place), forever and until in place
//
//   expressions
//   eval_set_word_value        expressions.cpp  a set-word whose value is not simple
//   eval_set_word_path         blocks.cpp       a set-word whose value starts with a path: in place, else
//                                               read on from where the walk stopped, in the set-word's frame
//   set_word_to, eval_set_word_partly
//                              expressions.h    a set-word taking a call, inline in the block loop
//   eval_field_set             expressions.cpp  a set-word of an object field (a method's own fields)
//   eval_path_expression       expressions.cpp  an expression that starts with a path
//   eval_stopped_path, eval_unread
//                              expressions.cpp  a value that starts with a path the walk in place
//                                               did not read: on from where it stopped
//   infix_loop, infix_loop_from expressions.h, infix.cpp  the operators after a value
//   finish_infix               infix.cpp        an operator whose operands are in its frame; machine code
//   path_infix, plain_operand  infix.cpp        an operator's right operand that is a path (walked once)
//                                               or stands for itself or a word's plain value
//   chars_operand, chars_in_place
//                              infix.cpp        a comparison operator on two chars, in place, no frame
//   eval_argument              arguments.h      one argument of a call
//
//   paths (every read, any depth, one walk: each step in place where step_in_place takes it,
//   else the datatype's; near the stacks' limits every step the datatype's; a map's step
//   looks integer, char and word keys up by a quick probe, datatypes/hashtable.cpp, which
//   KIV_PLAIN_PATHS=0 turns off with these ways)
//   path_value, walk_in_place  paths.cpp        a read that runs nothing and cannot fail, in place;
//                                               expressions, operands, conditions (path_value_kept:
//                                               arguments, conditions, keeping where it stopped)
//   read_path, read_stopped    paths.cpp        any read: walk_in_place, then on from where it stopped
//   read_stopped_value         internal.h       read_stopped of every value's read: a method its
//                                               walk reached called at once
//   plain_set_path             paths.cpp        a set-path's store in place (steps as path_value reads),
//                                               its value plain or computed (eval_path)
//   call_through               paths.cpp        a function a path reached: a native with the path's
//                                               refinements, a method as by a word, else call_value
//   call_method                calls.cpp        a function! a path reached, no refinements, as by a word
//   machine code reads and sets paths of its own (machine-code/emitter*.cpp) and hands anything
//   else back to these
//
//   calls
//   call_word, eval_call_word  calls.h, calls.cpp  a word holding any function, inline and out of line
//   call_native_general, call_native_other
//                              calls.h, calls.cpp  a native or action the general way (refinements,
//                                               tracing, unusual specs), inline and out of line
//   call_native_plain          calls.h          a native or action whose arguments need no frame
//   native_path_call, call_native_path
//                              calls.h, calls.cpp  a native or action through a path of refinements
//   call_conditional           calls.h          `if` and `either` holding the library's specs
//   call_return                calls.h          `return` holding the library's spec
//   call_any_all, call_unless, call_switch, call_case, call_break
//                              control.cpp      `any`, `all`, `unless`, `switch`, `case` (their blocks
//                                               where they stand), `break`, `continue`: the library's
//                                               specs
//   call_loop                  control.cpp      `while`, `loop`, `repeat`, `foreach` holding the library's
//                                               specs: arguments fetched in place, then the entry
//   condition_in_place         control.cpp      an expression of `any` or `all` of plain values and
//                                               operands (paths, parens), in place with no frame
//   call_reduce                calls.cpp        `reduce` of a block written in the code: its leading
//                                               plain values computed where the entry gathers them
//   call_function_plain, call_plain
//                              calls.h, calls.cpp  a function! or routine by a word, no refinements
//   picked_argument, plain_body_call
//                              calls.cpp        a function! whose body picks from its argument, is one
//                                               plain expression or one `pick` of plain operands, without
//                                               a frame (the latter two no longer tried for a function
//                                               refused eight times in a row)
//   call_routine_plain         calls.cpp        a routine, for call_plain (a leaf's plain argument,
//                                               a path's or paren's among them, without a frame)
//   call_refined               calls.cpp        a function! through a path of refinements, for call_value
//   invoke                     calls.cpp        any call the ways above refuse: open, fetch, call, close
//   call_value                 calls.cpp        a function value met in code (a literal, a path's result)
//   run_entry, run_entry_of    calls.h          a native's or action's entry, its arguments in the frame
//   run_body                   calls.cpp        a function!'s body in its frame, for invoke
//   run_function_body          calls.cpp        the same by the plain path; machine code
//   run_other_body             calls.cpp        a body that is not a user block (the library's, none)
//   run_library_body           library-bodies.cpp  rejoin's join, empty?, first, last, also as C++ in
//                                               their open frames while their bodies and words are the
//                                               library's
//
// Where an error changes channel. An error travels as the pending code or
// as the exception KivError (runtime/fire.h says which a function uses); it
// turns from one into the other, is kept aside or ends only in the
// functions below, each for the reason given, at the number of places
// given (n). run_protected (runtime/fire.h) is the one way from the
// exception to the pending code and stack::rethrow_pending_error the one
// way back; machine code, which C++ cannot unwind, keeps any other
// exception as a value (std::current_exception) and throws it again once
// it has returned (std::rethrow_exception). tools/check-catches.py fails on
// a catch of a language error (or of an exception it does not know), or a
// mention of any of those four functions, in a function this table does
// not list, on a function whose places are more or fewer than its n, and
// on a row that holds none any more.
//
//   function               n  file                                              direction: where, why
//   ---------------------  -  ------------------------------------------------  ------------------------------
//   exception to pending code (run_protected)
//   run_protected          1  runtime/fire.h                                    the protected call itself (and a
//                                                                               want of C++ memory to no-memory)
//   run_entry_of           1  runtime/evaluator/interpreter-calls.h             a native's or action's call: the
//                                                                               datatypes and natives fire deep down
//   call_reduce            1  runtime/evaluator/interpreter-calls.cpp           reduce's call in place: the rest of
//                                                                               its block, as its entry's call
//   try_                   1  runtime/evaluator/natives/natives-control.cpp     `try`'s own block, which it takes
//   do_traced              1  runtime/evaluator/natives/natives-control.cpp     `do` with a trace callback, which
//                                                                               ends the tracing run either way
//   end_trace_after_error  1  runtime/evaluator/natives/natives-control.cpp     that run's end event while an
//                                                                               error leaves: a second error dropped
//   guarded                1  runtime/evaluator/machine-code/emitter-internal.h a call that machine code makes:
//                                                                               C++ cannot unwind machine code, so
//                                                                               every language error stops here
//   call_quietly           1  view/backends/terminal/dispatch.cpp               the view's calls into the language
//                                                                               (awake, its actors, get-focusable):
//                                                                               an error dropped, the answer none
//   pending code to exception (stack::rethrow_pending_error)
//   api_block_value        1  runtime/evaluator/interpreter.cpp                 the eval-api.h entries, through
//   api_call               1  runtime/evaluator/interpreter.cpp                 which the datatypes and services
//                                                                               run code (they see errors only as
//                                                                               the exception)
//   trace_error            1  runtime/evaluator/interpreter-trace.cpp           the trace callback's report of an
//                                                                               error, which runs inside fire
//   complete               1  console/console-input.cpp                         Tab's completion, inside the line
//                                                                               editor's C++
//   do_events              1  view/backends/terminal/event-loop.cpp             the view's event loop, whose caller
//                                                                               takes an error that a helper left
//   end_thrown             1  start/boot.cpp                                    start-up's evaluations (an error
//                                                                               there ends the process)
//   any other exception kept aside past machine code (std::current_exception, then
//   std::rethrow_exception)
//   guarded                2  runtime/evaluator/machine-code/emitter-internal.h the rest (a foreign exception,
//                                                                               an error raised before the
//                                                                               stacks): kept in
//                                                                               kept_exception; the code
//                                                                               answers 2 and returns
//   finish_run             1  runtime/evaluator/machine-code/machine-code.cpp   thrown again as it was once the
//                                                                               machine code has returned, so that
//                                                                               it goes on where it would have
//   exception that ends where it is caught
//   run_runtime            2  start/entry.cpp                                   the runtime thread's outermost
//                                                                               catches: a throw nothing caught
//                                                                               (status 95), any other exception
//   boot_load              1  runtime/services/kivbin-boot.cpp                  the boot image's decoding, before the
//                                                                               stacks: a broken image's line
//   ~LoopExit              1  view/backends/terminal/event-loop.cpp             the event loop's exit, a destructor
//                                                                               that runs while an error unwinds:
//                                                                               nothing may escape it
//   pending code carried as an exception of its own
//   scan                   1  runtime/evaluator/lexer/lexer-scan.cpp            a scan's callback that left a code
//                                                                               pending: CallbackThrow leaves the
//                                                                               token loop, the code stays pending
#pragma once

#include <cstdint>

#include "runtime/cell.h"
#include "runtime/state.h"
#include "runtime/throw.h"

namespace kiv::interpreter {

// Makes the trace callback's root slot and clears `near`. Start-up calls it
// once, after the stacks.
void init();

// How eval_expression treats the code.
namespace flag {
constexpr unsigned no_infix = 1;           // a following operator is not applied
constexpr unsigned literal_functions = 2;  // a function value met in the code is a value
constexpr unsigned sub = 4;                // an argument or sub-expression: no `expr` event
constexpr unsigned argument = 8;           // a call's argument: the call sends its `push` event
}  // namespace flag

// Evaluates the block's expressions, from its index, in a new evaluation
// frame named <body>. With `chain` the last value goes to the current
// frame's result slot; without, it is left as one pushed cell.
Status eval_block(const Cell* block, bool chain);

// Evaluates one expression from `pos` (inside `code`, before `end`) and
// pushes its value; `pos` moves past it.
Status eval_expression(Cell*& pos, Cell* end, const Cell* code, unsigned flags);

// Evaluates the expression at `pos` in code, `pos` moving past it; at `end`
// the value is unset. The value goes to the current frame's result slot,
// or with `sub` is pushed instead.
Status eval_next_at(const Cell* code, Cell*& pos, Cell* end, bool sub);

// Evaluates a path, get-path or set-path found at `pos - 1` (`pos` after
// it in the code, which gives a called function its arguments). With
// `value` the path assigns it; with `get` (or for a get-path) a function it
// reaches is not called. The result is pushed.
Status eval_path(const Cell* path, Cell*& pos, Cell* end, const Cell* code, const Cell* value,
                 bool get = false);

// Calls a function value of any kind with the argument cells given (its
// arguments in spec order; a function! receives `count` cells for its
// arguments, refinement slots and locals, the rest none) in a frame named
// by `name` (null: <anon>). The result is copied to `result`.
Status call_with_arguments(const Cell* function, const Cell* name, const Cell* args,
                           std::int32_t count, Cell* result);

// Reads the spec of a function, native, action, routine or op for its calls
// now, as its first call would: the datatypes and typesets that its type
// words name at this moment are the ones its calls check from then on,
// whatever the words hold later. Allocates.
void prepare_calls(const Cell* function);

// Gives `function`, made by function::make_sharing from `model` with a
// body that differs from the model's only in the bindings of its words, a
// copy of the model's argument cache (prepared now when the model has
// none), its body cell the function's own: the calls of the function then
// start as the model's do, without reading its spec again. Allocates.
void share_calls(const Cell* model, const Cell* function);

// ---------------------------------------------------------------------------
// Tracing.

// The trace events, by their bit in the event mask. ORDER EVENTS.
#define KIV_TRACE_EVENTS(X)                                                            \
    X(init, 0x1) X(end, 0x2) X(prolog, 0x4) X(epilog, 0x8) X(enter, 0x10) X(exit, 0x20) \
    X(open, 0x40) X(return_, 0x80) X(fetch, 0x100) X(push, 0x200) X(set, 0x400)        \
    X(call, 0x800) X(error, 0x1000) X(throw_, 0x2000) X(catch_, 0x4000) X(expr, 0x8000)

enum class Event : std::uint32_t {
#define KIV_TRACE_EVENT_ENUM(ident, bit) ident = bit,
    KIV_TRACE_EVENTS(KIV_TRACE_EVENT_ENUM)
#undef KIV_TRACE_EVENT_ENUM
};
constexpr std::uint32_t all_events = 0x1FFFF;

// Whether trace events fire now (one flag test on every hot path).
inline bool tracing() { return state.tracing; }

// Starts a tracing run with the callback (a function!) unless one runs
// already (`started` tells), and fires `init`.
Status start_trace(const Cell* callback, bool* started);
// Ends the tracing run: fires `end` with the pending code kept aside, then
// puts the code back (unless the callback started one of its own) and
// clears the callback and both flags. Answers the `end` event's status.
Status end_trace();
// Fires an event when tracing and the event is in the callback's mask.
// `code` and `position` may be null; `ref` and `value` may be null (none).
Status trace_event(Event event, const Cell* code, const Cell* position, const Cell* ref,
                  const Cell* value);
// The events the callback asks for: the words of a block that starts its
// body, else every event.
std::uint32_t event_mask(const Cell* callback);
// Switches tracing on or off inside a tracing run (the library's `trace`).
void set_tracing(bool on);

}  // namespace kiv::interpreter
