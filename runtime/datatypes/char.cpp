// char!: conversion from numbers, text and UTF-8 bytes, form and mold,
// comparison with chars and integers, and arithmetic held to the code point
// range. Arithmetic works in 64 bits, so any result outside 0..0x10FFFF,
// however far, is seen and refused.
#include "runtime/datatypes/char.h"

#include <cmath>
#include <cstring>

#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string.h"
#include "runtime/fire.h"
#include "runtime/memory/memory.h"
#include "runtime/text/unicode.h"

namespace kiv::char_ {

// Null until something sets it; while set, do_math hands it any vector! operand with the operands
// swapped, the vector first and the char second.
VectorScalarMath vector_scalar_math = nullptr;

// Writes the char into a new slot appended to the block and answers that slot.
Cell* make_in(Cell* block, std::uint32_t cp) { return make_at(memory::append_slot(block), cp); }

namespace {

// The double's eight bytes are data2 followed by data3, copied out with memcpy.
double float_of(const Cell* value) {
    double d;
    const std::uint32_t words[2] = {value->data2, value->data3};
    std::memcpy(&d, words, sizeof d);
    return d;
}

// The code point of the first UTF-8 sequence of a binary!, reading nothing
// past its tail.
std::uint32_t from_utf8(Cell* spec) {
    const std::int64_t available = string::ks_length(spec);
    // An empty binary! has no first sequence, so it fails as a bad conversion.
    if (available == 0) registry::fire_bad_to(Type::char_, spec);
    const std::uint8_t* p = string::ks_head(spec);
    if (p[0] < 0x80) return p[0];
    // A byte from 0x80 to 0xBF cannot begin a sequence; it gives 0xFFFE instead of an error.
    if (p[0] <= 0xBF) return 0xFFFE;
    // The reader is given only the bytes left, at most four. For a two-byte binary! whose lead
    // byte starts a three-byte sequence it gets 2, and its negative answer sends the whole rest to
    // the invalid-UTF-8 error.
    int length = static_cast<int>(available < 4 ? available : 4);
    const std::int32_t cp = unicode::read_utf8_char(p, &length);
    if (cp < 0) {
        // The sequence is cut by the end of the binary!.
        Cell rest;
        string::make_binary(&rest, p, available);
        fire(ErrorId::access_invalid_utf8, &rest);
    }
    return static_cast<std::uint32_t>(cp);
}

// Serves both make and to; the third argument is ignored.
Cell* make(Cell* proto, Cell* spec, Type) {
    std::int64_t cp;
    switch (spec->type()) {
        case Type::char_:
        // Read as signed 32 bits, so a negative integer stays negative and is refused below.
        case Type::integer: cp = static_cast<std::int32_t>(spec->data2); break;
        case Type::float_:
        case Type::percent: {
            // Truncation goes toward zero: 65.9 gives 65, and -0.5 gives -0.0, which passes d >= 0
            // and makes char 0.
            const double d = std::trunc(float_of(spec));
            // NaN fails both tests and lands out of range as well.
            cp = d >= 0 && d <= max_code_point ? static_cast<std::int64_t>(d) : -1;
            break;
        }
        case Type::binary: return make_at(proto, from_utf8(spec));
        default:
            // Any other string type gives its first character, read at the buffer's unit width.
            if (!string::is_any_string(spec->type())) registry::fire_bad_to(Type::char_, spec);
            if (string::ks_length(spec) == 0) registry::fire_bad_to(Type::char_, spec);
            return make_at(proto,
                           string::get_char(string::ks_head(spec), string::buffer(spec)->unit()));
    }
    if (cp < 0 || cp > max_code_point) fire(ErrorId::script_out_of_range, spec);
    return make_at(proto, static_cast<std::uint32_t>(cp));
}

int form(Cell* value, Cell* buffer, Cell*, int part) {
    // Form writes the bare character and counts one against the budget.
    string::append_char(string::buffer(buffer), get(value));
    return part - 1;
}

int mold(Cell* value, Cell* buffer, bool, bool all, bool, Cell*, int part, int) {
    string::append_literal(buffer, "#\"");
    string::append_escaped_char(buffer, get(value), all);
    string::append_literal(buffer, "\"");
    // Four is the length of the plain mold #"a"; an escaped char writes more than it counts.
    return part - 4;
}

int compare(Cell* value1, Cell* value2, CompareOp op) {
    // Strict equality and find need two chars: an integer against them answers 1, so it is
    // unequal.
    if ((op == CompareOp::strict_equal || op == CompareOp::find) && !value2->is(Type::char_)) return 1;
    // Otherwise an integer compares by value: #"A" against 65 answers 0.
    if (!value2->is(Type::char_) && !value2->is(Type::integer)) return not_comparable;
    const std::int64_t a = static_cast<std::int32_t>(value1->data2);
    const std::int64_t b = static_cast<std::int32_t>(value2->data2);
    return a < b ? -1 : a > b ? 1 : 0;
}

// These values go unchanged to vector_scalar_math.
enum Op { add_op, subtract_op, multiply_op, divide_op, remainder_op, or_op, and_op, xor_op };

// The operand as an integer; a float is truncated toward zero.
std::int64_t operand_of(Cell* operand) {
    switch (operand->type()) {
        case Type::char_:
        case Type::integer: return static_cast<std::int32_t>(operand->data2);
        case Type::float_: {
            const double d = std::trunc(float_of(operand));
            // Beyond 32 bits no operation can come back into range except by
            // wrapping, which integers never do.
            if (!integer::in_range(d)) fire(ErrorId::math_overflow);
            return static_cast<std::int64_t>(d);
        }
        default: {
            Cell type;
            registry::make_datatype(&type, operand->type());
            fire(ErrorId::script_invalid_type, &type);
        }
    }
}

Cell* do_math(Cell* value1, Cell* value2, Op op) {
    if (value2->is(Type::vector) && vector_scalar_math) return vector_scalar_math(op, value2, value1);
    const std::int64_t a = get(value1);
    const std::int64_t b = operand_of(value2);
    // The 64-bit result holds any product of a code point and a 32-bit operand: 0x10FFFF *
    // 0x7FFFFFFF is about 2.3e15.
    std::int64_t r = 0;
    switch (op) {
        case add_op: r = a + b; break;
        case subtract_op: r = a - b; break;
        case multiply_op: r = a * b; break;
        case divide_op:
        case remainder_op:
            if (b == 0) fire(ErrorId::math_zero_divide);
            // Division truncates toward zero and a remainder takes the sign of a: 100 % -7 is 2,
            // and #"d" / -1 is -100, refused below.
            r = op == divide_op ? a / b : a % b;
            break;
        // The bitwise results are taken as signed 32 bits, so #"a" or -1 gives -1 and fails the
        // range check.
        case or_op: r = static_cast<std::int32_t>(a | b); break;
        case and_op: r = static_cast<std::int32_t>(a & b); break;
        case xor_op: r = static_cast<std::int32_t>(a ^ b); break;
    }
    // Every operation ends here: #"a" - 98 is -1 and fires math overflow.
    if (r < 0 || r > max_code_point) fire(ErrorId::math_overflow);
    return make_at(value1, static_cast<std::uint32_t>(r));
}

Cell* add(Cell* a, Cell* b) { return do_math(a, b, add_op); }
Cell* divide(Cell* a, Cell* b) { return do_math(a, b, divide_op); }
Cell* multiply(Cell* a, Cell* b) { return do_math(a, b, multiply_op); }
Cell* remainder(Cell* a, Cell* b) { return do_math(a, b, remainder_op); }
Cell* subtract(Cell* a, Cell* b) { return do_math(a, b, subtract_op); }
Cell* and_(Cell* a, Cell* b) { return do_math(a, b, and_op); }
Cell* or_(Cell* a, Cell* b) { return do_math(a, b, or_op); }
Cell* xor_(Cell* a, Cell* b) { return do_math(a, b, xor_op); }

// Negate, power, round and complement are unsupported for char!.
constexpr ActionRow actions{
    .make = make,
    .to = make,
    .form = form,
    .mold = mold,
    .compare = compare,
    .add = add,
    .divide = divide,
    .multiply = multiply,
    .negate = unsupported,
    .power = unsupported,
    .remainder = remainder,
    .round = unsupported,
    .subtract = subtract,
    .and_ = and_,
    .complement = unsupported,
    .or_ = or_,
    .xor_ = xor_,
};

}  // namespace

// Registers char! with integer! as its parent type and the action row above.
void init() { registry::register_type(Type::char_, Type::integer, "char!", actions); }

}  // namespace kiv::char_
