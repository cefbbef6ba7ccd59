// block!: sort and the set operations.
//
// Sorting works on records of `size` cells handed to the sorters with one of
// two callbacks: the datatypes' own comparison, or a call of the /compare
// function. The flags word the callbacks receive: bit 0 reverse; bit 1
// compare every field of a record; bits 2 and up the record size (with bit
// 1) or the 0-based field to compare. Records whose compared field is an
// integer!, a float! or a string! in all of them, or a word of the family
// in all, are sorted without the callbacks, to the same order (see "Records
// of one simple datatype").
//
// The set operations build their result as a hash! while they run, so that
// membership in the result is one lookup; the other argument is looked up
// through its own index (a hash!) or a temporary one. Block-like values,
// which those indexes know only by identity, have indexes of their own by
// a hash of their contents. The operations allocate (the result, the
// indexes) and keep node compaction off while they run.
#include <algorithm>
#include <cstring>

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/fixed-words.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/hashtable.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/string-search.h"
#include "runtime/datatypes/string-storage.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/fire.h"
#include "runtime/memory/collector.h"
#include "runtime/memory/cycles.h"
#include "runtime/tracked-alloc.h"
#include "runtime/datatypes/sorting.h"
#include "runtime/state.h"

namespace kiv::block {

namespace {

using series::head;
using series::int_of;

constexpr std::uint32_t flag_reverse = 1;
constexpr std::uint32_t flag_all = 2;

std::int32_t units(const Cell* value) { return static_cast<std::int32_t>(buffer(value)->length()); }

// What the callbacks need besides the two records. Lives on the sorting
// frame, where the collector sees its cells.
struct SortState {
    CompareOp op;
    Cell function;
    // The sorted series as it was when sorting began: a comparison function
    // that changes it stops the sort.
    NodeId node;
    SeriesBuffer* buffer;
    std::uint32_t offset;
    std::uint32_t tail;
    std::uint32_t unit;
    // The two blocks that carry whole records to a comparison function.
    Cell record_a;
    Cell record_b;
    std::int32_t size;
    // The comparison function left a code pending.
    bool thrown;
};

int compare_records(const void* a, const void* b, void* context, std::uint32_t flags) {
    const auto* st = static_cast<const SortState*>(context);
    const Cell* x = static_cast<const Cell*>(a);
    const Cell* y = static_cast<const Cell*>(b);
    if (flags & flag_reverse) std::swap(x, y);
    const std::uint32_t n = flags >> 2;
    const std::uint32_t fields = (flags & flag_all) ? n : 1;
    const std::uint32_t first = (flags & flag_all) ? 0 : n;
    for (std::uint32_t i = first; i < first + fields; ++i) {
        Cell p = x[i];
        Cell q = y[i];
        // PERF: two integers order as their values, whatever the op.
        if (p.is(Type::integer) && q.is(Type::integer)) {
            const int r = integer::order(integer::get(&p), integer::get(&q));
            if (r != 0) return r;
            continue;
        }
        auto compare = registry::lookup<Action::compare>(p.type());
        int r = compare ? compare(&p, &q, st->op) : not_comparable;
        if (r == not_comparable) r = static_cast<int>(p.type_id()) - static_cast<int>(q.type_id());
        if (r != 0) return r;
    }
    return 0;
}

// Copies a record of `size` cells into a carrier block, remaking it when
// the comparison function left it too small.
void load_record(Cell* carrier, const Cell* record, std::int32_t size) {
    SeriesBuffer* b = buffer(carrier);
    if ((cage::offset_of(b->end()) - b->offset) / sizeof(Cell) < static_cast<std::uint32_t>(size)) {
        make_at(carrier, size);
        b = buffer(carrier);
    }
    std::memcpy(b->cells(), record, std::size_t(size) * sizeof(Cell));
    b->tail = b->offset + static_cast<std::uint32_t>(size) * sizeof(Cell);
    series::set_head(carrier, 0);
}

// The answer of a comparison function as an order: true or a positive
// number puts its first argument first.
int order_of(const Cell* result) {
    switch (result->type()) {
        case Type::logic: return logic::get(result) ? 1 : -1;
        case Type::integer: return int_of(result) > 0 ? 1 : int_of(result) < 0 ? -1 : 0;
        case Type::float_: {
            double d;
            const std::uint64_t bits =
                std::uint64_t{result->data2} | (std::uint64_t{result->data3} << 32);
            std::memcpy(&d, &bits, sizeof d);
            return d > 0.0 ? 1 : d < 0.0 ? -1 : 0;
        }
        case Type::none: return -1;
        default: return 1;
    }
}

int compare_call(const void* a, const void* b, void* context, std::uint32_t flags) {
    auto* st = static_cast<SortState*>(context);
    // Once the function has thrown (break, return, throw...), it is not
    // called again: the rest of the sort sees ties.
    if (st->thrown) return 0;
    Cell x;
    Cell y;
    if ((flags & flag_all) && st->size >= 1) {
        load_record(&st->record_a, static_cast<const Cell*>(a), st->size);
        load_record(&st->record_b, static_cast<const Cell*>(b), st->size);
        x = st->record_a;
        y = st->record_b;
    } else {
        x = *static_cast<const Cell*>(a);
        y = *static_cast<const Cell*>(b);
    }
    if (!call_comparator_hook) fire(ErrorId::internal_not_done);
    Cell result{};
    // A function that answers whether its first argument comes first sorts
    // ascending: without reverse it receives (b, a).
    const Status s = flags & flag_reverse ? call_comparator_hook(&st->function, &x, &y, &result)
                                          : call_comparator_hook(&st->function, &y, &x, &result);
    if (s == Status::thrown) {
        st->thrown = true;
        return 0;
    }
    // The function may have changed the series under the sorter: stop before
    // anything more is written into it.
    const SeriesBuffer* now = memory::buffer_of(st->node);
    if (now != st->buffer || now->offset != st->offset || now->tail != st->tail ||
        now->unit() != st->unit)
        fire(ErrorId::script_protected_);
    return order_of(&result);
}

// ---------------------------------------------------------------------------
// Records of one simple datatype.
//
// When no comparison function is given and the compared field of every
// record is an integer!, a float! or a string!, or every one is a word that
// orders by its spelling, the records are sorted without the general
// callback. A single cell per record whose equal values
// are alike in every bit (one header, no NaN, not both zeros) sorts as plain
// numbers: any order of equal numbers is the same. Otherwise the sorter runs
// over tagged copies of the keys (the value, or a string's first code
// points and where its text lies) with an order that answers exactly as the
// callback would, so the records end in the very order the callback gives,
// equal ones included; the tags' indexes then move the records.
//
// GC: nothing here runs user code, and nothing allocates from the heap once
// the tags are made (words' spellings are built before), so the text
// pointers of the tags stay valid while the sorter runs.

// The order of two records' keys: above 0 when a goes after b.
template <class Tag>
struct TagOrder {
    bool reverse;
    bool fold;  // strings: compare code points case-folded
    int operator()(const void* a, const void* b) const {
        const Tag* x = static_cast<const Tag*>(a);
        const Tag* y = static_cast<const Tag*>(b);
        if (reverse) std::swap(x, y);
        return Tag::compare(*x, *y, fold);
    }
};

struct IntegerTag {
    std::int32_t value;
    std::uint32_t index;
    bool make(const Cell* c, bool) {
        value = integer::get(c);
        return true;
    }
    static int compare(const IntegerTag& a, const IntegerTag& b, bool) {
        return integer::order(a.value, b.value);
    }
};

struct FloatTag {
    double value;
    std::uint32_t index;
    bool make(const Cell* c, bool) {
        value = float_::get(c);
        return true;
    }
    // As float!'s compare orders for sorting (`compare_double`): a NaN is
    // neither below nor above anything, it ties.
    static int compare(const FloatTag& a, const FloatTag& b, bool) {
        return (a.value > b.value) - (a.value < b.value);
    }
};

// A string's first code points (folded when the order folds) packed three
// to a word as code point + 1, 0 past the end, so that two prefixes order
// as their texts do; the rest is read from the text when the prefixes tie.
// The order is string!'s for sorting (`compare_strings`): code point by
// code point, then the shorter first.
struct StringTag {
    static constexpr std::int32_t packed = 6;
    std::uint64_t prefix[2];
    const std::uint8_t* text;
    std::int32_t length;
    std::uint32_t shift;
    std::uint32_t index;

