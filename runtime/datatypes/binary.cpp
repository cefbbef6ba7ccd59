// binary!: the low-level helpers, conversion, comparison and the text form,
// then the actions in action order, then the registration. The coders are in
// binary-coders.cpp.
#include "runtime/datatypes/binary.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/datatypes/fixed-words.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/ownership.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string-storage.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/fire.h"
#include "runtime/memory/cycles.h"
#include "runtime/text/unicode.h"

namespace kiv::binary {

using memory::SeriesBuffer;

// ---------------------------------------------------------------------------
// Access and makers.

std::int32_t ks_length(Cell* value) {
    // The index is clamped in place, so a later ks_head sees the same position: with 10 bytes
    // used, an index of 12 becomes 10 and the answer is 0, while an index of 3 answers 7.
    const std::uint32_t used = buffer(value)->used_bytes();
    if (value->data1 >= used) {
        value->data1 = used;
        return 0;
    }
    return static_cast<std::int32_t>(used - value->data1);
}

// Unlike ks_length, an index equal to the used size is kept; the pointer then lies just past the
// last used byte, which is where an append writes.
std::uint8_t* ks_head(Cell* value) {
    SeriesBuffer* b = buffer(value);
    if (value->data1 > b->used_bytes()) value->data1 = b->used_bytes();
    return b->head() + value->data1;
}

// The pointer answered is into the buffer as it stands after alloc_tail_bytes has grown it, so it
// stays valid only until the next allocation.
std::uint8_t* append_bytes(Cell* value, const std::uint8_t* source, std::int32_t n) {
    std::uint8_t* at = memory::alloc_tail_bytes(buffer(value), n);
    if (n > 0) std::memcpy(at, source, static_cast<std::size_t>(n));
    return at;
}

// Example: with 6 bytes used, index 2, offset 1 and n 3, the insertion point is 3, bytes 3..5 move
// to 6..8, the new bytes fill 3..5 and the tail grows by 3.
std::uint8_t* insert_bytes(Cell* value, std::int32_t offset, const std::uint8_t* source,
                           std::int32_t n) {
    ks_head(value);  // clamps the index
    SeriesBuffer* b = buffer(value);
    // When room is short the buffer grows to n plus twice its old size, so repeated small inserts
    // do not expand every time.
    if (b->room() < static_cast<std::uint32_t>(n)) {
        b = memory::expand_series(b, std::int64_t{n} + 2 * std::int64_t{b->size});
    }
    const std::uint32_t used = b->used_bytes();
    // An insertion point past the used bytes is pulled back to the tail, making the call an
    // append.
    const std::uint32_t at = std::min(value->data1 + static_cast<std::uint32_t>(offset), used);
    std::uint8_t* p = b->head() + at;
    std::memmove(p + n, p, used - at);
    std::memcpy(p, source, static_cast<std::size_t>(n));
    b->tail += static_cast<std::uint32_t>(n);
    return p;
}

// The cell ends with index 0 and data3 0, over a buffer with no bytes in use.
Cell* make_at(Cell* cell, std::int64_t capacity) {
    // The cell names no buffer while the allocation may collect.
    *cell = Cell{static_cast<std::uint32_t>(Type::unset), 0, 0, 0};
    const NodeId node = memory::alloc_bytes(capacity);
    *cell = Cell{static_cast<std::uint32_t>(Type::binary), 0, node, 0};
    return cell;
}

Cell* load_at(Cell* cell, const std::uint8_t* source, std::int64_t n) {
    make_at(cell, n);
    SeriesBuffer* b = buffer(cell);
    if (n > 0) std::memcpy(b->head(), source, static_cast<std::size_t>(n));
    // The tail is set from the buffer's offset, so exactly n bytes are in use from head().
    b->tail = b->offset + static_cast<std::uint32_t>(n);
    return cell;
}

// The binary is made in a local cell before the slot is taken, because making it may collect, and
// a slot pointer taken earlier could then be stale.
Cell* load_in(Cell* block, const std::uint8_t* source, std::int64_t n) {
    Cell value;
    load_at(&value, source, n);
    Cell* slot = memory::append_slot(block);
    *slot = value;
    return slot;
}

// Only the low 8 bits are kept: an integer 300 stores 44.
void set_value(std::uint8_t* dst, const Cell* value) {
    if (!value->is(Type::integer) && !value->is(Type::char_)) fire(ErrorId::script_invalid_arg, value);
    *dst = static_cast<std::uint8_t>(value->data2);
}

// ---------------------------------------------------------------------------
// Comparison.

namespace {

// The string-family types whose units compare with a binary's bytes and give their UTF-8 to a
// binary.
bool is_text(Type t) {
    switch (t) {
        case Type::string:
        case Type::file:
        case Type::url:
        case Type::tag:
        case Type::email:
        case Type::ref: return true;
        default: return false;
    }
}

// The ops for which a length difference alone settles the answer; find is counted with them.
bool is_equality(CompareOp op) {
    return op == CompareOp::equal || op == CompareOp::not_equal || op == CompareOp::strict_equal ||
           op == CompareOp::find;
}

// The units of a binary or a string-family value from its index.
struct Units {
    const std::uint8_t* p;
    std::int32_t count;
    std::uint32_t unit;
    std::uint32_t at(std::int32_t i) const { return unicode::unit_at(p + std::size_t(i) * unit, static_cast<int>(unit)); }
};

Units units_of(Cell* value) {
    if (value->is(Type::binary)) {
        const std::int32_t n = ks_length(value);
        return {ks_head(value), n, 1};
    }
    const std::int32_t n = string::ks_length(value);
    return {string::ks_head(value), n, string::buffer(value)->unit()};
}

}  // namespace

// Example: #{0102} against #{010203} under an order op matches on two bytes, then the shorter
// first value gives -1; under equal the length difference gives 1 without reading a byte.
int compare_bytes(Cell* value1, Cell* value2, CompareOp op, bool match) {
    if (!value2->is(Type::binary) && !is_text(value2->type())) return not_comparable;
    // Two views count as the same when they share a buffer node and an index; for `same` that is
    // the whole test, and for equality ops it answers 0 without reading.
    const bool same_view = value1->data2 == value2->data2 && value1->data1 == value2->data1;
    if (op == CompareOp::same) return same_view ? 0 : -1;
    if (same_view && is_equality(op)) return 0;
    const Units a = units_of(value1);
    const Units b = units_of(value2);
    std::int32_t n;
    if (match) {
        // An empty pattern matches everything, except that not_equal and the order and sort ops
        // answer 1 for it.
        if (b.count == 0) return op == CompareOp::not_equal || is_order_or_sort(op) ? 1 : 0;
        // Past the first value's tail there is nothing to match.
        if (a.count < b.count) return 1;
        n = b.count;
    } else {
        if (a.count != b.count && is_equality(op)) return 1;
        n = std::min(a.count, b.count);
    }
    for (std::int32_t i = 0; i < n; ++i) {
        const std::uint32_t x = a.at(i);
        const std::uint32_t y = b.at(i);
        if (x != y) return x < y ? -1 : 1;
    }
    if (match) return 0;
    // The length difference becomes -1, 0 or 1.
    return (a.count > b.count) - (a.count < b.count);
}

// The bit for byte b sits in byte b/8 of the bitset, most significant bit first: byte 10 tests
// mask 0x20 of byte 1. A byte beyond the stored bits is in the set only when the bitset is a
// complement.
bool byte_in_bitset(Cell* binary, const Cell* bitset) {
    if (ks_length(binary) == 0) return false;
    const std::uint8_t byte = *ks_head(binary);
    SeriesBuffer* bits = memory::buffer_of(bitset->data2);
    if (byte / 8u >= bits->used_bytes()) return (bits->flags & memory::series_flag::complement) != 0;
    return (bits->head()[byte / 8] & (0x80 >> (byte % 8))) != 0;
}

bool match_value(Cell* binary, Cell* value, CompareOp op) {
    if (value->is(Type::binary) || is_text(value->type())) return compare_bytes(binary, value, op, true) == 0;
    // A char! is matched against the first byte alone, so a code point above 255 never matches.
    if (value->is(Type::char_)) return ks_length(binary) > 0 && *ks_head(binary) == value->data2;
    return false;
}

// ---------------------------------------------------------------------------
// The bytes of a value.

namespace {

// Only a positive limit below n cuts: cut(10, 4) is 4, while cut(10, 0) and cut(10, -1) are 10.
std::int64_t cut(std::int64_t n, std::int64_t limit) { return limit > 0 && limit < n ? limit : n; }

// UTF-8 of a string-family value from its index: its size, and the first n
// bytes of it written to dst.
std::int64_t text_size(Cell* text) {
    const std::uint8_t* head = string::ks_head(text);
    const std::uint32_t unit = string::buffer(text)->unit();
    return static_cast<std::int64_t>(
        unicode::utf8_size(head, head + std::size_t(string::ks_length(text)) * unit, static_cast<int>(unit)));
}

// At most n bytes are written, so a cut limit shortens the UTF-8.
void write_text(Cell* text, std::uint8_t* dst, std::int64_t n) {
    const std::uint8_t* head = string::ks_head(text);
    const auto unit = static_cast<int>(string::buffer(text)->unit());
    unicode::units_to_utf8_bounded(head, static_cast<std::size_t>(string::ks_length(text)), unit, dst,
                                   static_cast<std::size_t>(n));
}

// With a null dst only the size is answered; this is the measuring path of insert_value.
std::int64_t text_bytes(std::uint8_t* dst, Cell* text, std::int64_t limit) {
    const std::int64_t n = cut(text_size(text), limit);
    if (dst) write_text(text, dst, n);
    return n;
}

// The character is encoded whole and then cut: a limit of 2 on a 3-byte character writes its first
// two bytes.
std::int64_t char_bytes(std::uint8_t* dst, std::uint32_t cp, std::int64_t limit) {
    std::uint8_t utf8[4];
    const int size = unicode::encode_utf8_char(cp, utf8);
    const std::int64_t n = cut(size, limit);
    if (dst) std::memcpy(dst, utf8, static_cast<std::size_t>(n));
    return n;
}

std::int64_t copy_bytes(std::uint8_t* dst, const std::uint8_t* source, std::int64_t size, std::int64_t limit) {
    const std::int64_t n = cut(size, limit);
    // memmove allows the source and destination ranges to overlap.
    if (dst) std::memmove(dst, source, static_cast<std::size_t>(n));
    return n;
}

// The elements of a block from its index, each by insert_value. The limit
// counts elements, or bytes with `counts_bytes` (no limit when negative).
std::int64_t block_bytes(std::uint8_t* dst, Cell* block, std::int64_t limit, bool counts_bytes, Mode mode) {
    // Example in element mode: [1 2 3] with limit 2 gives bytes 01 02; in byte mode ["ab" "cd"]
    // with limit 3 gives "ab" whole, then "cd" cut to one byte, total 3.
    const NodeId node = block->data2;
    const std::uint32_t first = block->data1;
    const std::uint32_t length = memory::buffer_of(node)->length();
    const std::int64_t count = first < length ? length - first : 0;
    // In element mode a negative or oversized limit means every element; in byte mode a negative
    // limit means no cut.
    if (!counts_bytes && (limit < 0 || limit > count)) limit = count;
    if (counts_bytes && limit < 0) limit = INT64_MAX;
    // A block that holds itself ends in the guard's too-deep error.
    cycles::Guard guard;
    cycles::push(node);
    std::int64_t total = 0;
    // The block's buffer and length are looked up anew on each pass and the element is copied out,
    // since insert_value may allocate (forming a value in change mode) and move the block's
    // buffer.
    for (std::uint32_t i = first; limit > 0 && i < memory::buffer_of(node)->length(); ++i) {
        Cell item = memory::buffer_of(node)->cells()[i];
        const std::int64_t n =
            insert_value(dst ? dst + total : nullptr, &item, counts_bytes ? limit : -1, counts_bytes, mode);
        total += n;
        limit -= counts_bytes ? n : 1;
    }
    return total;
}

}  // namespace

// Measure mode drops dst, so every helper below only counts.
std::int64_t insert_value(std::uint8_t* dst, Cell* value, std::int64_t limit, bool limit_counts_bytes,
                          Mode mode) {
    if (mode == Mode::measure) dst = nullptr;
    switch (value->type()) {
        case Type::char_: return char_bytes(dst, value->data2, limit);
        case Type::integer: {
            // Checked when measuring too, so that a bad value is refused
            // before the target changes.
            const std::int32_t n = integer::get(value);
            // -128..-1 store their two's-complement byte: -1 stores 0xFF.
            if (n < -128 || n > 255) fire(ErrorId::script_invalid_arg, value);
            if (dst) *dst = static_cast<std::uint8_t>(n);
            return 1;
        }
        case Type::binary: return copy_bytes(dst, ks_head(value), ks_length(value), limit);
        case Type::tuple: return copy_bytes(dst, tuple::bytes(value), tuple::length(value), limit);
        case Type::block:
        case Type::paren:
        case Type::hash: return block_bytes(dst, value, limit, limit_counts_bytes, mode);
        case Type::string:
        case Type::file:
        case Type::url:
        case Type::tag:
        case Type::email:
        case Type::ref: return text_bytes(dst, value, limit);
        default: break;
    }
    // Outside change mode a value with no bytes fires bad-to-arg; in change mode it is formed into
    // a fresh string and its UTF-8 is taken, once for each call, so gather's count and its write
    // each form it.
    if (mode != Mode::change) registry::fire_bad_to(Type::binary, value);
    Cell text;
    string::make_at(&text, 16);
    registry::find<Action::form>(value)(value, &text, nullptr, 0);
    return text_bytes(dst, &text, limit);
}

// ---------------------------------------------------------------------------
// Conversion.

Cell* from_issue(const Cell* issue, Cell* result) {
    const std::string_view name = symbol::text(issue->data2);
    // decode_16 reads single-byte units; a result node of 0 means the name is not hexadecimal. The
    // binary made has index 0.
    const std::string spelling(name);  // the symbol block may move while decoding allocates
    const NodeId node = decode_16(reinterpret_cast<const std::uint8_t*>(spelling.data()),
                                  static_cast<std::int64_t>(spelling.size()), 1);
    if (!node) fire(ErrorId::script_invalid_data, issue);
    *result = Cell{static_cast<std::uint32_t>(Type::binary), 0, node, 0};
    return result;
}

namespace {

// The big-endian bytes of a number's bits.
template <class U>
Cell* load_big_endian(Cell* result, U bits) {
    // Byte i takes the bits shifted right by 8 times (size - 1 - i), so for a 32-bit value
    // 0x0A0B0C0D the bytes are 0A 0B 0C 0D.
    std::uint8_t b[sizeof(U)];
    for (std::size_t i = 0; i < sizeof(U); ++i) b[i] = static_cast<std::uint8_t>(bits >> (8 * (sizeof(U) - 1 - i)));
    return load_at(result, b, sizeof(U));
}

// The UTF-8 size is measured first, so the new buffer is made exactly that big and then filled.
Cell* text_to_binary(Cell* result, Cell* text) {
    const std::int64_t n = text_size(text);
    make_at(result, n);
    SeriesBuffer* b = buffer(result);
    write_text(text, b->head(), n);
    b->tail = b->offset + static_cast<std::uint32_t>(n);
    return result;
}

// Declared here so that to_binary can build a binary from a block with the append action.
Cell* insert_series(Cell* series, Cell* value, int part, bool only, int dup, bool append);

}  // namespace

// The binary is built in a local cell and stored in result only at the end, so a result that is
// the spec cell itself is read whole before it is replaced.
Cell* to_binary(Cell* result, Cell* spec) {
    Cell r;
    switch (spec->type()) {
        case Type::block:
        case Type::paren:
        case Type::hash:
            make_at(&r, 16);
            // Each element's bytes are appended once (dup 1) with no part limit, leaving the index
            // at 0.
            insert_series(&r, spec, -1, false, 1, true);
            break;
        case Type::string:
        case Type::file:
        case Type::url:
        case Type::tag:
        case Type::email:
        case Type::ref: text_to_binary(&r, spec); break;
        case Type::char_: {
            std::uint8_t utf8[4];
            load_at(&r, utf8, unicode::encode_utf8_char(spec->data2, utf8));
            break;
        }
        // An integer! gives 4 big-endian bytes: 1 gives 00 00 00 01.
        case Type::integer: load_big_endian(&r, spec->data2); break;
        case Type::float_:
        // The double's IEEE bits are written big-endian: 1.0 gives 3F F0 00 00 00 00 00 00.
        case Type::percent: load_big_endian(&r, std::bit_cast<std::uint64_t>(float_::get(spec))); break;
        case Type::issue: from_issue(spec, &r); break;
        case Type::bitset: {
            SeriesBuffer* bits = memory::buffer_of(spec->data2);
            // A bitset gives its stored bytes as they are.
            load_at(&r, bits->head(), bits->used_bytes());
            break;
        }
        case Type::tuple: load_at(&r, tuple::bytes(spec), tuple::length(spec)); break;
        case Type::binary: load_at(&r, ks_head(spec), ks_length(spec)); break;
        case Type::image: image::extract_data(spec, 2, &r); break;
        default: registry::fire_bad_to(Type::binary, spec);
    }
    *result = r;
    return result;
}

// ---------------------------------------------------------------------------
// Trimming and the text form.

void trim_zeros(Cell* value, bool head, bool tail) {
    std::uint8_t* p = ks_head(value);
    std::int32_t start = 0;
    std::int32_t end = ks_length(value);
    if (head) {
        while (start < end && p[start] == 0) ++start;
    }
    if (tail) {
        while (end > start && p[end - 1] == 0) --end;
    }
    // The kept bytes move down to the index and the tail is set after them; bytes before the index
    // are untouched.
    std::memmove(p, p + start, static_cast<std::size_t>(end - start));
    buffer(value)->set_tail(p + (end - start));
}

// Example: 40 bytes at indent 0 give "#{", a line break with 4 spaces, 64 hex digits, another
// break, 16 digits, a break with no indent, then "}". Each byte is written high nibble first, so
// 0x1B gives "1B".
int serialize(Cell* value, Cell* out, bool only, bool, bool flat, Cell* part_arg, int part,
              int indent) {
    constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    // `part` is a character budget: the "#{" costs 2, each byte 2, each row break 4 per level plus
    // 1, the brace 1.
    if (!only) {
        text += "#{";
        part -= 2;
    }
    const std::int32_t n = ks_length(value);
    const bool rows = n > 30 && !flat;
    int level = indent + 1;
    const auto new_line = [&](int at_level) {
        text += '\n';
        text.append(static_cast<std::size_t>(4 * at_level), ' ');
    };
    if (rows) {
        new_line(level);
        part -= 4 * level;
    }
    const std::uint8_t* p = ks_head(value);
    for (std::int32_t i = 0; i < n; ++i) {
        text += digits[p[i] >> 4];
        text += digits[p[i] & 15];
        part -= 2;
        if (rows && (i + 1) % 32 == 0) {
            new_line(level);
            part -= 4 * level + 1;
        }
        // Once a part limit is given and the budget is spent, the text so far is written without
        // the closing brace and the negative or zero budget is answered.
        if (part_arg && part <= 0) {
            string::append_literal(out, text.c_str());
            return part;
        }
    }
    --level;
    // A last partial row is closed by a break at the outer indent, so the brace lines up with the
    // start.
    if (rows && n % 32 != 0) new_line(level);
    if (!only) {
        text += '}';
        part -= 1;
    }
    string::append_literal(out, text.c_str());
    return part;
}

// ---------------------------------------------------------------------------
// Actions.

namespace {

// Tells an owner of the binary's buffer of a change.
void notify(Cell* series, words::W action, Cell* value, std::int32_t index, std::int32_t part) {
    // Only a buffer marked as owned reports changes; the action is passed to the owner as a word,
    // before the change (append, change) and after it (appended, changed, trim).
    if (!(buffer(series)->flags & ownership::owned_flag)) return;
    Cell word;
    words::word(action, &word);
    ownership::check(series, &word, value, index, part);
}

[[noreturn]] void fire_no_memory() { fire(ErrorId::internal_no_memory); }

// The bytes a value contributes, once. They are gathered apart before the
// target changes, so a value that is the target itself (or holds it) reads
// its bytes as they were.
std::vector<std::uint8_t> gather(Cell* value, std::int64_t limit, Mode mode) {
    // In write mode the count is made in measure mode, so a refused value fires before any vector
    // is allocated; the vector then gets exactly that many bytes.
    const std::int64_t n = insert_value(nullptr, value, limit, false, mode == Mode::write ? Mode::measure : mode);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n));
    if (!bytes.empty()) insert_value(bytes.data(), value, limit, false, mode);
    return bytes;
}

