// tuple!: helpers, then the actions in action order, then the registration.
#include "runtime/datatypes/tuple.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "runtime/datatypes/float.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/string-storage.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/unset.h"
#include "runtime/datatypes/word.h"
#include "runtime/fire.h"
#include "runtime/interface/eval-api.h"
#include "runtime/memory/memory.h"
#include "runtime/datatypes/random.h"

namespace kiv::tuple {

// ---------------------------------------------------------------------------
// Helpers.

Cell* make_at(Cell* cell, int n, const std::uint8_t* source) {
    // The bytes are staged in a zeroed buffer so that source may overlap the cell's own bytes.
    // Bytes past n end up zero, which compare and do_math rely on. The length is at least
    // min_length, and n must not exceed max_length.
    std::uint8_t b[max_length] = {};
    std::memcpy(b, source, static_cast<std::size_t>(n));
    cell->set_type(Type::tuple);
    set_length(cell, std::max(n, min_length));
    std::memcpy(bytes(cell), b, sizeof b);
    return cell;
}

Cell* from_integers(Cell* cell, int n, const std::int32_t* values) {
    std::uint8_t b[max_length];
    // The cast keeps the low 8 bits, so 256 becomes 0 and -1 becomes 255.
    for (int i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(values[i]);
    return make_at(cell, n, b);
}

Cell* from_binary(const Cell* binary, Cell* result) {
    memory::SeriesBuffer* buffer = memory::buffer_of(binary->data2);
    const std::uint32_t size = buffer->used_bytes();
    // An index past the end reads nothing. At most max_length bytes are taken, and fewer than
    // min_length are zero-padded by make_at.
    const std::uint32_t index = std::min(binary->data1, size);
    const int n = static_cast<int>(std::min<std::uint32_t>(size - index, max_length));
    *result = Cell{static_cast<std::uint32_t>(Type::tuple), 0, 0, 0};
    return make_at(result, n, buffer->head() + index);
}

namespace {

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

Cell* from_issue(const Cell* issue, Cell* result) {
    // Bytes of the UTF-8 spelling: a character beyond ASCII is no hex digit
    // whatever its length, so counting bytes rejects the same names.
    const std::string_view name = symbol::text(issue->data2);
    const std::size_t n = name.size();
    // Only 3, 6 or 8 hex digits form a tuple, and any other length fires invalid-data.
    if (n != 3 && n != 6 && n != 8) fire(ErrorId::script_invalid_data, issue);
    int digits[8];
    for (std::size_t i = 0; i < n; ++i) {
        digits[i] = hex_value(static_cast<unsigned char>(name[i]));
        if (digits[i] < 0) fire(ErrorId::script_invalid_data, issue);
    }
    std::uint8_t b[4];
    if (n == 3) {
        // Each short digit is doubled: F * 17 = 255, and 8 * 17 = 136.
        for (int i = 0; i < 3; ++i) b[i] = static_cast<std::uint8_t>(digits[i] * 17);
    } else {
        // Digits pair up into bytes, so FF8000 gives 255.128.0 and eight digits give four bytes.
        for (std::size_t i = 0; i < n / 2; ++i) b[i] = static_cast<std::uint8_t>(digits[2 * i] * 16 + digits[2 * i + 1]);
    }
    *result = Cell{static_cast<std::uint32_t>(Type::tuple), 0, 0, 0};
    return make_at(result, n == 8 ? 4 : 3, b);
}

bool zero_q(const Cell* value) {
    const std::uint8_t* b = bytes(value);
    return std::all_of(b, b + length(value), [](std::uint8_t x) { return x == 0; });
}

Cell* pick(const Cell* value, std::int32_t index, Cell* out) {
    // Indexes are 1-based and must lie within the tuple's length.
    if (index < 1 || index > length(value)) {
        const Cell n = integer::make_cell(index);
        fire(ErrorId::script_out_of_range, &n);
    }
    *out = integer::make_cell(bytes(value)[index - 1]);
    return out;
}

void poke(Cell* value, std::int32_t index, const Cell* new_value) {
    const int n = length(value);
    if (index < 1 || index > n) {
        const Cell k = integer::make_cell(index);
        fire(ErrorId::script_out_of_range, &k);
    }
    std::uint8_t* b = bytes(value);
    if (new_value->is(Type::none)) {
        std::fill(b + index - 1, b + max_length, std::uint8_t{0});
        set_length(value, std::max(index - 1, min_length));
        return;
    }
    // An integer is clamped, so 300 stores 255 and -5 stores 0.
    b[index - 1] = static_cast<std::uint8_t>(std::clamp(integer::get(new_value), 0, 255));
}

namespace {

std::uint8_t clamp_byte(std::int64_t v) { return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255)); }

// Truncated toward zero, then clamped; a NaN gives 0.
std::uint8_t clamp_byte(double d) {
    // A negative value and a NaN both fail d > 0.0 and give 0.
    if (!(d > 0.0)) return 0;
    return d >= 255.0 ? 255 : static_cast<std::uint8_t>(d);
}

// The integer operation on a byte and an operand, in 64 bits so that what
// would overflow 32 bits clamps by its true sign.
std::int64_t byte_op(std::int64_t a, std::int64_t b, MathOp op) {
    switch (op) {
        case MathOp::add: return a + b;
        case MathOp::subtract: return a - b;
        case MathOp::multiply: return a * b;
        case MathOp::divide:
        case MathOp::remainder:
            // Zero is checked before dividing, since integer division by zero has no result.
            if (b == 0) fire(ErrorId::math_zero_divide);
            return op == MathOp::divide ? a / b : a % b;
        case MathOp::or_: return a | b;
        case MathOp::and_: return a & b;
        case MathOp::xor_: return a ^ b;
    }
    return 0;
}

}  // namespace

Cell* do_math(Cell* left, Cell* right, MathOp op) {
    if (!left->is(Type::tuple)) {
        // Only add, multiply and the bitwise ops may have the tuple on the right. The others fire
        // not-related, naming the action and the left operand's type.
        if (op == MathOp::subtract || op == MathOp::divide || op == MathOp::remainder) {
            integer::fire_not_related(registry::action_name(integer::action_of(op)), left->type());
        }
        std::swap(*left, *right);
    }
    std::uint8_t* a = bytes(left);
    int n = length(left);
    switch (right->type()) {
        case Type::float_:
        case Type::percent: {
            const double f = float_::get(right);
            // Each byte goes through the float op, is truncated, then clamped. For example, 1.2.3
            // * 1.5 gives 1.5, 3, 4.5, which become 1.3.4.
            for (int i = 0; i < n; ++i) a[i] = clamp_byte(std::trunc(float_::do_math_op(a[i], f, op)));
            return left;
        }
        case Type::integer: {
            const std::int64_t k = integer::get(right);
            // The same integer applies to every byte. For example, 100.200.50 + 100 gives
            // 200.255.150.
            for (int i = 0; i < n; ++i) a[i] = clamp_byte(byte_op(a[i], k, op));
            return left;
        }
        case Type::tuple: break;
        default: integer::fire_invalid_type(right);
    }
    // Bytes past either tuple's length count as 0 (they are kept zero).
    const std::uint8_t* b = bytes(right);
    const int m = length(right);
    std::uint8_t result[max_length] = {};
    n = std::max(n, m);
    for (int i = 0; i < n; ++i) {
        // length(left) is read again because n now holds the longer length.
        const std::int64_t x = i < length(left) ? a[i] : 0;
        const std::int64_t y = i < m ? b[i] : 0;
        result[i] = clamp_byte(byte_op(x, y, op));
    }
    return make_at(left, n, result);
}

}  // namespace kiv::tuple