    static std::uint32_t point(const std::uint8_t* p, std::uint32_t unit, bool fold) {
        const std::uint32_t c = string::get_char(p, unit);
        return fold ? string::fold_point(c) : c;
    }
    // False for a code point beyond the 21 bits of a packed one.
    bool make(const Cell* c, bool fold) {
        Cell v = *c;
        return make_text(string::ks_head(&v), string::ks_length(&v), string::buffer(&v)->unit(), fold);
    }
    // The same over `count` code points of `unit` bytes at `at`.
    bool make_text(const std::uint8_t* at, std::int32_t count, std::uint32_t unit, bool fold) {
        length = count;
        text = at;
        shift = string::shift_of(unit);
        prefix[0] = prefix[1] = 0;
        for (std::int32_t i = 0; i < packed; ++i) {
            std::uint64_t code = 0;
            if (i < length) {
                code = std::uint64_t{point(text + (std::size_t(i) << shift), unit, fold)} + 1;
                if (code >= 1u << 21) return false;
            }
            prefix[i / 3] = prefix[i / 3] << 21 | code;
        }
        return true;
    }
    static int compare(const StringTag& a, const StringTag& b, bool fold) {
        if (a.prefix[0] != b.prefix[0]) return a.prefix[0] < b.prefix[0] ? -1 : 1;
        if (a.prefix[1] != b.prefix[1]) return a.prefix[1] < b.prefix[1] ? -1 : 1;
        return compare_rest(a, b, fold);
    }
    // Equal prefixes: both texts are this long or longer, or equal.
    [[gnu::noinline]] static int compare_rest(const StringTag& a, const StringTag& b, bool fold) {
        const std::int32_t shorter = std::min(a.length, b.length);
        const std::uint32_t ua = 1u << a.shift;
        const std::uint32_t ub = 1u << b.shift;
        for (std::int32_t i = std::min(packed, shorter); i < shorter; ++i) {
            const std::uint32_t x = point(a.text + (std::size_t(i) << a.shift), ua, fold);
            const std::uint32_t y = point(b.text + (std::size_t(i) << b.shift), ub, fold);
            if (x != y) return x < y ? -1 : 1;
        }
        return (a.length > b.length) - (a.length < b.length);
    }
};

// Whether a symbol's UTF-8 text is ASCII alone: its bytes are then its
// code points, as a string of unit 1.
bool ascii_spelling(std::uint32_t symbol) {
    for (const char c : symbol::text(symbol))
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// A word's spelling: a StringTag over its symbol's text when that is ASCII,
// else over its symbol's string, which word!'s compare orders by (the two
// hold the same code points). The strings must be built before
// (`build_spellings`): building allocates, and the tags point into the
// texts.
struct WordTag : StringTag {
    bool make(const Cell* c, bool fold) {
        if (ascii_spelling(c->data2)) {
            const std::string_view t = symbol::text(c->data2);
            return make_text(reinterpret_cast<const std::uint8_t*>(t.data()), static_cast<std::int32_t>(t.size()),
                             1, fold);
        }
        const Cell text{static_cast<std::uint32_t>(Type::string), 0, symbol::get(c->data2)->data2, 0};
        return StringTag::make(&text, fold);
    }
};

// Builds the string of every compared word's symbol whose text is not
// ASCII.
// PERF: a string for each symbol was half the time of sorting words that
// had none yet.
// GC: allocates; the sorted block's buffer stays pinned by the caller's
// pointer into it.
void build_spellings(const Cell* base, std::size_t count, std::size_t size, std::uint32_t field) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t symbol = base[i * size + field].data2;
        if (!ascii_spelling(symbol)) symbol::cache_string(symbol);
    }
}

// Whether words of these datatypes order by their spellings alone: any of
// the word family but issue!, or issue! with issue! (an issue! and another
// word are not comparable).
bool spelling_ordered(Type first, const Cell& c) {
    if (first == Type::issue || c.is(Type::issue)) return c.is(first);
    return word::is_word_family(&c);
}

// Puts the records in the order of the tags, from a copy of them at
// `copy`: record i becomes the one at tag i's index.
template <class Tag>
void move_records(Cell* base, std::size_t size, const Tag* tags, std::size_t count, Cell* copy) {
    std::memcpy(copy, base, count * size * sizeof(Cell));
    // PERF: one cell per record is the common case; a copy of a known size
    // is a few moves instead of a call.
    if (size == 1) {
        for (std::size_t i = 0; i < count; ++i) base[i] = copy[tags[i].index];
        return;
    }
    for (std::size_t i = 0; i < count; ++i)
        std::memcpy(base + i * size, copy + tags[i].index * size, size * sizeof(Cell));
}

template <class Tag>
bool sort_tagged(Cell* base, std::size_t count, std::size_t size, std::uint32_t field,
                 bool reverse, bool fold, bool stable) {
    sort::detail::WorkMemory tag_memory(count * sizeof(Tag));
    sort::detail::WorkMemory copy(count * size * sizeof(Cell));
    if (!tag_memory.memory || !copy.memory) return false;
    Tag* tags = reinterpret_cast<Tag*>(tag_memory.data());
    for (std::size_t i = 0; i < count; ++i) {
        if (!tags[i].make(base + i * size + field, fold)) return false;
        tags[i].index = static_cast<std::uint32_t>(i);
    }
    const TagOrder<Tag> order{reverse, fold};
    if (stable) {
        if (!sort::merge_sort_by<sizeof(Tag)>(tags, count, sizeof(Tag), order)) return false;
    } else {
        sort::quicksort_by<sizeof(Tag)>(tags, count, sizeof(Tag), order, true);
    }
    move_records(base, size, tags, count, reinterpret_cast<Cell*>(copy.data()));
    return true;
}

// Whether equal values among these cells of one type are alike in every
// bit: one header and the same unused words, and for floats no NaN (which
// ties with everything) and not both zeros.
bool cells_alike(const Cell* base, std::size_t count) {
    const Cell& first = base[0];
    const bool floats = first.is(Type::float_);
    float_::SortsAsBits bits;
    for (std::size_t i = 0; i < count; ++i) {
        const Cell& c = base[i];
        if (c.header != first.header || c.data1 != first.data1) return false;
        if (floats) bits.add(float_::get(&c));
        else if (c.data3 != first.data3) return false;
    }
    return bits.holds();
}

// Integers and floats made unsigned numbers that order as the values do.
std::uint32_t integer_key(const Cell& c) { return c.data2 ^ 0x80000000u; }
std::uint64_t float_key(const Cell& c) {
    const std::uint64_t bits = std::uint64_t{c.data2} | std::uint64_t{c.data3} << 32;
    return bits >> 63 ? ~bits : bits | std::uint64_t{1} << 63;
}
void set_float_key(Cell* c, std::uint64_t key) {
    const std::uint64_t bits = key >> 63 ? key & ~(std::uint64_t{1} << 63) : ~key;
    c->data2 = static_cast<std::uint32_t>(bits);
    c->data3 = static_cast<std::uint32_t>(bits >> 32);
}

// Sorts alike cells (see `cells_alike`) as plain numbers and makes the
// cells again from them.
template <class Key>
bool sort_alike(Cell* base, std::size_t count, bool reverse) {
    sort::detail::WorkMemory memory(count * sizeof(Key));
    if (!memory.memory) return false;
    Key* keys = reinterpret_cast<Key*>(memory.data());
    constexpr bool floats = sizeof(Key) == 8;
    for (std::size_t i = 0; i < count; ++i) {
        if constexpr (floats) keys[i] = float_key(base[i]);
        else keys[i] = integer_key(base[i]);
    }
    if (!sort::sort_keys(keys, count)) return false;
    Cell c = base[0];
    for (std::size_t i = 0; i < count; ++i) {
        if constexpr (floats) set_float_key(&c, keys[i]);
        else c.data2 = keys[i] ^ 0x80000000u;
        base[reverse ? count - 1 - i : i] = c;
    }
    return true;
}

// The sort of `count` records of `size` cells comparing the field at
// `field` with `op` (flags without all), when that field is of one simple
// datatype in every record. Answers false, changing nothing, otherwise or
// when the memory for it cannot be had.
bool sort_simple(Cell* base, std::size_t count, std::size_t size, std::uint32_t field,
                 bool reverse, CompareOp op, bool stable) {
    const Type type = base[field].type();
    if (word::is_word_family(base + field)) {
        for (std::size_t i = 0; i < count; ++i)
            if (!spelling_ordered(type, base[i * size + field])) return false;
        build_spellings(base, count, size, field);
        return sort_tagged<WordTag>(base, count, size, field, reverse, op == CompareOp::sort, stable);
    }
    if (type != Type::integer && type != Type::float_ && type != Type::string) return false;
    for (std::size_t i = 0; i < count; ++i)
        if (base[i * size + field].type() != type) return false;
    if (type == Type::string)
        return sort_tagged<StringTag>(base, count, size, field, reverse, op == CompareOp::sort, stable);
    if (size == 1 && cells_alike(base, count)) {
        if (type == Type::integer) return sort_alike<std::uint32_t>(base, count, reverse);
        return sort_alike<std::uint64_t>(base, count, reverse);
    }
    if (type == Type::integer) return sort_tagged<IntegerTag>(base, count, size, field, reverse, false, stable);
    return sort_tagged<FloatTag>(base, count, size, field, reverse, false, stable);
}

[[noreturn]] void fire_bad_refines() { fire(ErrorId::script_bad_refines); }

// The record size of a /skip argument over `len` cells.
std::int32_t record_size(const Cell* skip, std::int32_t len) {
    if (!skip) return 1;
    if (!skip->is(Type::integer)) series::fire_refine_arg(words::Ref::skip, skip);
    const std::int32_t size = int_of(skip);
    if (size < 1 || len < size || len % size != 0) series::fire_refine_arg(words::Ref::skip, skip);
    return size;
}

// The cells to sort from the head after /part; moves the head back for a
// negative length. Answers 0 when nothing is to be sorted.
std::int32_t sort_length(Cell* series, const Cell* part) {
    std::int32_t len = series::ks_length(series);
    if (len <= 0 || !part) return len;
    const std::int32_t l = series::part_length(series, part);
    if (l >= 0) return std::min(l, len);
    const std::int64_t start = std::int64_t{head(series)} + l;
    series::set_head(series, std::max<std::int64_t>(start, 0));
    return start < 0 ? 0 : -l;
}

}  // namespace

