// Machine code for function bodies and loops: x86-64 machine code made at
// run time for the bodies of function! values that are called often, and
// for the rounds of `while`, `repeat`, `loop`, `forever` and `foreach` (over
// a block) loops that run long (repeat's and foreach's words global ones or
// ones of the function running it),
// when every
// statement is of a small subset (integer and float literals, the
// function's own argument and local words, in a loop the words of the
// function running it, global words and set-words of these (taking a
// value, a function's call, or a conditional whose branches are one such
// value each), the fast operators on integers and
// floats, `either`, `if` and `unless` with literal block branches and a
// condition of these or `all` or `any` of a block of them (parens and
// `absolute` calls among their terms), any statement
// after them, parens, calls of functions and of the integer actions add,
// subtract, multiply and remainder, `pick` of
// a block by an integer as an operator's right operand, paths of blocks by
// integers and of objects by fields (`grid/:r/:c`, `o/p/x`), and `return`
// in a function; as arguments and values reduced, words holding any value,
// calls of functions picking from their argument (`first`, `second`) and
// of type predicates (also on a path, `none? s/job`); `reduce` of a block
// written in the code). A loop, `switch` or `case` among those statements
// is run by the interpreter for the code, which goes on after it; so is
// any other statement whose end the reader can tell from what its words
// hold (a call of a native with refinements, a method, `append x y`),
// where the code computes enough of the statements around it to be worth
// its checks.
//
// Exactness: the code does what the interpreter does, cell for cell. It
// reads every cell and every word value where the interpreter would and
// compares it with the one it was made for (a guard); any difference, a
// value of another datatype, an overflow or tracing switched on hands the
// rest of the block over to the interpreter at that point, with the stacks,
// the frames and `near` as the interpreter would have them there. Node ids
// and addresses it uses come from cells it has just compared, never from
// its own constants alone, so moved buffers and renumbered nodes at most
// fail a guard. Buffers it reads are held in its stack frame, which the
// collector scans as any other (so they are pinned, as the interpreter's).
//
// Errors raised by code it calls are caught at the call and go on as the
// pending code, as break and return do; any other C++ exception is kept and
// thrown again once the machine code has returned to the interpreter.
//
// A build configured with -DKIV_MACHINE_CODE=OFF compiles none of it: the
// entry points below are then inline stubs that make nothing, and the
// interpreter runs every body and every round.
#pragma once

#include <cstdint>

#include "runtime/cell.h"
#include "runtime/datatypes/function.h"
#include "runtime/state.h"