// ---------------------------------------------------------------------------
// Actions.

namespace kiv::tuple {
namespace {

[[noreturn]] void fire_refine(const char* name, const Cell* value) {
    Cell word;
    // The refinement's name is loaded as a word so the error can show it.
    word::load(name, &word);
    fire(ErrorId::script_invalid_refine_arg, &word, value);
}

// One byte from a block element: integer!, char! (its code point) or float!
// (truncated toward zero), within 0..255.
bool byte_of(const Cell* item, std::uint8_t* out) {
    double d;
    if (item->is(Type::integer)) {
        d = integer::get(item);
    } else if (item->is(Type::char_)) {
        // A char!'s code point is held in data2.
        d = item->data2;
    } else if (item->is(Type::float_)) {
        d = std::trunc(float_::get(item));
    } else {
        return false;
    }
    // The range test also fails for a NaN. trunc(-0.5) is -0.0, which passes as 0.
    if (!(d >= 0.0 && d <= 255.0)) return false;
    *out = static_cast<std::uint8_t>(d);
    return true;
}

Cell* from_block(Cell* proto, const Cell* spec) {
    memory::SeriesBuffer* buffer = memory::buffer_of(spec->data2);
    const std::uint32_t length = buffer->length();
    const std::uint32_t index = std::min(spec->data1, length);
    // A block with more items than max_length fires before any item is read.
    if (length - index > max_length) registry::fire_bad_to(Type::tuple, spec);
    std::uint8_t b[max_length];
    const Cell* items = buffer->cells() + index;
    const int n = static_cast<int>(length - index);
    for (int i = 0; i < n; ++i) {
        if (!byte_of(items + i, b + i)) registry::fire_bad_to(Type::tuple, spec);
    }
    *proto = Cell{static_cast<std::uint32_t>(Type::tuple), 0, 0, 0};
    // Fewer items than min_length are zero-padded by make_at.
    return make_at(proto, n, b);
}

// make and to alike.
Cell* to(Cell* proto, Cell* spec, Type) {
    switch (spec->type()) {
        case Type::block:
        case Type::paren:
        case Type::hash: return from_block(proto, spec);
        case Type::string:
        case Type::file:
        case Type::url:
        case Type::tag:
        case Type::email:
        case Type::ref: {
            Cell loaded;
            // The text must load as exactly one tuple!.
            if (!eval::load_one(spec, Type::tuple, &loaded)) return registry::refuse_to(Type::tuple, spec);
            *proto = loaded;
            // The loaded value's new-line marker is cleared, so the result does not carry it.
            proto->clear_new_line();
            return proto;
        }
        case Type::issue: return from_issue(spec, proto);
        case Type::tuple: *proto = *spec; return proto;
        case Type::binary: return from_binary(spec, proto);
        default: return registry::refuse_to(Type::tuple, spec);
    }
}

Cell* random(Cell* value, bool seed, bool secure, bool) {
    if (seed) {
        // The seed mixes the three data words. The value becomes unset.
        random::seed(static_cast<std::int32_t>(value->data1 ^ value->data2 ^ value->data3));
        return unset::make_at(value);
    }
    std::uint8_t* b = bytes(value);
    for (int i = 0, n = length(value); i < n; ++i) {
        // Each byte is redrawn from random::uniform with a bound one above the byte, then lowered
        // by one.
        b[i] = static_cast<std::uint8_t>(random::uniform(secure, b[i] + 1) - 1);
    }
    return value;
}

int form(Cell* value, Cell* buffer, Cell*, int part) {
    // Each byte takes at most three digits and a dot, and the last has no dot, so the NUL always
    // fits.
    char text[4 * max_length];
    int used = 0;
    const std::uint8_t* b = bytes(value);
    for (int i = 0, n = length(value); i < n; ++i) {
        used += std::snprintf(text + used, sizeof text - static_cast<std::size_t>(used), i ? ".%u" : "%u",
                              static_cast<unsigned>(b[i]));
    }
    string::append_literal(buffer, text);
    // The text is never cut to the budget. For example, 1.22.255 appends 8 characters and answers
    // part - 8.
    return part - used;
}

int mold(Cell* value, Cell* buffer, bool, bool, bool, Cell* part_arg, int part, int) {
    // The mold flags are ignored, so a tuple molds exactly as it forms.
    return form(value, buffer, part_arg, part);
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell*, Cell* grand_parent,
                Cell* previous, int, bool, bool, bool, bool report) {
    if (!element->is(Type::integer)) integer::fire_invalid_type(element);
    const std::int32_t index = integer::get(element);
    if (!value) return pick(parent, index, parent);
    // Only an integer! or none may be stored; poke then checks the index before anything changes.
    if (!value->is(Type::integer) && !value->is(Type::none)) integer::fire_invalid_type(value);
    // The old cell is copied before poke so the report can pass both values.
    const Cell old = *parent;
    poke(parent, index, value);
    if (report) pair::report_path_write(grand_parent, previous, &old, parent, value, index);
    return value;
}

int compare(Cell* value1, Cell* value2, CompareOp) {
    if (!value2->is(Type::tuple)) return not_comparable;
    const int n1 = length(value1);
    const int n2 = length(value2);
    const std::uint8_t* a = bytes(value1);
    const std::uint8_t* b = bytes(value2);
    // Bytes compare in order, with missing bytes as 0. So 1.2 equals 1.2.0, and 1.2.3 is less than
    // 1.3. The compare op is not used.
    for (int i = 0, n = std::max(n1, n2); i < n; ++i) {
        const int x = i < n1 ? a[i] : 0;
        const int y = i < n2 ? b[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

Cell* add(Cell* value1, Cell* value2) { return do_math(value1, value2, MathOp::add); }
Cell* divide(Cell* value1, Cell* value2) { return do_math(value1, value2, MathOp::divide); }
Cell* multiply(Cell* value1, Cell* value2) { return do_math(value1, value2, MathOp::multiply); }
Cell* remainder(Cell* value1, Cell* value2) { return do_math(value1, value2, MathOp::remainder); }
Cell* subtract(Cell* value1, Cell* value2) { return do_math(value1, value2, MathOp::subtract); }
Cell* and_(Cell* value1, Cell* value2) { return do_math(value1, value2, MathOp::and_); }

Cell* complement(Cell* value) {
    std::uint8_t* b = bytes(value);
    // Only bytes within the length flip, so the bytes past it stay zero.
    for (int i = 0, n = length(value); i < n; ++i) b[i] = static_cast<std::uint8_t>(~b[i]);
    return value;
}

Cell* or_(Cell* value1, Cell* value2) { return do_math(value1, value2, MathOp::or_); }
Cell* xor_(Cell* value1, Cell* value2) { return do_math(value1, value2, MathOp::xor_); }

int length_q(Cell* series) { return length(series); }

Cell* pick_action(Cell* series, int index, Cell* index_arg) {
    // An integer index_arg takes the place of index; any other index_arg is ignored.
    const std::int32_t k = index_arg && index_arg->is(Type::integer) ? integer::get(index_arg) : index;
    return pick(series, k, series);
}

// The /part count (the length without it), checked.
int part_of(const Cell* value, const Cell* part) {
    // Without /part, the count is the whole length. A count above the length is allowed and is cut
    // later in reverse.
    if (!part) return length(value);
    if (!part->is(Type::integer)) fire_refine("part", part);
    if (integer::get(part) < 0) fire(ErrorId::script_out_of_range, part);
    return integer::get(part);
}

Cell* reverse(Cell* series, Cell* part_arg, Cell* skip_arg) {
    int part = part_of(series, part_arg);
    int size = 1;
    if (skip_arg) {
        if (!skip_arg->is(Type::integer)) fire_refine("skip", skip_arg);
        size = integer::get(skip_arg);
        // A skip equal to the part leaves the tuple unchanged, before any other check, so /part 0
        // /skip 0 answers at once.
        if (size == part) return series;
        if (size < 1) fire(ErrorId::script_out_of_range, skip_arg);
        // The skip must divide the part into whole records.
        if (size > part || part % size != 0) fire_refine("skip", skip_arg);
    }
    // The part is cut to the length, then to whole records. For example, length 5 with /part 6
    // /skip 2 reverses 4 bytes.
    part = std::min(part, length(series));
    // Only whole records take part once the part is cut to the length.
    part -= part % size;
    std::uint8_t* b = bytes(series);
    if (size == 1) {
        std::reverse(b, b + part);
        return series;
    }
    // Records swap from the two ends inward. For example, 1.2.3.4.5.6 with /skip 2 gives
    // 5.6.3.4.1.2.
    for (int i = 0, j = part - size; i < j; i += size, j -= size) {
        std::swap_ranges(b + i, b + i + size, b + j);
    }
    return series;
}

// make and to share one handler.
constexpr ActionRow actions{
    .make = to,
    .random = random,
    .to = to,
    .form = form,
    .mold = mold,
    .eval_path = eval_path,
    .compare = compare,
    .add = add,
    .divide = divide,
    .multiply = multiply,
    .remainder = remainder,
    .subtract = subtract,
    .and_ = and_,
    .complement = complement,
    .or_ = or_,
    .xor_ = xor_,
    .length_q = length_q,
    .pick = pick_action,
    .reverse = reverse,
};

}  // namespace

// tuple! has no parent type, so only the listed actions apply.
void init() { registry::register_type(Type::tuple, registry::no_parent, "tuple!", actions); }

}  // namespace kiv::tuple