// The size of `n` bytes written `dup` times. The copies are made in the
// target itself once it has room: a /dup past what the heap holds fails
// before anything of that size is made.
std::int64_t repeated_size(std::size_t n, int dup) {
    // A negative dup counts as 0. The check divides instead of multiplying, so it cannot overflow:
    // 3 bytes with a dup of 1000000000 exceeds 0x7FFFFFFF / 3 and fires no-memory.
    const std::int64_t copies = std::max(dup, 0);
    if (n > 0 && copies > 0x7FFFFFFF / static_cast<std::int64_t>(n)) fire_no_memory();
    return static_cast<std::int64_t>(n) * copies;
}

// Writes `total` bytes at `p`: `once` repeated.
void write_repeated(std::uint8_t* p, const std::vector<std::uint8_t>& once, std::int64_t total) {
    // One copy is written and series::repeat_bytes extends it to `total`; repeated_size makes
    // total a multiple of the copy's size, and an empty copy always gives a total of 0.
    if (total == 0) return;
    std::memcpy(p, once.data(), once.size());
    series::repeat_bytes(p, once.size(), static_cast<std::size_t>(total));
}

// Makes room for a used size of `used`: to that size, or twice the capacity
// when that is more.
SeriesBuffer* reserve(SeriesBuffer* b, std::int64_t used) {
    // Example: a buffer of 16 bytes that must reach 20 grows to 32, one that must reach 100 grows
    // to 100. Callers must use the buffer answered, as it may have moved.
    if (used > 0x7FFFFFFF) fire_no_memory();
    if (used - b->used_bytes() <= std::int64_t{b->room()}) return b;
    const std::int64_t twice = 2 * std::int64_t{b->size};
    return memory::expand_series(b, used < twice ? twice : used);
}

