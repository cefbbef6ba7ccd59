// The rounds of `while`, `repeat`, `loop`, `forever`, `until` and `foreach`
// over a block (with one word or a block of words), their
// blocks read once and run in place by the block loop; a while, repeat,
// loop, forever or foreach of user code hands its rounds to machine code
// once it has run a few.
// The loops below run their blocks leaving `near` where the round left
// it, and put the loop's own back once, when they end or before anything
// between rounds can raise an error. PERF: a while round: 2 blocks without
// their own save and restore.
#include "runtime/evaluator/interpreter-blocks.h"

#include <algorithm>
#include <limits>

#include "runtime/datatypes/context.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/unset.h"
#include "runtime/datatypes/word.h"
#include "runtime/evaluator/interpreter-machine-code.h"
#include "runtime/evaluator/machine-code/machine-code.h"
#include "runtime/evaluator/natives/natives.h"

namespace kiv::interpreter::internal {

namespace {

// Sets a loop's word: a word of a global or function context directly.
// Anything else goes through the context unit, which may raise an error or
// run a change handler: `near` is the loop's again first.
KIV_HOT void store_word(const Cell* word, const Cell* value, const Cell& loop_near) {
    if (Cell* slot = plain_slot(word)) [[likely]] {
        *slot = *value;
        return;
    }
    state.near = loop_near;
    Cell w = *word;
    context::set(&w, value);
}

// A loop's blocks are read once before the rounds: whether they are all
// user code (not the library's own, which leaves `near` alone; a series
// never changes that) and where each starts (its head, which the loop's
// frame cell keeps, 0 when negative). PERF: a round's block skips both
// (about 5% of a while loop's instructions).
KIV_HOT bool user_block(const Cell* block) {
    return !(block::buffer(block)->flags & memory::series_flag::library_code);
}

KIV_HOT std::int32_t start_of(const Cell* block) {
    const std::int32_t index = series::head(block);
    return index < 0 ? 0 : index;
}

// A round whose body left a code pending: continue goes on, break stops
// (`*broke`), any other code passes on.
Status round_exit(bool* broke) {
    switch (stack::take_loop_exit()) {
        case stack::LoopExit::continued: return Status::ok;
        case stack::LoopExit::broke: *broke = true; return Status::ok;
        case stack::LoopExit::passes_on: break;
    }
    return Status::thrown;
}

// One round of a loop's body: the stack top goes back to the loop frame
// first; continue goes on, break stops (`*broke`), any other code passes on.
// With `user_code`, the body starts at `start` (see user_block).
template <bool user_code>
KIV_HOT Status loop_round(const Cell* body, bool* broke, std::int32_t start) {
    state.stack_top = state.stack_arguments;
    // The block's result cell is the frame's first cell already: no copy.
    // PERF: the same holds for while's condition, whose logic! test comes
    // before the general one (about 4% of a while round).
    if (run_block<true, user_code>(body, false, start) == Status::ok) [[likely]]
        return Status::ok;
    return round_exit(broke);
}

// Ends a loop's rounds: `near` is the loop's again.
KIV_HOT Status end_rounds(Status s, const Cell& loop_near) {
    state.near = loop_near;
    return s;
}

// A loop of user code runs its first rounds in the interpreter (none when
// an earlier run of it made code), then the rest in machine code when its
// blocks allow (see machine-code.h), going on here from where the machine
// code returned. PERF: in machine code a while
// round takes about a quarter of the instructions it takes here.
// `started`: where the loop's code, started by a function's machine code
// (finish_started_loop), returned; the loop goes on from there.
template <bool user_code>
Status while_loop(Cell* f, std::int32_t cond_start, std::int32_t body_start,
                  machine_code::LoopAt started = machine_code::LoopAt::not_run) {
    const Cell loop_near = state.near;
    Cell* const result = state.stack_arguments;
    [[maybe_unused]] std::uint32_t rounds = 0;
    [[maybe_unused]] std::uint32_t machine_from =
        !user_code ? 0 : started != machine_code::LoopAt::not_run ? 1 : machine_code::first_machine_round(f + 1);
    [[maybe_unused]] std::uint32_t handed = 0;
    for (;;) {
        if constexpr (user_code) {
            if (++rounds == machine_from) [[unlikely]] {
                const machine_code::LoopAt at =
                    rounds == 1 && started != machine_code::LoopAt::not_run ? started : machine_code::run_while(f, result);
                if (at != machine_code::LoopAt::not_run) machine_from = machine_code::next_machine_round(rounds, handed);
                switch (at) {
                    case machine_code::LoopAt::ended: return end_rounds(Status::ok, loop_near);
                    case machine_code::LoopAt::cond_thrown: goto cond_thrown;
                    case machine_code::LoopAt::test: goto test;
                    case machine_code::LoopAt::body: goto body;
                    case machine_code::LoopAt::body_thrown: {
                        bool broke = false;
                        if (round_exit(&broke) == Status::thrown) return end_rounds(Status::thrown, loop_near);
                        if (broke) return end_rounds(Status::ok, loop_near);
                        continue;
                    }
                    default: break;
                }
            }
        }
        state.stack_top = result;
        if (run_block<true, user_code>(f, false, cond_start) == Status::thrown) {
        [[maybe_unused]] cond_thrown:
            state.near = loop_near;
            if (state.thrown_code != throw_code::break_ && state.thrown_code != throw_code::continue_)
                return Status::thrown;
            state.thrown_code = 0;
            return raise(ErrorId::throw__while_cond);
        }
    [[maybe_unused]] test:
        // PERF: a logic! condition is read without the general test.
        bool go;
        if (result->is(Type::logic)) [[likely]] {
            go = logic::get(result);
        } else {
            if (result->is(Type::unset)) state.near = loop_near;
            go = natives::truthy_strict(result);
        }
        if (!go) {
            unset::make_at(result);
            return end_rounds(Status::ok, loop_near);
        }
    [[maybe_unused]] body:
        bool broke = false;
        if (loop_round<user_code>(f + 1, &broke, body_start) == Status::thrown)
            return end_rounds(Status::thrown, loop_near);
        if (broke) return end_rounds(Status::ok, loop_near);
    }
}

// What a loop does once its machine code returned: run a round in the
// interpreter, go on to the next, stop, or pass a code on.
enum class AfterCode : std::uint8_t { round, next, stop, thrown };

// The same for a counted loop (repeat, loop) whose code `run` ran from
// round `i`, which moves to where the code stopped.
template <class Run>
AfterCode after_counted_code(std::int64_t& i, std::int64_t count, std::int64_t& machine_from, std::uint32_t& handed,
                             Run run) {
    machine_code::LoopCounter counter{i, count};
    const machine_code::LoopAt at = run(&counter);
    i = counter.i;
    machine_from = at == machine_code::LoopAt::not_run ? std::numeric_limits<std::int64_t>::max()
                                                       : machine_code::next_machine_round(i, handed);
    switch (at) {
        case machine_code::LoopAt::ended: return AfterCode::stop;
        case machine_code::LoopAt::after_body: return AfterCode::next;
        case machine_code::LoopAt::body_thrown: {
            bool broke = false;
            if (round_exit(&broke) == Status::thrown) return AfterCode::thrown;
            return broke ? AfterCode::stop : AfterCode::next;
        }
        // A round's start: its count is tested again (the last round may
        // have ended there).
        default: return i > count ? AfterCode::stop : AfterCode::round;
    }
}

// PERF: the rounds before machine code's turn run in a loop of their own,
// with no test per round (a round of `loop` that gets no code costs no
// more than before loop's rounds had any).
template <bool user_code>
Status count_loop(Cell* f, std::int32_t count, std::int32_t start) {
    const Cell loop_near = state.near;
    [[maybe_unused]] std::int64_t machine_from = user_code ? machine_code::first_machine_round(f + 1) : 0;
    if (machine_from == machine_code::no_machine_round) machine_from = std::numeric_limits<std::int64_t>::max();
    [[maybe_unused]] std::uint32_t handed = 0;
    std::int64_t i = 1;
    for (;;) {
        std::int64_t last = count;
        if constexpr (user_code) last = std::min<std::int64_t>(count, machine_from - 1);
        for (std::int64_t left = last - i + 1; left > 0; --left) {
            bool broke = false;
            if (loop_round<user_code>(f + 1, &broke, start) == Status::thrown)
                return end_rounds(Status::thrown, loop_near);
            if (broke) return end_rounds(Status::ok, loop_near);
        }
        i = std::max(i, last + 1);
        if (i > count) break;
        // Round i is machine code's turn.
        const AfterCode next = after_counted_code(i, count, machine_from, handed, [&](auto* counter) {
            return machine_code::run_count(f + 1, state.stack_arguments, counter);
        });
        if (next == AfterCode::thrown) return end_rounds(Status::thrown, loop_near);
        if (next == AfterCode::stop) break;
        if (next == AfterCode::next) ++i;
    }
    return end_rounds(Status::ok, loop_near);
}

// forever (`until` false) or until: the body's rounds until break or, for
// until, a round that ends with a truthy value (a round that continued is
// not tested).
// With `machine` (forever's rounds of user code, in place), the rounds from
// `machine_from` on go to machine code as while's do.
// `started` as while_loop's.
template <bool until, bool user_code, bool machine>
Status body_loop(Cell* f, std::int32_t start, [[maybe_unused]] std::uint32_t machine_from,
                 [[maybe_unused]] machine_code::LoopAt started = machine_code::LoopAt::not_run) {
    const Cell loop_near = state.near;
    Cell* const result = state.stack_arguments;
    [[maybe_unused]] std::uint32_t rounds = 0;
    [[maybe_unused]] std::uint32_t handed = 0;
    for (;;) {
        if constexpr (machine) {
            if (++rounds == machine_from) [[unlikely]] {
                const machine_code::LoopAt at = rounds == 1 && started != machine_code::LoopAt::not_run
                                                    ? started
                                                    : machine_code::run_forever(f, result);
                if (at != machine_code::LoopAt::not_run) machine_from = machine_code::next_machine_round(rounds, handed);
                if (at == machine_code::LoopAt::body_thrown) {
                    bool broke = false;
                    if (round_exit(&broke) == Status::thrown) return end_rounds(Status::thrown, loop_near);
                    if (broke) break;
                    continue;
                }
                if (at == machine_code::LoopAt::after_body) continue;
            }
        }
        bool broke = false;
        state.stack_top = result;
        // KIV_IN_PLACE=0: each round a block evaluation of its own.
        Status s = in_place ? run_block<true, user_code>(f, false, start) : eval_block(f, true);
        bool continued = false;
        if (s == Status::thrown) [[unlikely]] {
            switch (stack::take_loop_exit()) {
                case stack::LoopExit::continued: continued = true; s = Status::ok; break;
                case stack::LoopExit::broke: broke = true; s = Status::ok; break;
                case stack::LoopExit::passes_on: break;
            }
            if (s == Status::thrown) return end_rounds(Status::thrown, loop_near);
        }
        if (broke) break;
        if constexpr (until) {
            if (!continued) {
                if (result->is(Type::unset)) state.near = loop_near;
                if (natives::truthy_strict(result)) break;
            }
        }
    }
    return end_rounds(Status::ok, loop_near);
}

// What a foreach loop does once its machine code returned (from its round
// `rounds`): run a round in the interpreter (the series' end among the
// rounds the code hands back), go on to the next, stop, or pass a code on.
AfterCode after_foreach_code(Cell* cursor, const Cell* words, const Cell* body, std::uint32_t rounds,
                             std::uint32_t& machine_from, std::uint32_t& handed) {
    Cell* const result = state.stack_arguments;
    const machine_code::LoopAt at = machine_code::run_foreach(cursor, words, body, result);
    if (at != machine_code::LoopAt::not_run) machine_from = machine_code::next_machine_round(rounds, handed);
    if (at == machine_code::LoopAt::body_thrown) {
        bool broke = false;
        if (round_exit(&broke) == Status::thrown) return AfterCode::thrown;
        if (broke) return AfterCode::stop;
    } else if (at != machine_code::LoopAt::after_body) {
        return AfterCode::round;
    }
    state.stack_top = result + 1;
    return AfterCode::next;
}

// With `machine`, the rounds from `machine_from` on go to machine code.
template <bool user_code, bool machine>
Status foreach_block_loop(Cell* cursor, const Cell* word, const Cell* body, std::int32_t start,
                          [[maybe_unused]] std::uint32_t machine_from) {
    const Cell loop_near = state.near;
    Cell* const result = state.stack_arguments;
    [[maybe_unused]] std::uint32_t rounds = 0;
    [[maybe_unused]] std::uint32_t handed = 0;
    for (;;) {
        if constexpr (machine) {
            if (++rounds == machine_from) [[unlikely]] {
                const AfterCode next = after_foreach_code(cursor, word, body, rounds, machine_from, handed);
                if (next == AfterCode::thrown) return end_rounds(Status::thrown, loop_near);
                if (next == AfterCode::stop) break;
                if (next == AfterCode::next) continue;
            }
        }
        // PERF: the tail test is done here, in cells, without a call.
        memory::SeriesBuffer* b = block::buffer(cursor);
        const std::int64_t at = series::head(cursor);
        if (at >= static_cast<std::int64_t>(b->used_bytes() / sizeof(Cell))) break;
        const Cell value = at < 0 ? none::value : b->cells()[at];
        store_word(word, &value, loop_near);
        series::set_head(cursor, at + 1);
        bool broke = false;
        if (loop_round<user_code>(body, &broke, start) == Status::thrown)
            return end_rounds(Status::thrown, loop_near);
        if (broke) break;
        state.stack_top = result + 1;
    }
    return end_rounds(Status::ok, loop_near);
}

// The words of a foreach round over a block-like series set from the
// cursor in place, the cursor moved past their values, as the word-block
// step sets them: false, having set nothing, when the step must go the
// general way (a word of an object's field or not bound, a value that is
// unset, fewer values left than words, a list that is no longer as many
// words), which raises its errors, fills the missing values with none and
// runs the change handlers. The loop has checked that the count is at most
// words_in_place_most and that the in-place ways are on.
// PERF: each word's slot is looked up once and the values copied from
// where they stand, with no test per value of the series' end (about a
// third of the instructions of a two-word round's setup).
KIV_HOT bool words_in_place(Cell* cursor, const Cell* words, std::int32_t count) {
    memory::SeriesBuffer* wb = block::buffer(words);
    const std::int32_t word_head = series::head(words);
    const Cell* w = wb->cells() + (word_head < 0 ? 0 : word_head);
    if (wb->cells_tail() - w < count) [[unlikely]]
        return false;
    memory::SeriesBuffer* vb = block::buffer(cursor);
    const std::int64_t at = series::head(cursor);
    if (at < 0 || at + count > static_cast<std::int64_t>(vb->used_bytes() / sizeof(Cell))) [[unlikely]]
        return false;
    const Cell* values = vb->cells() + at;
    Cell* slots[words_in_place_most];
    for (std::int32_t i = 0; i < count; ++i) {
        if (!word::is_any_word(w + i) || values[i].is(Type::unset)) [[unlikely]]
            return false;
        slots[i] = plain_slot(w + i);
        if (!slots[i]) [[unlikely]]
            return false;
    }
    for (std::int32_t i = 0; i < count; ++i) *slots[i] = values[i];
    series::set_head(cursor, at + count);
    return true;
}

// With `machine` (the words set in place), the rounds from `machine_from`
// on go to machine code, which sets them as words_in_place does.
template <bool user_code, bool machine>
Status foreach_words_loop(Cell* cursor, const Cell* words, std::int32_t count, const Cell* body,
                          std::int32_t start, [[maybe_unused]] std::uint32_t machine_from) {
    const Cell loop_near = state.near;
    Cell* const result = state.stack_arguments;
    const bool words_fast = in_place && count <= words_in_place_most;
    [[maybe_unused]] std::uint32_t rounds = 0;
    [[maybe_unused]] std::uint32_t handed = 0;
    for (;;) {
        if constexpr (machine) {
            // The code sets as many words as the block holds when it
            // runs: not once the block holds more or fewer than the count
            // the loop took at its start (a round changed it).
            if (++rounds == machine_from && block::ks_length(words) != count) [[unlikely]]
                machine_from = machine_code::no_machine_round;
            if (rounds == machine_from) [[unlikely]] {
                const AfterCode next = after_foreach_code(cursor, words, body, rounds, machine_from, handed);
                if (next == AfterCode::thrown) return end_rounds(Status::thrown, loop_near);
                if (next == AfterCode::stop) break;
                if (next == AfterCode::next) continue;
            }
        }
        memory::SeriesBuffer* b = block::buffer(cursor);
        if (series::head(cursor) >= static_cast<std::int64_t>(b->used_bytes() / sizeof(Cell))) break;
        if (!words_fast || !words_in_place(cursor, words, count)) {
            state.near = loop_near;
            if (natives::step(cursor, words, count) == Status::thrown) return end_rounds(Status::thrown, loop_near);
        }
        bool broke = false;
        if (loop_round<user_code>(body, &broke, start) == Status::thrown)
            return end_rounds(Status::thrown, loop_near);
        if (broke) break;
        state.stack_top = result + 1;
    }
    return end_rounds(Status::ok, loop_near);
}

template <bool user_code>
Status repeat_loop(Cell* f, std::int32_t count, std::int32_t start) {
    const Cell loop_near = state.near;
    [[maybe_unused]] std::int64_t machine_from = user_code ? machine_code::first_machine_round(f + 2) : 0;
    [[maybe_unused]] std::uint32_t handed = 0;
    // The counter is 64-bit, so a count of 2147483647 ends without
    // overflowing it; the word still receives integer! values.
    for (std::int64_t i = 1; i <= count; ++i) {
        if constexpr (user_code) {
            if (i == machine_from) [[unlikely]] {
                const AfterCode next = after_counted_code(i, count, machine_from, handed, [&](auto* counter) {
                    return machine_code::run_repeat(f, state.stack_arguments, counter);
                });
                if (next == AfterCode::thrown) return end_rounds(Status::thrown, loop_near);
                if (next == AfterCode::stop) break;
                if (next == AfterCode::next) continue;
            }
        }
        // PERF: the counter is written into a plain slot in place, without
        // a copy on the C++ stack first.
        if (Cell* slot = plain_slot(f)) [[likely]] {
            *slot = integer::make_cell(static_cast<std::int32_t>(i));
        } else {
            const Cell counter = integer::make_cell(static_cast<std::int32_t>(i));
            store_word(f, &counter, loop_near);
        }
        bool broke = false;
        if (loop_round<user_code>(f + 2, &broke, start) == Status::thrown)
            return end_rounds(Status::thrown, loop_near);
        if (broke) break;
    }
    return end_rounds(Status::ok, loop_near);
}

}  // namespace

Status while_rounds(Cell* f) {
    if (user_block(f) && user_block(f + 1)) [[likely]]
        return while_loop<true>(f, start_of(f), start_of(f + 1));
    return while_loop<false>(f, 0, 0);
}

Status count_rounds(Cell* f, std::int32_t count) {
    if (user_block(f + 1)) [[likely]]
        return count_loop<true>(f, count, start_of(f + 1));
    return count_loop<false>(f, count, 0);
}

// PERF: a loop found to have no machine code runs without a test per round.
Status foreach_block_rounds(Cell* cursor, const Cell* word, const Cell* body) {
    if (!user_block(body)) [[unlikely]]
        return foreach_block_loop<false, false>(cursor, word, body, 0, 0);
    const std::uint32_t from = machine_code::first_machine_round(body);
    if (from != machine_code::no_machine_round)
        return foreach_block_loop<true, true>(cursor, word, body, start_of(body), from);
    return foreach_block_loop<true, false>(cursor, word, body, start_of(body), 0);
}

// PERF: a loop that takes no machine code (until's, or one found to have
// none) runs without a test per round.
template <bool until>
Status body_rounds(Cell* f) {
    if (!user_block(f)) [[unlikely]]
        return body_loop<until, false, false>(f, 0, 0);
    const std::uint32_t from = !until && in_place ? machine_code::first_machine_round(f) : machine_code::no_machine_round;
    if (from != machine_code::no_machine_round) return body_loop<until, true, !until>(f, start_of(f), from);
    return body_loop<until, true, false>(f, start_of(f), 0);
}

Status forever_rounds(Cell* f) { return body_rounds<false>(f); }

Status finish_started_loop(Cell* f, bool while_, machine_code::LoopAt at) {
    const Status rounds = while_ ? while_loop<true>(f, start_of(f), start_of(f + 1), at)
                                 : body_loop<false, true, true>(f, start_of(f), 1, at);
    KIV_PROPAGATE(rounds);
    // As the native's end (close_loop) and start_loop's (the native's frame).
    state.stack_top = state.stack_arguments + 1;
    stack::close_copy();
    close_native_frame();
    return Status::ok;
}

Status until_rounds(Cell* f) { return body_rounds<true>(f); }

Status foreach_words_rounds(Cell* cursor, const Cell* words, std::int32_t count, const Cell* body) {
    if (!user_block(body)) [[unlikely]]
        return foreach_words_loop<false, false>(cursor, words, count, body, 0, 0);
    // Machine code sets the words in place: not with the in-place ways off.
    const std::uint32_t from = in_place && count <= words_in_place_most ? machine_code::first_machine_round(body)
                                                                        : machine_code::no_machine_round;
    if (from != machine_code::no_machine_round)
        return foreach_words_loop<true, true>(cursor, words, count, body, start_of(body), from);
    return foreach_words_loop<true, false>(cursor, words, count, body, start_of(body), 0);
}

Status repeat_rounds(Cell* f, std::int32_t count) {
    if (user_block(f + 2)) [[likely]]
        return repeat_loop<true>(f, count, start_of(f + 2));
    return repeat_loop<false>(f, count, 0);
}

}  // namespace kiv::interpreter::internal