Cell* sort(Cell* series, bool case_, Cell* skip, Cell* comparator, Cell* part, bool all,
           bool reverse, bool stable) {
    const std::int32_t len = sort_length(series, part);
    if (len <= 0) return series;
    const std::int32_t size = record_size(skip, len);
    if (!skip && all) fire_bad_refines();
    SortState st{};
    st.op = case_ ? CompareOp::sort_case : CompareOp::sort;
    st.size = size;
    std::uint32_t flags = reverse ? flag_reverse : 0;
    sort::Compare callback = compare_records;
    if (comparator && comparator->is(Type::function)) {
        callback = compare_call;
        st.function = *comparator;
        if (all) {
            flags |= flag_all | static_cast<std::uint32_t>(size) << 2;
            make_at(&st.record_a, size);
            make_at(&st.record_b, size);
        }
    } else if (comparator && comparator->is(Type::integer)) {
        if (all || !skip) fire_bad_refines();
        const std::int32_t n = int_of(comparator);
        if (n < 1 || n > size) series::fire_out_of_range(comparator);
        flags |= static_cast<std::uint32_t>(n - 1) << 2;
    } else if (comparator) {
        series::fire_refine_arg(words::Ref::compare, comparator);
    } else if (all) {
        flags |= flag_all | static_cast<std::uint32_t>(size) << 2;
    }
    const std::int32_t h = head(series);
    const bool owned = series::check_owner(series, series::Change::sort, nullptr, h, 0);
    // A throw from the function clears the frame's cells: the hash index is
    // brought up to date through this copy.
    Cell held = *series;
    // The owner's handler may have shortened the series.
    std::int32_t count = std::min(len, units(series) - h) / size;
    if (count > 1) {
        SeriesBuffer* b = buffer(series);
        st.node = series->data2;
        st.buffer = b;
        st.offset = b->offset;
        st.tail = b->tail;
        st.unit = b->unit();
        Cell* base = b->cells() + h;
        const std::size_t bytes = std::size_t(size) * sizeof(Cell);
        const bool simple = callback == compare_records && !(flags & flag_all) &&
                            sort_simple(base, std::size_t(count), std::size_t(size), flags >> 2,
                                        flags & flag_reverse, st.op, stable);
        if (!simple && stable) sort::merge_sort(base, std::size_t(count), bytes, &st, flags, callback, true);
        else if (!simple) sort::quicksort(base, std::size_t(count), bytes, &st, flags, callback);
        series::hash_changed(&held, h, count * size, count * size);
    }
    if (st.thrown) return series;
    series::report_owner(owned, series, series::Change::sort, h, 0);
    return series;
}