Cell* to(Cell* proto, Cell* spec, Type) { return to_binary(proto, spec); }

// Form writes the full #{...} text, with rows past 30 bytes, as mold does at indent 0.
int form(Cell* value, Cell* buffer, Cell* part_arg, int part) {
    return serialize(value, buffer, false, false, false, part_arg, part, 0);
}

int mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part_arg, int part, int indent) {
    return serialize(value, buffer, only, all, flat, part_arg, part, indent);
}

int compare(Cell* value1, Cell* value2, CompareOp op) {
    // Only a binary compares with a binary here; compare_bytes also takes text, for parse's match.
    if (!value2->is(Type::binary)) return not_comparable;
    return compare_bytes(value1, value2, op, false);
}

// and~, or~ and xor~: a new binary as long as the longer operand.
Cell* bitwise(Cell* value1, Cell* value2, MathOp op) {
    if (!value2->is(Type::binary)) fire(ErrorId::script_invalid_arg, value2);
    const std::int32_t n1 = ks_length(value1);
    const std::int32_t n2 = ks_length(value2);
    Cell result;
    make_at(&result, std::max(n1, n2));
    // The heads are read only after make_at, which may collect.
    const std::uint8_t* a = ks_head(value1);
    const std::uint8_t* b = ks_head(value2);
    std::uint8_t* out = buffer(&result)->head();
    const std::int32_t shorter = std::min(n1, n2);
    for (std::int32_t i = 0; i < shorter; ++i) {
        out[i] = static_cast<std::uint8_t>(op == MathOp::and_ ? a[i] & b[i] : op == MathOp::or_ ? a[i] | b[i] : a[i] ^ b[i]);
    }
    const std::uint8_t* longer = n1 > n2 ? a : b;
    for (std::int32_t i = shorter; i < std::max(n1, n2); ++i) {
        out[i] = op == MathOp::and_ ? 0 : longer[i];
    }
    // The new buffer starts with no bytes in use, so adding the full length marks every written
    // byte as used.
    buffer(&result)->tail += static_cast<std::uint32_t>(std::max(n1, n2));
    *value1 = result;
    return value1;
}

