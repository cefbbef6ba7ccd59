// The loops and their iteration steps.
//
// Every loop opens a loop frame (named <body>) on the call stack, where
// break and continue find it, and keeps its state (cursor, words, counters)
// as cells on the argument stack below that frame. The frame's first cell
// holds the value of the last round, or what break left there; closing the
// frame copies it down to the native's result slot.
#include <algorithm>
#include <cstring>

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/fixed-words.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/map.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/unset.h"
#include "runtime/datatypes/word.h"
#include "runtime/evaluator/actions.h"
#include "runtime/evaluator/interpreter-natives.h"
#include "runtime/evaluator/interpreter.h"
#include "runtime/evaluator/natives/natives.h"
#include "runtime/fire.h"
#include "runtime/datatypes/stack.h"

namespace kiv::natives {

namespace {

using interpreter::internal::word_slot;

enum class Round : std::uint8_t { normal, continued, broke };

void open_loop() { stack::push_named_frame(interpreter::internal::body_symbol, stack::header::loop); }

// One evaluation of the body under the loop protocol: the stack top goes
// back to the loop frame first; break and continue end here, any other
// code passes on.
Status run_round(const Cell* body, Round* round) {
    state.stack_top = state.stack_arguments;
    if (interpreter::eval_block(body, true) == Status::ok) [[likely]] {
        *round = Round::normal;
        return Status::ok;
    }
    switch (stack::take_loop_exit()) {
        case stack::LoopExit::continued: *round = Round::continued; return Status::ok;
        case stack::LoopExit::broke: *round = Round::broke; return Status::ok;
        case stack::LoopExit::passes_on: break;
    }
    return Status::thrown;
}

// Closes the loop frame, its first cell becoming the native's result.
Status close_loop() {
    state.stack_top = state.stack_arguments + 1;
    stack::close_copy();
    return Status::ok;
}

// A loop count: a float! is truncated toward zero, in place.
std::int32_t loop_count(Cell* value) {
    const std::int32_t n = integer::number_arg(value);
    *value = integer::make_cell(n);
    return n;
}

// Whether the cursor has a value at its index.
bool more_values(const Cell* cursor) { return !series::ks_tail_q(cursor); }

void set_word(const Cell* word, const Cell* value) {
    // PERF: a word of a global or function context is stored directly.
    if (Cell* slot = interpreter::internal::plain_slot(word)) {
        *slot = *value;
        return;
    }
    Cell w = *word;
    context::set(&w, value);
}

// The value at a 1-based position from the cursor, as `pick` gives it, in
// `out`.
Status pick_at(const Cell* cursor, std::int32_t i, Cell* out) {
    if (series::is_block_like(cursor->type())) {
        memory::SeriesBuffer* b = block::buffer(cursor);
        const std::int64_t at = static_cast<std::int64_t>(series::head(cursor)) + i - 1;
        *out = at < 0 || at >= static_cast<std::int64_t>(b->length()) ? none::value : b->cells()[at];
        return Status::ok;
    }
    Cell c = *cursor;
    Cell index = integer::make_cell(i);
    Cell* picked;
    KIV_PROPAGATE(registry::run<Action::pick>(&picked, &c, i, &index));
    *out = *picked;
    return Status::ok;
}

// Word i of a list of words. The body may have changed the list since the
// loop began: a value that is no word fires script invalid-arg, and so does
// a position past the list's end (none).
Cell list_word(const Cell* list, std::int32_t i) {
    const std::int64_t at = static_cast<std::int64_t>(series::head(list) < 0 ? 0 : series::head(list)) + i;
    memory::SeriesBuffer* b = block::buffer(list);
    Cell w = at < static_cast<std::int64_t>(b->length()) ? b->cells()[at] : none::value;
    if (!word::is_any_word(&w)) fire(ErrorId::script_invalid_arg, &w);
    return w;
}

}  // namespace

// Sets the loop's word (or words) from the cursor and advances it.
Status step(Cell* cursor, const Cell* words, std::int32_t count) {
    if (words->is(Type::word)) {
        Cell v;
        KIV_PROPAGATE(pick_at(cursor, 1, &v));
        set_word(words, &v);
    } else if (series::is_block_like(cursor->type())) {
        Cell values = *cursor;
        Cell list = *words;
        // A loop's words hand no code on: none comes back pending.
        static_cast<void>(assign_words(&list, &values, count, false, false, false));
    } else {
        if (cursor->is(Type::map)) fire(ErrorId::internal_not_done);
        for (std::int32_t i = 0; i < count; ++i) {
            const Cell w = list_word(words, i);
            Cell v;
            KIV_PROPAGATE(pick_at(cursor, i + 1, &v));
            set_word(&w, &v);
        }
    }
    series::set_head(cursor, static_cast<std::int64_t>(series::head(cursor)) + count);
    return Status::ok;
}

namespace {

// The word count of foreach and remove-each: a block's length, else 1.
std::int32_t word_count(const Cell* words, const Cell* series) {
    if (!words->is(Type::block)) {
        if (series->is(Type::map)) {
            Cell w = *words;
            fire(ErrorId::script_invalid_arg, &w);
        }
        return 1;
    }
    const std::int32_t n = block::ks_length(words);
    if (n <= 0 || (series->is(Type::map) && n != 2)) {
        Cell w = *words;
        fire(ErrorId::script_invalid_arg, &w);
    }
    return n;
}

bool iterable(Type t) {
    return series::is_block_like(t) || series::is_any_string(t) || t == Type::binary ||
           t == Type::vector || t == Type::image;
}

// remove-each drops values by compacting its series in one pass: from the
// first value dropped on, each value kept moves down over the dropped ones,
// and the series is cut once, when the loop ends whichever way it ends.
// Until then the series shows, between the last value kept and the cursor,
// values that were dropped or moved. A hash! keeps its index in step with
// what the series shows at every moment.
// PERF: dropping by `remove` moves the whole tail for each value dropped.
class Compaction {
public:
    explicit Compaction(const Cell* data) : data_(*data) {}

