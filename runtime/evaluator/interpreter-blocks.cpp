// Blocks and parens run out of line, the rest of a block that machine code
// started, and the block entry points of the evaluator's API (see
// interpreter-blocks.h).
#include "runtime/evaluator/interpreter-blocks.h"

#include "runtime/evaluator/interpreter.h"

namespace kiv::interpreter::internal {

// The statements of a block of the library's own code. PERF: its calls
// (`first` is `pick s 1`) take the block loop's paths, out of the user
// code's loop.
[[gnu::noinline]] BlockRan run_library_statements(Cell* pos, Cell* first, Cell* end, Cell* base, const Cell* code,
                                             bool traced) {
    return run_statements<true>(pos, first, end, base, code, traced);
}

namespace {

// eval_set_word_path's read of a path the walk in place did not finish (a
// method it reaches, `job: s/finish now`, a paren that calls), `pos` at
// the path: on from the step where the walk stopped, in the set-word's
// frame, and the operators after it.
[[gnu::noinline]] Status set_word_to_stopped(Cell* word, Cell*& pos, Cell* end, const Cell* code,
                                             const PathStop& stop) {
    Cell* const path = pos++;
    return set_word_to(word, pos, end, code, [&]() KIV_HOT_LAMBDA {
        // Nothing ran since the walk, and its stop names cells that did
        // not move; the frame just opened may have taken the room for the
        // steps in place, whose read then starts again the general way.
        KIV_PROPAGATE(plain_path_room() ? read_stopped_value(path, stop, pos, end, code)
                                        : read_path(path, pos, end, code, false));
        return infix_loop(pos, end, code);
    });
}

}  // namespace

// PERF: a value of a plain path (`c: cols/:r`) and the fast operators
// after it (their operands plain numbers, plain paths or parens that
// simple_paren computes) is computed and stored with no frame, as
// eval_set_word_value would; the rest goes on from where that stopped,
// the path walked once (a method called through an object in a bank's
// rounds: 1.6% of its instructions; a plain read pays a few more for the
// stop, queens 0.3%). Out of line, which keeps the block loop's code for
// its common statements as it is (inline, fib took 1% more).
[[gnu::noinline]] Status eval_set_word_path(Cell*& pos, Cell* end, const Cell* code) {
    Cell* const word = pos;
    Cell* after = pos + 1;
    PathStop stop;
    const Cell* v = walk_in_place(after, &stop);
    if (!v) [[unlikely]] {
        ++pos;
        return set_word_to_stopped(word, pos, end, code, stop);
    }
    Cell* const next = state.stack_top;
    *next = *v;
    ++after;
    const Cell* op = nullptr;
    if (simple_tail<true>(after, end, next, &op) == Simple::whole) {
        // Nothing ran: the word's slot is where it was.
        *plain_slot(word) = *next;
        stack::push_cell();
        pos = after;
        return Status::ok;
    }
    return eval_set_word_partly(pos, after, op, end, code);
}

namespace {

// A paren opens no frame, so no frame limit ends a paren that holds itself
// (directly, or through a path's selector or a literal argument). The
// parens under evaluation are counted instead, and nesting them as deep as
// the call stack's own limit raises its stack-overflow: the C++ stack
// alone would end it only some millions of levels (and seconds) later.
std::int32_t paren_depth = 0;

class ParenLevel {
public:
    ParenLevel() {
        if (paren_depth >= stack::max_frames) [[unlikely]]
            stack::overflow_frames();
        ++paren_depth;
    }
    ~ParenLevel() { --paren_depth; }
    ParenLevel(const ParenLevel&) = delete;
    ParenLevel& operator=(const ParenLevel&) = delete;
};

}  // namespace

// PERF: the count stays out of the function that holds the block loop,
// whose code its cleanup on an error would make worse (about 5% more
// instructions in a loop whose statement is `(i: i + 1)`). Not in the
// anonymous namespace either: there the compiler passes the paren's cell
// split into registers, which costs the loop 6 more instructions a round.
[[gnu::noinline]] Status run_paren_body(const Cell* paren) {
    return run_block_body<false, false, false>(paren, false, 0);
}

[[gnu::noinline]] Status run_paren(const Cell* paren) {
    const ParenLevel level;
    return run_paren_body(paren);
}

// One statement of a block that machine code runs, from its start at
// `pos` (moved past it), its value at `base`: as the block loop runs one.
Status resume_statement(const Cell* code, Cell* first, Cell*& pos, Cell* end, Cell* base) {
    state.stack_top = base;
    if (!tracing()) {
        const Cell* fn = nullptr;
        Cell* stop = nullptr;
        const Step step = simple_expression(pos, end, base, &fn, &stop);
        if (step == Step::done) return Status::ok;
        return run_statement(step, fn, stop, pos, first, end, base, code);
    }
    series::set_head(&state.near, pos - first);
    return eval_expression(pos, end, code, 0);
}

// The rest of a block that machine code started (see machine-code.h), from
// `pos`: a statement's start, or with `infix` an operator whose left value
// is pushed at `base`. Does what run_block_body's loops do from there:
// `first` and `end` are the cells the block had when it started, `near`
// holds what that loop would have left in it, and `saved_near` is the
// value to put back when the block ends.
Status resume_block(const Cell* code_cell, Cell* first, Cell* pos, Cell* end, Cell* base, const Cell* saved_near,
                    bool chain, bool infix) {
    const Cell code = *code_cell;
    const BlockExit exit{saved_near, base};
    if (infix) {
        state.stack_top = base + 1;
        if (infix_loop(pos, end, &code) == Status::thrown) return exit.thrown();
    }
    while (pos < end)
        if (resume_statement(&code, first, pos, end, base) == Status::thrown) return exit.thrown();
    if (tracing()) [[unlikely]]
        if (trace_event(Event::exit, &code, nullptr, nullptr, state.stack_top - 1) == Status::thrown)
            return exit.thrown();
    return exit.done(chain);
}

Status eval_paren(const Cell* paren) {
    const ParenLevel level;
    return eval_block(paren, false);
}

}  // namespace kiv::interpreter::internal

namespace kiv::interpreter {

using namespace internal;

Status eval_block(const Cell* block, bool chain) { return run_block(block, chain); }

Status eval_next_at(const Cell* code, Cell*& pos, Cell* end, bool sub) {
    Cell* const base = state.stack_top;
    if (pos >= end) unset::make_at(stack::push_cell());
    else KIV_PROPAGATE(eval_expression(pos, end, code, 0));
    if (!sub) *state.stack_arguments = *base;
    state.stack_top = base + 1;
    return Status::ok;
}

}  // namespace kiv::interpreter
