// integer!: the 32-bit signed integer. Payload word 2 holds the value (also
// the layout of char!); words 1 and 3 are not read.
//
// Integer arithmetic never wraps: an add, subtract or multiply that leaves
// the 32-bit range, and a divide that does not come out even, turn the
// result cell into a float! holding the exact double result. Only the
// quotients and remainders that no type can hold (by zero, the minimum by
// -1) raise math errors.
//
// This header also holds the op codes and the rounding modes that every
// numeric datatype shares.
#pragma once

#include <cstdint>

#include "runtime/cell.h"
#include "runtime/datatypes/registry.h"
#include "runtime/fire.h"

namespace kiv {

// The arithmetic op codes of the numeric datatypes. ORDER MATHOP: pair!,
// tuple!, vector! and the float arithmetic use the same numbers.
enum class MathOp : int {
    add = 0,
    subtract = 1,
    multiply = 2,
    divide = 3,
    remainder = 4,
    or_ = 5,
    and_ = 6,
    xor_ = 7,
};

// The refinements of `round`. With several set, the first in this order
// that applies wins: down, floor, ceiling; then the half rules even,
// half_down, half_ceiling; none set rounds halves away from zero.
struct RoundMode {
    bool even = false;
    bool down = false;
    bool half_down = false;
    bool floor = false;
    bool ceiling = false;
    bool half_ceiling = false;
};

}  // namespace kiv