// ---------------------------------------------------------------------------
// Set operations.
//
// A value that is not block-like is looked up through hash indexes (the
// result's, and the other set's own or a temporary one). A block-like value
// is compared with a set's values as find/only compares it: the same
// datatype, then value by value. Those values are hashed too (`ListHasher`),
// so that each lookup compares only the values of equal hash.

namespace {

// An open-addressing map from 64-bit keys (never 0) to 64-bit values in
// tracked memory, freed with its scope. Keys are never removed.
class WordMap {
public:
    WordMap() = default;
    WordMap(const WordMap&) = delete;
    WordMap& operator=(const WordMap&) = delete;
    ~WordMap() { memory::free(slots_); }

    // Room for about `count` keys before the map grows.
    void expect(std::uint64_t count) {
        std::uint64_t size = 64;
        while (size < 2 * count) size *= 2;
        if (size > mask_ + 1) resize(size);
    }

    // The value of the key, or nullptr.
    std::uint64_t* get(std::uint64_t key) const {
        if (!slots_) return nullptr;
        for (std::uint64_t i = mix_hash(key) & mask_;; i = (i + 1) & mask_) {
            if (slots_[i].key == key) return &slots_[i].value;
            if (!slots_[i].key) return nullptr;
        }
    }
    void put(std::uint64_t key, std::uint64_t value) {
        if (2 * (count_ + 1) > mask_ + 1) resize(slots_ ? 2 * (mask_ + 1) : 64);
        std::uint64_t i = mix_hash(key) & mask_;
        while (slots_[i].key && slots_[i].key != key) i = (i + 1) & mask_;
        if (!slots_[i].key) ++count_;
        slots_[i] = Entry{key, value};
    }

private:
    struct Entry {
        std::uint64_t key;  // 0: empty
        std::uint64_t value;
    };
    void resize(std::uint64_t size) {
        Entry* old = slots_;
        const std::uint64_t old_size = slots_ ? mask_ + 1 : 0;
        slots_ = static_cast<Entry*>(memory::allocate_zeroed(size * sizeof(Entry)));
        mask_ = size - 1;
        count_ = 0;
        for (std::uint64_t i = 0; i < old_size; ++i)
            if (old[i].key) put(old[i].key, old[i].value);
        memory::free(old);
    }
    Entry* slots_ = nullptr;
    std::uint64_t mask_ = 0;
    std::uint64_t count_ = 0;
};

// Hashes block-like values so that two values find/only takes as equal
// (under find, or strict-equal for /case) hash alike: their datatype, then
// value by value the equality hash of block.h, nested block-likes by this
// same hash.
//
// The comparison takes a block it meets while already inside it, on either
// side, for an answer of its own, which no hash follows. It never meets one
// while no block appears at two depths among the values compared. So the
// hasher notes the depth of each block it meets, and the first value that
// puts a block at a second depth (a block inside itself, or one block at two
// depths of the values hashed) ends it: `broken`, and the operation compares
// as find/only does from then on. So does a value the equality hash is
// unsure of, and so does a set operation run inside another walk.
//
// GC: the maps hold node ids, so node compaction waits while a hasher lives;
// nothing here allocates from the heap.
class ListHasher {
public:
    // `values`: about how many values the operation holds.
    ListHasher(bool case_, std::uint64_t values) : scalar_{case_}, broken_(cycles::depth() != 0) {
        depths_.expect(values);
    }