    std::int32_t units() const { return static_cast<std::int32_t>(series::buffer(&data_)->length()); }

    // A round dropped its values, from `at` on.
    void drop(std::int32_t at) {
        if (write_ < 0) write_ = at;
    }

    // The values [at, at + count) that a round kept.
    void keep(std::int32_t at, std::int32_t count) {
        if (write_ < 0) return;
        const std::int32_t n = std::max(0, std::min(count, units() - at));
        move_down(at, n);
        series::hash_changed(&data_, write_, n, n);
        write_ += n;
    }

    // Cuts the dropped values out: the values from `read` on follow the
    // ones kept. Answers how many units the series lost.
    std::int32_t finish(std::int32_t read) {
        if (write_ < 0) return 0;
        const std::int32_t n = units();
        read = std::min(read, n);
        const std::int32_t from = std::min(write_, read);
        write_ = -1;
        if (from == read) return 0;
        move_down(read, n - read, from);
        memory::SeriesBuffer* b = series::buffer(&data_);
        b->tail = b->offset + static_cast<std::uint32_t>(n - (read - from)) * b->unit();
        series::hash_changed(&data_, from, read - from, 0);
        return read - from;
    }

private:
    void move_down(std::int32_t from, std::int32_t n) { move_down(from, n, write_); }
    void move_down(std::int32_t from, std::int32_t n, std::int32_t to) {
        if (n <= 0 || from == to) return;
        // GC: the unit is read again each time, since the body may have
        // widened a string.
        memory::SeriesBuffer* b = series::buffer(&data_);
        const std::uint32_t unit = b->unit();
        std::memmove(b->head() + std::size_t(to) * unit, b->head() + std::size_t(from) * unit,
                     std::size_t(n) * unit);
    }

