// Text encodings on string buffers: see unicode-strings.h.
#include "runtime/text/unicode-strings.h"

#include <cstring>

#include "runtime/text/unicode.h"

namespace kiv::unicode {

namespace {

namespace flag = memory::series_flag;

// The buffer is always looked up again through the node in word 2. Callers that have just
// allocated therefore get the buffer where it now lies.
memory::SeriesBuffer* buffer_of_value(const Cell* value) { return memory::buffer_of(value->data2); }

int unit_of(memory::SeriesBuffer* b) { return static_cast<int>(b->unit()); }

// The value's text from its head index to the tail (empty when the index
// lies beyond the tail).
struct Text {
    // The address of the unit at the clamped head index.
    const std::uint8_t* start;
    std::size_t count;  // code points
    int unit;
};

// The head index is clamped to the used length, so an index past the tail gives an empty text
// instead of a wrapped count. For example, with used 5 and data1 7, the index becomes 5 and the
// count 0.
Text text_of(const Cell* value) {
    memory::SeriesBuffer* b = buffer_of_value(value);
    int unit = unit_of(b);
    std::size_t used = b->length();
    std::size_t index = value->data1 < used ? value->data1 : used;
    return Text{b->head() + index * static_cast<std::size_t>(unit), used - index, unit};
}

// A negative limit means no limit. With count 10, a limit of 3 gives 3 and a limit of 20 gives 10;
// a limit of 0 gives 0.
std::size_t limited(std::size_t count, long limit) {
    return limit >= 0 && static_cast<std::size_t>(limit) < count ? static_cast<std::size_t>(limit) : count;
}

// Only the bits under unit_mask are replaced, and the other flags are kept. Units 1, 2 and 4 are
// stored directly as the value.
void set_unit(memory::SeriesBuffer* b, int unit) {
    b->flags = (b->flags & ~flag::unit_mask) | static_cast<std::uint32_t>(unit);
}

// Bytes from the buffer's offset to the end of its capacity.
std::int64_t capacity_from_head(memory::SeriesBuffer* b) { return b->end() - b->head(); }

// The count is in units of the old width, and room is asked for one wider unit more than the
// count. For example, 10 one-byte units widened to 2 need 22 bytes from the head. The tail and the
// unit are set only after the units are moved.
memory::SeriesBuffer* widen(memory::SeriesBuffer* b, int from, int to) {
    std::size_t count = b->used_bytes() / static_cast<std::size_t>(from);
    std::int64_t required = static_cast<std::int64_t>((count + 1) * static_cast<std::size_t>(to));
    if (capacity_from_head(b) < required) b = memory::expand_series(b, required);
    widen_units(b->head(), count, from, to);
    b->set_tail(b->head() + count * static_cast<std::size_t>(to));
    set_unit(b, to);
    return b;
}

// Empties the buffer and makes room for n units of `unit` from its offset.
memory::SeriesBuffer* prepare_target(memory::SeriesBuffer* b, std::size_t n, int unit) {
    // The tail is reset before any expansion, so the buffer counts as empty whatever the expansion
    // does.
    b->tail = b->offset;
    std::int64_t bytes = static_cast<std::int64_t>(n * static_cast<std::size_t>(unit));
    if (capacity_from_head(b) < bytes) b = memory::expand_series(b, bytes);
    set_unit(b, unit);
    return b;
}

// A unit-1 buffer widens to 2 or 4. Any other source unit is taken as 2 and goes to 4. load_utf8
// calls this only with a wider target unit.
memory::SeriesBuffer* widen_to(memory::SeriesBuffer* b, int to) {
    if (unit_of(b) == 1) return to == 2 ? widen_1to2(b) : widen_1to4(b);
    return widen_2to4(b);
}

}  // namespace

// Each of these fixes one width pair for widen; the buffer they return replaces the one passed in.
memory::SeriesBuffer* widen_1to2(memory::SeriesBuffer* b) { return widen(b, 1, 2); }
memory::SeriesBuffer* widen_1to4(memory::SeriesBuffer* b) { return widen(b, 1, 4); }
memory::SeriesBuffer* widen_2to4(memory::SeriesBuffer* b) { return widen(b, 2, 4); }

// ---------------------------------------------------------------- loading

NodeId load_utf8(const std::uint8_t* bytes, std::size_t length, memory::SeriesBuffer* target,
                 std::size_t* remainder, bool cr) {
    // At least one unit is reserved, so an empty input still yields a buffer.
    std::size_t n = length ? length : 1;
    memory::SeriesBuffer* b;
    if (target) {
        // A given target keeps its current unit. Loading widens it later if a code point needs
        // more.
        b = prepare_target(target, n, unit_of(target));
    } else {
        // A new series starts at unit 1 and is widened as wider code points arrive.
        b = memory::buffer_of(memory::alloc_codepoints(static_cast<std::int64_t>(n), 1));
    }
    // Cleared first, so paths that end with done report 0.
    if (remainder) *remainder = 0;
    const std::uint8_t* p = bytes;
    const std::uint8_t* end = bytes + length;
    if (length >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) p += 3;
    std::size_t used = 0;
    // Each pass stores as many code points as the current unit and capacity allow. It then ends on
    // done or cut, or grows the buffer and goes round again.
    for (;;) {
        int unit = unit_of(b);
        std::int32_t cp = 0;
        // The capacity is counted in units from the head, which is the limit load_utf8_units
        // checks against.
        std::size_t capacity = static_cast<std::size_t>(capacity_from_head(b)) / static_cast<std::size_t>(unit);
        LoadStop stop = load_utf8_units(&p, end, b->head(), unit, &used, capacity, cr, &cp);
        // The tail is set after every pass, so a widening or expansion that follows copies the
        // units already loaded.
        b->set_tail(b->head() + used * static_cast<std::size_t>(unit));
        if (stop == LoadStop::done) break;
        if (stop == LoadStop::cut) {
            if (remainder) *remainder = static_cast<std::size_t>(end - p);
            break;
        }
        // GC: widening or expanding may move the buffer; `b` is the one to
        // use afterwards, and `p` points into the caller's bytes.
        if (stop == LoadStop::widen) {
            // p and used are left as they were, so the code point that needed the wider unit is
            // read again on the next pass and stored at the new width.
            b = widen_to(b, unit_for(static_cast<std::uint32_t>(cp)));
        } else {
            // every code point left takes at least one byte of input
            std::size_t left = static_cast<std::size_t>(end - p);
            // For example, with 8 units used, 5 bytes left and unit 2, the buffer is asked for 26
            // bytes.
            b = memory::expand_series(b, static_cast<std::int64_t>((used + left) * static_cast<std::size_t>(unit)));
        }
    }
    // The node is returned rather than the buffer, because the buffer may have moved during
    // loading.
    return b->node;
}

NodeId load_utf8_into(const std::uint8_t* bytes, std::size_t length, const Cell* value,
                      std::size_t* remainder) {
    // Loading into an existing value never translates CR.
    return load_utf8(bytes, length, buffer_of_value(value), remainder, false);
}

NodeId load_utf8_new(const std::uint8_t* bytes, std::size_t length) {
    // Gets a new unit-1 series, keeps no remainder and leaves CR as it is.
    return load_utf8(bytes, length, nullptr, nullptr, false);
}

NodeId load_utf16le(const std::uint8_t* bytes, std::size_t count, const Cell* target, bool cr) {
    // The unit is chosen by a full scan before anything is stored, so the buffer is never widened
    // while loading.
    int unit = utf16_unit_needed(bytes, count);
    memory::SeriesBuffer* b;
    if (target) {
        // The target's buffer is emptied and given the unit the text needs, whatever unit it had
        // before.
        b = prepare_target(buffer_of_value(target), count, unit);
    } else if (count == 0) {
        // Empty input still gets a unit-2 series with room for one unit.
        b = memory::buffer_of(memory::alloc_codepoints(1, 2));
    } else {
        b = memory::buffer_of(memory::alloc_codepoints(static_cast<std::int64_t>(count), static_cast<std::uint32_t>(unit)));
    }
    // stored can be less than count when CRs are dropped or surrogate pairs are joined into one
    // unit.
    std::size_t stored = utf16le_to_units(bytes, count, unit_of(b), b->head(), cr);
    b->set_tail(b->head() + stored * static_cast<std::size_t>(unit_of(b)));
    return b->node;
}

// ---------------------------------------------------------------- copies

std::size_t string_length(const Cell* value) { return text_of(value).count; }

// A data3 of 0 means there is no side buffer yet. Afterwards the same node is reused and only
// grown.
std::uint8_t* get_side_buffer(Cell* value, std::size_t size) {
    if (value->data3 == 0) {
        NodeId side = memory::alloc_bytes(static_cast<std::int64_t>(size));
        value->data3 = side;
    } else {
        memory::SeriesBuffer* b = memory::buffer_of(value->data3);
        if (b->size < size) memory::expand_series(b, static_cast<std::int64_t>(size));
    }
    // Read through data3 after any expansion, never through b.
    return memory::buffer_of(value->data3)->data();
}

namespace {

// Encodes the value's text into its side buffer, NUL terminated, through
// `encode` (text start, count, unit, destination; answers the bytes), which
// writes no more bytes per code point than UTF-8 with CR LF would.
template <typename Encode>
NodeId encode_to_side(Cell* value, long* length, Encode encode) {
    // The limit in *length caps how many code points are encoded.
    std::size_t count = limited(string_length(value), *length);
    int unit = unit_of(buffer_of_value(value));
    // This is the most UTF-8 bytes one code point of each unit can take once an LF becomes CR LF.
    // For example, 3 unit-2 code points get (3 + 1) * 3 = 12 bytes, and the extra code point's
    // room holds the NUL.
    std::size_t per_code_point = unit == 1 ? 2 : unit == 2 ? 3 : 4;
    std::uint8_t* out = get_side_buffer(value, (count + 1) * per_code_point);
    // GC: the side buffer's allocation may have moved the string's buffer.
    Text text = text_of(value);
    std::size_t n = encode(text.start, count, text.unit, out);
    out[n] = 0;
    *length = static_cast<long>(n);
    // *length now holds the bytes encoded, not counting the NUL.
    return value->data3;
}

}  // namespace

NodeId encode_to_side_buffer(Cell* value, long* length, bool crlf) {
    // crlf is captured so the lambda fits the four-argument shape encode_to_side calls.
    auto encode = [crlf](const std::uint8_t* first, std::size_t count, int unit, std::uint8_t* dst) {
        return units_to_utf8(first, count, unit, dst, crlf);
    };
    return encode_to_side(value, length, encode);
}

std::uint8_t* to_os_text(Cell* value, long* length) {
    // units_to_os_bytes already has the shape encode_to_side expects.
    const NodeId side = encode_to_side(value, length, units_to_os_bytes);
    return memory::buffer_of(side)->data();
}

std::uint8_t* to_utf8(Cell* value, long* length) { return to_utf8_crlf(value, length, false); }

std::uint8_t* to_utf8_crlf(Cell* value, long* length, bool crlf) {
    NodeId side = encode_to_side_buffer(value, length, crlf);
    return memory::buffer_of(side)->data();
}

std::uint16_t* to_utf16(Cell* value, long* length, bool crlf) {
    Text text = text_of(value);
    std::size_t count = limited(text.count, *length);
    const std::uint8_t* end = text.start + count * static_cast<std::size_t>(text.unit);
    // The size is 2 bytes per code point and 2 for the terminator. Each LF and each code point at
    // or above 0x10000 adds 2 more. For example, "a", LF, "b" needs 3*2 + 2 + 2 = 10 bytes, which
    // is five units: a, CR, LF, b, 0.
    std::size_t size = count * 2 + 2 + utf16_extra_bytes(text.start, end, text.unit);
    auto* out = reinterpret_cast<std::uint16_t*>(get_side_buffer(value, size));
    text = text_of(value);  // GC: re-read after the side buffer's allocation
    long n = units_to_utf16(text.start, count, text.unit, out, crlf);
    // The side buffer may already be partly written. *length is left as it was on entry.
    if (n < 0) return nullptr;
    out[n] = 0;
    *length = n;
    return out;
}

std::uint16_t* to_utf16_crlf(Cell* value) {
    // A limit of -1 converts the whole text from the head index.
    long length = -1;
    return to_utf16(value, &length, true);
}

std::size_t write_utf8(const Cell* value, std::uint8_t* dst, long part, bool terminate) {
    Text text = text_of(value);
    // No bound is checked, so dst must hold every encoded byte plus the NUL when terminate is set.
    std::size_t n = units_to_utf8(text.start, limited(text.count, part), text.unit, dst, false);
    if (terminate) dst[n] = 0;
    return n;
}

std::size_t write_utf8_bounded(const Cell* value, std::uint8_t* dst, std::size_t room, long part,
                               bool terminate) {
    Text text = text_of(value);
    // Unlike write_utf8, a part of 0 here means all code points, not none.
    std::size_t count = part <= 0 ? text.count : limited(text.count, part);
    std::size_t n = units_to_utf8_bounded(text.start, count, text.unit, dst, room);
    if (terminate) dst[n] = 0;
    return n;
}

}  // namespace kiv::unicode