    bool broken() const { return broken_; }

    // The hash of a block-like value; meaningless once broken.
    std::uint64_t hash(const Cell* value) { return combine_hash(value->type_id(), contents(value, 0)); }

private:
    static constexpr std::int32_t deepest = 500;

    std::uint64_t contents(const Cell* value, std::int32_t depth) {
        const NodeId node = value->data2;
        if (std::uint64_t* seen = depths_.get(node)) {
            if (*seen != static_cast<std::uint64_t>(depth)) broken_ = true;
        } else {
            depths_.put(node, static_cast<std::uint64_t>(depth));
        }
        if (broken_ || depth > deepest) {
            broken_ = true;
            return 0;
        }
        const SeriesBuffer* b = memory::buffer_of(node);
        const std::int32_t length = static_cast<std::int32_t>(b->length());
        const std::int32_t from = std::clamp(head(value), 0, length);
        // A block shared by several values is hashed once for each head
        // it is met at: a block of blocks that each hold it twice, and so
        // on, would take exponential time otherwise.
        const std::uint64_t key = std::uint64_t{node} << 32 | static_cast<std::uint32_t>(from);
        if (std::uint64_t* known = memo_.get(key)) return *known;
        std::uint64_t h = mix_hash(static_cast<std::uint64_t>(length - from));
        bool nested = false;
        for (std::int32_t i = from; i < length && !broken_; ++i) {
            const Cell item = memory::buffer_of(node)->cells()[i];
            nested = nested || series::is_block_like(item.type());
            h = combine_hash(h, element(&item, depth + 1));
        }
        // A block of other values costs no more to hash again.
        if (nested && !broken_) memo_.put(key, h);
        return h;
    }

