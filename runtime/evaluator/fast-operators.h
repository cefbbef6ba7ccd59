// The fast operators: the arithmetic and comparisons of integer! and float!
// operands that the interpreter computes in place, without the entry of their
// action or native, and that machine code emits. Each is one row of
// KIV_FAST_OPERATORS; the kind enum, the lookup from a callable to its kind,
// the interpreter's dispatch (interpreter-simple.h) and the emitter's
// (machine-code/emitter-operators.cpp) are generated from the rows, and each row
// names the rule that computes it. A new fast operator is a row (and a rule,
// when no rule below fits); a change to a rule is made in the rule alone.
//
// The rules compute what the action or native computes for the operands
// they take, and answer false, having changed nothing, for anything else
// (other datatypes, a divisor the action checks, a float equality): the
// caller then runs the entry, which raises the errors.
//
// GC: nothing here allocates or runs code.
#pragma once

#include <cstdint>

#include <emmintrin.h>

#include "runtime/cell.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/registry.h"
#include "runtime/evaluator/natives/natives.h"

// X(kind, source, slot, rule, code, emitted)
//   kind     the fast::Kind enumerator
//   source   action or native: the callable's datatype
//   slot     its slot: an Action or a natives::Native enumerator
//   rule     the rule that computes it (fast::Rule)
//   code     the MathOp or CompareOp the rule reads
//   emitted  what machine code makes of it: as an operator (op), called by
//            name (call), both (op_call) or neither (none)
// ORDER FAST: a kind's number is kept in argument cache headers only, so
// rows may be reordered (within fast::max_kinds).
#define KIV_FAST_OPERATORS(X)                                                                   \
    X(add, action, add, sum, MathOp::add, op_call)                                              \
    X(subtract, action, subtract, sum, MathOp::subtract, op_call)                               \
    X(multiply, action, multiply, sum, MathOp::multiply, op_call)                               \
    X(remainder, action, remainder, remainder, MathOp::remainder, op_call)                      \
    X(equal, native, equal_q, equality, CompareOp::equal, op)                                   \
    X(not_equal, native, not_equal_q, equality, CompareOp::not_equal, op)                       \
    X(strict_equal, native, strict_equal_q, equality, CompareOp::strict_equal, none)            \
    X(lesser, native, lesser_q, order, CompareOp::lesser, op)                                   \
    X(greater, native, greater_q, order, CompareOp::greater, op)                                \
    X(lesser_or_equal, native, lesser_or_equal_q, order, CompareOp::lesser_or_equal, op)        \
    X(greater_or_equal, native, greater_or_equal_q, order, CompareOp::greater_or_equal, op)     \
    X(divide, action, divide, quotient, MathOp::divide, op)

// The slot enum of each source.
#define KIV_FAST_SLOT_action(slot) ::kiv::Action::slot
#define KIV_FAST_SLOT_native(slot) ::kiv::natives::Native::slot
// `text` when the row's source is `wanted`, else nothing: the dispatch on
// one source's slots is generated from that source's rows.
#define KIV_FAST_WHEN(source, wanted, text) KIV_FAST_WHEN_##source##_##wanted(text)
#define KIV_FAST_WHEN_action_action(text) text
#define KIV_FAST_WHEN_action_native(text)
#define KIV_FAST_WHEN_native_native(text) text
#define KIV_FAST_WHEN_native_action(text)

