// Storage helpers of the string family: making, reading, widening, appending
// and loading code points. See string-storage.h for the buffer's invariants.
#include "runtime/datatypes/string-storage.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime/datatypes/char.h"
#include "runtime/datatypes/string-search.h"
#include "runtime/fire.h"
#include "runtime/tracked-alloc.h"
#include "runtime/text/float-text.h"
#include "runtime/text/unicode-strings.h"
#include "runtime/text/unicode.h"

namespace kiv::string {

namespace {

// Header word of a string! cell; the makers below write it only after the node exists.
constexpr std::uint32_t string_header = static_cast<std::uint32_t>(Type::string);
// Header word that marks a cell as holding no value; each maker sets it on the output cell before
// it allocates.
constexpr std::uint32_t unset_header = static_cast<std::uint32_t>(Type::unset);

// Writes `cp` at `p` in the width of `unit`; callers have already widened the buffer so that `cp`
// fits.
void store(std::uint8_t* p, std::uint32_t unit, std::uint32_t cp) {
    unicode::store_unit(p, static_cast<int>(unit), cp);
}

// Replaces only the unit bits of the flags and keeps every other flag; the bytes of the buffer are
// not rewritten.
void set_unit(SeriesBuffer* b, std::uint32_t unit) {
    b->flags = (b->flags & ~memory::series_flag::unit_mask) | unit;
}

// Makes room for `required` bytes of capacity, answering the buffer to use.
SeriesBuffer* ensure_capacity(SeriesBuffer* b, std::uint64_t required) {
    // Capacity is measured from the offset, the first used byte, to the end of the buffer, so
    // `required` counts bytes from the head and not from the tail.
    const std::uint64_t have = cage::offset_of(b->end()) - b->offset;
    if (have >= required) return b;
    return memory::expand_series(b, static_cast<std::int64_t>(required));
}

// Stores one code point at the tail as loading does: unit 1 keeps 0-0xFF.
SeriesBuffer* load_char(SeriesBuffer* b, std::uint32_t cp) {
    // The unit is read before any widening so that it can be compared with what `cp` needs.
    std::uint32_t unit = b->unit();
    const std::uint32_t need = unit_for(cp);
    if (need > unit) {
        b = widen_buffer(b, unit, need);
        unit = need;
    }
    // The node is kept because alloc_tail_bytes may expand and move the buffer; the buffer to
    // return is looked up again through the node.
    const NodeId node = b->node;
    store(memory::alloc_tail_bytes(b, unit), unit, cp);
    return memory::buffer_of(node);
}

}  // namespace

// ---------------------------------------------------------------------------
// Makers and access.

Cell* make_at(Cell* cell, std::int64_t size) {
    cell->header = unset_header;
    // A size of 0 is raised to 1 byte.
    const NodeId node = memory::alloc_series(size ? size : 1, 1, 0);
    *cell = Cell{string_header, 0, node, 0};
    return cell;
}

Cell* make_at_unit(Cell* cell, std::int64_t count, std::uint32_t unit) {
    cell->header = unset_header;
    const NodeId node = memory::alloc_codepoints(count, unit);
    *cell = Cell{string_header, 0, node, 0};
    return cell;
}


// `position` counts units from the head, so it is shifted by the unit's log2 into a byte offset;
// for example, position 3 in a unit-4 buffer is byte 12.
std::uint32_t ks_abs_at(const Cell* value, std::int32_t position) {
    SeriesBuffer* b = buffer(value);
    return get_char(b->head() + (position << shift_of(b->unit())), b->unit());
}

// The unit can drop back to 1 without rewriting anything, because moving the tail to the offset
// discards all of the content.
Cell* ks_reset(Cell* value) {
    SeriesBuffer* b = buffer(value);
    set_unit(b, 1);
    b->tail = b->offset;
    value->data1 = 0;
    return value;
}

// ---------------------------------------------------------------------------
// Widening.

SeriesBuffer* widen_buffer(SeriesBuffer* b, std::uint32_t from, std::uint32_t to) {
    // A target of 2 can only come from unit 1; a target of 4 comes from 1 or 2, and each pair has
    // its own routine.
    if (to == 2) return unicode::widen_1to2(b);
    return from == 1 ? unicode::widen_1to4(b) : unicode::widen_2to4(b);
}

// ---------------------------------------------------------------------------
// Writing code points.

SeriesBuffer* append_char(SeriesBuffer* b, std::uint32_t cp) {
    std::uint32_t unit = b->unit();
    // Appending keeps unit 1 only up to 0x7F, while writing at a position keeps it up to 0xFF. For
    // example, 0xE9 widens a unit-1 buffer to 2 here but not in overwrite_char.
    if (unit == 1 && cp > 0x7F) {
        b = widen_buffer(b, 1, cp <= 0xFFFF ? 2 : 4);
    } else if (unit == 2 && cp > 0xFFFF) {
        b = widen_buffer(b, 2, 4);
    }
    // The unit is read again because widening changed it.
    unit = b->unit();
    // The node is saved before the tail is reserved, since that reservation may move the buffer;
    // the buffer is looked up again through the node on return.
    const NodeId node = b->node;
    std::uint8_t* at = memory::alloc_tail_bytes(b, unit);
    store(at, unit, cp);
    return memory::buffer_of(node);
}

SeriesBuffer* overwrite_char(SeriesBuffer* b, std::int64_t position, std::uint32_t cp) {
    const std::uint32_t need = unit_for(cp);
    if (need > b->unit()) b = widen_buffer(b, b->unit(), need);
    const std::uint32_t unit = b->unit();
    // End of the written unit in bytes from the head; for example, position 4 at unit 2 gives 10,
    // and the capacity is made at least that large.
    const std::uint64_t end = static_cast<std::uint64_t>(position + 1) * unit;
    b = ensure_capacity(b, end);
    store(b->head() + position * unit, unit, cp);
    // The tail only moves forward, to just past the written unit, when the write lands at or past
    // the old tail.
    if (b->offset + end > b->tail) b->tail = b->offset + static_cast<std::uint32_t>(end);
    return b;
}

void append_literal(Cell* value, const char* text) {
    // The length comes from strlen, so the text must be NUL-terminated and stops at its first zero
    // byte.
    append_bytes(value, text, static_cast<std::int64_t>(std::strlen(text)));
}

void append_bytes(Cell* value, const char* text, std::int64_t count) {
    // The loop below only scans: the ASCII prefix is counted, and the copy happens only when the
    // whole text is ASCII. For example, "1.5" gives i == 3 == count and a single memcpy of 3
    // bytes.
    SeriesBuffer* b = buffer(value);
    if (b->unit() == 1) {
        // ASCII onto 1-byte text (formed numbers, most literals): one
        // reservation and a copy instead of a reservation a character.
        std::int64_t i = 0;
        while (i < count && static_cast<std::uint8_t>(text[i]) < 0x80) ++i;
        // When any byte is 0x80 or above, the whole text goes through append_char from its first
        // byte. Each byte is taken as its own value, so a byte of 0x80 or more widens a unit-1
        // buffer to 2.
        if (i == count) {
            if (count > 0) std::memcpy(memory::alloc_tail_bytes(b, count), text, count);
            return;
        }
    }
    for (std::int64_t i = 0; i < count; ++i)
        b = append_char(b, static_cast<std::uint8_t>(text[i]));
}

namespace {

// Appends the code points that `decode` (position, end, code point;
// answers the position after it) reads from the bytes. An ASCII byte is
// its own code point for every decoder here.
template <typename Decode>
void append_decoded(Cell* value, std::string_view bytes, Decode decode) {
    // The bytes are read as unsigned values so that tests such as *p < 0x80 treat high bytes as
    // non-ASCII.
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::uint8_t* end = p + bytes.size();
    SeriesBuffer* b = buffer(value);
    // The input alternates between runs of ASCII, which are copied whole, and single non-ASCII
    // sequences, which are given to `decode`.
    while (p < end) {
        if (*p < 0x80) {
            const std::uint8_t* run = p;
            while (run < end && *run < 0x80) ++run;
            // On a buffer already wider than 1 byte, ASCII cannot be copied byte for byte, so each
            // byte is stored in the buffer's unit.
            if (b->unit() == 1) {
                // PERF: a run of ASCII onto 1-byte text is one reservation
                // and a copy (routine specs at start-up, most system text).
                const NodeId node = b->node;
                std::memcpy(memory::alloc_tail_bytes(b, run - p), p, static_cast<std::size_t>(run - p));
                // The buffer is looked up again through its node, since reserving the tail may
                // have moved it.
                b = memory::buffer_of(node);
            } else {
                for (const std::uint8_t* q = p; q < run; ++q) b = load_char(b, *q);
            }
            p = run;
            continue;
        }
        std::uint32_t cp;
        // `decode` answers the position after the sequence it read, so the loop always advances by
        // at least one byte.
        p = decode(p, end, &cp);
        // load_char keeps unit 1 for code points up to 0xFF, so decoded Latin-1 range text does
        // not widen the buffer.
        b = load_char(b, cp);
    }
}

}  // namespace

void append_utf8(Cell* value, std::string_view utf8) {
    // fast_decode_utf8_char signals failure with a negative code point; that is the only case that
    // falls back to one byte.
    auto decode = [](const std::uint8_t* p, const std::uint8_t* end, std::uint32_t* cp) {
        std::int32_t decoded;
        const std::uint8_t* next = unicode::fast_decode_utf8_char(p, end, &decoded);
        if (decoded >= 0) {
            *cp = static_cast<std::uint32_t>(decoded);
            return next;
        }
        // An undecodable byte is appended as the code point of its value.
        *cp = *p;
        // Only the first byte of a failed sequence is consumed, and decoding resumes at the next
        // byte.
        return p + 1;
    };
    append_decoded(value, utf8, decode);
}

void append_os_text(Cell* value, std::string_view bytes) {
    // decode_os_char plays the part of the decoder; ASCII runs are handled by append_decoded
    // before it is ever called.
    append_decoded(value, bytes, unicode::decode_os_char);
}

// ---------------------------------------------------------------------------
// Comparing.

namespace {

// A symbol operand reads as its string from position 0.
Cell text_of(const Cell* value) {
    // Non-symbols are used as they are, keeping their own index.
    if (!value->is(Type::symbol)) return *value;
    // data2 of a symbol is the node of its built string, and the returned cell reads it from index
    // 0.
    if (value->data2) return Cell{string_header, 0, value->data2, 0};
    // A copy of a symbol cell whose string was never built: decode its text.
    SeriesBuffer* t = memory::buffer_of(value->data3);
    // The symbol's UTF-8 in the data3 node is decoded into a new series, which allocates; the
    // symbol cell itself is not changed.
    return Cell{string_header, 0, load_utf8_new(t->head(), t->used_bytes()), 0};
}

// Reduces a length difference to -1, 0 or 1.
int sign(std::int64_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

}  // namespace

int compare_strings(Cell* value1, Cell* value2, CompareOp op, bool match) {
    // Same node and same index means the same text; symbols are left out because their cells do
    // not carry a string index in data1.
    const bool same = value1->data2 == value2->data2 && value1->data1 == value2->data1 &&
                      !value1->is(Type::symbol) && !value2->is(Type::symbol);
    // The `same` op asks only for identity: 0 for the same text position, -1 for anything else.
    if (op == CompareOp::same) return same ? 0 : -1;
    const bool equality = op == CompareOp::equal || op == CompareOp::not_equal ||
                          op == CompareOp::strict_equal || op == CompareOp::find;
    // Identical positions are equal under every equality op, so no code point is read.
    if (same && equality) return 0;
    Cell a = text_of(value1);
    Cell b = text_of(value2);
    const std::int32_t length1 = ks_length(&a);
    std::int32_t length2 = ks_length(&b);
    // In match mode, an empty value 2 matches for every op except find, which answers 1. A value 2
    // longer than value 1 cannot be a prefix of it.
    if (match) {
        if (length2 == 0) return op == CompareOp::find ? 1 : 0;
        if (length2 > length1) return 1;
    } else {
        // Under equality, different lengths settle the answer; so does an empty value 2 for any
        // op. Otherwise an empty value 1 sorts first, and the loop is cut to the shorter length.
        if (length1 != length2 && (equality || length2 == 0)) return 1;
        if (length1 == 0 && length2 == 0) return 0;
        if (length1 == 0) return -1;
        if (length2 > length1) length2 = length1;
    }
    // Folding applies to every op except strict_equal and sort_case.
    const bool fold = op != CompareOp::strict_equal && op != CompareOp::sort_case;
    SeriesBuffer* ba = buffer(&a);
    SeriesBuffer* bb = buffer(&b);
    const std::uint32_t ua = ba->unit();
    const std::uint32_t ub = bb->unit();
    const std::uint8_t* pa = ks_head(&a);
    const std::uint8_t* pb = ks_head(&b);
    // Each side steps by its own unit, so texts of different widths compare code point by code
    // point.
    for (std::int32_t i = 0; i < length2; ++i, pa += ua, pb += ub) {
        std::uint32_t ca = get_char(pa, ua);
        std::uint32_t cb = get_char(pb, ub);
        if (fold) {
            ca = fold_point(ca);
            cb = fold_point(cb);
        }
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    // The length of b is read again because length2 may have been cut. For example, "abc" against
    // "ab" under sort matches for 2 points and answers sign(3 - 2) = 1.
    return match ? 0 : sign(std::int64_t{length1} - ks_length(&b));
}

// ---------------------------------------------------------------------------
// More access, writing at positions and removing.

namespace {

// Makes room for `required` bytes from the offset, at least doubling the
// capacity when it must grow, so that repeated growth is amortised.
SeriesBuffer* grow_for(SeriesBuffer* b, std::uint64_t required) {
    const std::uint64_t have = cage::offset_of(b->end()) - b->offset;
    if (have >= required) return b;
    // When growth is needed, the capacity becomes the larger of `required` and twice the current
    // capacity. For example, a capacity of 100 asked for 120 grows to 200.
    const std::uint64_t doubled = have * 2;
    return memory::expand_series(b, static_cast<std::int64_t>(required > doubled ? required : doubled));
}

}  // namespace

SeriesBuffer* store_char(SeriesBuffer* b, std::int64_t position, std::uint32_t cp) {
    const std::uint32_t need = unit_for(cp);
    if (need > b->unit()) b = widen_buffer(b, b->unit(), need);
    // There is no bounds check here; `position` must be below the length, and the tail is never
    // moved.
    store(b->head() + (position << shift_of(b->unit())), b->unit(), cp);
    return b;
}

SeriesBuffer* insert_char(SeriesBuffer* b, std::int64_t position, std::uint32_t cp) {
    const std::uint32_t need = unit_for(cp);
    if (need > b->unit()) b = widen_buffer(b, b->unit(), need);
    const std::uint32_t unit = b->unit();
    // The buffer grows by one unit before the move, so that the shifted last unit has room.
    b = grow_for(b, std::uint64_t{b->used_bytes()} + unit);
    std::uint8_t* at = b->head() + position * unit;
    // The units from `position` up to the tail move up by one unit; memmove is used because the
    // two ranges overlap.
    std::memmove(at + unit, at, b->tail_ptr() - at);
    store(at, unit, cp);
    b->tail += unit;
    return b;
}

void remove_chars(SeriesBuffer* b, std::int64_t position, std::int64_t count) {
    const std::int64_t length = b->length();
    // A negative position, a position at or past the tail, or a count that is not positive leaves
    // the buffer unchanged.
    if (position < 0 || position >= length || count <= 0) return;
    // The count is cut to what remains; for example, length 5, position 3 and count 10 remove 2.
    if (count > length - position) count = length - position;
    const std::uint32_t shift = shift_of(b->unit());
    std::uint8_t* at = b->head() + (position << shift);
    const std::uint64_t removed = static_cast<std::uint64_t>(count) << shift;
    // The units after the removed range move down over it.
    std::memmove(at, at + removed, b->tail_ptr() - (at + removed));
    b->tail -= static_cast<std::uint32_t>(removed);
}

SeriesBuffer* truncate_buffer(SeriesBuffer* b, std::int64_t count) {
    // `count` is in units; a negative count, or one at or above the length, changes nothing, so
    // the text never grows here.
    if (count >= 0 && count < static_cast<std::int64_t>(b->length()))
        b->tail = b->offset + static_cast<std::uint32_t>(count << shift_of(b->unit()));
    return b;
}

void move_chars(Cell* value, Cell* target, std::int64_t count) {
    // The index is read first because concatenate clamps the source's index through ks_length when
    // it lies past the tail.
    const std::int64_t position = value->data1;
    // The code points are inserted at the target's index before they are removed from the value.
    concatenate(target, value, count, 0, Mode::insert);
    remove_chars(buffer(value), position, count);
}

// ---------------------------------------------------------------------------
// Searching.

std::int64_t find_char(Cell* value, std::uint32_t cp) {
    const std::uint8_t* p = ks_head(value);
    const std::uint8_t* end = ks_tail(value);
    const std::uint32_t unit = buffer(value)->unit();
    // The answer counts units from the index, not bytes; the scan stops at the tail.
    for (std::int64_t i = 0; p < end; p += unit, ++i)
        if (get_char(p, unit) == cp) return i;
    return -1;
}

bool find_char_skip_q(Cell* value, std::uint32_t cp, std::int64_t skip, bool case_sensitive) {
    const std::uint8_t* p = ks_head(value);
    const std::uint8_t* end = ks_tail(value);
    const std::uint32_t unit = buffer(value)->unit();
    if (!case_sensitive) cp = fold_point(cp);
    // The step is in bytes: `skip` units of the buffer's width.
    const std::int64_t step = skip * unit;
    for (; p < end; p += step) {
        std::uint32_t c = get_char(p, unit);
        if (!case_sensitive) c = fold_point(c);
        if (c == cp) return true;
        // The loop stops once less than a full step remains, so `p` never moves past `end`. For
        // example, with unit 1, skip 2 and length 5, it checks offsets 0, 2 and 4, then stops.
        if (end - p <= step) break;
    }
    return false;
}

bool starts_with_literal_q(Cell* value, const char* literal) {
    const std::int64_t n = static_cast<std::int64_t>(std::strlen(literal));
    // The length check comes first, so the loop never reads past the tail.
    if (ks_length(value) < n) return false;
    const std::uint8_t* p = ks_head(value);
    const std::uint32_t unit = buffer(value)->unit();
    for (std::int64_t i = 0; i < n; ++i, p += unit)
        if (get_char(p, unit) != static_cast<std::uint8_t>(literal[i])) return false;
    return true;
}

bool char_in_bitset_q(Cell* value, const Cell* bitset) {
    const std::uint32_t cp = get_char(ks_head(value), buffer(value)->unit());
    SeriesBuffer* bits = memory::buffer_of(bitset->data2);
    // A code point past the bits the bitset holds is in the set only when the bitset is
    // complemented.
    if (std::uint64_t{cp} >= std::uint64_t{bits->used_bytes()} * 8)
        return (bits->flags & memory::series_flag::complement) != 0;
    // Bits run from the high bit of each byte down; for example, code point 9 is byte 1, mask
    // 0x40.
    return (bits->head()[cp >> 3] & (0x80 >> (cp & 7))) != 0;
}

bool tag_delimited_q(Cell* value, Cell* tag) {
    const std::int64_t n = ks_length(tag);
    // The text needs the tag's length plus one unit each for "<" and ">".
    if (ks_length(value) < n + 2) return false;
    const std::uint8_t* p = ks_head(value);
    const std::uint32_t unit = buffer(value)->unit();
    // Only the two delimiter positions are checked; the tag's text between them is compared by
    // match_at_q.
    return get_char(p, unit) == '<' && get_char(p + (n + 1) * unit, unit) == '>';
}

bool match_at_q(Cell* value, Cell* v, CompareOp op) {
    switch (v->type()) {
        case Type::string:
        case Type::file:
        case Type::url:
        case Type::email:
        case Type::ref:
            return compare_strings(value, v, op, true) == 0;
        case Type::char_: {
            std::uint32_t a = get_char(ks_head(value), buffer(value)->unit());
            std::uint32_t b = v->data2;
            if (op != CompareOp::strict_equal) {
                a = fold_point(a);
                b = fold_point(b);
            }
            return a == b;
        }
        case Type::tag: {
            if (!tag_delimited_q(value, v)) return false;
            // A copy of the cell with its index one past "<", so the tag's text is compared as a
            // prefix from there and the value's own index is left unchanged.
            Cell inner = *value;
            inner.data1 += 1;
            return compare_strings(&inner, v, op, true) == 0;
        }
        default:
            return false;
    }
}

// ---------------------------------------------------------------------------
// Copying.

namespace {

void copy_units(std::uint8_t* out, std::uint32_t to, const std::uint8_t* in, std::uint32_t from,
                std::int64_t count) {
    if (from == to) {
        // With equal units the count of code points times the unit is the byte count; memmove
        // allows the ranges to overlap.
        std::memmove(out, in, count * to);
        return;
    }
    // Only ever widening here: the destination took the wider unit first.
    for (std::int64_t i = count; i-- > 0;) store(out + i * to, to, get_char(in + i * from, from));
}

// Bytes allocated for the scratch area at start-up.
constexpr std::size_t scratch_standard = 65536;
// Scratch area that swap_regions uses; it is null until init_storage runs.
std::uint8_t* scratch = nullptr;
// Size of the scratch area in bytes; a region larger than this borrows a block for one call.
std::size_t scratch_size = 0;

// `count` code points of the source from `index` (both checked) at the
// destination's tail, widening and growing it as needed.
[[gnu::noinline]] SeriesBuffer* append_widening(Cell* destination, Cell* source,
                                                std::int64_t index, std::int64_t count) {
    const std::uint32_t from = buffer(source)->unit();
    SeriesBuffer* d = buffer(destination);
    if (d->unit() < from) d = widen_buffer(d, d->unit(), from);
    const std::uint32_t to = d->unit();
    // Byte count in the destination's unit, after any widening.
    const std::uint64_t bytes = static_cast<std::uint64_t>(count) << shift_of(to);
    if (bytes > d->room()) {
        const std::uint64_t need = std::uint64_t{d->used_bytes()} + bytes;
        // The tail is a 32-bit offset, so a length above 0x7FFFFFFF bytes fires internal no-memory
        // instead of growing.
        if (need > 0x7FFFFFFF) fire(ErrorId::internal_no_memory);
        d = grow_for(d, need);
    }
    // GC: widening and growing may have moved the source; read it afresh.
    const std::uint8_t* in = buffer(source)->head() + (index << shift_of(from));
    std::uint8_t* out = d->tail_ptr();
    // Different units are converted one by one; up to 16 bytes of the same unit go through
    // copy_short; anything longer uses memcpy.
    if (from != to) {
        copy_units(out, to, in, from, count);
    } else if (bytes <= 16) {
        copy_short(out, in, bytes);
    } else {
        std::memcpy(out, in, bytes);
    }
    // The tail moves by the bytes written, in the destination's unit.
    d->tail += static_cast<std::uint32_t>(bytes);
    return d;
}

}  // namespace

// Appending, the common case, without the bookkeeping that writing inside
// the text needs: the source's text and the room past the destination's tail
// never overlap, even in one buffer. Text of the destination's unit that
// fits its room is copied at once; the rest widens or grows first.
SeriesBuffer* append_string(Cell* destination, Cell* source, std::int64_t part) {
    SeriesBuffer* d = buffer(destination);
    // Short appends of the same unit that fit the destination's room are done without allocating;
    // a false answer leaves everything untouched.
    if (append_short(d, source, part)) return d;
    const std::int64_t length = ks_abs_length(source);
    // The index is read as signed 32 bits, as ks_head and ks_length read it.
    const std::int64_t index = static_cast<std::int32_t>(source->data1);
    if (index >= length) {
        // An index at or past the tail is set to the tail, and nothing is appended.
        source->data1 = static_cast<std::uint32_t>(length);
        return d;
    }
    std::int64_t count = length - index;
    // A non-negative `part` caps the count; a negative one takes everything to the tail.
    if (part >= 0 && part < count) count = part;
    if (count == 0) return d;
    return append_widening(destination, source, index, count);
}

SeriesBuffer* concatenate(Cell* destination, Cell* source, std::int64_t part, std::int64_t offset,
                          Mode mode) {
    if (mode == Mode::append) return append_string(destination, source, part);
    std::int64_t count = ks_length(source);
    if (part >= 0 && part < count) count = part;
    // An index past the tail (the text was cut after the position was
    // taken) is set to the tail, so the text goes in there.
    ks_head(destination);
    SeriesBuffer* d = buffer(destination);
    if (count == 0) return d;
    const std::uint32_t from = buffer(source)->unit();
    if (d->unit() < from) d = widen_buffer(d, d->unit(), from);
    const std::uint32_t to = d->unit();
    const std::uint64_t bytes = static_cast<std::uint64_t>(count) * to;
    // The byte position is the destination's clamped index plus `offset`, both in units of the
    // destination after widening.
    const std::uint64_t position = static_cast<std::uint64_t>(destination->data1 + offset) * to;
    const std::uint64_t end = position + bytes;
    // For overwrite, the text grows only as far as the write reaches past the tail. For example,
    // used 10, position 8 and 4 bytes give end 12, so need is 12. For insert, need is always the
    // used bytes plus the new bytes.
    const std::uint64_t need = mode == Mode::overwrite ? (end > d->used_bytes() ? end : d->used_bytes())
                                                       : std::uint64_t{d->used_bytes()} + bytes;
    if (need > 0x7FFFFFFF) fire(ErrorId::internal_no_memory);
    // The same node means source and destination share one buffer.
    const bool shared = source->data2 == destination->data2;
    // A source in the same buffer is read before anything moves.
    std::vector<std::uint8_t> saved;
    if (shared) {
        const std::uint8_t* in = ks_head(source);
        // The shared source is copied out in its own unit, since the move below and the writes
        // would overlap it.
        saved.assign(in, in + count * from);
    }
    // GC: growing may move the destination, and the source with it when they
    // share the buffer; both are re-read through their nodes below.
    d = grow_for(d, need);
    std::uint8_t* at = d->head() + position;
    // For insert, everything from the position to the tail moves up by the new bytes, leaving a
    // gap to write into.
    if (mode == Mode::insert) std::memmove(at + bytes, at, d->tail_ptr() - at);
    const std::uint8_t* in = saved.empty() ? ks_head(source) : saved.data();
    copy_units(at, to, in, from, count);
    const std::uint32_t old_tail = d->tail;
    if (mode == Mode::insert) {
        // Insert always lengthens the text by the bytes written; overwrite moves the tail only
        // when the write ends past it.
        d->tail = old_tail + static_cast<std::uint32_t>(bytes);
    } else if (d->offset + end > old_tail) {
        d->tail = d->offset + static_cast<std::uint32_t>(end);
    }
    return d;
}

void swap_regions(std::uint8_t* a, std::size_t length_a, std::size_t length_b) {
    // An empty region means there is nothing to exchange.
    if (length_a == 0 || length_b == 0) return;
    std::uint8_t* b = a + length_a;
    const std::size_t small = length_a < length_b ? length_a : length_b;
    std::uint8_t* area = scratch;
    // The scratch area is used only when it exists and holds the smaller region; otherwise a block
    // is allocated for this call.
    if (!area || small > scratch_size) area = static_cast<std::uint8_t*>(memory::allocate(small));
    // Only the smaller region is set aside; the larger one slides with memmove. For example, with
    // A of 3 and B of 5, A is saved, B moves to `a`, and A is written back at a + 5.
    if (length_b <= length_a) {
        std::memcpy(area, b, length_b);
        std::memmove(a + length_b, a, length_a);
        std::memcpy(a, area, length_b);
    } else {
        std::memcpy(area, a, length_a);
        std::memmove(a, b, length_b);
        std::memcpy(a + length_b, area, length_a);
    }
    // A region larger than the scratch area borrows a block for this call.
    if (area != scratch) memory::free(area);
}

SeriesBuffer* repeat_tail(SeriesBuffer* b, std::uint64_t length, std::int64_t copies) {
    if (copies < 2 || length == 0) return b;
    // Total bytes of all the copies, the one already present included.
    const std::uint64_t total = length * static_cast<std::uint64_t>(copies);
    // The length already at the tail is counted once, inside `total`.
    const std::uint64_t need = b->used_bytes() - length + total;
    // The division check catches a product that wrapped around 64 bits; the tail's 32-bit limit
    // fires internal no-memory as well.
    if (total / static_cast<std::uint64_t>(copies) != length || need > 0x7FFFFFFF)
        fire(ErrorId::internal_no_memory);
    b = grow_for(b, need);
    // Start of the pattern, which stays at the same place in the grown buffer.
    std::uint8_t* first = b->tail_ptr() - length;
    if (total <= 64) {
        // PERF: a few bytes (an indentation) are copied in place, without
        // a call a pass.
        for (std::uint64_t i = length; i < total; ++i) first[i] = first[i - length];
        b->tail = cage::offset_of(first + total);
        return b;
    }
    // Doubling copies: each pass copies everything made so far.
    std::uint64_t made = length;
    // Each pass doubles the copied run until the last pass fills the rest. For example, 3 bytes
    // times 30 copies gives total 90: made goes 3, 6, 12, 24, 48, then 90 with a final copy of 42.
    while (made < total) {
        const std::uint64_t n = made < total - made ? made : total - made;
        std::memcpy(first + made, first, n);
        made += n;
    }
    b->tail = cage::offset_of(first + total);
    return b;
}

// ---------------------------------------------------------------------------
// Decoding bytes.

Cell* make_binary(Cell* out, const std::uint8_t* bytes, std::int64_t length) {
    // The cell is marked unset while the allocation runs and becomes a binary! only once it holds
    // the node.
    out->header = unset_header;
    const NodeId node = memory::alloc_bytes(length);
    SeriesBuffer* b = memory::buffer_of(node);
    if (length > 0) std::memcpy(b->head(), bytes, length);
    // The tail is set explicitly so that used bytes equal `length`.
    b->tail = b->offset + static_cast<std::uint32_t>(length);
    *out = Cell{static_cast<std::uint32_t>(Type::binary), 0, node, 0};
    return out;
}

std::int64_t utf8_error_at(const std::uint8_t* bytes, std::int64_t length) {
    const std::uint8_t* end = bytes + length;
    for (const std::uint8_t* p = bytes; p < end;) {
        std::int32_t cp;
        const std::uint8_t* next = unicode::fast_decode_utf8_char(p, end, &cp);
        // 0xFFFE marks undecodable text inside the runtime, so it is refused
        // as well.
        if (cp < 0 || cp == 0xFFFE) return p - bytes;
        p = next;
    }
    return -1;
}

void check_utf8(const std::uint8_t* bytes, std::int64_t length) {
    const std::int64_t at = utf8_error_at(bytes, length);
    if (at < 0) return;
    const std::int64_t rest = length - at;
    Cell found;
    // At most 4 bytes from the failure go into the error. For example, a failure at offset 10 of
    // 12 bytes reports 2 bytes.
    make_binary(&found, bytes + at, rest < 4 ? rest : 4);
    fire(ErrorId::access_invalid_utf8, &found);
}

Cell* decode_utf8(const std::uint8_t* bytes, std::int64_t length, Cell* out) {
    // Validation comes first, so that bytes that are not UTF-8 fire before any series is allocated
    // for them.
    check_utf8(bytes, length);
    out->header = unset_header;
    const NodeId node = load_utf8_new(bytes, length);
    *out = Cell{string_header, 0, node, 0};
    return out;
}

Cell* load_encoded(const std::uint8_t* bytes, std::int64_t length, Cell* out, int encoding) {
    // Only 0 and -1 are accepted; any other value fires with an integer! cell that holds it.
    if (encoding != 0 && encoding != -1) {
        Cell arg{static_cast<std::uint32_t>(Type::integer), 0, static_cast<std::uint32_t>(encoding), 0};
        fire(ErrorId::script_invalid_arg, &arg);
    }
    out->header = unset_header;
    NodeId node;
    if (encoding == 0) {
        node = load_utf8_new(bytes, length);
    } else {
        // For UTF-16LE, `length` is passed as it stands, counting 16-bit units, as the header
        // says.
        node = unicode::load_utf16le(bytes, static_cast<std::size_t>(length), nullptr, false);
    }
    *out = Cell{string_header, 0, node, 0};
    return out;
}

Cell* load_in(const std::uint8_t* bytes, std::int64_t length, Cell* block, int encoding) {
    // GC: the text is made first, on this frame, so that the block is
    // expanded only once the value to store exists.
    Cell text;
    load_encoded(bytes, length, &text, encoding);
    Cell* slot = memory::append_slot(block);
    *slot = text;
    return slot;
}

// ---------------------------------------------------------------------------
// Text helpers.

double to_float(const char* text, std::int64_t length, bool* error) {
    int unread = 0;
    const double d = dtoa::text_to_float(text, text + length, 0, &unread);
    *error = length == 0 || unread != 0;
    return d;
}

namespace {
constexpr char hex_digits[] = "0123456789ABCDEF";
}  // namespace

const char* byte_to_hex(std::uint8_t byte) {
    static char text[3];
    // High nibble first; for example, 0xA7 gives "A7".
    text[0] = hex_digits[byte >> 4];
    text[1] = hex_digits[byte & 15];
    text[2] = 0;
    return text;
}

const char* int_to_hex(std::uint32_t value, bool trim) {
    static char text[9];
    // The digits are written from the last position up, low nibble first, so the text always has
    // eight digits with leading zeros.
    for (int i = 7; i >= 0; --i, value >>= 4) text[i] = hex_digits[value & 15];
    text[8] = 0;
    // Without trim, all eight digits are answered.
    if (!trim) return text;
    int first = 0;
    while (first < 6 && text[first] == '0') ++first;
    // Significant digits, but never fewer than two.
    return text + first;
}

void init_storage() {
    // fill_byte_upper is called on every call, before the scratch check.
    fill_byte_upper();
    // The scratch area is allocated only once; later calls keep the first one.
    if (!scratch) {
        scratch = static_cast<std::uint8_t*>(memory::allocate(scratch_standard));
        scratch_size = scratch_standard;
    }
}

// ---------------------------------------------------------------------------
// Loading and reading back.

NodeId load_utf8_new(const std::uint8_t* bytes, std::int64_t length) {
    return unicode::load_utf8_new(bytes, static_cast<std::size_t>(length));
}

std::string units_to_utf8(const std::uint8_t* first, const std::uint8_t* end, std::uint32_t unit) {
    const int u = static_cast<int>(unit);
    // The output string is sized from utf8_size first, then filled in place through its data.
    std::string out(unicode::utf8_size(first, end, u), '\0');
    // The second argument is a count of units: the byte span divided by the unit.
    unicode::units_to_utf8(first, static_cast<std::size_t>(end - first) / unit, u,
                           reinterpret_cast<std::uint8_t*>(out.data()), false);
    return out;
}

void check_utf8_encodable(const Cell* value, std::int64_t count) {
    SeriesBuffer* b = buffer(value);
    const std::uint32_t unit = b->unit();
    // A unit-1 buffer holds only 0-0xFF, which never includes a surrogate, so it is not scanned.
    if (unit == 1) return;
    const std::int64_t length = b->length();
    const std::int64_t index =
        std::clamp<std::int64_t>(static_cast<std::int32_t>(value->data1), 0, length);
    std::int64_t n = length - index;
    // A non-negative count caps the scan; a negative one scans to the tail.
    if (count >= 0 && count < n) n = count;
    const std::uint8_t* p = b->head() + index * unit;
    for (const std::uint8_t* end = p + n * unit; p < end; p += unit) {
        const std::uint32_t cp = get_char(p, unit);
        // The first surrogate half found fires; code points after it are not checked.
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            Cell arg;
            char_::make_at(&arg, cp);
            fire(ErrorId::script_invalid_char, &arg);
        }
    }
}

std::string to_utf8(const Cell* value) {
    SeriesBuffer* b = buffer(value);
    const std::uint32_t unit = b->unit();
    std::uint32_t index = value->data1;
    // An index past the tail is clamped here without changing the value, and gives an empty
    // string.
    if (index > b->length()) index = b->length();
    return units_to_utf8(b->head() + index * unit, b->tail_ptr(), unit);
}

}  // namespace kiv::string
