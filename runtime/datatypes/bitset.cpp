// bitset!: bits, growth, the spec walker and the set operations; then the
// actions in action order and the registration.
#include "runtime/datatypes/bitset.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "runtime/datatypes/fixed-words.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/ownership.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string-storage.h"
#include "runtime/fire.h"

namespace kiv::bitset {

namespace {

using memory::SeriesBuffer;

// The complement flag sits in the series buffer's flags rather than in the cell, so each cell
// naming the same node reads the same flag.
constexpr std::uint32_t complement_flag = memory::series_flag::complement;

std::int64_t byte_count(const Cell* value) { return buffer(value)->used_bytes(); }
std::uint8_t* bytes(const Cell* value) { return buffer(value)->head(); }
// Bit n is in byte n >> 3 under 128 >> (n & 7); for n = 10 that is byte 1 under mask 32.
std::uint8_t mask(std::int64_t n) { return static_cast<std::uint8_t>(128u >> (n & 7)); }

// The node goes into data2, where node() and buffer() read it; data1, the index, and data3 start
// at 0.
Cell make_cell(NodeId node) { return Cell{static_cast<std::uint32_t>(Type::bitset), 0, node, 0}; }

// Makes bit n writable: the buffer grows to (n >> 3) + 1 bytes, the new
// ones 0xFF for a complemented set and 0 for a plain one.
// GC: may move the buffer.
void grow_to(Cell* value, std::int64_t n) {
    // For n = 20 the bit lies in byte 2, so three bytes are needed; when that many are already
    // used, nothing changes.
    const std::int64_t needed = (n >> 3) + 1;
    SeriesBuffer* b = buffer(value);
    const std::int64_t used = b->used_bytes();
    if (needed <= used) return;
    // New bytes take the value that numbers beyond the buffer already have, so growing never
    // changes which numbers are members.
    const std::uint8_t fill = (b->flags & complement_flag) ? 0xFF : 0x00;
    if (needed - used > b->room()) {
        // Expands to at least twice the current size, so setting bits one by one at a growing end
        // does not reallocate for every byte.
        b = memory::expand_series(b, std::max(needed, 2 * std::int64_t{b->size}));
    }
    std::memset(b->head() + used, fill, static_cast<std::size_t>(needed - used));
    // Moving the tail makes used_bytes() equal needed, which in_range and byte_count then read.
    b->set_tail(b->head() + needed);
}

// A number is within range when its byte lies inside the used bytes; past that, membership follows
// only from the complement flag.
bool in_range(const Cell* value, std::int64_t n) { return (n >> 3) < byte_count(value); }

void set_bit(Cell* value, std::int64_t n) {
    if (!in_range(value, n)) {
        if (complemented_q(value)) return;  // a member already
        // A plain set must grow with zero bytes before the bit can be stored; the new bytes hold
        // no other members.
        grow_to(value, n);
    }
    bytes(value)[n >> 3] |= mask(n);
}

void clear_bit(Cell* value, std::int64_t n) {
    if (!in_range(value, n)) {
        if (!complemented_q(value)) return;  // not a member anyway
        // A complemented set grows with 0xFF bytes first, so that only bit n is cleared and the
        // others in its byte stay members.
        grow_to(value, n);
    }
    bytes(value)[n >> 3] &= static_cast<std::uint8_t>(~mask(n));
}

[[noreturn, gnu::cold]] void fire_spec(const Cell* value, SpecMode mode) {
    // Other actions raise invalid-arg naming only the value; make and to also name the bitset!
    // datatype in bad-make-arg or bad-to-arg.
    if (mode == SpecMode::other) fire(ErrorId::script_invalid_arg, value);
    Cell type;
    registry::make_datatype(&type, Type::bitset);
    fire(mode == SpecMode::make ? ErrorId::script_bad_make_arg : ErrorId::script_bad_to_arg, &type, value);
}

// The bit number a char!, integer! or float! names; a negative or
// non-finite one is refused like a value of the wrong type.
std::int64_t bit_of(const Cell* v, SpecMode mode) {
    std::int64_t n;
    switch (v->type()) {
        // A char! gives its code point from data2, with no range check.
        case Type::char_: return v->data2;
        case Type::integer: n = integer::get(v); break;
        default: {
            // Truncation turns 3.9 into 3 and -0.5 into -0.0, which passes the test and becomes
            // bit 0; NaN fails the comparison and is refused.
            const double d = std::trunc(float_::get(v));
            if (!(d >= 0 && integer::in_range(d))) fire_spec(v, mode);
            n = static_cast<std::int64_t>(d);
        }
    }
    if (n < 0) fire_spec(v, mode);
    return n;
}

// The walk's state across every number it visits: max starts at -1 so an empty spec answers -1,
// and all starts true and only test ever lowers it.
struct Walk {
    Cell* bitset;
    SpecOp op;
    SpecMode mode;
    std::int64_t max = -1;
    bool all = true;
};

void apply_range(Walk& w, std::int64_t low, std::int64_t high) {
    switch (w.op) {
        // Within a range low is never above high, so only high can raise the maximum.
        case SpecOp::max: w.max = std::max(w.max, high); return;
        case SpecOp::test:
            // Testing stops at the first non-member; the callers' loops also check all, so the
            // rest of the spec is skipped.
            for (std::int64_t n = low; n <= high && w.all; ++n) w.all = member_q(w.bitset, n);
            return;
        case SpecOp::set:
            // Growing once to high up front avoids a growth for each bit of the range. A
            // complemented set needs no growth for setting, because bits beyond its buffer are
            // already members.
            if (!complemented_q(w.bitset)) grow_to(w.bitset, high);
            for (std::int64_t n = low; n <= high; ++n) set_bit(w.bitset, n);
            return;
        case SpecOp::clear:
            if (complemented_q(w.bitset)) grow_to(w.bitset, high);
            for (std::int64_t n = low; n <= high; ++n) clear_bit(w.bitset, n);
            return;
    }
}

void walk_string(Walk& w, const Cell* value) {
    // The string helpers get a local copy of the cell.
    Cell s = *value;
    const std::int32_t length = string::ks_length(&s);
    for (std::int32_t k = 0; k < length && w.all; ++k) {
        // data1 is the string's index, so code points are read from that index onward, each
        // becoming one number.
        const std::int64_t n = string::ks_abs_at(&s, static_cast<std::int32_t>(s.data1) + k);
        apply_range(w, n, n);
    }
}

void walk_one(Walk& w, const Cell* v) {
    switch (v->type()) {
        case Type::char_:
        case Type::integer:
        case Type::float_: {
            const std::int64_t n = bit_of(v, w.mode);
            apply_range(w, n, n);
            return;
        }
        case Type::string: walk_string(w, v); return;
        default: fire_spec(v, w.mode);
    }
}

// A block's elements; `a - b` of two chars or two integers is a range.
void walk_block(Walk& w, const Cell* block) {
    // The walk starts at the block's index (data1), and the length is read once before the loop.
    const std::uint32_t length = memory::buffer_of(block->data2)->length();
    for (std::uint32_t k = block->data1; k < length && w.all; ++k) {
        // GC: growth never touches the block, but re-read its cells anyway
        // after every step, as the walk may allocate.
        const Cell v = memory::buffer_of(block->data2)->cells()[k];
        // A binary! inside a block is not supported here and raises not-done.
        if (v.is(Type::binary)) fire(ErrorId::internal_not_done);
        const bool rangeable = v.is(Type::char_) || v.is(Type::integer);
        const Cell* after = k + 1 < length ? memory::buffer_of(block->data2)->cells() + k + 1 : nullptr;
        // A range needs a char! or integer! followed by the word `-`; anything else, including a
        // final element, is walked as a single value.
        if (!rangeable || !after || !after->is(Type::word) || !words::is(after, words::Sym::dash)) {
            walk_one(w, &v);
            continue;
        }
        // A dash with nothing after it, as in `[1 -]`, raises past-end.
        if (k + 2 >= length) fire(ErrorId::script_past_end);
        const Cell end = memory::buffer_of(block->data2)->cells()[k + 2];
        // Both ends must share one type: `[1 - #"z"]` raises invalid-arg naming the end.
        if (end.type() != v.type()) fire(ErrorId::script_invalid_arg, &end);
        const std::int64_t low = bit_of(&v, w.mode);
        const std::int64_t high = bit_of(&end, w.mode);
        // A descending range such as `[10 - 1]` raises past-end.
        if (high < low) fire(ErrorId::script_past_end);
        apply_range(w, low, high);
        // Together with the loop's ++k, this skips the dash and the end, so the next element read
        // is at k + 3.
        k += 2;
    }
}

}  // namespace

bool complemented_q(const Cell* value) { return (buffer(value)->flags & complement_flag) != 0; }

Cell* make_at(Cell* out, std::int64_t count) {
    // The bytes come zero-filled, so the new set is plain and has no members; a count of 0 gives
    // an empty buffer.
    const NodeId node = memory::alloc_filled_bytes(count, 0);
    SeriesBuffer* b = memory::buffer_of(node);
    b->set_tail(b->head() + count);
    *out = make_cell(node);
    return out;
}

bool member_q(const Cell* value, std::int64_t n) {
    // Negative numbers are never members, whatever the complement flag says.
    if (n < 0) return false;
    if (!in_range(value, n)) return complemented_q(value);
    return (bytes(value)[n >> 3] & mask(n)) != 0;
}

std::int64_t process_spec(const Cell* spec, Cell* bitset, SpecOp op, SpecMode mode) {
    // bitset may be nullptr for the max operation, because apply_range never reads it in that
    // case.
    Walk w{bitset, op, mode};
    if (spec->is(Type::block)) {
        walk_block(w, spec);
    } else {
        walk_one(w, spec);
    }
    if (op == SpecOp::max) return w.max;
    if (op == SpecOp::test) return w.all ? 1 : 0;
    return 0;
}

namespace {

// The same byte rule serves both the stored bytes and the two complement flags taken as 0 or 1.
std::uint8_t combine(SetOp op, std::uint8_t a, std::uint8_t b) {
    switch (op) {
        case SetOp::or_:
        case SetOp::union_: return a | b;
        case SetOp::and_:
        case SetOp::intersect: return a & b;
        case SetOp::xor_:
        case SetOp::difference: return a ^ b;
        case SetOp::exclude: return static_cast<std::uint8_t>(a & ~b);
        case SetOp::first: break;
    }
    return a;
}

}  // namespace

// Each byte combines the two sets' bytes, a byte beyond a set's buffer
// standing for what lies there (0xFF when complemented, else 0), and the
// complement flags combine the same way, so the result is right beyond its
// own buffer too.
Cell* do_bitwise(Cell* left, Cell* right, SetOp op) {
    if (!right->is(Type::bitset)) integer::fire_invalid_type(right);
    // first returns left as it is and allocates nothing.
    if (op == SetOp::first) return left;
    // The inputs are copied to locals first, because make_at allocates and left is overwritten
    // with the result at the end.
    const Cell a = *left;
    const Cell b = *right;
    const bool fa = complemented_q(&a);
    const bool fb = complemented_q(&b);
    const std::int64_t la = byte_count(&a);
    const std::int64_t lb = byte_count(&b);
    std::int64_t length = std::max(la, lb);
    const bool and_op = op == SetOp::and_;
    // For and~ with a shorter plain side, every byte past that side's length would come out 0.
    // Example: la = 2, lb = 4, fa false gives length 2, and the plain result reads those bytes as
    // 0 anyway.
    if (and_op && ((la < lb && !fa) || (lb < la && !fb))) length = std::min(la, lb);
    // Example: exclude of a complemented set and a plain one gives 1 & ~0 = 1, so the result is
    // complemented and covers the numbers past its buffer.
    const bool flag = combine(op, fa ? 1 : 0, fb ? 1 : 0) & 1;
    Cell result;
    make_at(&result, length);
    std::uint8_t* out = bytes(&result);
    const std::uint8_t* pa = bytes(&a);
    const std::uint8_t* pb = bytes(&b);
    for (std::int64_t k = 0; k < length; ++k) {
        // Past a set's buffer, the byte stands for what lies there: 0xFF when complemented, 0 when
        // plain.
        const std::uint8_t x = k < la ? pa[k] : (fa ? 0xFF : 0);
        const std::uint8_t y = k < lb ? pb[k] : (fb ? 0xFF : 0);
        out[k] = combine(op, x, y);
    }
    if (flag) buffer(&result)->flags |= complement_flag;
    *left = result;
    return left;
}

// ---------------------------------------------------------------------------
// Actions.

namespace {

// The owner of the set's buffer hears of a change before (the action's
// word) and after it (the past tense).
void notify(Cell* value, const Cell* word, const Cell* new_value) {
    // Sets without an owner skip the check entirely.
    if (!(buffer(value)->flags & ownership::owned_flag)) return;
    ownership::check(value, word, new_value, 0, 0);
}

template <class Id>
Cell word_of(Id id) {
    Cell w;
    words::word(id, &w);
    return w;
}

Cell* copy_into(Cell* out, const Cell* value) {
    const NodeId node = memory::copy_series(buffer(value));
    *out = make_cell(node);
    return out;
}

Cell* from_binary(Cell* out, const Cell* binary, bool inverted) {
    SeriesBuffer* source = memory::buffer_of(binary->data2);
    // The byte count runs from the binary's index to its end, and is 0 when the index lies at or
    // past the end.
    const std::int64_t length = binary->data1 < source->used_bytes() ? source->used_bytes() - binary->data1 : 0;
    make_at(out, length);
    // GC: the source is re-read after the allocation.
    const std::uint8_t* from = memory::buffer_of(binary->data2)->head() + binary->data1;
    std::uint8_t* to = bytes(out);
    // With inverted, each byte is stored complemented and the flag is set; `not #{F0}` stores 0F.
    for (std::int64_t k = 0; k < length; ++k) to[k] = inverted ? static_cast<std::uint8_t>(~from[k]) : from[k];
    if (inverted) buffer(out)->flags |= complement_flag;
    return out;
}

// Sizes the buffer for the largest number named, then sets them, or clears
// them from a full buffer for a `not` spec.
Cell* from_spec(Cell* out, const Cell* spec, bool negated, SpecMode mode) {
    // The first pass only finds the highest number, to size the buffer; the second pass sets or
    // clears the bits.
    const std::int64_t max = process_spec(spec, nullptr, SpecOp::max, mode);
    // Example: a highest number of 9 gives (9 + 8) / 8 = 2 bytes; an empty spec (-1) gives 0,
    // raised to 1.
    const std::int64_t count = std::max<std::int64_t>((max + 8) / 8, 1);
    Cell result;
    make_at(&result, count);
    if (negated) {
        // For `not`, the set begins with every number a member, both in its bytes and past them,
        // and the spec's numbers are then cleared.
        std::memset(bytes(&result), 0xFF, static_cast<std::size_t>(count));
        buffer(&result)->flags |= complement_flag;
    }
    process_spec(spec, &result, negated ? SpecOp::clear : SpecOp::set, mode);
    *out = result;
    return out;
}

Cell* make_or_to(Cell* proto, Cell* spec, SpecMode mode) {
    switch (spec->type()) {
        case Type::integer:
        case Type::float_: {
            // to bitset! with a number raises bad-to-arg; only make accepts a size.
            if (mode == SpecMode::to) fire_spec(spec, mode);
            const double n = spec->is(Type::integer) ? integer::get(spec) : std::trunc(float_::get(spec));
            // This test also refuses NaN, since NaN fails every comparison.
            if (!(n >= 0)) fire(ErrorId::script_out_of_range, spec);
            if (n > 2147483647.0) fire(ErrorId::internal_no_memory);
            // A number gives an empty set of whole bytes: 10 bits take (10 + 7) / 8 = 2 bytes, and
            // 0 gives none.
            return make_at(proto, (static_cast<std::int64_t>(n) + 7) / 8);
        }
        case Type::bitset: return copy_into(proto, spec);
        case Type::binary: return from_binary(proto, spec, false);
        case Type::block: {
            SeriesBuffer* b = memory::buffer_of(spec->data2);
            const Cell* first = spec->data1 < b->length() ? b->cells() + spec->data1 : nullptr;
            // A block whose first element from its index is not the word `not`, or an empty block,
            // is an ordinary spec.
            if (!first || !first->is(Type::word) || !words::is(first, words::Sym::not_)) {
                return from_spec(proto, spec, false, mode);
            }
            Cell rest = *spec;
            rest.data1 += 1;
            const Cell* second = rest.data1 < b->length() ? b->cells() + rest.data1 : nullptr;
            // After `not`, a binary! is used as the inverted byte image, and the cells after it
            // are not read.
            if (second && second->is(Type::binary)) return from_binary(proto, second, true);
            return from_spec(proto, &rest, true, mode);
        }
        default: return from_spec(proto, spec, false, mode);
    }
}

Cell* make(Cell* proto, Cell* spec, Type) { return make_or_to(proto, spec, SpecMode::make); }

Cell* reflect(Cell* value, Cell* field) {
    // Only the `owned` field is answered; any other field raises not-done.
    if (!field->is(Type::word) || !words::is(field, words::Sym::owned)) fire(ErrorId::internal_not_done);
    const Cell* owner = ownership::get_owner(node(value));
    if (!owner) return none::make_at(value);
    *value = *owner;
    return value;
}

Cell* to(Cell* proto, Cell* spec, Type) { return make_or_to(proto, spec, SpecMode::to); }

int form(Cell* value, Cell* buffer_cell, Cell* part_arg, int part) {
    const bool negated = complemented_q(value);
    std::string text = negated ? "make bitset! [not #{" : "make bitset! #{";
    const std::int64_t count = byte_count(value);
    const std::uint8_t* b = bytes(value);
    static constexpr char hex[] = "0123456789ABCDEF";
    for (std::int64_t k = 0; k < count; ++k) {
        if (part_arg && static_cast<std::int64_t>(text.size()) >= part) break;
        // A complemented set's bytes are inverted back, so `[not #{...}]` shows the numbers that
        // are not members.
        const std::uint8_t byte = negated ? static_cast<std::uint8_t>(~b[k]) : b[k];
        text.push_back(hex[byte >> 4]);
        text.push_back(hex[byte & 15]);
    }
    text += negated ? "}]" : "}";
    // With /part, the text is cut to at most part characters; the return value is part minus the
    // characters written.
    if (part_arg && static_cast<std::int64_t>(text.size()) > part) text.resize(part > 0 ? part : 0);
    string::append_bytes(buffer_cell, text.data(), static_cast<std::int64_t>(text.size()));
    return part - static_cast<int>(text.size());
}

int mold(Cell* value, Cell* buffer_cell, bool, bool, bool, Cell* part_arg, int part, int) {
    return form(value, buffer_cell, part_arg, part);
}

Cell* pick_spec(Cell* series, const Cell* spec) {
    const bool member = process_spec(spec, series, SpecOp::test, SpecMode::other) != 0;
    return logic::make_at(series, member);
}

bool clears(const Cell* value) {
    switch (value->type()) {
        case Type::none: return true;
        case Type::logic: return !logic::get(value);
        case Type::integer: return integer::get(value) == 0;
        // A float! clears when every bit except the sign is zero, so both 0.0 and -0.0 clear.
        case Type::float_: return value->data2 == 0 && (value->data3 & 0x7FFFFFFF) == 0;
        default: return false;
    }
}

// Sets or clears the spec's bits by the value, telling the owner.
void poke_spec(Cell* series, const Cell* spec, const Cell* value) {
    const Cell poke = word_of(words::W::poke);
    notify(series, &poke, value);
    process_spec(spec, series, clears(value) ? SpecOp::clear : SpecOp::set, SpecMode::other);
    const Cell poked = word_of(words::W::poked);
    notify(series, &poked, value);
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell*, Cell*, Cell*, int, bool, bool, bool, bool) {
    if (!element->is(Type::integer) && !element->is(Type::char_)) integer::fire_invalid_type(element);
    // A null value means the path is read, giving true or false; otherwise the path is set and the
    // value is returned.
    if (!value) {
        return pick_spec(parent, element);
    }
    poke_spec(parent, element, value);
    return value;
}

int compare(Cell* value1, Cell* value2, CompareOp op) {
    if (!value2->is(Type::bitset)) return not_comparable;
    // same compares node identity only.
    if (op == CompareOp::same) return node(value1) == node(value2) ? 0 : 1;
    const std::int64_t l1 = byte_count(value1);
    const std::int64_t l2 = byte_count(value2);
    // Buffers of different lengths order by length, before flags or bytes are looked at.
    if (l1 != l2) return l1 < l2 ? -1 : 1;
    // Two empty buffers compare equal, even if their complement flags differ.
    if (l1 == 0) return 0;
    const bool f1 = complemented_q(value1);
    const bool f2 = complemented_q(value2);
    if (f1 != f2) return f1 ? 1 : -1;
    const std::uint8_t* a = bytes(value1);
    const std::uint8_t* b = bytes(value2);
    // Bytes are compared from the last one downward, so higher numbers decide the order first.
    for (std::int64_t k = l1 - 1; k >= 0; --k) {
        if (a[k] != b[k]) return a[k] < b[k] ? -1 : 1;
    }
    return 0;
}

Cell* complement(Cell* value) {
    Cell result;
    copy_into(&result, value);
    std::uint8_t* b = bytes(&result);
    // Inverting each byte and toggling the flag turns members into non-members both inside the
    // buffer and past it; 0xF0 becomes 0x0F.
    for (std::int64_t k = 0, n = byte_count(&result); k < n; ++k) b[k] = static_cast<std::uint8_t>(~b[k]);
    buffer(&result)->flags ^= complement_flag;
    *value = result;
    return value;
}

Cell* and_(Cell* value1, Cell* value2) { return do_bitwise(value1, value2, SetOp::and_); }
Cell* or_(Cell* value1, Cell* value2) { return do_bitwise(value1, value2, SetOp::or_); }
Cell* xor_(Cell* value1, Cell* value2) { return do_bitwise(value1, value2, SetOp::xor_); }

Cell* append(Cell* series, Cell* value, int, bool, int, bool appending) {
    // The same code serves insert and append; only the words told to the owner differ.
    const Cell before = appending ? word_of(words::W::append) : word_of(words::Sym::insert);
    const Cell after = appending ? word_of(words::W::appended) : word_of(words::W::inserted);
    notify(series, &before, value);
    process_spec(value, series, SpecOp::set, SpecMode::other);
    notify(series, &after, value);
    return series;
}

Cell* clear(Cell* series) {
    const Cell before = word_of(words::W::clear);
    notify(series, &before, nullptr);
    // Every byte is overwritten with the value that numbers past the buffer read as, so the stored
    // bytes agree with the flag.
    const std::uint8_t fill = complemented_q(series) ? 0xFF : 0;
    std::memset(bytes(series), fill, static_cast<std::size_t>(byte_count(series)));
    const Cell after = word_of(words::W::cleared);
    notify(series, &after, nullptr);
    return series;
}

Cell* copy(Cell* value, Cell* result, Cell*, bool, Cell*) {
    const Cell source = *value;
    return copy_into(result, &source);
}

Cell* find(Cell* series, Cell* value, Cell*, bool, bool, bool, bool, Cell*, Cell*, bool, bool, bool, bool) {
    // find answers true when every number of the spec is a member, and none otherwise.
    if (process_spec(value, series, SpecOp::test, SpecMode::other) != 0) return logic::make_at(series, true);
    return none::make_at(series);
}

// A bitset of 2^31 bits (`make bitset! 2147483647` rounds up to whole
// bytes) has a length past the integer range.
int length_q(Cell* series) {
    // Example: 268435456 bytes make 2^31 bits, one more than the 32-bit maximum, so overflow is
    // raised.
    const std::int64_t bits = static_cast<std::int64_t>(byte_count(series)) * 8;
    if (bits > std::numeric_limits<std::int32_t>::max()) fire(ErrorId::math_overflow);
    return static_cast<int>(bits);
}

Cell* pick(Cell* series, int index, Cell* index_arg) {
    // An index value, when given, is used as the spec itself; otherwise the integer index becomes
    // a one-number spec.
    const Cell spec = index_arg ? *index_arg : integer::make_cell(index);
    return pick_spec(series, &spec);
}

Cell* poke(Cell* series, int index, Cell* value, Cell* index_arg) {
    const Cell spec = index_arg ? *index_arg : integer::make_cell(index);
    poke_spec(series, &spec, value);
    return value;
}

Cell* remove(Cell* series, Cell* part, Cell*) {
    // remove needs a part value, and clears the numbers that it names.
    if (!part) fire(ErrorId::script_missing_arg);
    const Cell before = word_of(words::Sym::remove);
    notify(series, &before, part);
    process_spec(part, series, SpecOp::clear, SpecMode::other);
    const Cell after = word_of(words::W::removed);
    notify(series, &after, part);
    return series;
}

Cell* modify(Cell* target, Cell* field, Cell* value, bool) {
    if (!field->is(Type::word) || !words::is(field, words::Sym::owned)) fire(ErrorId::internal_not_done);
    // none removes the owner. A block supplies the owner object and then a word; values of other
    // types change nothing.
    if (value->is(Type::none)) {
        ownership::unbind(target);
    } else if (value->is(Type::block)) {
        SeriesBuffer* b = memory::buffer_of(value->data2);
        // The block needs at least two cells from its index: the owner and the word.
        if (b->length() < value->data1 + 2) fire(ErrorId::script_invalid_arg, value);
        const Cell owner = b->cells()[value->data1];
        const Cell word = b->cells()[value->data1 + 1];
        if (!owner.is(Type::object)) fire(ErrorId::script_invalid_arg, &owner);
        ownership::bind(target, &owner, &word);
    }
    return value;
}

// negate and complement both point to complement, and insert shares append's function.
constexpr ActionRow actions{
    .make = make,
    .reflect = reflect,
    .to = to,
    .form = form,
    .mold = mold,
    .eval_path = eval_path,
    .compare = compare,
    .negate = complement,
    .and_ = and_,
    .complement = complement,
    .or_ = or_,
    .xor_ = xor_,
    .append = append,
    .clear = clear,
    .copy = copy,
    .find = find,
    .insert = append,
    .length_q = length_q,
    .pick = pick,
    .poke = poke,
    .remove = remove,
    .modify = modify,
};

}  // namespace

// bitset! is registered under its name with no parent datatype.
void init() { registry::register_type(Type::bitset, registry::no_parent, "bitset!", actions); }

}  // namespace kiv::bitset
