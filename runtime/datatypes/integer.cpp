// integer!: makers, the decimal formatter, the overflow-detecting op core,
// rounding and exact powers; then the actions and the registration.
#include "runtime/datatypes/integer.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "runtime/datatypes/date.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/money.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string-storage.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/unset.h"
#include "runtime/datatypes/word.h"
#include "runtime/fire.h"
#include "runtime/memory/memory.h"
#include "runtime/datatypes/random.h"
#include "runtime/text/number-text.h"

namespace kiv::integer {

namespace {

// form_signed writes backwards from the end of this buffer.
char form_buffer[12] = "-0000000000";

// The result cell retyped to a float! holding the exact value d (of an op
// out of the 32-bit range, or of a divide that does not come out even).
std::int32_t to_float(Cell* result, double d) {
    // Retypes the result cell to float! in place and answers 0. The value now lives only in the
    // cell, and do_math_op hands this 0 back for every such result.
    float_::make_at(result, d);
    return 0;
}

// Writes only the payload word, so the result cell keeps its header: a char! left operand stays a
// char!. With a null cell, as in the bare divide of do_math_op, it just answers n.
std::int32_t store(Cell* result, std::int32_t n) {
    if (result) result->data2 = static_cast<std::uint32_t>(n);
    return n;
}

// Runs before any / or %, since dividing by 0, or the minimum by -1, has no int32 answer. For b =
// -1 with any other a, divide_error answers count_ and nothing fires.
void check_divisor(std::int32_t a, std::int32_t b) {
    const ErrorId error = divide_error(a, b);
    if (error != ErrorId::count_) [[unlikely]]
        fire(error);
}

}  // namespace

// The slot comes from append_slot, which may expand the block, so only the returned slot pointer
// is written and returned.
Cell* make_in(Cell* block, std::int32_t n) {
    Cell* slot = memory::append_slot(block);
    *slot = make_cell(n);
    return slot;
}

std::int32_t abs(std::int32_t n) {
    // The minimum has no positive counterpart in 32 bits: -(-2147483648) would overflow, so it
    // fires instead of answering.
    if (n == min_value) fire(ErrorId::math_overflow);
    return n < 0 ? -n : n;
}

bool float_out_of_range(const Cell* value) { return !in_range(float_::get(value)); }

// Truncation comes before the range test, so 2147483647.9 truncates to 2147483647 and passes,
// while 2147483648.0 fires.
std::int32_t truncated_arg(const Cell* value) {
    if (value->is(Type::integer)) return get(value);
    const double d = std::trunc(float_::get(value));
    if (!in_range(d)) fire(ErrorId::script_out_of_range, value);
    return static_cast<std::int32_t>(d);
}

std::int32_t number_arg(const Cell* value) {
    switch (value->type()) {
        case Type::integer: return get(value);
        case Type::float_: case Type::percent: {
            // The range is tested on d before truncation, so 2147483647.5 fires here even though
            // its truncation would fit.
            const double d = float_::get(value);
            if (!in_range(d)) fire(ErrorId::script_out_of_range, value);
            return static_cast<std::int32_t>(std::trunc(d));
        }
        default: fire(ErrorId::script_invalid_arg, value);
    }
}

const char* form_signed(std::int32_t n) {
    if (n == 0) return "0";
    // Answered as a literal because the negation below cannot represent the minimum's magnitude.
    if (n == min_value) return "-2147483648";
    // Digits are written backwards from the NUL, and the 11 slots before it hold ten digits and a
    // sign. For -42, m = 42 writes '2', then '4', then '-', leaving p at "-42".
    char* p = form_buffer + sizeof form_buffer - 1;  // at the NUL
    std::int32_t m = n < 0 ? -n : n;
    while (m != 0) {
        *--p = static_cast<char>('0' + m % 10);
        m /= 10;
    }
    if (n < 0) *--p = '-';
    return p;
}

std::int32_t do_math_op(std::int32_t a, std::int32_t b, MathOp op, Cell* result) {
    std::int32_t r = 0;
    switch (op) {
        case MathOp::add:
        case MathOp::subtract:
        case MathOp::multiply:
            // Example: 2147483647 + 1 overflows, so the cell becomes the float! 2147483648.0,
            // computed in doubles.
            if (overflows(op, a, b, &r)) return to_float(result, exact_result(op, a, b));
            return store(result, r);
        case MathOp::divide:
            // Must run before the % below, which has no defined result for a zero divisor or for
            // the minimum by -1.
            check_divisor(a, b);
            // With a result cell, an inexact quotient becomes a float!: 7 / 2 gives 3.5, while 6 /
            // 2 stays the integer 3. Without a cell, the C++ division truncates toward zero, so -7
            // / 2 answers -3.
            if (result && a % b != 0) return to_float(result, static_cast<double>(a) / static_cast<double>(b));
            return store(result, a / b);
        case MathOp::remainder:
            check_divisor(a, b);
            // The C++ remainder takes the sign of the dividend: -7 % 2 is -1.
            return store(result, a % b);
        case MathOp::or_: return store(result, a | b);
        case MathOp::and_: return store(result, a & b);
        case MathOp::xor_: return store(result, a ^ b);
    }
    // Reached only for an op value outside the enum.
    return 0;
}

// Works on magnitudes in 64 bits, so the minimum and results one step past
// the range are computed exactly before the range check.
std::int32_t round_to(std::int32_t n, std::int32_t scale, RoundMode mode) {
    if (scale == 0) return n;
    // The 64-bit magnitude keeps -2147483648 exact, and also a rounded result one step past the
    // range.
    const std::int64_t a = n < 0 ? -std::int64_t{n} : std::int64_t{n};
    const std::int64_t r = a % scale;
    if (r == 0) return n;
    const std::int64_t d = scale - r;
    const std::int64_t down = a - r;  // toward zero
    const std::int64_t up = a + d;    // away from zero
    const bool negative = n < 0;
    std::int64_t m;  // the magnitude of the result
    if (mode.down) {
        m = down;
    } else if (mode.floor) {
        m = negative ? up : down;
    } else if (mode.ceiling) {
        m = negative ? down : up;
    } else if (r < d) {
        m = down;
    } else if (r > d) {
        m = up;
    } else if (mode.even) {
        m = (a / scale) % 2 == 0 ? down : up;
    } else if (mode.half_down) {
        m = down;
    } else if (mode.half_ceiling) {
        // Toward positive infinity: for a negative tie the smaller magnitude is the larger value,
        // so -15 by 10 gives -10.
        m = negative ? down : up;
    } else {
        // With no half rule set, ties go away from zero: 15 by 10 gives 20, and -15 gives -20.
        m = up;
    }
    const std::int64_t result = negative ? -m : m;
    // Rounding up can pass the range: 2147483647 rounded up to a multiple of 10 is 2147483650,
    // which fires here.
    if (result > max_value || result < min_value) fire(ErrorId::math_overflow);
    return static_cast<std::int32_t>(result);
}

bool power_exact(std::int32_t base, std::int32_t exp, std::int32_t* out) {
    std::int32_t result = 1;
    // Callers pass exp >= 0. Each pass consumes the lowest bit of e.
    std::uint32_t e = static_cast<std::uint32_t>(exp);
    while (e != 0) {
        // For each set bit, result takes the current power of base; on pass i, base holds the
        // original base squared i times.
        if ((e & 1) && __builtin_mul_overflow(result, base, &result)) return false;
        e >>= 1;
        // Squaring is skipped after the last bit, so an unneeded square cannot fail:
        // power_exact(50000, 1) answers 50000 although 50000 * 50000 overflows.
        if (e != 0 && __builtin_mul_overflow(base, base, &base)) return false;
    }
    *out = result;
    return true;
}

// ---------------------------------------------------------------------------
// Helpers shared with the other numeric units.

Action action_of(MathOp op) {
    switch (op) {
        case MathOp::add: return Action::add;
        case MathOp::subtract: return Action::subtract;
        case MathOp::multiply: return Action::multiply;
        case MathOp::divide: return Action::divide;
        case MathOp::remainder: return Action::remainder;
        case MathOp::or_: return Action::or_;
        case MathOp::and_: return Action::and_;
        case MathOp::xor_: return Action::xor_;
    }
    // Reached only for an op value outside the enum.
    return Action::add;
}

namespace {

template <Action A>
Cell* call_binary(const Cell* owner, Cell* left, Cell* right) {
    // Takes the action from the row of owner's datatype, so the owner decides which implementation
    // runs.
    return registry::find<A>(owner)(left, right);
}

}  // namespace

Cell* run_math_action(const Cell* owner, Cell* left, Cell* right, MathOp op) {
    Cell* result = nullptr;
    switch (op) {
        case MathOp::add: result = call_binary<Action::add>(owner, left, right); break;
        case MathOp::subtract: result = call_binary<Action::subtract>(owner, left, right); break;
        case MathOp::multiply: result = call_binary<Action::multiply>(owner, left, right); break;
        case MathOp::divide: result = call_binary<Action::divide>(owner, left, right); break;
        case MathOp::remainder: result = call_binary<Action::remainder>(owner, left, right); break;
        case MathOp::or_: result = call_binary<Action::or_>(owner, left, right); break;
        case MathOp::and_: result = call_binary<Action::and_>(owner, left, right); break;
        case MathOp::xor_: result = call_binary<Action::xor_>(owner, left, right); break;
    }
    // Copies the action's result into left (the result may already be left), so callers always
    // find the answer there.
    return cell::copy(result, left);
}

void fire_not_related(const char* word, Type type) {
    // GC: both argument cells live on this frame, where the stack scan sees
    // them.
    Cell name;
    Cell datatype;
    word::load(word, &name);
    registry::make_datatype(&datatype, type);
    fire(ErrorId::script_not_related, &name, &datatype);
}

void fire_invalid_type(const Cell* value) {
    Cell datatype;
    registry::make_datatype(&datatype, value->type());
    fire(ErrorId::script_invalid_type, &datatype);
}

void fire_expect_arg(Action action, const Cell* value, const char* arg) {
    Cell name;
    Cell datatype;
    Cell arg_word;
    // Builds three stack cells and passes them in this order: the action's name as a word, the
    // value's datatype, and the argument's name as a word.
    word::load(registry::action_name(action), &name);
    registry::make_datatype(&datatype, value->type());
    word::load(arg, &arg_word);
    fire(ErrorId::script_expect_arg, &name, &datatype, &arg_word);
}

// ---------------------------------------------------------------------------
// Conversions.

namespace {

[[noreturn]] void fire_type_limit() {
    Cell datatype;
    registry::make_datatype(&datatype, Type::integer);
    fire(ErrorId::script_type_limit, &datatype);
}

// Used after rounding a time and for a date's epoch seconds. An out-of-range value fires script
// type-limit naming integer!, not out-of-range.
std::int32_t truncate_checked(double d) {
    if (!in_range(d)) fire_type_limit();
    return static_cast<std::int32_t>(d);
}

// The first (at most) four bytes from the index, big-endian.
std::int32_t from_binary(const Cell* spec) {
    memory::SeriesBuffer* buffer = memory::buffer_of(spec->data2);
    const std::uint32_t length = buffer->length();
    std::uint32_t n = 0;
    // Reads from the index data1, taking up to four bytes or stopping at the buffer's end. Bytes
    // 01 02 give 0x0102 = 258, a fifth byte is ignored, and an index at or past the end gives 0.
    for (std::uint32_t i = spec->data1; i < length && i - spec->data1 < 4; ++i) {
        n = n << 8 | buffer->head()[i];
    }
    // Four bytes with the top bit set come out negative: 80 00 00 00 gives -2147483648.
    return static_cast<std::int32_t>(n);
}

int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Decimal text from the index: an optional sign, then digits with "'"
// separators skipped among them. A text without a digit ("", "-") is no
// number: answers false.
bool from_text(Cell* spec, std::int32_t* n) {
    const std::int32_t count = string::ks_length(spec);
    const std::uint8_t* chars = string::ks_head(spec);
    const std::uint32_t unit = string::buffer(spec)->unit();
    bool digit = false;
    // Only checks that some digit exists, stopping at the first one. The parsing itself, including
    // signs and separators, is done by scan_integer.
    for (std::int32_t i = 0; i < count && !digit; ++i) {
        // Characters are unit bytes wide, so the i-th one starts at i * unit.
        const std::uint32_t c = string::get_char(chars + std::size_t(i) * unit, unit);
        digit = c >= '0' && c <= '9';
    }
    int error = 0;
    *n = number_text::scan_integer(chars, count, static_cast<int>(unit), error);
    // Both must hold: a scan error, or a text without a digit, sends `to` to refuse_to.
    return error == 0 && digit;
}

// The issue's name read as hexadecimal: at most 8 digits, so #FFFFFFFF
// gives -1. Anything but an ASCII hex digit fires script invalid-data.
std::int32_t from_issue(const Cell* issue) {
    const std::string_view name = symbol::text(issue->data2);
    // The length is tested before any digit, so a name of nine hex digits fires too.
    if (name.size() > 8) fire(ErrorId::script_invalid_data, issue);
    std::uint32_t n = 0;
    for (const char c : name) {
        const int digit = hex_digit(static_cast<unsigned char>(c));
        if (digit < 0) fire(ErrorId::script_invalid_data, issue);
        // Each digit shifts the earlier ones up by four bits: #1A gives 1, then 0x1A = 26.
        n = n << 4 | static_cast<std::uint32_t>(digit);
    }
    return static_cast<std::int32_t>(n);
}

}  // namespace

// ---------------------------------------------------------------------------
// Actions.

namespace {

Cell* to(Cell* proto, Cell* spec, Type) {
    std::int32_t n;
    switch (spec->type()) {
        case Type::integer:
        // A char! keeps its code point in the same payload word, so it reads like an integer.
        case Type::char_: n = get(spec); break;
        case Type::float_:
        case Type::percent:
            // Checked before the cast, which truncates toward zero: 3.9 gives 3 and -3.9 gives -3.
            if (float_out_of_range(spec)) fire_type_limit();
            n = static_cast<std::int32_t>(float_::get(spec));
            break;
        // Whole seconds, halves away from zero.
        case Type::time: n = truncate_checked(std::round(float_::get(spec))); break;
        case Type::binary: n = from_binary(spec); break;
        case Type::string:
        case Type::file:
        case Type::url:
        case Type::tag:
        case Type::email:
        case Type::ref:
            // Text that does not scan is refused through the registry instead of firing here.
            if (!from_text(spec, &n)) return registry::refuse_to(Type::integer, spec);
            break;
        case Type::issue: n = from_issue(spec); break;
        case Type::money: n = money::to_integer(spec); break;
        // Seconds since 1-Jan-1970.
        case Type::date: n = truncate_checked(static_cast<double>(date::to_epoch(spec))); break;
        default: return registry::refuse_to(Type::integer, spec);
    }
    *proto = make_cell(n);
    return proto;
}

Cell* make(Cell* proto, Cell* spec, Type type) {
    if (spec->is(Type::logic)) {
        *proto = make_cell(spec->data1 != 0 ? 1 : 0);
        return proto;
    }
    // Every other spec converts as `to` does.
    return to(proto, spec, type);
}

Cell* random(Cell* value, bool seed, bool secure, bool) {
    if (seed) {
        // Seeding uses the value as the seed, and the value cell then becomes unset.
        random::seed(get(value));
        return unset::make_at(value);
    }
    // The value is replaced in place, so a char! (which inherits this
    // action) stays a char! from #"^A" to itself.
    value->data2 = static_cast<std::uint32_t>(random::uniform(secure, get(value)));
    return value;
}

int form(Cell* value, Cell* buffer, Cell*, int part) {
    const char* text = form_signed(get(value));
    string::append_literal(buffer, text);
    // Answers what is left of the part budget after the text: forming -42 with part 10 leaves 7.
    return part - static_cast<int>(std::strlen(text));
}

int mold(Cell* value, Cell* buffer, bool, bool, bool, Cell* part_arg, int part, int) {
    // Molding writes the same text as forming, so the mold flags and the indent are ignored.
    return form(value, buffer, part_arg, part);
}

// Turns the integer into a money! through money!'s own maker and lets
// money! compare.
int compare_money(Cell* value1, Cell* value2, CompareOp op) {
    const auto make_money = registry::lookup_unchecked<Action::make>(Type::money);
    const auto compare_fn = registry::lookup<Action::compare>(Type::money);
    // If money! has no make or no compare action, the integer is not comparable to it.
    if (!make_money || !compare_fn) return not_comparable;
    // A bare money! cell on this frame receives the converted integer.
    Cell money{static_cast<std::uint32_t>(Type::money), 0, 0, 0};
    Cell* m = make_money(&money, value1, Type::money);
    return compare_fn(m, value2, op);
}

int compare(Cell* value1, Cell* value2, CompareOp op) {
    const bool own_kind = op == CompareOp::strict_equal || op == CompareOp::find || op == CompareOp::same;
    // Under strict-equal, find and same, only another integer! is compared by value. Any other
    // datatype answers 1 at once, so 65 and #"A" are told apart under these ops.
    if (own_kind && !value2->is(Type::integer)) return 1;
    switch (value2->type()) {
        case Type::integer:
        // A char! compares by its code point, so under the looser ops 65 and #"A" order as equal.
        case Type::char_: return order(get(value1), get(value2));
        case Type::money: return compare_money(value1, value2, op);
        case Type::float_:
        case Type::percent:
        // The integer is compared as a double against the float, percent or time.
        case Type::time: return float_::compare_double(get(value1), Type::integer, value2, op);
        default: return not_comparable;
    }
}

Cell* absolute(Cell* value) { return make_at(value, abs(get(value))); }

Cell* negate(Cell* number) {
    // -(-2147483648) does not fit in 32 bits, so negating the minimum fires math overflow.
    if (get(number) == min_value) fire(ErrorId::math_overflow);
    return make_at(number, -get(number));
}

// Bitwise: 5 complements to -6.
Cell* complement(Cell* value) { return make_at(value, ~get(value)); }

// Bit 0 decides for negatives too: -3 & 1 is 1, so -3 is odd.
bool even_q(Cell* number) { return (get(number) & 1) == 0; }
bool odd_q(Cell* number) { return (get(number) & 1) != 0; }

Cell* swap_and_run(Cell* left, Cell* right, MathOp op) {
    // After the swap, left holds the other operand, whose datatype's action runs with the integer
    // on the right. So 3 + 1.2.3 runs tuple!'s add as 1.2.3 + 3.
    std::swap(*left, *right);
    return run_math_action(left, left, right, op);
}

// Pairs and points take the integer as their second operand: a - p is
// computed as -p + a.
Cell* math_with_pair(Cell* left, Cell* right, MathOp op) {
    // The swapped remainder would compute p // a, not a // p.
    if (op == MathOp::divide || op == MathOp::remainder) {
        // The swapped divide would likewise compute p / a, so both are refused as not related.
        fire_not_related(registry::action_name(action_of(op)), Type::integer);
    }
    std::swap(*left, *right);
    if (op == MathOp::subtract) {
        // For subtract, the pair is negated through its own negate action and the op becomes add:
        // 10 - 2x3 runs as -2x-3 + 10, giving 8x7.
        cell::copy(registry::find<Action::negate>(left)(left), left);
        op = MathOp::add;
    }
    return run_math_action(left, left, right, op);
}

Cell* do_math(Cell* left, Cell* right, MathOp op) {
    switch (right->type()) {
        case Type::integer:
        // The result lands in left through store or to_float, so left keeps its header unless the
        // result became a float!.
        case Type::char_: do_math_op(get(left), get(right), op, left); return left;
        // money! owns the op, so its action runs with the operands in their own order.
        case Type::money: return run_math_action(right, left, right, op);
        case Type::float_:
        case Type::percent:
        case Type::time: return float_::do_math(left, right, op);
        case Type::tuple:
            // Tuple ops run swapped, so only add, multiply and the bit ops are taken.
            if (op == MathOp::subtract || op == MathOp::divide || op == MathOp::remainder) {
                fire_not_related(registry::action_name(action_of(op)), Type::integer);
            }
            return swap_and_run(left, right, op);
        case Type::pair:
        case Type::point2d:
        case Type::point3d: return math_with_pair(left, right, op);
        case Type::vector: return swap_and_run(left, right, op);
        case Type::date:
            // Only add is taken, and it runs as the date plus the integer.
            if (op != MathOp::add) fire_not_related(registry::action_name(action_of(op)), Type::integer);
            return swap_and_run(left, right, op);
        default: fire_invalid_type(right);
    }
}

Cell* add(Cell* value1, Cell* value2) { return do_math(value1, value2, MathOp::add); }
Cell* divide(Cell* value1, Cell* value2) { return do_math(value1, value2, MathOp::divide); }
Cell* multiply(Cell* value1, Cell* value2) { return do_math(value1, value2, MathOp::multiply); }

Cell* power(Cell* number, Cell* exponent) {
    if (!exponent->is(Type::integer) && !exponent->is(Type::float_)) {
        fire_expect_arg(Action::power, exponent, "exponent");
    }
    std::int32_t r;
    // Only a non-negative integer exponent tries the exact path: 3 ** 4 gives the integer 81.
    if (exponent->is(Type::integer) && get(exponent) >= 0 && power_exact(get(number), get(exponent), &r)) {
        return make_at(number, r);
    }
    // Otherwise the number becomes a float! and float!'s power finishes the job. So 2 ** 31, which
    // overflows the exact path, and 2 ** -1, which skips it, both end as float! results.
    float_::make_at(number, get(number));
    return float_::power(number, exponent);
}

Cell* remainder(Cell* value1, Cell* value2) { return do_math(value1, value2, MathOp::remainder); }

Cell* round(Cell* n, Cell* scale, bool even, bool down, bool half_down, bool floor, bool ceiling,
            bool half_ceiling) {
    const RoundMode mode{even, down, half_down, floor, ceiling, half_ceiling};
    if (scale && scale->is(Type::money)) fire_not_related("round", Type::money);
    // Any other non-integer scale, such as a float!, rounds the number as a float!.
    if (scale && !scale->is(Type::integer)) {
        float_::make_at(n, get(n));
        return float_::round_value(n, scale, mode);
    }
    // A negative scale counts as its magnitude, so -5 acts as 5. Without a scale it is 1, which
    // leaves n unchanged because every integer is a multiple of 1. abs fires on a minimum scale.
    const std::int32_t s = scale ? abs(get(scale)) : 1;
    return make_at(n, round_to(get(n), s, mode));
}

Cell* subtract(Cell* value1, Cell* value2) { return do_math(value1, value2, MathOp::subtract); }
Cell* and_(Cell* value1, Cell* value2) { return do_math(value1, value2, MathOp::and_); }
Cell* or_(Cell* value1, Cell* value2) { return do_math(value1, value2, MathOp::or_); }
Cell* xor_(Cell* value1, Cell* value2) { return do_math(value1, value2, MathOp::xor_); }

constexpr ActionRow actions{
    .make = make,
    .random = random,
    .to = to,
    .form = form,
    .mold = mold,
    .compare = compare,
    .absolute = absolute,
    .add = add,
    .divide = divide,
    .multiply = multiply,
    .negate = negate,
    .power = power,
    .remainder = remainder,
    .round = round,
    .subtract = subtract,
    .even_q = even_q,
    .odd_q = odd_q,
    .and_ = and_,
    .complement = complement,
    .or_ = or_,
    .xor_ = xor_,
};

}  // namespace

void init() { registry::register_type(Type::integer, registry::no_parent, "integer!", actions); }

}  // namespace kiv::integer