    std::uint64_t element(const Cell* c, std::int32_t depth) {
        if (series::is_block_like(c->type())) return combine_hash(c->type_id(), contents(c, depth));
        const std::uint64_t h = scalar_(c);
        broken_ = broken_ || scalar_.unsure;
        return h;
    }

    EqualityHash scalar_;
    bool broken_;
    WordMap depths_;  // node -> the depth it was met at
    WordMap memo_;    // node and head -> the hash of the contents from there
};

// The positions of a block's block-like values on the grid of a set's
// records, by hash.
class ListIndex {
public:
    ListIndex() = default;
    ListIndex(const ListIndex&) = delete;
    ListIndex& operator=(const ListIndex&) = delete;
    ~ListIndex() { memory::free(slots_); }

    void add(std::uint64_t hash, std::int32_t position) {
        if (2 * (count_ + 1) > size_) grow();
        std::uint64_t i = hash & (size_ - 1);
        while (slots_[i].position >= 0) i = (i + 1) & (size_ - 1);
        slots_[i] = Entry{hash, position};
        ++count_;
    }

    // Whether a value of this hash in `block` equals `value` under op.
    bool has(const Cell* block, std::uint64_t hash, const Cell* value, CompareOp op) const {
        if (!slots_) return false;
        for (std::uint64_t i = hash & (size_ - 1); slots_[i].position >= 0; i = (i + 1) & (size_ - 1)) {
            if (slots_[i].hash != hash) continue;
            const Cell cell = buffer(block)->cells()[slots_[i].position];
            if (compare_holds(&cell, value, op)) return true;
        }
        return false;
    }

private:
    struct Entry {
        std::uint64_t hash;
        std::int32_t position;  // -1: empty
    };
    void grow() {
        Entry* old = slots_;
        const std::uint64_t old_size = size_;
        size_ = size_ ? size_ * 2 : 64;
        slots_ = static_cast<Entry*>(memory::allocate(size_ * sizeof(Entry)));
        for (std::uint64_t i = 0; i < size_; ++i) slots_[i].position = -1;
        count_ = 0;
        for (std::uint64_t i = 0; i < old_size; ++i)
            if (old[i].position >= 0) add(old[i].hash, old[i].position);
        memory::free(old);
    }
    Entry* slots_ = nullptr;
    std::uint64_t size_ = 0;
    std::uint64_t count_ = 0;
};

struct SetPass {
    CompareOp op;
    bool case_;
    std::int32_t step;
    bool hashed_result;
    ListHasher* hasher;
};

// Whether a cell of a block-like type is found in `set` (records of `step`
// cells from its head) by find/only.
bool find_only(Cell* set, const Cell* value, const SetPass& pass) {
    Cell at = *set;
    Cell key = *value;
    Cell skip;
    series::make_integer(&skip, pass.step);
    find(&at, &key, nullptr, true, pass.case_, false, false, nullptr,
         pass.step > 1 ? &skip : nullptr, false, false, false, false);
    return !at.is(Type::none);
}

// A set as the other argument or the result: its hash index for values
// that are not block-like, and the block-like values on its grid by hash.
struct Indexed {
    Cell* set;
    NodeId index;
    ListIndex lists;
};

// Enters the cell at `position` of the set in its list index when it is a
// block-like value on the grid.
void index_list(Indexed* s, std::int32_t position, const SetPass& pass) {
    if ((position - head(s->set)) % pass.step != 0) return;
    const Cell cell = buffer(s->set)->cells()[position];
    if (!series::is_block_like(cell.type())) return;
    const std::uint64_t h = pass.hasher->hash(&cell);
    if (!pass.hasher->broken()) s->lists.add(h, position);
}

bool in_set(Indexed* s, const Cell* value, const SetPass& pass) {
    if (!series::is_block_like(value->type()))
        return hashtable::find(s->index, value, head(s->set), pass.step, pass.op, false, false) != nullptr;
    if (!pass.hasher->broken()) {
        const std::uint64_t h = pass.hasher->hash(value);
        if (!pass.hasher->broken()) return s->lists.has(s->set, h, value, pass.op);
    }
    return find_only(s->set, value, pass);
}

// Appends the record at `at` of `from` to the result unless its first cell
// is there already.
void add_record(Indexed* result, const Cell* from, std::int32_t at, const SetPass& pass) {
    const Cell first = buffer(from)->cells()[at];
    if (in_set(result, &first, pass)) return;
    const std::int64_t record_end = std::int64_t{at} + pass.step;
    const auto end = static_cast<std::int32_t>(std::min<std::int64_t>(record_end, units(from)));
    for (std::int32_t i = at; i < end; ++i) {
        const Cell cell = buffer(from)->cells()[i];
        Cell* added = ks_append(result->set, &cell);
        if (i == at || pass.hashed_result) hashtable::put(result->set->data3, added, nullptr);
        index_list(result, units(result->set) - 1, pass);
    }
}

// One pass: the records of `set` that pass the membership test against
// `other` (absent for unique and union's tests) join the result.
void run_pass(Indexed* result, Cell* set, Cell* other, bool check, bool invert, const SetPass& pass) {
    // GC: a temporary index lives as long as this frame names its node.
    Indexed against{other, 0, {}};
    if (check) {
        against.index =
            other->is(Type::hash) && other->data3
                ? other->data3
                : hashtable::init(std::max(units(other), 1), other, hashtable::Kind::hash);
        for (std::int64_t at = head(other); at < units(other) && !pass.hasher->broken(); at += pass.step)
            index_list(&against, static_cast<std::int32_t>(at), pass);
    }
    // A step up to the integer maximum: the position counts in 64 bits.
    for (std::int64_t at = head(set); at < units(set); at += pass.step) {
        bool include = true;
        if (check) {
            const Cell first = buffer(set)->cells()[at];
            include = in_set(&against, &first, pass);
            if (invert) include = !include;
        }
        if (include) add_record(result, set, static_cast<std::int32_t>(at), pass);
    }
}

// ---------------------------------------------------------------------------
// Sets of integers.
//
// An integer! equals only an integer! of the same number, under every
// comparison the set operations use. So when every value that could join
// the result is an integer! (records of one cell, no hash! in play), a
// table of 32-bit numbers answers each membership test, instead of the
// index of the result, the hash of each cell and its comparison; values of
// other datatypes in the other argument can match none of them.

// Open addressing over a power of two of 32-bit numbers, half full at most.
// `vacant` marks an empty slot; the number itself is kept aside.
class IntegerSet {
public:
    IntegerSet() = default;
    IntegerSet(const IntegerSet&) = delete;
    IntegerSet& operator=(const IntegerSet&) = delete;
    ~IntegerSet() { memory::free(slots_); }