Cell* and_(Cell* value1, Cell* value2) { return bitwise(value1, value2, MathOp::and_); }

// The bytes are inverted in place, and only from the index.
Cell* complement(Cell* value) {
    std::uint8_t* p = ks_head(value);
    for (std::int32_t i = 0, n = ks_length(value); i < n; ++i) p[i] = static_cast<std::uint8_t>(~p[i]);
    return value;
}

Cell* or_(Cell* value1, Cell* value2) { return bitwise(value1, value2, MathOp::or_); }
Cell* xor_(Cell* value1, Cell* value2) { return bitwise(value1, value2, MathOp::xor_); }

Cell* insert_series(Cell* series, Cell* value, int part, bool, int dup, bool append) {
    ks_head(series);  // clamps the index
    // The owner is told before anything changes; the index is clamped again afterwards, since its
    // handler may have changed the series.
    notify(series, words::W::append, value, static_cast<std::int32_t>(series->data1), part);
    ks_head(series);
    const std::vector<std::uint8_t> once = gather(value, part, Mode::write);
    const std::int64_t total = repeated_size(once.size(), dup);
    // Nothing to write: the series stays as it is, and no appended notice is sent.
    if (total == 0) return series;
    SeriesBuffer* b = buffer(series);
    const std::uint32_t used = b->used_bytes();
    // Append always writes at the tail; insert writes at the index, or at the tail when the index
    // is past it.
    const std::uint32_t at = append || series->data1 >= used ? used : series->data1;
    b = reserve(b, std::int64_t{used} + total);
    std::uint8_t* p = b->head() + at;
    std::memmove(p + total, p, used - at);
    write_repeated(p, once, total);
    b->tail += static_cast<std::uint32_t>(total);
    notify(series, words::W::appended, value, static_cast<std::int32_t>(at), static_cast<std::int32_t>(total));
    // Example: #{010203} at index 1 with #{AA} and dup 2 becomes #{01AAAA0203}, index 3; an append
    // leaves the index at 0.
    series->data1 = append ? 0 : at + static_cast<std::uint32_t>(total);
    return series;
}