    Cell data_;
    std::int32_t write_ = -1;  // where the next value kept goes; -1 before a drop
};

// Whether remove-each compacts the series: an owned series hears of each
// removal on its own, and an image! keeps its removals value by value.
bool compacts(const Cell* data) {
    return !data->is(Type::image) && !(series::buffer(data)->flags & memory::series_flag::owned);
}

}  // namespace

Status assign_words(Cell* words, Cell* values, std::int32_t count, bool any, bool only, bool some) {
    const Type vt = values->type();
    const bool each = !only && (series::is_block_like(vt) || vt == Type::map);
    const Cell list = *words;
    for (std::int32_t i = 0; i < count; ++i) {
        const Cell w = list_word(&list, i);
        if (each && !any) {
            Cell v;
            KIV_PROPAGATE(pick_at(values, i + 1, &v));
            if (v.is(Type::unset)) fire(ErrorId::script_need_value, &w);
        }
    }
    for (std::int32_t i = 0; i < count; ++i) {
        const Cell w = list_word(&list, i);
        Cell v = *values;
        if (each) KIV_PROPAGATE(pick_at(values, i + 1, &v));
        if (some && v.is(Type::none)) continue;
        set_word(&w, &v);
        KIV_PROPAGATE(object::code_pending());
    }
    return Status::ok;
}

namespace entries {

Status while_(const std::int32_t*, std::int32_t) {
    Cell* const f = state.stack_arguments;
    open_loop();
    KIV_PROPAGATE(interpreter::internal::while_rounds(f));
    return close_loop();
}

Status until(const std::int32_t*, std::int32_t) {
    Cell* const f = state.stack_arguments;
    open_loop();
    KIV_PROPAGATE(interpreter::internal::until_rounds(f));
    return close_loop();
}

Status loop(const std::int32_t*, std::int32_t) {
    Cell* const f = state.stack_arguments;
    std::int32_t n = loop_count(f);
    if (n <= 0) {
        none::make_at(f);
        return Status::ok;
    }
    open_loop();
    unset::make_at(state.stack_arguments);
    KIV_PROPAGATE(interpreter::internal::count_rounds(f, n));
    return close_loop();
}

Status repeat(const std::int32_t*, std::int32_t) {
    Cell* const f = state.stack_arguments;
    const std::int32_t n = loop_count(f + 1);
    if (n <= 0) {
        none::make_at(f);
        return Status::ok;
    }
    open_loop();
    unset::make_at(state.stack_arguments);
    KIV_PROPAGATE(interpreter::internal::repeat_rounds(f, n));
    return close_loop();
}

Status forever(const std::int32_t*, std::int32_t) {
    Cell* const f = state.stack_arguments;
    open_loop();
    KIV_PROPAGATE(interpreter::internal::forever_rounds(f));
    return close_loop();
}

Status foreach(const std::int32_t*, std::int32_t) {
    Cell* const f = state.stack_arguments;
    const std::int32_t count = word_count(f, f + 1);
    Cell* cursor = stack::push_copy(f + 1);
    Cell* words = stack::push_copy(f);
    open_loop();
    Cell* const result = state.stack_arguments;
    unset::make_at(result);
    state.stack_top = result + 1;
    const bool map = cursor->is(Type::map);
    if (series::is_block_like(cursor->type())) {
        if (words->is(Type::word))
            KIV_PROPAGATE(interpreter::internal::foreach_block_rounds(cursor, words, f + 2));
        else
            KIV_PROPAGATE(interpreter::internal::foreach_words_rounds(cursor, words, count, f + 2));
        return close_loop();
    }
    while (map ? map::foreach_next(words, cursor) : more_values(cursor)) {
        if (!map) KIV_PROPAGATE(step(cursor, words, count));
        Round round;
        KIV_PROPAGATE(run_round(f + 2, &round));
        if (round == Round::broke) break;
        state.stack_top = result + 1;
    }
    return close_loop();
}

Status forall(const std::int32_t*, std::int32_t) {
    Cell* const f = state.stack_arguments;
    const Cell start = *word_slot(f);
    if (!iterable(start.type())) {
        Cell name;
        word::load("forall", &name);
        Cell type;
        registry::make_datatype(&type, start.type());
        Cell w = *f;
        fire(ErrorId::script_expect_arg, &name, &type, &w);
    }
    Cell* word = stack::push_copy(f);
    Cell* saved = stack::push_copy(&start);
    open_loop();
    Cell* const result = state.stack_arguments;
    unset::make_at(result);
    bool broke = false;
    while (more_values(word_slot(word))) {
        Round round;
        KIV_PROPAGATE(run_round(f + 1, &round));
        if (round == Round::broke) {
            broke = true;
            break;
        }
        Cell* now = word_slot(word);
        if (now->data2 != saved->data2 || !iterable(now->type())) {
            Cell bad = *now;
            fire(ErrorId::script_bad_loop_series, &bad);
        }
        series::set_head(now, static_cast<std::int64_t>(series::head(now)) + 1);
    }
    if (!broke) set_word(word, saved);
    return close_loop();
}

Status remove_each(const std::int32_t*, std::int32_t) {
    Cell* const f = state.stack_arguments;
    const std::int32_t count = word_count(f, f + 1);
    Cell* const data = stack::push_copy(f + 1);
    Cell* const cursor = stack::push_copy(f + 1);
    Cell* const words = stack::push_copy(f);
    Cell part = integer::make_cell(count);
    open_loop();
    Cell* const result = state.stack_arguments;
    Compaction compaction(data);
    bool compacting = compacts(data);
    std::int32_t at = series::head(cursor);
    {
        // An error in the body: the values dropped before it stay dropped.
        const OnUnwind on_error([&] { compaction.finish(at); });
        for (;;) {
            at = series::head(cursor);
            if (!more_values(cursor)) {
                compaction.finish(at);
                *result = *data;
                break;
            }
            const std::int32_t units = compaction.units();
            Round round;
            if (step(cursor, words, count) != Status::ok || run_round(f + 2, &round) != Status::ok) {
                compaction.finish(at);
                return Status::thrown;
            }
            if (round == Round::broke) {
                compaction.finish(at);
                // A plain break leaves unset; break/return its value.
                if (result->is(Type::unset)) *result = *data;
                break;
            }
            const bool dropped = round == Round::normal && truthy(result);
            if (compacting && compaction.units() != units) {
                // The body changed the series' length: the places the
                // compaction knows hold no more. What was dropped so far is
                // cut out, and the rest goes value by value.
                const std::int32_t lost = compaction.finish(at);
                series::set_head(cursor, static_cast<std::int64_t>(series::head(cursor)) - lost);
                at -= lost;
                compacting = false;
            }
            if (compacting) {
                if (dropped) compaction.drop(at);
                else compaction.keep(at, count);
                continue;
            }
            if (!dropped) continue;
            series::set_head(cursor, static_cast<std::int64_t>(series::head(cursor)) - count);
            Cell cut = *cursor;
            Cell* cut_result;
            KIV_PROPAGATE(
                registry::run<Action::remove>(&cut_result, &cut, count > 1 ? &part : nullptr, nullptr));
        }
    }
    return close_loop();
}

}  // namespace entries

}  // namespace kiv::natives
