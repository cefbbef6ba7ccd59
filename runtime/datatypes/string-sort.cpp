// The sort action of the string family: records of one or more units,
// compared by code point (folded unless /case), by a vector's numbers, or
// by a function; sorted in place by the sorters of sorting.h, or without
// the callback when no function compares. GC: a function comparator runs
// user code, which may collect or change the series; the sort checks the
// buffer after each call.
#include <cstring>

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/fixed-words.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/sorting.h"
#include "runtime/datatypes/string-internal.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/vector.h"
#include "runtime/fire.h"

namespace kiv::string {

namespace {

enum class Fold { none, upper, ascii_lower };

struct SortContext {
    std::uint32_t unit;
    std::int64_t record;   // units per record
    std::int64_t offset;   // units into a record where the comparison starts
    std::int64_t compared; // units compared per record
    Fold fold;
    bool floats;           // a vector! of floats
    bool signed_units;     // a vector! of integer! elements
    int direction;         // -1 under /reverse
    Cell* function;        // a function! comparator, or null
    NodeId node;           // the series' node
    // The buffer as the sort found it; a comparator that changes the series
    // is caught by comparing against this after each call.
    SeriesBuffer* buffer;
    std::uint32_t first, tail, flags;
    bool thrown;  // the comparator left a code pending
};

std::uint32_t fold_for_sort(std::uint32_t c, Fold fold) {
    if (fold == Fold::upper) return fold_upper(c);
    if (fold == Fold::ascii_lower && c >= 'A' && c <= 'Z') return c + 32;
    return c;
}

int compare_units(const std::uint8_t* a, const std::uint8_t* b, const SortContext& c) {
    for (std::int64_t i = 0; i < c.compared; ++i, a += c.unit, b += c.unit) {
        if (c.floats) {
            const double x = vector::get_real(a, c.unit);
            const double y = vector::get_real(b, c.unit);
            // An unordered pair counts as equal.
            if (x < y) return -1;
            if (x > y) return 1;
            continue;
        }
        if (c.signed_units) {
            const std::int64_t x = vector::get_integer(a, c.unit, Type::integer);
            const std::int64_t y = vector::get_integer(b, c.unit, Type::integer);
            if (x != y) return x < y ? -1 : 1;
            continue;
        }
        const std::uint32_t x = fold_for_sort(get_char(a, c.unit), c.fold);
        const std::uint32_t y = fold_for_sort(get_char(b, c.unit), c.fold);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// A record handed to a function comparator: its first code point as a
// char!, or with /all and /skip the whole record as a string!.
void record_value(const std::uint8_t* record, const SortContext& c, bool whole, Cell* out) {
    if (!whole) {
        *out = char_cell(get_char(record, c.unit));
        return;
    }
    make_at_unit(out, c.record, c.unit);
    SeriesBuffer* b = buffer(out);
    std::memcpy(b->head(), record, c.record * c.unit);
    b->tail = b->offset + static_cast<std::uint32_t>(c.record * c.unit);
}

// Whether a comparator's answer puts its first argument first: true, a
// negative number and any other value do; false, none and a positive number
// put it second; zero is a tie (0).
int first_goes_first(const Cell* r) {
    switch (r->type()) {
        case Type::logic: return logic::get(r) ? 1 : -1;
        case Type::none: return -1;
        case Type::integer: {
            const std::int32_t n = integer_of(r);
            return n < 0 ? 1 : n > 0 ? -1 : 0;
        }
        case Type::float_: {
            const double d = float_of(r);
            return d < 0 ? 1 : d > 0 ? -1 : 0;
        }
        default: return 1;
    }
}

// The sorters ask whether a comes after b. The function is asked about
// (b, a) (under /reverse about (a, b)), so that a strict comparator answers
// "no" for equal records and the stable sort keeps their order.
int call_function(const std::uint8_t* a, const std::uint8_t* b, SortContext& c) {
    if (!block::call_comparator_hook) fire(ErrorId::internal_not_done);
    // Once the function has thrown (break, return, throw...), it is not
    // called again: the rest of the sort sees ties.
    if (c.thrown) return 0;
    // GC: the argument cells live on this frame, where the stack scan sees
    // the strings they may hold.
    Cell x;
    Cell y;
    Cell result;
    const bool whole = c.compared > 1;
    record_value(c.direction < 0 ? a : b, c, whole, &x);
    record_value(c.direction < 0 ? b : a, c, whole, &y);
    if (block::call_comparator_hook(c.function, &x, &y, &result) == Status::thrown) {
        c.thrown = true;
        return 0;
    }
    // The comparator may have changed the series under the sort; writing on
    // would then scribble over a buffer that is no longer the series'.
    SeriesBuffer* now = memory::buffer_of(c.node);
    if (now != c.buffer || now->offset != c.first || now->tail != c.tail ||
        now->unit() != c.unit)
        fire(ErrorId::script_protected_);
    return first_goes_first(&result);
}

// The order of two records when no function compares: the callback sort
// and the sorters that inline it share it, and so give one permutation.
struct UnitOrder {
    const SortContext* c;
    int operator()(const void* a, const void* b) const {
        const std::int64_t skip = c->offset * c->unit;
        return compare_units(static_cast<const std::uint8_t*>(a) + skip,
                             static_cast<const std::uint8_t*>(b) + skip, *c) * c->direction;
    }
};

int compare_records(const void* a, const void* b, void* context, std::uint32_t) {
    SortContext& c = *static_cast<SortContext*>(context);
    if (c.function)
        return call_function(static_cast<const std::uint8_t*>(a), static_cast<const std::uint8_t*>(b), c);
    return UnitOrder{&c}(a, b);
}

// Sorting without the callback, when no function compares: the sorters
// run with the same order inlined, which gives the same permutation. When
// a record is one unit compared whole without folding, equal records are
// alike in every bit (for floats: with no NaN, which ties with everything,
// and not both zeros), so the units sort as plain numbers instead.

template <std::size_t Fixed>
bool sort_units_by(std::uint8_t* base, std::size_t n, std::size_t bytes, const SortContext& c,
                   bool stable) {
    const UnitOrder order{&c};
    if (stable) return sort::merge_sort_by<Fixed>(base, n, bytes, order);
    // Floats compared field by field may order a NaN's record inconsistently.
    sort::quicksort_by<Fixed>(base, n, bytes, order, !c.floats || c.compared == 1);
    return true;
}

// Answers false, changing nothing, when the work memory cannot be had.
bool sort_units(std::uint8_t* base, std::size_t n, std::size_t bytes, const SortContext& c, bool stable) {
    switch (bytes) {
        case 1: return sort_units_by<1>(base, n, bytes, c, stable);
        case 2: return sort_units_by<2>(base, n, bytes, c, stable);
        case 4: return sort_units_by<4>(base, n, bytes, c, stable);
        case 8: return sort_units_by<8>(base, n, bytes, c, stable);
        default: return sort_units_by<0>(base, n, bytes, c, stable);
    }
}

// A unit's bits as an unsigned number that orders as the unit does, and
// back: code points as they are, integers with the sign bit flipped, floats
// with the sign bit flipped for positives and all bits for negatives.
struct UnitKeys {
    std::uint32_t unit;
    bool signed_units;
    bool floats;
    std::uint64_t sign() const { return std::uint64_t{1} << (8 * unit - 1); }
    std::uint64_t mask() const { return sign() | (sign() - 1); }
    template <class Bits>
    static std::uint64_t load(const std::uint8_t* p) {
        Bits v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    template <class Bits>
    static void put(std::uint8_t* p, std::uint64_t v) {
        const auto b = static_cast<Bits>(v);
        std::memcpy(p, &b, sizeof b);
    }
    std::uint64_t key(const std::uint8_t* p) const {
        std::uint64_t bits;
        switch (unit) {
            case 1: bits = *p; break;
            case 2: bits = load<std::uint16_t>(p); break;
            case 4: bits = load<std::uint32_t>(p); break;
            default: bits = load<std::uint64_t>(p); break;
        }
        if (signed_units) return bits ^ sign();
        if (floats) return bits & sign() ? ~bits & mask() : bits | sign();
        return bits;
    }
    void store(std::uint8_t* p, std::uint64_t key) const {
        std::uint64_t bits = key;
        if (signed_units) bits = key ^ sign();
        if (floats) bits = key & sign() ? key & ~sign() : ~key & mask();
        switch (unit) {
            case 1: *p = static_cast<std::uint8_t>(bits); break;
            case 2: put<std::uint16_t>(p, bits); break;
            case 4: put<std::uint32_t>(p, bits); break;
            default: put<std::uint64_t>(p, bits); break;
        }
    }
};

template <class Key>
bool sort_keys_of(std::uint8_t* base, std::size_t n, const UnitKeys& k, bool reverse) {
    sort::detail::WorkMemory memory(n * sizeof(Key));
    if (!memory.memory) return false;
    Key* keys = reinterpret_cast<Key*>(memory.data());
    for (std::size_t i = 0; i < n; ++i) keys[i] = static_cast<Key>(k.key(base + i * k.unit));
    if (!sort::sort_keys(keys, n)) return false;
    for (std::size_t i = 0; i < n; ++i) k.store(base + (reverse ? n - 1 - i : i) * k.unit, keys[i]);
    return true;
}

// Bytes need no more than a count of each; `flip` makes a byte its key.
void count_bytes(std::uint8_t* base, std::size_t n, std::uint8_t flip, bool reverse) {
    std::size_t count[256] = {};
    for (std::size_t i = 0; i < n; ++i) ++count[base[i] ^ flip];
    std::uint8_t* p = base;
    for (int key = 0; key < 256; ++key) p = std::fill_n(p, count[key], static_cast<std::uint8_t>(key ^ flip));
    if (reverse) std::reverse(base, base + n);
}

bool floats_alike(const std::uint8_t* base, std::size_t n, std::uint32_t unit) {
    float_::SortsAsBits bits;
    for (std::size_t i = 0; i < n; ++i) bits.add(vector::get_real(base + i * unit, unit));
    return bits.holds();
}

// The sort of n records without the callback; false, changing nothing, when
// it cannot be done so.
bool sort_inline(std::uint8_t* base, std::size_t n, const SortContext& c, bool stable) {
    if (c.function) return false;
    const bool alike = c.record == 1 && c.fold == Fold::none &&
                       (!c.floats || floats_alike(base, n, c.unit));
    if (!alike) return sort_units(base, n, static_cast<std::size_t>(c.record * c.unit), c, stable);
    const UnitKeys keys{c.unit, c.signed_units, c.floats};
    if (c.unit == 1) {
        count_bytes(base, n, c.signed_units ? 0x80 : 0, c.direction < 0);
        return true;
    }
    if (c.unit == 8) return sort_keys_of<std::uint64_t>(base, n, keys, c.direction < 0);
    return sort_keys_of<std::uint32_t>(base, n, keys, c.direction < 0);
}

// The stretch of the series to sort, from its index; 0 when nothing is
// sorted. A negative /part moves the index back first.
std::int64_t sort_length(Cell* series, Cell* part) {
    const std::int64_t length = ks_length(series);
    if (!part) return length;
    std::int64_t n = series::part_length(series, part);
    if (n >= 0) return n < length ? n : length;
    const std::int64_t index = static_cast<std::int32_t>(series->data1);
    if (index + n < 0) {
        series->data1 = 0;
        return 0;
    }
    series->data1 = static_cast<std::uint32_t>(index + n);
    return -n;
}

void setup_comparison(SortContext& c, Cell* series, Cell* skip, Cell* comparator, bool all,
                      bool case_) {
    if (all && !skip) fire(ErrorId::script_bad_refines);
    c.offset = 0;
    c.compared = all ? c.record : 1;
    if (comparator) {
        if (comparator->is(Type::integer)) {
            if (!skip || all) fire(ErrorId::script_bad_refines);
            const std::int64_t n = integer_of(comparator);
            if (n < 1 || n > c.record) fire(ErrorId::script_out_of_range, comparator);
            c.offset = n - 1;
        } else if (comparator->is(Type::function)) {
            c.function = comparator;
        } else {
            series::fire_refine_arg(words::Ref::compare, comparator);
        }
    }
    const bool is_vector = series->is(Type::vector);
    c.floats = is_vector && vector_floats(series);
    // char! elements are code points and sort as the string units do.
    c.signed_units = is_vector && series->data3 == static_cast<std::uint32_t>(Type::integer);
    if (case_ || is_vector) {
        c.fold = Fold::none;
    } else {
        // binary! keeps byte order with only ASCII letters made lower case;
        // every text unit folds to upper case, so the order never depends
        // on the unit.
        c.fold = series->is(Type::binary) ? Fold::ascii_lower : Fold::upper;
    }
}

}  // namespace

Cell* sort(Cell* series, bool case_, Cell* skip, Cell* comparator, Cell* part, bool all,
           bool reverse, bool stable) {
    std::int64_t length = sort_length(series, part);
    if (length == 0) return series;
    SortContext c{};
    c.record = 1;
    if (skip) {
        c.record = skip->is(Type::integer) ? integer_of(skip) : 0;
        if (c.record < 1 || length % c.record != 0 || length < c.record)
            series::fire_refine_arg(words::Ref::skip, skip);
    }
    setup_comparison(c, series, skip, comparator, all, case_);
    c.direction = reverse ? -1 : 1;
    const std::int32_t index = static_cast<std::int32_t>(series->data1);
    const bool owned = series::check_owner(series, series::Change::sort, nullptr, index,
                                           static_cast<std::int32_t>(length));
    // The owner's handler may have shortened the series.
    const std::int64_t left = ks_length(series);
    if (length > left) length = left - left % c.record;
    SeriesBuffer* b = buffer(series);
    c.unit = b->unit();
    // GC: a throw from the function clears the frame's cells; the node id
    // in this frame keeps the series alive until the sort ends.
    c.node = series->data2;
    c.buffer = b;
    c.first = b->offset;
    c.tail = b->tail;
    const std::size_t bytes = static_cast<std::size_t>(c.record * c.unit);
    const std::size_t n = static_cast<std::size_t>(length / c.record);
    if (sort_inline(ks_head(series), n, c, stable)) {
        // sorted without the callback
    } else if (stable) {
        sort::merge_sort(ks_head(series), n, bytes, &c, 0, compare_records);
    } else {
        sort::quicksort(ks_head(series), n, bytes, &c, 0, compare_records);
    }
    if (c.thrown) return series;
    series::report_owner(owned, series, series::Change::sort, index, static_cast<std::int32_t>(length));
    return series;
}

}  // namespace kiv::string