Cell* change(Cell* series, Cell* value, int part, bool, int dup) {
    ks_head(series);
    // With no limit and change mode, any value is accepted, a non-byte one by its form.
    const std::vector<std::uint8_t> once = gather(value, -1, Mode::change);
    SeriesBuffer* b = buffer(series);
    const std::uint32_t index = series->data1;
    const std::uint32_t remaining = b->used_bytes() - index;
    const std::uint32_t size = static_cast<std::uint32_t>(repeated_size(once.size(), dup));
    // A non-negative part sets how many bytes are replaced, otherwise as many as are written;
    // either way no more than remain.
    const std::uint32_t count = std::min(part >= 0 ? static_cast<std::uint32_t>(part) : size, remaining);
    notify(series, words::W::change, value, static_cast<std::int32_t>(index), static_cast<std::int32_t>(count));
    // The owner's handler may have shortened the series: what is changed is
    // clamped to what is left of it.
    b = buffer(series);
    const std::uint32_t used = b->used_bytes();
    const std::uint32_t at = std::min(index, used);
    const std::uint32_t cut = std::min(count, used - at);
    b = reserve(b, std::int64_t{used} - cut + size);
    std::uint8_t* p = b->head() + at;
    // Example: #{0102030405} at index 1 changed to #{AA} with part 3 keeps 05 after the new byte,
    // giving #{01AA05} and index 2; part 0 inserts without removing.
    std::memmove(p + size, p + cut, used - at - cut);
    write_repeated(p, once, size);
    b->tail = b->offset + used - cut + size;
    notify(series, words::W::changed, value, static_cast<std::int32_t>(at), static_cast<std::int32_t>(size));
    series->data1 = at + size;
    return series;
}