namespace kiv::machine_code {

// What run answered.
enum class [[nodiscard]] Ran : std::uint8_t { ok, thrown, not_run };

// Where the rounds of a loop stand when its machine code returns, for the
// loop's native to go on from there with the interpreter: the loop ended
// (its value cell set), a code pending from the condition or the body, or
// the next step: a round's start, while's test of the condition's value
// (at the value cell), the end of a round (its body done), the body (the
// condition tested true). not_run: nothing done.
enum class [[nodiscard]] LoopAt : std::uint8_t {
    ended = 0, cond_thrown = 1, body_thrown = 3, round = 4, test = 5, after_body = 6, body = 7, not_run = 8
};

// A repeat's counter: the round to run next, and the last.
struct LoopCounter {
    std::int64_t i;
    std::int64_t count;
};

// Rounds a loop's interpreter runs before it tries machine code; or, once
// a loop was started this many times, none.
constexpr std::uint32_t loop_rounds_first = 16;
constexpr std::uint32_t loop_starts_first = 16;

// The round at which a loop whose machine code handed its rounds back to
// the interpreter at round `round` tries it again: the next but one at the
// first hand-over, twice as far at each further one (`handed` counts
// them). A hand-over of one round (a sum past the 32-bit range that
// becomes a float!) costs the loop one round in the interpreter, one of
// every round a few.
template <class Round>
Round next_machine_round(Round round, std::uint32_t& handed) {
    if (handed < 16) ++handed;
    return round + (Round{1} << handed);
}

// A loop that runs no round as machine code.
constexpr std::uint32_t no_machine_round = 0;

#ifndef KIV_WITHOUT_MACHINE_CODE

// What a made code answers: 0 done, 1 a code pending, 2 a C++ exception
// kept (thrown again once it has returned).
// `record`: a loop's record of its rounds (repeat's and loop's
// LoopCounter, foreach's cursor cell), null for a function.
using Code = int (*)(Cell* base, void* record);


// The rounds of `while` (its frame `f`: the condition and the body) or
// `repeat` (the word, the count and the body) from a round's start, with
// the loop frame open and its value cell at `result`, as the loop's native
// runs them, its words being global words; or not_run.
LoopAt run_while(Cell* f, Cell* result);
LoopAt run_repeat(Cell* f, Cell* result, LoopCounter* counter);
// The rounds of `loop` (its counter as repeat's, no word) and of `forever`
// (which ends only by a code pending: break, or anything else that passes
// on) over `body`, as run_repeat's.
LoopAt run_count(const Cell* body, Cell* result, LoopCounter* counter);
LoopAt run_forever(const Cell* body, Cell* result);
// The rounds of `foreach` with one word or a block of words (`words`:
// global words or words of the function running the loop) over a
// block-like series from the `cursor`, which each round moves, as
// foreach_block_rounds and foreach_words_rounds (in place) run them.
LoopAt run_foreach(Cell* cursor, const Cell* words, const Cell* body, Cell* result);

// The code of a `while` or `forever` whose blocks are the cells at `f` (a
// while's condition, then its body; forever's body) that the loop's entry
// keeps made for these very cells, for a function's machine code to start
// the loop with, as run_while or run_forever would run it (`while_`: a
// while's); null when there is none (the loop then starts the general way,
// which makes it) or while tracing.
Code started_loop_code(const Cell* f, std::uint32_t while_);
// After such a code returned `at` to the code that started it: code made
// for other cells under the body's node is dropped, as run_loop drops it.
void started_loop_returned(const Cell* f, std::uint32_t while_, LoopAt at);

// The round from which a loop whose body is `body` tries machine code: its
// first when code made for that body is kept (made by an earlier run of
// the loop) or when the loop was started loop_starts_first times, none
// (no_machine_round) when the body was found to have none or machine code
// is off, else loop_rounds_first. Counts the start.
std::uint32_t first_machine_round(const Cell* body);

// Whether machine code is made at all (KIV_MACHINE_CODE=0 switches it off).
extern bool enabled;

// By the more block's node, the functions found to have no machine code
// (a direct-mapped table, as run's).
constexpr std::uint32_t table_size = 256;
extern NodeId without_code[table_size];
// By the spec block's node, the families of functions found to have none:
// the functions one `func` makes and the copies of an object's method that
// `make` remakes for each object share their spec, and their bodies are
// copies of one body, bound alike, which the reader takes or refuses
// alike. PERF: ten thousand objects' copies of one method, called in turn,
// each miss the tables above (one entry a slot); one copy's refusal spares
// the others the lookup.
extern NodeId without_family_code[table_size];

// Whether run may do anything for the function! `fn`: a test the
// interpreter makes before calling it.
// PERF: always inlined (a call of its own costs each interpreted function
// call about ten instructions).
[[gnu::always_inline]] inline bool worth_running(const Cell* fn) {
    const NodeId more = function::more_of(fn);
    const NodeId spec = function::spec_of(fn);
    return enabled && without_code[(more >> 2) % table_size] != more &&
           without_family_code[(spec >> 2) % table_size] != spec;
}

// By the more block's node as without_code, the functions whose code was
// found made for the function value and the argument cache at `cache`
// (its place when they were compared): a call with the same value and
// cache runs the code with nothing else looked up. PERF: an argument
// cache is built once and never written after, so it holds the cells it
// held there until a collection moves it (about half of a call's cost
// into a small function's code).
struct Checked {
    NodeId more = 0;
    const Cell* cache = nullptr;
    Code code = nullptr;
    Cell fn{};
};
extern Checked checked[table_size];

namespace area {
extern std::uint32_t active;
extern bool reclaim_due;
}  // namespace area

// run's ways but the checked one: the code looked up (or made), the
// cache compared; and a code's end that reclaims pages or throws again.
Ran run_checking(const Cell* fn, const Cell* cache, Cell* base);
Ran finish_run(int r);

// Runs the body of the function! `fn` in its frame (opened, its arguments
// fetched, its context's values at `base`, the body flag set), as
// run_block of its body would, with return and exit taken; or answers
// not_run when it has no machine code (yet), tracing is on or its guards
// at entry fail, having done nothing. `cache` is the function's argument
// cache. PERF: always inlined in the interpreter's calls.
[[gnu::always_inline]] inline Ran run(const Cell* fn, const Cell* cache, Cell* base) {
    if (!enabled) return Ran::not_run;
    const NodeId more = function::more_of(fn);
    const Checked& c = checked[(more >> 2) % table_size];
    if (c.more == more && c.cache == cache && c.fn.header == fn->header && c.fn.data1 == fn->data1 &&
        c.fn.data2 == fn->data2 && !state.tracing) [[likely]] {
        ++area::active;
        const int r = c.code(base, nullptr);
        if ((--area::active == 0 && area::reclaim_due) || r == 2) [[unlikely]]
            return finish_run(r);
        return r == 0 ? Ran::ok : Ran::thrown;
    }
    if (!worth_running(fn) || state.tracing) return Ran::not_run;
    return run_checking(fn, cache, base);
}

// Forgets every function's code (bodies keep running; their code stays).
void forget();

// One past the highest page of the code area that code has taken: how
// much of the area has been resident.
std::uint32_t code_pages_touched();

// How many codes were made for functions and loops since the start.
std::uint64_t codes_made();

// Reads KIV_MACHINE_CODE and registers the collector hook that forgets the
// code when nodes are renumbered.
void init();

#else

inline Ran run(const Cell*, const Cell*, Cell*) { return Ran::not_run; }
inline LoopAt run_while(Cell*, Cell*) { return LoopAt::not_run; }
inline LoopAt run_repeat(Cell*, Cell*, LoopCounter*) { return LoopAt::not_run; }
inline LoopAt run_count(const Cell*, Cell*, LoopCounter*) { return LoopAt::not_run; }
inline LoopAt run_forever(const Cell*, Cell*) { return LoopAt::not_run; }
inline LoopAt run_foreach(Cell*, const Cell*, const Cell*, Cell*) { return LoopAt::not_run; }
inline bool worth_running(const Cell*) { return false; }
inline std::uint32_t first_machine_round(const Cell*) { return no_machine_round; }
inline void init() {}
inline std::uint32_t code_pages_touched() { return 0; }
inline std::uint64_t codes_made() { return 0; }

#endif

}  // namespace kiv::machine_code