namespace kiv::integer {

constexpr std::int32_t min_value = INT32_MIN;
constexpr std::int32_t max_value = INT32_MAX;

// The value of an integer! or char! cell; no type check.
inline std::int32_t get(const Cell* value) { return static_cast<std::int32_t>(value->data2); }

// Retypes `out` to integer!, keeping its header flags, and stores the value.
inline Cell* make_at(Cell* out, std::int32_t n) {
    out->set_type(Type::integer);
    out->data2 = static_cast<std::uint32_t>(n);
    return out;
}

// A fresh integer! cell with no flags.
inline Cell make_cell(std::int32_t n) { return cell::make_integer(n); }

// Appends an integer at the block's tail. GC: may expand the block.
Cell* make_in(Cell* block, std::int32_t n);

inline std::int32_t sign(std::int32_t n) { return (n > 0) - (n < 0); }

// ---------------------------------------------------------------------------
// The arithmetic and comparison rules of two integers, written once: the
// actions (do_math_op, compare), the fast operators' rules
// (runtime/evaluator/fast-operators.h) and block sorting call these. The machine
// code cannot call them; its emit_sum, emit_remainder and emit_order
// (machine-code/emitter-operators.cpp) mirror them, and hand whatever leaves the
// 32-bit range or needs a checked divisor to the interpreter. Change those with
// these.

// Whether the sum, difference or product (op: add, subtract or multiply)
// leaves the 32-bit range; when it does not, *r holds it. Mirrored by
// emit_sum.
[[nodiscard, gnu::always_inline]] inline bool overflows(MathOp op, std::int32_t a, std::int32_t b,
                                                        std::int32_t* r) {
    switch (op) {
        case MathOp::add: return __builtin_add_overflow(a, b, r);
        case MathOp::subtract: return __builtin_sub_overflow(a, b, r);
        default: return __builtin_mul_overflow(a, b, r);
    }
}

// The value of an add, subtract or multiply (op) that overflows: the exact
// result in doubles, which the result becomes as a float!.
[[gnu::always_inline]] inline double exact_result(MathOp op, std::int32_t a, std::int32_t b) {
    const double x = a;
    const double y = b;
    return op == MathOp::add ? x + y : op == MathOp::subtract ? x - y : x * y;
}

// Whether a divide or remainder by b needs do_math_op's checks: 0 fires
// math zero-divide, and the minimum by -1 overflows. By any other divisor
// the remainder is a % b. Mirrored by emit_remainder.
[[gnu::always_inline]] inline bool checked_divisor(std::int32_t b) { return b == 0 || b == -1; }
// The error a divide or remainder of a by b raises, or ErrorId::count_.
inline ErrorId divide_error(std::int32_t a, std::int32_t b) {
    if (!checked_divisor(b)) return ErrorId::count_;
    if (b == 0) return ErrorId::math_zero_divide;
    return a == min_value ? ErrorId::math_overflow : ErrorId::count_;
}

// Whether `op` (equal, not-equal, strict-equal or an ordering) holds
// between two integers: they compare as signed values, and strict-equal is
// equal. It is order(a, b) read by the op, computed without the order.
// Mirrored by emit_compare.
[[gnu::always_inline]] inline bool holds(CompareOp op, std::int32_t a, std::int32_t b) {
    switch (op) {
        case CompareOp::not_equal: return a != b;
        case CompareOp::lesser: return a < b;
        case CompareOp::lesser_or_equal: return a <= b;
        case CompareOp::greater: return a > b;
        case CompareOp::greater_or_equal: return a >= b;
        default: return a == b;
    }
}

// The order of two integers: -1, 0 or 1.
inline int order(std::int32_t a, std::int32_t b) { return (a > b) - (a < b); }

// The absolute value; the minimum fires math overflow.
std::int32_t abs(std::int32_t n);

// Whether a double lies in the 32-bit range (NaN does not), so that it
// converts to an integer.
constexpr bool in_range(double d) { return d >= -2147483648.0 && d <= 2147483647.0; }

// Whether a float!, percent! or time! cell's double lies outside the 32-bit
// range (or is NaN), so it cannot become an integer.
bool float_out_of_range(const Cell* value);

// An integer! argument, or a float! one truncated toward zero; beyond the
// 32-bit range it fires script out-of-range with the value. No type check.
std::int32_t truncated_arg(const Cell* value);
// An integer! as it is, a float! or percent! truncated toward zero; a value
// outside -2147483648.0 to 2147483647.0 (NaN included) before truncation
// fires script out-of-range with it, any other datatype script invalid-arg.
std::int32_t number_arg(const Cell* value);

// The decimal text of n, with "-" for negatives. The text lives in a static
// buffer of the unit, valid until the next call.
const char* form_signed(std::int32_t n);

// The overflow-detecting core. With a result cell, an integer result is
// stored in its payload (the header is left alone), and an overflowing add,
// subtract or multiply, or an inexact divide, retypes the cell to float!
// holding the exact double result and answers 0. Only divide may go without
// a result cell (it then truncates). A zero divisor fires math zero-divide;
// the minimum divided by -1 fires math overflow.
std::int32_t do_math_op(std::int32_t a, std::int32_t b, MathOp op, Cell* result);

// n rounded to a multiple of scale (scale >= 0; 0 leaves n unchanged) by
// the mode. A result outside the 32-bit range fires math overflow.
std::int32_t round_to(std::int32_t n, std::int32_t scale, RoundMode mode);

// base to the power exp (exp >= 0) by repeated squaring. Answers false,
// leaving *out alone, when an intermediate product overflows.
bool power_exact(std::int32_t base, std::int32_t exp, std::int32_t* out);

// ---------------------------------------------------------------------------
// Shared by the numeric units when an operation passes to another datatype.

// The action that carries an op code.
Action action_of(MathOp op);

// Runs the arithmetic action of `owner`'s datatype for the op on the two
// operands (owner is one of them) and leaves the result in `left`. An
// unsupported action fires script expect-arg.
Cell* run_math_action(const Cell* owner, Cell* left, Cell* right, MathOp op);

// script not-related: the word (an action's name) and a datatype.
[[noreturn, gnu::cold]] void fire_not_related(const char* word, Type type);
// script invalid-type with the value's datatype.
[[noreturn, gnu::cold]] void fire_invalid_type(const Cell* value);
// script expect-arg: the action, the value's datatype, the argument's name.
[[noreturn, gnu::cold]] void fire_expect_arg(Action action, const Cell* value, const char* arg);

// Registers integer!.
void init();

}  // namespace kiv::integer
