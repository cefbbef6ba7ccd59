// Parens and expressions of plain values computed in place (see
// interpreter-simple.h).
#include "runtime/evaluator/interpreter-simple.h"

#include "runtime/evaluator/interpreter-calls.h"

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/map.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/series.h"

namespace kiv::interpreter::internal {

namespace {

// How deep simple_paren has gone into parens inside parens: a paren may
// hold itself.
std::int32_t simple_paren_depth = 0;

// simple_paren's work on the paren's items. PERF: inlined into both
// entries: a paren operand (`(i + j - 1) * (i + j - 2)`) takes no second
// call.
KIV_HOT bool simple_items(Cell* pos, Cell* end, Cell* out) {
    if (simple_paren_depth >= simple_paren_max_depth || pos >= end) return false;
    ++simple_paren_depth;
    const Simple got = simple_value<true>(pos, end, 0, out);
    --simple_paren_depth;
    return got == Simple::whole && pos == end;
}

}  // namespace

bool simple_paren(const Cell* paren, Cell* out) {
    memory::SeriesBuffer* b = block::buffer(paren);
    const std::int32_t head = series::head(paren);
    return simple_items(b->cells() + (head < 0 ? 0 : head), b->cells_tail(), out);
}

bool simple_paren_items(Cell* pos, Cell* end, Cell* out) { return simple_items(pos, end, out); }

bool apart_tail(const Cell* op, Cell* left, const Cell* operand) {
    Cell word;
    const Cell* right = operand;
    if (operand->is(Type::word)) {
        right = word_slot_fast(operand);
        if (!right || !word_values.plain[right->type_id()]) return false;
    } else if (operand->is(Type::lit_word)) {
        word = *operand;
        word.set_type(Type::word);
        right = &word;
    } else if (!literals.plain[operand->type_id()]) {
        return false;
    }
    const std::uint8_t a = apart_families.family[left->type_id()];
    const std::uint8_t b = apart_families.family[right->type_id()];
    if (!a || !b || a == b || !in_place) return false;
    // The general way opens the op's frame, which raises stack-overflow
    // when there is no room.
    if (state.frames_top >= state.frames_end) return false;
    const Cell* cache = table_cache(op);
    if (!cache) return false;
    const auto kind = static_cast<fast::Kind>((cache->header & cache_flag::fast_mask) >> cache_flag::fast_shift);
    if (kind == fast::Kind::none || fast::rule_of(kind) != fast::Rule::equality ||
        !accepts(cache + 1, left->type_id()) || !accepts(cache + 2, right->type_id()))
        return false;
    logic::make_at(left, fast::compare_op(kind) == CompareOp::not_equal);
    return true;
}

bool eval_simple(Cell*& pos, Cell* end, Cell* out) {
    Cell* after = pos;
    if (simple_value(after, end, 0, out) != Simple::whole) return false;
    pos = after;
    return true;
}

Status eval_pushed(Cell*& pos, Cell* end, const Cell* code) {
    Cell* const next = state.stack_top;
    // KIV_IN_PLACE=0 evaluates it whole, for the tests that compare the two.
    if (in_place && !tracing() && next + 1 < state.stack_end) [[likely]] {
        Cell* after = pos;
        const Cell* op = nullptr;
        const Simple done = simple_value(after, end, 0, next, &op);
        if (done != Simple::no) {
            // As the evaluation computes a plain start: in its cell, then
            // the operators it could not compute there, from the first.
            pos = after;
            state.stack_top = next + 1;
            if (done == Simple::partly) return infix_loop_from(op, pos, end, code);
            return Status::ok;
        }
        // A word holding a function is called as the evaluation calls it.
        if (op && pos->is(Type::word) && is_callable_type(op->type())) return call_word(op, pos, end, code, 0);
    }
    return eval_expression(pos, end, code, 0);
}

}  // namespace kiv::interpreter::internal