namespace kiv::fast {

enum class Kind : std::uint8_t {
    none,
#define KIV_FAST_KIND_ENUM(kind, source, slot, rule, code, emitted) kind,
    KIV_FAST_OPERATORS(KIV_FAST_KIND_ENUM)
#undef KIV_FAST_KIND_ENUM
};
// Kinds fit in the four bits an argument cache header keeps for them.
constexpr std::uint32_t max_kinds = 16;
#define KIV_FAST_COUNT(kind, source, slot, rule, code, emitted) +1
static_assert(1 KIV_FAST_OPERATORS(KIV_FAST_COUNT) <= max_kinds);
#undef KIV_FAST_COUNT

// The rules. sum: add, subtract or multiply, an integer result out of the
// 32-bit range becoming the exact float!; remainder: of integers only (a
// float's takes fmod in the action); quotient: an even integer quotient
// stays an integer!, any other is the exact float!; equality: of integers
// only (floats compare with a tolerance in the native); order: integers,
// and floats as IEEE orders them (false with NaN). Floats mixed with
// integers take the integer as a double.
enum class Rule : std::uint8_t { sum, remainder, quotient, equality, order };

// What machine code makes of a kind (the `emitted` column).
enum class Emitted : std::uint8_t { none, op, call, op_call };

struct Row {
    Rule rule;
    int code;  // the MathOp or CompareOp, as its number
    Emitted emitted;
};

constexpr Row rows[] = {
    {Rule::sum, 0, Emitted::none},  // none: never read
#define KIV_FAST_ROW(kind, source, slot, rule, code, emitted) \
    {Rule::rule, static_cast<int>(code), Emitted::emitted},
    KIV_FAST_OPERATORS(KIV_FAST_ROW)
#undef KIV_FAST_ROW
};

constexpr Rule rule_of(Kind k) { return rows[static_cast<int>(k)].rule; }
constexpr MathOp math_op(Kind k) { return static_cast<MathOp>(rows[static_cast<int>(k)].code); }
constexpr CompareOp compare_op(Kind k) { return static_cast<CompareOp>(rows[static_cast<int>(k)].code); }
// Whether machine code computes the kind as an operator, and as a call by
// name.
constexpr bool emitted_as_op(Kind k) {
    const Emitted e = rows[static_cast<int>(k)].emitted;
    return e == Emitted::op || e == Emitted::op_call;
}
constexpr bool emitted_as_call(Kind k) {
    const Emitted e = rows[static_cast<int>(k)].emitted;
    return e == Emitted::call || e == Emitted::op_call;
}

// The kinds by slot, for each source. PERF: a kind is looked up on a
// callable with one bounded load.
namespace detail {
constexpr std::uint32_t slots = 128;
struct BySlot {
    Kind action[slots] = {};
    Kind native[slots] = {};
    constexpr BySlot() {
#define KIV_FAST_BY_SLOT(kind, source, slot, rule, code, emitted) \
    source[static_cast<std::uint32_t>(KIV_FAST_SLOT_##source(slot))] = Kind::kind;
        KIV_FAST_OPERATORS(KIV_FAST_BY_SLOT)
#undef KIV_FAST_BY_SLOT
    }
};
constexpr BySlot by_slot;
}  // namespace detail

// The kind of a native or action (its datatype and slot); none for any
// other callable.
constexpr Kind kind_of(Type source, std::uint32_t slot) {
    if (slot >= detail::slots) return Kind::none;
    if (source == Type::action) return detail::by_slot.action[slot];
    if (source == Type::native) return detail::by_slot.native[slot];
    return Kind::none;
}

// ---------------------------------------------------------------------------
// Storing results in place of the left operand.

// An integer result: the cell's second payload word, written with the rest
// of the cell as one 16-byte store. PERF: the result is often copied whole
// soon after (a set-word storing it, an operand read again); a 16-byte load
// that needs a 4-byte store still in the store buffer waits until that
// store reaches the cache, and in a loop such as `i: i + 1` the wait lies
// on the chain from one round to the next. The whole-cell store takes about
// a tenth off a while loop's time, though it costs a few more instructions
// a result.
[[gnu::always_inline]] inline void store_integer(Cell* cell, std::int32_t value) {
    const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cell));
    const __m128i high = _mm_unpacklo_epi32(_mm_cvtsi32_si128(value),
                                            _mm_cvtsi32_si128(static_cast<int>(cell->data3)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cell), _mm_unpacklo_epi64(low, high));
}

// A float! result, keeping the left operand's new-line marker.
[[gnu::always_inline]] inline void store_float(Cell* left, double d) {
    float_::set(left, d);
    left->header = static_cast<std::uint32_t>(Type::float_) | (left->header & cell_flag::new_line);
}

[[gnu::always_inline]] inline void store_logic(Cell* left, bool yes) {
    *left = Cell{static_cast<std::uint32_t>(Type::logic), yes ? 1u : 0u, 0, 0};
}

// ---------------------------------------------------------------------------
// The rules, for each kind.

// Two integers. The integer rule itself is integer.h's (overflows,
// exact_result, checked_divisor, holds), which the actions share.
template <Kind K>
[[gnu::always_inline]] inline bool integers(Cell* left, std::int32_t a, std::int32_t b) {
    constexpr Rule rule = rule_of(K);
    if constexpr (rule == Rule::sum) {
        std::int32_t r;
        if (!integer::overflows(math_op(K), a, b, &r)) [[likely]] {
            store_integer(left, r);
            return true;
        }
        *left = float_::make_cell(integer::exact_result(math_op(K), a, b));
        return true;
    } else if constexpr (rule == Rule::remainder) {
        // The action raises a zero divisor's error and checks -1.
        if (integer::checked_divisor(b)) return false;
        store_integer(left, a % b);
        return true;
    } else if constexpr (rule == Rule::quotient) {
        if (integer::checked_divisor(b)) return false;
        if (a % b == 0) store_integer(left, a / b);
        else store_float(left, static_cast<double>(a) / static_cast<double>(b));
        return true;
    } else {
        store_logic(left, integer::holds(compare_op(K), a, b));
        return true;
    }
}

// Two doubles, at least one operand a float! (see Rule).
template <Kind K>
[[gnu::always_inline]] inline bool doubles(Cell* left, double a, double b) {
    constexpr Rule rule = rule_of(K);
    if constexpr (rule == Rule::sum) {
        store_float(left, float_::math_result(math_op(K), a, b));
        return true;
    } else if constexpr (rule == Rule::quotient) {
        store_float(left, float_::math_result(MathOp::divide, a, b));
        return true;
    } else if constexpr (rule == Rule::order) {
        bool yes;
        switch (compare_op(K)) {
            case CompareOp::lesser: yes = a < b; break;
            case CompareOp::greater: yes = a > b; break;
            case CompareOp::lesser_or_equal: yes = a <= b; break;
            default: yes = a >= b; break;
        }
        store_logic(left, yes);
        return true;
    } else {
        return false;
    }
}

// An operand as a double: an integer! or float!; false for anything else.
[[gnu::always_inline]] inline bool number(const Cell* c, double* d) {
    if (c->is(Type::float_)) *d = float_::get(c);
    else if (c->is(Type::integer)) *d = integer::get(c);
    else return false;
    return true;
}

// The kind's rule applied to the operands, the result in place of the
// left one: false, having changed nothing, when the rule does not take
// them.
template <Kind K>
[[gnu::always_inline]] inline bool apply(Cell* left, const Cell* right) {
    if (left->is(Type::integer) && right->is(Type::integer)) [[likely]]
        return integers<K>(left, integer::get(left), integer::get(right));
    double a;
    double b;
    if (!number(left, &a) || !number(right, &b)) return false;
    return doubles<K>(left, a, b);
}

}  // namespace kiv::fast
