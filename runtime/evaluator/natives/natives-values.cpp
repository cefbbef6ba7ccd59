// The comparison natives, not, reduce, and the memory figures of stats.
#include <cstring>

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/fixed-words.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/unset.h"
#include "runtime/datatypes/word.h"
#include "runtime/evaluator/actions.h"
#include "runtime/evaluator/interpreter-natives.h"
#include "runtime/evaluator/interpreter.h"
#include "runtime/evaluator/natives/natives.h"
#include "runtime/fire.h"
#include "runtime/datatypes/stack.h"
#include "runtime/memory/collector.h"
#include "runtime/memory/memory.h"
#include "runtime/tracked-alloc.h"

namespace kiv::natives {

namespace {

bool is_function(Type t) {
    return t == Type::native || t == Type::action || t == Type::op || t == Type::function ||
           t == Type::routine;
}

// A number of bytes as stats reports it: integer! up to 2147483647, else
// float!.
Cell* make_size(Cell* out, std::uint64_t n) {
    if (n <= 2147483647u) *out = integer::make_cell(static_cast<std::int32_t>(n));
    else *out = float_::make_cell(static_cast<double>(n));
    return out;
}

std::uint64_t bytes_in_use() {
    using namespace memory;
    std::uint64_t n = 0;
    for (NodeFrame* f = node_frame(record.node_head); f; f = node_frame(f->next)) n += 4ull * f->used;
    for (SeriesFrame* f = series_frame(record.series_head); f; f = series_frame(f->next))
        n += f->heap - cage::offset_of(f->data());
    for (BigFrame* f = big_frame(record.big_head); f; f = big_frame(f->next)) n += f->requested;
    return n;
}

// A block of three sizes, marked to mold on a new line.
void append_triple(Cell* list, std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    Cell triple;
    block::make_at(&triple, 3);
    Cell n;
    block::append_value(&triple, make_size(&n, a));
    block::append_value(&triple, make_size(&n, b));
    block::append_value(&triple, make_size(&n, c));
    triple.header |= cell_flag::new_line;
    block::append_value(list, &triple);
}

// The detailed figures appended to the block.
void append_details(Cell* out) {
    using namespace memory;
    Cell list;
    block::make_at(&list, 4);
    for (NodeFrame* f = node_frame(record.node_head); f; f = node_frame(f->next))
        append_triple(&list, f->capacity - f->used, f->used, f->capacity);
    list.header |= cell_flag::new_line;
    block::append_value(out, &list);
    block::make_at(&list, 4);
    for (SeriesFrame* f = series_frame(record.series_head); f; f = series_frame(f->next)) {
        const std::uint64_t used = f->heap - cage::offset_of(f->data());
        const std::uint64_t size = f->end - cage::offset_of(f->data());
        append_triple(&list, size - used, used, size);
    }
    list.header |= cell_flag::new_line;
    block::append_value(out, &list);
    block::make_at(&list, 4);
    Cell n;
    for (BigFrame* f = big_frame(record.big_head); f; f = big_frame(f->next))
        block::append_value(&list, make_size(&n, f->requested));
    list.header |= cell_flag::new_line;
    block::append_value(out, &list);
    const std::uint64_t tracked = memory::tracked_bytes();
    block::append_value(out, make_size(&n, record.total + tracked));
    block::append_value(out, make_size(&n, tracked));
}

}  // namespace

Status reduce_into(Cell* block, Cell* out) {
    const Cell code = *block;
    memory::SeriesBuffer* b = block::buffer(&code);
    const std::int32_t head = series::head(&code) < 0 ? 0 : series::head(&code);
    Cell* pos = b->cells() + head;
    Cell* end = b->cells_tail();
    Cell* results = stack::push_cell();
    unset::make_at(results);
    block::make_at(results, end > pos ? end - pos : 1);
    while (pos < end) {
        KIV_PROPAGATE(interpreter::eval_next_at(&code, pos, end, true));
        Cell* v = state.stack_top - 1;
        v->clear_new_line();
        block::append_value(results, v);
        stack::drop(1);
    }
    KIV_PROPAGATE(put_values(out, results));
    stack::drop(1);
    return Status::ok;
}

Status put_values(Cell* out, Cell* from) {
    Cell* answer;
    if (series::ks_tail_q(out)) return registry::run<Action::append>(&answer, out, from, -1, false, 1, true);
    return registry::run<Action::insert>(&answer, out, from, -1, false, 1, false);
}

Status reduce_gathered(const Cell* code, Cell* pos, Cell* end, Cell* first, Cell* out) {
    // GC: the results are on the stack, where the collector sees them.
    while (pos < end) {
        Cell* next = state.stack_top;
        // The expression's value is the one cell it leaves.
        KIV_PROPAGATE(interpreter::internal::eval_pushed(pos, end, code));
        state.stack_top = next + 1;
        next->clear_new_line();
    }
    const std::int64_t count = state.stack_top - first;
    block::make_at(out, count);
    memory::SeriesBuffer* ob = block::buffer(out);
    // PERF: a few cells, copied without a library call.
    Cell* to = ob->cells();
    for (const Cell* c = first; c < state.stack_top; ++c) *to++ = *c;
    ob->tail += static_cast<std::uint32_t>(count * sizeof(Cell));
    state.stack_top = first;
    return Status::ok;
}

namespace {

// Reduces a block into `out` (unset), a new block: each result loses its
// new-line marker. PERF: a short block's results gather on the argument
// stack, then a block of just their number takes them (binary-trees'
// reduce [make-tree depth - 1 make-tree depth - 1] makes a block of 2 cells
// instead of 8: a quarter of the memory the collector walks); a longer
// one's results go straight into a block with room for as many cells as
// the source has, where reduce_into would gather them in a block of its
// own and then append that one. An expression of plain values and fast
// operators is computed in its cell, without a push (about half of
// reduce [i i + 1 i + 2]).
Status reduce_fresh(const Cell* block, Cell* out) {
    const Cell code = *block;
    memory::SeriesBuffer* b = block::buffer(&code);
    const std::int32_t head = series::head(&code) < 0 ? 0 : series::head(&code);
    Cell* pos = b->cells() + head;
    Cell* end = b->cells_tail();
    const std::int64_t length = end > pos ? end - pos : 0;
    if (length <= reduce_on_stack_cells) return reduce_gathered(&code, pos, end, state.stack_top, out);
    block::make_at(out, length);
    while (pos < end) {
        memory::SeriesBuffer* ob = block::buffer(out);
        if (!interpreter::tracing() && ob->room() >= sizeof(Cell) &&
            interpreter::internal::eval_simple(pos, end, ob->cells_tail())) [[likely]] {
            ob->cells_tail()->clear_new_line();
            ob->tail += sizeof(Cell);
            continue;
        }
        KIV_PROPAGATE(interpreter::eval_next_at(&code, pos, end, true));
        Cell* v = state.stack_top - 1;
        v->clear_new_line();
        if (!block::append_cell_in_room(out, v)) [[unlikely]]
            block::append_value(out, v);
        stack::drop(1);
    }
    return Status::ok;
}

}  // namespace

namespace entries {

#define KIV_COMPARE_ENTRY(ident, op)                                \
    Status ident(const std::int32_t*, std::int32_t) {               \
        actions::compare_args(op);                                  \
        return Status::ok;                                          \
    }
KIV_COMPARE_ENTRY(equal_q, CompareOp::equal)
KIV_COMPARE_ENTRY(not_equal_q, CompareOp::not_equal)
KIV_COMPARE_ENTRY(strict_equal_q, CompareOp::strict_equal)
KIV_COMPARE_ENTRY(lesser_q, CompareOp::lesser)
KIV_COMPARE_ENTRY(greater_q, CompareOp::greater)
KIV_COMPARE_ENTRY(lesser_or_equal_q, CompareOp::lesser_or_equal)
KIV_COMPARE_ENTRY(greater_or_equal_q, CompareOp::greater_or_equal)
#undef KIV_COMPARE_ENTRY

Status not_(const std::int32_t*, std::int32_t) {
    logic::make_at(arg(0), !truthy(arg(0)));
    return Status::ok;
}

Status reduce(const std::int32_t* args, std::int32_t) {
    Cell* value = arg(0);
    Cell* into = ref_arg(args, 1);
    if (value->is(Type::block)) {
        const Cell source = *value;
        if (into) {
            KIV_PROPAGATE(reduce_into(const_cast<Cell*>(&source), into));
            *arg(0) = *into;
            return Status::ok;
        }
        Cell* out = stack::push_cell();
        unset::make_at(out);
        KIV_PROPAGATE(reduce_fresh(&source, out));
        *arg(0) = *out;
        return Status::ok;
    }
    if (!is_function(value->type())) {
        Cell* pos = value;
        KIV_PROPAGATE(interpreter::eval_expression(pos, value + 1, nullptr, 0));
        *value = *(state.stack_top - 1);
        stack::drop(1);
    }
    if (into) {
        Cell one;
        block::make_at(&one, 1);
        block::append_value(&one, value);
        KIV_PROPAGATE(put_values(into, &one));
        *arg(0) = *into;
    }
    return Status::ok;
}

Status stats(const std::int32_t* args, std::int32_t) {
    const bool show = ref_used(args, 1);
    const bool info = ref_used(args, 2);
    const bool was_active = collector::active();
    collector::set_active(false);
    if (!show && !info) {
        make_size(arg(0), bytes_in_use());
        collector::set_active(was_active);
        return Status::ok;
    }
    Cell* out = arg(0);
    unset::make_at(out);
    block::make_at(out, 8);
    append_details(out);
    collector::set_active(was_active);
    if (!show) return Status::ok;
    // The library's show-memory-stats prints the figures; stats/show
    // answers unset.
    // GC: the call block sits on the stack, above the frame, for the whole
    // call: evaluating it reuses the result slot that held the figures.
    stack::keep_first();
    Cell* call = stack::push_cell();
    unset::make_at(call);
    block::make_at(call, 2);
    Cell item;
    block::append_value(call, word::load("show-memory-stats", &item));
    block::append_value(call, arg(0));
    KIV_PROPAGATE(interpreter::eval_block(call, true));
    unset::make_at(arg(0));
    stack::keep_first();
    return Status::ok;
}

}  // namespace entries

}  // namespace kiv::natives
