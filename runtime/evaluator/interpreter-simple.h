// Plain expressions computed in place: values that evaluating cannot turn
// into a call or an error (literals, words holding them, plain paths: see
// path_value) and the fast
// operators applied to them (fast-operators.h), computed into a cell with
// nothing run, so that nothing can fail and no frame is needed. The block
// loop, argument fetching and the calls that open no frame take their
// values here; anything else goes the general way.
// Not for other units.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/native.h"
#include "runtime/datatypes/none.h"
#include "runtime/evaluator/argument-cache.h"
#include "runtime/evaluator/fast-operators.h"
#include "runtime/evaluator/interpreter-internal.h"

namespace kiv::interpreter::internal {

// What a code value of each datatype does when evaluated: true when it is
// pushed as it is.
struct Literals {
    bool plain[256] = {};
    constexpr Literals() {
        for (int t = 0; t < 256; ++t) plain[t] = true;
        for (Type t : {Type::word, Type::set_word, Type::get_word, Type::lit_word, Type::paren,
                       Type::path, Type::lit_path, Type::get_path, Type::set_path, Type::op,
                       Type::native, Type::action, Type::function, Type::routine, Type::issue})
            plain[static_cast<int>(t)] = false;
    }
};

inline constexpr Literals literals;

// Whether a word's value is pushed as it is (not called, not an error).
struct WordValues {
    bool plain[256] = {};
    constexpr WordValues() {
        for (int t = 0; t < 256; ++t) plain[t] = true;
        for (Type t : {Type::op, Type::native, Type::action, Type::function, Type::routine, Type::unset})
            plain[static_cast<int>(t)] = false;
    }
};

inline constexpr WordValues word_values;

// The right operand when reading it cannot raise anything nor call
// anything: a number literal, or a word or a plain path (see path_value)
// giving a number.
KIV_HOT const Cell* plain_number(const Cell* pos) {
    if (pos->is(Type::integer) || pos->is(Type::float_)) return pos;
    if (!pos->is(Type::word)) return nullptr;
    const Cell* v = word_slot_fast(pos);
    if (v && (v->is(Type::integer) || v->is(Type::float_))) return v;
    return nullptr;
}

// simple_paren, with its refusal of a paren whose first item is a word
// that calls (a function's, an op's) or holds no value decided here.
// PERF: a path's selector that calls a function (`grid/(wrap r + dr)`)
// is refused without a call, whose saved registers cost more than the
// test.
KIV_HOT bool simple_paren_inline(const Cell* paren, Cell* out) {
    memory::SeriesBuffer* b = block::buffer(paren);
    const std::int32_t head = series::head(paren);
    Cell* pos = b->cells() + (head < 0 ? 0 : head);
    Cell* const end = b->cells_tail();
    if (pos < end && pos->is(Type::word)) {
        const Cell* v = word_slot_fast(pos);
        if (!v || !word_values.plain[v->type_id()]) return false;
    }
    return simple_paren_items(pos, end, out);
}

// The dispatch of fast_math on two integers, generated from the fast
// operators' rows: by the kind, or by an op's source and slot. PERF: an op
// read from the code picks its rule in one dispatch on its slot, without
// going through its kind (about 3% of a while loop's instructions).
KIV_HOT bool integers_by(fast::Kind kind, Cell* left, std::int32_t a, std::int32_t b) {
    switch (kind) {
#define KIV_FAST_BY_KIND(kind, source, slot, rule, code, emitted) \
    case fast::Kind::kind: return fast::integers<fast::Kind::kind>(left, a, b);
        KIV_FAST_OPERATORS(KIV_FAST_BY_KIND)
#undef KIV_FAST_BY_KIND
        default: return false;
    }
}

KIV_HOT bool integers_by(const Cell* op, Cell* left, std::int32_t a, std::int32_t b) {
    const Type source = op::source_type(op);
    if (source == Type::action) {
        // PERF: the action slots are tested in the rows' order, add first;
        // a switch on them would take a jump table (about 2% of a while
        // loop's instructions).
        const auto slot = static_cast<Action>(native::slot_of(op));
#define KIV_FAST_BY_ACTION(kind, source, slot_, rule, code, emitted) \
    KIV_FAST_WHEN(source, action, if (slot == Action::slot_) return fast::integers<fast::Kind::kind>(left, a, b);)
        KIV_FAST_OPERATORS(KIV_FAST_BY_ACTION)
#undef KIV_FAST_BY_ACTION
        return false;
    }
    if (source != Type::native) return false;
    switch (static_cast<natives::Native>(native::slot_of(op))) {
#define KIV_FAST_BY_NATIVE(kind, source, slot, rule, code, emitted) \
    KIV_FAST_WHEN(source, native, case natives::Native::slot: return fast::integers<fast::Kind::kind>(left, a, b);)
        KIV_FAST_OPERATORS(KIV_FAST_BY_NATIVE)
#undef KIV_FAST_BY_NATIVE
        default: return false;
    }
}

// The dispatch of fast_math on other numbers, by kind.
KIV_HOT bool doubles_by(fast::Kind kind, Cell* left, const Cell* right) {
    double a;
    double b;
    if (!fast::number(left, &a) || !fast::number(right, &b)) return false;
    switch (kind) {
#define KIV_FAST_DOUBLES(kind, source, slot, rule, code, emitted) \
    case fast::Kind::kind: return fast::doubles<fast::Kind::kind>(left, a, b);
        KIV_FAST_OPERATORS(KIV_FAST_DOUBLES)
#undef KIV_FAST_DOUBLES
        default: return false;
    }
}

KIV_HOT fast::Kind kind_by(fast::Kind kind) { return kind; }

KIV_HOT fast::Kind kind_by(const Cell* op) { return fast::kind_of(op::source_type(op), native::slot_of(op)); }

// A fast operator applied to numbers in place of the left operand, picked
// by its kind or, for an op read from the code, by the op: false when its
// rule does not take the operands (see fast-operators.h), or the kind is
// none.
template <class Pick>
KIV_HOT bool fast_math(Pick pick, Cell* left, const Cell* right) {
    if (left->is(Type::integer) && right->is(Type::integer)) [[likely]]
        return integers_by(pick, left, integer::get(left), integer::get(right));
    return doubles_by(kind_by(pick), left, right);
}

// The op `op` applied in place to `left`, a value computed by the
// in-place expressions, and the right operand at `operand` (a literal, a
// word holding a plain value, or a lit-word, which gives a word), when the
// op is an equality of the library (=, <>, ==) whose argument cache is
// built already and the two values are of two different families among
// string!, char!, none! and word!, which never compare equal
// (`t = #"("` with `t` a string): the result in `left`. False, having
// changed nothing, otherwise. Nothing can fail nor run here.
[[gnu::noinline]] bool apart_tail(const Cell* op, Cell* left, const Cell* operand);

// The left operands apart_tail may decide a comparison for.
struct ApartFamilies {
    std::uint8_t family[256] = {};
    constexpr ApartFamilies() {
        family[static_cast<int>(Type::string)] = 1;
        family[static_cast<int>(Type::char_)] = 2;
        family[static_cast<int>(Type::none)] = 3;
        family[static_cast<int>(Type::word)] = 4;
    }
};

inline constexpr ApartFamilies apart_families;

// How far simple_value got: not at all, the whole expression, or up to an
// operator it cannot compute (the value so far is its left operand).
enum class Simple : std::uint8_t { no, whole, partly };

// Applies the fast operators that follow `p` to `out` while their right
// operands are plain numbers (with `scalars`, or chars and words compared
// with chars and words, see scalars_tail); `p` moves past what was
// applied. When it
// stops at an operator (partly), `*stop_op`, if given, receives its value.
// With `parens`, a right operand may also be a paren simple_paren computes
// or a plain path (the evaluation inside a paren; the block loop leaves
// such an operand to call_infix, and keeps no cell for a paren's value).
template <bool parens = false, bool scalars = false>
KIV_HOT Simple simple_tail(Cell*& p, Cell* end, Cell* out, const Cell** stop_op = nullptr) {
    while (p < end && p->is(Type::word)) {
        const Cell* op = word_slot_fast(p);
        if (!op || !op->is(Type::op)) break;
        // p < end here, so the right operand is there unless p + 1 is the
        // end. PERF: tested so, the compiler keeps no bound of its own for
        // the loop (about 4% of a while loop's instructions).
        const Cell* right = p + 1 != end ? plain_number(p + 1) : nullptr;
        [[maybe_unused]] Cell computed;
        if constexpr (parens) {
            if (!right && p + 1 != end) {
                if (p[1].is(Type::paren)) {
                    if (simple_paren(p + 1, &computed)) right = &computed;
                } else {
                    right = path_number(p + 1);
                }
            }
        }
        if (!right || !fast_math(op, out, right)) {
            // With `scalars` (the conditions of any, all and case), a char
            // or word on the left may meet one on the right (`c = #"("`,
            // `verb = 'go`). PERF: the other in-place expressions leave
            // them to call_infix: the call here would cost their loops
            // registers.
            // A string or none on the left, or a char or word that meets a
            // value of another family, is decided by apart_tail.
            const bool scalar = out->is(Type::char_) || out->is(Type::word);
            if (!scalars || right || p + 1 == end || !apart_families.family[out->type_id()] ||
                (!(scalar && scalars_tail(op, out, p + 1)) && !apart_tail(op, out, p + 1))) {
                if (stop_op) *stop_op = op;
                return Simple::partly;
            }
        }
        p += 2;
    }
    return Simple::whole;
}

// Computes an expression of plain values (a plain path's among them) and
// fast operators into `out` without running anything; `pos` moves past
// what was computed.
// With `stop_op`: when it stops at an operator (partly), the operator's
// value; when the value does not start simple (no) and starts with a word,
// the word's value, or null (else it is left as it is).
template <bool parens = false>
KIV_HOT Simple simple_value(Cell*& pos, Cell* end, unsigned flags, Cell* out, const Cell** stop_op = nullptr) {
    const Cell* v;
    if (pos->is(Type::word)) {
        v = word_slot_fast(pos);
        if (!v || !word_values.plain[v->type_id()]) [[unlikely]] {
            if (stop_op) *stop_op = v;
            return Simple::no;
        }
    } else if constexpr (parens) {
        if (literals.plain[pos->type_id()]) {
            v = pos;
        } else if (pos->is(Type::paren)) {
            if (!simple_paren(pos, out)) return Simple::no;
            v = out;
        } else {
            v = path_value(pos);
            if (!v) return Simple::no;
        }
    } else {
        v = literals.plain[pos->type_id()] ? pos : nullptr;
        if (!v) return Simple::no;
    }
    *out = *v;
    ++pos;
    if (flags & flag::no_infix) return Simple::whole;
    return simple_tail<parens>(pos, end, out, stop_op);
}

// The `pick` action that the word at `pos` holds, when it does; else null.
KIV_HOT const Cell* pick_action_at(const Cell* pos) {
    if (!pos->is(Type::word)) return nullptr;
    const Cell* v = word_slot_fast(pos);
    return v && v->is(Type::action) && native::slot_of(v) == static_cast<std::uint32_t>(Action::pick) ? v : nullptr;
}

// A function's body from `pos` to `end` (see plain_body_call) computed
// into `out` when it is one plain expression (see simple_value) or one
// call of the library's `pick` (its cache remembered, see standard_pick)
// on a block and an integer that plain expressions give, as
// picked_argument computes it: such a pick can neither fail nor run
// anything, nor see a frame (`peek-token: does [pick tokens pos]`).
// False when the body goes further; `pick_unknown` set when the body
// calls a `pick` whose spec is not known yet (standard_pick learns it).
KIV_HOT bool plain_body_value(Cell* pos, Cell* end, Cell* out, bool& pick_unknown) {
    if (pos >= end) return false;
    if (const Cell* pick = pick_action_at(pos)) {
        if (function::more_of(pick) != pick_entry.more) {
            pick_unknown = true;
            return false;
        }
        Cell series;
        ++pos;
        if (pos >= end || simple_value<true>(pos, end, flag::sub, &series) != Simple::whole ||
            !series.is(Type::block) || pos >= end || simple_value<true>(pos, end, flag::sub, out) != Simple::whole ||
            !out->is(Type::integer) || pos != end)
            return false;
        const Cell* v = block::pick_cell(&series, integer::get(out));
        *out = v ? *v : none::value;
        return true;
    }
    return simple_value<true>(pos, end, 0, out) == Simple::whole && pos == end;
}

// One argument of a call into `out` when it is a plain expression (see
// simple_value), `pos` moving past it; false, `pos` unchanged, otherwise.
KIV_HOT bool plain_argument(Cell*& pos, Cell* end, Cell* out) {
    Cell* after = pos;
    if (after >= end || simple_value(after, end, flag::sub, out) != Simple::whole) return false;
    pos = after;
    return true;
}

// The first `n` arguments of a call when
// each is a plain expression (see simple_value), computed left to right
// into the cells from `out`, as fetch_mandatory would fetch them but
// without running anything (nothing can fail): answers how many it
// computed, stopping at the first that is not plain or at the end of the
// code, `pos` past those. The calls that open no frame take their
// arguments here.
KIV_HOT std::int32_t plain_arguments(Cell*& pos, Cell* end, Cell* out, std::int32_t n) {
    // PERF: unrolled where `n` is known (a native's frameless call: about
    // 4 instructions a call).
#pragma GCC unroll 4
    for (std::int32_t i = 0; i < n; ++i)
        if (!plain_argument(pos, end, out + i)) [[unlikely]]
            return i;
    return n;
}

KIV_HOT bool is_callable_type(Type t) {
    return t == Type::native || t == Type::action || t == Type::function || t == Type::routine;
}

}  // namespace kiv::interpreter::internal