    // Adds n; answers whether it was absent.
    bool add(std::uint32_t n) {
        if (n == vacant) {
            const bool added = !has_vacant_;
            has_vacant_ = true;
            return added;
        }
        if (2 * (count_ + 1) > size_) grow();
        std::uint32_t* slot = find(n);
        if (*slot == n) return false;
        *slot = n;
        ++count_;
        return true;
    }
    bool has(std::uint32_t n) const {
        if (n == vacant) return has_vacant_;
        return size_ && *find(n) == n;
    }

private:
    static constexpr std::uint32_t vacant = 0x80000000u;
    // The slot holding n, or the empty slot where it would go.
    std::uint32_t* find(std::uint32_t n) const {
        const std::uint32_t mask = size_ - 1;
        // Fibonacci hashing: consecutive numbers spread over the table.
        std::uint32_t i = (n * 0x9E3779B1u) >> shift_;
        while (slots_[i] != vacant && slots_[i] != n) i = (i + 1) & mask;
        return slots_ + i;
    }
    void grow() {
        std::uint32_t* old = slots_;
        const std::uint32_t old_size = size_;
        size_ = size_ ? size_ * 2 : 64;
        shift_ = 32 - static_cast<std::uint32_t>(__builtin_ctz(size_));
        slots_ = static_cast<std::uint32_t*>(memory::allocate(std::size_t(size_) * sizeof(std::uint32_t)));
        std::fill(slots_, slots_ + size_, vacant);
        for (std::uint32_t i = 0; i < old_size; ++i)
            if (old[i] != vacant) *find(old[i]) = old[i];
        memory::free(old);
    }
    std::uint32_t* slots_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint32_t shift_ = 0;
    std::uint32_t count_ = 0;
    bool has_vacant_ = false;
};

// Whether every cell of the set from its head is an integer!.
bool all_integers(const Cell* set) {
    SeriesBuffer* b = buffer(set);
    for (const Cell* c = b->cells() + head(set); c < b->cells_tail(); ++c)
        if (!c->is(Type::integer)) return false;
    return true;
}

// The integers among the cells of the set from its head.
void gather_integers(IntegerSet* numbers, const Cell* set) {
    SeriesBuffer* b = buffer(set);
    for (const Cell* c = b->cells() + head(set); c < b->cells_tail(); ++c)
        if (c->is(Type::integer)) numbers->add(c->data2);
}

// run_pass over integers: the cells of `set` (all integer!) that pass the
// test against `other` (when given) and are not in `seen` join `out`.
void integer_pass(Cell* out, IntegerSet* seen, const Cell* set, const IntegerSet* other, bool invert) {
    for (std::int64_t at = head(set); at < units(set); ++at) {
        // GC: appending may expand `out` and collect: the set is read
        // through its node each time.
        const Cell cell = buffer(set)->cells()[at];
        if (other && other->has(cell.data2) == invert) continue;
        if (seen->add(cell.data2)) ks_append(out, &cell);
    }
}

// The operation over sets of integers (see above): the result block in
// `out`. Answers false, having done nothing, when the sets are not such.
bool integer_set_operation(Cell* out, const Cell* a, const Cell* b, std::int64_t capacity,
                           bool two_pass, bool check, bool invert) {
    if (!all_integers(a) || (two_pass && !all_integers(b))) return false;
    IntegerSet other;
    if (check) gather_integers(&other, b);
    make_at(out, std::max<std::int64_t>(capacity, 1));
    IntegerSet seen;
    integer_pass(out, &seen, a, check ? &other : nullptr, invert);
    if (two_pass) {
        IntegerSet first;
        if (check) gather_integers(&first, a);
        integer_pass(out, &seen, b, check ? &first : nullptr, invert);
    }
    out->header = a->type_id();
    return true;
}

}  // namespace