// The bytes /with names: a string's or binary's units, a char!, an integer!.
void bytes_named(Cell* with, bool (&set)[256]) {
    if (with->is(Type::binary) || is_text(with->type())) {
        const Units u = units_of(with);
        for (std::int32_t i = 0; i < u.count; ++i) {
            if (u.at(i) < 256) set[u.at(i)] = true;
        }
    } else if (with->is(Type::char_) || with->is(Type::integer)) {
        if (with->data2 < 256) set[with->data2] = true;
    } else {
        fire(ErrorId::script_invalid_arg, with);
    }
}

void remove_bytes(Cell* series, const bool (&set)[256]) {
    std::uint8_t* p = ks_head(series);
    const std::int32_t n = ks_length(series);
    // remove_if keeps the order of the bytes that stay; only bytes from the index on are removed.
    std::uint8_t* end = std::remove_if(p, p + n, [&](std::uint8_t byte) { return set[byte]; });
    buffer(series)->set_tail(end);
}

// /with removes every byte it names, /all alone every zero byte, anywhere from the index;
// otherwise zeros go from the ends: /head only the head, /tail only the tail, neither or both
// flags both ends.
Cell* trim(Cell* series, bool head, bool tail, bool auto_, bool lines, bool all, Cell* with) {
    if (with || all) {
        bool set[256] = {};
        if (with) {
            bytes_named(with, set);
        } else {
            set[0] = true;
        }
        remove_bytes(series, set);
    } else if (auto_ || lines) {
        fire(ErrorId::internal_not_done);
    } else {
        trim_zeros(series, !(tail && !head), !(head && !tail));
    }
    // The trim notice is sent after the change, with no value.
    notify(series, words::W::trim, nullptr, static_cast<std::int32_t>(series->data1), 0);
    return series;
}

// The series actions binary! does not fill here are string!'s. Append and insert share
// insert_series, which its last argument tells apart.
constexpr ActionRow actions{
    .to = to,
    .form = form,
    .mold = mold,
    .compare = compare,
    .and_ = and_,
    .complement = complement,
    .or_ = or_,
    .xor_ = xor_,
    .append = insert_series,
    .change = change,
    .insert = insert_series,
    .trim = trim,
};

}  // namespace

// string! is given as the parent, so it must already be registered.
void init() { registry::register_type(Type::binary, Type::string, "binary!", actions); }

}  // namespace kiv::binary