Cell* set_operation(Cell* first, Cell* second, bool case_, Cell* skip, SetOp op, Cell* result) {
    SetPass pass{case_ ? CompareOp::strict_equal : CompareOp::equal, case_, 1, false, nullptr};
    if (skip) {
        if (!skip->is(Type::integer) || int_of(skip) < 1)
            series::fire_refine_arg(words::Ref::skip, skip);
        pass.step = int_of(skip);
    }
    const bool unique = op == SetOp::unique;
    const bool two_pass = op == SetOp::union_ || op == SetOp::difference;
    const bool check = op == SetOp::intersect || op == SetOp::exclude || op == SetOp::difference;
    const bool invert = op == SetOp::exclude || op == SetOp::difference;
    Cell a = *first;
    Cell b = unique ? Cell{} : *second;
    series::ks_length(&a);
    if (!unique) series::ks_length(&b);
    std::int64_t capacity = series::ks_length(&a);
    if (op == SetOp::union_) capacity += series::ks_length(&b);
    const bool hashed = a.is(Type::hash) || (!unique && b.is(Type::hash));
    // GC: the result sits on this frame while it is built.
    Cell out{};
    if (pass.step == 1 && !hashed && integer_set_operation(&out, &a, &b, capacity, two_pass, check, invert)) {
        *result = out;
        return result;
    }
    collector::CompactionPause pause;
    ListHasher hasher(case_, static_cast<std::uint64_t>(series::ks_length(&a)) +
                                 (unique ? 0 : static_cast<std::uint64_t>(series::ks_length(&b))));
    pass.hasher = &hasher;
    pass.hashed_result = hashed;
    // The result is a hash! over its own index from the start.
    make_at(&out, std::max<std::int64_t>(capacity, 1));
    out.data3 = hashtable::init(static_cast<std::int32_t>(std::max<std::int64_t>(capacity, 1)),
                                &out, hashtable::Kind::hash);
    out.set_type(Type::hash);
    Indexed built{&out, out.data3, {}};
    run_pass(&built, &a, &b, check, invert, pass);
    if (two_pass) run_pass(&built, &b, &a, check, invert, pass);
    if (!pass.hashed_result) {
        out.data3 = 0;
        out.header = a.type_id();
    }
    series::set_head(&out, 0);
    *result = out;
    return result;
}

}  // namespace kiv::block
